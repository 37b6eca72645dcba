// The playback control against the recording player and device, with the real player
// manager.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include "fakes.h"
#include "playbackctrl.h"
#include "playbackmode.h"
#include "playmoderetire.h"

namespace {

using fakeplayer::Player;
using pbtest::FileInfo;
using Tolvane::CPlaybackMode;
using Tolvane::IPlayMode;

class PlaybackCtrlTest : public pbtest::PlaybackCtrlTestBase {
protected:
    // Gives null when the window has no mode, or when its mode is not a CPlaybackMode.
    CPlaybackMode* ModeOf(int winID)
    {
        return dynamic_cast<CPlaybackMode*>(manager->GetPlayMode(winID, Tolvane::ModeId::Playback));
    }

    // Windows 0 and 1 playing, each with a shown frame; journals cleared.
    void PlayTwoWindows()
    {
        ASSERT_TRUE(ctrl->Playback(0, FileInfo("08:00:00", "08:01:00"), true));
        // The first stream takes the fake's default port 7; this makes window 1 take port 8, which
        // is why later journals name 8 for window 1.
        fakeplayer::Player().SetFreePort(8);
        ASSERT_TRUE(ctrl->Playback(1, FileInfo("08:00:00", "08:01:00"), true));
        // Several operations wait for the next shown frame, and the progress tick reports only
        // windows that have shown one, so each window gets a frame here.
        pbtest::ShowFrame(ModeOf(0), 1, "08:00:01");
        pbtest::ShowFrame(ModeOf(1), 1, "08:00:01");
        fakeplayer::Player().ClearJournal();
        Tolvane::DrainRetiredPlayModes();  // a restart stops the old stream off this thread
        device.calls.clear();
        Host().ClearSentTexts();
    }

};

TEST_F(PlaybackCtrlTest, LoadingStartsTheProgressTimerAndReleaseStopsIt)
{
    // The timer was set during the base SetUp, when the loaded event was emitted. FakeTimer always
    // answers id 5, which is why the release destroys timer 5.
    EXPECT_EQ(timer->calls, std::vector<std::string>{"SetTimer(1000)"});
    Host().EmitImplComPreRelease();
    EXPECT_EQ(timer->calls, (std::vector<std::string>{"SetTimer(1000)", "DestroyTimer(5)"}));
}

TEST_F(PlaybackCtrlTest, PlaybackNeedsALoggedInDevice)
{
    deviceMgr->loggedIn = false;
    pbtest::DebugCapture capture;
    EXPECT_FALSE(ctrl->Playback(0, FileInfo("08:00:00", "08:01:00"), true));
    EXPECT_TRUE(capture.Contains("Pls login first!"));
    EXPECT_EQ(ModeOf(0), nullptr);
    // An empty journal shows that the refused playback never took a player port.
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
}

TEST_F(PlaybackCtrlTest, PlaybackFilesOneModePerWindowAndRetargetsIt)
{
    ASSERT_TRUE(ctrl->Playback(0, FileInfo("08:00:00", "08:01:00"), true));
    CPlaybackMode* mode = ModeOf(0);
    ASSERT_NE(mode, nullptr);
    // Port 7 is the free port the recording player hands out unless a test sets another.
    EXPECT_EQ(Player().CallsOf("PLAY_Play"), std::vector<std::string>{"PLAY_Play(7,ptr)"});
    EXPECT_EQ(manager->GetOpenPlayMode(0), mode);

    // A second file in the same window: the same mode, no new port, no buffer reset; a
    // numeric negative "speed" plays it in reverse.
    fakeplayer::Player().ClearJournal();
    Json::Value info = FileInfo("08:10:00", "08:11:00");
    // A numeric negative speed makes the stream reverse; passing false below also makes it a
    // request that is not by time, as requests[1] shows.
    info["speed"] = -1;
    ASSERT_TRUE(ctrl->Playback(0, info, false));
    EXPECT_EQ(ModeOf(0), mode);
    EXPECT_EQ(Player().CountOf("PLAY_GetFreePort"), 0);
    EXPECT_EQ(Player().CountOf("PLAY_ResetBuffer"), 0);
    ASSERT_EQ(device.requests.size(), 2u);
    EXPECT_TRUE(device.requests[1].reverse);
    EXPECT_FALSE(device.requests[1].byTime);
    Tolvane::DrainRetiredPlayModes();  // a restart stops the old stream off this thread
    // The device numbers its streams from 100, so the stream of the first file is the one stopped
    // by the restart.
    EXPECT_EQ(device.calls, std::vector<std::string>{"StopPlayBack(100)"});

    // A "speed" text does not count as a number.
    info["speed"] = "-1";
    // After this request the last one is not reverse, although the text is "-1".
    ASSERT_TRUE(ctrl->Playback(0, info, true));
    EXPECT_FALSE(device.requests.back().reverse);
}

TEST_F(PlaybackCtrlTest, AFailedFirstPlaybackLeavesTheWindowEmpty)
{
    // The device then answers handle 0; the port already taken for the window is released again,
    // and no mode is left.
    device.refusePlayback = true;
    EXPECT_FALSE(ctrl->Playback(0, FileInfo("08:00:00", "08:01:00"), true));
    EXPECT_EQ(ModeOf(0), nullptr);
    EXPECT_EQ(Player().CallsOf("PLAY_ReleasePort"), std::vector<std::string>{"PLAY_ReleasePort(7)"});
}

TEST_F(PlaybackCtrlTest, WindowOperationsWithoutAModeFail)
{
    EXPECT_FALSE(ctrl->Pause(4));
    EXPECT_FALSE(ctrl->Resume(4));
    EXPECT_FALSE(ctrl->StepForward(4));
    EXPECT_FALSE(ctrl->StepBackward(4));
    EXPECT_FALSE(ctrl->SetSpeed(4, 2.0f));
    EXPECT_FALSE(ctrl->SeekByTime(4, 2024, 5, 1, 8, 0, 0));
    EXPECT_FALSE(ctrl->CloseWindowMode(4));
    // The GPU flag is not tied to a window, so it succeeds even with no mode; the empty journal
    // shows that no call reached the player.
    EXPECT_TRUE(ctrl->SetGpuFlag(true));
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
}

TEST_F(PlaybackCtrlTest, WithoutAGroupTheWindowsModeIsDriven)
{
    PlayTwoWindows();
    // The pause waits for the next shown frame.
    ASSERT_TRUE(ctrl->Pause(0));
    EXPECT_EQ(Player().CountOf("PLAY_Pause"), 0);
    pbtest::ShowFrame(ModeOf(0), 2, "08:00:02");
    // The second argument is 1 for pause; the group test below shows 0 for the resume.
    EXPECT_EQ(Player().CallsOf("PLAY_Pause"), std::vector<std::string>{"PLAY_Pause(7,1)"});
    ASSERT_TRUE(ctrl->Resume(0));
    EXPECT_EQ(ModeOf(0)->GetPlayStatus(), IPlayMode::StatusPlaying);

    // The speed too: the device level and the player speed follow the next frame.
    ASSERT_TRUE(ctrl->SetSpeed(1, 4.0f));
    Tolvane::DrainRetiredPlayModes();  // a restart stops the old stream off this thread
    EXPECT_TRUE(device.calls.empty());
    pbtest::ShowFrame(ModeOf(1), 2, "08:00:02");
    Tolvane::DrainRetiredPlayModes();  // a restart stops the old stream off this thread
    // Window 1's stream is device handle 101, since window 0 took 100. The 4x player speed becomes
    // a device speed step of 2.
    EXPECT_EQ(device.calls, std::vector<std::string>{"SetPlayBackSpeed(101,2)"});
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlaySpeed"), std::vector<std::string>{"PLAY_SetPlaySpeed(8,4)"});
    // A speed of 0 is refused.
    EXPECT_FALSE(ctrl->SetSpeed(1, 0.0f));

    ASSERT_TRUE(ctrl->StepForward(0));
    // Without a group the step goes to the window's own port; the group step is never used.
    EXPECT_EQ(Player().CallsOf("PLAY_OneByOne"), std::vector<std::string>{"PLAY_OneByOne(7)"});
    EXPECT_EQ(Player().CountOf("PLAY_StepPlayGroup"), 0);

    ASSERT_TRUE(ctrl->SeekByTime(0, 2024, 5, 1, 8, 0, 40));
    // The seek restarts the device stream, so its start time becomes the time sought.
    EXPECT_EQ(device.Last("startTime"), "2024-05-01 08:00:40");
}

TEST_F(PlaybackCtrlTest, TheGroupTakesInThePlayingWindowsOnce)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    // Opening the reference window creates group 33 and adds the port of each playing window, 7
    // and then 8.
    const std::vector<std::string> expected = {"PLAY_OpenPlayGroup()", "PLAY_AddToPlayGroup(33,7)",
                                               "PLAY_AddToPlayGroup(33,8)"};
    EXPECT_EQ(fakeplayer::Player().Journal(), expected);
    EXPECT_EQ(ctrl->GetPlayGroup(), fakeplayer::kGroup);
    EXPECT_EQ(ctrl->GetReferenceWindow(), 0);

    // Another reference window: no second group.
    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(ctrl->SetPlayRefWin(1, true));
    // A group already exists, so a new reference window only moves the reference and makes no
    // player call.
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
    EXPECT_EQ(ctrl->GetReferenceWindow(), 1);

    // Closing the group; a refused close keeps it.
    fakeplayer::Player().SetSequence("PLAY_ClosePlayGroup", {0});
    EXPECT_FALSE(ctrl->SetPlayRefWin(1, false));
    EXPECT_EQ(ctrl->GetPlayGroup(), fakeplayer::kGroup);
    ASSERT_TRUE(ctrl->SetPlayRefWin(1, false));
    EXPECT_EQ(ctrl->GetPlayGroup(), 0);
    EXPECT_EQ(ctrl->GetReferenceWindow(), -1);
    fakeplayer::Player().ClearJournal();
    // With no group, turning the reference off succeeds without a call to the player.
    EXPECT_TRUE(ctrl->SetPlayRefWin(1, false));
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
}

TEST_F(PlaybackCtrlTest, AGroupThatCannotTakeAWindowIsClosedAgain)
{
    PlayTwoWindows();
    // Port 7 is added, but port 8 is refused, so the half-filled group is closed and the group id
    // drops to 0.
    fakeplayer::Player().SetSequence("PLAY_AddToPlayGroup", {1, 0});
    EXPECT_FALSE(ctrl->SetPlayRefWin(0, true));
    const std::vector<std::string> expected = {"PLAY_OpenPlayGroup()", "PLAY_AddToPlayGroup(33,7)",
                                               "PLAY_AddToPlayGroup(33,8)", "PLAY_ClosePlayGroup(33)"};
    EXPECT_EQ(fakeplayer::Player().Journal(), expected);
    EXPECT_EQ(ctrl->GetPlayGroup(), 0);

    // Reset also clears the scripts, so only the refused open applies here; no window is added to
    // a group that was never opened.
    fakeplayer::Reset();
    fakeplayer::Player().SetResult("PLAY_OpenPlayGroup", 0);
    EXPECT_FALSE(ctrl->SetPlayRefWin(0, true));
    EXPECT_EQ(Player().CountOf("PLAY_AddToPlayGroup"), 0);
}

TEST_F(PlaybackCtrlTest, WithAGroupPauseAndResumeGoThroughTheGroup)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().ClearJournal();

    fakeplayer::Player().SetSequence("PLAY_PausePlayGroup", {0});
    // The scripted 0 from the group pause is handed back as the control's answer; the retry gets
    // the default 1.
    EXPECT_FALSE(ctrl->Pause(1)) << "the group's answer";
    EXPECT_TRUE(ctrl->Pause(1));
    EXPECT_EQ(Player().CountOf("PLAY_Pause"), 0);
    pbtest::ShowFrame(ModeOf(1), 2, "08:00:02");
    EXPECT_EQ(Player().CountOf("PLAY_Pause"), 0) << "the mode was left alone";

    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(ctrl->Resume(1));
    // The resume runs through the group first, then resumes the window's own port 8.
    const std::vector<std::string> expected = {"PLAY_PausePlayGroup(33,0)", "PLAY_Pause(8,0)"};
    EXPECT_EQ(fakeplayer::Player().Journal(), expected);
}

TEST_F(PlaybackCtrlTest, WithAGroupOnlyTheReferenceWindowStepsTheGroup)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().ClearJournal();

    // A window that is not the reference: nothing while it plays forward.
    EXPECT_TRUE(ctrl->StepForward(1));
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
    // Still only the two streams from PlayTwoWindows, so stepping forward did not restart
    // anything.
    EXPECT_TRUE(device.requests.size() == 2u);

    // Backward: it turns round itself, the group does not step.
    EXPECT_TRUE(ctrl->StepBackward(1));
    // A window that is not the reference turns its own stream; the group's direction and steps are
    // left as they were.
    EXPECT_TRUE(ModeOf(1)->IsReverse());
    EXPECT_EQ(Player().CountOf("PLAY_StepPlayGroup"), 0);
    EXPECT_EQ(Player().CountOf("PLAY_SetPlayGroupDirection"), 0);

    // The reference window turns the group and steps it; forward again turns it back.
    fakeplayer::Player().ClearJournal();
    EXPECT_TRUE(ctrl->StepBackward(0));
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlayGroupDirection"),
              std::vector<std::string>{"PLAY_SetPlayGroupDirection(33,1)"});
    EXPECT_EQ(Player().CallsOf("PLAY_StepPlayGroup"), std::vector<std::string>{"PLAY_StepPlayGroup(33)"});
    EXPECT_EQ(Player().CountOf("PLAY_OneByOne"), 0);
    fakeplayer::Player().ClearJournal();
    EXPECT_TRUE(ctrl->StepBackward(0));
    // The group already runs backwards, so only the step is journalled.
    EXPECT_EQ(fakeplayer::Player().Journal(), std::vector<std::string>{"PLAY_StepPlayGroup(33)"});
    fakeplayer::Player().ClearJournal();
    EXPECT_TRUE(ctrl->StepForward(0));
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlayGroupDirection"),
              std::vector<std::string>{"PLAY_SetPlayGroupDirection(33,0)"});
    EXPECT_EQ(Player().CallsOf("PLAY_StepPlayGroup"), std::vector<std::string>{"PLAY_StepPlayGroup(33)"});
}

TEST_F(PlaybackCtrlTest, WithAGroupTheSpeedSetsGroupDirectionAndPlainSpeed)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(ctrl->SetSpeed(0, -2.0f));
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlayGroupDirection"),
              std::vector<std::string>{"PLAY_SetPlayGroupDirection(33,1)"});
    // The group takes the magnitude, 2, and the sign becomes the direction.
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlayGroupSpeed"), std::vector<std::string>{"PLAY_SetPlayGroupSpeed(33,2)"});
    EXPECT_TRUE(ModeOf(0)->IsReverse());

    // Unchanged values are not set again; a mode that refuses leaves the group alone.
    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(ctrl->SetSpeed(1, 2.0f));
    EXPECT_EQ(Player().CallsOf("PLAY_SetPlayGroupDirection"),
              std::vector<std::string>{"PLAY_SetPlayGroupDirection(33,0)"});
    // The group's speed is already 2, so only the direction changes back to 0.
    EXPECT_EQ(Player().CountOf("PLAY_SetPlayGroupSpeed"), 0);
    fakeplayer::Player().ClearJournal();
    EXPECT_FALSE(ctrl->SetSpeed(1, 0.0f));
    // The mode refuses speed 0, so the group gets no call.
    EXPECT_TRUE(fakeplayer::Player().Journal().empty());
}

TEST_F(PlaybackCtrlTest, TheFirstFrameIsReportedOnceAndJoinsAnOpenGroupPaused)
{
    ASSERT_TRUE(ctrl->Playback(0, FileInfo("08:00:00", "08:01:00"), true));
    // The group opens with port 7 only; window 2 starts afterwards on port 8 and is not yet a
    // member.
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().SetFreePort(8);
    ASSERT_TRUE(ctrl->Playback(2, FileInfo("08:00:00", "08:01:00"), true));
    fakeplayer::Player().ClearJournal();
    Host().ClearSentTexts();

    pbtest::ShowFrame(ModeOf(2), 1, "08:00:07", 704, 576);
    const std::vector<Json::Value> events = pbtest::Events(Host(), "PlayProcessInfo");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].size(), 1u);
    const Json::Value& entry = events[0][0];
    EXPECT_EQ(entry["winID"].asInt(), 2);
    EXPECT_EQ(entry["width"].asInt(), 704);
    EXPECT_EQ(entry["height"].asInt(), 576);
    EXPECT_EQ(entry["time"].asString(), "2024-05-01 08:00:07");
    EXPECT_TRUE(entry["msecs"].isDouble());
    // The frame's time as milliseconds since the Unix epoch, read as UTC: midnight of that day at
    // 1714521600 s plus 8 h 7 s gives 1714550407 s.
    EXPECT_DOUBLE_EQ(entry["msecs"].asDouble(), 1714550407000.0);
    const std::vector<std::string> expected = {"PLAY_Pause(8,1)", "PLAY_AddToPlayGroup(33,8)"};
    // The newcomer is paused before it joins the group, so it does not run ahead of the other
    // members.
    EXPECT_EQ(fakeplayer::Player().Journal(), expected);
    EXPECT_EQ(ModeOf(2)->GetPlayStatus(), IPlayMode::StatusPaused);

    Host().ClearSentTexts();
    pbtest::ShowFrame(ModeOf(2), 2, "08:00:08", 704, 576);
    // Only the first frame of a window sends an event at once; later frames wait for the progress
    // tick.
    EXPECT_TRUE(pbtest::Events(Host(), "PlayProcessInfo").empty());
}

TEST_F(PlaybackCtrlTest, TheProgressTickReportsFramesEndsAndClosesGoneWindows)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().SetFreePort(9);
    ASSERT_TRUE(ctrl->Playback(2, FileInfo("09:30:00", "09:31:00"), true));  // no frame yet
    fakeplayer::Player().ClearJournal();

    // Window 2's stream has ended (the device's last stream) and the player holds nothing.
    ASSERT_NE(device.pos, nullptr);
    (*device.pos)(1000, -1);
    Host().ClearSentTexts();
    ASSERT_NE(ModeOf(2), nullptr);
    // With an empty buffer the player has nothing left to show for the ended stream.
    fakeplayer::Player().SetResult("PLAY_GetBufferValue", 0);
    sorquin->RemoveWindow(0);

    pbtest::DebugCapture capture;
    // 5 is the id FakeTimer hands out. Window 0 is gone from the window module, so the tick
    // detaches its mode and takes port 7 out of the group.
    EXPECT_EQ(ctrl->OnProgressTimer(5), 1);
    EXPECT_EQ(ModeOf(0), nullptr) << "the gone window's mode is detached";
    EXPECT_EQ(Player().CallsOf("PLAY_DelFromPlayGroup"), std::vector<std::string>{"PLAY_DelFromPlayGroup(33,7)"});
    const std::vector<Json::Value> events = pbtest::Events(Host(), "PlayProcessInfo");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].size(), 1u) << "window 2 has no frame yet";
    EXPECT_EQ(events[0][0]["winID"].asInt(), 1);
    EXPECT_EQ(events[0][0]["time"].asString(), "2024-05-01 08:00:01");
    // Window 1 has a frame and is still playing, so its entry carries a time but no status.
    EXPECT_FALSE(events[0][0].isMember("status"));

    // Once window 2 shows a frame its ended stream is reported with its file.
    pbtest::ShowFrame(ModeOf(2), 1, "09:30:59");
    Host().ClearSentTexts();
    EXPECT_EQ(ctrl->OnProgressTimer(5), 1);
    const std::vector<Json::Value> later = pbtest::Events(Host(), "PlayProcessInfo");
    ASSERT_EQ(later.size(), 1u);
    // Window 1 comes first in the event and window 2 second; window 2 now reports its end together
    // with the file it played.
    ASSERT_EQ(later[0].size(), 2u);
    const Json::Value& ended = later[0][1];
    EXPECT_EQ(ended["winID"].asInt(), 2);
    EXPECT_EQ(ended["status"].asString(), "end");
    EXPECT_EQ(ended["fileInfo"], FileInfo("09:30:00", "09:31:00"));
    EXPECT_TRUE(capture.Contains("****** DecodeEnd"));
}

TEST_F(PlaybackCtrlTest, AClosingWindowLeavesTheGroupFirst)
{
    PlayTwoWindows();
    ASSERT_TRUE(ctrl->SetPlayRefWin(0, true));
    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(manager->CloseWindow(1));
    const std::vector<std::string> journal = fakeplayer::Player().Journal();
    ASSERT_FALSE(journal.empty());
    // The group member is removed before any other player call made by the close.
    EXPECT_EQ(journal.front(), "PLAY_DelFromPlayGroup(33,8)");
    EXPECT_EQ(ModeOf(1), nullptr);

    // After release the service no longer listens.
    Host().EmitImplComPreRelease();
    fakeplayer::Player().ClearJournal();
    ASSERT_TRUE(manager->CloseWindow(0));
    // After the pre-release no call removes port 7 from the group, although the group was never
    // closed.
    EXPECT_EQ(Player().CountOf("PLAY_DelFromPlayGroup"), 0);
}

// A window closed while its mode waits for its first picture leaves the mode closing on its
// own thread, no longer in the manager's map. A service that goes meanwhile waits for that
// close: the mode would otherwise keep calling the gone service with its pictures.
TEST_F(PlaybackCtrlTest, AServiceThatGoesWaitsForTheClosesOfTheModesItStarted)
{
    // Created directly, not through the host, so the test controls when it is deleted;
    // OnImplLoaded lets it act as a loaded service.
    auto* own = new Tolvane::CPlaybackCtrl(Context(), "");
    own->OnImplLoaded();
    fakeplayer::Player().SetFreePort(9);
    ASSERT_TRUE(own->Playback(5, FileInfo("08:00:00", "08:01:00"), true));
    std::promise<void> stopping, release;
    std::shared_future<void> released = release.get_future().share();
    // The hook runs in the mode's stop. It tells the test that the stop has been reached, then
    // blocks until the test releases it.
    fakeplayer::SetStopHook([&stopping, released] {
        stopping.set_value();
        released.wait();
    });
    manager->CloseWindow(5);
    stopping.get_future().wait();   // the mode's close now waits in the player's stop
    // Later stops run without the hook.
    fakeplayer::SetStopHook(nullptr);

    // The delete is expected to block, so it runs on its own thread where the test can time it.
    std::future<void> gone = std::async(std::launch::async, [own] { delete own; });
    // Held in the stop, the close cannot end, so neither can the service's destruction.
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    release.set_value();
    // Once the stop returns, the close ends and so does the delete.
    gone.wait();
}

// A held window keeps its picture through a speed change of either sign: the new speed and
// direction wait for Resume. A step the other way turns the stream and holds the window. In
// every case Resume then plays the way and at the speed the window was last given.
TEST_F(PlaybackCtrlTest, ASpeedOrDirectionChangeKeepsAHeldWindowHeldUntilResume)
{
    enum Action { SameSign, OtherSign, StepOtherWay };
    struct Case {
        bool paused;
        bool backwards;
        Action action;
        bool heldAfter;
        float speedAfter;  // the window's speed, signed by its direction
    };
    // speedAfter follows from the action and the start speed of 2 times sign. The same sign gives
    // 4 times sign, the other sign gives -4 times sign, and a step the other way keeps magnitude 2
    // but flips it (backwards gives 2). Only the step holds a window that was playing.
    const Case cases[] = {
        {true, false, SameSign, true, 4.0f},      {true, false, OtherSign, true, -4.0f},
        {true, false, StepOtherWay, true, -2.0f}, {true, true, SameSign, true, -4.0f},
        {true, true, OtherSign, true, 4.0f},      {true, true, StepOtherWay, true, 2.0f},
        {false, false, SameSign, false, 4.0f},    {false, false, OtherSign, false, -4.0f},
        {false, false, StepOtherWay, true, -2.0f}, {false, true, SameSign, false, -4.0f},
        {false, true, OtherSign, false, 4.0f},    {false, true, StepOtherWay, true, 2.0f},
    };
    const char* const actionNames[] = {"a speed of the same sign", "a speed of the other sign",
                                       "a frame step the other way"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paused ? "paused" : "playing") + (c.backwards ? " backwards, " : " forwards, ")
                     + actionNames[c.action]);
        const float sign = c.backwards ? -1.0f : 1.0f;
        Json::Value info = FileInfo("08:00:00", "08:01:00");
        // The numeric speed sets the starting direction.
        info["speed"] = sign;
        ASSERT_TRUE(ctrl->Playback(0, info, true));
        CPlaybackMode* mode = ModeOf(0);
        ASSERT_NE(mode, nullptr);
        pbtest::ShowFrame(mode, 1, "08:00:30");
        ASSERT_TRUE(ctrl->SetSpeed(0, 2.0f * sign));
        pbtest::ShowFrame(mode, 2, "08:00:30");
        // The speed takes effect only at frame 2, since a speed change waits for the next picture.
        ASSERT_FLOAT_EQ(mode->GetCurrentSpeed(), 2.0f * sign);
        if (c.paused) {
            ASSERT_TRUE(ctrl->Pause(0));
            pbtest::ShowFrame(mode, 3, "08:00:30");
            // The pause also waits for a frame, here frame 3.
            ASSERT_EQ(mode->GetPlayStatus(), IPlayMode::StatusPaused);
        }
        fakeplayer::Player().ClearJournal();
        // Recorded so the check after the action can tell whether the device stream was restarted.
        const size_t streams = device.requests.size();

        switch (c.action) {
        case SameSign:
            ASSERT_TRUE(ctrl->SetSpeed(0, 4.0f * sign));
            break;
        case OtherSign:
            ASSERT_TRUE(ctrl->SetSpeed(0, -4.0f * sign));
            break;
        case StepOtherWay:
            ASSERT_TRUE(c.backwards ? ctrl->StepForward(0) : ctrl->StepBackward(0));
            break;
        }
        // Whatever waits for the next picture runs now.
        pbtest::ShowFrame(mode, 4, "08:00:30");

        EXPECT_EQ(mode->IsHeld(), c.heldAfter);
        EXPECT_FLOAT_EQ(mode->GetWindowSpeed(), c.speedAfter);
        if (c.heldAfter) {
            EXPECT_EQ(Player().CountOf("PLAY_Play"), 0) << "the port left its hold";
            // The bool is used as a count, so this expects one PLAY_Pause(7,1) for a step the
            // other way and none otherwise.
            EXPECT_EQ(Player().CallsOf("PLAY_Pause"), std::vector<std::string>(c.action == StepOtherWay, "PLAY_Pause(7,1)"))
                << "the port left its hold";
        } else {
            EXPECT_FLOAT_EQ(mode->GetCurrentSpeed(), c.speedAfter);
            EXPECT_EQ(mode->IsReverse(), c.speedAfter < 0.0f);
        }
        if (c.paused && c.action != StepOtherWay) {
            EXPECT_EQ(device.requests.size(), streams) << "the held stream was restarted";
            // While paused, neither speed change restarts or turns the stream; both wait for the
            // resume.
            EXPECT_EQ(mode->IsReverse(), c.backwards) << "the held stream turned";
        }

        ASSERT_TRUE(ctrl->Resume(0));
        // The resume takes effect at this frame.
        pbtest::ShowFrame(mode, 5, "08:00:29");
        EXPECT_FALSE(mode->IsHeld());
        EXPECT_EQ(mode->IsReverse(), c.speedAfter < 0.0f) << "resumed the wrong way";
        EXPECT_FLOAT_EQ(mode->GetCurrentSpeed(), c.speedAfter) << "resumed at the wrong speed";
        EXPECT_FLOAT_EQ(mode->GetWindowSpeed(), c.speedAfter);
        const IPlayMode::playStatus status = mode->GetPlayStatus();
        // Each speedAfter is ±2 or ±4, never plain speed, so the resumed window reports
        // StatusOtherSpeed.
        EXPECT_EQ(status, IPlayMode::StatusOtherSpeed);

        ASSERT_TRUE(manager->CloseWindow(0));
        // The drain stops the old streams on this thread, and the cleared device records let the
        // next case count its own requests.
        Tolvane::DrainRetiredPlayModes();
        device.requests.clear();
        device.calls.clear();
    }
}

}  // namespace
