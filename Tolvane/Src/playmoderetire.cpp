#include "playmoderetire.h"

#include <condition_variable>
#include <mutex>

#include <QThreadPool>

#include "playmode.h"

namespace Tolvane {

namespace {

// Closes run side by side: each waits for its own port's worker.
constexpr int kClosingThreads = 4;

// The closes under way are counted here rather than waited for with the pool's own
// waitForDone, which also tears down the pool's threads and races with a close being queued
// from another thread meanwhile.
struct ClosingPool {
    ClosingPool() { pool.setMaxThreadCount(kClosingThreads); }
    QThreadPool pool;
    std::mutex mutex;
    std::condition_variable idle;
    int pending = 0;
};

ClosingPool& RetiredModes()
{
    static ClosingPool closing;
    return closing;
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
    ClosingPool& closing = RetiredModes();
    {
        std::lock_guard<std::mutex> lock(closing.mutex);
        ++closing.pending;
    }
    closing.pool.start([mode, &closing] {
        mode->Close();
        DisposePlayMode(mode);
        std::lock_guard<std::mutex> lock(closing.mutex);
        if (--closing.pending == 0) {
            closing.idle.notify_all();
        }
    });
}

void DrainRetiredPlayModes()
{
    ClosingPool& closing = RetiredModes();
    std::unique_lock<std::mutex> lock(closing.mutex);
    closing.idle.wait(lock, [&closing] { return closing.pending == 0; });
}

}  // namespace Tolvane
