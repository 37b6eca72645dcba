#pragma once

#include <foundation/CountedPool.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One ordered sequence of named steps, run off the calling thread with one overall budget.
//
// Run starts the steps, in the order they were added, one after the other as a single task
// of a one-thread counted pool, and waits for them at most for the budget while it serves
// the calling thread's queued calls and deferred deletions (a step may wait for one, as a
// page request does, or for an object it handed over to be deleted). When
// the budget passes, the step still running is logged and left alone: no later step starts,
// and the step ends on its own, keeping what it captured (so a step captures what it uses,
// never a reference to the caller's members).
class CTeardown
{
public:
    explicit CTeardown(std::chrono::milliseconds budget) : m_budget(budget) {}

    void Add(const char* name, std::function<void()> step) { m_steps.emplace_back(name, std::move(step)); }

    // True when every step ended within the budget. Call it once.
    bool Run();

    // The step that was still running when the budget passed (empty after a whole run).
    std::string LeftRunning() const { return m_leftRunning; }

    // True once a run in this process left a step running: the process then ends without
    // running what would wait for it or pull its code away (static destructors, unloads).
    static bool AnyLeftRunning();
    // Says so from elsewhere: something was left running in the modules (a page request).
    static void NoteLeftRunning();

private:
    struct Progress;

    std::chrono::milliseconds m_budget;
    std::vector<std::pair<const char*, std::function<void()>>> m_steps;
    std::string m_leftRunning;
    Foundation::CCountedPool m_thread{1, "teardown"};
};
