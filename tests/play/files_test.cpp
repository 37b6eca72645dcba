// Snapshots as BMP and JPEG files, and data recordings that play back identically.
#include "play_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <jpeglib.h>

using namespace playtest;

namespace {

// Holds an expected colour in ints, so differences taken with std::abs cannot wrap around.
struct Rgb {
    int r, g, b;
};

// 48x16 picture in three vertical bands: white, red, grey (hand-computed RGB below).
std::vector<uint8_t> BandsPacket()
{
    // The luma plane is 48x16 with each band 16 columns wide. The chroma planes are 24x8, with
    // bands 8 columns wide, so the chroma lines up with the luma bands.
    const int w = 48, h = 16;
    std::vector<uint8_t> pic(size_t(w) * h * 3 / 2);
    const uint8_t ys[3] = {235, 81, 126}, us[3] = {128, 90, 128}, vs[3] = {128, 240, 128};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic[size_t(y) * w + x] = ys[x / 16];
    // In I420 layout the Y plane has w*h = 768 bytes. U starts at 768 and V at 768 + 24*8 = 960,
    // for a total of 1152 = 48*16*3/2.
    uint8_t *u = pic.data() + w * h, *v = u + (w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            u[y * (w / 2) + x] = us[x / 8];
            v[y * (w / 2) + x] = vs[x / 8];
        }
    // A single key frame, so it can be shown on its own without any earlier frame.
    packetfmt::PacketInfo info;
    info.encoding = packetfmt::kEncI420;
    info.key = true;
    info.width = w;
    info.height = h;
    info.frameRate = 25;
    info.timestampMs = kStartMs;
    std::vector<uint8_t> bytes;
    packetfmt::AppendPacket(info, pic.data(), pic.size(), bytes);
    return bytes;
}

// Indexed by x / 16 like ys, so column 20 expects red.
const Rgb kBands[3] = {{255, 255, 255}, {255, 0, 0}, {128, 128, 128}};

// Within the scaler's tolerance (3 levels per channel) of the hand-computed colour.
::testing::AssertionResult Near(int r, int g, int b, const Rgb &want)
{
    // All three channels must be within 3. For example, 252,255,255 passes for white, but 251 in
    // any channel fails.
    if (std::abs(r - want.r) <= 3 && std::abs(g - want.g) <= 3 && std::abs(b - want.b) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << r << " " << g << " " << b << ", want " << want.r << " "
                                         << want.g << " " << want.b;
}

// Reads a little-endian 32-bit value, as BMP header fields are stored. The caller must ensure at +
// 3 is inside b.
uint32_t Get32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Collects every opened port and temp file. TearDown releases the ports before deleting the files
// and restoring the clock rate, so no test leaks either, even after a failed assertion.
class Files : public ::testing::Test {
protected:
    void SetUp() override { PTEST_SetClockRate(200.0); }
    void TearDown() override
    {
        for (int32_t port : m_ports)
            PLAY_ReleasePort(port);
        for (const auto &path : m_paths)
            std::remove(path.c_str());
        PTEST_SetClockRate(1.0);
    }
    // Registers the path so TearDown removes the file whatever the test's outcome.
    std::string Path(const std::string &name)
    {
        m_paths.push_back(TempPath(name));
        return m_paths.back();
    }
    // Opens a port with m_recorder attached, feeds the bands packet and waits until it has been
    // shown. It uses EXPECT rather than ASSERT so the port is still returned and recorded for
    // release.
    int32_t ShowBands()
    {
        Recorder &recorder = m_recorder;
        const int32_t port = OpenPort();
        m_ports.push_back(port);
        recorder.Attach(port);
        EXPECT_TRUE(FeedAll(port, BandsPacket(), 100000));
        EXPECT_TRUE(recorder.WaitShown(1));
        return port;
    }
    Recorder m_recorder;
    std::vector<int32_t> m_ports;
    std::vector<std::string> m_paths;
};

TEST_F(Files, BmpSnapshotHoldsTheShownPicture)
{
    const int32_t port = ShowBands();
    const std::string path = Path("snap.bmp");
    ASSERT_EQ(PLAY_CatchPicEx(port, path.c_str(), PLAY_PIC_BMP), 1);
    const std::vector<uint8_t> bmp = ReadFile(path);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The BMP file-size field at offset 2 must equal the real file length.
    EXPECT_EQ(Get32(bmp, 2), bmp.size());
    const uint32_t offset = Get32(bmp, 10);
    // Offsets 18 and 22 hold width and height, and offset 28 holds bits per pixel, here 24.
    EXPECT_EQ(Get32(bmp, 18), 48u);
    EXPECT_EQ(Get32(bmp, 22), 16u);
    EXPECT_EQ(bmp[28], 24);
    // 48 * 3 = 144 bytes is already a multiple of 4, so rows carry no padding.
    const size_t rowBytes = 48 * 3;
    // Exactly offset + 144 * 16 = offset + 2304 bytes, with nothing trailing.
    ASSERT_EQ(bmp.size(), offset + rowBytes * 16);
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 48; ++x) {
            // BMP rows may be stored bottom-up, but the bands are vertical, so the row order does
            // not affect this check.
            const uint8_t *px = bmp.data() + offset + size_t(row) * rowBytes + size_t(x) * 3;
            const Rgb &want = kBands[x / 16];
            // The pixels are stored blue, green, red, hence px[2], px[1], px[0].
            ASSERT_TRUE(Near(px[2], px[1], px[0], want)) << "row " << row << " column " << x;
        }
    }
}

// The mutex guards pictures, which OnSinkDraw fills while the test reads it.
struct SinkLog {
    std::mutex mutex;
    std::vector<std::vector<int>> pictures;  // width, height, stride, then R G B of each column of row 8
};

// Samples row 8 of a 32-bit picture whose rows are stride bytes apart. Blue comes first in each
// pixel, so red is px[2]. The picture needs more than 8 rows.
void OnSinkDraw(void *user, const uint8_t *rgb32, int32_t width, int32_t height, int32_t stride)
{
    auto *log = static_cast<SinkLog *>(user);
    // Column x's red, green and blue land at indices 3 + 3x, 4 + 3x and 5 + 3x.
    std::vector<int> entry{width, height, stride};
    for (int x = 0; x < width; ++x) {
        const uint8_t *px = rgb32 + size_t(8) * size_t(stride) + size_t(x) * 4;
        entry.insert(entry.end(), {px[2], px[1], px[0]});
    }
    std::lock_guard<std::mutex> lk(log->mutex);
    log->pictures.push_back(entry);
}

TEST_F(Files, WindowSinksReceiveTheShownPictureAndTheirRegion)
{
    SinkLog main, second;
    PLAY_VIDEO_SINK mainSink{&OnSinkDraw, &main, nullptr, nullptr}, secondSink{&OnSinkDraw, &second, nullptr, nullptr};
    const int32_t port = OpenPort(15360000, &mainSink);
    m_ports.push_back(port);
    const std::vector<uint8_t> packet = BandsPacket();
    ASSERT_TRUE(FeedAll(port, packet, packet.size()));
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> lk(main.mutex); return !main.pictures.empty(); }));
    {
        std::lock_guard<std::mutex> lk(main.mutex);
        const auto &p = main.pictures.front();
        // A stride of 48 * 4 = 192 means 32-bit rows with no padding.
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{48, 16, 48 * 4}));
        for (int x = 0; x < 48; ++x) {
            const Rgb &want = kBands[x / 16];
            ASSERT_TRUE(Near(p[3 + 3 * x], p[4 + 3 * x], p[5 + 3 * x], want)) << x;
        }
    }

    // Region 0 on the main window zooms into the red band; region 1 shows it all elsewhere.
    const PLAY_RECT red{16, 0, 31, 15}, inverted{0, 48, 16, 0};
    // Columns 16 to 31 inclusive are the 16-column red band.
    ASSERT_EQ(PLAY_SetDisplayRegion(port, 0, &red, &mainSink, 1), 1);
    // This rectangle's second corner lies before its first. The last check expects it to yield the
    // full 48-wide picture.
    ASSERT_EQ(PLAY_SetDisplayRegion(port, 1, &inverted, &secondSink, 1), 1);
    {
        std::lock_guard<std::mutex> lk(main.mutex);
        // Clearing here leaves only pictures drawn after the regions were set.
        main.pictures.clear();
    }
    std::vector<uint8_t> next = packet;
    // A copy moved 40 ms later gives the port a second frame to draw under the new regions.
    ASSERT_TRUE(packetfmt::RetimePacket(next.data(), next.size(), kStartMs + 40, 1));
    ASSERT_TRUE(FeedAll(port, next, next.size()));
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> lk(second.mutex); return !second.pictures.empty(); }));
    std::lock_guard<std::mutex> lk(main.mutex);
    ASSERT_EQ(main.pictures.size(), 1u);
    const auto &zoomed = main.pictures.front();
    // The red band is 16 columns by 16 rows, so the zoomed picture is 16x16. Its first column must
    // be red.
    EXPECT_EQ((std::vector<int>{zoomed[0], zoomed[1]}), (std::vector<int>{16, 16}));
    EXPECT_TRUE(Near(zoomed[3], zoomed[4], zoomed[5], kBands[1]));
    std::lock_guard<std::mutex> lk2(second.mutex);
    EXPECT_EQ(second.pictures.front()[0], 48);
}

// Decodes the JPEG snapshot with libjpeg into RGB. It checks the size is 48x16 and that the middle
// pixel of each band is within 12 levels of the band's colour.
TEST_F(Files, JpegSnapshotDecodesToThePicture)
{
    const int32_t port = ShowBands();
    const std::string path = Path("snap.jpg");
    // On failure the port's last error code is printed with the message.
    ASSERT_EQ(PLAY_CatchPicEx(port, path.c_str(), PLAY_PIC_JPEG), 1) << PLAY_GetLastErrorEx();

    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    // The output colour space must be set before jpeg_start_decompress to take effect, giving 3
    // bytes per pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    ASSERT_EQ(info.output_width, 48u);
    ASSERT_EQ(info.output_height, 16u);
    std::vector<uint8_t> pixels(48 * 16 * 3);
    // Reads one scanline at a time, each into the row whose index is the current output_scanline.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * 48 * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    // Lossy: the middle of each band is close to its colour.
    for (int band = 0; band < 3; ++band) {
        // Row 8, column band*16 + 8. For band 1 that is byte (384 + 24) * 3 = 1224.
        const uint8_t *px = pixels.data() + size_t(8 * 48 + band * 16 + 8) * 3;
        EXPECT_NEAR(px[0], kBands[band].r, 12) << band;
        EXPECT_NEAR(px[1], kBands[band].g, 12) << band;
        EXPECT_NEAR(px[2], kBands[band].b, 12) << band;
    }
}

// Checks three failing snapshots. A port that has shown nothing fails with PLAY_ERR_NOPICTURE and
// leaves no file. A missing folder fails with PLAY_ERR_FILE. A null path also fails.
TEST_F(Files, SnapshotsFailWithoutAPictureOrAWritableFolder)
{
    const int32_t empty = OpenPort();
    m_ports.push_back(empty);
    const std::string path = Path("none.bmp");
    EXPECT_EQ(PLAY_CatchPicEx(empty, path.c_str(), PLAY_PIC_BMP), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), PLAY_ERR_NOPICTURE);
    EXPECT_TRUE(ReadFile(path).empty());

    const int32_t port = ShowBands();
    EXPECT_EQ(PLAY_CatchPicEx(port, "/nonexistent-folder/x.jpg", PLAY_PIC_JPEG), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), PLAY_ERR_FILE);
    EXPECT_EQ(PLAY_CatchPicEx(port, nullptr, PLAY_PIC_BMP), 0);
}

// A one-frame test-picture stream at 96x64. The BMP header's width and height must match the
// stream's size.
TEST_F(Files, TestPictureSnapshotHasThePictureSize)
{
    StreamOptions options;
    options.frames = 1;
    options.encoding = packetfmt::kEncTestPic;
    options.width = 96;
    options.height = 64;
    const int32_t port = OpenPort();  // no viewer: the picture is made when asked for
    m_ports.push_back(port);
    ASSERT_TRUE(FeedAll(port, Concat(MakePackets(options)), 1000));
    ASSERT_TRUE(WaitDrained(port));
    const std::string path = Path("test.bmp");
    ASSERT_EQ(PLAY_CatchPicEx(port, path.c_str(), PLAY_PIC_BMP), 1);
    const auto bmp = ReadFile(path);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(Get32(bmp, 18), 96u);
    EXPECT_EQ(Get32(bmp, 22), 64u);
}

// Records 30 frames plus audio with junk fed after packet 10, then feeds the file to a second
// port. The file must hold exactly the packets, and both ports must show the same frames and
// demultiplex the same packets.
TEST_F(Files, DataRecordingKeepsThePacketsAndPlaysBackIdentically)
{
    StreamOptions options;
    options.frames = 30;
    options.audio = true;
    const auto packets = MakePackets(options);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < packets.size(); ++i) {
        stream.insert(stream.end(), packets[i].bytes.begin(), packets[i].bytes.end());
        if (i == 10)
            stream.insert(stream.end(), {0x00, 0x51, 0x56, 0x50});  // garbage is not recorded
    }

    const std::string path = Path("rec.rkv");
    Recorder original;
    const int32_t port = OpenPort();
    m_ports.push_back(port);
    original.Attach(port);
    ASSERT_EQ(PLAY_StartDataRecord(port, path.c_str(), 5), 1);
    ASSERT_TRUE(FeedAll(port, stream, 1234));
    PLAY_Flush(port);
    ASSERT_TRUE(WaitDrained(port));
    ASSERT_EQ(PLAY_StopDataRecord(port), 1);
    const std::vector<uint8_t> recorded = ReadFile(path);
    // The junk fed after packet 10 is absent, so the file equals the plain concatenation of the
    // packets.
    EXPECT_EQ(recorded, Concat(packets));

    Recorder replay;
    const int32_t again = OpenPort();
    m_ports.push_back(again);
    replay.Attach(again);
    ASSERT_TRUE(FeedAll(again, recorded, 153600));
    PLAY_Flush(again);
    ASSERT_TRUE(replay.WaitShown(30));
    ASSERT_TRUE(original.WaitShown(30));
    // Frames are compared by index on timestamp, sequence and luma.
    const auto a = original.ShownFrames(), b = replay.ShownFrames();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].timestampMs, b[i].timestampMs);
        EXPECT_EQ(a[i].sequence, b[i].sequence);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    EXPECT_EQ(replay.Demuxed(), original.Demuxed());
}

// The packets of a stream by kind and sequence number, "v3" or "a3".
std::vector<std::string> Ids(const std::vector<uint8_t> &stream)
{
    std::vector<std::string> ids;
    for (const auto &p : packetfmt::ParseAll(stream.data(), stream.size()))
        ids.push_back((p.info.kind == packetfmt::kVideo ? "v" : "a") + std::to_string(p.info.sequence));
    return ids;
}

// A port that cannot keep up (a window that does not return from drawing, a slow decoding step,
// a pause) still records exactly the packets fed from the start of the recording to its stop;
// the demux and data callbacks get every packet, in order, once the port goes on.
TEST_F(Files, ADataRecordingHoldsWhatWasFedBetweenStartAndStopWhateverThePortsPace)
{
    enum class Held { Draw, Demux, Pause };
    const struct {
        const char *name;
        Held held;
    } cases[] = {{"a window's draw", Held::Draw}, {"the decoding step", Held::Demux}, {"a pause", Held::Pause}};
    StreamOptions options;
    options.frames = 60;
    options.audio = true;
    const auto packets = MakePackets(options);
    const auto part = [&](size_t from, size_t to) {
        return Concat(std::vector<packetfmt::Packet>(packets.begin() + long(from), packets.begin() + long(to)));
    };
    // The split is by packet index. during holds the packets from index 30 to 89, and only those
    // may land in the file.
    const std::vector<uint8_t> before = part(0, 30), during = part(30, 90), after = part(90, packets.size());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PortHold hold;
        hold.holdDemux = c.held == Held::Demux;
        // Only the Draw case routes drawing through the hold. The other cases draw into
        // OnDrawNothing.
        PLAY_VIDEO_SINK sink{c.held == Held::Draw ? &PortHold::OnDraw : &OnDrawNothing, &hold, nullptr, nullptr};
        const int32_t port = OpenPort(15360000, &sink);
        ASSERT_NE(port, 0);
        // The port goes before the hold and the window it calls.
        const std::unique_ptr<PortHold, std::function<void(PortHold *)>> releaser(&hold, [port](PortHold *h) {
            h->Release();
            PLAY_ReleasePort(port);
        });
        ASSERT_EQ(PLAY_SetDemuxCallBack(port, &PortHold::OnDemux, &hold), 1);
        ASSERT_EQ(PLAY_SetDataCallBack(port, &PortHold::OnData, &hold), 1);
        if (c.held == Held::Pause) {
            ASSERT_EQ(PLAY_Pause(port, 1), 1);
        }

        ASSERT_TRUE(FeedAll(port, before, 7));
        if (c.held != Held::Pause) {
            // The test waits until a callback is blocked inside the hold, so recording starts
            // while the port is behind. A pause has no callback to wait for.
            ASSERT_TRUE(hold.WaitInside());
        }
        const std::string path = Path("held.rkv");
        ASSERT_EQ(PLAY_StartDataRecord(port, path.c_str(), 5), 1);
        ASSERT_TRUE(FeedAll(port, during, 7));
        ASSERT_EQ(PLAY_StopDataRecord(port), 1);
        ASSERT_TRUE(FeedAll(port, after, 7));
        const std::vector<uint8_t> recorded = ReadFile(path);
        // The Ids comparison names which packet differs. The byte comparison that follows checks
        // the content exactly.
        EXPECT_EQ(Ids(recorded), Ids(during));
        EXPECT_TRUE(recorded == during);

        // Releasing the hold, and unpausing in the pause case, lets the port consume everything
        // fed so far.
        hold.Release();
        if (c.held == Held::Pause) {
            ASSERT_EQ(PLAY_Pause(port, 0), 1);
        }
        ASSERT_TRUE(WaitDrained(port));
        // Both callbacks must have received every packet, including those fed before the start and
        // after the stop, in feeding order.
        std::vector<std::vector<uint8_t>> fed;
        for (const auto &p : packets)
            fed.push_back(p.bytes);
        // The callbacks fill these vectors under hold.mutex, so it is held while reading them.
        std::lock_guard<std::mutex> lock(hold.mutex);
        EXPECT_EQ(hold.demuxed, fed);
        EXPECT_EQ(hold.data, fed);
    }
}

// A missing folder and an empty path both fail to start a recording. Stopping when nothing is
// recording still returns 1.
TEST_F(Files, ARecordingFolderThatDoesNotExistFails)
{
    const int32_t port = OpenPort();
    m_ports.push_back(port);
    EXPECT_EQ(PLAY_StartDataRecord(port, "/nonexistent-folder/r.rkv", 5), 0);
    EXPECT_EQ(PLAY_StartDataRecord(port, "", 5), 0);
    EXPECT_EQ(PLAY_StopDataRecord(port), 1);  // nothing to stop
}

}  // namespace
