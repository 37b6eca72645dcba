#pragma once

#include <foundation/CountedPool.h>
#include <foundation/SharedPtr.h>
#include <foundation/Task.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// The client's one background thread for tasks posted by the modules: the
// highest priority runs first, posting order within one priority.
//
// The thread is the only task of a one-thread counted pool, whose drain bounds
// the stop. What the thread touches (the queue and its lock) it shares with the
// worker, so a task that outlives the stop reaches nothing the worker frees.
class CTaskWorker
{
public:
    // How long a stop waits for the running task (the bridge's requests deadline).
    static constexpr std::chrono::milliseconds kStopDeadline{15000};

    // Starts the worker thread.
    CTaskWorker();
    // Stops the worker; a task still running past the stop deadline is left to
    // finish on its own thread.
    ~CTaskWorker();

    CTaskWorker(const CTaskWorker&) = delete;
    CTaskWorker& operator=(const CTaskWorker&) = delete;

    // Queues the task (the caller keeps its own reference). False, and the
    // task is not kept, once the worker has been stopped or for a null pointer.
    bool PostTask(int priority, Foundation::CSharedPtr<Foundation::ITask>* task);

    // Refuses later posts, waits for the running task to finish (at most for the
    // stop deadline, logging a task still running then) and releases every queued
    // task without running it. True when the thread has ended. Later calls, and a
    // call from a task of this worker, wait no more: they answer whether the thread
    // has ended by now.
    bool Stop();
    // The stop's wait for the running task (kStopDeadline unless set).
    void SetStopDeadline(std::chrono::milliseconds deadline) { m_stopDeadline = deadline; }

private:
    struct Entry
    {
        std::uint64_t stamp;
        int priority;
        Foundation::CSharedPtr<Foundation::ITask> task;
    };
    // Orders the heap so that its top is the entry that runs next.
    struct RunsLater
    {
        bool operator()(const Entry& a, const Entry& b) const
        {
            if (a.priority != b.priority)
                return a.priority < b.priority;
            return a.stamp > b.stamp;
        }
    };
    using Heap = std::priority_queue<Entry, std::vector<Entry>, RunsLater>;

    // What the thread and the worker share.
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;
        Heap heap;
        std::uint64_t stamp = 0;   // 64 bits: cannot wrap in practice
        bool stopping = false;
        bool waited = false;       // a stop has waited for the thread
        std::thread::id thread;    // the loop's
    };

    static void Run(Queue& queue);

    std::shared_ptr<Queue> m_queue;
    std::chrono::milliseconds m_stopDeadline = kStopDeadline;
    Foundation::CCountedPool m_thread{1, "module tasks"};
};
