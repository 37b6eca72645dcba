// Teardowns race with the device library's data callbacks: the page's services over the real
// player library and the device library stand-in, whose data hook holds a callback in flight
// (inside the stream's gate, on its way into a play mode) while a teardown runs. Whatever ends
// the window's source (logout, a failed re-login, the device manager's release, exit, the
// window's close, a smaller layout, a switch to another source), right after the start, while
// streaming, or while the mode's own stop is already under way, no mode may be freed while its
// stream can still call it; the sanitizer passes run this program.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/Signal.h>
#include <foundation/TypeNames.h>

#include <tolvane/IDeviceMgr.h>

#include <play/playsdk.h>

#include "TestHost.h"
#include "hookgate.h"
#include "devicemgr.h"
#include "fakedevice.h"
#include "localplayctrl.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "playbackctrl.h"
#include "playbackmode.h"
#include "playerctrl.h"
#include "playermgr.h"
#include "playmoderetire.h"
#include "quillnetdev.h"
#include "realtimestreamctrl.h"
#include "realvideomode.h"
#include "sinksorquin.h"
#include "timer.h"

namespace {

using testsupport::kPlayFunctions;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceFunctions[] = {
    "CLIENT_Init", "CLIENT_Cleanup", "CLIENT_GetLastError", "CLIENT_SetGDPREnable", "CLIENT_SetNetworkParam",
    "CLIENT_SetAutoReconnect", "CLIENT_SetDVRMessCallBack", "CLIENT_SetSubconnCallBack", "CLIENT_LogOpen",
    "CLIENT_LoginEx2", "CLIENT_Logout", "CLIENT_QuerySystemInfo", "CLIENT_SetDeviceMode",
    "CLIENT_PlayBackByTimeEx2", "CLIENT_PlayBackByRecordFileEx2", "CLIENT_StopPlayBack", "CLIENT_SetPlayBackSpeed",
    "CLIENT_RealPlayEx", "CLIENT_SetRealDataCallBack", "CLIENT_StopRealPlay", "CLIENT_GetStatiscFlux",
    "CLIENT_MakeKeyFrame",
};

constexpr int kWindows = 16;

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A window module with kWindows windows, each drawing into its own counting sink, and the
// "ViewNodeChange" signal of a layout.
class WindowsSorquin final : public testsupport::FakeSorquin {
public:
    WindowsSorquin()
    {
        for (int i = 0; i < kWindows; ++i) {
            m_sinks[i] = PLAY_VIDEO_SINK{&WindowsSorquin::Draw, &pictures[i]};
        }
    }
    bool IsWindowValid(int winID) override { return winID >= 0 && winID < kWindows; }
    void* GetWindowHandle(int winID) override { return IsWindowValid(winID) ? &m_sinks[winID] : nullptr; }

    std::array<std::atomic<int>, kWindows> pictures{};
    Foundation::CSignal2<int, enum __ViewListEvent, Foundation::CNolockPolicy> viewNode;

private:
    static void Draw(void* user, const uint8_t* rgb32, int32_t, int32_t, int32_t)
    {
        if (rgb32 != nullptr) {
            ++*static_cast<std::atomic<int>*>(user);
        }
    }
    std::array<PLAY_VIDEO_SINK, kWindows> m_sinks{};
};

enum class Source { LiveMain, LiveSub, Playback, LocalFile };
enum class Teardown { Logout, FailedRelogin, DeviceMgrRelease, Exit, WindowClose, LayoutShrink, SourceSwitch };
enum class Moment { RightAfterStart, WhileStreaming, StopUnderWay };

const char* Name(Source s)
{
    static const char* const kNames[] = {"LiveMain", "LiveSub", "Playback", "LocalFile"};
    return kNames[static_cast<int>(s)];
}
const char* Name(Teardown t)
{
    static const char* const kNames[] = {"Logout",     "FailedRelogin", "DeviceMgrRelease", "Exit",
                                         "WindowClose", "LayoutShrink",  "SourceSwitch"};
    return kNames[static_cast<int>(t)];
}
const char* Name(Moment m)
{
    static const char* const kNames[] = {"RightAfterStart", "WhileStreaming", "StopUnderWay"};
    return kNames[static_cast<int>(m)];
}

bool FromDevice(Source s)
{
    return s != Source::LocalFile;
}

// The next picture of a port left running, delivered when the static objects of the process
// go, as the port's worker delivers it when nothing stopped the port: made before any static
// object of the module (a function-local static made on first use), it is destroyed after
// all of them.
class LatePicture {
public:
    void Arm(Tolvane::CPlayMode* mode, int32_t port)
    {
        m_port = port;
        m_mode.store(mode);
    }
    ~LatePicture()
    {
        Tolvane::CPlayMode* const mode = m_mode.load();
        if (mode == nullptr) {
            return;
        }
        static uint8_t planes[3][16 * 16] = {};
        FRAME_DECODE_INFO picture{{planes[0], planes[1], planes[2]}, {16, 8, 8}, 16, 16};
        FRAME_INFO_EX frame{};
        frame.type = 0;
        frame.frameId = 0x7ffffff0u;  // never one the port numbered
        frame.width = 16;
        frame.height = 16;
        Tolvane::CPlayMode::VisibleDecodeCallBack(m_port, &picture, &frame, mode);
    }

private:
    std::atomic<Tolvane::CPlayMode*> m_mode{nullptr};
    int32_t m_port = 0;
};
LatePicture g_latePicture;

struct DecodedCount {
    void OnDecoded(Tolvane::IPlayMode*, long) { ++count; }
    std::atomic<long> count{0};
};

class ServicesOnDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host = std::make_unique<testsupport::TestHost>();
        Tolvane::SetUpModuleLogger(Context());
        ASSERT_TRUE(testsupport::FillFromLibrary(*m_host, PLAY_LIBRARY_PATH, "play", kPlayFunctions, &m_play));
        ASSERT_TRUE(
            testsupport::FillFromLibrary(*m_host, QUILLNET_LIBRARY_PATH, "Quillnet", kDeviceFunctions, &m_quillnet));
        Sim<void()>("QNSIM_Reset")();
        Sim<void(const char*)>("QNSIM_SetDevicesFolder")(DEVICES_DIR);
        Sim<void(void (*)(long, void*), void*)>("QNSIM_SetDataHook")(&testsupport::HookGate::Hook, &gate);

        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(DEVICES_DIR "/demo/streams/live-ch3-Main.qvp"),
                                m_folder.filePath(QStringLiteral("clip.rkv"))));
        m_clip = m_folder.filePath(QStringLiteral("clip.rkv")).toStdString();

        sorquin = new WindowsSorquin();
        Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin,
                                       Foundation::CSharedPtr<ISorquin>(sorquin));
        Foundation::AddHostSignal(Context(), "ViewNodeChange", &sorquin->viewNode);
        Tolvane::CDeviceMgr::CreateSvrObject(Context(), "");
        Tolvane::CTimer::CreateSvrObject(Context(), "");
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        Tolvane::CRealtimeStreamCtrl::CreateSvrObject(Context(), "");
        Tolvane::CPlaybackCtrl::CreateSvrObject(Context(), "");
        Tolvane::CLocalPlayCtrl::CreateSvrObject(Context(), "");
        Tolvane::PlayerCtrl::CreateSvrObject(Context(), "");
        m_host->EmitImplComLoaded();
        sorquin->viewNode.Emit(0, ViewNodeJoined);
        ASSERT_EQ(Login("admin123"), 0);
    }

    void TearDown() override
    {
        gate.Release();
        if (!m_exited) {
            Exit();
        }
        Sim<void(void (*)(long, void*), void*)>("QNSIM_SetDataHook")(nullptr, nullptr);
        Tolvane::SetModuleLogger(nullptr);
        m_host->StopWorker();
        m_host.reset();
        EXPECT_EQ(Sim<int()>("QNSIM_ActiveStreams")(), 0);
    }

    template <class Fn> Fn* Sim(const char* name)
    {
        auto* fn = reinterpret_cast<Fn*>(dlsym(m_quillnet, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    HostContext* Context() { return m_host->Context(); }
    testsupport::TestHost& Host() { return *m_host; }

    Json::Value Call(const std::string& method, const std::string& params)
    {
        const std::string reply = m_host->CallMethod(method, params);
        Json::Value parsed;
        EXPECT_TRUE(Foundation::JsonParse(reply, parsed)) << reply;
        return Foundation::JsonMember(parsed, "result");
    }

    // A call of another window, made while one window's device call is held.
    struct OtherCall {
        const char* method;
        const char* params;
        bool control;  // answers true
    };
    // Window 1's controls and question.
    static constexpr OtherCall kWindowOneCalls[] = {
        {"setSpeed", R"({"winID":1,"speed":2})", true},
        {"pause", R"({"winID":1})", true},
        {"resume", R"({"winID":1})", true},
        {"getResolution", R"({"winID":1})", false},
    };
    // Whether the call answers (true for a control) within a generous bound on a loaded machine;
    // a call held up by the held one waits as long as it, so the gate is let go then.
    bool AnswersMeanwhile(const OtherCall& other, testsupport::HookGate& held)
    {
        std::atomic<bool> answered{false};
        std::thread call([&] {
            const Json::Value result = Call(other.method, other.params);
            EXPECT_TRUE(!other.control || result == true) << other.method << ": " << Foundation::JsonFastText(result);
            answered = true;
        });
        const bool inTime = WaitFor([&] { return answered.load(); }, 3000);
        if (!inTime) {
            held.Release();
        }
        call.join();
        return inTime;
    }

    Json::Value Login(const std::string& password)
    {
        return Call("LoginDevice", R"({"ip":"127.0.0.1","port":37777,"userName":"admin","password":")" + password
                                       + R"(","loginSpacCap":0})");
    }

    // Runs the teardown on a thread of its own while a data callback is held in flight, then
    // lets the callback into its mode. A mode freed too early is freed while the callback is
    // held: the closes get a chance to get that far first.
    void RaceWithHeldCallback(const std::function<void()>& teardown)
    {
        std::thread running(teardown);
        std::atomic<bool> drained{false};
        std::thread drain([&] {
            Tolvane::DrainRetiredPlayModes();
            drained = true;
        });
        WaitFor([&] { return drained.load(); }, 300);
        gate.Release();
        running.join();
        drain.join();
        Tolvane::DrainRetiredPlayModes();
        Tolvane::DrainModuleTasks();
    }

    // Sets the window's source; false when the page call failed.
    bool SetSource(int winID, Source source, int channel = 3)
    {
        const std::string win = std::to_string(winID);
        switch (source) {
        case Source::LiveMain:
            return Call("setRealStreamSource",
                        R"({"winID":)" + win + R"(,"channel":)" + std::to_string(channel) + R"(,"streamType":"Main"})")
                   == true;
        case Source::LiveSub:
            return Call("setRealStreamSource", R"({"winID":)" + win + R"(,"channel":0,"streamType":"Extra1"})") == true;
        case Source::Playback:
            return Call("setVodStreamSource", R"({"winID":)" + win + R"(,"fileInfo":{"Channel":3,"VideoStream":"Main",
                "StartTime":"2024-05-01 08:00:00","EndTime":"2024-05-01 08:00:30"}})")
                   == true;
        case Source::LocalFile:
            return Call("setFileStreamSource", R"({"winID":)" + win + R"(,"path":")" + m_clip + R"("})") == true;
        }
        return false;
    }

    bool Start(int winID) { return Call("startPlayer", R"({"winID":)" + std::to_string(winID) + "}") == true; }

    // The host's shut-down order, then what the module's clear waits for.
    void Exit()
    {
        m_exited = true;
        m_host->EmitImplComPreRelease();
        m_host->ClearMethods();
        m_host->ClearObjects();
        Tolvane::DrainRetiredPlayModes();
        Tolvane::DrainModuleTasks();
    }

    void Run(Teardown teardown, Source source)
    {
        switch (teardown) {
        case Teardown::Logout:
            Call("LogoutDevice", "{}");
            break;
        case Teardown::FailedRelogin:
            EXPECT_NE(Login("wrong-password"), 0);
            break;
        case Teardown::DeviceMgrRelease:
            // Every service goes, each when its last holder lets go; the device manager ends
            // the session on its way out.
            m_exited = true;
            m_host->ClearMethods();
            m_host->ClearObjects();
            Tolvane::DrainRetiredPlayModes();
            Tolvane::DrainModuleTasks();
            break;
        case Teardown::Exit:
            Exit();
            break;
        case Teardown::WindowClose:
            if (auto manager = m_host->QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr)) {
                manager->CloseWindow(0);
            }
            break;
        case Teardown::LayoutShrink:
            sorquin->viewNode.Emit(0, ViewNodeLeft);
            break;
        case Teardown::SourceSwitch: {
            const Source next = source == Source::Playback ? Source::LocalFile : Source::Playback;
            EXPECT_TRUE(SetSource(0, next));
            Start(0);
            break;
        }
        }
    }

    testsupport::HookGate gate;
    WindowsSorquin* sorquin = nullptr;
    bool m_exited = false;

private:
    std::unique_ptr<testsupport::TestHost> m_host;
    void* m_play = nullptr;
    void* m_quillnet = nullptr;
    QTemporaryDir m_folder;
    std::string m_clip;
};

struct Case {
    Teardown teardown;
    Source source;
    Moment moment;
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (Teardown t : {Teardown::Logout, Teardown::FailedRelogin, Teardown::DeviceMgrRelease, Teardown::Exit,
                       Teardown::WindowClose, Teardown::LayoutShrink, Teardown::SourceSwitch}) {
        for (Source s : {Source::LiveMain, Source::LiveSub, Source::Playback, Source::LocalFile}) {
            for (Moment m : {Moment::RightAfterStart, Moment::WhileStreaming, Moment::StopUnderWay}) {
                cases.push_back({t, s, m});
            }
        }
    }
    return cases;
}

class TeardownRace : public ServicesOnDevice, public ::testing::WithParamInterface<Case> {};

TEST_P(TeardownRace, NoModeIsFreedWhileItsStreamCanCallIt)
{
    const Case c = GetParam();
    if (c.moment == Moment::RightAfterStart) {
        gate.Hold();  // the stream's first block is held on its way in
    }
    ASSERT_TRUE(SetSource(0, c.source));
    ASSERT_TRUE(Start(0));
    if (c.moment != Moment::RightAfterStart) {
        ASSERT_TRUE(WaitFor([this] { return sorquin->pictures[0].load() > 0; }, 30000)) << "no picture";
        gate.Hold();
    }
    if (FromDevice(c.source)) {
        ASSERT_TRUE(gate.WaitHeld(30000)) << "no data callback held";
    }
    if (c.moment == Moment::StopUnderWay) {
        // The mode's own close starts on a closing thread and waits for the held callback.
        ASSERT_TRUE(Call("stopPlayer", R"({"winID":0})") == true);
    }
    RaceWithHeldCallback([&] { Run(c.teardown, c.source); });

    // Every stream of the source ended with it (a switch to a recording opens its own).
    if (!(c.teardown == Teardown::SourceSwitch && c.source != Source::Playback)) {
        EXPECT_EQ(Sim<int()>("QNSIM_ActiveStreams")(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TeardownRace, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(Name(info.param.teardown)) + "_" + Name(info.param.source) + "_"
                                    + Name(info.param.moment);
                         });

// A play mode whose close the exit's teardown dropped at its deadline keeps its port: the
// port's pictures go on reaching the mode, and through it the module's task pool, also while
// the process's static objects go (a process that does not end at once). One mode's close is
// held in the device's stop (a data callback held in flight) past the teardown's deadline,
// another mode is left open with a frame-decoded handler; the hook is let go, the process
// exits, and the open mode's port delivers a picture after the module's static objects went.
void LeaveAPortRunningAndExit(HostContext* context, Tolvane::IDevice* device, void* window,
                              testsupport::HookGate& gate)
{
    static DecodedCount decoded;  // reached by pool tasks until the process ends
    // Held by this frame until the process exits (std::exit unwinds no stack).
    auto left = Tolvane::MakePlayMode<Tolvane::CRealVideoMode>(context, false, window, false);
    if (!left->ConnectRealVideo(device, 3, -1, 2, 0)) {
        std::_Exit(2);
    }
    left->AttachFrameDecoded(Tolvane::IPlayMode::FrameDecodedHandler(&decoded, &DecodedCount::OnDecoded));
    if (!WaitFor([] { return decoded.count.load() > 2; }, 30000)) {
        std::_Exit(3);
    }
    auto held = Tolvane::MakePlayMode<Tolvane::CRealVideoMode>(context, false, nullptr, false);
    if (!held->ConnectRealVideo(device, 2, -1, 2, 0)) {
        std::_Exit(4);
    }
    gate.Hold();
    if (!gate.WaitHeld(30000)) {
        std::_Exit(5);
    }
    Tolvane::RetirePlayMode(std::move(held));
    // The teardown's deadline passes while that close waits in the device's stop.
    if (Tolvane::DrainRetiredPlayModes(std::chrono::milliseconds(100))) {
        std::_Exit(6);
    }
    gate.Release();
    // The device's streams end (the stand-ins' own objects then go quietly at exit); the open
    // mode keeps its port.
    if (!Tolvane::DrainRetiredPlayModes() || !device->LogoutDevice()) {
        std::_Exit(7);
    }
    g_latePicture.Arm(left.get(), static_cast<int32_t>(left->GetPort()));
    std::exit(0);
}

TEST_F(ServicesOnDevice, APortLeftRunningPastTheExitReachesNothingThatWent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto devices = Host().QueryService<Tolvane::IDeviceMgr>(Foundation::TypeName::IDeviceMgr);
    ASSERT_TRUE(devices);
    Tolvane::IDevice* device = devices->GetCurrentDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EXIT(LeaveAPortRunningAndExit(Context(), device, sorquin->GetWindowHandle(0), gate),
                ::testing::ExitedWithCode(0), "");
}

// A burst of live sources for one playing window, as a page's asynchronous calls arrive on
// the pool's threads: a newer source supersedes one still waiting to open, so the calls drain
// without each opening (and the next closing) a stream, and the window ends on the newest.
TEST_F(ServicesOnDevice, ABurstOfSourcesForOneWindowOpensFewStreams)
{
    ASSERT_TRUE(SetSource(0, Source::LiveMain));
    ASSERT_TRUE(Start(0));
    Sim<void(int)>("QNSIM_SetJournal")(1);
    constexpr int kThreads = 15;
    constexpr int kCallsEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                EXPECT_TRUE(SetSource(0, Source::LiveMain, (t + i) % 5));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(SetSource(0, Source::LiveMain, 3));
    Tolvane::DrainRetiredPlayModes();
    std::vector<char> journal(1 << 22);
    const int length = Sim<int(char*, int)>("QNSIM_GetJournal")(journal.data(), static_cast<int>(journal.size()));
    Sim<void(int)>("QNSIM_SetJournal")(0);
    ASSERT_LT(length, static_cast<int>(journal.size()));
    Json::Value calls;
    ASSERT_TRUE(Foundation::JsonParse(std::string(journal.data(), static_cast<size_t>(length)), calls));
    int opened = 0;
    for (const Json::Value& call : calls) {
        opened += Foundation::JsonStringOrEmpty(Foundation::JsonMember(call, "call")) == "CLIENT_RealPlayEx" ? 1 : 0;
    }
    EXPECT_LT(opened, kThreads * kCallsEach / 4) << "superseded sources opened streams";
    // The window switches to the newest source on its first picture.
    auto manager = Host().QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    EXPECT_TRUE(WaitFor(
        [&] {
            QMutexLocker lock(manager->GetMutex());
            Tolvane::IPlayMode* mode = manager->GetPlayMode(0, Tolvane::ModeId::RealVideo);
            return mode != nullptr && mode->GetChannel() == 3;
        },
        30000));
}

// Sixteen live windows (every camera and the sub-stream) stream, and the page logs out while
// the device's workers are inside their data callbacks; again after a new login.
TEST_F(ServicesOnDevice, LoggingOutOfSixteenStreamingWindows)
{
    const char* const kStreams[] = {"Main", "Extra1"};
    for (int winID = 1; winID < kWindows; ++winID) {
        sorquin->viewNode.Emit(winID, ViewNodeJoined);
    }
    for (int round = 0; round < 3; ++round) {
        for (int winID = 0; winID < kWindows; ++winID) {
            const int channel = winID % 5;
            const std::string type = channel == 0 ? kStreams[winID % 2] : "Main";
            ASSERT_EQ(Call("setRealStreamSource", R"({"winID":)" + std::to_string(winID) + R"(,"channel":)"
                                                      + std::to_string(channel) + R"(,"streamType":")" + type + "\"}"),
                      true);
            ASSERT_TRUE(Start(winID));
        }
        const long before = gate.passed.load();
        ASSERT_TRUE(WaitFor([&] { return gate.passed.load() > before + 4 * kWindows; }, 30000));
        gate.Hold();
        ASSERT_TRUE(gate.WaitHeld(30000));
        RaceWithHeldCallback([this] { Call("LogoutDevice", "{}"); });
        EXPECT_EQ(Sim<int()>("QNSIM_ActiveStreams")(), 0);
        ASSERT_EQ(Login("admin123"), 0);
    }
}

// Modes that count their destruction.
template <class Mode> class Counted final : public Mode {
public:
    template <class... Args>
    Counted(std::atomic<int>* freed, Args&&... args) : Mode(std::forward<Args>(args)...), m_freed(freed)
    {
    }
    ~Counted() override { ++*m_freed; }

private:
    std::atomic<int>* m_freed;
};

// The device refuses to stop a mode's stream, which goes on calling: it calls the stream's
// feed, never the mode, so the mode goes at once; the device keeps the feed until the session's
// logout has returned (after a data callback held in flight during the logout got into it).
TEST_F(ServicesOnDevice, AModeWhoseStopWasRefusedGoesAtOnceItsFeedWithTheSession)
{
    struct Case {
        const char* what;
        const char* stop;
        bool live;
    };
    const Case cases[] = {
        {"live", "CLIENT_StopRealPlay", true},
        {"playback", "CLIENT_StopPlayBack", false},
    };
    auto devices = Host().QueryService<Tolvane::IDeviceMgr>(Foundation::TypeName::IDeviceMgr);
    ASSERT_TRUE(devices);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::IDevice* device = devices->GetCurrentDevice();
        ASSERT_NE(device, nullptr);
        std::atomic<int> freed{0};
        void* window = sorquin->GetWindowHandle(0);
        Tolvane::PlayModeRef mode;
        if (c.live) {
            auto live = Tolvane::MakePlayMode<Counted<Tolvane::CRealVideoMode>>(&freed, Context(), false, window, false);
            mode = live;
            ASSERT_TRUE(live->ConnectRealVideo(device, 3, -1, 2, 0));
        } else {
            auto playback = Tolvane::MakePlayMode<Counted<Tolvane::CPlaybackMode>>(&freed, Context(), window, false);
            mode = playback;
            Json::Value info(Json::objectValue);
            info["channel"] = 3;
            info["streamType"] = "Main";
            info["startTime"] = "2024-05-01 08:00:00";
            info["endTime"] = "2024-05-01 08:00:30";
            ASSERT_TRUE(playback->Playback(device, info, true, false, true));
        }
        const auto callsSoon = [this] {
            const long before = gate.passed.load();
            return WaitFor([&] { return gate.passed.load() > before + 2; }, 30000);
        };
        ASSERT_TRUE(callsSoon()) << "the stream does not call";

        ASSERT_EQ(Sim<int(const char*, const char*)>("QNSIM_Script")(c.stop, R"({"result": 0, "running": true})"), 1);
        Tolvane::RetirePlayMode(std::move(mode));
        ASSERT_TRUE(Tolvane::DrainRetiredPlayModes());
        ASSERT_TRUE(Tolvane::DrainModuleTasks());
        EXPECT_EQ(freed.load(), 1) << "the mode waits for a stream that cannot reach it";
        ASSERT_TRUE(callsSoon()) << "the refused stop ended the stream";
        auto* quillnet = dynamic_cast<Tolvane::CQuillnetDev*>(device);
        ASSERT_NE(quillnet, nullptr);
        EXPECT_EQ(quillnet->OrphanCount(), 1u) << "the device let go of the feed of a running stream";

        gate.Hold();
        ASSERT_TRUE(gate.WaitHeld(30000));
        std::atomic<bool> loggedOut{false};
        std::thread logout([&] {
            Call("LogoutDevice", "{}");
            loggedOut = true;
        });
        // The logout waits for the held callback, which is still to get into the feed.
        EXPECT_FALSE(WaitFor([&] { return loggedOut.load(); }, 200));
        EXPECT_EQ(quillnet->OrphanCount(), 1u) << "the feed went while a callback of its stream was in flight";
        gate.Release();
        logout.join();
        EXPECT_EQ(quillnet->OrphanCount(), 0u) << "the feed stays after the session's logout returned";
        EXPECT_EQ(Sim<int()>("QNSIM_ActiveStreams")(), 0);
        ASSERT_EQ(Login("admin123"), 0);
    }
}

// A device that stops sending (every stream's next block held): an asynchronous seek in one
// window and a logout from the page wait for it, while the other window's calls answer at once.
TEST_F(ServicesOnDevice, AStalledDeviceHoldsNoOtherWindowsCall)
{
    for (int winID : {0, 1}) {
        ASSERT_TRUE(SetSource(winID, Source::Playback));
        ASSERT_TRUE(Start(winID));
    }
    ASSERT_TRUE(WaitFor([this] { return sorquin->pictures[0].load() > 0 && sorquin->pictures[1].load() > 0; }, 30000))
        << "no picture";
    Sim<void(int)>("QNSIM_SetJournal")(1);
    Sim<void()>("QNSIM_ClearJournal")();
    gate.Hold();
    ASSERT_TRUE(gate.WaitHeld(30000));
    std::vector<char> journal(1 << 24);
    const auto stops = [&] {
        const int length = Sim<int(char*, int)>("QNSIM_GetJournal")(journal.data(), static_cast<int>(journal.size()));
        Json::Value calls;
        int count = 0;
        if (length > 0 && length < static_cast<int>(journal.size()) &&
            Foundation::JsonParse(std::string(journal.data(), static_cast<size_t>(length)), calls)) {
            for (const Json::Value& call : calls) {
                count += Foundation::JsonStringOrEmpty(Foundation::JsonMember(call, "call")) == "CLIENT_StopPlayBack";
            }
        }
        return count;
    };
    // The seek reaches the stop of window 0's stream first, then the logout a stop of its own:
    // both wait for a held block.
    std::thread seek([this] {
        Call("seekByTime", R"({"winID":0,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":10})");
    });
    const bool seekStops = WaitFor([&] { return stops() >= 1; }, 30000);
    std::thread logout([this] { Call("LogoutDevice", "{}"); });
    const bool logoutStops = seekStops && WaitFor([&] { return stops() >= 2; }, 30000);
    EXPECT_TRUE(seekStops) << "the seek never stopped its stream";
    EXPECT_TRUE(logoutStops) << "the logout did not reach a stop: it waits for the locks the seek holds";

    // A generous bound on a loaded machine; a call held by the stall waits as long as it lasts.
    constexpr auto kAnswerBound = std::chrono::seconds(3);
    const auto timed = [&](const std::string& method, const std::string& params) {
        const auto start = Clock::now();
        Call(method, params);
        return Clock::now() - start;
    };
    if (logoutStops) {
        EXPECT_LT(timed("setSpeed", R"({"winID":1,"speed":2})"), kAnswerBound);
        EXPECT_LT(timed("getResolution", R"({"winID":1})"), kAnswerBound);
    }
    gate.Release();
    seek.join();
    logout.join();
    Sim<void(int)>("QNSIM_SetJournal")(0);
}

// A control of one window that the device holds (a seek whose new stream does not open) holds
// up no call of another window: the controls use the window's mode by reference, not under
// the player manager's mutex.
TEST_F(ServicesOnDevice, AControlHeldByTheDeviceHoldsNoOtherWindowsControl)
{
    for (int winID : {0, 1}) {
        ASSERT_TRUE(SetSource(winID, Source::Playback));
        ASSERT_TRUE(Start(winID));
    }
    ASSERT_TRUE(WaitFor([this] { return sorquin->pictures[0].load() > 0 && sorquin->pictures[1].load() > 0; }, 30000))
        << "no picture";
    testsupport::HookGate open;
    Sim<void(void (*)(long, void*), void*)>("QNSIM_SetStartHook")(&testsupport::HookGate::Hook, &open);
    open.HoldNext();
    std::atomic<int> sought{-1};
    std::thread seek([&] {
        sought = Call("seekByTime", R"({"winID":0,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":1})")
                         == true;
    });
    const bool held = open.WaitHeld(30000);
    EXPECT_TRUE(held) << "the seek opened no stream (seek answered " << sought.load() << ")";

    for (const OtherCall& other : kWindowOneCalls) {
        if (!held) {
            break;
        }
        EXPECT_TRUE(AnswersMeanwhile(other, open)) << other.method << " held up by the other window's seek";
    }
    open.Release();
    seek.join();
    Sim<void(void (*)(long, void*), void*)>("QNSIM_SetStartHook")(nullptr, nullptr);
}

}  // namespace

// The device holds window 0's live open (its stream runs, the open has not returned): the calls
// of other windows answer meanwhile (a live start among them). Once the device lets go, the
// window shows its stream, or, when it was stopped or its login ended meanwhile, the stream that
// opened stops through the closes, with none left running.
TEST_F(ServicesOnDevice, AHeldLiveOpenHoldsNoOtherWindowsCall)
{
    enum class Meanwhile { Nothing, Stop, Logout };
    struct Case {
        const char* what;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"the open goes on", Meanwhile::Nothing},
        {"the window is stopped", Meanwhile::Stop},
        {"the login ends", Meanwhile::Logout},
    };
    // Window 1's calls and a live start of window 2.
    std::vector<OtherCall> others(std::begin(kWindowOneCalls), std::end(kWindowOneCalls));
    const OtherCall sourceOfTwo{"setRealStreamSource", R"({"winID":2,"channel":1,"streamType":"Main"})", true};
    const OtherCall startOfTwo{"startPlayer", R"({"winID":2})", true};
    others.insert(others.end(), {sourceOfTwo, startOfTwo, {"stopPlayer", R"({"winID":2})", true}});
    auto manager = Host().QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    ASSERT_TRUE(manager);
    const auto liveModeOf = [&](int winID) {
        QMutexLocker lock(manager->GetMutex());
        return manager->GetPlayMode(winID, Tolvane::ModeId::RealVideo) != nullptr;
    };
    testsupport::HookGate open;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetSource(1, Source::Playback));
        ASSERT_TRUE(Start(1));
        ASSERT_TRUE(WaitFor([this] { return sorquin->pictures[1].load() > 0; }, 30000)) << "no picture";

        Sim<void(void (*)(long, void*), void*)>("QNSIM_SetStartHook")(&testsupport::HookGate::Hook, &open);
        open.HoldNext();
        std::atomic<int> started{-1};
        std::thread start([&] {
            EXPECT_TRUE(SetSource(0, Source::LiveMain));
            started = Start(0) ? 1 : 0;
        });
        const bool held = open.WaitHeld(30000);
        EXPECT_TRUE(held) << "window 0 opened no stream (start answered " << started.load() << ")";
        for (const OtherCall& other : others) {
            if (!held) {
                break;
            }
            EXPECT_TRUE(AnswersMeanwhile(other, open)) << other.method << " held up by window 0's open";
        }

        std::thread logout;
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::Stop:
            EXPECT_TRUE(AnswersMeanwhile({"stopPlayer", R"({"winID":0})", true}, open)) << "the stop waits for the open";
            break;
        case Meanwhile::Logout:
            // The logout's users let go first (window 2 plays live again), then its end of the
            // session waits for the open.
            EXPECT_TRUE(AnswersMeanwhile(sourceOfTwo, open));
            EXPECT_TRUE(AnswersMeanwhile(startOfTwo, open));
            EXPECT_TRUE(WaitFor([&] { return liveModeOf(2); }, 30000));
            logout = std::thread([this] { Call("LogoutDevice", "{}"); });
            EXPECT_TRUE(WaitFor([&] { return !liveModeOf(2); }, 30000)) << "the logout did not let go of its windows";
            break;
        }
        open.Release();
        start.join();
        if (logout.joinable()) {
            logout.join();
        }
        Sim<void(void (*)(long, void*), void*)>("QNSIM_SetStartHook")(nullptr, nullptr);
        Tolvane::DrainRetiredPlayModes();

        if (c.meanwhile == Meanwhile::Nothing) {
            EXPECT_EQ(started.load(), 1);
            EXPECT_TRUE(liveModeOf(0)) << "the opened stream is not the window's";
            const int before = sorquin->pictures[0].load();
            EXPECT_TRUE(WaitFor([&] { return sorquin->pictures[0].load() > before; }, 30000)) << "no live picture";
        } else {
            EXPECT_EQ(started.load(), 0) << "a start the stop or logout overtook answered success";
            EXPECT_FALSE(liveModeOf(0)) << "the window shows a stream after it was stopped";
        }
        for (int winID : {0, 1, 2}) {
            Call("stopPlayer", R"({"winID":)" + std::to_string(winID) + "}");
        }
        Tolvane::DrainRetiredPlayModes();
        EXPECT_TRUE(WaitFor([this] { return Sim<int()>("QNSIM_ActiveStreams")() == 0; }, 30000))
            << "a stream runs on: " << Sim<int()>("QNSIM_ActiveStreams")();
        if (c.meanwhile == Meanwhile::Logout) {
            ASSERT_EQ(Login("admin123"), 0);
        }
    }
}
