/*
 * Runs the added steps on a pool thread while the calling thread serves queued calls and
 * deletions, for at most the budget counted from the start of Run. Progress is shared between that
 * thread and Run, so a step left running still holds it after Run returns.
 */
#include "teardown.h"

#include "servedwait.h"

#include <QDebug>

#include <atomic>
#include <mutex>

struct CTeardown::Progress
{
    std::mutex lock;
    const char* running = nullptr;  // the step under way
    std::atomic<bool> stopped{false};  // no further step starts
};

namespace {
// Process-wide; set by any run that exceeds its budget and by NoteLeftRunning, and never cleared.
std::atomic<bool> g_leftRunning{false};
}

bool CTeardown::AnyLeftRunning()
{
    return g_leftRunning.load();
}

void CTeardown::NoteLeftRunning()
{
    g_leftRunning = true;
}

bool CTeardown::Run()
{
    auto progress = std::make_shared<Progress>();
    const auto started = std::chrono::steady_clock::now();
    m_thread.Start(
        [progress, steps = std::move(m_steps)] {
            for (const auto& step : steps) {
                {
                    // The stop flag and the step's name are handled under the same lock as below,
                    // so no step starts after the name has been read.
                    std::lock_guard<std::mutex> lock(progress->lock);
                    if (progress->stopped.load())
                        return;
                    progress->running = step.first;
                }
                try {
                    step.second();
                } catch (...) {
                    // A failed step ends alone; the next ones still run.
                }
            }
            std::lock_guard<std::mutex> lock(progress->lock);
            progress->running = nullptr;
        },
        "teardown steps");

    // A step may wait for a queued call, or for an object it handed over to delete.
    const bool ended = WaitServingEvents(Foundation::CDeadline::At(started + m_budget),
                                         ServedEvents::QueuedCallsAndDeletes,
                                         [this](std::chrono::milliseconds slice) { return m_thread.Drain(slice, false); });
    if (ended)
        return true;
    {
        std::lock_guard<std::mutex> lock(progress->lock);
        progress->stopped = true;
        // An empty name means no step had begun yet or all of them had ended.
        m_leftRunning = progress->running != nullptr ? progress->running : "";
    }
    qWarning().noquote() << QStringLiteral("Teardown: the budget of %1 ms passed in \"%2\"; it is left running, "
                                           "untouched, and no later step starts")
                                .arg(m_budget.count())
                                .arg(QString::fromStdString(m_leftRunning));
    g_leftRunning = true;
    // A zero timeout leaves the step to finish on its own thread.
    m_thread.Close(std::chrono::milliseconds(0));
    return false;
}
