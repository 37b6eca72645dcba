// The counted pools of the module (its task pool, the retired modes' closes, the downloads'
// background work) drained while other threads, as device and player callbacks do, keep
// queueing tasks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "countedpool.h"
#include "moduletasks.h"

namespace livetest {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Three threads queue tasks of varied length while this one drains over and over, as a
// service's teardown does while device callbacks go on: every drain returns and every task
// runs. (Drained with the toolkit pool's waitForDone, which stops and restarts the pool's
// threads each time, single drains here took tens of seconds and some never returned.)
TEST(CountedPoolTest, ModuleTasksDrainWhileOtherThreadsQueue)
{
    std::atomic<int> started{0};
    std::atomic<int> ran{0};
    std::atomic<bool> queueing{true};
    auto queue = [&](unsigned seed) {
        while (queueing.load()) {
            seed = seed * 1103515245u + 12345u;
            const auto length = std::chrono::microseconds((seed >> 16) % 300);
            ++started;
            Tolvane::ModuleTaskPool().Start([&ran, length] {
                std::this_thread::sleep_for(length);
                ++ran;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(seed % 200));
        }
    };
    std::vector<std::thread> queuers;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        queuers.emplace_back(queue, seed);
    }
    for (int round = 0; round < 5000 || started.load() < 20000; ++round) {
        Tolvane::DrainModuleTasks();
    }
    queueing.store(false);
    for (std::thread& queuer : queuers) {
        queuer.join();
    }
    Tolvane::DrainModuleTasks();
    EXPECT_EQ(ran.load(), started.load());
}

// Jobs that last a whole file or search, more of them than the machine has cores, leave the
// short tasks (a picture's report) their threads: at most the long-job pool's bound of them
// runs at once, the rest wait their turn, and a short task queued meanwhile runs at once.
TEST(CountedPoolTest, LongJobsLeaveTheShortTasksTheirThreads)
{
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int mostRunning = 0;
    int finished = 0;
    bool open = false;
    const int jobs = std::max(1, int(std::thread::hardware_concurrency())) + 2;
    for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(Tolvane::LongJobPool().Start(
            [&] {
                std::unique_lock<std::mutex> hold(lock);
                mostRunning = std::max(mostRunning, ++running);
                changed.notify_all();
                changed.wait(hold, [&] { return open; });
                --running;
                ++finished;
            },
            "long job"));
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return running == Tolvane::kLongJobThreads; }));
    }
    std::atomic<bool> shortRan{false};
    ASSERT_TRUE(Tolvane::ModuleTaskPool().Start([&] { shortRan.store(true); }, "picture report"));
    EXPECT_TRUE(WaitFor([&] { return shortRan.load(); }, 20s)) << "a short task waited for the long jobs";
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(mostRunning, Tolvane::kLongJobThreads);
        open = true;
    }
    changed.notify_all();
    EXPECT_TRUE(Tolvane::DrainModuleTasks(60s));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(finished, jobs);
}

// A drain returns once the tasks have been destroyed, not only run: what they hold (here a
// share of an object) is let go of by then.
TEST(CountedPoolTest, DrainReturnsAfterTheTasksCapturesAreGone)
{
    Tolvane::CCountedPool pool(4);
    for (int round = 0; round < 200; ++round) {
        auto held = std::make_shared<int>(round);
        for (int task = 0; task < 8; ++task) {
            ASSERT_TRUE(pool.Start([held] { std::this_thread::yield(); }));
        }
        pool.Drain();
        ASSERT_EQ(held.use_count(), 1) << "round " << round;
    }
}

// Closing waits for the tasks already queued and drops every later one; a task that throws
// ends alone and still counts as done.
TEST(CountedPoolTest, CloseRunsWhatWasQueuedAndDropsTheRest)
{
    Tolvane::CCountedPool pool(2);
    std::atomic<int> ran{0};
    std::atomic<bool> open{false};
    ASSERT_TRUE(pool.Start([&] {
        EXPECT_TRUE(WaitFor([&] { return open.load(); }));
        ++ran;
    }));
    ASSERT_TRUE(pool.Start([] { throw std::runtime_error("a failing task"); }));
    ASSERT_TRUE(pool.Start([&] { ++ran; }));
    EXPECT_FALSE(pool.Start(nullptr));

    // Tasks queued before the close takes effect run like the others.
    std::thread closer([&] { pool.Close(); });
    std::atomic<int> early{0};
    int accepted = 0;
    ASSERT_TRUE(WaitFor([&] {
        if (pool.Start([&] { ++early; })) {
            ++accepted;
            return false;
        }
        return true;
    })) << "the pool never closed";
    open.store(true);
    closer.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(early.load(), accepted);
    EXPECT_FALSE(pool.Start([&] { ++ran; }));
    pool.Drain();
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace livetest
