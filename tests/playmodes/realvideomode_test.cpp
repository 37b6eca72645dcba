// The live play mode: the exact player calls of opening and releasing a port, the failures
// on the way, reconnecting, feeding blocks and the traffic total.
#include <string>
#include <vector>

#include "fakes.h"
#include "realvideomode.h"

namespace playtest {
namespace {

using Tolvane::CPlayMode;
using Tolvane::CRealVideoMode;
using Tolvane::IPlayMode;
using Strings = std::vector<std::string>;

// Formats a pointer the way the fake player's journal shows it, so expected call strings can embed
// the mode, a window handle or the text null.
std::string Ptr(const void* p)
{
    return testsupport::PointerText(p);
}
template <class F>
std::string Fn(F f)
{
    // Turns a callback's address into a plain pointer before formatting it, so the expected
    // registrations name the same CPlayMode callbacks that the mode hands to the player.
    return testsupport::PointerText(reinterpret_cast<const void*>(f));
}

// Records the mode's recorded in order.
struct SignalLog {
    Strings events;
    void OnStatus(IPlayMode*, IPlayMode::playStatus status) { events.push_back("status " + std::to_string(status)); }
    void OnSize(IPlayMode*, long w, long h) { events.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void OnClosing(const IPlayMode&) { events.push_back("closing"); }
};

class RealVideoModeTest : public PlayTest {
protected:
    // The handlers are attached before any connect, so the status the mode signals while opening
    // is recorded. Setting the compatibility flag to 1 makes the host draw, and PLAY_Play then
    // gets null instead of the window handle. With hardware set, the engine call reads "3,0"
    // instead of "0,3".
    std::unique_ptr<CRealVideoMode> MakeMode(bool hardware = false, bool hostDraws = false)
    {
        Context()->SetCompatibilityFlag(hostDraws ? 1 : 0);
        auto mode = std::make_unique<CRealVideoMode>(Context(), false, HandleOf(0), hardware);
        mode->AttachStatus(IPlayMode::StatusHandler(&recorded, &SignalLog::OnStatus));
        mode->AttachPictureSize(IPlayMode::PictureSizeHandler(&recorded, &SignalLog::OnSize));
        mode->AttachClosing(IPlayMode::ClosingHandler(&recorded, &SignalLog::OnClosing));
        return mode;
    }

    // The exact player journal of a successful open on the fake's port 7: free port, open mode,
    // stream with a 15360000 buffer, engine, play and speed. Then come the callbacks, the size
    // query, the play method and the colour. A security key adds one more call, which OpenVariants
    // inserts after PLAY_GetFreePort.
    static Strings OpenCalls(CRealVideoMode* mode, const std::string& engine, const std::string& window)
    {
        // Every callback registration passes the mode's own address as its user value.
        const std::string user = Ptr(mode);
        return {
            "PLAY_GetFreePort()",
            "PLAY_SetStreamOpenMode(7,0)",
            "PLAY_OpenStream(7,null,1,15360000)",
            "PLAY_SetEngine(7," + engine + ")",
            "PLAY_Play(7," + window + ")",
            "PLAY_SetPlaySpeed(7,1)",
            "PLAY_SetDemuxCallBack(7," + Fn(&CPlayMode::DemuxCallBack) + "," + user + ")",
            "PLAY_SetVisibleDecodeCallBack(7," + Fn(&CPlayMode::VisibleDecodeCallBack) + "," + user + ")",
            "PLAY_GetPictureSize(7)",
            "PLAY_SetPlayMethod(7,0,0,0,0)",
            "PLAY_SetDataCallBack(7," + Fn(&CPlayMode::DataCallBack) + "," + user + ")",
            "PLAY_SetEncTypeChangeCallBackEx(7," + Fn(&CPlayMode::EncTypeChangeCallBack) + "," + user + ")",
            "PLAY_SetColor(7,0,64,64,64,64)",
        };
    }

    // Every callback is cleared with null before the port is stopped, its stream closed, its
    // buffer reset and the port released. Close, deletion, a refused device stream and a reconnect
    // all produce this sequence.
    static Strings ReleaseCalls()
    {
        return {
            "PLAY_RigisterDrawFun(7,null,null)",
            "PLAY_SetVisibleDecodeCallBack(7,null,null)",
            "PLAY_SetDemuxCallBack(7,null,null)",
            "PLAY_SetDisplayCallBack(7,null,null)",
            "PLAY_SetDataCallBack(7,null,null)",
            "PLAY_SetEncTypeChangeCallBackEx(7,null,null)",
            "PLAY_Stop(7)",
            "PLAY_CloseStream(7)",
            "PLAY_ResetSourceBuffer(7)",
            "PLAY_ReleasePort(7)",
        };
    }

    // The fixture keeps this log as a member, so each mode it makes writes into the same one.
    SignalLog recorded;
};

TEST_F(RealVideoModeTest, OpensTheLiveStreamAndReleasesItInOrder)
{
    auto mode = MakeMode();
    // The arguments are the device, channel 1, slave channel 5, stream type 2 and protocol 0. The
    // device only sees channel, stream type and protocol, and stream type 2 is reported as "Main".
    ASSERT_TRUE(mode->ConnectRealVideo(&device, 1, 5, 2, 0));
    EXPECT_EQ(fakeplay::Player().Journal(), OpenCalls(mode.get(), "0,3", Ptr(HandleOf(0))));
    EXPECT_EQ(device.calls, (Strings{"ConnectRealvideo(1,2,0)"}));
    EXPECT_TRUE(mode->IsOpen());
    EXPECT_EQ(mode->GetPort(), fakeplay::kPort);
    EXPECT_EQ(mode->GetDevice(), &device);
    EXPECT_EQ(mode->GetChannel(), 1);
    EXPECT_EQ(mode->GetSlaveChannel(), 5);
    EXPECT_EQ(mode->GetStreamTypeName(), "Main");
    EXPECT_EQ(mode->GetModeID(), std::string("class Tolvane::CRealVideoMode"));
    EXPECT_EQ(mode->GetPlayStatus(), IPlayMode::StatusClosed) << "the live mode only recorded its status";
    EXPECT_EQ(recorded.events, (Strings{"status 1"}));

    // Window 3 is added so that Close must report "video off 3". Every journal is emptied first,
    // so only the calls made by the close are compared.
    ASSERT_TRUE(mode->AddWindow(3));
    sorquin->TakeEvents();
    fakeplay::Player().ClearJournal();
    device.calls.clear();
    recorded.events.clear();

    EXPECT_TRUE(mode->Close());
    // A close signals a 0x0 picture size, then closing, then status 4. It stops the device stream
    // with handle 41 and leaves port 0, no device and channel -1.
    EXPECT_EQ(recorded.events, (Strings{"size 0x0", "closing", "status 4"}));
    EXPECT_EQ(device.calls, (Strings{"StopRealvideo(41)"}));
    EXPECT_EQ(fakeplay::Player().Journal(), ReleaseCalls());
    EXPECT_EQ(sorquin->TakeEvents(), (Strings{"video off 3"}));
    EXPECT_FALSE(mode->IsOpen());
    EXPECT_EQ(mode->GetPort(), 0);
    EXPECT_EQ(mode->GetDevice(), nullptr);
    EXPECT_EQ(mode->GetChannel(), -1);
    EXPECT_EQ(mode->GetWindows(), (std::vector<int>{3})) << "the window list is kept";
    EXPECT_EQ(mode->GetPlayStatus(), IPlayMode::StatusClosed);
}

TEST_F(RealVideoModeTest, OpenVariants)
{
    struct Case {
        bool hardware;
        bool hostDraws;
        const char* key;
        std::string engine;
        std::string window;
    };
    // Each case changes one thing from a plain open: hardware decoding, host drawing or a security
    // key.
    const Case cases[] = {
        {true, false, "", "3,0", Ptr(HandleOf(0))},
        {false, true, "", "0,3", "null"},
        {false, false, "secret", "0,3", Ptr(HandleOf(0))},
    };
    for (const Case& c : cases) {
        fakeplay::Player().ClearJournal();
        auto mode = MakeMode(c.hardware, c.hostDraws);
        mode->SetSecurityKey(c.key);
        ASSERT_TRUE(mode->ConnectRealVideo(&device, 0, -1, 3, 0));
        Strings expected = OpenCalls(mode.get(), c.engine, c.window);
        // A non-empty key adds a call right after the free port, carrying the key and its length,
        // here 6 for "secret".
        if (*c.key != '\0') {
            expected.insert(expected.begin() + 1, "PLAY_SetSecurityKey(7,\"secret\",6)");
        }
        EXPECT_EQ(fakeplay::Player().Journal(), expected);
        mode->Close();
    }
}

TEST_F(RealVideoModeTest, FailedOpenReleasesThePortAndNeverAsksTheDevice)
{
    const char* const mustSucceed[] = {"PLAY_SetStreamOpenMode", "PLAY_OpenStream", "PLAY_SetEngine",
                                       "PLAY_Play", "PLAY_SetPlaySpeed", "PLAY_SetDemuxCallBack"};
    // A zero result from any of these six calls ends the open at once. The port is released right
    // after the failing call, both errors are logged and the device is never asked for a stream.
    for (const char* failing : mustSucceed) {
        fakeplay::Reset();
        fakeplay::Player().SetResult(failing, 0);
        DebugCapture log;
        auto mode = MakeMode();
        EXPECT_FALSE(mode->ConnectRealVideo(&device, 1, -1, 2, 0)) << failing;
        const Strings journal = fakeplay::Player().Journal();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "PLAY_ReleasePort(7)") << failing;
        // rfind with position 0 only matches at the start, so this checks that the entry before
        // the release begins with the failing call's name.
        EXPECT_EQ(journal[journal.size() - 2].rfind(failing, 0), 0u) << failing;
        EXPECT_TRUE(log.Contains("Play_Play error!")) << failing;
        EXPECT_TRUE(log.Contains("OpenRealVideoDecode error!")) << failing;
        EXPECT_TRUE(device.calls.empty()) << failing;
        EXPECT_EQ(mode->GetPort(), 0);
        EXPECT_FALSE(mode->IsOpen());
    }

    // Callbacks whose answers are not tested.
    fakeplay::Reset();
    // The results of these two calls are ignored, so zero from them still gives a successful open.
    fakeplay::Player().SetResult("PLAY_SetVisibleDecodeCallBack", 0);
    fakeplay::Player().SetResult("PLAY_SetColor", 0);
    EXPECT_TRUE(MakeMode()->ConnectRealVideo(&device, 1, -1, 2, 0));

    // No port handed out.
    fakeplay::Reset();
    // A free port of 0 counts as none: the open stops after that single call, with nothing to
    // release.
    fakeplay::Player().SetFreePort(0);
    DebugCapture log;
    device.calls.clear();
    EXPECT_FALSE(MakeMode()->ConnectRealVideo(&device, 1, -1, 2, 0));
    EXPECT_EQ(fakeplay::Player().Journal(), (Strings{"PLAY_GetFreePort()"}));
    EXPECT_TRUE(log.Contains("PLAY_GetFreePort error!"));
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(RealVideoModeTest, RefusedDeviceStreamReleasesThePort)
{
    // A stream handle of 0 from the device means it refused the stream. The player port is already
    // fully open by then, so the journal shows the whole open followed by the whole release, and
    // no status is signalled.
    device.realHandle = 0;
    DebugCapture log;
    auto mode = MakeMode();
    EXPECT_FALSE(mode->ConnectRealVideo(&device, 1, -1, 2, 0));
    Strings expected = OpenCalls(mode.get(), "0,3", Ptr(HandleOf(0)));
    for (const std::string& call : ReleaseCalls()) {
        expected.push_back(call);
    }
    EXPECT_EQ(fakeplay::Player().Journal(), expected);
    EXPECT_TRUE(log.Contains("OpenRealVideoNetStream error!"));
    EXPECT_FALSE(mode->IsOpen());
    EXPECT_TRUE(recorded.events.empty());

    DebugCapture noDevice;
    // A null device is refused and logged.
    EXPECT_FALSE(mode->ConnectRealVideo(nullptr, 1, -1, 2, 0));
    EXPECT_TRUE(noDevice.Contains("Login device befor ConnectRealvideo!"));
}

TEST_F(RealVideoModeTest, ReconnectsOnlyForAnotherStream)
{
    FakeDevice other;
    auto mode = MakeMode();
    ASSERT_TRUE(mode->ConnectRealVideo(&device, 1, -1, 2, 0));
    fakeplay::Player().ClearJournal();
    device.calls.clear();

    // Same device, channel, stream type and protocol; the slave channel is not compared.
    EXPECT_TRUE(mode->ConnectRealVideo(&device, 1, 9, 2, 0));
    EXPECT_TRUE(fakeplay::Player().Journal().empty());
    EXPECT_TRUE(device.calls.empty());

    struct Case {
        FakeDevice* device;
        int channel;
        int streamType;
        int protocol;
    };
    // Each case differs from the one before it in one of channel, stream type, protocol or device.
    // Each one makes the mode release its port and stop the old stream before opening again. The
    // old stream is always on the fixture device, because the device only changes in the last
    // case.
    for (const Case& c : {Case{&device, 2, 2, 0}, Case{&device, 2, 3, 0}, Case{&device, 2, 3, 1}, Case{&other, 2, 3, 1}}) {
        fakeplay::Player().ClearJournal();
        device.calls.clear();
        ASSERT_TRUE(mode->ConnectRealVideo(c.device, c.channel, -1, c.streamType, c.protocol));
        const Strings journal = fakeplay::Player().Journal();
        ASSERT_GT(journal.size(), 10u);
        EXPECT_EQ(Strings(journal.begin(), journal.begin() + 10), ReleaseCalls());
        EXPECT_EQ(device.calls.front(), "StopRealvideo(41)");
        EXPECT_EQ(mode->GetDevice(), c.device);
    }
}

TEST_F(RealVideoModeTest, BlocksAreFedWithThreeTries)
{
    auto mode = MakeMode();
    ASSERT_TRUE(mode->ConnectRealVideo(&device, 1, -1, 2, 0));
    // The device gets a sink while the mode connects, and blocks reach the player through it.
    ASSERT_NE(device.sink, nullptr);
    const unsigned char block[100] = {};
    fakeplay::Player().ClearJournal();
    EXPECT_TRUE((*device.sink)(block, 100, 0, 0));
    EXPECT_EQ(fakeplay::Player().Journal(), (Strings{"PLAY_InputData(7,100)"}));

    fakeplay::Player().ClearJournal();
    fakeplay::Player().SetResult("PLAY_InputData", 0);
    DebugCapture log;
    // When PLAY_InputData keeps returning zero, the block is offered three times in all, after
    // which the failure is logged and the sink returns false.
    EXPECT_FALSE((*device.sink)(block, 60, 0, 0));
    EXPECT_EQ(fakeplay::Player().Journal(), (Strings(3, "PLAY_InputData(7,60)")));
    EXPECT_TRUE(log.Contains("InputData failed(7)!"));

    // The traffic total is read from the device while the stream is open, and reads 0 once the
    // close has detached the device.
    device.flux = 12345;
    EXPECT_EQ(mode->GetStatiscFlux(), 12345);
    mode->Close();
    EXPECT_EQ(mode->GetStatiscFlux(), 0);
}

TEST_F(RealVideoModeTest, DeletedWithoutCloseStopsTheStreamAndThePort)
{
    auto mode = MakeMode();
    ASSERT_TRUE(mode->ConnectRealVideo(&device, 1, -1, 2, 0));
    fakeplay::Player().ClearJournal();
    device.calls.clear();
    // Destroying an open mode makes the same device stop and the same release calls as Close.
    mode.reset();
    EXPECT_EQ(device.calls, (Strings{"StopRealvideo(41)"}));
    EXPECT_EQ(fakeplay::Player().Journal(), ReleaseCalls());
}

// The mode holds a share of the device its stream came from: an owner that lets go of the
// device while the stream runs (the device manager going) leaves it to the mode, whose close
// stops the stream on a whole device; the device goes with the mode's share.
TEST_F(RealVideoModeTest, AnOpenModeHoldsItsDeviceUntilItsStreamIsStopped)
{
    struct Watch {
        // The test and the device share this record, so the test can still read it after the
        // device has been destroyed; its destructor sets alive to false.
        std::atomic<bool> alive{true};
        Strings stopsOnAWholeDevice;
    };
    class WatchedDevice final : public testsupport::NullDevice {
    public:
        explicit WatchedDevice(std::shared_ptr<Watch> watch) : m_watch(std::move(watch)) {}
        ~WatchedDevice() override { m_watch->alive = false; }
        // The device keeps the hold that comes with the stream and drops it in StopRealvideo, so
        // the stop is what lets the mode's share go. A stop is logged only while the device is
        // still alive.
        long ConnectRealvideo(int, int, int, Tolvane::DeviceDataDelegate*, Tolvane::DeviceStreamHold hold) override
        {
            m_hold = std::move(hold);
            return 52;
        }
        bool StopRealvideo(long handle) override
        {
            if (m_watch->alive)
                m_watch->stopsOnAWholeDevice.push_back("StopRealvideo(" + std::to_string(handle) + ")");
            m_hold.reset();
            return true;
        }

    private:
        std::shared_ptr<Watch> m_watch;
        Tolvane::DeviceStreamHold m_hold;
    };

    // Each pass ends the stream one way: by Close, or by destroying the mode without a close.
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "deleted without a close");
        auto watch = std::make_shared<Watch>();
        auto owner = std::make_shared<WatchedDevice>(watch);
        auto mode = MakeMode();
        ASSERT_TRUE(mode->ConnectRealVideo(owner.get(), 1, -1, 2, 0));
        // The owner's share is dropped while the stream runs, leaving the mode's share as the only
        // one.
        owner.reset();
        EXPECT_TRUE(watch->alive.load()) << "nothing holds the device of the open stream";
        if (closed)
            mode->Close();
        else
            mode.reset();
        // Exactly one stop with handle 52 ran on a live device, and the device was destroyed after
        // it.
        EXPECT_EQ(watch->stopsOnAWholeDevice, (Strings{"StopRealvideo(52)"}));
        EXPECT_FALSE(watch->alive.load()) << "the device outlived the mode's share";
    }
}

}  // namespace
}  // namespace playtest
