#include "sessionstreams.h"

#include <utility>
#include <vector>

#include "logfacade.h"

namespace Tolvane {

long CSessionStreams::Open(Kind kind, const std::function<long()>& open, std::shared_ptr<void> sink)
{
    std::shared_lock<std::shared_mutex> opening(m_opening);
    const long handle = open();
    Add(kind, handle, std::move(sink));
    return handle;
}

void CSessionStreams::Add(Kind kind, long handle, std::shared_ptr<void> sink)
{
    if (handle == 0) {
        return;
    }
    std::shared_ptr<void> replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_streams[handle];
    replaced = std::move(entry.sink);  // a handle the library reuses: its old stream has ended
    entry = Entry{kind, false, std::move(sink)};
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

void CSessionStreams::EndSession(const StopCall& stop, const std::function<void()>& logout,
                                 const std::function<void()>& begin)
{
    std::vector<std::pair<long, Kind>> filed;
    {
        std::unique_lock<std::shared_mutex> ending(m_opening);
        if (begin) {
            begin();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_streams) {
            if (!entry.second.ended) {
                filed.emplace_back(entry.first, entry.second.kind);
            }
        }
    }
    std::vector<std::shared_ptr<void>> sinks;
    // Each stop returns once no callback of its stream runs; the logout ends those the library
    // refused to stop.
    for (const auto& stream : filed) {
        if (stop(stream.second, stream.first)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_streams.find(stream.first);
            if (found != m_streams.end() && !found->second.ended) {
                sinks.push_back(std::move(found->second.sink));
                found->second.ended = true;
            }
        }
    }
    logout();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& stream : filed) {
            auto found = m_streams.find(stream.first);
            if (found != m_streams.end() && !found->second.ended) {
                sinks.push_back(std::move(found->second.sink));
                found->second.ended = true;
            }
        }
    }
    sinks.clear();  // no callback of the session runs any more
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
