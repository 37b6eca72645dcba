#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// Runs f on a thread of its own. Returned() waits for it at most for a backstop far beyond
// any deadline of the code under test; the destructor joins the thread in any case, so the
// test lets go of whatever f waits for before the object goes.
class Bounded
{
public:
    explicit Bounded(std::function<void()> f)
        : m_thread([this, f = std::move(f)] {
              f();
              std::lock_guard<std::mutex> lock(m_mutex);
              m_done = true;
              m_changed.notify_all();
          })
    {
    }
    ~Bounded() { m_thread.join(); }
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

    bool Returned()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};
