#pragma once
// A thread pool whose tasks under way are counted, so that its owner can wait for them while
// other threads (device and player callbacks) go on queueing. QThreadPool::waitForDone is not
// used for that: it also tears the pool's threads down, which races with a task queued
// meanwhile. A task counts until it has run and its captures are destroyed; no exception
// leaves a task.

#include <condition_variable>
#include <functional>
#include <mutex>

#include <QThreadPool>

namespace Tolvane {

class CCountedPool {
public:
    // maxThreads 0 keeps the toolkit's default, one thread per core.
    explicit CCountedPool(int maxThreads = 0);
    // Closes the pool: queued tasks still run, later ones are dropped.
    ~CCountedPool();
    CCountedPool(const CCountedPool&) = delete;
    CCountedPool& operator=(const CCountedPool&) = delete;

    // Queues the task; false, with the task dropped unrun, once the pool is closed.
    bool Start(std::function<void()> task);
    // Returns once no task is under way: every task queued before the call, and any queued
    // meanwhile, has run and been destroyed. Call it with no lock held that a task may take,
    // and never from a task of this pool.
    void Drain();
    // Drops every task queued from now on, then drains.
    void Close();

private:
    void Finished();

    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_pending = 0;
    bool m_closed = false;
    // Destroyed first: its threads are done with the members above before they go.
    QThreadPool m_pool;
};

}  // namespace Tolvane
