#pragma once
// The player control service: the page gives a video window a source (live video of a
// device channel, a recording on the device or a local file) and starts or stops it; the
// live-stream control, the playback control and the local play control do the playing. A
// window is started once for each source set. Pause, resume, speed, single frames and
// seeking go to the control of the kind that plays in the window. While the page shows more
// than four windows, live windows asking for the main stream get a sub-stream instead, and
// the windows playing live then are lowered. When a login ends, the live video of every
// window is closed and every source forgotten.
//
// Live sources for a window are applied by one call at a time: a source set while another
// call applies the window's live source is left for that call, which applies the newest one
// after its own and answers the page at once; a burst of sources for one window thus opens
// a few streams (the last always) and keeps no page call waiting behind it. A recording or a
// file set meanwhile drops the live source still waiting.
//
// One lock guards every window record; it is held only to read and file them, never across
// a call that may reach the device (a start, a routed control), so a device that stalls in
// one window's open or stop holds up no other window's call. The starts of one window take
// turns: a start asked for while another call starts the window is left for that call, which
// starts the window again after its own (the newest source wins, and the window ends with
// one). A stop, the window leaving the view or the login's end counts as the window's stop:
// a start under way when it came closes what it opened. The lock is taken before the
// controls' and the player manager's locks.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QMutex>

#include <json/value.h>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

#include <tolvane/IPlayerMgr.h>

#include <ISorquin.h>

#include "moduletasks.h"

namespace Tolvane {

class CRealtimeStreamCtrl;

// What the player control asks of the playback control.
class IRecordingControl {
public:
    virtual ~IRecordingControl() = default;
    virtual bool SetGpuFlag(bool flag) = 0;
    virtual bool Playback(int winID, const Json::Value& fileInfo, bool byTime) = 0;
    virtual bool Pause(int winID) = 0;
    virtual bool Resume(int winID) = 0;
    virtual bool StepForward(int winID) = 0;
    virtual bool StepBackward(int winID) = 0;
    virtual bool SetSpeed(int winID, float speed) = 0;
    virtual bool SeekByTime(int winID, int year, int month, int day, int hour, int minute, int second) = 0;
    virtual bool SetPlayRefWin(int winID, bool enable) = 0;
};

// What the player control asks of the local play control.
class ILocalFileControl {
public:
    virtual ~ILocalFileControl() = default;
    virtual bool SetGpuFlag(bool flag) = 0;
    virtual bool PlayFile(int winID, const char* path) = 0;
    virtual bool Pause(int winID) = 0;
    virtual bool Resume(int winID) = 0;
    virtual bool Step(int winID) = 0;
    virtual bool SetSpeed(int winID, float speed) = 0;
};

class PlayerCtrl {
public:
    // Source kinds, as stored per window.
    enum SourceKind { KindLive = 0, KindFile = 1, KindRecording = 2 };

    static constexpr int kPlayingLimit = 16;
    static constexpr int kSubStreamThreshold = 4;
    static constexpr int kDefaultTimeout = 30;

    PlayerCtrl(HostContext* context, const char* argument);
    ~PlayerCtrl();
    PlayerCtrl(const PlayerCtrl&) = delete;
    PlayerCtrl& operator=(const PlayerCtrl&) = delete;

    // Creates the service and registers it as "class Tolvane::PlayerCtrl".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // Published methods.
    // Answers at once (true) while another call starts the window: that call starts it again.
    bool startPlayer(int winID);
    bool stopPlayer(int winID);
    bool setRealStreamSource(int winID, int channel, const char* streamType);
    bool setRealStreamSourceTimeout(int winID, int channel, const char* streamType, int timeout);
    bool setRealStreamSourceWithSlave(int winID, int channel, int slaveChannel, const char* streamType);
    // {"width", "height"} of the window's last picture; zeros when it has none.
    Json::Value getResolution(int winID);
    // Hands the page's key -> text object to the web-view library's text table.
    bool setTranslate(const Json::Value& translate);
    // The sub-streams ("Extra1" ...) the channel offers; false for anything but an array of known names.
    bool setRealStreamTypes(int channel, const Json::Value& streamTypes);
    // A recording on the device: "Channel" (int), "VideoStream", "StartTime", "EndTime"
    // (device time texts) are required; "SeekTime", "Speed", "Disk", "Cluster", "Length",
    // "FilePath", "AnalysisTask" are optional. With "Cluster" the file plays, else the time range.
    bool setVodStreamSource(int winID, const Json::Value& fileInfo);
    bool setFileStreamSource(int winID, const char* path);
    // Routed to the control of the recording or local file that plays in the window; a
    // window that plays nothing or live video answers false.
    bool pause(int winID);
    bool resume(int winID);
    bool setSpeed(int winID, float speed);
    bool stepFrame(int winID, bool forward);
    bool seekByTime(int winID, int year, int month, int day, int hour, int minute, int second);
    // The reference window of synchronised playback.
    bool setPlayRefWin(int winID, bool enable);

    // Replaces the controls fetched from the registry.
    void SetControls(std::shared_ptr<IRecordingControl> recording, std::shared_ptr<ILocalFileControl> local);

    void OnImplLoaded();
    void OnImplPreRelease();
    void OnDeviceLoginout(long loginId);
    void OnViewNodeChange(int winID, enum __ViewListEvent event);
    void OnGpuChange(bool enable);

private:
    struct LiveSource {
        int channel = 0;
        int slaveChannel = -1;
        int streamType = 2;
        int timeout = kDefaultTimeout;
        bool decoderStream = false;  // lowered from the main stream by the sub-stream rule
    };

    struct PlaybackFileInfo {
        int channel = 0;
        std::string streamType;
        std::string startTime;
        std::string endTime;
        std::string seekTime;
        float speed = 1.0f;
        uint32_t disk = 0;
        uint32_t cluster = 0;
        double length = 0.0;
        std::string filePath;
        bool byTime = true;
        int analysisTask = -1;  // none
    };

    struct LiveRequest {
        int channel;
        std::string streamType;
        int slaveChannel;
        int timeout;
    };

    bool SetLiveSource(int winID, int channel, const char* streamType, int slaveChannel, int timeout);
    bool ApplyLiveSource(int winID, const LiveRequest& request);
    void DropWantedLive(int winID);
    // Under the lock.
    int SubStreamFor(int channel) const;
    // The live windows playing the main stream, lowered to a sub-stream in the records, to
    // be reconnected after the lock.
    std::vector<std::pair<int, LiveSource>> LowerToSubStreamsLocked();
    // Windows playing and starting, the window itself left out.
    int PlayingOrStarting(int winID) const;
    // How often the window was stopped (stops, leaving the view, ends of the login).
    uint64_t StopsOf(int winID) const;
    bool IsPlaying(int winID) const;
    // The kind playing in the window, -1 for none.
    int PlayingKind(int winID) const;
    // What a playing control of the window goes to, read under the lock.
    struct Route {
        int kind;
        std::shared_ptr<IRecordingControl> recording;
        std::shared_ptr<ILocalFileControl> local;
    };
    Route RouteOf(int winID) const;
    // Under m_lock: live windows counted as playing whose mode is gone (dropped when no picture
    // came in time) are forgotten, as a stop forgets them.
    void ForgetDroppedLiveWindowsLocked();
    // A window shows one source: before a source of this kind starts, what the window shows
    // of another kind leaves it as a stop would close it. Answers whether anything left.
    bool ReplaceSource(int winID, int kind);
    // One start of the window's source; runs in the window's turn, without the lock.
    bool StartOnce(int winID);
    static bool StartRecording(IRecordingControl& control, int winID, const PlaybackFileInfo& info,
                               bool hardwareDecoding);
    // Detaches the window's mode of that id (a start that a stop overtook).
    void CloseStartedMode(int winID, const char* modeId);
    // Records the source kind; true when the window plays that kind and is to be restarted.
    bool SetSourceLocked(int winID, int kind);
    void Publish(const char* name, Foundation::IComInterface* method);

    HostContext* m_context;
    std::map<int, bool> m_pendingStarts;
    std::map<int, PlaybackFileInfo> m_recordSources;
    std::map<int, LiveSource> m_liveSources;
    std::map<int, std::string> m_fileSources;
    std::map<int, int> m_sourceKinds;
    std::map<int, int> m_playingWindows;  // window -> kind playing there
    std::set<int> m_startingWindows;  // a call starts them
    std::set<int> m_restartWanted;    // to be started again by that call
    std::map<int, uint64_t> m_windowStops;
    uint64_t m_allStops = 0;  // ends of the login
    mutable QMutex m_lock{QMutex::Recursive};
    std::mutex m_wantedLock;  // leaf: the two below
    std::set<int> m_applyingLive;
    std::map<int, LiveRequest> m_wantedLive;
    Foundation::CSharedPtr<CRealtimeStreamCtrl> m_live;
    const std::shared_ptr<CCountedPool> m_tasks = ShareModuleTaskPool();  // the lowered windows' opens
    std::shared_ptr<IRecordingControl> m_recording;
    std::shared_ptr<ILocalFileControl> m_local;
    Foundation::CSharedPtr<IPlayerMgr> m_playerMgr;
    Foundation::CSharedPtr<ISorquin> m_sorquin;
    int m_windowCount = 0;
    std::map<std::string, int> m_streamTypes;          // name -> stream-type number
    std::map<int, std::vector<int>> m_channelSubStreams;  // ascending
    bool m_hardwareDecoding = false;
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
