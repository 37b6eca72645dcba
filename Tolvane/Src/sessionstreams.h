#pragma once
// The streams a device session opened (live, playback, download), each filed with what its
// callbacks reach (its sink). The table holds that sink until the library has stopped the
// stream: its stop succeeded, or the session's logout returned while the stream was filed.
// Only such a stream counts as ended; a stop of a stream the library has not stopped asks the
// library. The owner of a stream therefore never frees what the library calls: a refused stop
// leaves the sink here, and the session's end (or a later stop that succeeds) lets it go.
//
// A session's end never waits for an open, nor an open for an end: the start of an end takes
// the session's handle away and its list of streams at once (under the table's lock), and an
// open that returns after that, on the session that ends, finds it so when it files its stream
// and stops the stream itself. So a stream opened while its session ends is stopped by one side
// or the other: by the end (filed before it took its list), by the logout (filed before the
// logout began, so opened before it), or by its opener (any stream filed later: the library may
// have opened it after the logout took the session's streams, so its stop is asked for; only
// when the library refuses it does the sink wait for the logout's return, after which the
// library calls no stream of that login). Its sink stays filed until one of them proved the
// library calls it no more.
//
// The end is in two steps, so that the device may let a new login go ahead between them: the
// start (quick, under the device's session lock) and the finish (the stops and the logout,
// which may wait on the device for long).

#include <functional>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Tolvane {

class CSessionStreams {
public:
    // login reads the session's login handle; an open reads it with the session's number, so
    // it never opens on a login that came after the session it is filed with.
    explicit CSessionStreams(std::function<long()> login = nullptr) : m_login(std::move(login)) {}
    // Call it once the library can call no stream any more (after its cleanup): the sinks
    // still held go with it.
    ~CSessionStreams() = default;
    CSessionStreams(const CSessionStreams&) = delete;
    CSessionStreams& operator=(const CSessionStreams&) = delete;

    enum class Kind { Live, Playback, Download };
    // Calls the library's stop of a stream of that kind; its answer.
    using StopCall = std::function<bool(Kind kind, long handle)>;

    // Runs the library's open (its handle, 0 for none) and files the stream with its sink
    // (held until the stream has ended); the open's answer. When the session's end began
    // while the open ran, the stream is stopped here (stop) and the answer is 0.
    // open gets the login handle read at its start (0 when there is no login reader).
    long Open(Kind kind, const std::function<long(long login)>& open, std::shared_ptr<void> sink,
              const StopCall& stop);
    // The owner's stop: true once the stream has ended. A stream filed and not ended goes to
    // the library's stop; a handle never filed goes to the library's stop of the kind asked.
    bool Stop(long handle, Kind asked, const StopCall& stop);
    // A session's end under way: its number and the streams filed when it began.
    struct Ending {
        uint64_t session = 0;
        std::vector<std::pair<long, Kind>> filed;
    };
    // The start of the session's end: runs begin (which takes the session's handle away) and
    // takes the list of the streams filed, at once.
    Ending BeginEnd(const std::function<void()>& begin = nullptr);
    // Its finish: stops every stream of that list, runs the logout, and then counts each of
    // those streams, those its late opens filed before the logout began and those whose late
    // opener's stop was refused, as ended (its sink goes, on this thread; the refused ones, whose
    // openers were answered 0, leave the table).
    void FinishEnd(const Ending& ending, const StopCall& stop, const std::function<void()>& logout);
    // Both steps at once.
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
        bool refused = false;  // a late open's stop was refused while its session's logout ran
        std::shared_ptr<void> sink;
        uint64_t session = 0;
    };

    const std::function<long()> m_login;
    std::mutex m_mutex;
    std::map<long, Entry> m_streams;
    uint64_t m_session = 1;          // the session streams open on now; an end moves it on
    std::set<uint64_t> m_ending;     // sessions whose end began and whose logout has not returned
};

}  // namespace Tolvane
