#include "moduletasks.h"

#include <QThreadPool>

#include "playmoderetire.h"

namespace Tolvane {

QThreadPool& ModuleTaskPool()
{
    static QThreadPool pool;
    return pool;
}

void DrainModuleTasks()
{
    ModuleTaskPool().waitForDone();
}

void WaitForModuleTasks(void* /*argument*/)
{
    DrainRetiredPlayModes();
    DrainModuleTasks();
}

}  // namespace Tolvane
