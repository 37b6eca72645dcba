#pragma once

// Waits for a condition while the toolkit's events are handled, for the GoogleTest programs:
// the toolkit's own waiting checks report to its test runner, which these programs do not run,
// so a failed one would pass unseen.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace testsupport {

// True once done() holds; false when it still does not after timeoutMs.
template <class Condition>
bool WaitWithEvents(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace testsupport
