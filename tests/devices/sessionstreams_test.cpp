// The streams of a device session: a stop answers true only once the library cannot call the
// stream's user any more, that is when the library's stop succeeded or the session that held
// the stream has ended; a refused stop of a stream whose session is still open is no proof.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sessionstreams.h"

namespace {

using Tolvane::CSessionStreams;
using Kind = CSessionStreams::Kind;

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
        streams.Add(Kind::Live, 7);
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
// refuses the owner's stop (the handle is gone), and the stop answers once the logout returned.
TEST(SessionStreams, ARefusedStopDuringTheSessionsEndWaitsForTheLogout)
{
    CSessionStreams streams;
    streams.Add(Kind::Playback, 9);
    std::atomic<bool> loggingOut{false};
    std::atomic<bool> loggedOut{false};
    std::atomic<bool> release{false};
    std::thread end([&] {
        streams.EndSession([](Kind, long) { return true; },
                           [&] {
                               loggingOut = true;
                               while (!release.load()) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }
                               loggedOut = true;
                           });
    });
    while (!loggingOut.load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> answered{false};
    bool answer = false;
    std::thread owner([&] {
        answer = streams.Stop(9, Kind::Playback, [](Kind, long) { return false; });
        EXPECT_TRUE(loggedOut.load()) << "the stop answered before the logout returned";
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(answered.load());
    release = true;
    owner.join();
    end.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(streams.Count(), 0u);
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

}  // namespace
