#pragma once
// The module's own pool for the background tasks of its services (play-mode notifications,
// the watermark check's feed). The module's clear hook drains it, so no task runs, or is
// destroyed, in the module's code after the module is unloaded; a task that outlives the
// drain's deadline keeps the module's code mapped (see CCountedPool).

#include <chrono>

#include "countedpool.h"

namespace Tolvane {

CCountedPool& ModuleTaskPool();

// The work loops of the download jobs' file workers: each runs for as long as its job, so
// they have a pool of their own, which the clear hook drains too.
CCountedPool& FileWorkerPool();

// Waits for every task queued before the call to run and be destroyed, at most for the
// pool's drain deadline; false (the tasks still running logged) when it passed. Call it with
// no lock held that a task may take, and never from a task.
bool DrainModuleTasks(std::chrono::milliseconds deadline = CCountedPool::kDrainDeadline);

// The clear hook and the release hook: the retired play modes' closes, DrainModuleTasks, then
// the file workers' pool (each deadline giving up on what still runs).
void WaitForModuleTasks(void* argument);

}  // namespace Tolvane
