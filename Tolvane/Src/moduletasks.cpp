/*
 * Keeps the module's three pools as function-local statics, built on first use, and hands out
 * shares so that a late caller keeps its pool alive. WaitForModuleTasks first waits for the
 * retired play modes' closes. It then drains the long-job pool and the short pool under one shared
 * deadline, and gives the file workers half a second at the end.
 */
#include "moduletasks.h"

#include <algorithm>

#include "playmoderetire.h"

namespace Tolvane {

std::shared_ptr<CCountedPool> ShareModuleTaskPool()
{
    static const Foundation::CPoolOwner owner(0, "Tolvane tasks");
    return owner.Share();
}

CCountedPool& ModuleTaskPool()
{
    return *ShareModuleTaskPool();
}

std::shared_ptr<CCountedPool> ShareLongJobPool()
{
    static const Foundation::CPoolOwner owner(kLongJobThreads, "Tolvane long jobs");
    return owner.Share();
}

CCountedPool& LongJobPool()
{
    return *ShareLongJobPool();
}

std::shared_ptr<CCountedPool> ShareFileWorkerPool()
{
    static const Foundation::CPoolOwner owner(64, "file workers");
    return owner.Share();
}

CCountedPool& FileWorkerPool()
{
    return *ShareFileWorkerPool();
}

bool DrainModuleTasks(std::chrono::milliseconds deadline)
{
    // Long jobs first: a stop task queued by one of them still finds the short pool open.
    const auto start = std::chrono::steady_clock::now();
    const bool longJobs = LongJobPool().Drain(deadline);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The short pool gets whatever budget the long jobs left, never less than zero: a 1000 ms
    // deadline with 1200 ms already spent drains it with 0 ms.
    const bool tasks = ModuleTaskPool().Drain(std::max(std::chrono::milliseconds(0), deadline - spent));
    return longJobs && tasks;
}

void WaitForModuleTasks(void* /*argument*/)
{
    DrainRetiredPlayModes();
    DrainModuleTasks();
    FileWorkerPool().Drain(std::chrono::milliseconds(500));
}

}  // namespace Tolvane
