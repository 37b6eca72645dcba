// Recording starts and stops from several threads against the once-a-second tick, window
// switches and detaches and the player's callbacks, for a few seconds: nothing deadlocks
// and every lock is taken in the one order.

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "fakes.h"
#include "moduletasks.h"

namespace livetest {
namespace {

// Number of windows the workers pick from at random; IDs run from 0 to 3, the same four that the
// final stopRecord lists.
constexpr int kWindows = 4;
// Each worker's loop runs for this long; the deadlock check below waits this plus 30 seconds per
// worker.
constexpr auto kRunTime = std::chrono::seconds(3);

class StressTest : public LiveTest {
protected:
    // Builds a one-window startRecord request with the given length limit, recording into the
    // test's folder under the name "s".
    std::string Infos(int winID, int length)
    {
        return R"({"infos":[{"winID":)" + std::to_string(winID) + R"(,"name":"s","ManulRecordLength":)"
               + std::to_string(length) + R"(,"ManulRecordPath":")" + Folder() + R"("}]})";
    }
};

TEST_F(StressTest, RecordingTickAndDetachesRunTogetherWithoutDeadlock)
{
    for (int winID = 0; winID < kWindows; ++winID) {
        ShowLive(winID);
    }
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    auto running = [&] { return std::chrono::steady_clock::now() < end; };
    std::vector<std::future<void>> workers;

    // Three recording threads, each seeded with its own index so each draws a repeatable sequence
    // of windows and lengths, while the interleaving between threads still varies.
    for (int t = 0; t < 3; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            std::mt19937 rng{unsigned(t)};
            while (running()) {
                const int winID = int(rng() % kWindows);
                Host().CallMethod("startRecord", Infos(winID, int(rng() % 2)));  // length 0 ends at the next tick
                if (rng() % 2 == 0) {
                    Host().CallMethod("stopRecord", R"({"infos":[{"winID":)" + std::to_string(winID) + "}]}");
                }
            }
        }));
    }
    // The tick thread runs the live control's timer handler about every 2 ms, so length checks
    // keep racing the starts, stops and detaches.
    workers.push_back(std::async(std::launch::async, [&] {
        while (running()) {
            live->OnTimer(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }));
    // The window churn thread disconnects the live video, closes the window or does neither, then
    // always reconnects with stream type 2 or 3 picked at random.
    workers.push_back(std::async(std::launch::async, [&] {
        std::mt19937 rng{7u};
        while (running()) {
            const int winID = int(rng() % kWindows);
            switch (rng() % 3) {
            case 0:
                live->DisConnectRealVideoByID(winID);
                break;
            case 1:
                manager->CloseWindow(winID);
                break;
            default:
                break;
            }
            // Back with another stream type: a switch when the window still shows a picture.
            live->ConnectRealVideoByID(0, -1, 2 + int(rng() % 2), 0, winID, 1, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }));
    // The player thread fires a picture and a 256-byte demux packet on every opened port, so
    // running recordings receive data and new windows gain a picture.
    workers.push_back(std::async(std::launch::async, [&] {
        const std::vector<uint8_t> packet(256, 0x42);
        while (running()) {
            for (int32_t port : fakeplayer::OpenedPorts()) {
                fakeplayer::FirePicture(port);
                fakeplayer::FireDemux(port, packet);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }));

    for (std::future<void>& worker : workers) {
        // A future from std::async blocks in its destructor until its task ends, so a stuck worker
        // would hang the test; aborting turns a deadlock into a visible failure.
        if (worker.wait_for(kRunTime + std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "a worker did not finish: deadlock";
            std::abort();
        }
    }
    // Runs the module tasks the workers left queued, so the final stop and state checks see them
    // done.
    Tolvane::DrainModuleTasks();

    // Everything stops cleanly afterwards.
    Host().CallMethod("stopRecord", R"({"infos":[{"winID":0},{"winID":1},{"winID":2},{"winID":3}]})");
    // Only StateRecording is ruled out: after the stop a window may be StateNone or StateFailed,
    // depending on how its last start ended.
    for (int winID = 0; winID < kWindows; ++winID) {
        EXPECT_NE(recording->GetRecordState(winID), Tolvane::CRecordVideoCtrl::StateRecording);
    }
}

}  // namespace
}  // namespace livetest
