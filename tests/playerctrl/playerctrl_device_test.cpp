// The player control on the simulated device: a recording set by the page's
// "setVodStreamSource" and started by "startPlayer" plays through the player library into a
// window's video sink, and the page's controls reach it until the window is stopped.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <play/playsdk.h>

#include "devicemgr.h"
#include "localplayctrl.h"
#include "playbackctrl.h"
#include "playerctrl.h"
#include "playermgr.h"
#include "simdevicetest.h"
#include "timer.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class PlayerCtrlDeviceTest : public testsupport::SimDeviceTest {
protected:
    void CreateServices() override
    {
        Tolvane::CDeviceMgr::CreateSvrObject(Context(), "");
        Tolvane::CPlaybackCtrl::CreateSvrObject(Context(), "");
        Tolvane::CLocalPlayCtrl::CreateSvrObject(Context(), "");
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        Tolvane::CTimer::CreateSvrObject(Context(), "");
        Tolvane::PlayerCtrl::CreateSvrObject(Context(), "");
    }
};

TEST_F(PlayerCtrlDeviceTest, ARecordingSetByThePagePlaysIntoTheWindow)
{
    ASSERT_EQ(Call("setVodStreamSource", R"({"winID":0,"fileInfo":{"Channel":3,"VideoStream":"Main",
        "StartTime":"2024-05-01 08:00:00","EndTime":"2024-05-01 08:00:03"}})"),
              true);
    EXPECT_EQ(sorquin->pictures.load(), 0);
    ASSERT_EQ(Call("startPlayer", R"({"winID":0})"), true);
    EXPECT_TRUE(WaitFor([this] { return sorquin->pictures.load() > 0; }, 10000));
    EXPECT_EQ(sorquin->width.load(), 176);
    EXPECT_TRUE(WaitFor([this] { return Call("getResolution", R"({"winID":0})")["height"] == 144; }, 5000));

    EXPECT_EQ(Call("pause", R"({"winID":0})"), true);
    EXPECT_EQ(Call("resume", R"({"winID":0})"), true);
    EXPECT_EQ(Call("seekByTime", R"({"winID":0,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":1})"),
              true);

    ASSERT_EQ(Call("stopPlayer", R"({"winID":0})"), true);
    EXPECT_EQ(Call("pause", R"({"winID":0})"), false);
    EXPECT_EQ(Call("getResolution", R"({"winID":0})")["width"], 0);

    // A local file takes the window over from a recording through the local play control;
    // a file that cannot be opened answers false and leaves the window empty.
    ASSERT_EQ(Call("setVodStreamSource", R"({"winID":0,"fileInfo":{"Channel":3,"VideoStream":"Main",
        "StartTime":"2024-05-01 08:00:00","EndTime":"2024-05-01 08:00:03"}})"),
              true);
    ASSERT_EQ(Call("startPlayer", R"({"winID":0})"), true);
    ASSERT_EQ(Call("setFileStreamSource", R"({"winID":0,"path":"/nonexistent/clip.rkv"})"), true);
    EXPECT_EQ(Call("startPlayer", R"({"winID":0})"), false);
    {
        QMutexLocker lock(manager->GetMutex());
        EXPECT_EQ(manager->GetPlayMode(0, Tolvane::ModeId::Playback), nullptr);
        EXPECT_EQ(manager->GetPlayMode(0, Tolvane::ModeId::LocalPlay), nullptr);
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile clip(folder.filePath(QStringLiteral("clip.rkv")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(1000, 'x'));
    clip.close();
    ASSERT_EQ(Call("setFileStreamSource", R"({"winID":0,"path":")" + clip.fileName().toStdString() + R"("})"),
              true);
    ASSERT_EQ(Call("startPlayer", R"({"winID":0})"), true);
    QMutexLocker lock(manager->GetMutex());
    EXPECT_EQ(manager->GetPlayMode(0, Tolvane::ModeId::Playback), nullptr);
    EXPECT_NE(manager->GetPlayMode(0, Tolvane::ModeId::LocalPlay), nullptr);
}

}  // namespace
