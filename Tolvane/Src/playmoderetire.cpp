#include "playmoderetire.h"

#include <functional>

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
    const std::function<void()> close = [mode] {
        mode->Close();
        DisposePlayMode(mode);
    };
    // Once the pool is closed (exit) the mode closes here: dropped unclosed, its stream and
    // port would go on calling it.
    if (!ClosingPool().Start(close)) {
        close();
    }
}

void DrainRetiredPlayModes()
{
    ClosingPool().Drain();
}

}  // namespace Tolvane
