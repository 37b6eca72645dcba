#include "moduletasks.h"

#include "countedpool.h"
#include "playmoderetire.h"

namespace Tolvane {

CCountedPool& ModuleTaskPool()
{
    static CCountedPool pool;
    return pool;
}

void DrainModuleTasks()
{
    ModuleTaskPool().Drain();
}

void WaitForModuleTasks(void* /*argument*/)
{
    DrainRetiredPlayModes();
    DrainModuleTasks();
}

}  // namespace Tolvane
