// The streams of a device session: a stop answers true only once the library cannot call the
// stream's user any more, that is when the library's stop succeeded or the session that held
// the stream has ended; a refused stop of a stream whose session is still open is no proof.
#include <atomic>
#include <chrono>
#include <memory>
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

// What a refused stop kept goes only once its stream cannot call it any more, on the thread
// that ended the stream; a stream of no session, or one still open when the streams go, keeps
// it for ever.
TEST(SessionStreams, WhatARefusedStopKeptGoesOnceTheStreamHasEnded)
{
    enum class End { LaterStopSucceeds, SessionEnds, SessionEndedBeforeTheKeep, NotFiled, StreamsGoOpen };
    struct Case {
        const char* what;
        End end;
        bool freed;
    };
    const Case cases[] = {
        {"a later stop succeeds", End::LaterStopSucceeds, true},
        {"the session ends", End::SessionEnds, true},
        {"the session ended before the keep", End::SessionEndedBeforeTheKeep, true},
        {"a handle of no session", End::NotFiled, false},
        {"the streams go with the session open", End::StreamsGoOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto streams = std::make_unique<CSessionStreams>();
        if (c.end != End::NotFiled) {
            streams->Add(Kind::Download, 4);
        }
        const auto refuse = [](Kind, long) { return false; };
        EXPECT_FALSE(streams->Stop(4, Kind::Download, refuse));
        auto kept = std::make_shared<int>(1);
        std::weak_ptr<int> watch = kept;
        if (c.end == End::SessionEndedBeforeTheKeep) {
            streams->EndSession(refuse, [] {});
        }
        streams->Keep(4, std::move(kept));
        if (c.end != End::SessionEndedBeforeTheKeep) {
            EXPECT_FALSE(watch.expired()) << "freed while its stream may still call it";
            streams->Stop(4, Kind::Download, refuse);
            EXPECT_FALSE(watch.expired()) << "freed after another refused stop";
        }
        switch (c.end) {
        case End::LaterStopSucceeds:
            EXPECT_TRUE(streams->Stop(4, Kind::Download, [](Kind, long) { return true; }));
            break;
        case End::SessionEnds:
            streams->EndSession(refuse, [&] { EXPECT_FALSE(watch.expired()) << "freed before the logout returned"; });
            break;
        default:
            break;
        }
        streams.reset();
        EXPECT_EQ(watch.expired(), c.freed);
    }
}

}  // namespace
