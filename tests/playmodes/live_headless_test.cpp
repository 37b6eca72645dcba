// A live play mode on the simulated device's live channel, decoded by the player library
// into a window of the window module, headless: the picture moves, a screenshot is saved
// in the build folder, and modes are closed while frames arrive.
#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLibrary>
#include <QWidget>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include <tolvane/IPlayerMgr.h>

#include <ISorquin.h>

#include "TestHost.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "playermgr.h"
#include "playmoderetire.h"
#include "quillnet.h"
#include "quillnetdev.h"
#include "realvideomode.h"

namespace {

// The player entry points copied from the real player library into the host under "play"; a name
// the library lacks fails the test but is still entered as null.
const char* const kPlayFunctions[] = {
    "PLAY_GetFreePort", "PLAY_SetSecurityKey", "PLAY_SetStreamOpenMode", "PLAY_OpenStream", "PLAY_SetEngine",
    "PLAY_Play", "PLAY_SetPlaySpeed", "PLAY_SetDemuxCallBack", "PLAY_SetVisibleDecodeCallBack",
    "PLAY_SetDataCallBack", "PLAY_SetEncTypeChangeCallBackEx", "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun",
    "PLAY_GetPictureSize", "PLAY_SetPlayMethod", "PLAY_SetColor", "PLAY_InputData", "PLAY_Stop",
    "PLAY_CloseStream", "PLAY_ResetSourceBuffer", "PLAY_ReleasePort", "PLAY_SetDisplayRegion",
    "PLAY_ChooseFrame", "PLAY_StopSoundShare", "PLAY_PlaySoundShare", "PLAY_ChooseAudio", "PLAY_AdjustWaveAudio",
    "PLAY_ReadPicture",
};

const char* const kScaleFunctions[] = {"SCALE_open", "SCALE_start", "SCALE_close"};

// The network client entry points, taken from the simulator library and entered under "Quillnet".
const char* const kClientFunctions[] = {
    "CLIENT_Init", "CLIENT_Cleanup", "CLIENT_GetLastError", "CLIENT_SetGDPREnable", "CLIENT_SetNetworkParam",
    "CLIENT_SetAutoReconnect", "CLIENT_SetDVRMessCallBack", "CLIENT_SetSubconnCallBack", "CLIENT_LogOpen",
    "CLIENT_LoginEx2", "CLIENT_Logout", "CLIENT_QuerySystemInfo", "CLIENT_RealPlayEx",
    "CLIENT_SetRealDataCallBack", "CLIENT_StopRealPlay", "CLIENT_GetStatiscFlux", "CLIENT_MakeKeyFrame",
};

// Puts the named functions of a library into the host's resolve table under the module name.
bool FillFromLibrary(testsupport::TestHost& host, const char* path, const char* module,
                     const std::vector<const char*>& names, void** handle)
{
    *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW, a library with unresolved symbols fails here rather than at a later call;
    // RTLD_LOCAL keeps its symbols out of libraries loaded after it.
    if (*handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    for (const char* name : names) {
        void* address = dlsym(*handle, name);
        // A missing symbol is reported but not fatal: the loop goes on and the function still
        // returns true, so SetUp continues with the names it found.
        EXPECT_NE(address, nullptr) << name;
        host.SetFunction(module, name, address);
    }
    return true;
}

// Polls done and lets Qt handle events for up to 10 ms between polls, so windows paint and queued
// work runs. done is checked at least once, and the answer is false once more than timeoutMs has
// passed.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Samples every second pixel in each direction; for two 640 x 360 grabs that is 320 x 180 = 57600
// samples, so the 0.001 threshold in the first test needs at least 58 changed pixels.
double ChangedShare(const QImage& a, const QImage& b)
{
    // Different sizes or a null first grab count as no change, so a failed Grab never looks like
    // movement.
    if (a.size() != b.size() || a.isNull()) {
        return 0.0;
    }
    int64_t changed = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2) {
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return double(changed) / double((a.height() / 2) * (a.width() / 2));
}

// Samples every fourth pixel in each direction and returns the whole percentage whose colour bits,
// with alpha masked off, are not all zero: 300 coloured of 920 samples gives 300 * 100 / 920 = 32.
// An empty image gives 0.
int ColouredShare(const QImage& image)
{
    int64_t coloured = 0;
    int64_t all = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            coloured += (image.pixel(x, y) & 0xffffffu) != 0 ? 1 : 0;
            ++all;
        }
    }
    return all > 0 ? int(coloured * 100 / all) : 0;
}

// Counts frame-decoded reports and reads the mode's frame record from the pool thread.
struct FrameListener {
    std::atomic<int> decoded{0};
    std::atomic<int> recordsRead{0};
    void OnDecoded(Tolvane::IPlayMode* mode, long)
    {
        Tolvane::PlayFrameRecord record;
        // The record is tried before decoded is counted, so recordsRead can fall behind decoded
        // when a report comes without a readable record.
        if (mode->GetFrameRecord(&record, 0)) {
            ++recordsRead;
        }
        ++decoded;
    }
};

// The window module with a hold on clearing: while held, what would clear a window (a null
// picture, video turned off) waits until Apply, so a test can look at a window in the time
// between its mode's close and its clearing.
class HeldClears final : public ISorquin {
public:
    // Every call that does not clear a window goes to the loaded module unchanged.
    explicit HeldClears(Foundation::CSharedPtr<ISorquin> real) : m_real(std::move(real)) {}

    void Hold() { m_holding = true; }
    // Ends the hold first, then turns video off for each held window in the order the clears came
    // in; a window held twice is cleared twice.
    void Apply()
    {
        m_holding = false;
        for (int winID : m_held) {
            m_real->SetVideoState(winID, false);
        }
        m_held.clear();
    }

    void SetBackgroundWidget(QWidget* widget) override { m_real->SetBackgroundWidget(widget); }
    void SetContentWidget(QWidget* widget) override { m_real->SetContentWidget(widget); }
    void ReleaseWindows() override { m_real->ReleaseWindows(); }
    void MoveWindows(int dx, int dy) override { m_real->MoveWindows(dx, dy); }
    void ViewActivated() override { m_real->ViewActivated(); }
    void WindowStateChanged() override { m_real->WindowStateChanged(); }
    bool IsWindowValid(int winID) override { return m_real->IsWindowValid(winID); }
    void* GetWindowHandle(int winID) override { return m_real->GetWindowHandle(winID); }
    bool ShowFrame(int winID, const unsigned char* rgb32, long size, int count, const SorquinFrameInfo* info) override
    {
        // Only a null picture is held; real pictures still reach the module while clears wait.
        if (rgb32 == nullptr && m_holding) {
            m_held.push_back(winID);
            return true;
        }
        return m_real->ShowFrame(winID, rgb32, size, count, info);
    }
    bool BeginFrame(int winID, int width, int height, PLAY_SINK_PICTURE* picture) override
    {
        return m_real->BeginFrame(winID, width, height, picture);
    }
    void EndFrame(int winID, const PLAY_SINK_PICTURE* picture, bool written,
                  std::shared_ptr<SorquinPictureSource> source) override
    {
        m_real->EndFrame(winID, picture, written, std::move(source));
    }
    void SetVideoState(int winID, bool showsVideo) override
    {
        if (!showsVideo && m_holding) {
            m_held.push_back(winID);
            return;
        }
        m_real->SetVideoState(winID, showsVideo);
    }
    void SetOverlayState(int winID, bool drawsOverlays) override { m_real->SetOverlayState(winID, drawsOverlays); }
    bool SaveSnapshot(int winID, Json::Value element) override { return m_real->SaveSnapshot(winID, element); }
    std::string GetSnapshotData(int winID) override { return m_real->GetSnapshotData(winID); }
    QWidget* GetWindowWidget(int winID) override { return m_real->GetWindowWidget(winID); }

private:
    Foundation::CSharedPtr<ISorquin> m_real;
    std::atomic<bool> m_holding{false};
    std::vector<int> m_held;  // the closing thread (here, the test's) only
};

// Decodes a "data:image/png;base64," snapshot. Any other text, including the empty answer of a
// cleared window, gives a null image, which the tests read as nothing shown.
QImage SnapshotOf(ISorquin& windows, int winID)
{
    const std::string data = windows.GetSnapshotData(winID);
    const std::string prefix = "data:image/png;base64,";
    QImage image;
    if (data.compare(0, prefix.size(), prefix) == 0) {
        image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data.substr(prefix.size()))), "PNG");
    }
    return image;
}

class LiveHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host = std::make_unique<testsupport::TestHost>();
        Tolvane::SetUpModuleLogger(Context());

        // The window module, through its entry points.
        m_sorquinLibrary.setFileName(QStringLiteral(SORQUIN_LIBRARY_PATH));
        ASSERT_TRUE(m_sorquinLibrary.load()) << m_sorquinLibrary.errorString().toStdString();
        // InitModule and LoadImplObjects must both succeed before the module's ISorquin can be
        // queried; ClearModule is kept for TearDown.
        auto init = reinterpret_cast<void (*)(HostContext*)>(m_sorquinLibrary.resolve("InitModule"));
        auto load = reinterpret_cast<bool (*)(HostContext*, const char*)>(m_sorquinLibrary.resolve("LoadImplObjects"));
        m_clear = reinterpret_cast<void (*)(void*)>(m_sorquinLibrary.resolve("ClearModule"));
        ASSERT_TRUE(init && load && m_clear);
        init(Context());
        ASSERT_TRUE(load(Context(), ""));
        sorquin = m_host->QueryService<ISorquin>(Foundation::TypeName::ISorquin);
        ASSERT_TRUE(sorquin.get() != nullptr);

        ASSERT_TRUE(FillFromLibrary(*m_host, PLAY_LIBRARY_PATH, "play",
                                    std::vector<const char*>(std::begin(kPlayFunctions), std::end(kPlayFunctions)),
                                    &m_play));
        ASSERT_TRUE(FillFromLibrary(*m_host, QUILLNET_LIBRARY_PATH, "Quillnet",
                                    std::vector<const char*>(std::begin(kClientFunctions), std::end(kClientFunctions)),
                                    &m_quillnet));
        ASSERT_TRUE(FillFromLibrary(*m_host, SCALE_LIBRARY_PATH, "swscale",
                                    std::vector<const char*>(std::begin(kScaleFunctions), std::end(kScaleFunctions)),
                                    &m_scale));
        // The simulator is reset and given its devices folder before any login, so each test
        // starts from the same simulated devices.
        reinterpret_cast<void (*)()>(dlsym(m_quillnet, "QNSIM_Reset"))();
        reinterpret_cast<void (*)(const char*)>(dlsym(m_quillnet, "QNSIM_SetDevicesFolder"))(DEVICES_DIR);

        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        manager = m_host->QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
        ASSERT_TRUE(manager.get() != nullptr);

        content = std::make_unique<QWidget>();
        content->resize(640, 360);
        content->show();
        sorquin->SetContentWidget(content.get());
        const std::string answer = m_host->CallMethod(
            "setVideoWindowLayout", "{\"rows\":1,\"columns\":2,\"left\":0,\"top\":0,\"width\":640,\"height\":360}");
        // The method answers in text, and only the presence of "true" is checked.
        ASSERT_NE(answer.find("true"), std::string::npos) << answer;

        Tolvane::CQuillnetDev::CQuillnetDeviceFactory factory;
        device.reset(factory.CreateDevice(Context(), ""));
        // A login result of 0 is the success case here.
        ASSERT_EQ(device->LoginDevice("127.0.0.1", 37777, 37777, "admin", "admin123", 0, 0), 0);
    }

    void TearDown() override
    {
        // The manager is null when SetUp stopped before querying it, so windows are closed only
        // when it exists.
        if (manager.get() != nullptr) {
            manager->CloseWindow(0);
            manager->CloseWindow(1);
        }
        Tolvane::DrainRetiredPlayModes();  // the modes stop their streams before the device goes
        manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
        // Module tasks are drained after the manager's share is dropped and before the device logs
        // out.
        Tolvane::DrainModuleTasks();
        if (device) {
            device->LogoutDevice();
            device.reset();
        }
        sorquin = Foundation::CSharedPtr<ISorquin>();
        m_host->ClearMethods();
        m_host->ClearObjects();
        // ClearModule runs while the library is still loaded; the library is unloaded last, after
        // the host and the content widget are gone.
        if (m_clear != nullptr) {
            m_clear(Context());
        }
        m_host->StopWorker();
        Tolvane::SetModuleLogger(nullptr);
        m_host.reset();
        content.reset();
        m_sorquinLibrary.unload();
    }

    HostContext* Context() { return m_host->Context(); }

    template <typename F>
    F PlayFunction(const char* name)
    {
        // Looks a function up in the player library opened in SetUp, for calls the test makes
        // without going through the host.
        return reinterpret_cast<F>(dlsym(m_play, name));
    }

    // A live mode of the channel drawn into the window, filed with the manager.
    Tolvane::CRealVideoMode* Connect(int winID, int channel, FrameListener* listener)
    {
        auto mode = Tolvane::MakePlayMode<Tolvane::CRealVideoMode>(Context(), false, sorquin->GetWindowHandle(winID),
                                                                    false);
        if (listener != nullptr) {
            // The decode listener is attached before the stream connects, so the first decoded
            // frame is counted too.
            mode->AttachFrameDecoded(Tolvane::IPlayMode::FrameDecodedHandler(listener, &FrameListener::OnDecoded));
        }
        if (!mode->ConnectRealVideo(device.get(), channel, -1, 2, 0)) {
            // On a failed connect the mode is closed and its only share dropped on return, so
            // nothing is filed with the manager.
            mode->Close();
            return nullptr;
        }
        manager->AttachPlayMode(winID, mode.get());
        return mode.get();  // the manager's share keeps it
    }

    QImage Grab(int winID)
    {
        QWidget* widget = sorquin->GetWindowWidget(winID);
        return widget != nullptr ? widget->grab().toImage() : QImage();
    }

    Foundation::CSharedPtr<ISorquin> sorquin;
    Foundation::CSharedPtr<Tolvane::IPlayerMgr> manager;
    std::unique_ptr<Tolvane::IDevice> device;
    std::unique_ptr<QWidget> content;

private:
    std::unique_ptr<testsupport::TestHost> m_host;
    QLibrary m_sorquinLibrary;
    void (*m_clear)(void*) = nullptr;
    void* m_play = nullptr;
    void* m_quillnet = nullptr;
    void* m_scale = nullptr;
};

TEST_F(LiveHeadlessTest, LiveChannelMovesInTheWindow)
{
    FrameListener listener;
    Tolvane::CRealVideoMode* mode = Connect(0, 0, &listener);
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(Connect(1, 3, nullptr) != nullptr) << "the I420 channel";

    // Both windows must hold a snapshot before the first grab, so that first is a drawn picture
    // and not an empty window.
    ASSERT_TRUE(WaitFor([&] { return !sorquin->GetSnapshotData(0).empty() && !sorquin->GetSnapshotData(1).empty(); },
                        60000));
    const QImage first = Grab(0);
    // The picture moves once more frames are decoded; a loaded machine may take its time.
    QImage later;
    EXPECT_TRUE(WaitFor([&] {
        // The test grabs only after more than five decodes, so a grab taken too early is never
        // compared.
        if (listener.decoded.load() <= 5)
            return false;
        later = Grab(0);
        return ChangedShare(first, later) > 0.001;
    }, 60000)) << "the test picture does not move; decoded " << listener.decoded.load();
    EXPECT_GT(ColouredShare(later), 20);
    EXPECT_GT(ColouredShare(Grab(1)), 20);
    EXPECT_GT(listener.recordsRead.load(), 0);
    Tolvane::PlayFrameRecord record;
    ASSERT_TRUE(mode->GetFrameRecord(&record, 0));
    EXPECT_GT(record.width, 0);
    EXPECT_GT(record.height, 0);
    EXPECT_GT(mode->GetFrameRate(), 0);
    // Frame rate and flux come from the running stream, so they are checked while the mode is
    // still open.
    EXPECT_GT(mode->GetStatiscFlux(), 0);

    const QString shot = QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("live-play-mode.png"));
    EXPECT_TRUE(content->grab().save(shot, "PNG")) << shot.toStdString();

    EXPECT_TRUE(manager->CloseWindow(0));
    EXPECT_EQ(manager->GetOpenPlayMode(0), nullptr);
    EXPECT_TRUE(sorquin->GetSnapshotData(0).empty()) << "the closed window is cleared";
}

// With host drawing (compatibility mode) the mode converts each picture at the size its
// window shows, and the window's snapshot is still the decoded picture at its own size.
TEST_F(LiveHeadlessTest, HostDrawingShowsAtTheWindowsSizeAndSnapshotsAtThePictures)
{
    Context()->SetCompatibilityFlag(1);
    Tolvane::CRealVideoMode* mode = Connect(0, 0, nullptr);
    ASSERT_NE(mode, nullptr);
    Tolvane::PlayFrameRecord record;
    ASSERT_TRUE(WaitFor([&] { return mode->GetFrameRecord(&record, 0) && !sorquin->GetSnapshotData(0).empty(); },
                        60000));
    // The window's shown area, taken as its widget size less two pixels each way. The picture must
    // differ from it, or the snapshot size check below could not tell the two apart.
    const QSize window = sorquin->GetWindowWidget(0)->size() - QSize(2, 2);
    ASSERT_NE(QSize(record.width, record.height), window) << "the picture would not be scaled";

    const std::string data = sorquin->GetSnapshotData(0);
    QImage snapshot;
    // substr(22) drops the 22-character "data:image/png;base64," prefix that SnapshotOf compares
    // against.
    ASSERT_TRUE(snapshot.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data.substr(22))), "PNG"));
    EXPECT_EQ(snapshot.size(), QSize(record.width, record.height));
    EXPECT_GT(ColouredShare(snapshot), 20);
    EXPECT_GT(ColouredShare(Grab(0)), 20);

    EXPECT_TRUE(manager->CloseWindow(0));
    EXPECT_TRUE(sorquin->GetSnapshotData(0).empty()) << "the closed window is cleared";
}

// A window keeps showing its mode's last picture from the mode's close until it is cleared.
// A snapshot taken then must not read the picture of another mode whose port took the
// closed port's number: it is the window's own picture.
TEST_F(LiveHeadlessTest, ASnapshotNeverReadsAnotherModesPortThatTookTheClosedPortsNumber)
{
    Context()->SetCompatibilityFlag(1);
    // The wrapper keeps a share of the loaded module and is handed to the host in a shared pointer
    // of its own.
    auto* windows = new HeldClears(sorquin);
    ASSERT_TRUE(Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin,
                                               Foundation::CSharedPtr<ISorquin>(windows)));

    Tolvane::CRealVideoMode* first = Connect(0, 0, nullptr);
    ASSERT_NE(first, nullptr);
    Tolvane::PlayFrameRecord firstRecord;
    ASSERT_TRUE(WaitFor([&] { return first->GetFrameRecord(&firstRecord, 0) && !SnapshotOf(*windows, 0).isNull(); },
                        60000));
    // The closed mode's port number, which the second mode must get back.
    const int32_t port = first->GetPort();
    ASSERT_NE(port, 0);

    // From here window 0's clear is held, so the window keeps the first mode's last picture after
    // Close.
    windows->Hold();
    first->Close();  // window 0 still shows the mode's last picture

    // The player hands numbers out in turn: the next one asked for is the closed port's.
    auto getFreePort = PlayFunction<int32_t (*)(int32_t*)>("PLAY_GetFreePort");
    auto releasePort = PlayFunction<int32_t (*)(int32_t)>("PLAY_ReleasePort");
    ASSERT_TRUE(getFreePort != nullptr && releasePort != nullptr);
    // Gives the number handed out after number: one more, wrapping to 1 at PLAY_MAX_PORTS and
    // stepping over PLAY_FIXED_PORT. If port is 5 and a take returns 4, then following(4) is 5 and
    // the loop stops, leaving 5 for the next Connect.
    const auto following = [](int32_t number) {
        const int32_t next = number + 1 >= PLAY_MAX_PORTS ? 1 : number + 1;
        return next == PLAY_FIXED_PORT ? next + 1 : next;
    };
    for (int tries = 0;; ++tries) {
        // Two full turns of the numbers bound the search, and each number taken is released at
        // once so it stays free.
        ASSERT_LT(tries, 2 * PLAY_MAX_PORTS);
        int32_t taken = 0;
        ASSERT_EQ(getFreePort(&taken), 1);
        ASSERT_EQ(releasePort(taken), 1);
        if (following(taken) == port) {
            break;
        }
    }
    Tolvane::CRealVideoMode* second = Connect(1, 3, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->GetPort(), port);
    Tolvane::PlayFrameRecord secondRecord;
    ASSERT_TRUE(WaitFor([&] { return second->GetFrameRecord(&secondRecord, 0) && !SnapshotOf(*windows, 1).isNull(); },
                        60000));
    // The two channels must decode at different sizes; that is what lets the snapshot's size show
    // whose picture it is.
    ASSERT_NE(QSize(secondRecord.width, secondRecord.height), QSize(firstRecord.width, firstRecord.height));

    const QImage snapshot = SnapshotOf(*windows, 0);
    ASSERT_FALSE(snapshot.isNull()) << "the window still shows the closed mode's picture";
    EXPECT_NE(snapshot.size(), QSize(secondRecord.width, secondRecord.height))
        << "window 0's snapshot is the picture of the port that took the number";
    EXPECT_EQ(snapshot.size(), sorquin->GetWindowWidget(0)->size() - QSize(2, 2)) << "the picture window 0 shows";

    // Apply turns video off for window 0, the clear that Close asked for.
    windows->Apply();
    EXPECT_TRUE(SnapshotOf(*windows, 0).isNull()) << "the closed mode's window is cleared";
}

// Modes are closed and let go of while the device feeds them and frame tasks run. Each mode
// has a listener of its own, kept until the modes' closes are drained; a loaded machine may
// take its time to decode, so the waits are generous and say which mode was late.
TEST_F(LiveHeadlessTest, ClosingWhileFramesArriveIsClean)
{
    constexpr int kDecodeLimitMs = 60000;
    // A deque keeps each listener at its address as more are added, and the modes' handlers point
    // at them until the drains below.
    std::deque<FrameListener> listeners;
    // Six rounds use channels 0, 1, 2, 3, 0, 1; rounds 1, 3 and 5 add a replacing mode, so nine
    // modes in all.
    for (int round = 0; round < 6; ++round) {
        FrameListener& first = listeners.emplace_back();
        ASSERT_NE(Connect(0, round % 4, &first), nullptr) << round;
        ASSERT_TRUE(WaitFor([&] { return first.decoded.load() > 2; }, kDecodeLimitMs))
            << "round " << round << ": three pictures of channel " << round % 4 << ", decoded "
            << first.decoded.load();
        if (round % 2 == 1) {
            // A new mode replaces the playing one in the window, and is closed once it decodes.
            FrameListener& second = listeners.emplace_back();
            ASSERT_NE(Connect(0, (round + 1) % 4, &second), nullptr) << round;
            ASSERT_TRUE(WaitFor([&] { return second.decoded.load() > 0; }, kDecodeLimitMs))
                << "round " << round << ": a picture of the replacing mode on channel " << (round + 1) % 4;
        }
        // Closing the window lets go of whichever mode it shows while the device is still feeding
        // it.
        EXPECT_TRUE(manager->CloseWindow(0));
    }
    // Both drains finish before listeners goes out of scope, so no retired mode can reach a
    // listener that is gone.
    Tolvane::DrainRetiredPlayModes();
    Tolvane::DrainModuleTasks();
    EXPECT_TRUE(manager->GetModeMap().empty());
}

}  // namespace
