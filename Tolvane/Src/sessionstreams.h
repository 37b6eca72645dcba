#pragma once
// The streams a device session opened (live, playback, download): each ends either by its
// owner's stop or by the session's end. The owner of a stream may free what the library
// calls only once a stop answered true here: the library's stop succeeded, or the session
// that held the stream ended (after the library's logout no callback of it runs). A failed
// stop of a stream whose session is still open answers false and leaves the stream filed,
// so that the session's end stops it; what that stream's callbacks reach is then kept here
// (Keep) and dropped once the stream has ended.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Tolvane {

class CSessionStreams {
public:
    CSessionStreams() = default;
    // What is still kept goes with the streams' session ended; else it stays (see Keep).
    ~CSessionStreams();
    CSessionStreams(const CSessionStreams&) = delete;
    CSessionStreams& operator=(const CSessionStreams&) = delete;

    enum class Kind { Live, Playback, Download };
    // Calls the library's stop of a stream of that kind; its answer.
    using StopCall = std::function<bool(Kind kind, long handle)>;

    // How long a stop that the library refused waits for a session end under way.
    static constexpr std::chrono::seconds kEndWait{10};

    void Add(Kind kind, long handle);
    // The owner's stop; false when the stream may still call. A handle never filed goes to the
    // library's stop of the kind asked, whose answer is the answer.
    bool Stop(long handle, Kind asked, const StopCall& stop);
    // The session's end: stops every stream still open, then runs the logout; every stream
    // filed counts as ended once the logout returned.
    void EndSession(const StopCall& stop, const std::function<void()>& logout);
    // Keeps what the stream's callbacks may still reach after its owner's stop answered
    // false, until the stream has ended: dropped (on the thread that ended it) after the
    // session's logout returned or a later stop of the stream succeeded; at once when the
    // stream has ended already. A stream not filed, or still open when this object goes, gives
    // no such proof: what it keeps stays for ever, with a warning.
    void Keep(long handle, std::shared_ptr<void> keepAlive);
    // Streams filed and not yet stopped by their owners (the ended ones included).
    size_t Count();
    // Keep-alives held, for the tests.
    size_t KeptCount();

private:
    struct Entry {
        Kind kind;
        bool ended = false;
        std::vector<std::shared_ptr<void>> kept;
    };
    using KeptList = std::vector<std::shared_ptr<void>>;

    // Never freed: the objects of streams that may still call them.
    static void KeepForEver(KeptList kept, const char* why);

    std::mutex m_mutex;
    std::condition_variable m_sessionEnded;
    std::map<long, Entry> m_streams;
    bool m_ending = false;
};

}  // namespace Tolvane
