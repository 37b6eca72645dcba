#include "sessionstreams.h"

#include "logfacade.h"

namespace Tolvane {

CSessionStreams::~CSessionStreams()
{
    KeptList open;
    KeptList ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_streams) {
            KeptList& to = entry.second.ended ? ended : open;
            to.insert(to.end(), entry.second.kept.begin(), entry.second.kept.end());
            entry.second.kept.clear();
        }
    }
    KeepForEver(std::move(open), "its stream did not stop and its session is still open");
    ended.clear();
}

void CSessionStreams::KeepForEver(KeptList kept, const char* why)
{
    if (kept.empty()) {
        return;
    }
    static std::mutex lock;
    static auto* leftovers = new KeptList;
    TOLVANE_WARN("Tolvane", "Tolvane::CSessionStreams", kept.size() << " object(s) kept for ever: " << why);
    std::lock_guard<std::mutex> guard(lock);
    leftovers->insert(leftovers->end(), kept.begin(), kept.end());
}

void CSessionStreams::Keep(long handle, std::shared_ptr<void> keepAlive)
{
    if (!keepAlive) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_streams.find(handle);
        if (found != m_streams.end() && !found->second.ended) {
            found->second.kept.push_back(std::move(keepAlive));
            return;
        }
        if (found == m_streams.end()) {
            KeepForEver({std::move(keepAlive)}, "its stream is not one of the session's");
            return;
        }
    }
    keepAlive.reset();  // ended already: dropped here, without the lock
}

void CSessionStreams::Add(Kind kind, long handle)
{
    if (handle == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams[handle] = Entry{kind, false};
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
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!stopped) {
        // Refused, likely because the session's end took the stream over: that end is proof
        // once its logout returned. Bounded: a stop from inside the stream's own callback
        // must not wait for an end that waits for that callback.
        m_sessionEnded.wait_for(lock, kEndWait, [this] { return !m_ending; });
    }
    auto found = m_streams.find(handle);
    if (found == m_streams.end()) {
        return stopped;
    }
    if (stopped || found->second.ended) {
        KeptList kept = std::move(found->second.kept);
        m_streams.erase(found);
        lock.unlock();
        kept.clear();  // what a refused stop kept goes now that the stream has ended
        return true;
    }
    TOLVANE_WARN("Tolvane", "Tolvane::CSessionStreams::Stop", "stream " << handle << " did not stop");
    return false;
}

void CSessionStreams::EndSession(const StopCall& stop, const std::function<void()>& logout)
{
    std::vector<std::pair<long, Kind>> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        for (const auto& entry : m_streams) {
            if (!entry.second.ended) {
                open.emplace_back(entry.first, entry.second.kind);
            }
        }
    }
    // Each stop returns once no callback of its stream runs; the logout covers any stream the
    // library refused to stop.
    for (const auto& stream : open) {
        stop(stream.second, stream.first);
    }
    logout();
    KeptList kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            if (it->second.kept.empty()) {
                it->second.ended = true;
                ++it;
                continue;
            }
            // Its owner gave it up: nobody stops it any more.
            kept.insert(kept.end(), it->second.kept.begin(), it->second.kept.end());
            it = m_streams.erase(it);
        }
        m_ending = false;
    }
    m_sessionEnded.notify_all();
    // No callback of the session runs any more: what refused stops kept goes.
    kept.clear();
}

size_t CSessionStreams::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
}

size_t CSessionStreams::KeptCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_streams) {
        count += entry.second.kept.size();
    }
    return count;
}

}  // namespace Tolvane
