#pragma once

#include <QString>
#include <QUrl>

#include <foundation/Wait.h>

#include <set>

// Runs the update checker program and waits for its exit code, at most for the
// wait limit: a checker still running then is killed and counts as crashed, so
// the page loads whatever the checker's server does. Run is called on pool
// threads; Shutdown lets running checks end (killing them after a grace
// period) and refuses new ones.
class UpdateChecker
{
public:
    // The process runner's codes.
    static constexpr int kNotStarted = -2;
    static constexpr int kCrashed = -1;

    UpdateChecker(QString program, int waitLimitMilliseconds);

    // The checker's exit code (as the signed byte it returned), or one of the
    // runner's codes. Answers kNotStarted once shut down.
    int Run(const QUrl& url);
    // Refuses new checks, lets those running end until `grace`, then kills the
    // rest and waits for them, at most until `end` (the close's one budget).
    void Shutdown(const Foundation::CDeadline& grace, const Foundation::CDeadline& end);

private:
    const QString m_program;
    const int m_waitLimitMs;
    struct Checks
    {
        std::set<qint64> running;  // the checkers' process ids
        int active = 0;            // Run calls under way
        bool closing = false;
    };
    Foundation::CWaitable<Checks> m_checks;
};
