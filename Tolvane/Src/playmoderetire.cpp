#include "playmoderetire.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "playmode.h"

namespace Tolvane {

namespace {

// Closes run side by side: each waits for its own port's worker.
constexpr int kClosingThreads = 4;

CCountedPool& ClosingPool()
{
    static CCountedPool pool(kClosingThreads, "play mode closes");
    return pool;
}

// The retired modes not yet closed, each with the number of ForEachClosingMode calls using it.
// The lock is never held while calling out: a handler being detached may be waiting for the
// player manager's mutex, whose holder may be retiring a mode.
struct Closing {
    std::mutex lock;
    std::condition_variable unused;
    std::map<IPlayMode*, int> modes;
};

Closing& ClosingModes()
{
    static auto* closing = new Closing;  // reached by closes that may outlive static destruction
    return *closing;
}

void CloseRetired(IPlayMode* mode)
{
    mode->Close();
    {
        Closing& closing = ClosingModes();
        std::unique_lock<std::mutex> lock(closing.lock);
        closing.unused.wait(lock, [&] { return closing.modes[mode] == 0; });
        closing.modes.erase(mode);
    }
    DisposePlayMode(mode);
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
    {
        Closing& closing = ClosingModes();
        std::lock_guard<std::mutex> lock(closing.lock);
        closing.modes.emplace(mode, 0);
    }
    // Once the pool is closed (exit) the mode closes here: dropped unclosed, its stream and
    // port would go on calling it.
    if (!ClosingPool().Start([mode] { CloseRetired(mode); }, "play mode close")) {
        CloseRetired(mode);
    }
}

void StopDeviceStreamLater(IDevice* device, long handle, bool (IDevice::*stop)(long))
{
    if (device == nullptr || handle == 0) {
        return;
    }
    if (!ClosingPool().Start([device, handle, stop] { CPlayMode::StopDeviceStream(device, handle, stop); },
                             "device stream stop")) {
        CPlayMode::StopDeviceStream(device, handle, stop);
    }
}

bool DrainRetiredPlayModes(std::chrono::milliseconds deadline)
{
    return ClosingPool().Drain(deadline);
}

void ForEachClosingMode(const std::function<void(IPlayMode*)>& detach)
{
    Closing& closing = ClosingModes();
    std::vector<IPlayMode*> modes;
    {
        std::lock_guard<std::mutex> lock(closing.lock);
        for (auto& entry : closing.modes) {
            ++entry.second;
            modes.push_back(entry.first);
        }
    }
    for (IPlayMode* mode : modes) {
        detach(mode);
    }
    {
        std::lock_guard<std::mutex> lock(closing.lock);
        for (IPlayMode* mode : modes) {
            --closing.modes[mode];
        }
    }
    closing.unused.notify_all();
}

}  // namespace Tolvane
