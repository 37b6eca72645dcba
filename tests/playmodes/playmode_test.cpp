// The play-mode base: windows and display regions, zoom, audio, names, the frame record
// with its dedupe and interval, host drawing through the scaler, traffic statistics and the
// lifetime of a mode whose frame-decoded tasks are still running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fakedevice.h"
#include "fakes.h"
#include "moduletasks.h"
#include "playmode.h"
#include "playmoderetire.h"

namespace playtest {
namespace {

using Tolvane::PlayRect;
using fakeplay::kPort;

// Counts BaseMode destructions. It is atomic because the last share can be dropped on a closing
// thread or a task thread. Tests that read it reset it first.
std::atomic<int> g_deleted{0};

// A mode whose open state, stream, byte total, clock, block size and close behaviour the tests set
// directly. This lets them drive SampleBitrate and the retire path without a real stream.
class BaseMode final : public Tolvane::CPlayMode {
public:
    // Uses window handle 0 and stores kPort as its player port. The fake player's journal rows and
    // the static callbacks identify the mode by that port.
    explicit BaseMode(HostContext* context) : CPlayMode(context, playtest::HandleOf(0), false) { m_port.store(kPort); }
    ~BaseMode() override
    {
        // Leaves the frame-draw signal before counting the deletion;
        // RelaysFrameDrawOfItsOwnWindows checks this through the signal's slot count.
        DisconnectFrameDraw();
        ++g_deleted;
    }
    const char* GetModeID() override { return "test"; }
    // Runs the test's onClose hook. Some tests use it to hold a closing thread until they release
    // it.
    bool Close() override
    {
        if (onClose) {
            onClose();
        }
        return true;
    }
    // These overrides feed SampleBitrate: a running byte total, and a millisecond clock the test
    // advances.
    long GetStatiscFlux() override { return flux; }
    int64_t TrafficClockMs() override { return clock; }

    void SetOpen(bool open) { m_open.store(open); }
    // The numbering flag changes which stream-type values map to which names in GetStreamTypeName.
    void SetStream(int type, bool numbering)
    {
        m_streamType.store(type);
        m_streamNumbering.store(numbering);
    }
    void SetBlock(uint32_t size) { block = size; }
    // A block size of zero makes SampleBitrate report 0, as the end of
    // BitrateComesFromTheDifferenceOfTotals shows.
    uint32_t LastBlockSize() override { return block; }

    long flux = 0;
    int64_t clock = 0;
    uint32_t block = 0;
    std::function<void()> onClose;
};

// A 4 x 2 picture whose luma samples are base, base + 1, ...
struct Picture {
    // Luma is width x 2 bytes filled with base, base + 1, and so on, so a test can recognise which
    // picture a window got. Both chroma planes share one buffer of width / 2 bytes set to 128.
    explicit Picture(uint8_t base, int width = 4)
    {
        luma.resize(size_t(width) * 2);
        for (size_t i = 0; i < luma.size(); ++i) {
            luma[i] = uint8_t(base + i);
        }
        chroma.assign(size_t(width) / 2, 128);
        info.plane[0] = luma.data();
        info.plane[1] = chroma.data();
        info.plane[2] = chroma.data();
        info.lineSize[0] = width;
        info.lineSize[1] = width / 2;
        info.lineSize[2] = width / 2;
        info.width = width;
        info.height = 2;
    }
    std::vector<uint8_t> luma, chroma;
    FRAME_DECODE_INFO info{};
};

// Builds a video frame header with a fixed date and 25 fps. Only the id, second, counter and width
// vary; these are the fields the frame-record and scaler tests compare.
FRAME_INFO_EX Frame(uint32_t frameId, uint16_t second, int32_t counter, int width = 4)
{
    FRAME_INFO_EX frame{};
    frame.frameId = frameId;
    frame.frameCounter = counter;
    frame.width = width;
    frame.height = 2;
    frame.frameRate = 25;
    frame.year = 2024;
    frame.month = 5;
    frame.day = 6;
    frame.hour = 7;
    frame.minute = 8;
    frame.second = second;
    return frame;
}

class PlayModeTest : public PlayTest {
protected:
    void TearDown() override
    {
        // The frame tasks, then the deletes of the modes a task or a test let go of last.
        Tolvane::DrainModuleTasks();
        Tolvane::DrainRetiredPlayModes();
        PlayTest::TearDown();
    }

    std::shared_ptr<BaseMode> MakeMode(bool hostDraws = false)
    {
        // Sets the compatibility flag before the mode is built. With 1 the mode uses no display
        // regions and its pictures go to sorquin; with 0 the player draws into the windows itself.
        Context()->SetCompatibilityFlag(hostDraws ? 1 : 0);
        return Tolvane::MakePlayMode<BaseMode>(Context());
    }

    static void Decode(BaseMode& mode, const Picture& picture, const FRAME_INFO_EX& frame)
    {
        // Calls the player's decode callback directly on the calling thread, with the mode as the
        // user pointer.
        Tolvane::CPlayMode::VisibleDecodeCallBack(kPort, &picture.info, &frame, &mode);
    }
};

std::string Region(int region, const char* rect, int winID, int enable)
{
    // Formats the journal row that the fake player keeps for a PLAY_SetDisplayRegion call on
    // kPort.
    return "PLAY_SetDisplayRegion(" + std::to_string(kPort) + "," + std::to_string(region) + ",\"" + rect + "\","
           + testsupport::PointerText(HandleOf(winID)) + "," + std::to_string(enable) + ")";
}

TEST_F(PlayModeTest, WindowsGetTheLowestFreeRegion)
{
    auto mode = MakeMode();
    // 65 windows exceed regions 0 to 63, so window 64 gets region -1.
    for (int winID = 0; winID < 65; ++winID) {
        ASSERT_TRUE(mode->AddWindow(winID));
    }
    // A window that is already present is refused.
    EXPECT_FALSE(mode->AddWindow(3));
    const auto calls = fakeplay::Player().CallsOf("PLAY_SetDisplayRegion");
    ASSERT_EQ(calls.size(), 65u);
    EXPECT_EQ(calls[0], Region(0, "{0 0 0 0}", 0, 1));
    EXPECT_EQ(calls[63], Region(63, "{0 0 0 0}", 63, 1));
    EXPECT_EQ(calls[64], Region(-1, "{0 0 0 0}", 64, 1));

    fakeplay::Player().ClearJournal();
    // Removing a window disables its region (enable 0) and clears it on sorquin without a picture.
    // A second removal fails.
    EXPECT_TRUE(mode->RemoveWindow(5));
    EXPECT_FALSE(mode->RemoveWindow(5));
    EXPECT_EQ(fakeplay::Player().CallsOf("PLAY_SetDisplayRegion"),
              (std::vector<std::string>{Region(5, "{0 0 0 0}", 5, 0)}));
    const auto shown = sorquin->TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].winID, 5);
    EXPECT_FALSE(shown[0].picture);

    fakeplay::Player().ClearJournal();
    // Freed region 5 is now the lowest free region, so the new window 100 takes it.
    EXPECT_TRUE(mode->AddWindow(100));
    EXPECT_EQ(fakeplay::Player().CallsOf("PLAY_SetDisplayRegion"),
              (std::vector<std::string>{Region(5, "{0 0 0 0}", 100, 1)}));
    EXPECT_EQ(mode->WindowCount(), 65);
    // The player draws in this mode, so sorquin gets no video-on or video-off events.
    EXPECT_TRUE(sorquin->TakeEvents().empty());
}

TEST_F(PlayModeTest, HostDrawingUsesNoDisplayRegions)
{
    auto mode = MakeMode(true);
    EXPECT_EQ(mode->WindowHandle(), nullptr);
    ASSERT_TRUE(mode->AddWindow(1));
    Tolvane::CPlayMode::EncTypeChangeCallBack(kPort, mode.get(), 1920, 1080);
    // The zoom is still computed against the 1920 x 1080 picture, but no display region is set.
    const PlayRect zoomed = mode->SetWindowZoom(1, 0, 0, 4096, 4096);
    EXPECT_EQ(zoomed, (PlayRect{0, 0, 959, 539}));
    ASSERT_TRUE(mode->RemoveWindow(1));
    EXPECT_EQ(fakeplay::Player().CountOf("PLAY_SetDisplayRegion"), 0);
    EXPECT_EQ(sorquin->TakeEvents(), (std::vector<std::string>{"video on 1", "video off 1"}));
}

TEST_F(PlayModeTest, ZoomScalesFrom8192UnitsToThePicture)
{
    auto mode = MakeMode();
    ASSERT_TRUE(mode->AddWindow(0));
    const PlayRect none{0, 0, -1, -1};
    // Before any picture size is known, zoom returns the empty rect {0,0,-1,-1}.
    EXPECT_EQ(mode->SetWindowZoom(0, 0, 0, 4096, 4096), none) << "picture size unknown";
    Tolvane::CPlayMode::EncTypeChangeCallBack(kPort, mode.get(), 1920, 1080);

    struct Case {
        PlayRect given;
        PlayRect applied;
    };
    // Each coordinate is scaled as value * picture size / 8192, and right and bottom lose one. For
    // example, 1024 * 1920 / 8192 = 240, 2048 * 1080 / 8192 = 270, 3072 * 1920 / 8192 - 1 = 719
    // and 6144 * 1080 / 8192 - 1 = 809. Negative or inverted edges are rejected.
    const Case cases[] = {
        {{4096, 0, 8192, 8192}, {960, 0, 1919, 1079}},
        {{0, 0, 4096, 4096}, {0, 0, 959, 539}},
        {{1024, 2048, 3072, 6144}, {240, 270, 719, 809}},
        {{-1, 0, 100, 100}, none},
        {{0, -1, 100, 100}, none},
        {{500, 0, 400, 100}, none},
        {{0, 500, 100, 400}, none},
    };
    for (const Case& c : cases) {
        fakeplay::Player().ClearJournal();
        const PlayRect& g = c.given;
        EXPECT_EQ(mode->SetWindowZoom(0, g.left, g.top, g.right, g.bottom), c.applied)
            << g.left << "," << g.top << "," << g.right << "," << g.bottom;
        if (!(c.applied == none)) {
            const std::string rect = std::to_string(c.applied.left) + " " + std::to_string(c.applied.top) + " "
                                     + std::to_string(c.applied.right) + " " + std::to_string(c.applied.bottom);
            EXPECT_EQ(fakeplay::Player().CallsOf("PLAY_SetDisplayRegion"),
                      (std::vector<std::string>{Region(0, ("{" + rect + "}").c_str(), 0, 1)}));
        }
    }
    // When the player returns 0, the zoom fails with the empty rect.
    fakeplay::Player().SetResult("PLAY_SetDisplayRegion", 0);
    EXPECT_EQ(mode->SetWindowZoom(0, 0, 0, 4096, 4096), none) << "the player refused";
}

TEST_F(PlayModeTest, NewPictureSizeKeepsTheZoom)
{
    auto mode = MakeMode();
    std::vector<std::string> sizes;
    struct Listener {
        std::vector<std::string>* sizes;
        void OnSize(Tolvane::IPlayMode*, long w, long h) { sizes->push_back(std::to_string(w) + "x" + std::to_string(h)); }
    } listener{&sizes};
    mode->AttachPictureSize(Tolvane::IPlayMode::PictureSizeHandler(&listener, &Listener::OnSize));
    ASSERT_TRUE(mode->AddWindow(0));
    Tolvane::CPlayMode::EncTypeChangeCallBack(kPort, mode.get(), 1920, 1080);
    mode->SetWindowZoom(0, 4096, 4096, 8192, 8192);
    fakeplay::Player().ClearJournal();

    // The new size sets the region twice. The second call reapplies the kept zoom at the new size:
    // 4096 * 960 / 8192 = 480 and 4096 * 540 / 8192 = 270, with right and bottom 959 and 539.
    Tolvane::CPlayMode::EncTypeChangeCallBack(kPort, mode.get(), 960, 540);
    EXPECT_EQ(fakeplay::Player().CallsOf("PLAY_SetDisplayRegion"),
              (std::vector<std::string>{Region(0, "{0 960 540 0}", 0, 1), Region(0, "{480 270 959 539}", 0, 1)}));
    EXPECT_EQ(sizes, (std::vector<std::string>{"1920x1080", "960x540"}));
}

TEST_F(PlayModeTest, RelaysFrameDrawOfItsOwnWindows)
{
    // The window module's signal, published before the mode connects to it.
    Foundation::CSignal4<long, long, void*, void*> frameDraw;
    Context()->AddSignal("frameDrawSignal", &frameDraw);
    auto mode = MakeMode();
    std::vector<std::string> relayed;
    struct Listener {
        std::vector<std::string>* relayed;
        void OnDraw(long winID, long frameId, void*, void*)
        {
            relayed->push_back(std::to_string(winID) + ":" + std::to_string(frameId));
        }
    } listener{&relayed};
    mode->AttachFrameDraw(Tolvane::IPlayMode::FrameDrawHandler(&listener, &Listener::OnDraw));
    ASSERT_TRUE(mode->AddWindow(2));
    frameDraw.Emit(2, 11, nullptr, nullptr);
    frameDraw.Emit(3, 12, nullptr, nullptr);
    ASSERT_TRUE(mode->RemoveWindow(2));
    frameDraw.Emit(2, 13, nullptr, nullptr);
    // Only frame 11 is relayed. Frame 12 is for window 3, which the mode does not hold, and frame
    // 13 arrives after window 2 was removed.
    EXPECT_EQ(relayed, (std::vector<std::string>{"2:11"}));
    // The mode stays connected after its windows are gone; it leaves the signal only when it is
    // deleted.
    EXPECT_EQ(frameDraw.SlotCount(), 1u);
    mode.reset();
    Tolvane::DrainRetiredPlayModes();  // the last share has it deleted on the closing threads
    EXPECT_EQ(frameDraw.SlotCount(), 0u) << "a deleted mode leaves the signal";
}

TEST_F(PlayModeTest, AudioChannelsAndVolume)
{
    auto mode = MakeMode();
    struct VolumeCase {
        int given;
        int kept;
        int sent;
    };
    // Volume is clamped to 0..100 and sent as (kept - 50) * 2. For example, 75 sends 50, and -5 is
    // kept as 0 and sends -100.
    for (const VolumeCase& c : {VolumeCase{150, 100, 100}, VolumeCase{-5, 0, -100}, VolumeCase{50, 50, 0},
                                VolumeCase{75, 75, 50}}) {
        fakeplay::Player().ClearJournal();
        EXPECT_TRUE(mode->SetVolume(c.given));
        EXPECT_EQ(fakeplay::Player().Journal(),
                  (std::vector<std::string>{"PLAY_AdjustWaveAudio(7," + std::to_string(c.sent) + ")"}));
        EXPECT_EQ(mode->GetAudioState().volume, c.kept);
    }

    fakeplay::Player().ClearJournal();
    // Channel -2 only stops shared sound and chooses no channel.
    EXPECT_TRUE(mode->SetAudio(-2));
    EXPECT_EQ(fakeplay::Player().Journal(), (std::vector<std::string>{"PLAY_StopSoundShare(7)"}));
    EXPECT_EQ(mode->GetAudioState().channel, -2);

    struct ChannelCase {
        int channel;
        int enabled;  // channels answered with enable 1
    };
    // Any other channel stops sound, sends 256 PLAY_ChooseAudio calls and restarts sound, 258 rows
    // in all. Channel -1 enables all 256 channels; a channel number enables only that channel.
    for (const ChannelCase& c : {ChannelCase{-1, 256}, ChannelCase{3, 1}}) {
        fakeplay::Player().ClearJournal();
        EXPECT_TRUE(mode->SetAudio(c.channel));
        const auto journal = fakeplay::Player().Journal();
        ASSERT_EQ(journal.size(), 258u);
        EXPECT_EQ(journal.front(), "PLAY_StopSoundShare(7)");
        EXPECT_EQ(journal.back(), "PLAY_PlaySoundShare(7)");
        int enabled = 0;
        for (const std::string& call : fakeplay::Player().CallsOf("PLAY_ChooseAudio")) {
            enabled += call.back() == ')' && call[call.size() - 2] == '1' ? 1 : 0;
        }
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(mode->GetAudioState().channel, c.channel);
    }
    // Row 3 of the second case's calls is channel 3, enabled, which shows the choices go in
    // channel order from 0.
    EXPECT_EQ(fakeplay::Player().CallsOf("PLAY_ChooseAudio")[3], "PLAY_ChooseAudio(7,3,1)");

    // If shared sound fails to restart, SetAudio reports failure.
    fakeplay::Player().SetResult("PLAY_PlaySoundShare", 0);
    EXPECT_FALSE(mode->SetAudio(1));
}

TEST_F(PlayModeTest, NameTables)
{
    auto mode = MakeMode();
    struct EncodeCase {
        int code;
        const char* name;
    };
    // Several codes share a name: 2, 4 and 8 are H.264, and 3 and 6 are JPEG. Codes 0, 5 and 13
    // give an empty name.
    const EncodeCase encodes[] = {{1, "MPEG4"}, {2, "H.264"}, {4, "H.264"}, {8, "H.264"}, {3, "JPEG"},
                                  {6, "JPEG"},  {7, "AVS"},   {9, "MPEG2"}, {10, "VNC"},  {11, "SVAC"},
                                  {12, "H.265"}, {0, ""},     {5, ""},      {13, ""}};
    for (const EncodeCase& c : encodes) {
        PLAY_DEMUX_INFO info{};
        // Type 1 marks a video packet, whose encode type and frame rate the mode keeps. The type 2
        // packet below leaves both unchanged.
        info.type = 1;
        info.encodeType = c.code;
        info.frameRate = 25;
        Tolvane::CPlayMode::DemuxCallBack(kPort, nullptr, 0, &info, nullptr, mode.get());
        EXPECT_EQ(mode->GetEncodeTypeName(), c.name) << c.code;
    }
    EXPECT_EQ(mode->GetFrameRate(), 25);
    PLAY_DEMUX_INFO audio{};
    audio.type = 2;
    audio.encodeType = 11;
    audio.frameRate = 8;
    Tolvane::CPlayMode::DemuxCallBack(kPort, nullptr, 0, &audio, nullptr, mode.get());
    EXPECT_EQ(mode->GetFrameRate(), 25) << "audio packets leave the video values";

    struct StreamCase {
        int type;
        bool numbering;
        const char* name;
    };
    // Without numbering, 2 is Main and 3 onward are the Extra names. With numbering, each name
    // sits one value lower, so 1 is Main. Values outside the table give an empty name.
    const StreamCase streams[] = {{2, false, "Main"},  {3, false, "Extra1"}, {5, false, "Extra3"},
                                  {1, false, ""},      {6, false, ""},       {-1, false, ""},
                                  {1, true, "Main"},   {2, true, "Extra1"},  {4, true, "Extra3"},
                                  {5, true, ""}};
    for (const StreamCase& c : streams) {
        mode->SetStream(c.type, c.numbering);
        EXPECT_EQ(mode->GetStreamTypeName(), c.name) << c.type << " numbering " << c.numbering;
    }
}

TEST_F(PlayModeTest, FrameRecordDropsRepeatsAndCountsTheInterval)
{
    auto mode = MakeMode();
    std::atomic<int> decoded{0};
    struct Listener {
        std::atomic<int>* decoded;
        void OnDecoded(Tolvane::IPlayMode*, long port)
        {
            if (port == kPort) {
                ++*decoded;
            }
        }
    } listener{&decoded};
    mode->AttachFrameDecoded(Tolvane::IPlayMode::FrameDecodedHandler(&listener, &Listener::OnDecoded));

    Tolvane::PlayFrameRecord record;
    // Record 0 is unavailable until a picture size is known.
    EXPECT_FALSE(mode->GetFrameRecord(&record, 0)) << "picture size unknown";

    const Picture picture(1);
    struct Case {
        uint32_t frameId;
        uint16_t second;
        int32_t counter;
        bool accepted;
        uint16_t interval;
    };
    const Case cases[] = {
        {5, 10, 1000, true, 0},    // first frame: the stamp starts here
        {5, 10, 1040, false, 0},   // same frame again: ignored
        {6, 10, 1040, true, 40},   // same second: time since the stamp
        {7, 10, 3000, true, 999},  // capped
        {8, 11, 3100, true, 0},    // a new second restarts the stamp
        {9, 11, 10, true, 999},    // the 16-bit counter wrapped
    };
    int accepted = 0;
    for (const Case& c : cases) {
        Decode(*mode, picture, Frame(c.frameId, c.second, c.counter));
        accepted += c.accepted ? 1 : 0;
        ASSERT_TRUE(mode->GetFrameRecord(&record, 0));
        // A rejected repeat leaves the record unchanged, so frameId moves only with accepted
        // frames.
        EXPECT_EQ(record.frameId, c.accepted ? c.frameId : record.frameId);
        if (c.accepted) {
            EXPECT_EQ(record.interval, c.interval) << "frame " << c.frameId;
            EXPECT_EQ(record.second, c.second);
        }
    }
    EXPECT_EQ(record.width, 4);
    EXPECT_EQ(record.year, 2024);
    // This mode keeps only record 0.
    EXPECT_FALSE(mode->GetFrameRecord(&record, 1));

    FRAME_INFO_EX audio = Frame(20, 11, 20);
    audio.type = 1;
    Decode(*mode, picture, audio);
    ASSERT_TRUE(mode->GetFrameRecord(&record, 0));
    EXPECT_EQ(record.frameId, 9u) << "only video frames count";

    // The frame-decoded handlers run as module tasks, so they are counted only after the drain.
    // Repeats and the non-video frame trigger none.
    Tolvane::DrainModuleTasks();
    EXPECT_EQ(decoded.load(), accepted);
    EXPECT_TRUE(sorquin->TakeShown().empty()) << "the player draws into the windows itself";
    EXPECT_EQ(fakeplay::Player().CountOf("SCALE_open"), 0);
}

TEST_F(PlayModeTest, HostDrawingConvertsEachFrameForEveryWindow)
{
    auto mode = MakeMode(true);
    ASSERT_TRUE(mode->AddWindow(1));
    ASSERT_TRUE(mode->AddWindow(2));
    sorquin->TakeShown();

    Decode(*mode, Picture(1), Frame(3, 1, 0));
    Decode(*mode, Picture(20), Frame(4, 1, 40));
    Decode(*mode, Picture(40), Frame(5, 1, 80));
    // Three frames of the same size open the scaler only once.
    EXPECT_EQ(fakeplay::Player().CallsOf("SCALE_open"),
              (std::vector<std::string>{"SCALE_open(4,2,4,4,2,4,32,0,30,0)"}));
    const auto starts = fakeplay::Player().CallsOf("SCALE_start");
    // There is one conversion per frame, not one per window.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NE(starts[0].find(",4,2,2,null,4,null)"), std::string::npos) << starts[0];

    auto shown = sorquin->TakeShown();
    // Each converted frame is shown in both windows, window 1 then window 2. Three frames give 6
    // entries, each 4 x 2 pixels at 4 bytes, or 32 bytes.
    ASSERT_EQ(shown.size(), 6u);
    const uint8_t bases[] = {1, 20, 40};
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto& s = shown[i];
        EXPECT_EQ(s.winID, i % 2 == 0 ? 1 : 2);
        EXPECT_EQ(s.size, 32);
        EXPECT_EQ(s.info.width, 4);
        EXPECT_EQ(s.info.height, 2);
        EXPECT_EQ(s.info.format, kSorquinFormatRgb32);
        EXPECT_EQ(s.info.frameRate, 25);
        EXPECT_EQ(s.info.frameId, uint32_t(3 + i / 2));
        ASSERT_EQ(s.pixels.size(), 8u);
        // The first and last pixels follow the picture's first and last luma samples, base and
        // base + 7. This shows each entry carries its own frame's data.
        EXPECT_EQ(s.pixels[0], 0xff000000u | bases[i / 2]);
        EXPECT_EQ(s.pixels[7], 0xff000000u | uint8_t(bases[i / 2] + 7));
    }

    // A new size reopens the scaler.
    Decode(*mode, Picture(60, 8), Frame(6, 1, 120, 8));
    // The 8-wide picture closes the old scaler and opens one for the new size. Each entry is now 8
    // x 2 x 4 = 64 bytes.
    EXPECT_EQ(fakeplay::Player().CountOf("SCALE_close"), 1);
    EXPECT_EQ(fakeplay::Player().CallsOf("SCALE_open").back(), "SCALE_open(8,2,8,8,2,8,32,0,30,0)");
    shown = sorquin->TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].size, 64);

    // A failed conversion drops that frame only.
    fakeplay::Player().SetResult("SCALE_start", -1);
    Decode(*mode, Picture(80, 8), Frame(7, 1, 160, 8));
    EXPECT_TRUE(sorquin->TakeShown().empty());
    Tolvane::PlayFrameRecord record;
    ASSERT_TRUE(mode->GetFrameRecord(&record, 0));
    // The record stays at frame 6, so a frame whose conversion failed is not recorded.
    EXPECT_EQ(record.frameId, 6u);
    fakeplay::Player().SetResult("SCALE_start", 0);
    // Frame 7 is accepted when sent again, so the failed attempt did not mark it as already seen.
    Decode(*mode, Picture(80, 8), Frame(7, 1, 160, 8));
    EXPECT_EQ(sorquin->TakeShown().size(), 2u);
}

TEST_F(PlayModeTest, BitrateComesFromTheDifferenceOfTotals)
{
    auto mode = MakeMode();
    mode->flux = 5000;
    // A mode that is not open reports 0 whatever its byte total.
    EXPECT_EQ(mode->SampleBitrate(), 0) << "closed";
    mode->SetOpen(true);
    mode->SetBlock(1000);

    // Totals: 0 at 0 ms, then 1,000,000 + 100,000 per second from 1000 ms on.
    mode->flux = 0;
    mode->clock = 0;
    // A single sample has no time span, so the bitrate is 0.
    EXPECT_EQ(mode->SampleBitrate(), 0) << "no span yet";
    long bitrate = 0;
    for (int i = 1; i <= 10; ++i) {
        mode->flux = 1000000 + 100000 * i;
        mode->clock = 1000 * i;
        bitrate = mode->SampleBitrate();
    }
    // Ten samples kept (1000 to 10000 ms): 900,000 bytes in 9 s = 100,000 B/s = 781 kbit/s.
    EXPECT_EQ(bitrate, 100000 * 8 / 1024);

    // A block size of zero reports 0 even though the byte total keeps rising.
    mode->SetBlock(0);
    mode->clock += 1000;
    mode->flux += 100000;
    EXPECT_EQ(mode->SampleBitrate(), 0) << "no block received";
}

// A frame-decoded handler that is still running when the owner lets go of the mode: the
// owner does not wait, and the mode goes once the handler has returned.
TEST_F(PlayModeTest, ALetGoModeOutlivesItsRunningFrameTask)
{
    // Reset here because every test in this file shares the counter.
    g_deleted = 0;
    auto mode = MakeMode();

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<int> calls{0};
    struct Listener {
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* entered;
        bool* release;
        std::atomic<int>* calls;
        void OnDecoded(Tolvane::IPlayMode* decodedMode, long)
        {
            ++*calls;
            std::unique_lock<std::mutex> lock(*mutex);
            *entered = true;
            changed->notify_all();
            // Blocks the task thread until the test sets release, so the task keeps hold of the
            // mode while the owner lets go of it.
            changed->wait(lock, [&] { return *release; });
            // The mode is still whole here.
            EXPECT_EQ(decodedMode->GetPort(), kPort);
        }
    } listener{&mutex, &changed, &entered, &release, &calls};
    mode->AttachFrameDecoded(Tolvane::IPlayMode::FrameDecodedHandler(&listener, &Listener::OnDecoded));

    Decode(*mode, Picture(1), Frame(1, 1, 0));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; }));
    }
    // More frames queue tasks that reach the mode only while a task still holds it.
    for (uint32_t id = 2; id < 20; ++id) {
        Decode(*mode, Picture(1), Frame(id, 1, int32_t(id)));
    }
    // Drops the test's only share while the handler is blocked. The drain then returns with the
    // mode still alive.
    mode.reset();
    Tolvane::DrainRetiredPlayModes();
    EXPECT_EQ(g_deleted.load(), 0) << "deleted under a running frame task";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Releasing the handler lets its task finish and drop its share. The retired-mode drain that
    // follows deletes the mode.
    Tolvane::DrainModuleTasks();
    Tolvane::DrainRetiredPlayModes();  // the last holder has it deleted on the closing threads
    EXPECT_EQ(g_deleted.load(), 1);
    // The check is at least one call, because tasks that start after the owner let go may find the
    // mode gone and skip their handler.
    EXPECT_GE(calls.load(), 1);
}

// Pictures whose frame tasks race the owner letting go of the mode on another thread: a task
// reaches the mode only through its weak reference, so no handler runs on a deleted mode, and
// the mode is deleted once, after the last task that reached it.
TEST_F(PlayModeTest, FrameTasksRacingTheOwnersReleaseNeverReachADeletedMode)
{
    constexpr int kRounds = 30;
    constexpr uint32_t kPictures = 40;
    g_deleted = 0;
    std::atomic<int> expectedDeleted{0};
    std::atomic<int> wrongCalls{0};
    struct Listener {
        std::atomic<int>* expectedDeleted;
        std::atomic<int>* wrongCalls;
        void OnDecoded(Tolvane::IPlayMode* decodedMode, long)
        {
            // A handler that sees the deletion count above this round's starting value, or a wrong
            // port, has run on a deleted mode.
            if (g_deleted.load() != expectedDeleted->load() || decodedMode->GetPort() != kPort) {
                ++*wrongCalls;
            }
        }
    } listener{&expectedDeleted, &wrongCalls};
    const Picture picture(1);
    for (int round = 0; round < kRounds; ++round) {
        // Each earlier round has deleted exactly one mode, so this is the count a live handler
        // must see.
        expectedDeleted = round;
        auto mode = MakeMode();
        mode->AttachFrameDecoded(Tolvane::IPlayMode::FrameDecodedHandler(&listener, &Listener::OnDecoded));
        std::atomic<bool> decoded{false};
        // The owner spins until all decodes are issued, then drops the only share while their
        // tasks may still be queued or running.
        std::thread owner([&] {
            while (!decoded.load()) {
                std::this_thread::yield();
            }
            mode.reset();
        });
        // The port calls only while the owner holds the mode (its close stops the port first).
        BaseMode* const port = mode.get();
        for (uint32_t id = 1; id <= kPictures; ++id) {
            Decode(*port, picture, Frame(id, 1, int32_t(id)));
        }
        decoded = true;
        owner.join();
        // After both drains, this round's mode must be deleted, exactly once.
        Tolvane::DrainModuleTasks();
        Tolvane::DrainRetiredPlayModes();
        ASSERT_EQ(g_deleted.load(), round + 1) << "round " << round;
    }
    EXPECT_EQ(wrongCalls.load(), 0);
}

// A service that goes detaches its handlers from a retired mode whose close is under way: the
// close does not wait for the detach, and the mode goes when the detach lets go of it.
TEST_F(PlayModeTest, ARetiredModeGoesWhenTheLastDetachLetsGoOfIt)
{
    g_deleted = 0;
    auto owned = MakeMode();
    // A raw pointer kept for comparisons after ownership moves into RetirePlayMode.
    BaseMode* const mode = owned.get();
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    bool closeMayEnd = false;
    bool detaching = false;
    bool detachMayEnd = false;
    // signal sets a flag and wakes the waiters. await waits up to 30 s and returns false on
    // timeout, which the ASSERTs turn into a failure instead of a hang.
    const auto signal = [&](bool* flag) {
        std::lock_guard<std::mutex> lock(mutex);
        *flag = true;
        changed.notify_all();
    };
    const auto await = [&](const bool* flag) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return *flag; });
    };
    // The close blocks its closing thread until the test lets it end.
    mode->onClose = [&] {
        signal(&closing);
        await(&closeMayEnd);
    };
    Tolvane::RetirePlayMode(std::move(owned));
    ASSERT_TRUE(await(&closing));

    std::atomic<int> detached{0};
    std::thread service([&] {
        // Walks the modes whose close is under way. The callback blocks inside the walk, so the
        // mode stays held until detachMayEnd.
        Tolvane::ForEachClosingMode([&](Tolvane::IPlayMode* closingMode) {
            EXPECT_EQ(closingMode, mode);
            ++detached;
            signal(&detaching);
            await(&detachMayEnd);
            EXPECT_EQ(closingMode->GetPort(), kPort) << "deleted while a detach held it";
        });
    });
    ASSERT_TRUE(await(&detaching));
    signal(&closeMayEnd);
    // The drain returns true because the close has finished. The mode survives because the walk
    // still holds it.
    EXPECT_TRUE(Tolvane::DrainRetiredPlayModes()) << "the close waited for the detach";
    EXPECT_EQ(g_deleted.load(), 0);
    signal(&detachMayEnd);
    service.join();
    // Once the walk lets go, this drain deletes the mode.
    Tolvane::DrainRetiredPlayModes();
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_EQ(detached.load(), 1);
    // A mode deleted is walked no more.
    Tolvane::ForEachClosingMode([&](Tolvane::IPlayMode*) { ++detached; });
    EXPECT_EQ(detached.load(), 1);
}

// A stream stop queued for the closing threads (a seek's old stream) holds a share of its
// device: the owner that lets go of the device meanwhile (the device manager going) leaves it
// to the stop, which runs on a whole device, and the device goes with the stop.
TEST_F(PlayModeTest, AStopQueuedForLaterHoldsItsDevice)
{
    struct Watch {
        std::atomic<bool> alive{true};
        std::atomic<int> stops{0};
        std::atomic<int> stopsOnAWholeDevice{0};
    };
    class StopWatchingDevice final : public testsupport::NullDevice {
    public:
        explicit StopWatchingDevice(std::shared_ptr<Watch> watch) : m_watch(std::move(watch)) {}
        ~StopWatchingDevice() override { m_watch->alive = false; }
        bool StopPlayBack(long) override
        {
            ++m_watch->stops;
            // Counts the stops made before the device's destructor has run.
            m_watch->stopsOnAWholeDevice += m_watch->alive ? 1 : 0;
            return true;
        }

    private:
        std::shared_ptr<Watch> m_watch;
    };

    // Every closing thread is held by a close, so the stop waits in the queue.
    constexpr int kClosingThreads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int closing = 0;
    bool closesMayEnd = false;
    // Each retired mode's close blocks and so occupies one closing thread until closesMayEnd is
    // set.
    for (int i = 0; i < kClosingThreads; ++i) {
        auto mode = MakeMode();
        mode->onClose = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++closing;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return closesMayEnd; });
        };
        Tolvane::RetirePlayMode(std::move(mode));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return closing == kClosingThreads; }));
    }

    auto watch = std::make_shared<Watch>();
    auto device = std::make_shared<StopWatchingDevice>(watch);
    // The stop for stream 7 is queued behind the blocked closes on the shared closing threads, and
    // it holds its own share of the device.
    Tolvane::StopDeviceStreamLater(Tolvane::ShareModeThreads(), device, 7, &Tolvane::IDevice::StopPlayBack);
    device.reset();  // the owner goes first
    EXPECT_TRUE(watch->alive.load()) << "nothing holds the device for its queued stop";
    {
        std::lock_guard<std::mutex> lock(mutex);
        closesMayEnd = true;
        changed.notify_all();
    }
    // The drain lets the closes finish. The queued stop then runs once on the live device and
    // drops the device's last share.
    ASSERT_TRUE(Tolvane::DrainRetiredPlayModes());
    EXPECT_EQ(watch->stops.load(), 1);
    EXPECT_EQ(watch->stopsOnAWholeDevice.load(), 1);
    EXPECT_FALSE(watch->alive.load()) << "the device outlived its last share";
}

}  // namespace
// A window taken off a host-drawing mode gets no picture after RemoveWindow returned, even
// while the decode thread hands a picture to the mode's windows: it ends cleared.
TEST_F(PlayModeTest, AWindowTakenOffGetsNoPictureAfterwards)
{
    auto mode = MakeMode(true);
    // Delays each picture handed to sorquin by 5 ms. This widens the span in which a picture is in
    // flight while RemoveWindow runs.
    sorquin->pictureDelayMs = 5;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(mode->AddWindow(0));
        ASSERT_TRUE(mode->AddWindow(1));
        sorquin->TakeShown();
        std::atomic<bool> decoding{true};
        std::atomic<int> decoded{0};
        std::thread decoder([&] {
            // Ids start at 1000 times (round + 1), so each round's frames are new to the frame
            // dedupe.
            for (uint32_t id = 1000 * (round + 1); decoding.load(); ++id) {
                Decode(*mode, Picture(uint8_t(id)), Frame(id, 1, 0));
                ++decoded;
            }
        });
        // Waits for two decodes, so both windows have been shown pictures before window 1 is
        // removed.
        while (decoded.load() < 2) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(mode->RemoveWindow(1));
        // Taken right after RemoveWindow returns, so it holds every entry shown up to the return.
        const auto shown = sorquin->TakeShown();
        decoding = false;
        decoder.join();
        // Window 1's last entry up to the return is the clearing one.
        int last = -1;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i].winID == 1) {
                last = int(i);
            }
        }
        ASSERT_GE(last, 0);
        EXPECT_FALSE(shown[size_t(last)].picture) << "a picture reached the window after it was cleared";
        // Entries shown after the return come from the decoder that is still running, and all of
        // them must be for window 0.
        for (const auto& later : sorquin->TakeShown()) {
            EXPECT_NE(later.winID, 1) << "a picture reached the window after RemoveWindow returned";
        }
        // Window 0 is removed as well, so the next round adds both windows afresh.
        ASSERT_TRUE(mode->RemoveWindow(0));
    }
}

}  // namespace playtest
