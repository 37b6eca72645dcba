// The streams of a device session: a stop answers true only once the library cannot call the
// stream's user any more, that is when the library's stop succeeded or the session that held
// the stream has ended; a refused stop of a stream whose session is still open is no proof.
// What a stream's callbacks reach (its sink) is held until then, and only until then.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sessionstreams.h"

namespace {

using Tolvane::CSessionStreams;
using Kind = CSessionStreams::Kind;

// A stream the library opened as handle, filed with its sink.
void File(CSessionStreams& streams, Kind kind, long handle, std::shared_ptr<void> sink)
{
    EXPECT_EQ(streams.Open(kind, [handle](long) { return handle; }, std::move(sink), nullptr), handle);
}

TEST(SessionStreams, AStopIsTrueOnlyWhenTheLibraryStoppedOrTheSessionEnded)
{
    struct Case {
        const char* what;
        bool libraryStops;
        bool sessionEndsFirst;
        bool expected;
    };
    const Case cases[] = {
        {"the library stops it", true, false, true},
        {"the library refuses, the session is open", false, false, false},
        {"the session ended before", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSessionStreams streams;
        File(streams, Kind::Live, 7, nullptr);
        int stops = 0;
        auto stop = [&](Kind, long) {
            ++stops;
            return c.libraryStops;
        };
        if (c.sessionEndsFirst) {
            streams.EndSession(stop, [] {});
            stops = 0;
        }
        EXPECT_EQ(streams.Stop(7, Kind::Live, stop), c.expected);
        EXPECT_EQ(stops, c.sessionEndsFirst ? 0 : 1) << "an ended stream goes to the library no more";
        EXPECT_EQ(streams.Count(), c.expected ? 0u : 1u) << "a stream that may still call stays filed";
    }
}

// The owner's stop races with the session's end, which took the stream over: the library
// refuses the owner's stop (the handle is gone). The stop says so at once, and the sink stays
// until the logout returned.
TEST(SessionStreams, AStopRefusedDuringTheSessionsEndLeavesTheSinkToTheLogout)
{
    CSessionStreams streams;
    auto sink = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sink;
    File(streams, Kind::Playback, 9, std::move(sink));
    bool ownerAnswer = true;
    bool heldAtLogout = false;
    streams.EndSession([](Kind, long) { return false; },
                       [&] {
                           // The owner's stop runs while the session ends (the logout is on its way).
                           ownerAnswer = streams.Stop(9, Kind::Playback, [](Kind, long) { return false; });
                           heldAtLogout = !watch.expired();
                       });
    EXPECT_FALSE(ownerAnswer) << "ended before the library stopped it";
    EXPECT_TRUE(heldAtLogout) << "the sink went while the stream could still call it";
    EXPECT_TRUE(watch.expired()) << "the sink outlived the session";
    EXPECT_TRUE(streams.Stop(9, Kind::Playback, [](Kind, long) {
        ADD_FAILURE() << "an ended stream went to the library";
        return false;
    }));
    EXPECT_EQ(streams.Count(), 0u);
}

// A stream filed while the session ends, after the end took its list, was not stopped by it:
// it is not ended, and its owner's stop goes to the library.
TEST(SessionStreams, AStreamFiledDuringTheEndIsNotCountedEnded)
{
    CSessionStreams streams;
    File(streams, Kind::Live, 1, nullptr);
    auto late = std::make_shared<int>(2);
    std::weak_ptr<int> watch = late;
    std::vector<long> stopped;
    streams.EndSession(
        [&](Kind, long handle) {
            stopped.push_back(handle);
            File(streams, Kind::Live, 2, std::move(late));  // opened while the first stream stops
            return true;
        },
        [] {});
    EXPECT_EQ(stopped, (std::vector<long>{1}));
    EXPECT_FALSE(watch.expired()) << "the sink of a stream nobody stopped went";
    int asked = 0;
    EXPECT_FALSE(streams.Stop(2, Kind::Live, [&](Kind, long) {
        ++asked;
        return false;
    })) << "said ended of a stream the library never stopped";
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(streams.Stop(2, Kind::Live, [](Kind, long) { return true; }));
    EXPECT_TRUE(watch.expired());
}

// An open the device holds holds no end of its session: the end begins and finishes while the
// library still opens. The stream that opens afterwards on the ended session is stopped by its
// opener, which answers 0, and its sink goes (the logout has returned: the library calls it no
// more even when its stop was refused).
TEST(SessionStreams, AnOpenUnderWayHoldsNoEnd)
{
    for (const bool stopWorks : {true, false}) {
        SCOPED_TRACE(stopWorks ? "the opener's stop works" : "the opener's stop is refused");
        CSessionStreams streams;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto sink = std::make_shared<int>(1);
        std::weak_ptr<int> watch = sink;
        std::vector<long> stopped;
        const CSessionStreams::StopCall stop = [&](Kind, long handle) {
            stopped.push_back(handle);
            return stopWorks;
        };
        auto opener = std::async(std::launch::async, [&] {
            return streams.Open(
                Kind::Live,
                [&](long) {
                    entered.set_value();
                    released.wait();
                    return 7L;
                },
                std::move(sink), stop);
        });
        entered.get_future().wait();
        auto end = std::async(std::launch::async, [&] { streams.EndSession(stop, [] {}); });
        const bool ended = end.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(ended) << "the end waited for the open";
        EXPECT_EQ(opener.get(), 0) << "a stream of an ended session was answered as opened";
        EXPECT_EQ(stopped, (std::vector<long>{7}));
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(streams.Count(), 0u) << "a stream whose opener was answered 0 stays filed for nobody";
    }
}

// The library's open returns while the logout runs, with a stream it made after the logout took
// the session's streams. A library whose logout lets such a stream go on still has it stopped:
// neither the logout's return nor the end's finish lets its sink go while its opener's stop is
// on its way to the library; that stop lets it go.
TEST(SessionStreams, AStreamOpenedWhileTheLogoutRunsKeepsItsSinkUntilItsOpenersStop)
{
    std::mutex libraryMutex;
    std::set<long> running;  // the library's streams; the logout ends those it takes
    std::promise<void> opening, logoutTook, stopAsked, endFinished;
    std::shared_future<void> took = logoutTook.get_future().share();
    std::shared_future<void> finished = endFinished.get_future().share();
    CSessionStreams streams;
    auto sink = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sink;
    const CSessionStreams::StopCall stop = [&](Kind, long handle) {
        EXPECT_EQ(handle, 7);
        stopAsked.set_value();
        finished.wait();  // the opener's stop is still on its way when the end finishes
        std::lock_guard<std::mutex> lock(libraryMutex);
        return running.erase(handle) == 1;
    };
    auto opener = std::async(std::launch::async, [&] {
        return streams.Open(
            Kind::Live,
            [&](long) {
                opening.set_value();
                took.wait();
                std::lock_guard<std::mutex> lock(libraryMutex);
                running.insert(7);  // made after the logout took the session's streams
                return 7L;
            },
            std::move(sink), stop);
    });
    opening.get_future().wait();
    const CSessionStreams::Ending ending = streams.BeginEnd();
    auto stopping = stopAsked.get_future();
    streams.FinishEnd(ending, stop, [&] {
        {
            std::lock_guard<std::mutex> lock(libraryMutex);
            running.clear();
        }
        logoutTook.set_value();
        stopping.wait();  // the stream is filed and its opener stops it
    });
    EXPECT_FALSE(watch.expired()) << "the end let go the sink of a stream the library still runs";
    endFinished.set_value();
    EXPECT_EQ(opener.get(), 0) << "a stream of an ended session was answered as opened";
    EXPECT_TRUE(running.empty());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(streams.Count(), 0u);
}

// The same late stream, its opener's stop refused: the sink waits for the logout's return, and
// the entry goes with it (its opener was answered 0 and stops nothing later).
TEST(SessionStreams, ALateStreamWhoseStopIsRefusedGoesWithTheLogout)
{
    std::promise<void> opening, logoutTook;
    std::shared_future<void> took = logoutTook.get_future().share();
    CSessionStreams streams;
    auto sink = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sink;
    const CSessionStreams::StopCall refuse = [](Kind, long) { return false; };
    auto opener = std::async(std::launch::async, [&] {
        return streams.Open(
            Kind::Live,
            [&](long) {
                opening.set_value();
                took.wait();
                return 7L;
            },
            std::move(sink), refuse);
    });
    opening.get_future().wait();
    const CSessionStreams::Ending ending = streams.BeginEnd();
    bool heldAtLogout = false;
    streams.FinishEnd(ending, refuse, [&] {
        logoutTook.set_value();
        EXPECT_EQ(opener.get(), 0);
        heldAtLogout = !watch.expired();
    });
    EXPECT_TRUE(heldAtLogout) << "the sink went before the logout returned";
    EXPECT_TRUE(watch.expired()) << "the sink outlived the session";
    EXPECT_EQ(streams.Count(), 0u) << "a stream whose opener was answered 0 stays filed for nobody";
}

// An open is handed the login read with its session's number: a login made after that session's
// end began is never opened on under the old session (whose end would count its stream ended).
TEST(SessionStreams, AnOpenGetsTheLoginOfItsSession)
{
    std::atomic<long> login{1};
    CSessionStreams streams([&] { return login.load(); });
    std::vector<long> openedOn;
    std::vector<long> stopped;
    const CSessionStreams::StopCall stop = [&](Kind, long handle) {
        stopped.push_back(handle);
        return true;
    };
    EXPECT_EQ(streams.Open(Kind::Live,
                           [&](long on) {
                               openedOn.push_back(on);
                               // The session ends and another login is made while the library opens.
                               streams.EndSession(stop, [] {}, [&] { login = 0; });
                               login = 2;
                               return 3L;
                           },
                           nullptr, stop),
              0);
    EXPECT_EQ(streams.Open(Kind::Live,
                           [&](long on) {
                               openedOn.push_back(on);
                               return 4L;
                           },
                           nullptr, stop),
              4);
    EXPECT_EQ(openedOn, (std::vector<long>{1, 2}));
    EXPECT_EQ(stopped, (std::vector<long>{3})) << "only the stream of the ended session stops";
}

TEST(SessionStreams, AHandleOfNoSessionGetsTheLibrarysAnswer)
{
    CSessionStreams streams;
    Kind asked = Kind::Live;
    EXPECT_TRUE(streams.Stop(5, Kind::Download, [&](Kind kind, long) {
        asked = kind;
        return true;
    }));
    EXPECT_EQ(asked, Kind::Download);
    EXPECT_FALSE(streams.Stop(5, Kind::Download, [](Kind, long) { return false; }));
}

// A stream's sink goes once the stream cannot call it any more, on the thread that ended the
// stream; never while it may still call.
TEST(SessionStreams, TheSinkGoesOnceTheStreamHasEnded)
{
    enum class End { StopSucceeds, RefusedThenStopSucceeds, RefusedThenSessionEnds, SessionEnds, StreamsGo };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {
        {"the stop succeeds", End::StopSucceeds},
        {"a refused stop, then one that succeeds", End::RefusedThenStopSucceeds},
        {"a refused stop, then the session's end", End::RefusedThenSessionEnds},
        {"the session's end, the library refusing the stop", End::SessionEnds},
        {"the streams go (after the library's cleanup)", End::StreamsGo},
    };
    const auto refuse = [](Kind, long) { return false; };
    const auto accept = [](Kind, long) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto streams = std::make_unique<CSessionStreams>();
        auto sink = std::make_shared<int>(1);
        std::weak_ptr<int> watch = sink;
        File(*streams, Kind::Download, 4, std::move(sink));
        EXPECT_EQ(streams->OrphanCount(), 1u);
        switch (c.end) {
        case End::StopSucceeds:
            EXPECT_TRUE(streams->Stop(4, Kind::Download, accept));
            break;
        case End::RefusedThenStopSucceeds:
            EXPECT_FALSE(streams->Stop(4, Kind::Download, refuse));
            EXPECT_FALSE(watch.expired()) << "went after a refused stop";
            EXPECT_TRUE(streams->Stop(4, Kind::Download, accept));
            break;
        case End::RefusedThenSessionEnds:
            EXPECT_FALSE(streams->Stop(4, Kind::Download, refuse));
            EXPECT_FALSE(watch.expired()) << "went after a refused stop";
            streams->EndSession(refuse, [&] { EXPECT_FALSE(watch.expired()) << "went before the logout"; });
            break;
        case End::SessionEnds:
            streams->EndSession(refuse, [&] { EXPECT_FALSE(watch.expired()) << "went before the logout"; });
            EXPECT_EQ(streams->Count(), 1u) << "an ended stream stays filed for its owner's stop";
            break;
        case End::StreamsGo:
            streams.reset();
            break;
        }
        EXPECT_TRUE(watch.expired());
        if (streams) {
            EXPECT_EQ(streams->OrphanCount(), 0u);
        }
    }
}

}  // namespace
