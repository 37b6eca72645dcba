#pragma once
// A thread pool whose tasks are counted, so that its owner can wait for them, up to a
// deadline, while other threads (device and player callbacks) go on queueing. A task counts
// from the moment it is queued until it has run and its captures are destroyed; no exception
// leaves a task.
//
// A drain waits only for the tasks queued before it: tasks queued meanwhile never push it
// back. When its deadline passes it logs the tasks still counted and answers false; those
// tasks go on, and what they touch must be theirs (captured by shared ownership), not their
// owner's. From that moment the code of the module that holds the pool stays mapped, so a
// task that returns after its module was released still has code to return into; and when
// the pool itself goes with tasks still running, its threads are kept on a leftover list
// instead of being waited for.
//
// QThreadPool::waitForDone is not used: it has no epoch, and it also tears the pool's threads
// down, which races with a task queued meanwhile. Header-only: every module and the client
// compile their own copy.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QDebug>
#include <QThreadPool>

namespace Foundation {

class CCountedPool {
public:
    // The deadline of the pool's destruction and of the drains that name none.
    static constexpr std::chrono::milliseconds kDrainDeadline{5000};

    // maxThreads 0 keeps the toolkit's default, one thread per core.
    explicit CCountedPool(int maxThreads = 0, const char* name = "pool")
        : m_shared(std::make_shared<Shared>()), m_threads(new QThreadPool)
    {
        m_shared->name = name != nullptr ? name : "pool";
        if (maxThreads > 0) {
            m_threads->setMaxThreadCount(maxThreads);
        }
    }

    // Closes the pool and drains it; threads that still run a task after the deadline (or
    // at once, when an earlier drain gave up on a task) are left behind, never waited for.
    ~CCountedPool()
    {
        bool gaveUp = false;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            gaveUp = m_shared->gaveUp;
        }
        if (Close(gaveUp ? std::chrono::milliseconds(0) : kDrainDeadline)) {
            delete m_threads;  // idle: its threads only return to the toolkit
        } else {
            KeepLeftover(m_threads);
        }
    }

    CCountedPool(const CCountedPool&) = delete;
    CCountedPool& operator=(const CCountedPool&) = delete;

    // Queues the task under a name for the log (a literal); false, with the task dropped
    // unrun, once the pool is closed.
    bool Start(std::function<void()> task, const char* name = "task")
    {
        if (!task) {
            return false;
        }
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            if (m_shared->closed) {
                return false;
            }
            ticket = ++m_shared->lastTicket;
            m_shared->counted.emplace(ticket, Entry{name != nullptr ? name : "task", false});
        }
        m_threads->start([shared = m_shared, ticket, task = std::move(task)]() mutable {
            shared->SetRunning(ticket);
            try {
                task();
            } catch (...) {
                // The task's failure ends with the task.
            }
            task = nullptr;  // its captures go before it stops counting
            shared->Finished(ticket);
        });
        return true;
    }

    // Waits until every task queued before the call has run and been destroyed, at most
    // until the deadline. False when it passed: the tasks still counted are logged (unless
    // the caller only polls, giving up nothing). Call it with no lock held that a task may
    // take, and never from a task of this pool. There is no wait without a deadline: what a
    // task may still use after it is the task's own (shared), or its owner stays.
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
        for (auto it = m_shared->counted.begin(); it != m_shared->counted.end() && it->first <= epoch; ++it) {
            qWarning().noquote() << QString::fromLatin1("%1: %2 %3 is still %4 after the drain's deadline")
                                        .arg(QString::fromStdString(m_shared->name), QString::fromLatin1(it->second.name))
                                        .arg(it->first)
                                        .arg(QLatin1String(it->second.running ? "running" : "queued"));
        }
        lock.unlock();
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

private:
    void MarkClosed()
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->closed = true;
    }

    struct Entry {
        const char* name;
        bool running;
    };

    // What the tasks touch: it lives until the last of them is destroyed.
    struct Shared {
        std::mutex lock;
        std::condition_variable idle;
        std::map<uint64_t, Entry> counted;  // by ticket, in queueing order
        uint64_t lastTicket = 0;
        bool closed = false;
        bool gaveUp = false;
        std::string name;

        void SetRunning(uint64_t ticket)
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto it = counted.find(ticket);
            if (it != counted.end()) {
                it->second.running = true;
            }
        }
        void Finished(uint64_t ticket)
        {
            // Notified under the lock: a drain that returns may let the pool go at once.
            std::lock_guard<std::mutex> guard(lock);
            counted.erase(ticket);
            idle.notify_all();
        }
    };

    // Threads of pools destroyed while a task still ran; never freed, still reachable.
    static void KeepLeftover(QThreadPool* threads)
    {
        static std::mutex lock;
        static auto* leftovers = new std::vector<QThreadPool*>;
        std::lock_guard<std::mutex> guard(lock);
        leftovers->push_back(threads);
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
    QThreadPool* m_threads;
};

}  // namespace Foundation
