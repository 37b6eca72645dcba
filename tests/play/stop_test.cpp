// Stops and callback removals are synchronous, also while another thread keeps feeding.
#include "play_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace playtest;

namespace {

// Shared by the test thread and the player's callback threads, hence the atomics. The test sets
// stopped only after the stop call has returned, so late counts every callback that still ran
// after that point.
struct Watch {
    std::atomic<bool> stopped{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    int32_t port = 0;
};

// Counts each call, then sleeps before checking stopped. A call that is already inside when the
// stop call is made is therefore still running when stopped turns true, so a stop that returns
// without waiting for it shows up as late.
void OnVisible(int32_t, const FRAME_DECODE_INFO *, const FRAME_INFO_EX *, void *user)
{
    auto *w = static_cast<Watch *>(user);
    w->calls++;
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // widen the window
    if (w->stopped)
        w->late++;
}

// Any demux callback that starts after stopped was set counts as late.
void OnDemux(int32_t, const uint8_t *, int32_t, const PLAY_DEMUX_INFO *, void *, void *user)
{
    auto *w = static_cast<Watch *>(user);
    if (w->stopped)
        w->late++;
}

// The draw callback of the port's sink; the rule is the same as for the other two callbacks.
void OnDraw(void *user, const uint8_t *, int32_t, int32_t, int32_t)
{
    auto *w = static_cast<Watch *>(user);
    if (w->stopped)
        w->late++;
}

// The clock runs 1000 times faster so the frames play out quickly. TearDown restores a rate of 1
// for the tests that follow. The parameter chooses how the callbacks are stopped.
class Stopping : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { PTEST_SetClockRate(1000.0); }
    void TearDown() override { PTEST_SetClockRate(1.0); }
};

// 0: PLAY_Stop, 1: PLAY_ReleasePort, 2: removing the callbacks and the window.
TEST_P(Stopping, NoCallbackRunsAfterTheCallReturnsWhileFeedingGoesOn)
{
    StreamOptions options;
    options.frames = 50;
    options.audio = true;
    const auto bytes = Concat(MakePackets(options));
    // Ten rounds, because a race between stopping and a running callback only shows up on some
    // runs.
    for (int round = 0; round < 10; ++round) {
        Watch watch;
        PLAY_VIDEO_SINK sink{&OnDraw, &watch, nullptr, nullptr};
        const int32_t port = OpenPort(200000, &sink);
        ASSERT_NE(port, 0);
        PLAY_SetVisibleDecodeCallBack(port, &OnVisible, &watch);
        PLAY_SetDemuxCallBack(port, &OnDemux, &watch);
        std::atomic<bool> feeding{true};
        std::thread feeder([&] {
            // The feeder cycles through the stream in 5000-byte steps and cuts the last chunk to
            // what remains. With 12000 bytes, for example, the chunks start at 0, 5000, 10000
            // (2000 bytes) and then 15000 % 12000 = 3000. Input keeps arriving after the stop, and
            // after a release, so new data must not bring the callbacks back.
            for (size_t offset = 0; feeding; offset = (offset + 5000) % bytes.size())
                PLAY_InputData(port, bytes.data() + offset, int32_t(std::min<size_t>(5000, bytes.size() - offset)));
        });
        // Callbacks must already be running, so the stop races against live decoding.
        ASSERT_TRUE(WaitUntil([&] { return watch.calls > 3; }));
        switch (GetParam()) {
        case 0: ASSERT_EQ(PLAY_Stop(port), 1); break;
        case 1: ASSERT_EQ(PLAY_ReleasePort(port), 1); break;
        default:
            PLAY_SetVisibleDecodeCallBack(port, nullptr, nullptr);
            PLAY_SetDemuxCallBack(port, nullptr, nullptr);
            // A null window takes the sink away, so the draw callback must stop as well.
            PLAY_Play(port, nullptr);
            break;
        }
        // Set only after the call returned: from here on, any callback still running or newly
        // started counts as late.
        watch.stopped = true;
        // Feeding goes on for 20 ms, which leaves room for a late callback to happen.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        feeding = false;
        feeder.join();
        EXPECT_EQ(watch.late.load(), 0) << "round " << round;
        // A released port must refuse input. In the other modes the port is released here, so each
        // round opens a fresh port.
        if (GetParam() == 1) {
            const uint8_t byte = 0;
            EXPECT_EQ(PLAY_InputData(port, &byte, 1), 0);
        } else {
            PLAY_ReleasePort(port);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Play, Stopping, ::testing::Values(0, 1, 2));

struct SelfStop {
    int32_t port = 0;
    int what = 0;
    std::atomic<int> calls{0};
};

// Post-increment: the third call, with calls at 2, stops the port from inside its own callback and
// leaves calls at 3. Any call after that would push calls past 3.
void OnVisibleStopsItself(int32_t port, const FRAME_DECODE_INFO *, const FRAME_INFO_EX *, void *user)
{
    auto *s = static_cast<SelfStop *>(user);
    if (s->calls++ != 2)
        return;
    if (s->what == 0)
        PLAY_Stop(port);
    else if (s->what == 1)
        PLAY_SetVisibleDecodeCallBack(port, nullptr, nullptr);
    else
        PLAY_ReleasePort(port);
}

// A callback may stop, unhook or release its own port without deadlocking. After a 50 ms pause,
// exactly three calls prove that nothing ran after the one that stopped.
TEST(Reentry, ACallbackMayStopOrReleaseItsOwnPort)
{
    PTEST_SetClockRate(1000.0);
    StreamOptions options;
    options.frames = 20;
    const auto bytes = Concat(MakePackets(options));
    for (int what = 0; what < 3; ++what) {
        SCOPED_TRACE(what);
        SelfStop s;
        s.what = what;
        const int32_t port = OpenPort();
        ASSERT_NE(port, 0);
        PLAY_SetVisibleDecodeCallBack(port, &OnVisibleStopsItself, &s);
        ASSERT_TRUE(FeedAll(port, bytes, bytes.size()));
        ASSERT_TRUE(WaitUntil([&] { return s.calls >= 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(s.calls.load(), 3);
        // When what is 2 the callback has already released the port, so it is not released again
        // here.
        if (what != 2) {
            EXPECT_EQ(PLAY_ReleasePort(port), 1);
        }
    }
    PTEST_SetClockRate(1.0);
}

int32_t OnWaterMark(int32_t, const char *buffer, int64_t, int32_t, int32_t, int32_t length, int32_t kind, void *user)
{
    // The buffer is taken by length, not read up to a terminator, and the kind is appended after a
    // colon, so "mark" with kind 1 becomes "mark:1".
    static_cast<std::string *>(user)->assign(buffer, size_t(length)).append(":" + std::to_string(kind));
    return 0;
}

TEST(Reentry, TheWaterMarkCallbackIsKeptPerPortAndRemovable)
{
    std::string seen;
    ASSERT_EQ(PLAY_SetStreamOpenMode(PLAY_FIXED_PORT, 1), 1);
    ASSERT_EQ(PLAY_OpenStream(PLAY_FIXED_PORT, nullptr, 0, 102400), 1);
    // PTEST_FireWaterMark is expected to return 1 when it reached a callback and 0 once the
    // callback is removed. The unchanged string confirms the removed callback was never called.
    ASSERT_EQ(PLAY_SetWaterMarkCallBackEx(PLAY_FIXED_PORT, &OnWaterMark, &seen), 1);
    EXPECT_EQ(PTEST_FireWaterMark(PLAY_FIXED_PORT, "mark", 4, 1, 0, 0), 1);
    EXPECT_EQ(seen, "mark:1");
    ASSERT_EQ(PLAY_SetWaterMarkCallBackEx(PLAY_FIXED_PORT, nullptr, nullptr), 1);
    EXPECT_EQ(PTEST_FireWaterMark(PLAY_FIXED_PORT, "x", 1, 2, 0, 0), 0);
    EXPECT_EQ(seen, "mark:1");
    PLAY_CloseStream(PLAY_FIXED_PORT);
}

}  // namespace

// Taking a window away (its display region, or the window the port plays into) waits only for
// a picture being handed to the windows, never for the decoding that runs meanwhile.
TEST(Windows, TakingAWindowAwayDoesNotWaitForTheDecoding)
{
    StreamOptions options;
    options.frames = 5;
    const auto bytes = Concat(MakePackets(options));
    PLAY_VIDEO_SINK main{&OnDrawNothing, nullptr, nullptr, nullptr};
    PLAY_VIDEO_SINK second{&OnDrawNothing, nullptr, nullptr, nullptr};
    const int32_t port = OpenPort(200000, &main);
    ASSERT_NE(port, 0);
    const PLAY_RECT whole{0, 0, 31, 15};
    ASSERT_EQ(PLAY_SetDisplayRegion(port, 1, &whole, &second, 1), 1);
    // PortHold keeps the demux callback blocked, so a decoding step stays in progress while the
    // windows are taken away.
    PortHold hold;  // the decoding step, held as a slow decoder holds it
    hold.holdDemux = true;
    PLAY_SetDemuxCallBack(port, &PortHold::OnDemux, &hold);
    ASSERT_EQ(PLAY_InputData(port, bytes.data(), int32_t(bytes.size())), 1);
    ASSERT_TRUE(hold.WaitInside());

    // Disabling the display region and removing the main window must both return while the
    // decoding step is still held, which is what the check on Left confirms.
    EXPECT_EQ(PLAY_SetDisplayRegion(port, 1, &whole, &second, 0), 1);
    EXPECT_EQ(PLAY_Play(port, nullptr), 1);
    EXPECT_FALSE(hold.Left()) << "the window was taken away only once the decoding step ended";
    hold.Release();
    EXPECT_EQ(PLAY_Stop(port), 1);
    PLAY_ReleasePort(port);
}
