/*
 * Tracks every check in a shared waitable state. Run counts itself active before starting the
 * checker and records the checker's process id while it lives. This lets Shutdown wait for the
 * count to reach zero and kill the processes still listed.
 */
#include "updatechecker.h"

#include <QProcess>

#include <chrono>
#include <csignal>
#include <utility>

namespace {

// How long a killed checker may take to be gone.
constexpr int kKillWaitMs = 5000;

}  // namespace

UpdateChecker::UpdateChecker(QString program, int waitLimitMilliseconds)
    : m_program(std::move(program)),
      m_waitLimitMs(waitLimitMilliseconds)
{
}

int UpdateChecker::Run(const QUrl& url)
{
    // Refusal and counting happen in one change, so a check is either refused or already counted
    // by the time Shutdown can see the count.
    const bool refused = m_checks.Change([](Checks& checks) {
        if (checks.closing)
            return true;
        ++checks.active;
        return false;
    });
    if (refused)
        return kNotStarted;
    int code = kNotStarted;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(m_program, {url.toString()});
    if (process.waitForStarted(m_waitLimitMs)) {
        const qint64 pid = process.processId();
        m_checks.Change([pid](Checks& checks) {
            checks.running.insert(pid);
            // Shutdown may have killed the listed processes before this one was listed, so a check
            // that starts late kills its own checker.
            if (checks.closing)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        if (!process.waitForFinished(m_waitLimitMs)) {
            process.kill();
            process.waitForFinished(kKillWaitMs);
        }
        m_checks.Change([pid](Checks& checks) { checks.running.erase(pid); });
        if (process.exitStatus() == QProcess::CrashExit || process.state() != QProcess::NotRunning)
            code = kCrashed;
        else
            code = static_cast<signed char>(process.exitCode() & 0xff);
    }
    m_checks.Change([](Checks& checks) { --checks.active; });
    return code;
}

void UpdateChecker::Shutdown(const Foundation::CDeadline& grace, const Foundation::CDeadline& end)
{
    const auto idle = [](const Checks& checks) { return checks.active == 0; };
    m_checks.Change([](Checks& checks) { checks.closing = true; });
    if (m_checks.WaitUntil(grace, idle))
        return;
    m_checks.Change([](Checks& checks) {
        for (qint64 pid : checks.running)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    // A killed checker is reaped within the runner's own bounded wait.
    m_checks.WaitUntil(end, idle);
}
