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

// The module's static share: its end shuts the closing pool (the tasks' pool has its own).
struct ModeThreadsOwner {
    const std::shared_ptr<ModeThreads> threads = std::make_shared<ModeThreads>();
    ~ModeThreadsOwner() { threads->closing.Shut(); }
};

std::shared_ptr<ModeThreads> ThreadsOf(IPlayMode* mode)
{
    auto* base = dynamic_cast<CPlayMode*>(mode);
    return base != nullptr ? base->Threads() : ShareModeThreads();
}

void FileRetired(ModeThreads& threads, const PlayModeRef& mode)
{
    std::lock_guard<std::mutex> lock(threads.lock);
    auto& modes = threads.retired;
    modes.erase(std::remove_if(modes.begin(), modes.end(), [](const std::weak_ptr<CPlayMode>& m) { return m.expired(); }),
                modes.end());
    modes.push_back(mode);
}

}  // namespace

std::shared_ptr<ModeThreads> ShareModeThreads()
{
    static const ModeThreadsOwner owner;
    return owner.threads;
}

void PlayModeDeleter::operator()(IPlayMode* mode) const
{
    DeletePlayModeLater(mode);
}

void RetirePlayMode(std::shared_ptr<IPlayMode> mode)
{
    if (mode == nullptr) {
        return;
    }
    const std::shared_ptr<ModeThreads> threads = ThreadsOf(mode.get());
    if (const PlayModeRef base = std::dynamic_pointer_cast<CPlayMode>(mode)) {
        base->StopDrawing();
        FileRetired(*threads, base);
    }
    // The close holds the owner's share until it has run; this one goes on return, before
    // anything drains the closes. Once the pool is closed (exit) the mode closes here. A close
    // that a drain's deadline dropped unrun lets go of its share unrun: the mode's delete, on
    // the closing threads, stops its stream and port.
    if (!threads->closing.Start([mode] { mode->Close(); }, "play mode close")) {
        mode->Close();
    }
}

void DeletePlayModeLater(IPlayMode* mode)
{
    // The mode's own share keeps the pool until the delete ran; the pool may go with it.
    if (ThreadsOf(mode)->closing.Start([mode] { delete mode; }, "play mode delete")) {
        return;
    }
    // The closing threads are shut (the module's statics go). A mode whose close was dropped
    // unrun still holds its port, whose stop may wait without end, and the port may still call
    // it: it stays, as the pool's dropped tasks do.
    if (mode->GetPort() == 0) {
        delete mode;
    }
}

void StopDeviceStreamLater(const std::shared_ptr<ModeThreads>& threads, std::shared_ptr<IDevice> device, long handle,
                           bool (IDevice::*stop)(long))
{
    if (device == nullptr || handle == 0) {
        return;
    }
    IDevice* const raw = device.get();
    if (!threads->closing.Start(
            [device, handle, stop] { CPlayMode::StopDeviceStream(device.get(), handle, stop); },
            "device stream stop")) {
        CPlayMode::StopDeviceStream(raw, handle, stop);
    }
}

bool DrainRetiredPlayModes(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    const std::shared_ptr<ModeThreads> threads = ShareModeThreads();
    if (!threads->closing.Drain(deadline)) {
        return false;
    }
    // A close that held its mode last queued the mode's delete as it ended.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return threads->closing.Drain(std::max(left, std::chrono::milliseconds(0)));
}

void ForEachClosingMode(const std::function<void(IPlayMode*)>& detach)
{
    std::vector<PlayModeRef> modes;
    {
        const std::shared_ptr<ModeThreads> threads = ShareModeThreads();
        std::lock_guard<std::mutex> lock(threads->lock);
        for (const std::weak_ptr<CPlayMode>& weak : threads->retired) {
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
