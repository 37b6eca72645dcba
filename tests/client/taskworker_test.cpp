/*
 * Checks the order in which a CTaskWorker runs, drops and refuses tasks. Each task is a
 * FunctionTask that adds its name to a shared Record after running, or "dropped <name>" from its
 * destructor if it never ran, so one list shows both outcomes in the order they happened. Most
 * tests first post a task that blocks in Gate::Wait and wait until it is inside, so that later
 * posts queue up before anything else can run; opening the gate then lets the worker empty the
 * queue. The record's waits give up after ten seconds, so a stalled worker fails an assertion
 * instead of hanging the run.
 */
#include "bounded.h"
#include "taskworker.h"

#include <foundation/Task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the tasks of one test did, in order.
class Record
{
public:
    // Wakes every waiter after each entry, so WaitFor and WaitForCount re-check their predicates
    // once per task.
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(what);
        m_changed.notify_all();
    }
    bool WaitFor(const std::string& what) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(m_items.begin(), m_items.end(), what) != m_items.end();
        });
    }
    // Returns a copy made under the lock, so the comparison that follows is not disturbed by tasks
    // still adding.
    std::vector<std::string> Items() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    // Counts every entry, drops included: in the self-stopping test, two is reached by "dropped
    // queued" and "stopper".
    bool WaitForCount(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_items.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_items;
};

// A task that runs a function and notes in the record whether it was destroyed unrun.
class FunctionTask : public Foundation::ITask
{
public:
    FunctionTask(Record* record, std::string name, std::function<void()> body = {})
        : m_record(record), m_name(std::move(name)), m_body(std::move(body))
    {
    }
    // m_ran is set only by Run, so a task records either its name or its drop, not both.
    ~FunctionTask() override
    {
        if (!m_ran)
            m_record->Add("dropped " + m_name);
    }
    bool Run() override
    {
        // Set before the body runs, so a body that throws still counts as run: its destructor adds
        // no drop, and the throw skips the name below, which leaves no entry at all, as
        // FailingAndEmptyPostsDoNotStopTheWorker expects.
        m_ran = true;
        if (m_body)
            m_body();
        // Recorded after the body, so entries the body makes itself, such as "poster ends", come
        // before the task's own name.
        m_record->Add(m_name);
        return true;
    }
    bool IsRunnable() override { return true; }

private:
    Record* m_record;
    std::string m_name;
    std::function<void()> m_body;
    bool m_ran = false;
};

// The task is made on the heap and handed to the shared pointer; the tests expect its drop entry
// once the worker lets go of it unrun.
Foundation::CSharedPtr<Foundation::ITask> MakeTask(Record* record, std::string name,
                                                   std::function<void()> body = {})
{
    return Foundation::CSharedPtr<Foundation::ITask>(
        static_cast<Foundation::ITask*>(new FunctionTask(record, std::move(name), std::move(body))));
}

// Holds the worker inside one task until opened, so that later posts queue up.
class Gate
{
public:
    // Called by the holding task.
    void Wait()
    {
        // Marks entry and wakes WaitEntered before blocking; the predicate wait returns at once if
        // Open came first.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Returns once the holding task runs.
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Once this returns, the gate task occupies the worker's thread, so every post that
        // follows queues behind it.
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// Passes the address of this function's own copy; the answer is PostTask's, false when a post is
// refused, as during and after Stop.
bool Post(CTaskWorker& worker, int priority, Foundation::CSharedPtr<Foundation::ITask> task)
{
    return worker.PostTask(priority, &task);
}

}  // namespace

TEST(TaskWorkerTest, HigherPriorityFirstThenPostingOrder)
{
    struct Posting
    {
        int priority;
        const char* name;
    };
    // Trace of the second case: priority 2 comes first, "c" then "e" in posting order, then "a" at
    // 0, then the two at -3, "b" before "d"; negative priorities simply rank below zero.
    const struct
    {
        std::vector<Posting> posts;
        std::vector<std::string> runs;
    } cases[] = {
        {{{1, "a"}, {5, "b"}, {1, "c"}}, {"b", "a", "c"}},
        {{{0, "a"}, {-3, "b"}, {2, "c"}, {-3, "d"}, {2, "e"}}, {"c", "e", "a", "b", "d"}},
        {{{7, "a"}, {7, "b"}, {7, "c"}}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        Record record;
        Gate gate;
        CTaskWorker worker;
        // The gate goes in at priority 0 even where the others are higher: it is the only task
        // when posted, and WaitEntered makes sure it is running before they arrive.
        Post(worker, 0, MakeTask(&record, "gate", [&] { gate.Wait(); }));
        gate.WaitEntered();
        for (const Posting& post : c.posts)
            ASSERT_TRUE(Post(worker, post.priority, MakeTask(&record, post.name)));
        gate.Open();
        ASSERT_TRUE(record.WaitForCount(c.posts.size() + 1));
        std::vector<std::string> expected{"gate"};
        expected.insert(expected.end(), c.runs.begin(), c.runs.end());
        EXPECT_EQ(record.Items(), expected);
    }
}

TEST(TaskWorkerTest, EqualPrioritiesKeepPostingOrderPastManyPosts)
{
    constexpr int kPosts = 70000;  // beyond a 16-bit wake-up count
    Record record;
    Gate gate;
    // Written only on the worker's thread and read only after WaitForCount returns, which passes
    // through the record's mutex after the last push.
    std::vector<int> order;
    order.reserve(kPosts);
    CTaskWorker worker;
    Post(worker, 1, MakeTask(&record, "gate", [&] { gate.Wait(); }));
    gate.WaitEntered();
    for (int i = 0; i < kPosts; ++i)
        Post(worker, 1, MakeTask(&record, "t", [&order, i] { order.push_back(i); }));
    gate.Open();
    ASSERT_TRUE(record.WaitForCount(kPosts + 1));
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(TaskWorkerTest, TaskPostedFromARunningTaskRunsAfterIt)
{
    Record record;
    Gate gate;
    CTaskWorker worker;
    Post(worker, 0, MakeTask(&record, "gate", [&] { gate.Wait(); }));
    gate.WaitEntered();
    // While it runs, "poster" posts at 9, above "queued" at 1 already waiting, so "posted" runs
    // next, straight after the poster has returned.
    Post(worker, 3, MakeTask(&record, "poster", [&] {
        Post(worker, 9, MakeTask(&record, "posted"));
        record.Add("poster ends");
    }));
    Post(worker, 1, MakeTask(&record, "queued"));
    gate.Open();
    ASSERT_TRUE(record.WaitForCount(5));
    EXPECT_EQ(record.Items(),
              (std::vector<std::string>{"gate", "poster ends", "poster", "posted", "queued"}));
}

TEST(TaskWorkerTest, StopFinishesTheRunningTaskAndDropsTheQueued)
{
    Record record;
    Gate gate;
    CTaskWorker worker;
    Post(worker, 0, MakeTask(&record, "running", [&] { gate.Wait(); }));
    gate.WaitEntered();
    Post(worker, 5, MakeTask(&record, "a"));
    Post(worker, 0, MakeTask(&record, "b"));

    // Opens the gate once the worker refuses posts, that is once Stop has begun.
    std::thread opener([&] {
        // Each probe is either refused and destroyed unrun, or queued and dropped by the stop;
        // both leave "dropped probe" entries, removed below, so the number of probes does not
        // matter.
        while (Post(worker, 0, MakeTask(&record, "probe")))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.Open();
    });
    // Blocks on the gate task; the gate opens only once posts are refused, so this shows Stop
    // waits for the running task instead of ending it.
    worker.Stop();
    opener.join();

    std::vector<std::string> items = record.Items();
    items.erase(std::remove(items.begin(), items.end(), "dropped probe"), items.end());
    // The drops follow the queue's order: "a" at 5 before "b" at 0.
    EXPECT_EQ(items, (std::vector<std::string>{"running", "dropped a", "dropped b"}));

    // Stopped for good.
    EXPECT_FALSE(Post(worker, 0, MakeTask(&record, "late")));
    worker.Stop();
}

TEST(TaskWorkerTest, FailingAndEmptyPostsDoNotStopTheWorker)
{
    Record record;
    CTaskWorker worker;
    Foundation::CSharedPtr<Foundation::ITask> empty;
    EXPECT_FALSE(worker.PostTask(0, nullptr));
    EXPECT_FALSE(worker.PostTask(0, &empty));
    EXPECT_TRUE(Post(worker, 0, MakeTask(&record, "throws", [] { throw std::runtime_error("task"); })));
    EXPECT_TRUE(Post(worker, 0, MakeTask(&record, "after")));
    // Only "after" is expected: the throwing task records nothing, so one entry means the worker
    // went on past the exception.
    ASSERT_TRUE(record.WaitForCount(1));
    EXPECT_EQ(record.Items(), (std::vector<std::string>{"after"}));
}

// A stop waits for the running task at most for its deadline. Past it the stop answers false,
// queued tasks are dropped and later posts refused, and the task, let go, still finishes on
// the worker's thread; that thread reaches nothing of a worker destroyed meanwhile.
TEST(TaskWorkerTest, AStopWaitsForTheRunningTaskUpToItsDeadline)
{
    enum class Moment { EndsBeforeTheDeadline, RunsPastTheDeadline, WorkerDestroyedWhileItRuns };
    struct Case
    {
        const char* name;
        Moment moment;
        int deadlineMs;
    };
    const Case cases[] = {
        {"the task returns while the stop waits", Moment::EndsBeforeTheDeadline, 60000},
        {"the task still runs at the deadline", Moment::RunsPastTheDeadline, 50},
        {"the worker is destroyed while the task runs", Moment::WorkerDestroyedWhileItRuns, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        Gate gate;
        // Held by unique_ptr so the third case can destroy the worker while its task still runs.
        auto worker = std::make_unique<CTaskWorker>();
        // 60000 ms in the first case outlasts the gate; 50 ms in the other two passes while the
        // gate is still shut.
        worker->SetStopDeadline(std::chrono::milliseconds(c.deadlineMs));
        Post(*worker, 0, MakeTask(&record, "running", [&] { gate.Wait(); }));
        gate.WaitEntered();
        Post(*worker, 5, MakeTask(&record, "queued"));

        bool stopped = false;
        {
            std::thread opener;
            if (c.moment == Moment::EndsBeforeTheDeadline) {
                opener = std::thread([&] {
                    while (Post(*worker, 0, MakeTask(&record, "probe")))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    gate.Open();
                });
            }
            // In the third case destroying the worker stands where Stop would be, and stopped
            // keeps false.
            Bounded stop([&] {
                if (c.moment == Moment::WorkerDestroyedWhileItRuns)
                    worker.reset();
                else
                    stopped = worker->Stop();
            });
            EXPECT_TRUE(stop.Returned()) << "the stop waits for the running task";
            if (opener.joinable())
                opener.join();
            std::vector<std::string> items = record.Items();
            items.erase(std::remove(items.begin(), items.end(), "dropped probe"), items.end());
            if (c.moment == Moment::EndsBeforeTheDeadline) {
                EXPECT_TRUE(stopped);
                EXPECT_EQ(items, (std::vector<std::string>{"running", "dropped queued"}));
            } else {
                // Past the deadline the task is still held at the gate, so "running" is not yet
                // recorded, while the queued task has already been dropped.
                EXPECT_FALSE(stopped);
                EXPECT_EQ(items, (std::vector<std::string>{"dropped queued"}));
            }
            // In the later cases this is what lets the held task finish; "running" must still
            // appear below.
            gate.Open();  // also lets a stop that never returned go
        }
        if (worker) {
            EXPECT_FALSE(Post(*worker, 0, MakeTask(&record, "late")));
        }
        EXPECT_TRUE(record.WaitFor("running"));
        // With the worker destroyed, the recorded "running" is all that shows the task finished on
        // the worker's thread.
        if (!worker)
            continue;
        // Its thread ends once the task has returned; a later stop only looks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Retries Stop every 5 ms, for up to 60 seconds, until it answers true after the released
        // task has returned.
        while (!worker->Stop() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(worker->Stop());
    }
}

// A task that stops its own worker does not wait for itself.
TEST(TaskWorkerTest, ATaskStoppingItsWorkerDoesNotWaitForItself)
{
    Record record;
    CTaskWorker worker;
    // Starts true so that a false afterwards can only come from the task's own call.
    bool stopped = true;
    Post(worker, 0, MakeTask(&record, "stopper", [&] { stopped = worker.Stop(); }));
    Post(worker, 0, MakeTask(&record, "queued"));
    ASSERT_TRUE(record.WaitForCount(2));
    EXPECT_FALSE(stopped) << "the task itself still ran";
    // The queued task is dropped inside the stopper's Stop call, before the stopper's name is
    // added after its body.
    EXPECT_EQ(record.Items(), (std::vector<std::string>{"dropped queued", "stopper"}));
    EXPECT_TRUE(worker.Stop());
}
