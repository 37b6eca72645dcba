#pragma once
// The download service: turns the page's download and intelligent-search download requests
// into jobs under integer tokens, runs at most four of them at a time, pauses, resumes and
// stops jobs or single files, reports progress once a second, downloads remote files into
// a local folder and answers the free space of a disk.
//
// Locks: the running lock before the waiting lock. The token lock is a leaf that guards the
// job-token map and the two token lists; the finished handler takes only it, because jobs
// call it from calls already made under the other two.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include <foundation/ComMethod.h>
#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

#include <tolvane/ITimer.h>

#include "countedpool.h"

namespace Tolvane {

class CDownloadCtrl;

class CDownloadManager {
public:
    static constexpr int kMaxRunningJobs = 4;
    static constexpr int64_t kTickMs = 1000;

    CDownloadManager(HostContext* context, const char* argument);
    virtual ~CDownloadManager();
    CDownloadManager(const CDownloadManager&) = delete;
    CDownloadManager& operator=(const CDownloadManager&) = delete;

    // Creates the service and registers it as "class Tolvane::CDownloadManager".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // JSON methods.
    int download(int type, const Json::Value& fileInfoList, const std::string& savePath);
    bool stop(int token, const Json::Value& fileIdList);
    bool dpause(int token, const Json::Value& fileIdList);
    bool dresume(int token, const Json::Value& fileIdList);
    // The list of records is taken by value: the page's call hands over its own, moved.
    int aiSearchDownload(int totalNum, const Json::Value& downloadType, const std::string& savePath,
                         const Json::Value& param, const Json::Value& condition, Json::Value filelist,
                         const Json::Value& excludeList);
    bool stopAiSearchDownload(int token);
    Json::Value getState(int token);
    std::string getDiskFreeSpace(const std::string& driverName);
    bool downloadRemoteFile(const Json::Value& downloadInfo);

    int OnTick(uint64_t timerId);
    void OnJobFinished(CDownloadCtrl* job, bool success);
    void OnImplLoaded();
    void OnImplPreRelease();
    void OnDeviceLoginout(long loginId);

    // Appends the page records of one job; answers its state (5 for a missing job).
    static int AppendJobRecords(int token, CDownloadCtrl* job, Json::Value& fileRecords, Json::Value& jobRecords);
    // Fetches the files of a normalised remote download request, one after the other.
    void RemoteDownload(const Json::Value& request);
    // Waits until the remote downloads and scans started so far have ended, at most until the
    // deadline; false when it passed.
    bool WaitForBackgroundTasks(std::chrono::milliseconds deadline = CCountedPool::kDrainDeadline);

protected:
    virtual CDownloadCtrl* MakeJob(Json::Value description, const std::string& savePath);

private:
    // What the remote downloads and scans use, shared with their tasks: one that runs past
    // the service's deadline still has it when the service is gone.
    struct Background {
        explicit Background(HostContext* hostContext) : context(Foundation::ShareHostContext(hostContext)) {}
        void RemoteDownload(const Json::Value& request);
        void ScanForRecordings(const std::string& savePath);

        const Foundation::SharedHostContext context;  // whole for as long as a task holds it
        std::atomic<bool> closing{false};
        // Scans run one at a time: two jobs ending together must not both find the player
        // program missing and fetch it twice (the second under a numbered name).
        std::mutex scanLock;
    };

    int AddJob(CDownloadCtrl* job, bool videoJob);
    void EnsureTimer();
    void DeleteAllJobs();
    // Deletes jobs taken out of the tables; called without the running and waiting locks.
    void DeleteJobs(const std::vector<CDownloadCtrl*>& jobs);
    void RunInBackground(std::function<void(Background&)> task);

    HostContext* m_context;
    Foundation::CSharedPtr<ITimer> m_timer;
    std::mutex m_waitingLock;
    std::mutex m_runningLock;
    std::map<int, CDownloadCtrl*> m_waiting;
    std::map<int, CDownloadCtrl*> m_running;
    std::atomic<uint64_t> m_timerId{0};
    std::mutex m_timerLock;
    // Connected to the login signal between "ImplComLoaded" and "ImplComPreRelease"; the
    // signal's owner may be gone by the time this service is destroyed.
    std::atomic<bool> m_loginConnected{false};
    int m_maxRunning = kMaxRunningJobs;
    std::mutex m_tokenLock;
    std::vector<int> m_videoTokens;
    std::vector<int> m_scannedTokens;
    std::map<CDownloadCtrl*, int> m_jobTokens;
    ITimer::Handler m_tickHandler;
    std::shared_ptr<Background> m_shared;
    // Remote downloads and scans; closed and drained, up to its deadline, on destruction, as a
    // job that ends meanwhile may still queue a scan.
    CCountedPool m_background{0, "remote downloads"};
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
