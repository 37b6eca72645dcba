#pragma once
// A thread pool whose tasks are counted, so that its owner can wait for them, up to a
// deadline, while other threads (device and player callbacks) go on queueing. A task counts
// from the moment it is queued until it has run and its captures are destroyed; no exception
// leaves a task.
//
// A drain waits only for the tasks queued before it: tasks queued meanwhile never push it
// back. When its deadline passes it gives up: it logs the tasks still running, and drops
// every task that has not started (its captures are destroyed unrun), so nothing queued
// starts after its owner went. The running tasks go on; what they touch must be theirs
// (captured by shared ownership), not their owner's. From that moment the code of the
// module that holds the pool stays mapped, so a task that returns after its module was
// released still has code to return into.
//
// The pool's threads share the queue with the pool, not the pool itself: when the pool goes,
// its idle threads end and are joined, and a thread still inside a task is let go, ending on
// its own when the task returns. Header-only: every module and the client compile their own
// copy.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QDebug>
#include <QString>

namespace Foundation {

class CCountedPool {
public:
    // The deadline of the pool's destruction and of the drains that name none.
    static constexpr std::chrono::milliseconds kDrainDeadline{5000};

    // maxThreads 0: one thread per core. Threads start on demand, up to that number.
    explicit CCountedPool(int maxThreads = 0, const char* name = "pool") : m_shared(std::make_shared<Shared>())
    {
        m_shared->name = name != nullptr ? name : "pool";
        const unsigned cores = std::thread::hardware_concurrency();
        m_shared->maxThreads = maxThreads > 0 ? static_cast<size_t>(maxThreads) : (cores > 0 ? cores : 1u);
    }

    // Shut, then the pool's own record goes (the threads keep the queue they share).
    ~CCountedPool() { Shut(); }

    // Closes the pool and drains it (at once when an earlier drain gave up on a task); then
    // the idle threads end and are joined, and those still inside a task are let go. The
    // pool stays whole: a later Start answers false, a later Drain true, a later Shut does
    // nothing (so the last share of a shut pool may go inside one of its tasks). For a pool
    // that outlives its module's static objects (see CPoolOwner).
    void Shut()
    {
        bool gaveUp = false;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            if (m_shared->ending) {
                return;
            }
            gaveUp = m_shared->gaveUp;
        }
        Close(gaveUp ? std::chrono::milliseconds(0) : kDrainDeadline);
        std::vector<std::thread> idle;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->ending = true;
            m_shared->wake.notify_all();
            for (Worker& worker : m_workers) {
                if (m_shared->busy.count(worker.slot) != 0) {
                    worker.thread.detach();  // ends by itself when its task returns
                } else {
                    idle.push_back(std::move(worker.thread));
                }
            }
            m_workers.clear();
        }
        // The queue is empty and closed: an idle thread only leaves its wait.
        for (std::thread& thread : idle) {
            thread.join();
        }
    }

    CCountedPool(const CCountedPool&) = delete;
    CCountedPool& operator=(const CCountedPool&) = delete;

    // Queues the task under a name for the log (a literal); false, with the task dropped
    // unrun, once the pool is closed.
    bool Start(std::function<void()> task, const char* name = "task")
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        return QueueLocked(task, name) != 0;
    }

    // Runs the task on the pool and waits for it, at most until the deadline: true once it
    // ran to its end. False when the pool is closed (the task dropped unrun) or the deadline
    // passed: a task not started by then is dropped unrun, one still running is logged and
    // goes on, so what it touches must be its own (captured by shared ownership). The one
    // bounded wait for a single piece of work; call it with no lock held that the task may
    // take, and never from a task of this pool.
    bool RunWithin(std::chrono::milliseconds deadline, std::function<void()> task, const char* name = "task")
    {
        std::unique_lock<std::mutex> lock(m_shared->lock);
        const uint64_t ticket = QueueLocked(task, name);
        if (ticket == 0) {
            lock.unlock();
            return false;
        }
        if (m_shared->idle.wait_for(lock, deadline, [this, ticket] { return m_shared->counted.count(ticket) == 0; })) {
            return true;
        }
        std::function<void()> dropped;
        for (auto it = m_shared->queue.begin(); it != m_shared->queue.end(); ++it) {
            if (it->ticket == ticket) {
                dropped = std::move(it->task);
                m_shared->queue.erase(it);
                m_shared->counted.erase(ticket);
                m_shared->idle.notify_all();
                Warn(ticket, name, "dropped unstarted at its deadline");
                break;
            }
        }
        if (!dropped) {
            Warn(ticket, name, "still running after its deadline");
        }
        lock.unlock();
        dropped = nullptr;  // its captures go without the lock: their destructors may queue
        return false;
    }

    // Waits until every task queued before the call has run and been destroyed, at most
    // until the deadline. False when it passed: then, unless the caller only polls (giving
    // up nothing), the tasks still running are logged and those not started are dropped.
    // Call it with no lock held that a task may take, and never from a task of this pool.
    bool Drain(std::chrono::milliseconds deadline = kDrainDeadline, bool giveUp = true)
    {
        std::unique_lock<std::mutex> lock(m_shared->lock);
        const uint64_t epoch = m_shared->lastTicket;
        const auto done = [this, epoch] {
            return m_shared->counted.empty() || m_shared->counted.begin()->first > epoch;
        };
        if (m_shared->idle.wait_for(lock, deadline, done)) {
            return true;
        }
        if (!giveUp) {
            return false;
        }
        m_shared->gaveUp = true;
        std::deque<Queued> dropped;
        dropped.swap(m_shared->queue);
        for (const Queued& queued : dropped) {
            const auto it = m_shared->counted.find(queued.ticket);
            if (it != m_shared->counted.end()) {
                Warn(it->first, it->second.name, "dropped unstarted at the drain's deadline");
                m_shared->counted.erase(it);
            }
        }
        for (const auto& task : m_shared->counted) {
            Warn(task.first, task.second.name, "still running after the drain's deadline");
        }
        lock.unlock();
        dropped.clear();  // the captures go without the lock: their destructors may queue
        KeepCodeMapped();
        return false;
    }

    // Drops every task queued from now on, then drains.
    bool Close(std::chrono::milliseconds deadline = kDrainDeadline, bool giveUp = true)
    {
        MarkClosed();
        return Drain(deadline, giveUp);
    }

    // The names of the tasks still counted, oldest first.
    std::vector<std::string> Unfinished() const
    {
        std::vector<std::string> names;
        std::lock_guard<std::mutex> lock(m_shared->lock);
        for (const auto& task : m_shared->counted) {
            names.emplace_back(task.second.name);
        }
        return names;
    }

    // How many tasks are counted now (queued or running).
    size_t Counted() const
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        return m_shared->counted.size();
    }

    // The threads started and not yet ended, and how many of them wait for a task.
    std::pair<size_t, size_t> Threads() const
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        return {m_workers.size(), m_shared->idleThreads};
    }

private:
    // Files the task (taken from the caller) and wakes or starts a thread for it; its ticket,
    // 0 when refused: the task is left to the caller, to be destroyed without the lock.
    uint64_t QueueLocked(std::function<void()>& task, const char* name)
    {
        if (!task || m_shared->closed) {
            return 0;
        }
        const uint64_t ticket = ++m_shared->lastTicket;
        m_shared->counted.emplace(ticket, Entry{name != nullptr ? name : "task", false});
        m_shared->queue.push_back(Queued{ticket, std::move(task)});
        // An idle thread counts as idle until it runs, so the tasks queued before it wakes are
        // counted against it: a thread starts whenever the unclaimed tasks outnumber the idle
        // threads that will claim them.
        if (m_shared->queue.size() <= m_shared->idleThreads || m_workers.size() >= m_shared->maxThreads) {
            m_shared->wake.notify_one();
        } else {
            const size_t slot = m_workers.size();
            m_workers.push_back(Worker{slot, std::thread(&CCountedPool::Work, m_shared, slot)});
        }
        return ticket;
    }

    void MarkClosed()
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->closed = true;
    }

    struct Entry {
        const char* name;
        bool running;
    };
    struct Queued {
        uint64_t ticket;
        std::function<void()> task;
    };
    struct Worker {
        size_t slot;
        std::thread thread;
    };

    // What the threads touch: it lives until the pool and the last of its threads are gone.
    struct Shared {
        std::mutex lock;
        std::condition_variable idle;  // a counted task ended
        std::condition_variable wake;  // a task was queued, or the pool ends
        std::map<uint64_t, Entry> counted;  // by ticket, in queueing order
        std::deque<Queued> queue;
        std::map<size_t, uint64_t> busy;  // thread slot -> the ticket it runs
        size_t idleThreads = 0;
        size_t maxThreads = 1;
        uint64_t lastTicket = 0;
        bool closed = false;
        bool gaveUp = false;
        bool ending = false;
        std::string name;
    };

    void Warn(uint64_t ticket, const char* task, const char* what) const
    {
        qWarning().noquote() << QString::fromLatin1("%1: %2 %3 %4")
                                    .arg(QString::fromStdString(m_shared->name), QString::fromLatin1(task))
                                    .arg(ticket)
                                    .arg(QLatin1String(what));
    }

    static void Work(std::shared_ptr<Shared> shared, size_t slot)
    {
        std::unique_lock<std::mutex> lock(shared->lock);
        for (;;) {
            if (shared->queue.empty()) {
                if (shared->ending) {
                    return;
                }
                ++shared->idleThreads;
                shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->ending; });
                --shared->idleThreads;
                continue;
            }
            Queued queued = std::move(shared->queue.front());
            shared->queue.pop_front();
            const auto it = shared->counted.find(queued.ticket);
            if (it != shared->counted.end()) {
                it->second.running = true;
            }
            shared->busy[slot] = queued.ticket;
            lock.unlock();
            try {
                queued.task();
            } catch (...) {
                // The task's failure ends with the task.
            }
            queued.task = nullptr;  // its captures go before it stops counting
            lock.lock();
            shared->busy.erase(slot);
            shared->counted.erase(queued.ticket);
            // Notified under the lock: a drain that returns may let the pool go at once.
            shared->idle.notify_all();
        }
    }

    // Pins the module (or program) that holds this copy of the pool: a later unload leaves
    // its code mapped for the tasks that outlived their deadline.
    static void KeepCodeMapped()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(&CCountedPool::KeepCodeMapped), &info) != 0
                && info.dli_fname != nullptr) {
                dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
        });
    }

    std::shared_ptr<Shared> m_shared;
    std::vector<Worker> m_workers;  // under m_shared->lock
};

// Owns a process-wide pool as a static object of its module or program: when the static
// objects go, the pool is shut and the owner lets go of its share. A caller that may come
// later (a job, a callback a teardown gave up on) queues through a share it took before, so it
// finds the pool whole and closed (its Start answers false), and the pool goes with the last
// share:
//     static const CPoolOwner owner(...);
//     return owner.Share();
class CPoolOwner {
public:
    explicit CPoolOwner(int maxThreads = 0, const char* name = "pool")
        : m_pool(std::make_shared<CCountedPool>(maxThreads, name))
    {
    }
    ~CPoolOwner() { m_pool->Shut(); }
    CPoolOwner(const CPoolOwner&) = delete;
    CPoolOwner& operator=(const CPoolOwner&) = delete;

    const std::shared_ptr<CCountedPool>& Share() const { return m_pool; }

private:
    const std::shared_ptr<CCountedPool> m_pool;
};

}  // namespace Foundation
