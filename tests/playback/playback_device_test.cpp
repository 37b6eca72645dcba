// The playback control on the simulated device: a recording played back by time through
// the player library into a window's video sink, with the page's progress events.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <play/playsdk.h>

#include "brevixrun.h"
#include "demoframes.h"
#include "devicemgr.h"
#include "playbackctrl.h"
#include "playbackmode.h"
#include "playermgr.h"
#include "simdevicetest.h"
#include "timer.h"

namespace {

using Tolvane::CPlaybackMode;
using Tolvane::IPlayMode;

class PlaybackDeviceTest : public testsupport::SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ctrl = Host().QueryService<Tolvane::CPlaybackCtrl>(Foundation::TypeName::CPlaybackCtrl);
        ASSERT_TRUE(ctrl.get() != nullptr);
    }

    void TearDown() override
    {
        ctrl = Foundation::CSharedPtr<Tolvane::CPlaybackCtrl>();
        SimDeviceTest::TearDown();
    }

    void CreateServices() override
    {
        Tolvane::CDeviceMgr::CreateSvrObject(Context(), "");
        Tolvane::CPlaybackCtrl::CreateSvrObject(Context(), "");
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        Tolvane::CTimer::CreateSvrObject(Context(), "");
    }

    // Every "PlayProcessInfo" entry sent to the page so far.
    std::vector<Json::Value> ProgressEntries()
    {
        std::vector<Json::Value> entries;
        for (const std::string& text : Host().SentTexts()) {
            Json::Value root;
            if (!Foundation::JsonParse(text, root) || root.get("event", "").asString() != "PlayProcessInfo") {
                continue;
            }
            for (const Json::Value& entry : root["params"]) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    bool WaitForEntry(const std::function<bool(const Json::Value&)>& wanted, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (const Json::Value& entry : ProgressEntries()) {
                if (wanted(entry)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Foundation::CSharedPtr<Tolvane::CPlaybackCtrl> ctrl;
};

TEST_F(PlaybackDeviceTest, ARecordingPlaysByTimeToItsEnd)
{
    Json::Value info(Json::objectValue);
    info["channel"] = 3;
    info["streamType"] = "Main";
    info["startTime"] = "2024-05-01 08:00:00";
    info["endTime"] = "2024-05-01 08:00:03";
    ASSERT_TRUE(ctrl->Playback(0, info, true));

    // The first shown frame, then the progress of later ones.
    EXPECT_TRUE(WaitForEntry(
        [](const Json::Value& e) {
            return e["winID"].asInt() == 0 && e["width"].asInt() == 176 && e["height"].asInt() == 144
                && e["time"].asString().rfind("2024-05-01 08:00:0", 0) == 0 && e["msecs"].isDouble();
        },
        10000));
    EXPECT_TRUE(WaitForEntry([](const Json::Value& e) { return e["status"].asString() == "streamEnd"; }, 15000));
    EXPECT_TRUE(WaitForEntry(
        [&info](const Json::Value& e) { return e["status"].asString() == "end" && e["fileInfo"] == info; }, 15000));
    EXPECT_GT(sorquin->pictures.load(), 3);
    EXPECT_EQ(sorquin->width.load(), 176);

    // Times reported run forward and stay inside the recording.
    std::string last;
    for (const Json::Value& entry : ProgressEntries()) {
        const std::string time = entry["time"].asString();
        if (time.empty()) {
            continue;
        }
        EXPECT_GE(time, last);
        EXPECT_GE(time, "2024-05-01 08:00:00");
        EXPECT_LE(time, "2024-05-01 08:00:03");
        last = time;
    }

    // Seeking back into the recording plays it again.
    EXPECT_TRUE(ctrl->SeekByTime(0, 2024, 5, 1, 8, 0, 1));
    const int before = sorquin->pictures.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sorquin->pictures.load() <= before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(sorquin->pictures.load(), before);
}

// The camera's first recording (SVAC 704x576 at 25 fps, a key picture each second, from
// 08:00:00) paused on its picture of 08:00:40, frame 1000, then stepped; every picture the
// window gets is named by its frame number through the encoder's reconstructions.
class FrameStepTest : public PlaybackDeviceTest {
protected:
    static constexpr int kFirstFrame = 900;  // frames of 08:00:36 to 08:00:41 are known
    static constexpr int kLastFrame = 1049;

    static void SetUpTestSuite()
    {
        Json::Value device;
        ASSERT_TRUE(Foundation::JsonParse(ReadFile(QStringLiteral(DEVICES_DIR "/demo/device.json")).toStdString(),
                                          device));
        const Json::Value& first = device["recordings"][0];
        ASSERT_EQ(first["startTime"].asString(), "2024-05-01 08:00:00");
        demodevice::StreamParams params;
        ASSERT_TRUE(ParamsOf(QStringLiteral(DEVICES_DIR "/demo/") + QString::fromStdString(first["file"].asString()),
                             &params));
        ASSERT_EQ(params.fps, 25);
        ASSERT_EQ(params.gop, 25);
        const int chunkFrames = demodevice::kSvacChunkGops * params.gop;
        for (int chunk = kFirstFrame / chunkFrames; chunk <= kLastFrame / chunkFrames; ++chunk) {
            std::vector<svacenc::Yuv> recon;
            ASSERT_TRUE(demodevice::EncodeSvacChunk(params, chunk, nullptr, &recon)) << chunk;
            for (size_t i = 0; i < recon.size(); ++i) {
                s_frames[RgbHash(recon[i])] = chunk * chunkFrames + static_cast<int>(i);
            }
        }
    }

    // Frame numbers of the pictures drawn since the first `from`; -1 for a picture of no known frame.
    std::vector<int> Shown(size_t from)
    {
        std::vector<int> numbers;
        const std::vector<std::string> digests = sorquin->Digests();
        for (size_t i = from; i < digests.size(); ++i) {
            const auto it = s_frames.find(digests[i]);
            numbers.push_back(it != s_frames.end() ? it->second : -1);
        }
        return numbers;
    }

    bool WaitForPictures(size_t count, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (sorquin->Digests().size() < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    CPlaybackMode* Mode()
    {
        return dynamic_cast<CPlaybackMode*>(manager->GetPlayMode(0, Tolvane::ModeId::Playback));
    }

    // Plays from 08:00:38, pauses, seeks to 08:00:40 while paused; answers the index of the
    // first picture after frame 1000.
    size_t PausedOnFrame1000()
    {
        sorquin->keepDigests.store(true);
        Json::Value info(Json::objectValue);
        info["channel"] = 0;
        info["streamType"] = "Main";
        info["startTime"] = "2024-05-01 08:00:00";
        info["endTime"] = "2024-05-01 08:01:00";
        info["seekTime"] = "2024-05-01 08:00:38";
        EXPECT_TRUE(ctrl->Playback(0, info, true));
        EXPECT_TRUE(ctrl->Pause(0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Mode() != nullptr && Mode()->GetPlayStatus() != IPlayMode::StatusPaused
               && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(Mode()->GetPlayStatus(), IPlayMode::StatusPaused);
        EXPECT_TRUE(ctrl->SeekByTime(0, 2024, 5, 1, 8, 0, 40));
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Shown(0).empty() || Shown(0).back() != 1000) {
            if (std::chrono::steady_clock::now() > seen) {
                ADD_FAILURE() << "frame 1000 never shown";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sorquin->Digests().size();
    }

    // One step; false when no picture came. A second picture of one step shows up as an extra
    // frame number in the sequence compared after the steps.
    bool Step(bool forward)
    {
        const size_t before = sorquin->Digests().size();
        EXPECT_TRUE(forward ? ctrl->StepForward(0) : ctrl->StepBackward(0));
        return WaitForPictures(before + 1);
    }

    static std::map<std::string, int> s_frames;
};

std::map<std::string, int> FrameStepTest::s_frames;

TEST_F(FrameStepTest, EachStepShowsTheNeighbourOfThePictureShown)
{
    struct Case {
        const char* what;
        const char* steps;  // f forward, b back
        std::vector<int> frames;
    };
    std::vector<int> toLast;
    std::string forwardToLast;
    for (int f = 1001; f <= 1024; ++f) {
        toLast.push_back(f);
        forwardToLast += 'f';
    }
    std::vector<int> lastCase = toLast;
    lastCase.insert(lastCase.end(), {1023, 1022, 1023});
    const std::string lastSteps = forwardToLast + "bbf";
    const Case cases[] = {
        {"back from a key picture, across it, and forward again", "bbf", {999, 998, 999}},
        {"forward twice, then back across the key picture", "ffbbb", {1001, 1002, 1001, 1000, 999}},
        {"back from the last picture of the second", lastSteps.c_str(), lastCase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = PausedOnFrame1000();
        for (const char* step = c.steps; *step != '\0'; ++step) {
            ASSERT_TRUE(Step(*step == 'f')) << "no picture for step " << (step - c.steps);
        }
        EXPECT_EQ(Shown(from), c.frames);
        ASSERT_TRUE(manager->CloseWindow(0));
    }
}

TEST_F(FrameStepTest, AStepForwardAfterReversePlayShowsTheNextPicture)
{
    const size_t from = PausedOnFrame1000();
    // The paused window takes the direction at its resume.
    ASSERT_TRUE(ctrl->SetSpeed(0, -1.0f));
    ASSERT_TRUE(ctrl->Resume(0));
    ASSERT_TRUE(WaitForPictures(from + 10));
    // Reverse play goes on until the step's pause takes hold, longer on a busy machine: the
    // step's picture is the first one that does not go on backwards.
    ASSERT_TRUE(ctrl->StepForward(0));
    std::vector<int> shown;
    const auto turned = [&] {
        shown = Shown(from);
        for (size_t i = 1; i < shown.size(); ++i) {
            if (shown[i] != shown[i - 1] - 1) {
                return true;
            }
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!turned()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no picture for the step forward";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(shown.size(), 11u);
    for (size_t i = 1; i + 1 < shown.size(); ++i) {
        EXPECT_EQ(shown[i], shown[i - 1] - 1) << "reverse play, picture " << i;
    }
    const int last = shown[shown.size() - 2];
    EXPECT_EQ(shown.back(), last + 1);

    ASSERT_TRUE(Step(false));
    EXPECT_EQ(Shown(from + shown.size()), std::vector<int>{last});
}

}  // namespace
