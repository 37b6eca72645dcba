#include "countedpool.h"

#include <utility>

namespace Tolvane {

CCountedPool::CCountedPool(int maxThreads)
{
    if (maxThreads > 0) {
        m_pool.setMaxThreadCount(maxThreads);
    }
}

CCountedPool::~CCountedPool()
{
    Close();
}

bool CCountedPool::Start(std::function<void()> task)
{
    if (!task) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) {
            return false;
        }
        ++m_pending;
    }
    m_pool.start([this, task = std::move(task)]() mutable {
        try {
            task();
        } catch (...) {
            // The task's failure ends with the task.
        }
        task = nullptr;  // its captures go before it stops counting
        Finished();
    });
    return true;
}

void CCountedPool::Finished()
{
    // Notified under the lock: a drain that returns may let the pool go at once.
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_pending == 0) {
        m_idle.notify_all();
    }
}

void CCountedPool::Drain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_pending == 0; });
}

void CCountedPool::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
    }
    Drain();
}

}  // namespace Tolvane
