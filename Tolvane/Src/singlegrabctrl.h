#pragma once
// Snapshots of video windows. "snapshot" writes picture files, one per window or a timed
// series per window through the timer service; "snapshotEx" answers one picture of a
// window inline as a data URL. Pictures come from the player library's capture on the port
// of the window's open play mode, or from the window module in host-draws mode.
//
// File snapshots run as tasks of the service's own pool, each with its own copy of what it
// uses; the service waits for them when it goes, up to the pool's deadline.
// The series tables are reached from request threads and from the timer's task thread and
// are guarded by m_lock, which is never held while calling out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include <QDateTime>

#include <foundation/ComMethod.h>
#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

#include <tolvane/ICustomerInfor.h>
#include <tolvane/IPlayerMgr.h>
#include <tolvane/ITimer.h>

#include "countedpool.h"

class ISorquin;

namespace Tolvane {

class CSingleGrabCtrl {
public:
    CSingleGrabCtrl(HostContext* context, const char* argument);
    ~CSingleGrabCtrl();
    CSingleGrabCtrl(const CSingleGrabCtrl&) = delete;
    CSingleGrabCtrl& operator=(const CSingleGrabCtrl&) = delete;

    // Creates the service and registers it as "class Tolvane::CSingleGrabCtrl".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // JSON methods. "infos" is an array of {"winID", "name", and optionally "ManulSnapNum",
    // "ManulSnapInterval", "ManulSnapPath"}; always true.
    bool snapshot(const Json::Value& infos);
    // "" or "data:image/png;base64,..." (the bytes are JPEG).
    std::string snapshotEx(int winID);

    // One picture file of the window described by the element (completed in place).
    bool SnapshotWindow(int winID, Json::Value& element);
    bool SnapshotTask(Json::Value element);
    // Timer handler of a series: 1 while pictures remain, -1 when it is done or unknown.
    int OnSnapshotTimer(uint64_t id);

    void OnImplLoaded();
    void OnImplPreRelease();

    // Waits until no file snapshot task of this service is queued or running, at most until
    // the deadline (false when it passed); with close set, no task is started afterwards.
    bool WaitForTasks(bool close = false, std::chrono::milliseconds deadline = CCountedPool::kDrainDeadline);

    // The clock that stamps file names (the system's by default).
    void SetClock(std::function<QDateTime()> clock);

private:
    // What a file snapshot uses, copied for its task: a task that runs past the service's
    // deadline still has it when the service is gone.
    struct Snapshotter {
        bool Snap(int winID, Json::Value& element) const;

        Foundation::SharedHostContext host;
        Foundation::CSharedPtr<IPlayerMgr> playerMgr;
        Foundation::CSharedPtr<ISorquin> sorquin;
        std::map<int, std::string> formats;
        std::function<QDateTime()> clock;  // the system's when empty
    };
    Snapshotter MakeSnapshotter();

    // Runs SnapshotTask of the element on the service's own pool, which WaitForTasks drains.
    void StartSnapshotTask(const Json::Value& element);
    bool HostDraws() const;

    HostContext* m_context;
    Foundation::CSharedPtr<IPlayerMgr> m_playerMgr;
    Foundation::CSharedPtr<ISorquin> m_sorquin;
    Foundation::CSharedPtr<ICustomerInfor> m_customer;
    Foundation::CSharedPtr<ITimer> m_timer;
    std::map<int, std::string> m_formats;
    std::map<int, Json::Value> m_seriesByWindow;
    std::map<uint64_t, Json::Value> m_seriesByTimer;
    std::mutex m_lock;
    std::function<QDateTime()> m_clock;  // under m_lock

    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
    // The file snapshot tasks; closed by the destructor.
    CCountedPool m_tasks{0, "snapshots"};
};

}  // namespace Tolvane
