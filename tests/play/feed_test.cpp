// Ports, feeding in slices, demultiplexing, frame records and buffer accounting.
#include "play_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

using namespace playtest;

namespace {

class Feed : public ::testing::Test {
protected:
    // Each test runs with the clock rate at 200, and TearDown puts it back to 1 so later tests do
    // not inherit the faster rate.
    void SetUp() override { PTEST_SetClockRate(200.0); }
    // Releases a port a test left open, then restores the clock rate. Members are destroyed after
    // this runs, so m_recorder outlives the port.
    void TearDown() override
    {
        if (m_port)
            PLAY_ReleasePort(m_port);
        PTEST_SetClockRate(1.0);
    }
    Recorder m_recorder;  // destroyed after the port is released
    // Zero means no port is held. Tests that release the port themselves reset this to 0 so
    // TearDown does not release it a second time.
    int32_t m_port = 0;
};

// Checks both encodings with 40 frames plus audio. Junk is mixed into the stream and the whole is
// fed in random slices. Every frame must be shown once, in order, with the right timestamp, size,
// civil time and a distinct non-zero frame id, and the byte counters must add up.
TEST_F(Feed, RandomSlicesShowEveryFrameOnceInOrderWithItsRecord)
{
    struct Case {
        const char *name;
        uint8_t encoding;
        int width, height;
    };
    const Case cases[] = {
        {"uncompressed", packetfmt::kEncI420, 32, 16},
        {"test picture", packetfmt::kEncTestPic, 96, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamOptions options;
        options.frames = 40;
        options.encoding = c.encoding;
        options.width = c.width;
        options.height = c.height;
        options.audio = true;
        // The stats at the end expect 40 audio packets beside the 40 shown frames, and the demux
        // callback must return every one of these packets.
        const auto packets = MakePackets(options);
        // Garbage between some packets, as a resynchronising reader meets it.
        std::mt19937 rng(7);
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < packets.size(); ++i) {
            // The 10 junk bytes go in before packets 3, 10, 17 and so on. They are counted as fed
            // but belong to no packet, so they must end up in skippedBytes.
            if (i % 7 == 3) {
                const uint8_t junk[] = {'Q', 'V', 'P', 'K', 1, 2, 3, 'Q', 'V', 0};
                stream.insert(stream.end(), junk, junk + sizeof junk);
            }
            stream.insert(stream.end(), packets[i].bytes.begin(), packets[i].bytes.end());
        }

        // It is declared before the port is opened, so it is destroyed after PLAY_ReleasePort at
        // the end of each pass.
        Recorder recorder;
        m_port = OpenPort();
        ASSERT_NE(m_port, 0);
        recorder.Attach(m_port);
        size_t offset = 0;
        while (offset < stream.size()) {
            // The slice size is drawn from 1 to 3000 and clipped to what is left. For example, a
            // draw of 2000 with 500 bytes left feeds 500. A slice can end inside a header or
            // payload.
            const size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 3000)(rng), stream.size() - offset);
            // A full buffer refuses input at once, so the same slice is retried until accepted.
            // The offset advances only after a return of 1, so no byte is fed twice or skipped.
            ASSERT_TRUE(WaitUntil([&] { return PLAY_InputData(m_port, stream.data() + offset, int32_t(n)) == 1; }));
            offset += n;
        }
        // The flush marks the end of input. The test then waits for the port to drain and for all
        // 40 frames before reading the records.
        ASSERT_EQ(PLAY_Flush(m_port), 1);
        ASSERT_TRUE(WaitDrained(m_port));
        ASSERT_TRUE(recorder.WaitShown(40));

        const auto shown = recorder.ShownFrames();
        ASSERT_EQ(shown.size(), 40u);
        std::set<uint32_t> ids;
        for (size_t i = 0; i < shown.size(); ++i) {
            const Shown &s = shown[i];
            // Frames are 40 ms apart, so frame i is expected at kStartMs + 40*i. For example,
            // frame 3 is at kStartMs + 120. MsToCivil gives the calendar fields the record must
            // carry.
            const packetfmt::CivilTime t = packetfmt::MsToCivil(kStartMs + int64_t(i) * 40);
            EXPECT_EQ(s.sequence, i);
            EXPECT_EQ(s.timestampMs, kStartMs + int64_t(i) * 40);
            EXPECT_EQ(s.width, c.width);
            EXPECT_EQ(s.height, c.height);
            EXPECT_EQ((std::vector<int>{s.year, s.month, s.day, s.hour, s.minute, s.second}),
                      (std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}));
            EXPECT_NE(s.frameId, 0u);
            ids.insert(s.frameId);
            if (c.encoding == packetfmt::kEncI420) {
                // For uncompressed frames the shown picture must carry Y = 20 + i, U = 100 and V =
                // 150. For example, frame 5 has Y 25.
                EXPECT_EQ(s.y, 20 + i);
                EXPECT_EQ(s.u, 100);
                EXPECT_EQ(s.v, 150);
            }
        }
        // The set collapses duplicates, so equal sizes mean no two shown frames share a frame id.
        EXPECT_EQ(ids.size(), shown.size());
        // Only one size change may be reported, to the stream's own size, even though the stream
        // was cut at random points.
        EXPECT_EQ(recorder.SizeChanges(), (std::vector<std::pair<int, int>>{{c.width, c.height}}));

        // The demux callback saw every packet, audio included, byte for byte and in order.
        const auto demuxed = recorder.Demuxed();
        // Junk never reaches the demux callback. Each returned packet must match, byte for byte,
        // the packet at the same index.
        ASSERT_EQ(demuxed.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(demuxed[i], packets[i].bytes) << i;

        PTEST_PORT_STATS stats{};
        ASSERT_EQ(PTEST_GetPortStats(m_port, &stats), 1);
        EXPECT_EQ(stats.fedBytes, int64_t(stream.size()));
        // Every fed byte is counted exactly once, either inside a packet or as skipped junk.
        EXPECT_EQ(stats.packetBytes + stats.skippedBytes, stats.fedBytes);
        EXPECT_EQ(stats.audioPackets, 40);
        // The port is released inside the loop so the next case starts fresh. m_port is zeroed so
        // TearDown skips it.
        PLAY_ReleasePort(m_port);
        m_port = 0;
    }
}

// Feeds 5 frames plus the first 60 bytes of a repeated last packet. The partial tail must wait in
// the source buffer until a flush, then be dropped as skipped bytes, and the port must still play
// data fed afterwards.
TEST_F(Feed, AnIncompleteTailIsHeldUntilFlushAndThenDropped)
{
    StreamOptions options;
    options.frames = 5;
    const auto packets = MakePackets(options);
    std::vector<uint8_t> stream = Concat(packets);
    const auto &last = packets.back().bytes;
    stream.insert(stream.end(), last.begin(), last.begin() + 60);  // header and a bit

    // This binds the fixture's recorder, which is destroyed only after TearDown has released the
    // port.
    Recorder &recorder = m_recorder;
    m_port = OpenPort();
    recorder.Attach(m_port);
    ASSERT_TRUE(FeedAll(m_port, stream, 1000));
    ASSERT_TRUE(recorder.WaitShown(5));
    // It waits for idle before reading the remainder, so the 60 counted bytes are the held tail
    // and not data still being parsed.
    ASSERT_TRUE(PTEST_WaitIdle(m_port, 5000));
    EXPECT_EQ(PLAY_GetSourceBufferRemain(m_port), 60);

    ASSERT_EQ(PLAY_Flush(m_port), 1);
    ASSERT_TRUE(WaitDrained(m_port));
    ASSERT_TRUE(PTEST_WaitIdle(m_port, 5000));
    EXPECT_EQ(recorder.ShownCount(), 5u);
    PTEST_PORT_STATS stats{};
    PTEST_GetPortStats(m_port, &stats);
    // The flushed tail is discarded rather than parsed, so exactly its 60 bytes show up as
    // skipped.
    EXPECT_EQ(stats.skippedBytes, 60);

    // The port goes on after a flush: new data is played as before.
    options.startMs += 1000;
    // These are the same 5 frames moved 1000 ms later. Together with the first 5 they make the 10
    // shown frames awaited below.
    ASSERT_TRUE(FeedAll(m_port, Concat(MakePackets(options)), 500));
    EXPECT_TRUE(recorder.WaitShown(10));
}

// A cut packet that promises more than the stream still holds keeps the packets behind it while
// more may come; once nothing more comes (a flush, the recording's stop) they are taken.
TEST_F(Feed, PacketsBehindACutOneAreShownAtTheFlushAndRecordedAtTheStop)
{
    StreamOptions options;
    options.frames = 5;
    const auto packets = MakePackets(options);
    packetfmt::PacketInfo big = packets[0].info;
    big.width = packetfmt::kI420MaxWidth;
    big.height = packetfmt::kI420MaxHeight;
    // This is a full I420 picture at the maximum size, width*height*3/2 bytes. The header then
    // promises a payload far larger than the 1000 bytes kept below.
    const std::vector<uint8_t> picture(size_t(big.width) * big.height * 3 / 2);
    std::vector<uint8_t> cut;
    ASSERT_TRUE(packetfmt::AppendPacket(big, picture.data(), picture.size(), cut));
    // Only the header and 1000 payload bytes survive. The parser sees a packet still waiting for
    // data, and packets 3 and 4 sit behind it.
    cut.resize(packetfmt::kHeaderSize + 1000);
    const std::vector<packetfmt::Packet> head(packets.begin(), packets.begin() + 3), tail(packets.begin() + 3, packets.end());
    std::vector<uint8_t> stream = Concat(head);
    stream.insert(stream.end(), cut.begin(), cut.end());
    const std::vector<uint8_t> behind = Concat(tail);
    stream.insert(stream.end(), behind.begin(), behind.end());

    Recorder &recorder = m_recorder;
    m_port = OpenPort();
    recorder.Attach(m_port);
    const std::string path = TempPath("cut.rkv");
    ASSERT_EQ(PLAY_StartDataRecord(m_port, path.c_str(), 5), 1);
    ASSERT_TRUE(FeedAll(m_port, stream, 1000));
    ASSERT_TRUE(recorder.WaitShown(3));
    ASSERT_TRUE(PTEST_WaitIdle(m_port, 5000));
    // After idle the count is settled. The two packets behind the cut one are held, not lost.
    EXPECT_EQ(recorder.ShownCount(), 3u);  // more may come

    // Stopping the recording counts as no more data. The file gets all five whole packets and none
    // of the cut packet's bytes.
    ASSERT_EQ(PLAY_StopDataRecord(m_port), 1);
    const std::vector<uint8_t> recorded = ReadFile(path);
    std::remove(path.c_str());
    EXPECT_TRUE(recorded == Concat(packets));

    // Only the flush lets playback give up on the cut packet. Packets 3 and 4 are shown after it,
    // and the cut packet yields no frame.
    ASSERT_EQ(PLAY_Flush(m_port), 1);
    ASSERT_TRUE(recorder.WaitShown(5));
    ASSERT_TRUE(WaitDrained(m_port));
    std::vector<uint32_t> shown;
    for (const auto &f : recorder.ShownFrames())
        shown.push_back(f.sequence);
    EXPECT_EQ(shown, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    PTEST_PORT_STATS stats{};
    PTEST_GetPortStats(m_port, &stats);
    // The whole cut packet, header included, is counted as skipped.
    EXPECT_EQ(stats.skippedBytes, int64_t(cut.size()));
}

// Fills a 4000-byte source buffer while paused, so nothing is consumed. The next packet must be
// refused at once with PLAY_ERR_FULL. After unpausing, the rest must be accepted and all 60 frames
// shown.
TEST_F(Feed, AFullSourceBufferRefusesAtOnceAndAcceptsAgainOnceDrained)
{
    StreamOptions options;
    options.frames = 60;
    const auto packets = MakePackets(options);
    Recorder &recorder = m_recorder;
    m_port = OpenPort(4000);
    recorder.Attach(m_port);
    ASSERT_EQ(PLAY_Pause(m_port, 1), 1);

    size_t accepted = 0;
    // The loop stops at the first refusal. accepted is the number of whole packets taken.
    while (accepted < packets.size() &&
           PLAY_InputData(m_port, packets[accepted].bytes.data(), int32_t(packets[accepted].bytes.size())) == 1)
        ++accepted;
    ASSERT_LT(accepted, packets.size());
    EXPECT_EQ(PLAY_GetLastErrorEx(), PLAY_ERR_FULL);
    // The bound lets the held bytes exceed 4000 by at most one packet's size.
    EXPECT_LE(PLAY_GetSourceBufferRemain(m_port), 4000 + int32_t(packets[0].bytes.size()));
    // A block larger than the whole buffer can never be taken.
    const std::vector<uint8_t> huge(4001, 0);
    // 4001 bytes exceed the whole buffer, so this block is refused no matter how much has drained.
    EXPECT_EQ(PLAY_InputData(m_port, huge.data(), int32_t(huge.size())), 0);

    // Feeding resumes at the first refused packet, so each packet reaches the port exactly once.
    ASSERT_EQ(PLAY_Pause(m_port, 0), 1);
    for (size_t i = accepted; i < packets.size(); ++i)
        ASSERT_TRUE(FeedAll(m_port, packets[i].bytes, packets[i].bytes.size()));
    ASSERT_TRUE(recorder.WaitShown(60));
    EXPECT_TRUE(WaitDrained(m_port));
}

TEST_F(Feed, VideoBeforeTheFirstKeyFrameIsNotShown)
{
    StreamOptions options;
    options.frames = 12;
    options.gop = 4;
    auto packets = MakePackets(options);
    // Dropping sequences 0 and 1 leaves 12 - 2 = 10 packets, starting at sequence 2.
    packets.erase(packets.begin(), packets.begin() + 2);  // a recording that starts mid-group
    Recorder &recorder = m_recorder;
    m_port = OpenPort();
    recorder.Attach(m_port);
    ASSERT_TRUE(FeedAll(m_port, Concat(packets), 4096));
    PLAY_Flush(m_port);
    ASSERT_TRUE(WaitDrained(m_port));
    ASSERT_TRUE(recorder.WaitShown(8));
    const auto shown = recorder.ShownFrames();
    ASSERT_EQ(shown.size(), 8u);
    // With a group of 4, the first key frame left is sequence 4. Sequences 2 and 3 are skipped,
    // and 4 to 11 give the 8 shown frames.
    EXPECT_EQ(shown.front().sequence, 4u);
    EXPECT_EQ(recorder.Demuxed().size(), 10u);  // the demultiplexer still hands out all
}

// For each encoding, 6 packets must all reach the demux callback, show nothing, and still let the
// port drain and go idle.
TEST_F(Feed, UndecodablePayloadsShowNothingAndStillDrain)
{
    // SVAC payloads the decoder cannot make pictures of, and an encoding nobody knows.
    for (uint8_t encoding : {uint8_t(packetfmt::kEncSvac), uint8_t(0x7E)}) {
        StreamOptions options;
        options.frames = 6;
        options.encoding = encoding;
        // It is declared before the port opens, so it outlives the PLAY_ReleasePort at the end of
        // the pass.
        Recorder recorder;
        m_port = OpenPort();
        recorder.Attach(m_port);
        ASSERT_TRUE(FeedAll(m_port, Concat(MakePackets(options)), 100));
        PLAY_Flush(m_port);
        EXPECT_TRUE(WaitDrained(m_port));
        EXPECT_TRUE(PTEST_WaitIdle(m_port, 5000));
        EXPECT_EQ(recorder.ShownCount(), 0u);
        EXPECT_EQ(recorder.Demuxed().size(), 6u);
        PLAY_ReleasePort(m_port);
        m_port = 0;
    }
}

// Takes every free port and checks that none is 0 or the fixed port, that ids are distinct, and
// that the count is PLAY_MAX_PORTS - 2. It then checks that a released port refuses calls, and
// that the fixed port opens directly, twice over.
TEST(Ports, NeverZeroNorTheFixedPortAndReleasedPortsAnswerZero)
{
    std::vector<int32_t> ports;
    int32_t port = -1;
    while (PLAY_GetFreePort(&port)) {
        ASSERT_NE(port, 0);
        ASSERT_NE(port, PLAY_FIXED_PORT);
        ports.push_back(port);
        // If PLAY_GetFreePort never failed, this assertion ends the loop rather than letting it
        // run forever.
        ASSERT_LE(ports.size(), size_t(PLAY_MAX_PORTS));
    }
    // The two ids left over are 0 and PLAY_FIXED_PORT, which are never handed out.
    EXPECT_EQ(ports.size(), size_t(PLAY_MAX_PORTS - 2));
    EXPECT_EQ(std::set<int32_t>(ports.begin(), ports.end()).size(), ports.size());
    for (int32_t p : ports)
        ASSERT_EQ(PLAY_ReleasePort(p), 1);

    const int32_t released = ports.front();
    const uint8_t byte = 0;
    EXPECT_EQ(PLAY_OpenStream(released, nullptr, 0, 1000), 0);
    EXPECT_EQ(PLAY_InputData(released, &byte, 1), 0);
    EXPECT_EQ(PLAY_Play(released, nullptr), 0);
    EXPECT_EQ(PLAY_Pause(released, 1), 0);
    EXPECT_EQ(PLAY_SetDemuxCallBack(released, nullptr, nullptr), 0);
    EXPECT_EQ(PLAY_ReleasePort(released), 0);
    // Only the last failed call is checked. Releasing an already released port reports
    // PLAY_ERR_PORT.
    EXPECT_EQ(PLAY_GetLastErrorEx(), PLAY_ERR_PORT);
    // The bad ids are 0, a negative id and PLAY_MAX_PORTS, which is one past the highest id.
    for (int32_t bad : {0, -1, PLAY_MAX_PORTS})
        EXPECT_EQ(PLAY_SetStreamOpenMode(bad, 1), 0) << bad;

    // The fixed port opens without being handed out, and opens again after a close.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(PLAY_SetStreamOpenMode(PLAY_FIXED_PORT, 1), 1);
        EXPECT_EQ(PLAY_OpenStream(PLAY_FIXED_PORT, nullptr, 0, 102400), 1);
        EXPECT_EQ(PLAY_OpenStream(PLAY_FIXED_PORT, nullptr, 0, 102400), 0);  // already open
        EXPECT_EQ(PLAY_Play(PLAY_FIXED_PORT, nullptr), 1);
        EXPECT_EQ(PLAY_Stop(PLAY_FIXED_PORT), 1);
        // Closing frees the fixed port, so the second round can open it again.
        EXPECT_EQ(PLAY_CloseStream(PLAY_FIXED_PORT), 1);
    }
}

TEST(Ports, CallsOutOfOrderOrWithBadArgumentsFail)
{
    int32_t port = 0;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    const uint8_t byte = 0;
    // InputData and Play before OpenStream both fail.
    EXPECT_EQ(PLAY_InputData(port, &byte, 1), 0);   // no stream yet
    EXPECT_EQ(PLAY_Play(port, nullptr), 0);
    // A buffer size of 0 and an open mode of 5 are both refused before the stream is opened with
    // valid values.
    EXPECT_EQ(PLAY_OpenStream(port, nullptr, 0, 0), 0);
    EXPECT_EQ(PLAY_SetStreamOpenMode(port, 5), 0);
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 1, 1000), 1);
    EXPECT_EQ(PLAY_InputData(port, nullptr, 1), 0);
    EXPECT_EQ(PLAY_InputData(port, &byte, 0), 0);
    // Only positive speeds are taken, so 0 and -2 fail.
    EXPECT_EQ(PLAY_SetPlaySpeed(port, 0.0f), 0);
    EXPECT_EQ(PLAY_SetPlaySpeed(port, -2.0f), 0);
    EXPECT_EQ(PLAY_GetBufferValue(port, 9), 0);
    EXPECT_EQ(PLAY_SetDisplayRegion(port, -1, nullptr, nullptr, 1), 0);
    // Channel 256 is refused, while the audio test accepts channels 0 to 255. A volume of 101 is
    // refused, while -40 is accepted there.
    EXPECT_EQ(PLAY_ChooseAudio(port, 256, 1), 0);
    EXPECT_EQ(PLAY_AdjustWaveAudio(port, 101), 0);
    int32_t w = -1, h = -1;
    // No frame has been decoded, so there is no picture size and the call fails.
    EXPECT_EQ(PLAY_GetPictureSize(port, &w, &h), 0);  // nothing seen yet
    EXPECT_EQ(PLAY_EnableLargePicAdjustment(port, 1), 1);
    EXPECT_EQ(PLAY_GetFreePort(nullptr), 0);
    PLAY_ReleasePort(port);
}

// A plain test without the fixture, so it sets and restores the clock rate itself. Audio choice,
// sound sharing and volume must be counted in the port stats even with no audio device.
TEST(Audio, ChoiceAndVolumeAreCountedWithoutADevice)
{
    PTEST_SetClockRate(200.0);
    StreamOptions options;
    options.frames = 10;
    options.audio = true;
    const auto bytes = Concat(MakePackets(options));
    const int32_t port = OpenPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(PLAY_StopSoundShare(port), 1);
    // Every one of the 256 channels is set, and only channel 0 is switched on. chosenAudio later
    // reads 1.
    for (int ch = 0; ch < 256; ++ch)
        ASSERT_EQ(PLAY_ChooseAudio(port, ch, ch == 0), 1);
    EXPECT_EQ(PLAY_PlaySoundShare(port), 1);
    // 2*30 - 100 = -40, the value stats.volume must report.
    EXPECT_EQ(PLAY_AdjustWaveAudio(port, 2 * 30 - 100), 1);
    ASSERT_TRUE(FeedAll(port, bytes, 777));
    PLAY_Flush(port);
    ASSERT_TRUE(WaitDrained(port));
    PTEST_PORT_STATS stats{};
    ASSERT_EQ(PTEST_GetPortStats(port, &stats), 1);
    EXPECT_EQ(stats.soundShare, 1);
    EXPECT_EQ(stats.chosenAudio, 1);
    EXPECT_EQ(stats.volume, -40);
    // All 10 audio packets are counted as received and as played, even without a device.
    EXPECT_EQ(stats.audioPackets, 10);
    EXPECT_EQ(stats.audioPlayed, 10);
    PLAY_ReleasePort(port);
    PTEST_SetClockRate(1.0);
}

}  // namespace
