#include "playmoderetire.h"

#include "countedpool.h"
#include "playmode.h"

namespace Tolvane {

namespace {

// Closes run side by side: each waits for its own port's worker.
constexpr int kClosingThreads = 4;

CCountedPool& ClosingPool()
{
    static CCountedPool pool(kClosingThreads);
    return pool;
}

}  // namespace

void RetirePlayMode(IPlayMode* mode)
{
    if (mode == nullptr) {
        return;
    }
    if (auto* base = dynamic_cast<CPlayMode*>(mode)) {
        base->StopDrawing();
    }
    ClosingPool().Start([mode] {
        mode->Close();
        DisposePlayMode(mode);
    });
}

void DrainRetiredPlayModes()
{
    ClosingPool().Drain();
}

}  // namespace Tolvane
