#include "moduletasks.h"

#include "playmoderetire.h"

namespace Tolvane {

CCountedPool& ModuleTaskPool()
{
    static CCountedPool pool(0, "Tolvane tasks");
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
}

}  // namespace Tolvane
