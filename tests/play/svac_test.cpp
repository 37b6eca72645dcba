// SVAC streams through the player: every picture a window sink receives is the encoder's
// reconstruction, in order; a data recording plays back to the same pictures; an encrypted
// stream shows nothing without its key and the right pictures once the right key is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "play_fixture.h"
#include "scale_core.h"
#include "svacenc/encoder.h"
#include "yuvpicture.h"

using namespace playtest;

namespace {

// 64-bit FNV-1a, XOR then multiply for each byte. Because the running hash can be passed back in,
// hashing a picture row by row gives the same value as hashing the rows as one packed block. That
// lets sinks with strided rows match the packed hashes computed in Encode.
uint64_t Fnv(const uint8_t *data, size_t size, uint64_t hash = 1469598103934665603ull)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// Index i of each vector belongs to frame i of the stream.
struct Encoded {
    std::vector<packetfmt::Packet> packets;
    std::vector<uint64_t> pictures;   // RGB32 hash of each reconstruction
    std::vector<uint8_t> lastRgb;     // RGB32 of the last reconstruction
    std::vector<svacenc::Yuv> reconstructions;
};

// A reconstruction converted at width x height, as a window of that size shows it.
std::vector<uint8_t> RgbAt(const svacenc::Yuv &r, int width, int height)
{
    // The row pitch is width * 4 with no padding, so the hash of the result matches a sink's
    // row-by-row hash at the same size.
    const scalecore::YuvPicture src = testsupport::PictureOf(r);
    std::vector<uint8_t> rgb(size_t(width) * height * 4);
    EXPECT_TRUE(scalecore::ToRgb32(src, rgb.data(), width, height, size_t(width) * 4));
    return rgb;
}

uint64_t HashAt(const svacenc::Yuv &r, int width, int height)
{
    const std::vector<uint8_t> rgb = RgbAt(r, width, height);
    return Fnv(rgb.data(), rgb.size());
}

// A textured square moving over a gradient, encoded; the pictures as the scaler shows them.
Encoded Encode(svacenc::Config config, int frames)
{
    // Each frame's reconstruction is what a correct decoder must output, so its RGB hash is the
    // expected picture for that frame.
    Encoded out;
    svacenc::Encoder encoder(config);
    EXPECT_TRUE(encoder.ok()) << encoder.error();
    for (int f = 0; f < frames; ++f) {
        svacenc::Yuv picture;
        picture.allocate(config.width, config.height);
        for (int y = 0; y < config.height; ++y)
            for (int x = 0; x < config.width; ++x) {
                // The 20x20 square moves 2 pixels per frame: in frame 3 it covers x 14..33 and y
                // 10..29. Inside the square the texture gives values 200, 192, ..., 144. The
                // background 30 + x + y stays below 256 even at 96x64, where its maximum is 188.
                const bool square = x >= 8 + 2 * f && x < 28 + 2 * f && y >= 10 && y < 30;
                picture.plane(0)[y * config.width + x] = uint8_t(square ? 200 - ((x ^ y) & 7) * 8 : 30 + x + y);
            }
        // The chroma planes are a quarter of the luma size, filled with 140 + i % 7 and 180 + i %
        // 7 alike in every frame.
        for (int c = 1; c <= 2; ++c)
            for (size_t i = 0; i < size_t(config.width / 2) * (config.height / 2); ++i)
                picture.plane(c)[i] = uint8_t(100 + 40 * c + int(i % 7));
        svacenc::Coded coded;
        EXPECT_TRUE(encoder.encode(picture, &coded)) << encoder.error();
        packetfmt::PacketInfo info;
        info.encoding = packetfmt::kEncSvac;
        info.key = coded.key;
        info.width = uint16_t(config.width);
        info.height = uint16_t(config.height);
        info.frameRate = 25;
        info.sequence = uint32_t(f);
        // Timestamps 40 ms apart, matching the 25 fps frame rate.
        info.timestampMs = kStartMs + f * 40;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(packetfmt::AppendPacket(info, coded.stream.data(), coded.stream.size(), bytes));
        // Packing the frame and parsing it back keeps the packet in the form the player will
        // receive. at(0) throws if the parse yields nothing.
        out.packets.push_back(packetfmt::ParseAll(bytes.data(), bytes.size()).at(0));

        const svacenc::Yuv &r = encoder.reconstruction();
        const std::vector<uint8_t> rgb = RgbAt(r, r.width, r.height);
        out.pictures.push_back(Fnv(rgb.data(), rgb.size()));
        out.lastRgb = rgb;
        out.reconstructions.push_back(r);
    }
    return out;
}

struct HashSink {
    // The sink's user pointer is this, so the HashSink must stay at its address while a port uses
    // it.
    PLAY_VIDEO_SINK sink{&HashSink::Draw, this, nullptr, nullptr};
    std::mutex mutex;
    std::vector<uint64_t> pictures;

    static void Draw(void *user, const uint8_t *rgb32, int32_t width, int32_t height, int32_t stride)
    {
        auto *self = static_cast<HashSink *>(user);
        uint64_t hash = 1469598103934665603ull;
        // Only width * 4 bytes of each row are hashed, so stride padding does not change the hash.
        for (int y = 0; y < height; ++y)
            hash = Fnv(rgb32 + size_t(y) * stride, size_t(width) * 4, hash);
        // Draw runs on the player's thread while the test reads through Pictures, so the list is
        // guarded and Pictures returns a copy.
        std::lock_guard<std::mutex> lk(self->mutex);
        self->pictures.push_back(hash);
    }
    std::vector<uint64_t> Pictures()
    {
        std::lock_guard<std::mutex> lk(mutex);
        return pictures;
    }
    bool WaitFor(size_t n) { return WaitUntil([&] { return Pictures().size() >= n; }, 20000); }
};

// A window that lends the player its own buffer, of at most maxWidth x maxHeight, with rows
// padded and guard bytes after them that nobody may touch.
struct LendingSink {
    static constexpr uint8_t kGuard = 0xA5;
    // Begin and End make the player write into this sink's buffer. Draw is registered too, but any
    // call to it is counted as a failure.
    PLAY_VIDEO_SINK sink{&LendingSink::Draw, this, &LendingSink::Begin, &LendingSink::End};
    // Atomic, because the test changes the caps while the player's thread reads them in Begin. 1
    // << 20 leaves the size effectively uncapped.
    std::atomic<int> maxWidth{1 << 20}, maxHeight{1 << 20};
    std::mutex mutex;
    std::vector<uint8_t> buffer;
    bool lent = false;
    // lent marks a Begin that has not yet had its End. unpaired counts a Begin while lent, or an
    // End that does not match. guardsBroken counts changed padding bytes.
    int drawn = 0, unpaired = 0, guardsBroken = 0;
    struct Shown {
        int width, height;
        uint64_t hash;
    };
    std::vector<Shown> pictures;

    static void Draw(void *user, const uint8_t *, int32_t, int32_t, int32_t)
    {
        auto *self = static_cast<LendingSink *>(user);
        std::lock_guard<std::mutex> lk(self->mutex);
        ++self->drawn;   // a sink that lends is never drawn into
    }
    // The picture is capped at the window's maximum. For example, a 64x48 picture with maxWidth 45
    // is lent at 45x48, with stride 45 * 4 + 12 = 192 and a buffer of 192 * 49 bytes: twelve guard
    // bytes per row plus one whole row of guard bytes after the picture.
    static int32_t Begin(void *user, int32_t width, int32_t height, PLAY_SINK_PICTURE *picture)
    {
        auto *self = static_cast<LendingSink *>(user);
        std::lock_guard<std::mutex> lk(self->mutex);
        self->unpaired += self->lent ? 1 : 0;
        self->lent = true;
        picture->width = std::min<int>(width, self->maxWidth);
        picture->height = std::min<int>(height, self->maxHeight);
        picture->stride = picture->width * 4 + 12;
        self->buffer.assign(size_t(picture->stride) * (picture->height + 1), kGuard);
        picture->rgb32 = self->buffer.data();
        // End checks that this slot and this buffer pointer come back unchanged.
        picture->slot = 7;
        return 1;
    }
    static void End(void *user, PLAY_SINK_PICTURE *picture, int32_t written)
    {
        auto *self = static_cast<LendingSink *>(user);
        std::lock_guard<std::mutex> lk(self->mutex);
        // An End without a Begin, or with a different slot or buffer, counts as unpaired. lent is
        // cleared either way.
        self->unpaired += (!self->lent || picture->slot != 7 || picture->rgb32 != self->buffer.data()) ? 1 : 0;
        self->lent = false;
        if (!written)
            return;
        uint64_t hash = 1469598103934665603ull;
        // Hashes only the visible width of each row, so the result compares with HashAt, and
        // checks that every byte between the visible width and the stride still holds the guard
        // value.
        for (int y = 0; y < picture->height; ++y) {
            const uint8_t *row = picture->rgb32 + size_t(y) * picture->stride;
            hash = Fnv(row, size_t(picture->width) * 4, hash);
            for (int i = picture->width * 4; i < picture->stride; ++i)
                self->guardsBroken += row[i] != kGuard ? 1 : 0;
        }
        self->pictures.push_back({picture->width, picture->height, hash});
    }
    std::vector<Shown> Pictures()
    {
        std::lock_guard<std::mutex> lk(mutex);
        return pictures;
    }
};

class Svac : public ::testing::Test {
protected:
    void SetUp() override { PTEST_SetClockRate(200.0); }
    // Releases every port opened through Open and deletes every recorded temporary file, so a test
    // that stops early on a failed ASSERT still cleans up.
    void TearDown() override
    {
        for (int32_t port : m_ports)
            PLAY_ReleasePort(port);
        for (const auto &path : m_paths)
            std::remove(path.c_str());
        PTEST_SetClockRate(1.0);
    }
    int32_t Open(HashSink &sink) { return Open(&sink.sink); }
    int32_t Open(PLAY_VIDEO_SINK *sink)
    {
        const int32_t port = OpenPort(15360000, sink);
        // EXPECT, not ASSERT: even a failed port 0 is recorded and handed back.
        EXPECT_NE(port, 0);
        m_ports.push_back(port);
        return port;
    }
    static svacenc::Config Config(svacenc::Entropy entropy = svacenc::Entropy::kVlc)
    {
        svacenc::Config config;
        config.width = 64;
        config.height = 48;
        // A gop of 5 gives groups of five pictures, each starting with a key picture. The
        // encryption and reverse tests rely on this.
        config.gop = 5;
        config.qp = 26;
        config.entropy = entropy;
        return config;
    }

    std::vector<int32_t> m_ports;
    std::vector<std::string> m_paths;
};

TEST_F(Svac, WindowsReceiveTheEncodersPicturesInOrder)
{
    // Both entropy coders must decode to the same reconstructions the encoder made.
    for (svacenc::Entropy entropy : {svacenc::Entropy::kVlc, svacenc::Entropy::kArithmetic}) {
        const Encoded stream = Encode(Config(entropy), 12);
        HashSink sink;
        const int32_t port = Open(sink);
        // 777-byte chunks make packets cross chunk boundaries.
        ASSERT_TRUE(FeedAll(port, Concat(stream.packets), 777));
        PLAY_Flush(port);
        ASSERT_TRUE(sink.WaitFor(stream.pictures.size()));
        ASSERT_TRUE(WaitDrained(port));
        const std::vector<uint64_t> shown = sink.Pictures();
        // The last picture may be handed out once more when the stream ends.
        ASSERT_GE(shown.size(), stream.pictures.size());
        EXPECT_EQ(std::vector<uint64_t>(shown.begin(), shown.begin() + long(stream.pictures.size())),
                  stream.pictures);
    }
}

// The conversion writes straight into the buffer a window lends, at the size it shows:
// whole, smaller, narrower, made smaller between two streams, the second of another picture
// size (pictures of the port's pool taken at another size).
TEST_F(Svac, AWindowThatLendsItsBufferGetsEachPictureAtItsOwnSize)
{
    svacenc::Config wide = Config();
    wide.width = 96;
    wide.height = 64;
    // Both streams outlive the loop, so the pointers collected from them stay valid.
    const Encoded first = Encode(Config(), 10);
    const Encoded second = Encode(wide, 10);
    std::vector<const svacenc::Yuv *> reconstructions;  // the first stream's, then the second's
    for (const Encoded *stream : {&first, &second})
        for (const svacenc::Yuv &r : stream->reconstructions)
            reconstructions.push_back(&r);
    struct Case {
        const char *what;
        int maxWidth, maxHeight;
        bool shrink;  // the window becomes 20 x 16 between the two streams
    };
    // For 64x48 and then 96x64 pictures, the expected sizes are: whole 64x48 then 96x64; half
    // 32x24 for both streams; narrow 45x48 then 45x64; shrunk 64x48 then 20x16.
    const Case cases[] = {
        {"as large as the pictures", 4096, 4096, false},
        {"half the size", 32, 24, false},
        {"narrower, odd", 45, 4096, false},
        {"made smaller mid-stream", 4096, 4096, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LendingSink sink;
        sink.maxWidth = c.maxWidth;
        sink.maxHeight = c.maxHeight;
        const int32_t port = Open(&sink.sink);
        ASSERT_TRUE(FeedAll(port, Concat(first.packets), 700));
        PLAY_Flush(port);
        ASSERT_TRUE(WaitUntil([&] { return sink.Pictures().size() >= first.reconstructions.size(); }, 20000));
        ASSERT_TRUE(WaitDrained(port));
        if (c.shrink) {
            sink.maxWidth = 20;
            sink.maxHeight = 16;
        }
        // The decoder takes the new size from a fresh start. (The last picture of a stream
        // may be handed out once more at its end.)
        const size_t firstShown = sink.Pictures().size();
        ASSERT_EQ(PLAY_ResetBuffer(port, PLAY_BUF_DEMUX), 1);
        ASSERT_TRUE(FeedAll(port, Concat(second.packets), 700));
        PLAY_Flush(port);
        const size_t count = firstShown + second.reconstructions.size();
        ASSERT_TRUE(WaitUntil([&] { return sink.Pictures().size() >= count; }, 20000)) << sink.Pictures().size();
        ASSERT_TRUE(WaitDrained(port));
        const std::vector<LendingSink::Shown> shown = sink.Pictures();
        for (size_t i = 0; i < reconstructions.size(); ++i) {
            const bool later = i >= first.reconstructions.size();
            // The first stream maps straight to the shown list. The second is offset: with
            // firstShown 11, reconstruction 10 is shown at index 11.
            const LendingSink::Shown &got = shown[later ? firstShown + i - first.reconstructions.size() : i];
            const svacenc::Yuv &r = *reconstructions[i];
            // The expected size is the picture's size capped by the window's limit in force for
            // that stream.
            const int w = std::min(r.width, c.shrink && later ? 20 : c.maxWidth);
            const int h = std::min(r.height, c.shrink && later ? 16 : c.maxHeight);
            EXPECT_EQ(got.width, w) << i;
            EXPECT_EQ(got.height, h) << i;
            EXPECT_EQ(got.hash, HashAt(r, w, h)) << i;
        }
        // The counters are guarded by the sink's mutex.
        std::lock_guard<std::mutex> lk(sink.mutex);
        EXPECT_EQ(sink.drawn, 0);
        EXPECT_EQ(sink.unpaired, 0);
        EXPECT_EQ(sink.guardsBroken, 0);
    }
}

TEST_F(Svac, ADataRecordingPlaysBackToTheSamePictures)
{
    const Encoded stream = Encode(Config(), 10);
    const std::string path = TempPath("svac-rec.rkv");
    m_paths.push_back(path);
    HashSink live;
    const int32_t port = Open(live);
    // Recording runs while the live port decodes. Stopping it before reading the file means the
    // replay sees the complete recording.
    ASSERT_EQ(PLAY_StartDataRecord(port, path.c_str(), 5), 1);
    ASSERT_TRUE(FeedAll(port, Concat(stream.packets), 1000));
    PLAY_Flush(port);
    ASSERT_TRUE(live.WaitFor(stream.pictures.size()));
    ASSERT_TRUE(WaitDrained(port));
    ASSERT_EQ(PLAY_StopDataRecord(port), 1);

    HashSink replay;
    const int32_t again = Open(replay);
    // A second port decodes the recording and must show the same leading pictures as the encoder
    // made.
    ASSERT_TRUE(FeedAll(again, ReadFile(path), 4096));
    PLAY_Flush(again);
    ASSERT_TRUE(replay.WaitFor(stream.pictures.size()));
    ASSERT_TRUE(WaitDrained(again));
    const std::vector<uint64_t> shown = replay.Pictures();
    EXPECT_EQ(std::vector<uint64_t>(shown.begin(), shown.begin() + long(stream.pictures.size())),
              stream.pictures);
}

TEST_F(Svac, AnEncryptedStreamNeedsItsKeyAndTakesACorrectedOne)
{
    svacenc::Config config = Config();
    config.cipher = 2;
    // The key is 16 bytes and is given to the encoder together with cipher 2.
    const std::string key = "0123456789abcdef";
    config.key.assign(key.begin(), key.end());
    const Encoded stream = Encode(config, 15);   // three groups of five pictures
    const std::vector<uint8_t> bytes = Concat(stream.packets);

    HashSink keyed;
    const int32_t a = Open(keyed);
    ASSERT_EQ(PLAY_SetSecurityKey(a, key.data(), int32_t(key.size())), 1);
    ASSERT_TRUE(FeedAll(a, bytes, 999));
    PLAY_Flush(a);
    ASSERT_TRUE(keyed.WaitFor(stream.pictures.size()));
    const std::vector<uint64_t> shown = keyed.Pictures();
    EXPECT_EQ(std::vector<uint64_t>(shown.begin(), shown.begin() + long(stream.pictures.size())),
              stream.pictures);

    HashSink keyless;
    const int32_t b = Open(keyless);
    ASSERT_TRUE(FeedAll(b, bytes, 999));
    PLAY_Flush(b);
    ASSERT_TRUE(WaitDrained(b));
    // Without a key, the port drains without showing a single picture.
    EXPECT_TRUE(keyless.Pictures().empty());

    // A wrong key for the first group, then the right one: from the next key picture on, the
    // window shows the right pictures.
    HashSink corrected;
    const int32_t c = Open(corrected);
    const std::string wrong = "fedcba9876543210";
    ASSERT_EQ(PLAY_SetSecurityKey(c, wrong.data(), int32_t(wrong.size())), 1);
    // The byte length of packets 0 to 4, which make up exactly the first group.
    const size_t firstGroup = stream.packets[0].bytes.size() + stream.packets[1].bytes.size() +
                              stream.packets[2].bytes.size() + stream.packets[3].bytes.size() +
                              stream.packets[4].bytes.size();
    ASSERT_TRUE(FeedAll(c, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(firstGroup)), 999));
    // Draining before the key changes means the whole first group was handled under the wrong key.
    ASSERT_TRUE(WaitDrained(c));
    ASSERT_EQ(PLAY_SetSecurityKey(c, key.data(), int32_t(key.size())), 1);
    ASSERT_TRUE(FeedAll(c, std::vector<uint8_t>(bytes.begin() + long(firstGroup), bytes.end()), 999));
    PLAY_Flush(c);
    ASSERT_TRUE(WaitDrained(c));
    const std::vector<uint64_t> later = corrected.Pictures();
    ASSERT_GE(later.size(), 10u);
    const std::vector<uint64_t> expected(stream.pictures.begin() + 5, stream.pictures.end());
    // Only the last ten pictures are compared, because whatever the wrong-key group produced comes
    // before them. They must equal pictures 5 to 14.
    EXPECT_EQ(std::vector<uint64_t>(later.end() - 10, later.end()), expected);
}

// The hash of the port's last picture as a window of its own size shows it; 0 when it has none.
uint64_t LastPictureHash(int32_t port)
{
    struct Reading {
        uint64_t hash = 0;
    } reading;
    // Captureless, so it converts to the plain function pointer PLAY_ReadPicture takes. It
    // converts the planes at the picture's own size with a packed pitch, which hashes the same way
    // Encode does. A failed conversion leaves the hash at 0.
    const auto read = [](void *user, const FRAME_DECODE_INFO *picture) {
        scalecore::YuvPicture in;
        for (int i = 0; i < 3; ++i) {
            in.plane[i] = picture->plane[i];
            in.stride[i] = picture->lineSize[i];
        }
        in.width = picture->width;
        in.height = picture->height;
        std::vector<uint8_t> rgb(size_t(picture->width) * size_t(picture->height) * 4);
        if (scalecore::ToRgb32(in, rgb.data(), picture->width, picture->height, size_t(picture->width) * 4))
            static_cast<Reading *>(user)->hash = Fnv(rgb.data(), rgb.size());
    };
    return PLAY_ReadPicture(port, read, &reading) == 1 ? reading.hash : 0;
}

// Pictures show the decoder's own planes: the port's last picture outlives the decoder that
// made it. Read after its stream closed, and after another decoder has taken memory since,
// it is still the picture shown.
TEST_F(Svac, TheLastPictureOutlivesItsDecoder)
{
    const Encoded first = Encode(Config(), 5);
    const Encoded second = Encode(Config(), 12);
    // The two streams must end on different pictures, or the check below could pass by chance.
    ASSERT_NE(first.pictures.back(), second.pictures.back());
    HashSink sink;
    const int32_t port = Open(sink);
    ASSERT_TRUE(FeedAll(port, Concat(first.packets), 4096));
    PLAY_Flush(port);
    ASSERT_TRUE(sink.WaitFor(first.pictures.size()));
    ASSERT_TRUE(WaitDrained(port));
    ASSERT_EQ(LastPictureHash(port), first.pictures.back());

    // Only the stream closes. The port stays open, and TearDown releases it.
    ASSERT_EQ(PLAY_CloseStream(port), 1);  // the decoder goes
    // Three rounds of another decoder on a new port, so memory freed by the closed decoder has a
    // chance to be reused.
    for (int round = 0; round < 3; ++round) {
        HashSink other;
        const int32_t next = Open(other);
        ASSERT_TRUE(FeedAll(next, Concat(second.packets), 4096));
        PLAY_Flush(next);
        ASSERT_TRUE(other.WaitFor(second.pictures.size()));
        ASSERT_TRUE(WaitDrained(next));
        EXPECT_EQ(LastPictureHash(port), first.pictures.back()) << "round " << round;
        PLAY_CloseStream(next);
    }
}

TEST_F(Svac, ReverseShowsEachGroupLastToFirstAndASnapshotHoldsThePicture)
{
    const Encoded stream = Encode(Config(), 15);
    // The groups from the last to the first, each in decoding order, as a device sends a
    // recording backwards.
    std::vector<packetfmt::Packet> backward;
    // Groups 2, 1, 0: packets 10-14, then 5-9, then 0-4. With reverse play the pictures must come
    // out as 14, 13, ..., 0.
    for (int g = 2; g >= 0; --g)
        backward.insert(backward.end(), stream.packets.begin() + 5 * g, stream.packets.begin() + 5 * g + 5);
    HashSink sink;
    const int32_t port = Open(sink);
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    ASSERT_TRUE(FeedAll(port, Concat(backward), 2048));
    PLAY_Flush(port);
    ASSERT_TRUE(sink.WaitFor(stream.pictures.size()));
    ASSERT_TRUE(WaitDrained(port));
    const std::vector<uint64_t> shown = sink.Pictures();
    const std::vector<uint64_t> reversed(stream.pictures.rbegin(), stream.pictures.rend());
    ASSERT_GE(shown.size(), reversed.size());
    EXPECT_EQ(std::vector<uint64_t>(shown.begin(), shown.begin() + long(reversed.size())), reversed);

    // Forward again: the window's last picture is the stream's last, and so is its snapshot.
    HashSink again;
    const int32_t forward = Open(again);
    ASSERT_TRUE(FeedAll(forward, Concat(stream.packets), 4096));
    PLAY_Flush(forward);
    ASSERT_TRUE(again.WaitFor(stream.pictures.size()));
    ASSERT_TRUE(WaitDrained(forward));
    const std::string path = TempPath("svac-snap.bmp");
    m_paths.push_back(path);
    ASSERT_EQ(PLAY_CatchPicEx(forward, path.c_str(), PLAY_PIC_BMP), 1);
    const std::vector<uint8_t> bmp = ReadFile(path);
    const int w = Config().width, h = Config().height;
    // A 54-byte BMP header followed by 64 * 3 * 48 = 9216 pixel bytes. Rows of 192 bytes need no
    // padding, so the total is 9270.
    ASSERT_EQ(bmp.size(), 54u + size_t(w) * 3 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *px = bmp.data() + 54 + size_t(h - 1 - y) * w * 3 + size_t(x) * 3;   // bottom-up
            const uint8_t *want = stream.lastRgb.data() + (size_t(y) * w + x) * 4;
            // The test only passes if each RGB32 pixel's first three bytes are in the same order
            // as the file's blue, green, red bytes.
            ASSERT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{want[0], want[1], want[2]}))
                << "row " << y << " column " << x;
        }
}

}  // namespace
