#pragma once
// Closing a play mode waits for its player port's worker to finish the picture it decodes
// and for the device to stop calling it. A mode that no window shows any more is closed
// here, on the module's own threads, so the thread that let go of it (often the GUI thread,
// under the player manager's mutex) never waits for a decoder. The close holds the owner's
// share until it has run; a mode is deleted when its last share goes (PlayModeDeleter), on
// these threads as well.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "countedpool.h"
#include "moduletasks.h"

namespace Tolvane {

class CPlayMode;
class IDevice;
class IPlayMode;

// The module's threads as the play modes reach them (the short tasks' pool, the closing pool,
// the retired modes): every mode holds a share, so a mode whose port or stream outlived a
// teardown finds them whole, closed, after the module's static objects went. They go with the
// last share.
struct ModeThreads {
    // Closes run side by side: each waits for its own port's worker.
    static constexpr int kClosingThreads = 4;

    const std::shared_ptr<CCountedPool> tasks = ShareModuleTaskPool();
    CCountedPool closing{kClosingThreads, "play mode closes"};
    // The retired modes, for ForEachClosingMode: weak references, so an entry never keeps a
    // mode. Expired entries go at the next retire.
    std::mutex lock;  // a leaf: nothing is called under it
    std::vector<std::weak_ptr<CPlayMode>> retired;
};
std::shared_ptr<ModeThreads> ShareModeThreads();

// Stops the mode drawing into any window now, then closes it on a thread of the module; the
// share given is the owner's, held by the close until it has run. The mode must be filed
// nowhere and show in no window.
void RetirePlayMode(std::shared_ptr<IPlayMode> mode);

// Deletes a mode whose last share went, on a thread of the module; once they take no more
// work, at once when the mode holds no port (else it stays: its port may still call it).
void DeletePlayModeLater(IPlayMode* mode);

// Stops a device stream on a thread of the module (the closes' own), so that the caller, often
// under the player locks, never waits for the device; the stream's feed, which the device
// holds, takes what still comes. The stop holds the share of the device it is given.
// DrainRetiredPlayModes waits for these stops too.
void StopDeviceStreamLater(const std::shared_ptr<ModeThreads>& threads, std::shared_ptr<IDevice> device, long handle,
                           bool (IDevice::*stop)(long));

// Waits until every mode retired so far has been closed, and deleted when its close held it
// last, at most until the deadline; false when it passed (the closes still running are logged and go on). Call it
// with no lock held that a mode's close may take (the player manager's mutex among them).
bool DrainRetiredPlayModes(std::chrono::milliseconds deadline = CCountedPool::kDrainDeadline);

// Calls detach for every retired mode still undeleted, holding a share of it meanwhile: a
// service that goes takes its handlers off the modes whose closes it no longer waits for.
// Call it with no lock held.
void ForEachClosingMode(const std::function<void(IPlayMode*)>& detach);

}  // namespace Tolvane
