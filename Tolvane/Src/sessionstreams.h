#pragma once
// The streams a device session opened (live, playback, download), each filed with what its
// callbacks reach (its sink). The table holds that sink until the library has stopped the
// stream: its stop succeeded, or the session's logout returned while the stream was filed.
// Only such a stream counts as ended; a stop of a stream the library has not stopped asks the
// library. The owner of a stream therefore never frees what the library calls: a refused stop
// leaves the sink here, and the session's end (or a later stop that succeeds) lets it go.
//
// Opening a stream (the library's open and the filing) excludes the start of the session's
// end, which takes the session's handle away and its list of streams at once: a stream opened
// while the session ends is either filed before the end took its list (and stopped by it) or
// opened without a session (and refused). Nothing else of the end excludes an open: an open
// never waits for a stop that a stalled stream holds.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Tolvane {

class CSessionStreams {
public:
    CSessionStreams() = default;
    // Call it once the library can call no stream any more (after its cleanup): the sinks
    // still held go with it.
    ~CSessionStreams() = default;
    CSessionStreams(const CSessionStreams&) = delete;
    CSessionStreams& operator=(const CSessionStreams&) = delete;

    enum class Kind { Live, Playback, Download };
    // Calls the library's stop of a stream of that kind; its answer.
    using StopCall = std::function<bool(Kind kind, long handle)>;

    // Runs the library's open (its handle, 0 for none) and files the stream with its sink
    // (held until the stream has ended); the open's answer.
    long Open(Kind kind, const std::function<long()>& open, std::shared_ptr<void> sink);
    // Files an opened stream with its sink.
    void Add(Kind kind, long handle, std::shared_ptr<void> sink);
    // The owner's stop: true once the stream has ended. A stream filed and not ended goes to
    // the library's stop; a handle never filed goes to the library's stop of the kind asked.
    bool Stop(long handle, Kind asked, const StopCall& stop);
    // The session's end: runs begin (which takes the session's handle away) while no open
    // runs, stops every stream filed then, runs the logout, and then counts each of those
    // streams as ended (its sink goes, on this thread).
    void EndSession(const StopCall& stop, const std::function<void()>& logout,
                    const std::function<void()>& begin = nullptr);
    // Streams filed and not yet stopped by their owners (the ended ones included).
    size_t Count();
    // Sinks held here alone (their owners let go) for streams the library may still call.
    size_t OrphanCount();

private:
    struct Entry {
        Kind kind;
        bool ended = false;
        std::shared_ptr<void> sink;
    };

    // Shared by the opens, taken alone by the start of an end.
    std::shared_mutex m_opening;
    std::mutex m_mutex;
    std::map<long, Entry> m_streams;
};

}  // namespace Tolvane
