// A download converted to a video file by the player stops at once, whatever stops it and
// whenever: a stop or teardown never waits for the player to drain what it holds. The
// player here drains for as long as the test keeps its gate closed, always making progress,
// so a wait for the drain would never end by itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include "download.h"
#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::WaitFor;

// A player that keeps draining until the gate opens; it may refuse input until then too.
namespace slow {
std::mutex lock;
bool open = false;
std::atomic<bool> refuse{false};
std::atomic<int> refusals{0};
std::atomic<int> drainPolls{0};

bool Open()
{
    std::lock_guard<std::mutex> guard(lock);
    return open;
}
void SetOpen(bool value)
{
    std::lock_guard<std::mutex> guard(lock);
    open = value;
}
int32_t GetFreePort(int32_t* port)
{
    *port = 1;
    return 1;
}
int32_t One(int32_t) { return 1; }
int32_t OpenMode(int32_t, int32_t) { return 1; }
int32_t OpenStream(int32_t, const void*, int32_t, int32_t) { return 1; }
int32_t Play(int32_t, void*) { return 1; }
int32_t InputData(int32_t, const void*, int32_t)
{
    if (refuse.load() && !Open()) {
        ++refusals;
        return 0;
    }
    return 1;
}
// Less is left at every poll, so the player never looks stalled.
int32_t SourceRemain(int32_t)
{
    const int polls = ++drainPolls;
    return Open() ? 0 : 1000000000 - polls;
}
int32_t BufferValue(int32_t, int32_t) { return 0; }
int32_t StartDataRecord(int32_t, const char* path, int32_t)
{
    dltest::WriteFile(path, "partial");
    return 1;
}
}  // namespace slow

const char kItem[] = R"({"Channel": 2, "Length": 6, "StartTime": "2024-05-01 08:00:00",
    "EndTime": "2024-05-01 08:01:00", "FilePath": "/mnt/rec/a.qvp"})";

enum class Moment { Flowing, Refused, Draining };
enum class Teardown { StopDownload, DeleteDownload, PageStopsFile, PageStopsJob, Logout, Exit };

const char* MomentName(Moment moment)
{
    switch (moment) {
    case Moment::Flowing:
        return "while the player holds data";
    case Moment::Refused:
        return "while the player refuses a block";
    case Moment::Draining:
        return "while the player drains after the end of data";
    }
    return "";
}

const char* TeardownName(Teardown teardown)
{
    switch (teardown) {
    case Teardown::StopDownload:
        return "the download stopped";
    case Teardown::DeleteDownload:
        return "the download deleted";
    case Teardown::PageStopsFile:
        return "the page stops the file";
    case Teardown::PageStopsJob:
        return "the page stops the job";
    case Teardown::Logout:
        return "logout (also a failed re-login and a navigation)";
    case Teardown::Exit:
        return "exit";
    }
    return "";
}

class ConversionTeardown : public dltest::DownloadTest {
protected:
    void SetUp() override
    {
        dltest::DownloadTest::SetUp();
        const std::pair<const char*, void*> functions[] = {
            {"PLAY_GetFreePort", reinterpret_cast<void*>(&slow::GetFreePort)},
            {"PLAY_SetStreamOpenMode", reinterpret_cast<void*>(&slow::OpenMode)},
            {"PLAY_OpenStream", reinterpret_cast<void*>(&slow::OpenStream)},
            {"PLAY_Play", reinterpret_cast<void*>(&slow::Play)},
            {"PLAY_StartDataRecord", reinterpret_cast<void*>(&slow::StartDataRecord)},
            {"PLAY_InputData", reinterpret_cast<void*>(&slow::InputData)},
            {"PLAY_GetSourceBufferRemain", reinterpret_cast<void*>(&slow::SourceRemain)},
            {"PLAY_GetBufferValue", reinterpret_cast<void*>(&slow::BufferValue)},
            {"PLAY_StopDataRecord", reinterpret_cast<void*>(&slow::One)},
            {"PLAY_Stop", reinterpret_cast<void*>(&slow::One)},
            {"PLAY_CloseStream", reinterpret_cast<void*>(&slow::One)},
            {"PLAY_ReleasePort", reinterpret_cast<void*>(&slow::One)},
        };
        for (const auto& f : functions) {
            Host().SetFunction("play", f.first, f.second);
        }
    }

    // Brings the conversion behind the handle to the moment; the thread standing for the
    // device library's thread is returned, when one is still inside a callback.
    static std::thread Reach(Moment moment, long handle)
    {
        static const unsigned char block[] = {1, 2, 3};
        // The job's download may still be on its way to its downloading state.
        EXPECT_TRUE(WaitFor([handle] { return QuillnetStandIn::FireData(handle, block, 3) == 1; }));
        switch (moment) {
        case Moment::Flowing:
            return std::thread();
        case Moment::Refused: {
            slow::refuse = true;
            std::thread device([handle] { QuillnetStandIn::FireData(handle, block, 3); });
            EXPECT_TRUE(WaitFor([] { return slow::refusals.load() > 0; }));
            return device;
        }
        case Moment::Draining: {
            std::thread device([handle] { QuillnetStandIn::FirePosition(handle, 6, -1); });
            EXPECT_TRUE(WaitFor([] { return slow::drainPolls.load() > 0; }));
            return device;
        }
        }
        return std::thread();
    }

    static long PlaybackHandle()
    {
        EXPECT_TRUE(WaitFor([] { return !QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed").empty(); }));
        const auto calls = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
        return calls.empty() ? 0 : calls[0]["args"][0].asInt64();
    }

    // Runs the teardown on a thread of its own (the GUI thread's place) and tells whether it
    // ended while the player still drained; then lets the player finish, so that nothing
    // is left waiting whatever the outcome.
    static bool EndsWithoutTheDrain(const std::function<void()>& teardown, std::thread& device)
    {
        std::packaged_task<void()> task(teardown);
        std::future<void> done = task.get_future();
        std::thread gui(std::move(task));
        const bool prompt = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        slow::SetOpen(true);
        gui.join();
        if (device.joinable()) {
            device.join();
        }
        return prompt;
    }

    void Reset()
    {
        QuillnetStandIn::ClearJournal();
        slow::SetOpen(false);
        slow::refuse = false;
        slow::refusals = 0;
        slow::drainPolls = 0;
    }
};

TEST_F(ConversionTeardown, NoTeardownWaitsForThePlayerToDrain)
{
    const Moment moments[] = {Moment::Flowing, Moment::Refused, Moment::Draining};
    const Teardown teardowns[] = {Teardown::StopDownload, Teardown::DeleteDownload, Teardown::PageStopsFile,
                                  Teardown::PageStopsJob, Teardown::Logout, Teardown::Exit};
    int n = 0;
    for (Teardown teardown : teardowns) {
        for (Moment moment : moments) {
            SCOPED_TRACE(std::string(TeardownName(teardown)) + ", " + MomentName(moment));
            Reset();
            const std::string name = "clip" + std::to_string(n++) + ".mp4";
            const QString path = QString::fromStdString(Folder() + "/" + name);
            if (teardown == Teardown::StopDownload || teardown == Teardown::DeleteDownload) {
                auto download = std::make_unique<Tolvane::CDownloadByPlayback>(Context(), &Device(), Parse(kItem),
                                                                               Folder(), name, false);
                ASSERT_TRUE(download->Start());
                ASSERT_TRUE(QFile::exists(path + ".part"));  // reserved, nothing at the name yet
                std::thread device = Reach(moment, PlaybackHandle());
                Tolvane::IDownload* raw = download.get();
                const bool prompt = EndsWithoutTheDrain(
                    [&] {
                        if (teardown == Teardown::StopDownload) {
                            raw->Stop();
                        } else {
                            download.reset();
                        }
                    },
                    device);
                EXPECT_TRUE(prompt);
                if (download) {
                    EXPECT_EQ(download->GetState(), Tolvane::IDownload::StateFailed);
                }
                download.reset();
                EXPECT_FALSE(QFile::exists(path) || QFile::exists(path + ".part"));
                continue;
            }

            auto manager = std::make_unique<Tolvane::CDownloadManager>(Context(), "");
            Json::Value item = Parse(kItem);
            item["SaveName"] = name;
            Json::Value files(Json::arrayValue);
            files.append(item);
            const int token = manager->download(0, files, Folder());
            ASSERT_GE(token, 0);
            manager->OnTick(1);  // starts the job
            std::thread device = Reach(moment, PlaybackHandle());
            ASSERT_TRUE(QFile::exists(path + ".part"));  // reserved, nothing at the name yet
            const bool prompt = EndsWithoutTheDrain(
                [&] {
                    switch (teardown) {
                    case Teardown::PageStopsFile:
                        manager->stop(token, Parse("[0]"));
                        break;
                    case Teardown::PageStopsJob:
                        manager->stop(token, Json::Value(Json::arrayValue));
                        break;
                    case Teardown::Logout:
                        manager->OnDeviceLoginout(1);
                        break;
                    default:
                        manager.reset();
                        break;
                    }
                },
                device);
            EXPECT_TRUE(prompt);
            manager.reset();
            EXPECT_FALSE(QFile::exists(path) || QFile::exists(path + ".part"));
        }
    }
}

}  // namespace
