/*
 * Queues each piece on a one-thread lane pool, whose task runs the call on the shared call pool
 * within a deadline and then reports through the answer callback. Close and Drain act on the lane
 * first, then on the call pool.
 */
#include "devicelane.h"

#include <algorithm>
#include <utility>

CDeviceLane::CDeviceLane() : m_calls(std::make_shared<Foundation::CCountedPool>(kCallThreads, "device calls")) {}

CDeviceLane::Queued CDeviceLane::Start(std::function<void()> work, std::function<void(bool inTime)> answer,
                                       const char* name)
{
    if (!work)
        return Queued::Closed;
    // Counted is what the lane already holds, so the limit is checked before the piece is added.
    if (m_lane.Counted() >= m_maxWaiting)
        return Queued::Full;
    // Captured per piece, so a later SetCallDeadline leaves pieces already queued with the
    // deadline they had.
    const auto deadline = m_callDeadline;
    const bool queued = m_lane.Start(
        [calls = m_calls, deadline, work = std::move(work), answer = std::move(answer), name]() mutable {
            const bool inTime = calls->RunWithin(deadline, std::move(work), name);
            if (answer)
                answer(inTime);
        },
        name);
    return queued ? Queued::Yes : Queued::Closed;
}

void CDeviceLane::Close()
{
    m_lane.Close(std::chrono::milliseconds(0), false);
    m_calls->Close(std::chrono::milliseconds(0), false);
}

bool CDeviceLane::Drain(std::chrono::milliseconds deadline, bool giveUp)
{
    // Both pools share one budget: with 1000 ms and a lane drain taking 700, the calls get 300,
    // and past the end they get 0.
    const auto end = std::chrono::steady_clock::now() + deadline;
    const bool lane = m_lane.Drain(deadline, giveUp);
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  end - std::chrono::steady_clock::now()));
    return m_calls->Drain(left, giveUp) && lane;
}
