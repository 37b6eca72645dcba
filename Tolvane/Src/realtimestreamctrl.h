#pragma once
// The live-stream control: connects a device channel's live video to a video window through
// a live play mode, lets further windows share a mode that is still starting, switches a
// window from its old live mode to a new one on the new mode's first picture (no black
// gap), gives a window up when its stream did not start in time, and reports every live
// window to the page once a second ("DetailInfoEvent").
//
// A window's live open takes three steps: under the locks the window's turn is taken and the
// new mode made (the old one detached, or kept showing until the new one has a picture);
// then the device opens the stream with no lock held, so a device that stalls in the open
// holds up no other window's call; then, under the locks again, the mode is filed only while
// the turn is still the window's. A stop, close, logout or newer source of the window
// meanwhile ends its turn, and the stream that opened stops on the closing threads.
//
// Locks, in this order only: the player manager's mutex, this control's lock (pending
// modes, opens under way), a mode's pending lock, the recording service's lock. The
// countdown map has a leaf lock of its own under which nothing else is called.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QMutex>

#include <json/value.h>

#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

#include <tolvane/IDeviceMgr.h>
#include <tolvane/IPlayerMgr.h>
#include <tolvane/ITimer.h>

class ISorquin;

namespace Tolvane {

class CRealVideoMode;
class CRecordVideoCtrl;

class CRealtimeStreamCtrl {
public:
    CRealtimeStreamCtrl(HostContext* context, const char* argument);
    ~CRealtimeStreamCtrl();
    CRealtimeStreamCtrl(const CRealtimeStreamCtrl&) = delete;
    CRealtimeStreamCtrl& operator=(const CRealtimeStreamCtrl&) = delete;

    // Creates the service and registers it as "class Tolvane::CRealtimeStreamCtrl".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // streamType -1 joins a starting mode of any stream type; timeout in seconds. False when
    // the open failed or the window was stopped meanwhile; true when it shows the stream or a
    // newer source of the window took its turn.
    // With a turn reserved (ReserveTurn), the open goes ahead only while that turn is still the
    // window's: a stop, close, logout or newer source of the window meanwhile makes it answer
    // true at once, opening nothing.
    bool ConnectRealVideoByID(int channel, int slaveChannel, int streamType, int protocol, int winID, int timeout,
                              bool decoderStream, uint64_t reservedTurn = 0);
    // Takes the window's turn now, for an open that runs later on another thread (it ends the
    // window's open under way, as a new open would); 0 once the control closes. ReleaseTurn
    // gives it back when that open will not run.
    uint64_t ReserveTurn(int winID);
    void ReleaseTurn(int winID, uint64_t turn);
    bool DisConnectRealVideoByID(int winID);
    // Takes the window out of the modes that are still starting and ends its open under way
    // (also on "preClosingWndVideoSignal").
    void DropPendingWindow(int winID);
    // True while the window's stream opens or the window waits for a mode that has shown no
    // picture yet. Takes this control's lock: callers may hold the player manager's mutex, not
    // the recording lock.
    bool IsWindowStarting(int winID);
    // Closes every mode that is still starting; the opens under way file nothing.
    void DropPendingWindows();
    bool SetHardwareDecoding(bool enable);
    // The key of the live modes started from now on. Inline, so that a module holding the
    // service through the host can set it.
    bool SetSecurityKey(const std::string& key)
    {
        QMutexLocker lock(&m_lock);
        m_securityKey = key;
        return true;
    }

    void OnImplLoaded();
    void OnImplPreRelease();
    // The one-second tick; answers 1 to stay armed.
    int OnTimer(uint64_t timerId);
    // A mode's frame-decoded signal, on a pool thread.
    void OnFrameDecoded(IPlayMode* mode, long port);

private:
    // Under the control's lock.
    void DropPendingWindowLocked(int winID);
    Json::Value ReportEntry(int winID, IPlayMode* mode, const char* streamKey, const std::string& stream,
                            long bitrate);
    void SendReport(const Json::Value& report);
    QMutex* ManagerMutex();
    int RecordStateOf(int winID);
    static bool DecoderStreamOf(IPlayMode* mode);

    HostContext* m_context;
    uint64_t m_timerId = 0;
    Foundation::CSharedPtr<IPlayerMgr> m_playerMgr;
    Foundation::CSharedPtr<ITimer> m_timer;
    Foundation::CSharedPtr<IDeviceMgr> m_deviceMgr;
    Foundation::CSharedPtr<ISorquin> m_sorquin;
    std::string m_securityKey;

    QMutex m_lock{QMutex::Recursive};
    std::vector<std::shared_ptr<CRealVideoMode>> m_pendingModes;  // until attached
    std::map<int, uint64_t> m_opening;            // window id -> turn of its open under way
    uint64_t m_lastTurn = 0;

    std::mutex m_countdownLock;
    std::map<int, int> m_countdowns;  // window id -> remaining seconds

    Foundation::CSharedPtr<CRecordVideoCtrl> m_recording;
    std::atomic<bool> m_hardwareDecoding{false};
    // Set first by the destructor: a frame-decoded call that starts later returns at once.
    std::atomic<bool> m_closing{false};
};

}  // namespace Tolvane
