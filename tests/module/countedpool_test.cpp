// The counted pool's drains: each waits for the tasks queued before it, up to a deadline,
// whatever is queued meanwhile; a task that never returns is logged and left behind, and
// neither a drain nor the pool's destruction waits for it past the deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <foundation/CountedPool.h>

namespace moduletest {
namespace {

using namespace std::chrono_literals;
using Foundation::CCountedPool;

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitForWaiters(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 60s, [this, count] { return m_waiting >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

// The warnings logged meanwhile.
class WarningCapture {
public:
    WarningCapture() { m_previous = qInstallMessageHandler(&WarningCapture::Handle); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(Lock());
        return Store();
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg) {
            std::lock_guard<std::mutex> lock(Lock());
            Store().push_back(text.toStdString());
        }
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    QtMessageHandler m_previous;
};

// Each task queues the next before it ends, as device callbacks keep doing during a
// teardown: a drain waits for the task queued before it, not for the chain.
TEST(CountedPoolDrainTest, TasksQueuedDuringTheDrainDoNotPushItBack)
{
    CCountedPool pool(2, "chain");
    std::atomic<bool> chaining{true};
    std::atomic<int> ran{0};
    std::function<void()> link = [&] {
        ++ran;
        std::this_thread::sleep_for(1ms);
        if (chaining.load()) {
            pool.Start(link, "link");
        }
    };
    ASSERT_TRUE(pool.Start(link, "link"));
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(pool.Drain(60s)) << "round " << round;
    }
    EXPECT_GE(ran.load(), 20);
    chaining.store(false);
    EXPECT_TRUE(pool.Close(60s));
}

// A task that never returns: a drain answers false at its deadline and names the task, the
// pool goes on running other tasks, and a later drain after the task ends answers true.
TEST(CountedPoolDrainTest, ATaskThatNeverReturnsIsLoggedAtTheDeadline)
{
    WarningCapture warnings;
    CCountedPool pool(2, "stuck pool");
    Gate gate;
    ASSERT_TRUE(pool.Start([&] { gate.Wait(); }, "player call"));
    ASSERT_TRUE(gate.WaitForWaiters(1));

    EXPECT_FALSE(pool.Drain(20ms));
    EXPECT_EQ(pool.Unfinished(), std::vector<std::string>{"player call"});
    bool named = false;
    for (const std::string& line : WarningCapture::Lines()) {
        named = named || (line.find("stuck pool") != std::string::npos && line.find("player call") != std::string::npos
                          && line.find("running") != std::string::npos);
    }
    EXPECT_TRUE(named);

    std::atomic<bool> other{false};
    ASSERT_TRUE(pool.Start([&] { other.store(true); }, "other"));
    gate.Open();
    EXPECT_TRUE(pool.Drain(60s));
    EXPECT_TRUE(other.load());
    EXPECT_TRUE(pool.Unfinished().empty());
}

// The pool goes while a task still runs: its destruction returns after the deadline (at once
// when a drain already gave up on the task), the task's captures and the pool's own state
// live on until the task ends, and a closed pool takes no more tasks.
TEST(CountedPoolDrainTest, DestructionLeavesAStuckTaskBehindUnharmed)
{
    for (const bool gaveUpBefore : {false, true}) {
        SCOPED_TRACE(gaveUpBefore ? "a drain gave up before" : "first drain at destruction");
        Gate gate;
        auto held = std::make_shared<int>(7);
        std::weak_ptr<int> watch = held;
        std::atomic<int> seen{0};
        {
            CCountedPool pool(1, "going");
            ASSERT_TRUE(pool.Start(
                [&gate, &seen, held] {
                    gate.Wait();
                    seen.store(*held);
                },
                "stuck"));
            held.reset();
            ASSERT_TRUE(gate.WaitForWaiters(1));
            if (gaveUpBefore) {
                EXPECT_FALSE(pool.Close(1ms));
                EXPECT_FALSE(pool.Start([] {}, "late"));
            }
        }
        EXPECT_FALSE(watch.expired()) << "the stuck task still holds its captures";
        gate.Open();
        for (int waited = 0; !watch.expired() && waited < 60000; ++waited) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(seen.load(), 7);
    }
}


// A pool that gives up drops what has not started: with its one thread held by a task, a
// queued task never runs, not even after the pool is gone and the thread is free again; its
// captures go at the give-up, and the running task is left alone to finish.
TEST(CountedPoolDrainTest, GivingUpDropsTheTasksNotStarted)
{
    for (const bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "the pool's destruction gives up" : "a close gives up");
        Gate gate;
        auto queuedHeld = std::make_shared<int>(1);
        std::weak_ptr<int> queuedWatch = queuedHeld;
        auto ran = std::make_shared<std::atomic<int>>(0);
        auto blockedEnded = std::make_shared<std::atomic<bool>>(false);
        {
            auto pool = std::make_unique<CCountedPool>(1, "one thread");
            ASSERT_TRUE(pool->Start(
                [&gate, blockedEnded] {
                    gate.Wait();
                    blockedEnded->store(true);
                },
                "blocked"));
            ASSERT_TRUE(gate.WaitForWaiters(1));
            ASSERT_TRUE(pool->Start([ran, queuedHeld] { ran->fetch_add(*queuedHeld); }, "queued"));
            queuedHeld.reset();
            if (!byDestruction) {
                EXPECT_FALSE(pool->Close(100ms));
                EXPECT_TRUE(queuedWatch.expired()) << "the dropped task's captures are gone";
                EXPECT_EQ(pool->Unfinished(), std::vector<std::string>{"blocked"});
            }
            pool.reset();
        }
        // Its captures gone, the queued task can never run: not when the thread is free again.
        EXPECT_TRUE(queuedWatch.expired());
        gate.Open();
        for (int waited = 0; !blockedEnded->load() && waited < 60000; ++waited) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(blockedEnded->load());
        EXPECT_EQ(ran->load(), 0) << "a task dropped at the give-up ran";
    }
}

// A pool shut while a caller still holds it (its owner, a module's static object, went): a task
// stuck in it is let go unharmed, and a caller that comes later (a port's callback) finds the
// pool whole and closed: its task is dropped unrun, with its captures, and a drain answers at once.
TEST(CountedPoolDrainTest, AShutPoolStaysWholeForLateCallers)
{
    Gate gate;
    auto* pool = new CCountedPool(2, "process-wide");  // deleted only at the end of the test
    auto stuckEnded = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(pool->Start(
        [&gate, stuckEnded] {
            gate.Wait();
            stuckEnded->store(true);
        },
        "stuck"));
    ASSERT_TRUE(gate.WaitForWaiters(1));
    EXPECT_FALSE(pool->Drain(1ms));
    pool->Shut();  // as the module's static objects go
    auto lateHeld = std::make_shared<int>(1);
    std::weak_ptr<int> lateWatch = lateHeld;
    std::atomic<int> lateRan{0};
    EXPECT_FALSE(pool->Start([&lateRan, lateHeld] { lateRan += *lateHeld; }, "late"));
    lateHeld.reset();
    EXPECT_TRUE(lateWatch.expired()) << "the refused task's captures are kept";
    gate.Open();
    for (int waited = 0; !stuckEnded->load() && waited < 60000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stuckEnded->load());
    EXPECT_EQ(lateRan.load(), 0);
    EXPECT_FALSE(pool->Start([] {}, "later"));
    delete pool;
}

// A pool that its module's static objects own: when they go, a holder of a share taken before
// (a job that outlives its service) finds the pool whole and closed, and the pool goes with the
// last share, here the one captured by a task that still ran when the owner went.
TEST(CountedPoolDrainTest, AnOwnedPoolStaysWholeForTheHoldersOfAShare)
{
    Gate gate;
    auto stuckEnded = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CCountedPool> held;
    {
        const Foundation::CPoolOwner owner(2, "owned");
        held = owner.Share();
        ASSERT_TRUE(held->Start(
            [&gate, stuckEnded, pool = owner.Share()] {
                gate.Wait();
                stuckEnded->store(true);
            },
            "stuck"));
        ASSERT_TRUE(gate.WaitForWaiters(1));
        EXPECT_FALSE(held->Drain(1ms));
    }  // as the module's static objects go
    auto lateHeld = std::make_shared<int>(1);
    std::weak_ptr<int> lateWatch = lateHeld;
    std::atomic<int> lateRan{0};
    EXPECT_FALSE(held->Start([&lateRan, lateHeld] { lateRan += *lateHeld; }, "late"));
    lateHeld.reset();
    EXPECT_TRUE(lateWatch.expired()) << "the refused task's captures are kept";

    std::weak_ptr<CCountedPool> poolWatch = held;
    held.reset();
    EXPECT_FALSE(poolWatch.expired()) << "the pool went under a task that holds it";
    gate.Open();
    for (int waited = 0; !poolWatch.expired() && waited < 60000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(poolWatch.expired()) << "the pool outlived its last share";
    EXPECT_TRUE(stuckEnded->load());
    EXPECT_EQ(lateRan.load(), 0);
}

// Waits, up to a long bound, until the pool's threads have all gone idle.
bool WaitForIdleThreads(const CCountedPool& pool, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (pool.Threads().second != count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The pool starts a thread whenever the queued tasks outnumber its idle threads: a burst
// queued onto a pool with one idle thread does not wait for that one thread. Each case puts
// n tasks on a pool of n that has one thread, idle; the tasks can only end together (a
// barrier), so on one thread they would never end.
TEST(CountedPoolThreadsTest, ABurstOnOneIdleThreadRunsSideBySide)
{
    for (const int n : {2, 4, 8}) {
        SCOPED_TRACE(n);
        CCountedPool pool(n, "burst");
        ASSERT_TRUE(pool.Start([] {}, "warm-up"));
        ASSERT_TRUE(pool.Drain(60s));
        ASSERT_TRUE(WaitForIdleThreads(pool, 1));
        ASSERT_EQ(pool.Threads().first, 1u);

        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        std::atomic<int> met{0};
        for (int task = 0; task < n; ++task) {
            ASSERT_TRUE(pool.Start(
                [&] {
                    std::unique_lock<std::mutex> held(lock);
                    ++arrived;
                    changed.notify_all();
                    if (changed.wait_for(held, 60s, [&] { return arrived == n; })) {
                        ++met;
                    }
                },
                "barrier"));
        }
        EXPECT_TRUE(pool.Drain(120s));
        EXPECT_EQ(met.load(), n) << "the tasks ran one after another";
    }
}

// A long-lived task (a job's loop) holds a thread: a second one queued while it runs starts
// at once, whether the first still waited to be claimed by the idle thread or runs already.
TEST(CountedPoolThreadsTest, ASecondLongLivedTaskStartsWhileTheFirstRuns)
{
    for (const bool firstClaimed : {false, true}) {
        SCOPED_TRACE(firstClaimed ? "queued after the first started" : "queued right behind the first");
        CCountedPool pool(4, "loops");
        ASSERT_TRUE(pool.Start([] {}, "warm-up"));
        ASSERT_TRUE(pool.Drain(60s));
        ASSERT_TRUE(WaitForIdleThreads(pool, 1));

        Gate first;
        Gate second;
        ASSERT_TRUE(pool.Start([&] { first.Wait(); }, "first loop"));
        if (firstClaimed) {
            ASSERT_TRUE(first.WaitForWaiters(1));
        }
        ASSERT_TRUE(pool.Start([&] { second.Wait(); }, "second loop"));
        EXPECT_TRUE(second.WaitForWaiters(1)) << "the second loop waited for the first";
        EXPECT_TRUE(first.WaitForWaiters(1));
        first.Open();
        second.Open();
        EXPECT_TRUE(pool.Drain(60s));
    }
}

}  // namespace
}  // namespace moduletest
