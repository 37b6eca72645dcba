#pragma once
// The module's own pool for the background tasks of its services (play-mode notifications,
// the watermark check's feed). The module's clear hook drains it, so no task runs, or is
// destroyed, in the module's code after the module is unloaded; a task that outlives the
// drain's deadline keeps the module's code mapped (see CCountedPool).
//
// The module's pools end their threads when the module's static objects go: a Start from
// then on answers false and drops its task. A caller that may come later than that (a job
// that outlives its service, a play mode whose port or stream a teardown gave up on) queues
// through a share of the pool taken before (Share...Pool); the pool goes with the last share.

#include <chrono>
#include <memory>

#include "countedpool.h"

namespace Tolvane {

CCountedPool& ModuleTaskPool();
std::shared_ptr<CCountedPool> ShareModuleTaskPool();

// The module's pool for jobs that last a whole file or search (the watermark check's feed,
// the intelligent search): at most kLongJobThreads at a time, so they never take the threads
// of the short tasks above (a picture's report, a stop) on a machine of few cores.
constexpr int kLongJobThreads = 2;
CCountedPool& LongJobPool();
std::shared_ptr<CCountedPool> ShareLongJobPool();

// The work loops of the download jobs' file workers: each runs for as long as its job, so
// they have a pool of their own, which the clear hook drains too.
CCountedPool& FileWorkerPool();
std::shared_ptr<CCountedPool> ShareFileWorkerPool();

// Waits for every task of both pools queued before the call to run and be destroyed, at most
// for the deadline (one budget for both); false (the tasks still running logged) when it passed. Call it with
// no lock held that a task may take, and never from a task.
bool DrainModuleTasks(std::chrono::milliseconds deadline = CCountedPool::kDrainDeadline);

// The clear hook and the release hook: the retired play modes' closes, DrainModuleTasks, then
// the file workers' pool (each deadline giving up on what still runs).
void WaitForModuleTasks(void* argument);

}  // namespace Tolvane
