#include "sessionstreams.h"

#include "logfacade.h"

namespace Tolvane {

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
        m_streams.erase(found);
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_streams) {
            entry.second.ended = true;
        }
        m_ending = false;
    }
    m_sessionEnded.notify_all();
}

size_t CSessionStreams::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
}

}  // namespace Tolvane
