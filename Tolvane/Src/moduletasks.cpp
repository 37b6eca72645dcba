#include "moduletasks.h"

#include "playmoderetire.h"

namespace Tolvane {

CCountedPool& ModuleTaskPool()
{
    static CCountedPool pool(0, "Tolvane tasks");
    return pool;
}

CCountedPool& FileWorkerPool()
{
    static CCountedPool pool(64, "file workers");
    return pool;
}

bool DrainModuleTasks(std::chrono::milliseconds deadline)
{
    return ModuleTaskPool().Drain(deadline);
}

void WaitForModuleTasks(void* /*argument*/)
{
    DrainRetiredPlayModes();
    DrainModuleTasks();
    FileWorkerPool().Drain(std::chrono::milliseconds(500));
}

}  // namespace Tolvane
