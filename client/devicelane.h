#pragma once

#include <foundation/CountedPool.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// The lane of the work that waits on a device or a player: the page's synchronous requests of
// such methods and the client's own (the logout of an address change). The lane takes its work
// in the order it came and starts each piece once the one before it has ended or its deadline
// passed, so the replies go out in that order too. Each piece runs on the lane's call threads
// and is waited for at most for the call deadline: then its answer is given on the lane thread
// as "not in time", and what still runs is left to the call threads, keeping what it captured,
// while the lane goes on. A device that stalls holds its own calls, each for a deadline, and
// nothing else. The lane keeps at most kMaxWaiting pieces; beyond that it refuses at once.
class CDeviceLane
{
public:
    static constexpr std::chrono::milliseconds kCallDeadline{5000};
    static constexpr std::size_t kMaxWaiting = 256;
    // Call threads: each call left running past its deadline holds one until it returns.
    static constexpr int kCallThreads = 32;

    enum class Queued { Yes, Full, Closed };

    CDeviceLane();
    CDeviceLane(const CDeviceLane&) = delete;
    CDeviceLane& operator=(const CDeviceLane&) = delete;

    // Queues the work; once it has run (inTime true) or its deadline passed (false, the work
    // left running or dropped unstarted), answer runs on the lane thread (when given). On a
    // refusal neither runs, and both are destroyed here.
    Queued Start(std::function<void()> work, std::function<void(bool inTime)> answer, const char* name);

    // Refuses further work.
    void Close();
    // Waits for the pieces queued so far and the calls they left running, at most for the
    // deadline, giving up (see Foundation::CCountedPool::Drain) unless giveUp is false.
    bool Drain(std::chrono::milliseconds deadline, bool giveUp = true);

    void SetCallDeadline(std::chrono::milliseconds deadline) { m_callDeadline = deadline; }
    void SetMaxWaiting(std::size_t count) { m_maxWaiting = count; }

private:
    std::chrono::milliseconds m_callDeadline = kCallDeadline;
    std::size_t m_maxWaiting = kMaxWaiting;
    // Shared with the lane's tasks, which outlive the lane when a drain gave up on them.
    std::shared_ptr<Foundation::CCountedPool> m_calls;
    Foundation::CCountedPool m_lane{1, "device lane"};
};
