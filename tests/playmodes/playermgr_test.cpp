// The player manager: filing modes per window, the three host signals, ownership (a mode is
// closed and deleted with its last window) and the lookups.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <foundation/HostCalls.h>

#include <tolvane/IPlayerMgr.h>

#include "fakes.h"
#include "playermgr.h"
#include "playmode.h"
#include "playmoderetire.h"

namespace playtest {
namespace {

using Tolvane::IPlayMode;

// Rows from the three host-signal handlers, such as "attach 1 A". Each expectation reads them
// right after the manager call that caused them, on the test thread, so the list has no lock.
std::vector<std::string> g_events;
// Closes and deletions, which run on the module's closing threads.
std::mutex g_closedLock;
// Guarded by g_closedLock and emptied only through TakeClosed. The closing threads append to it
// while the test thread reads it.
std::vector<std::string> g_closed;

// Takes the lock because TestMode's Close and destructor run on the closing threads, while
// TakeClosed on the test thread may be swapping the list out.
void Closed(const std::string& event)
{
    std::lock_guard<std::mutex> lock(g_closedLock);
    g_closed.push_back(event);
}

// A mode with a chosen id and name that records its close and deletion.
class TestMode final : public Tolvane::CPlayMode {
public:
    // Passes a null handle and false to the base. Only the id pointer is stored, so the string it
    // points to must outlive the mode; every caller passes a Tolvane::ModeId constant.
    TestMode(HostContext* context, std::string name, const char* id)
        : CPlayMode(context, nullptr, false), m_name(std::move(name)), m_id(id)
    {
    }
    // Leaves the frame-draw signal first, then records "delete <name>", so the tests can tell a
    // close from the final deletion.
    ~TestMode() override
    {
        DisconnectFrameDraw();
        Closed("delete " + m_name);
    }
    const char* GetModeID() override { return m_id; }
    // Records "close <name>" and marks the mode not open. True reports a successful close.
    bool Close() override
    {
        Closed("close " + m_name);
        m_open.store(false);
        return true;
    }
    // Fills the device, channel and stream-type fields that the manager's lookups read. A mode
    // never opened stays not open, and the Lookups test relies on GetOpenPlayMode skipping it.
    void Open(Tolvane::IDevice* device, int channel, int streamType)
    {
        SetDevice(device);
        m_channel.store(channel);
        m_streamType.store(streamType);
        m_open.store(true);
    }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    const char* m_id;
};

// Gives "?" for a null pointer or for a mode that is not a TestMode, so a handler fired with an
// unexpected mode still yields a row the test can compare.
std::string NameOf(IPlayMode* mode)
{
    auto* test = dynamic_cast<TestMode*>(mode);
    return test ? test->Name() : "?";
}

class PlayerMgrTest : public PlayTest {
protected:
    // Order matters here. The view-node signal is published before the manager exists. The test
    // handlers connect to the three signals the manager publishes. Only then does
    // EmitImplComLoaded run, after which a ViewNodeLeft reaches the manager.
    void SetUp() override
    {
        PlayTest::SetUp();
        g_events.clear();
        // Drains any close still running from an earlier test and discards its rows.
        TakeClosed();
        Host().Context()->AddSignal("ViewNodeChange", &viewNode);
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        manager = Host().QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
        ASSERT_TRUE(manager.get() != nullptr);
        Foundation::ConnectHostSignal(Context(), "attachPlayModeSignal",
                                      Tolvane::PlayModeSignalHandler(this, &PlayerMgrTest::OnAttach));
        Foundation::ConnectHostSignal(Context(), "detachPlayModeSignal",
                                      Tolvane::PlayModeSignalHandler(this, &PlayerMgrTest::OnDetach));
        Foundation::ConnectHostSignal(Context(), "preClosingWndVideoSignal",
                                      Tolvane::PreClosingWndHandler(this, &PlayerMgrTest::OnPreClosing));
        Host().EmitImplComLoaded();
    }
    void TearDown() override
    {
        // Drops the test's share of the manager before the base tear-down runs.
        manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
        PlayTest::TearDown();
    }

    void OnAttach(int winID, IPlayMode* mode) { g_events.push_back("attach " + std::to_string(winID) + " " + NameOf(mode)); }
    // Runs the optional onDetach hook after recording, so a test can call the manager again from
    // inside its own detach signal.
    void OnDetach(int winID, IPlayMode* mode)
    {
        g_events.push_back("detach " + std::to_string(winID) + " " + NameOf(mode));
        if (onDetach) {
            onDetach(winID, mode);
        }
    }
    void OnPreClosing(int winID) { g_events.push_back("preclose " + std::to_string(winID)); }

    // Returns a raw mode. Once attached, the manager owns it and deletes it with its last window,
    // so the test deletes only a mode it never attached.
    TestMode* Mode(const std::string& name, const char* id = Tolvane::ModeId::RealVideo)
    {
        return new TestMode(Context(), name, id);
    }

    static std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> taken;
        // The swap leaves g_events empty for the next expectation.
        taken.swap(g_events);
        return taken;
    }
    // Once every close under way has finished (unless drain is false): the closes and
    // deletions, sorted (modes close side by side).
    static std::vector<std::string> TakeClosed(bool drain = true)
    {
        if (drain) {
            // Waits for every retired mode to be closed and deleted.
            // ReleaseClosesAndDeletesEveryModeOnceWithoutSignals passes false because the release
            // itself already waited.
            Tolvane::DrainRetiredPlayModes();
        }
        std::lock_guard<std::mutex> lock(g_closedLock);
        std::vector<std::string> taken;
        taken.swap(g_closed);
        // Sorted because modes close on separate threads. Rows come out with all closes before all
        // deletes, each group by name, for example close L, close R, delete L, delete R.
        std::sort(taken.begin(), taken.end());
        return taken;
    }

    Foundation::CSignal2<int, enum __ViewListEvent> viewNode;
    Foundation::CSharedPtr<Tolvane::IPlayerMgr> manager;
    // Empty unless a test sets it; OnDetach calls it after recording the row.
    std::function<void(int, IPlayMode*)> onDetach;
};

using Events = std::vector<std::string>;

TEST_F(PlayerMgrTest, PublishesItsSignalsAndRegistersUnderTheInterfaceName)
{
    for (const char* name : {"attachPlayModeSignal", "detachPlayModeSignal", "preClosingWndVideoSignal"}) {
        EXPECT_EQ(Host().SignalCount(name), 1) << name;
    }
    // A null mode is refused and emits no signal.
    EXPECT_FALSE(manager->AttachPlayMode(1, nullptr));
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(PlayerMgrTest, SharedModeIsClosedAndDeletedWithItsLastWindow)
{
    TestMode* a = Mode("A");
    ASSERT_TRUE(manager->AttachPlayMode(1, a));
    ASSERT_TRUE(manager->AttachPlayMode(2, a));
    EXPECT_EQ(TakeEvents(), (Events{"attach 1 A", "attach 2 A"}));
    EXPECT_EQ(a->GetWindows(), (std::vector<int>{1, 2}));

    // Detaching A from one of its two windows leaves A alive. Only the detach signal fires, and
    // nothing is closed.
    EXPECT_TRUE(manager->DetachPlayMode(1, a, false));
    EXPECT_EQ(TakeEvents(), (Events{"detach 1 A"}));
    EXPECT_TRUE(TakeClosed().empty());
    EXPECT_EQ(manager->GetPlayMode(2, Tolvane::ModeId::RealVideo), a);
    // A window left with no modes has no entry, so its lookup gives null rather than an empty
    // list.
    EXPECT_EQ(manager->GetWindowModes(1), nullptr);

    // Detaching A from its last window closes A and then deletes it.
    EXPECT_TRUE(manager->DetachPlayMode(2, a, false));
    EXPECT_EQ(TakeEvents(), (Events{"detach 2 A"}));
    EXPECT_EQ(TakeClosed(), (Events{"close A", "delete A"}));
    EXPECT_TRUE(manager->GetModeMap().empty());
}

TEST_F(PlayerMgrTest, SameIdReplacesTheHeldModeAndTheSameModeAgainIsANoOp)
{
    TestMode* a = Mode("A");
    TestMode* b = Mode("B");
    ASSERT_TRUE(manager->AttachPlayMode(1, a));
    // Attaching the same mode to the same window again succeeds, but emits nothing and adds no
    // second window.
    ASSERT_TRUE(manager->AttachPlayMode(1, a));
    EXPECT_EQ(TakeEvents(), (Events{"attach 1 A"}));
    EXPECT_EQ(a->WindowCount(), 1);

    // B has A's id (both RealVideo), so B takes A's place. A is detached and, being in no other
    // window, closed and deleted.
    ASSERT_TRUE(manager->AttachPlayMode(1, b));
    EXPECT_EQ(TakeEvents(), (Events{"detach 1 A", "attach 1 B"}));
    EXPECT_EQ(TakeClosed(), (Events{"close A", "delete A"}));
    EXPECT_EQ(manager->GetPlayMode(1, Tolvane::ModeId::RealVideo), b);
}

TEST_F(PlayerMgrTest, DetachOfAModeTheWindowDoesNotHold)
{
    TestMode* a = Mode("A");
    TestMode* stranger = Mode("S");
    ASSERT_TRUE(manager->AttachPlayMode(1, a));
    TakeEvents();
    // A mode the window does not hold still returns true and emits nothing. A window the manager
    // has never seen returns false.
    EXPECT_TRUE(manager->DetachPlayMode(1, stranger, false));
    EXPECT_FALSE(manager->DetachPlayMode(9, a, false));
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(a->WindowCount(), 1);
    // stranger was never attached, so the manager never owned it and the test must delete it.
    delete stranger;
}

TEST_F(PlayerMgrTest, CloseWindowAnnouncesThenDetachesEveryMode)
{
    // Window 5 holds nothing. The pre-close signal still fires, but the call returns false.
    EXPECT_FALSE(manager->CloseWindow(5));
    EXPECT_EQ(TakeEvents(), (Events{"preclose 5"}));

    ASSERT_TRUE(manager->AttachPlayMode(1, Mode("L", Tolvane::ModeId::LocalPlay)));
    ASSERT_TRUE(manager->AttachPlayMode(1, Mode("R", Tolvane::ModeId::RealVideo)));
    TakeEvents();
    EXPECT_TRUE(manager->CloseWindow(1));
    // Mode ids in order: "class Tolvane::CLocalPlayMode" before "class Tolvane::CRealVideoMode".
    EXPECT_EQ(TakeEvents(), (Events{"preclose 1", "detach 1 L", "detach 1 R"}));
    EXPECT_EQ(TakeClosed(), (Events{"close L", "close R", "delete L", "delete R"}));
    EXPECT_EQ(manager->GetWindowModes(1), nullptr);
}

TEST_F(PlayerMgrTest, WindowLeavingTheViewClosesItsVideo)
{
    ASSERT_TRUE(manager->AttachPlayMode(3, Mode("A")));
    TakeEvents();
    // Only ViewNodeLeft closes the window's video; ViewNodeJoined does nothing.
    viewNode.Emit(3, ViewNodeJoined);
    EXPECT_TRUE(TakeEvents().empty());
    viewNode.Emit(3, ViewNodeLeft);
    EXPECT_EQ(TakeEvents(), (Events{"preclose 3", "detach 3 A"}));
    EXPECT_EQ(TakeClosed(), (Events{"close A", "delete A"}));

    // After pre-release the manager no longer acts on the view signal, so window 4 keeps B and no
    // signal fires.
    Host().EmitImplComPreRelease();
    ASSERT_TRUE(manager->AttachPlayMode(4, Mode("B")));
    TakeEvents();
    viewNode.Emit(4, ViewNodeLeft);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(PlayerMgrTest, DetachHandlerMayCallTheManagerAgain)
{
    TestMode* l = Mode("L", Tolvane::ModeId::LocalPlay);
    TestMode* r = Mode("R", Tolvane::ModeId::RealVideo);
    ASSERT_TRUE(manager->AttachPlayMode(1, l));
    ASSERT_TRUE(manager->AttachPlayMode(1, r));
    TakeEvents();
    // While L leaves, its listener takes R out of the window too.
    onDetach = [&](int winID, IPlayMode* mode) {
        if (mode == l) {
            manager->DetachPlayMode(winID, r, false);
        }
    };
    // A null mode with true detaches every mode of window 1, starting with L. R was already taken
    // out by the handler and is not detached a second time.
    EXPECT_TRUE(manager->DetachPlayMode(1, nullptr, true));
    EXPECT_EQ(TakeEvents(), (Events{"detach 1 L", "detach 1 R"}));
    EXPECT_EQ(TakeClosed(), (Events{"close L", "close R", "delete L", "delete R"}));
    EXPECT_TRUE(manager->GetModeMap().empty());
}

TEST_F(PlayerMgrTest, Lookups)
{
    FakeDevice other;
    TestMode* live1 = Mode("live1");
    TestMode* live2 = Mode("live2");
    TestMode* local = Mode("local", Tolvane::ModeId::LocalPlay);
    // live1 and live2 share the device and channel 0 but differ in stream type, 2 and 3. The
    // stream-type cases below select on that.
    live1->Open(&device, 0, 2);
    live2->Open(&device, 0, 3);
    ASSERT_TRUE(manager->AttachPlayMode(1, live1));
    ASSERT_TRUE(manager->AttachPlayMode(2, live1));
    ASSERT_TRUE(manager->AttachPlayMode(3, live2));
    ASSERT_TRUE(manager->AttachPlayMode(1, local));

    // The local mode is not open, so the first open mode of window 1 is the live one.
    EXPECT_EQ(manager->GetOpenPlayMode(1), live1);
    EXPECT_EQ(manager->GetOpenPlayMode(7), nullptr);
    // The device lookup lists a mode once for each window that holds it, so live1 (windows 1 and
    // 2) appears twice. The channel lookup lists each mode once.
    EXPECT_EQ(manager->GetDeviceModes(&device), (std::vector<IPlayMode*>{live1, live1, live2}));
    EXPECT_EQ(manager->GetChannelModes(&device, 0, Tolvane::ModeId::RealVideo),
              (std::vector<IPlayMode*>{live1, live2}));
    EXPECT_TRUE(manager->GetChannelModes(&other, 0, Tolvane::ModeId::RealVideo).empty());

    struct Case {
        int streamType;
        IPlayMode* expected;
    };
    // -1 matches any stream type and gives the first match, live1. Stream type 4 matches neither
    // mode.
    for (const Case& c : {Case{-1, live1}, Case{2, live1}, Case{3, live2}, Case{4, nullptr}}) {
        EXPECT_EQ(manager->GetPlayMode(&device, 0, c.streamType, Tolvane::ModeId::RealVideo), c.expected)
            << c.streamType;
    }
    // Window 1 holds no Playback mode, and window 8 holds nothing at all.
    EXPECT_EQ(manager->GetPlayMode(1, Tolvane::ModeId::Playback), nullptr);
    EXPECT_EQ(manager->GetPlayMode(8, Tolvane::ModeId::RealVideo), nullptr);
    EXPECT_EQ(manager->GetModeMap().size(), 3u);
}

TEST_F(PlayerMgrTest, ReleaseClosesAndDeletesEveryModeOnceWithoutSignals)
{
    TestMode* a = Mode("A");
    ASSERT_TRUE(manager->AttachPlayMode(1, a));
    ASSERT_TRUE(manager->AttachPlayMode(2, a));
    ASSERT_TRUE(manager->AttachPlayMode(2, Mode("L", Tolvane::ModeId::LocalPlay)));
    TakeEvents();
    // Dropping the last share and clearing the host objects releases the manager. It closes each
    // mode once, even though A sits in two windows.
    manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
    Host().ClearObjects();
    // Window 1 lets go of A; window 2 then holds L and A. The release waited for their closes.
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(TakeClosed(false), (Events{"close A", "close L", "delete A", "delete L"}));
    // The release also withdrew the signals the manager had published.
    EXPECT_EQ(Host().SignalCount("attachPlayModeSignal"), 0);
}

}  // namespace
}  // namespace playtest
