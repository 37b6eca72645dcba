#include "playmoderetire.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "playmode.h"

namespace Tolvane {

namespace {

// Closes run side by side: each waits for its own port's worker.
constexpr int kClosingThreads = 4;

CCountedPool& ClosingPool()
{
    // Never deleted, as the module's other pools (see moduletasks.h).
    static CCountedPool* const pool = new CCountedPool(kClosingThreads, "play mode closes");
    static const Foundation::CPoolShut shut(pool);
    return *pool;
}

// The retired modes, for ForEachClosingMode: weak references, so an entry never keeps a mode
// and the mode's deletion needs nothing from here. Expired entries go at the next retire.
struct Retired {
    std::mutex lock;  // a leaf: nothing is called under it
    std::vector<std::weak_ptr<CPlayMode>> modes;
};

Retired& RetiredModes()
{
    static auto* retired = new Retired;  // reached by closes that may outlive static destruction
    return *retired;
}

void FileRetired(const PlayModeRef& mode)
{
    Retired& retired = RetiredModes();
    std::lock_guard<std::mutex> lock(retired.lock);
    auto& modes = retired.modes;
    modes.erase(std::remove_if(modes.begin(), modes.end(), [](const std::weak_ptr<CPlayMode>& m) { return m.expired(); }),
                modes.end());
    modes.push_back(mode);
}

}  // namespace

void PlayModeDeleter::operator()(IPlayMode* mode) const
{
    DeletePlayModeLater(mode);
}

void RetirePlayMode(std::shared_ptr<IPlayMode> mode)
{
    if (mode == nullptr) {
        return;
    }
    if (const PlayModeRef base = std::dynamic_pointer_cast<CPlayMode>(mode)) {
        base->StopDrawing();
        FileRetired(base);
    }
    // The close holds the owner's share until it has run; this one goes on return, before
    // anything drains the closes. Once the pool is closed (exit) the mode closes here. A close
    // that a drain's deadline dropped unrun lets go of its share unrun: the mode's delete, on
    // the closing threads, stops its stream and port.
    if (!ClosingPool().Start([mode] { mode->Close(); }, "play mode close")) {
        mode->Close();
    }
}

void DeletePlayModeLater(IPlayMode* mode)
{
    if (ClosingPool().Start([mode] { delete mode; }, "play mode delete")) {
        return;
    }
    // The closing threads are shut (the module's statics go). A mode whose close was dropped
    // unrun still holds its port, whose stop may wait without end, and the port may still call
    // it: it stays, as the pool's dropped tasks do.
    if (mode->GetPort() == 0) {
        delete mode;
    }
}

void StopDeviceStreamLater(std::shared_ptr<IDevice> device, long handle, bool (IDevice::*stop)(long))
{
    if (device == nullptr || handle == 0) {
        return;
    }
    IDevice* const raw = device.get();
    if (!ClosingPool().Start(
            [device, handle, stop] { CPlayMode::StopDeviceStream(device.get(), handle, stop); },
            "device stream stop")) {
        CPlayMode::StopDeviceStream(raw, handle, stop);
    }
}

bool DrainRetiredPlayModes(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    if (!ClosingPool().Drain(deadline)) {
        return false;
    }
    // A close that held its mode last queued the mode's delete as it ended.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return ClosingPool().Drain(std::max(left, std::chrono::milliseconds(0)));
}

void ForEachClosingMode(const std::function<void(IPlayMode*)>& detach)
{
    std::vector<PlayModeRef> modes;
    {
        Retired& retired = RetiredModes();
        std::lock_guard<std::mutex> lock(retired.lock);
        for (const std::weak_ptr<CPlayMode>& weak : retired.modes) {
            if (PlayModeRef mode = weak.lock()) {
                modes.push_back(std::move(mode));
            }
        }
    }
    for (const PlayModeRef& mode : modes) {
        detach(mode.get());
    }
    // The references go here, without the lock: a mode whose last one this is is deleted on
    // the closing threads.
}

}  // namespace Tolvane
