#include "taskworker.h"

#include <thread>
#include <utility>

CTaskWorker::CTaskWorker() : m_queue(std::make_shared<Queue>())
{
    m_thread.Start([queue = m_queue] { Run(*queue); }, "module task loop");
}

CTaskWorker::~CTaskWorker()
{
    // A loop still inside a task holds the queue; the pool leaves its thread behind.
    Stop();
}

bool CTaskWorker::PostTask(int priority, Foundation::CSharedPtr<Foundation::ITask>* task)
{
    if (task == nullptr || !*task)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        if (m_queue->stopping)
            return false;
        m_queue->heap.push(Entry{++m_queue->stamp, priority, *task});
    }
    m_queue->wake.notify_one();
    return true;
}

void CTaskWorker::Run(Queue& queue)
{
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.thread = std::this_thread::get_id();
    }
    for (;;) {
        Foundation::CSharedPtr<Foundation::ITask> task;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.wake.wait(lock, [&queue] { return queue.stopping || !queue.heap.empty(); });
            if (queue.stopping)
                return;
            task = queue.heap.top().task;
            queue.heap.pop();
        }
        try {
            task->Run();
        } catch (...) {
            // A task's failure stays inside the task.
        }
        // The last reference may go here, outside the lock.
    }
}

bool CTaskWorker::Stop()
{
    bool wait = false;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stopping = true;
        // A task that stops its own worker cannot wait for itself; after one stop has
        // waited, later ones only look.
        wait = !m_queue->waited && m_queue->thread != std::this_thread::get_id();
        if (wait)
            m_queue->waited = true;
    }
    m_queue->wake.notify_all();
    const bool ended = wait ? m_thread.Close(m_stopDeadline)
                            : m_thread.Close(std::chrono::milliseconds(0), false);
    Heap dropped;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        dropped.swap(m_queue->heap);
    }
    // Queued tasks are released unrun, outside the lock: a task's destructor may post.
    return ended;
}
