#pragma once
// Waiting on the thread of the application's event loop for work that may itself wait for
// that thread (a queued call made blocking, an object handed over to be deleted): what the
// work posts there is served while it is waited for.

#include <foundation/Wait.h>

#include <chrono>
#include <functional>

enum class ServedEvents
{
    QueuedCalls,            // queued slot calls and invocations
    QueuedCallsAndDeletes,  // those, and the objects handed over to be deleted
};

// Waits until `ended` answers true, at most until the deadline; false when it passed first.
// `ended(slice)` waits for the work at most for the slice and answers whether it ended. On the
// event loop's thread the slices are short and the events `served` names are delivered before
// each; on any other thread (or without an application) one call gets the whole time left.
// `ended` is asked at least once, however little time is left.
bool WaitServingEvents(const Foundation::CDeadline& deadline, ServedEvents served,
                       const std::function<bool(std::chrono::milliseconds slice)>& ended);
