#include "playmoderetire.h"

#include <QThreadPool>

#include "playmode.h"

namespace Tolvane {

namespace {

// Closes run side by side: each waits for its own port's worker.
constexpr int kClosingThreads = 4;

struct ClosingPool {
    ClosingPool() { pool.setMaxThreadCount(kClosingThreads); }
    QThreadPool pool;
};

QThreadPool& RetiredModePool()
{
    static ClosingPool closing;
    return closing.pool;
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
    RetiredModePool().start([mode] {
        mode->Close();
        DisposePlayMode(mode);
    });
}

void DrainRetiredPlayModes()
{
    RetiredModePool().waitForDone();
}

}  // namespace Tolvane
