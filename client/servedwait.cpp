/*
 * Waits for work while serving the event loop's posted calls, and deferred deletions when asked,
 * so work that needs that thread can finish.
 */
#include "servedwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>

namespace {

// How long the event loop's thread goes without serving its events while it waits.
constexpr std::chrono::milliseconds kServeSlice{10};

}  // namespace

bool WaitServingEvents(const Foundation::CDeadline& deadline, ServedEvents served,
                       const std::function<bool(std::chrono::milliseconds slice)>& ended)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Off the loop's thread nothing can be served here, so one wait takes all the time left.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return ended(deadline.Left());
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (served == ServedEvents::QueuedCallsAndDeletes)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ended(std::min(kServeSlice, deadline.Left())))
            return true;
        // Checked after ended, which is therefore asked at least once.
        if (deadline.Passed())
            return false;
    }
}
