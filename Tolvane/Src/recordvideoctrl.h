#pragma once
// Manual recording: what a video window shows is written to a file through a record
// transcoder on the port of the window's open play mode. The page starts and stops windows
// with "startRecord" and "stopRecord"; a recording also ends when its mode leaves the
// window, when its length limit is reached (checked when its state is asked and once a
// second for every recording window, whatever plays in it) and when the service goes.
//
// Locks: the player manager's mutex is always taken before this service's lock (the
// manager raises "detachPlayModeSignal" under its mutex, and the live-stream control asks
// the recording state under it). The stream itself goes from the player straight to the
// transcoder and never takes this lock. A start claims its file with no lock held and asks
// the device for a key frame after the locks (see StartRecording).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QMutex>

#include <json/value.h>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

#include <tolvane/ICustomerInfor.h>
#include <tolvane/IPlayerMgr.h>
#include <tolvane/ITimer.h>

#include "writepolicy.h"

namespace Tolvane {

class IRecordTranscoder;

class CRecordVideoCtrl {
public:
    // Recording states of a window.
    enum RecordState { StateNone = 0, StateRecording = 1, StateFailed = 2 };

    CRecordVideoCtrl(HostContext* context, const char* argument);
    ~CRecordVideoCtrl();
    CRecordVideoCtrl(const CRecordVideoCtrl&) = delete;
    CRecordVideoCtrl& operator=(const CRecordVideoCtrl&) = delete;

    // Creates the service and registers it as "class Tolvane::CRecordVideoCtrl".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // JSON methods; "infos" is an array of {"winID", "name", "type", "ManulRecordLength",
    // "ManulRecordPath"}. Any other value answers false.
    bool startRecord(const Json::Value& infos);
    bool stopRecord(const Json::Value& infos);

    bool StartWindowRecord(int winID, const char* type, const char* filePath);
    // Ends the window's recording; false when it was not whole (a write, its close or its
    // rename failed; the window then reports state 2) or the last start had failed.
    bool StopWindowRecord(int winID);
    // 0 none, 1 recording, 2 the last start failed; stops a recording past its length limit.
    int GetRecordState(int winID);
    // Stops every recording past its length limit; answers 1 to stay armed.
    int OnLengthTimer(uint64_t timerId);

    void OnImplLoaded();
    void OnImplPreRelease();
    void OnDetachPlayMode(int winID, IPlayMode* mode);

    // The local clock of start times and length checks.
    void SetClock(std::function<QDateTime()> clock);

private:
    // A page's start: when it began and the length limit in minutes.
    struct Limit {
        QDateTime start;
        int minutes;
    };

    QDateTime Now() const;
    // Locks the player manager's mutex when there is a manager.
    QMutex* ManagerMutex() const;
    // Starts the window's recording: the window's turn is taken under the locks, the file
    // claimed with none held, and the recording filed only while the turn is still the start's
    // and the window still shows the same mode. A page's start (with its limit) leaves a failure
    // reported (state 2); an overtaken start changes nothing.
    bool StartRecording(int winID, const char* type, const char* filePath, const Limit* limit);
    // The window reports a failed start; a recording running in it is closed. Under the lock.
    void FailStartLocked(int winID);
    void FileLimitLocked(int winID, const Limit& limit);
    void RequestKeyFrame(int channel, int streamType);
    // True when the window's recording has reached its length limit; under the lock.
    bool PastLengthLocked(int winID) const;

    HostContext* m_context;
    Foundation::CSharedPtr<IPlayerMgr> m_playerMgr;
    std::map<int, IRecordTranscoder*> m_transcoders;  // owned; null: the last start failed
    // The file each recording was given, its folder held open until the recording is stopped.
    std::map<int, std::unique_ptr<PageFileClaim>> m_claims;
    std::map<int, QDateTime> m_startTimes;
    std::map<int, int> m_lengths;                     // minutes
    std::map<int, uint64_t> m_startTurns;  // the newest start or stop of each window
    Foundation::CSharedPtr<ICustomerInfor> m_customer;
    Foundation::CSharedPtr<ITimer> m_timer;
    uint64_t m_timerId = 0;
    mutable QMutex m_lock{QMutex::Recursive};
    std::function<QDateTime()> m_clock;
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
