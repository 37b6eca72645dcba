#pragma once

// A gate for the device stand-in's hooks (start, data): while holding, a thread that reaches the
// hook waits there until released, or until a long deadline passes so that a broken test cannot
// hang.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class HookGate {
public:
    // The stand-in's hook signature: (stream or login handle, user).
    static void Hook(long, void* user) { static_cast<HookGate*>(user)->Pass(); }

    // Every thread that reaches the hook waits until Release.
    void Hold() { Set(Holding::Every, false); }
    // Only the next thread that reaches the hook waits; later ones go on.
    void HoldNext() { Set(Holding::Next, false); }
    // Lets every waiting thread go; later ones go on.
    void Release() { Set(Holding::None, true); }

    // True once a thread waits in the hook.
    bool WaitHeld(int timeoutMs = kDeadlineMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_held > 0; });
    }

    // How many threads went through the hook.
    std::atomic<long> passed{0};

private:
    enum class Holding { None, Every, Next };
    static constexpr int kDeadlineMs = 30000;

    void Set(Holding holding, bool release)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = holding;
            m_releases += release ? 1 : 0;
        }
        m_changed.notify_all();
    }

    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_holding != Holding::None) {
            if (m_holding == Holding::Next) {
                m_holding = Holding::None;  // later threads go on
            }
            const long releases = m_releases;
            ++m_held;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return m_releases != releases; });
            --m_held;
        }
        ++passed;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Holding m_holding = Holding::None;
    long m_releases = 0;
    int m_held = 0;
};

}  // namespace testsupport
