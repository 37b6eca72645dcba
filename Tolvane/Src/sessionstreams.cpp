#include "sessionstreams.h"

#include <utility>
#include <vector>

#include "logfacade.h"

namespace Tolvane {

long CSessionStreams::Open(Kind kind, const std::function<long(long login)>& open, std::shared_ptr<void> sink,
                           const StopCall& stop)
{
    // The session's number and its login are read together: an end changes both at once
    // (BeginEnd's begin takes the login away under the same lock).
    uint64_t session = 0;
    long login = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session;
        login = m_login ? m_login() : 0;
    }
    const long handle = open(login);
    if (handle == 0) {
        return 0;
    }
    {
        std::shared_ptr<void> replaced;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_streams[handle];
        replaced = std::move(entry.sink);  // a handle the library reuses: its old stream has ended
        entry = Entry{kind, false, false, std::move(sink), session};
        if (m_session == session) {
            return handle;
        }
    }
    // The session's end began while the stream opened and did not see it: it stops here.
    TOLVANE_INFO("Tolvane", "Tolvane::CSessionStreams::Open",
                 "stream " << handle << " opened as its session ended: it stops");
    if (stop && Stop(handle, kind, stop)) {
        return 0;
    }
    // Refused: no callback of the session runs once its logout returned. Until then the
    // logout's finish holds the sink; after, it goes here.
    std::shared_ptr<void> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_streams.find(handle);
    if (found != m_streams.end() && found->second.session == session && !found->second.ended) {
        if (m_ending.count(session) != 0) {
            found->second.refused = true;
        } else {
            // Its opener answered 0 and owns no handle: nobody stops it later, it leaves the table.
            gone = std::move(found->second.sink);
            m_streams.erase(found);
        }
    }
    return 0;
}

bool CSessionStreams::Stop(long handle, Kind asked, const StopCall& stop)
{
    Kind kind;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_streams.find(handle);
        if (found == m_streams.end()) {
            return stop(asked, handle);  // not of this session: the library's answer alone
        }
        if (found->second.ended) {
            m_streams.erase(found);
            return true;
        }
        kind = found->second.kind;
    }
    const bool stopped = stop(kind, handle);
    std::shared_ptr<void> sink;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_streams.find(handle);
    if (found == m_streams.end()) {
        return stopped;
    }
    if (!stopped && !found->second.ended) {
        TOLVANE_WARN("Tolvane", "Tolvane::CSessionStreams::Stop",
                     "stream " << handle << " did not stop: its sink stays until the session ends");
        return false;
    }
    sink = std::move(found->second.sink);  // released after the lock (declared before it)
    m_streams.erase(found);
    return true;
}

CSessionStreams::Ending CSessionStreams::BeginEnd(const std::function<void()>& begin)
{
    Ending ending;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (begin) {
        begin();
    }
    ending.session = m_session++;
    m_ending.insert(ending.session);
    for (const auto& entry : m_streams) {
        if (!entry.second.ended) {
            ending.filed.emplace_back(entry.first, entry.second.kind);
        }
    }
    return ending;
}

void CSessionStreams::FinishEnd(const Ending& ending, const StopCall& stop, const std::function<void()>& logout)
{
    std::vector<std::shared_ptr<void>> sinks;
    // Each stop returns once no callback of its stream runs; the logout ends those the library
    // refused to stop.
    for (const auto& stream : ending.filed) {
        if (stop(stream.second, stream.first)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_streams.find(stream.first);
            if (found != m_streams.end() && !found->second.ended) {
                sinks.push_back(std::move(found->second.sink));
                found->second.ended = true;
            }
        }
    }
    // The logout ends the streams the library opened before it began: those filed by then. A
    // stream filed while it runs may have opened after the logout took its streams: its opener
    // stops it, and only once the library refused that stop does the sink wait for the logout.
    std::vector<long> covered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_streams) {
            if (entry.second.session == ending.session && !entry.second.ended) {
                covered.push_back(entry.first);
            }
        }
    }
    logout();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto end = [&](long handle) {
            auto found = m_streams.find(handle);
            if (found != m_streams.end() && !found->second.ended) {
                sinks.push_back(std::move(found->second.sink));
                found->second.ended = true;
            }
        };
        for (const auto& stream : ending.filed) {
            end(stream.first);
        }
        for (const long handle : covered) {
            end(handle);
        }
        // A refused late stream's opener answered 0 and owns no handle: its entry goes too.
        for (auto entry = m_streams.begin(); entry != m_streams.end();) {
            if (entry->second.session == ending.session && entry->second.refused) {
                sinks.push_back(std::move(entry->second.sink));
                entry = m_streams.erase(entry);
            } else {
                ++entry;
            }
        }
        m_ending.erase(ending.session);
    }
    sinks.clear();  // no callback of the session runs any more
}

void CSessionStreams::EndSession(const StopCall& stop, const std::function<void()>& logout,
                                 const std::function<void()>& begin)
{
    FinishEnd(BeginEnd(begin), stop, logout);
}

size_t CSessionStreams::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
}

size_t CSessionStreams::OrphanCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_streams) {
        count += entry.second.sink && entry.second.sink.use_count() == 1 ? 1 : 0;
    }
    return count;
}

}  // namespace Tolvane
