// Closing a window's video: the window goes dark at once and the caller (the GUI thread,
// under the manager's mutex) never waits for the player's port to stop, which waits for the
// picture its worker decodes; teardown still waits for every close. And one window, one
// source: readying a window for a source takes what it showed of other kinds away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QMutex>

#include <foundation/HostCalls.h>

#include <tolvane/IPlayerMgr.h>

#include "fakes.h"
#include "playermgr.h"
#include "playmoderetire.h"
#include "realvideomode.h"

namespace playtest {
namespace {

using Tolvane::IPlayMode;
using Events = std::vector<std::string>;

class WindowCloseTest : public PlayTest {
protected:
    void SetUp() override
    {
        PlayTest::SetUp();
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        manager = Host().QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
        ASSERT_TRUE(manager.get() != nullptr);
        Foundation::ConnectHostSignal(Context(), "detachPlayModeSignal",
                                      Tolvane::PlayModeSignalHandler(this, &WindowCloseTest::OnDetach));
        Foundation::ConnectHostSignal(Context(), "preClosingWndVideoSignal",
                                      Tolvane::PreClosingWndHandler(this, &WindowCloseTest::OnPreClosing));
        Host().EmitImplComLoaded();
    }
    void TearDown() override
    {
        fakeplay::ReleaseStop();
        Tolvane::DrainRetiredPlayModes();
        manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
        PlayTest::TearDown();
    }

    void OnDetach(int winID, IPlayMode* mode) { events.push_back("detach " + std::to_string(winID) + " " + mode->GetModeID()); }
    void OnPreClosing(int winID) { events.push_back("preclose " + std::to_string(winID)); }

    // A live mode on the fake device, shown in the window.
    Tolvane::CRealVideoMode* Live(int winID)
    {
        auto* mode = new Tolvane::CRealVideoMode(Context(), false, HandleOf(winID), false);
        EXPECT_TRUE(mode->ConnectRealVideo(&device, 0, -1, 2, 0));
        EXPECT_TRUE(manager->AttachPlayMode(winID, mode));
        return mode;
    }

    // Whether another thread can take the manager's mutex now.
    bool MutexFreeElsewhere()
    {
        return std::async(std::launch::async, [this] {
                   QMutex* mutex = manager->GetMutex();
                   if (!mutex->tryLock()) {
                       return false;
                   }
                   mutex->unlock();
                   return true;
               })
            .get();
    }

    static bool Cleared(const std::vector<FakeSorquin::Shown>& shown, int winID)
    {
        for (const FakeSorquin::Shown& s : shown) {
            if (s.winID == winID && !s.picture) {
                return true;
            }
        }
        return false;
    }

    Foundation::CSharedPtr<Tolvane::IPlayerMgr> manager;
    Events events;
};

TEST_F(WindowCloseTest, ClosingAWindowReturnsWhileThePortStillWaitsForItsDecoder)
{
    Live(1);
    sorquin->TakeShown();
    fakeplay::HoldStop();

    ASSERT_TRUE(manager->CloseWindow(1));
    // Back while the port's stop is held: nothing here waited for the decoder.
    EXPECT_EQ(fakeplay::StopsReturned(), 0);
    EXPECT_TRUE(Cleared(sorquin->TakeShown(), 1)) << "the window goes dark at once";
    EXPECT_EQ(manager->GetWindowModes(1), nullptr);
    EXPECT_EQ(events, (Events{"preclose 1", std::string("detach 1 ") + Tolvane::ModeId::RealVideo}));

    // The stop runs elsewhere, without the manager's mutex.
    ASSERT_TRUE(fakeplay::WaitStopHeld(1));
    EXPECT_TRUE(MutexFreeElsewhere());
    // A new source for the window meanwhile is not held up either.
    Live(1);
    EXPECT_EQ(fakeplay::StopsReturned(), 0);

    fakeplay::ReleaseStop();
    Tolvane::DrainRetiredPlayModes();
    EXPECT_EQ(fakeplay::StopsReturned(), 1);
    EXPECT_EQ(fakeplay::Player().CountOf("PLAY_ReleasePort"), 1);
    EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "StopRealvideo(41)"), 1);
    EXPECT_NE(manager->GetPlayMode(1, Tolvane::ModeId::RealVideo), nullptr);
}

TEST_F(WindowCloseTest, ReleaseWaitsForTheClosesUnderWay)
{
    Live(1);
    Live(2);
    fakeplay::HoldStop();
    ASSERT_TRUE(manager->CloseWindow(1));
    ASSERT_TRUE(fakeplay::WaitStopHeld(1));

    // The stop comes free once the release has begun; window 2's mode closes in the release.
    std::promise<void> releasing;
    std::thread freer([&, begun = releasing.get_future()]() mutable {
        begun.wait();
        fakeplay::ReleaseStop();
    });
    releasing.set_value();
    manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
    Host().ClearObjects();
    EXPECT_EQ(fakeplay::StopsReturned(), 2) << "the release returned before the modes closed";
    EXPECT_EQ(fakeplay::Player().CountOf("PLAY_ReleasePort"), 2);
    freer.join();
}

// A close that hangs in the player holds no teardown for ever: the drain gives up at its
// deadline and the manager's release goes on, while the mode, still closing, stays whole
// until its close returns (the sanitizer passes run this program).
TEST_F(WindowCloseTest, ACloseThatHangsIsLeftRunningPastTheDeadlineAndTheModeStaysWhole)
{
    struct Counted final : Tolvane::CRealVideoMode {
        Counted(HostContext* context, void* window, std::atomic<int>* freed)
            : CRealVideoMode(context, false, window, false), freed(freed)
        {
        }
        ~Counted() override { ++*freed; }
        std::atomic<int>* freed;
    };
    std::atomic<int> freed{0};
    auto* mode = new Counted(Context(), HandleOf(1), &freed);
    ASSERT_TRUE(mode->ConnectRealVideo(&device, 0, -1, 2, 0));
    ASSERT_TRUE(manager->AttachPlayMode(1, mode));
    fakeplay::HoldStop();
    ASSERT_TRUE(manager->CloseWindow(1));
    ASSERT_TRUE(fakeplay::WaitStopHeld(1));
    EXPECT_FALSE(Tolvane::DrainRetiredPlayModes(std::chrono::milliseconds(50)));

    // The release drains up to its deadline, well before the held stop would end by itself.
    manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
    Host().ClearObjects();
    EXPECT_EQ(fakeplay::StopsReturned(), 0) << "the release waited for the close that hangs";
    EXPECT_EQ(freed.load(), 0) << "freed while its close runs";

    fakeplay::ReleaseStop();
    EXPECT_TRUE(Tolvane::DrainRetiredPlayModes());
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(fakeplay::Player().CountOf("PLAY_ReleasePort"), 1);
}

// A recording mode of a chosen id.
class SourceMode final : public Tolvane::CPlayMode {
public:
    SourceMode(HostContext* context, const char* id) : CPlayMode(context, nullptr, false), m_id(id) {}
    ~SourceMode() override { DisconnectFrameDraw(); }
    const char* GetModeID() override { return m_id; }
    bool Close() override { return true; }

private:
    const char* m_id;
};

TEST_F(WindowCloseTest, ReadyingAWindowForASourceTakesOtherKindsAway)
{
    using namespace Tolvane::ModeId;
    struct Case {
        const char* what;
        std::vector<const char*> shown;  // mode ids the window shows
        const char* source;              // the kind about to start; null: any
        bool answer;
        Events events;
        std::vector<std::string> left;   // mode ids still shown
    };
    const std::string live = RealVideo, playback = Playback, local = LocalPlay;
    const Case cases[] = {
        {"live, then a recording", {RealVideo}, Playback, true, {"preclose 5", "detach 5 " + live}, {}},
        {"a recording, then live", {Playback}, RealVideo, true, {"preclose 5", "detach 5 " + playback}, {}},
        {"a local file, then a recording", {LocalPlay}, Playback, true, {"preclose 5", "detach 5 " + local}, {}},
        {"a local file, then another", {LocalPlay}, nullptr, true, {"preclose 5", "detach 5 " + local}, {}},
        {"live, then live again", {RealVideo}, RealVideo, false, {}, {live}},
        {"two kinds, then one of them", {LocalPlay, RealVideo}, RealVideo, true, {"detach 5 " + local}, {live}},
        {"nothing shown", {}, Playback, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* id : c.shown) {
            ASSERT_TRUE(manager->AttachPlayMode(5, new SourceMode(Context(), id)));
        }
        events.clear();
        EXPECT_EQ(Tolvane::ClearWindowForSource(*manager, 5, c.source), c.answer);
        EXPECT_EQ(events, c.events);
        std::vector<std::string> left;
        if (const Tolvane::IPlayerMgr::WindowModes* modes = manager->GetWindowModes(5)) {
            for (const auto& entry : *modes) {
                left.push_back(entry.first);
            }
        }
        EXPECT_EQ(left, c.left);
        manager->DetachPlayMode(5, nullptr, true);
        Tolvane::DrainRetiredPlayModes();
    }
}

}  // namespace
}  // namespace playtest
