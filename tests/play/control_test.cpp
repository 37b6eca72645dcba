// Pacing by timestamps on a manual clock: speed, pause, single steps, reverse and play groups.
#include "play_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace playtest;

namespace {

class Pacing : public ::testing::Test {
protected:
    void SetUp() override { PTEST_SetManualClock(1); }
    void TearDown() override
    {
        for (int32_t port : m_ports)
            PLAY_ReleasePort(port);
        PTEST_SetManualClock(0);
    }

    // A playing port with every frame of a 25 fps stream fed, its first frame on screen.
    int32_t Start(Recorder &recorder, const std::vector<packetfmt::Packet> &packets)
    {
        const int32_t port = OpenPort();
        EXPECT_NE(port, 0);
        m_ports.push_back(port);
        recorder.Attach(port);
        EXPECT_TRUE(FeedAll(port, Concat(packets), 65536));
        PLAY_Flush(port);
        Settle(port);
        return port;
    }

    static void Settle(int32_t port) { ASSERT_EQ(PTEST_WaitIdle(port, 5000), 1); }

    static void Advance(int64_t ms, std::initializer_list<int32_t> ports)
    {
        PTEST_AdvanceClock(ms);
        for (int32_t port : ports)
            Settle(port);
    }

    std::vector<packetfmt::Packet> Stream(int frames, int gop = 1)
    {
        StreamOptions options;
        options.frames = frames;
        options.gop = gop;
        return MakePackets(options);
    }

    // Start() with the stream fed in blocks of about one frame, most of which wait in the
    // source buffer.
    int32_t StartInSmallBlocks(Recorder &recorder, const std::vector<packetfmt::Packet> &packets)
    {
        const int32_t port = OpenPort();
        EXPECT_NE(port, 0);
        m_ports.push_back(port);
        recorder.Attach(port);
        EXPECT_TRUE(FeedAll(port, Concat(packets), 800));
        Settle(port);
        return port;
    }

    // Recorders outlive the ports that call them.
    Recorder &NewRecorder() { return m_recorders.emplace_back(); }

    std::deque<Recorder> m_recorders;
    std::vector<int32_t> m_ports;
};

TEST_F(Pacing, FramesFollowTheirTimestampsAtTheChosenSpeed)
{
    struct Case {
        float speed;
        int64_t advanceMs;
        size_t shownAfter;  // the first frame comes at once, then one per 40 ms / speed
    };
    const Case cases[] = {{1.0f, 400, 11}, {2.0f, 400, 21}, {0.5f, 400, 6}, {4.0f, 100, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        Recorder &recorder = NewRecorder();
        const int32_t port = Start(recorder, Stream(40));
        ASSERT_EQ(recorder.ShownCount(), 1u);
        ASSERT_EQ(PLAY_SetPlaySpeed(port, c.speed), 1);
        Advance(c.advanceMs, {port});
        EXPECT_EQ(recorder.ShownCount(), c.shownAfter);
        Advance(39, {port});
        EXPECT_EQ(recorder.ShownCount(), c.shownAfter + (c.speed > 1.0f ? size_t(c.speed) - 1 : 0));
        PLAY_ReleasePort(port);
        m_ports.pop_back();
    }
}

TEST_F(Pacing, PauseHoldsStepsShowOneFrameEachAndPlayResumes)
{
    Recorder &recorder = NewRecorder();
    const int32_t port = Start(recorder, Stream(40));
    Advance(80, {port});
    ASSERT_EQ(recorder.ShownCount(), 3u);

    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    Advance(1000, {port});
    EXPECT_EQ(recorder.ShownCount(), 3u);

    for (size_t step = 1; step <= 3; ++step) {
        ASSERT_EQ(PLAY_OneByOne(port), 1);
        Settle(port);
        EXPECT_EQ(recorder.ShownCount(), 3u + step);
    }
    Advance(1000, {port});
    EXPECT_EQ(recorder.ShownCount(), 6u);  // stepping holds between steps

    ASSERT_EQ(PLAY_Play(port, nullptr), 1);  // leaves single-step mode
    Advance(200, {port});
    EXPECT_EQ(recorder.ShownCount(), 11u);

    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    Advance(500, {port});
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    Advance(40, {port});
    EXPECT_EQ(recorder.ShownCount(), 12u);

    const auto shown = recorder.ShownFrames();
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].sequence, i);
}

// A seek while paused: the buffers are reset and the stream of the new place is fed; the
// port shows that place's first picture at once and then holds it until play resumes.
TEST_F(Pacing, ASeekWhilePausedShowsTheNewPlaceAtOnceThenHolds)
{
    Recorder &recorder = NewRecorder();
    const int32_t port = StartInSmallBlocks(recorder, Stream(40));
    Advance(80, {port});
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    Settle(port);
    const size_t before = recorder.ShownCount();

    StreamOptions later;
    later.frames = 20;
    later.startMs = kStartMs + 30000;  // 30 s on
    // The worker gets time between the two resets, as a caller's resets may leave it: the old
    // stream's bytes still in the source buffer show nothing.
    ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_DEMUX), 1);
    Settle(port);
    ASSERT_EQ(recorder.ShownCount(), before) << "a picture of the old place shown between the resets";
    ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_PICTURES), 1);
    ASSERT_EQ(PLAY_ResetSourceBuffer(port), 1);
    ASSERT_TRUE(FeedAll(port, Concat(MakePackets(later)), 65536));
    Settle(port);
    const size_t shown = recorder.ShownCount();
    ASSERT_GT(shown, before);
    EXPECT_EQ(recorder.ShownFrames().back().timestampMs, later.startMs);
    Advance(1000, {port});
    EXPECT_EQ(recorder.ShownCount(), shown) << "the picture holds while paused";

    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    Advance(400, {port});
    EXPECT_GT(recorder.ShownCount(), shown);
    EXPECT_EQ(recorder.ShownFrames().back().timestampMs, later.startMs + 400);
}

TEST_F(Pacing, ReverseShowsEachGroupOfPicturesLastToFirst)
{
    // Groups of four sent from the last to the first, each in decoding order, as a device
    // sends a recording backwards.
    const auto forward = Stream(24, 4);
    std::vector<packetfmt::Packet> backward;
    for (int g = 5; g >= 0; --g)
        backward.insert(backward.end(), forward.begin() + g * 4, forward.begin() + g * 4 + 4);

    const int32_t port = OpenPort();
    ASSERT_NE(port, 0);
    m_ports.push_back(port);
    Recorder &recorder = NewRecorder();
    recorder.Attach(port);
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    ASSERT_TRUE(FeedAll(port, Concat(backward), 65536));
    PLAY_Flush(port);
    Settle(port);
    ASSERT_EQ(recorder.ShownCount(), 1u);
    Advance(120, {port});
    EXPECT_EQ(recorder.ShownCount(), 4u);
    Advance(1000, {port});

    const auto shown = recorder.ShownFrames();
    ASSERT_EQ(shown.size(), 24u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].sequence, 23 - i);
    EXPECT_TRUE(WaitDrained(port));
}

// A device turns a recording round by starting it again the other way at the second shown: from
// that second's group of pictures back to the first, or forward from that group's key picture.
// The caller pauses, resets the buffers, turns the port and feeds the new stream, as the
// playback mode does when a step goes against the direction of play.
class Turning : public Pacing {
protected:
    static constexpr int kGop = 25;  // one key picture a second at 25 fps

    void SetUp() override
    {
        Pacing::SetUp();
        StreamOptions options;
        options.frames = 4 * kGop;
        options.gop = kGop;
        m_stream = MakePackets(options);
    }

    std::vector<uint8_t> BackwardFrom(int frame) const
    {
        std::vector<packetfmt::Packet> packets;
        for (int g = frame / kGop; g >= 0; --g)
            packets.insert(packets.end(), m_stream.begin() + g * kGop, m_stream.begin() + (g + 1) * kGop);
        return Concat(packets);
    }
    std::vector<uint8_t> ForwardFrom(int frame) const
    {
        return Concat(std::vector<packetfmt::Packet>(m_stream.begin() + frame / kGop * kGop, m_stream.end()));
    }

    void Turn(int32_t port, bool reverse, int shownFrame)
    {
        ASSERT_EQ(PLAY_Pause(port, 1), 1);
        ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_DEMUX), 1);
        Settle(port);  // the worker runs between the resets, as on a busy machine
        ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_PICTURES), 1);
        ASSERT_EQ(PLAY_ResetSourceBuffer(port), 1);
        ASSERT_EQ(PLAY_SetPlayDirection(port, reverse ? 1 : 0), 1);
        ASSERT_TRUE(FeedAll(port, reverse ? BackwardFrom(shownFrame) : ForwardFrom(shownFrame), 65536));
        PLAY_Flush(port);
        Settle(port);
    }

    // A port playing the whole stream backwards from its last picture, that picture on screen.
    int32_t PlayBackwardFromTheEnd(Recorder &recorder, PLAY_VIDEO_SINK *sink = nullptr)
    {
        const int32_t port = OpenPort(15360000, sink);
        EXPECT_NE(port, 0);
        m_ports.push_back(port);
        recorder.Attach(port);
        EXPECT_EQ(PLAY_SetPlayDirection(port, 1), 1);
        EXPECT_TRUE(FeedAll(port, BackwardFrom(4 * kGop - 1), 65536));
        PLAY_Flush(port);
        Settle(port);
        return port;
    }

    static std::vector<uint32_t> Sequence(Recorder &recorder, size_t from)
    {
        std::vector<uint32_t> numbers;
        const auto shown = recorder.ShownFrames();
        for (size_t i = from; i < shown.size(); ++i)
            numbers.push_back(shown[i].sequence);
        return numbers;
    }

    std::vector<packetfmt::Packet> m_stream;
};

TEST_F(Turning, AStepAgainstTheDirectionShowsTheNeighbourOfThePictureShown)
{
    struct Case {
        const char *what;
        int at;  // the picture shown when the step turns round
    };
    const Case cases[] = {{"at a key picture", 2 * kGop}, {"two after a key picture", 2 * kGop + 2},
                          {"last of its second", 2 * kGop + kGop - 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder &recorder = NewRecorder();
        // Most of the stream waits in the source buffer when the step turns round.
        const int32_t port = StartInSmallBlocks(recorder, m_stream);
        ASSERT_EQ(PLAY_Pause(port, 1), 1);
        for (int i = 0; i < c.at; ++i)
            ASSERT_EQ(PLAY_OneByOne(port), 1);
        Settle(port);
        ASSERT_EQ(recorder.ShownFrames().back().sequence, uint32_t(c.at));
        const size_t before = recorder.ShownCount();

        Turn(port, true, c.at);
        Advance(1000, {port});
        EXPECT_EQ(Sequence(recorder, before), std::vector<uint32_t>{uint32_t(c.at - 1)}) << "one step back, held";
        ASSERT_EQ(PLAY_OneByOne(port), 1);
        Settle(port);
        EXPECT_EQ(recorder.ShownFrames().back().sequence, uint32_t(c.at - 2));

        const size_t turned = recorder.ShownCount();
        Turn(port, false, c.at - 2);
        Advance(1000, {port});
        EXPECT_EQ(Sequence(recorder, turned), std::vector<uint32_t>{uint32_t(c.at - 1)}) << "one step forward, held";
        PLAY_ReleasePort(port);
        m_ports.pop_back();
    }
}

TEST_F(Turning, AStepForwardAfterReversePlayShowsTheNextPicture)
{
    Recorder &recorder = NewRecorder();
    const int32_t port = PlayBackwardFromTheEnd(recorder);
    Advance(1000, {port});  // about a second and a half backwards from the end
    Advance(500, {port});
    const uint32_t shown = recorder.ShownFrames().back().sequence;
    ASSERT_LT(shown, uint32_t(4 * kGop - 30));
    const size_t before = recorder.ShownCount();

    Turn(port, false, int(shown));
    Advance(1000, {port});
    EXPECT_EQ(Sequence(recorder, before), std::vector<uint32_t>{shown + 1});

    // Play goes on forward from there.
    ASSERT_EQ(PLAY_Play(port, nullptr), 1);
    Advance(80, {port});
    EXPECT_EQ(Sequence(recorder, before), (std::vector<uint32_t>{shown + 1, shown + 2, shown + 3}));
}

// A window whose drawing can be held, as a busy machine holds it: the port decodes on while
// a picture waits to be drawn.
struct HeldSink {
    PLAY_VIDEO_SINK sink{&HeldSink::Draw, this, nullptr, nullptr};
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool holding = false;
    size_t drawn = 0;

    static void Draw(void *user, const uint8_t *, int32_t, int32_t, int32_t)
    {
        auto *self = static_cast<HeldSink *>(user);
        std::unique_lock<std::mutex> lk(self->mutex);
        self->holding = self->hold;
        self->changed.notify_all();
        self->changed.wait(lk, [&] { return !self->hold; });
        self->holding = false;
        ++self->drawn;
        self->changed.notify_all();
    }
    void Hold(bool on)
    {
        std::lock_guard<std::mutex> lk(mutex);
        hold = on;
        changed.notify_all();
    }
    size_t Drawn()
    {
        std::lock_guard<std::mutex> lk(mutex);
        return drawn;
    }
};

// Reverse play paused, or stepped, while its next picture is still being drawn: once the call
// returns the window shows the port's place, and the step after it shows that place's neighbour
// (forward after a turn, or backwards).
TEST_F(Turning, APauseOrStepWhileAPictureIsDrawnHoldsItAndTheStepStartsThere)
{
    struct Case {
        const char *what;
        bool step;  // PLAY_OneByOne out of play, else PLAY_Pause and a turn forward
    };
    const Case cases[] = {{"pause, then a step forward", false}, {"a step backwards", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder &recorder = NewRecorder();
        HeldSink window;
        const int32_t port = PlayBackwardFromTheEnd(recorder, &window.sink);
        struct Release {  // the port goes before the window, whatever fails
            HeldSink &window;
            std::vector<int32_t> &ports;
            ~Release()
            {
                window.Hold(false);
                PLAY_ReleasePort(ports.back());
                ports.pop_back();
            }
        } release{window, m_ports};
        Advance(400, {port});

        window.Hold(true);
        PTEST_AdvanceClock(40);
        {
            std::unique_lock<std::mutex> lk(window.mutex);
            ASSERT_TRUE(window.changed.wait_for(lk, std::chrono::seconds(10), [&] { return window.holding; }));
        }
        const uint32_t drawing = recorder.ShownFrames().back().sequence;
        const size_t before = recorder.ShownCount();
        const size_t drawnBefore = window.Drawn();

        std::atomic<bool> returned{false};
        size_t drawnOnReturn = 0;
        std::thread caller([&] {
            EXPECT_EQ(c.step ? PLAY_OneByOne(port) : PLAY_Pause(port, 1), 1);
            drawnOnReturn = window.Drawn();
            returned = true;
        });
        // The call has returned, or it waits for the picture being drawn.
        EXPECT_TRUE(WaitUntil([&] {
            PTEST_PORT_STATS stats{};
            PTEST_GetPortStats(port, &stats);
            return returned || stats.showWaiters > 0;
        }));
        window.Hold(false);
        caller.join();
        EXPECT_GT(drawnOnReturn, drawnBefore) << "the picture being drawn was drawn after the call returned";
        Advance(1000, {port});
        if (c.step) {
            EXPECT_EQ(Sequence(recorder, before), std::vector<uint32_t>{drawing - 1});
            EXPECT_EQ(window.Drawn(), drawnBefore + 2);
            continue;
        }
        EXPECT_EQ(window.Drawn(), drawnOnReturn) << "reverse play drawn after the pause returned";
        ASSERT_EQ(recorder.ShownFrames().back().sequence, drawing);
        Turn(port, false, int(drawing));
        Advance(1000, {port});
        EXPECT_EQ(Sequence(recorder, before), std::vector<uint32_t>{drawing + 1});
        EXPECT_EQ(window.Drawn(), drawnOnReturn + 1);
    }
}

// A seek to another place is no turn: a paused port shows the new place's first picture.
TEST_F(Turning, ASeekAfterATurnShowsTheNewPlace)
{
    Recorder &recorder = NewRecorder();
    const int32_t port = Start(recorder, m_stream);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(PLAY_OneByOne(port), 1);
    Settle(port);
    Turn(port, true, 30);
    ASSERT_EQ(recorder.ShownFrames().back().sequence, 29u);

    // Backwards again, from a later second: the device starts with that second's last picture.
    const size_t before = recorder.ShownCount();
    ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_DEMUX), 1);
    ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_PICTURES), 1);
    ASSERT_EQ(PLAY_ResetSourceBuffer(port), 1);
    ASSERT_TRUE(FeedAll(port, BackwardFrom(3 * kGop), 65536));
    PLAY_Flush(port);
    Settle(port);
    EXPECT_EQ(Sequence(recorder, before), std::vector<uint32_t>{uint32_t(4 * kGop - 1)});
}

TEST_F(Pacing, AGroupPausesStepsAndChangesSpeedTogether)
{
    Recorder &a = NewRecorder(), &b = NewRecorder();
    const int32_t pa = Start(a, Stream(60));
    const int32_t pb = Start(b, Stream(60));
    const int32_t group = PLAY_OpenPlayGroup();
    ASSERT_NE(group, 0);
    ASSERT_EQ(PLAY_AddToPlayGroup(group, pa), 1);
    ASSERT_EQ(PLAY_AddToPlayGroup(group, pb), 1);

    ASSERT_EQ(PLAY_PausePlayGroup(group, 1), 1);
    Advance(1000, {pa, pb});
    EXPECT_EQ(a.ShownCount(), 1u);
    EXPECT_EQ(b.ShownCount(), 1u);

    ASSERT_EQ(PLAY_StepPlayGroup(group), 1);
    ASSERT_EQ(PLAY_StepPlayGroup(group), 1);
    Advance(0, {pa, pb});
    EXPECT_EQ(a.ShownCount(), 3u);
    EXPECT_EQ(b.ShownCount(), 3u);

    ASSERT_EQ(PLAY_PausePlayGroup(group, 0), 1);
    ASSERT_EQ(PLAY_SetPlayGroupSpeed(group, 2.0f), 1);
    Advance(200, {pa, pb});
    EXPECT_EQ(a.ShownCount(), 13u);
    EXPECT_EQ(b.ShownCount(), 13u);

    // A member taken out no longer follows the group.
    ASSERT_EQ(PLAY_DelFromPlayGroup(group, pb), 1);
    ASSERT_EQ(PLAY_PausePlayGroup(group, 1), 1);
    Advance(200, {pa, pb});
    EXPECT_EQ(a.ShownCount(), 13u);
    EXPECT_EQ(b.ShownCount(), 23u);

    EXPECT_EQ(PLAY_DelFromPlayGroup(group, pb), 0);
    EXPECT_EQ(PLAY_AddToPlayGroup(group, 0), 0);
    EXPECT_EQ(PLAY_ClosePlayGroup(group), 1);
    EXPECT_EQ(PLAY_ClosePlayGroup(group), 0);
    EXPECT_EQ(PLAY_PausePlayGroup(group, 0), 0);
}

TEST_F(Pacing, APortWithoutViewersRunsUnpaced)
{
    // No window and no visible-decode callback: nothing to pace for (downloads, checks).
    const int32_t port = OpenPort();
    ASSERT_NE(port, 0);
    m_ports.push_back(port);
    ASSERT_TRUE(FeedAll(port, Concat(Stream(50)), 65536));
    PLAY_Flush(port);
    EXPECT_TRUE(WaitDrained(port));
    PTEST_PORT_STATS stats{};
    PTEST_GetPortStats(port, &stats);
    EXPECT_EQ(stats.shownFrames, 50);
}

}  // namespace
