#pragma once
// Bounded waits. A CDeadline is a moment on the steady clock, handed down so that the waits
// of one piece of work (a close, a shutdown) share one budget instead of each adding its own.
// A CWaitable is a small state under one mutex that threads change and others wait on, up to
// a deadline: the one way in this code base to wait for another thread's progress that is not
// a task of a counted pool (CountedPool.h drains and RunWithin wait for those).
//
// Contract of CWaitable::WaitUntil:
// - the condition is evaluated under the lock, at least once (a state already ready answers
//   true even with a deadline that has passed), again after every change and once more at the
//   deadline; a wake-up without a change that makes it hold never ends the wait early;
// - the answer is the condition's value at its last evaluation: true means it held then,
//   false means the deadline passed without it holding;
// - every change (Change) wakes every waiter, whatever each waits for.
// Header-only: every module and the client compile their own copy.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace Foundation {

class CDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `budget` from now (a budget of zero or less: already passed).
    static CDeadline In(std::chrono::milliseconds budget) { return CDeadline(Clock::now() + budget); }
    static CDeadline At(Clock::time_point when) { return CDeadline(when); }

    Clock::time_point When() const { return m_when; }

    // What is left of it, rounded up to whole milliseconds; zero once it passed.
    std::chrono::milliseconds Left() const
    {
        const auto left = m_when - Clock::now();
        return left <= Clock::duration::zero() ? std::chrono::milliseconds(0)
                                               : std::chrono::ceil<std::chrono::milliseconds>(left);
    }

    bool Passed() const { return Clock::now() >= m_when; }

    // The earlier of this deadline and `budget` from now: a share of the budget that never
    // outlasts it.
    CDeadline Within(std::chrono::milliseconds budget) const { return CDeadline(std::min(m_when, Clock::now() + budget)); }

private:
    explicit CDeadline(Clock::time_point when) : m_when(when) {}

    Clock::time_point m_when;
};

template <class State>
class CWaitable {
public:
    CWaitable() = default;
    explicit CWaitable(State initial) : m_state(std::move(initial)) {}
    CWaitable(const CWaitable&) = delete;
    CWaitable& operator=(const CWaitable&) = delete;

    // Runs change(state) under the lock, then wakes every waiter (under the lock, so the
    // object may go as soon as a waiter returns); answers what change answers.
    template <class F>
    decltype(auto) Change(F&& change)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        struct Wake {
            std::condition_variable& changed;
            ~Wake() { changed.notify_all(); }
        } wake{m_changed};
        return std::forward<F>(change)(m_state);
    }

    // Runs read(state) under the lock; answers what read answers.
    template <class F>
    decltype(auto) Read(F&& read) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::forward<F>(read)(static_cast<const State&>(m_state));
    }

    // Waits until ready(state) holds, at most until the deadline (see the contract above).
    // Call it with no lock held that a change it waits for may take.
    template <class F>
    bool WaitUntil(const CDeadline& deadline, F&& ready) const
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_until(lock, deadline.When(), [this, &ready] {
            return static_cast<bool>(ready(static_cast<const State&>(m_state)));
        });
    }

    template <class F>
    bool WaitFor(std::chrono::milliseconds budget, F&& ready) const
    {
        return WaitUntil(CDeadline::In(budget), std::forward<F>(ready));
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    State m_state{};
};

}  // namespace Foundation
