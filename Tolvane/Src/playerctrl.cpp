/*
 * Publishes a per-window player service on the host and routes its calls to three back ends: the
 * live stream control, a recording control and a local-file control, which are looked up when the
 * implementation components load. A source call stores what a window should show and marks it
 * pending, and startPlayer turns the pending source into playback. State shared by the calls
 * (sources, kinds, pending flags, playing windows, stop counters) lives under m_lock. A start
 * reads what it needs under that lock, calls the back end without it, then compares a stop
 * counter, so a stop, a window leaving or a logout that happens meanwhile wins. Overlapping
 * live-source calls and overlapping start calls for one window are folded into the call already
 * running. The playing controls route by the kind a window is playing. When there are more windows
 * than a threshold, live main streams are lowered to sub streams.
 */
#include "playerctrl.h"

#include <algorithm>

#include <QDebug>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include "localplayctrl.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "playbackctrl.h"
#include "playermgr.h"
#include "realtimestreamctrl.h"
#include "stringsmanager.h"
#include "timetext.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using LoginoutHandler = fastdelegate::FastDelegate<void(long)>;
using GpuHandler = fastdelegate::FastDelegate<void(bool)>;

// The number "Main" maps to in m_streamTypes; any type above it counts as a sub stream in
// SubStreamFor and LowerToSubStreamsLocked.
constexpr int kMainStream = 2;

// Presents CPlaybackCtrl as an IRecordingControl by forwarding each call unchanged with the same
// window id and arguments; the control is held by a shared pointer for the adapter's lifetime.
class RegistryRecordingControl final : public IRecordingControl {
public:
    explicit RegistryRecordingControl(const Foundation::CSharedPtr<CPlaybackCtrl>& control) : m_control(control) {}
    bool SetGpuFlag(bool flag) override { return m_control->SetGpuFlag(flag); }
    bool Playback(int winID, const Json::Value& fileInfo, bool byTime) override
    {
        return m_control->Playback(winID, fileInfo, byTime);
    }
    bool Pause(int winID) override { return m_control->Pause(winID); }
    bool Resume(int winID) override { return m_control->Resume(winID); }
    bool StepForward(int winID) override { return m_control->StepForward(winID); }
    bool StepBackward(int winID) override { return m_control->StepBackward(winID); }
    bool SetSpeed(int winID, float speed) override { return m_control->SetSpeed(winID, speed); }
    bool SeekByTime(int winID, int year, int month, int day, int hour, int minute, int second) override
    {
        return m_control->SeekByTime(winID, year, month, day, hour, minute, second);
    }
    bool SetPlayRefWin(int winID, bool enable) override { return m_control->SetPlayRefWin(winID, enable); }

private:
    Foundation::CSharedPtr<CPlaybackCtrl> m_control;
};

// Presents CLocalPlayCtrl as an ILocalFileControl in the same way, with one forwarding call per
// method.
class RegistryLocalFileControl final : public ILocalFileControl {
public:
    explicit RegistryLocalFileControl(const Foundation::CSharedPtr<CLocalPlayCtrl>& control) : m_control(control) {}
    bool SetGpuFlag(bool flag) override { return m_control->SetGpuFlag(flag); }
    bool PlayFile(int winID, const char* path) override { return m_control->PlayFile(winID, path); }
    bool Pause(int winID) override { return m_control->Pause(winID); }
    bool Resume(int winID) override { return m_control->Resume(winID); }
    bool Step(int winID) override { return m_control->Step(winID); }
    bool SetSpeed(int winID, float speed) override { return m_control->SetSpeed(winID, speed); }

private:
    Foundation::CSharedPtr<CLocalPlayCtrl> m_control;
};

// True for JSON integers and booleans only, so a real such as 7.0 is not integral;
// setVodStreamSource uses this on Cluster to choose between playing by time and playing by file.
bool IsIntegral(const Json::Value& value)
{
    const Json::ValueType type = value.type();
    return type == Json::intValue || type == Json::uintValue || type == Json::booleanValue;
}

// Accepts anything Foundation counts as a number, plus booleans.
bool IsNumeric(const Json::Value& value)
{
    return Foundation::JsonIsNumber(value) || value.isBool();
}

// Numbers and booleans as a double; anything else reads 0.
double NumberOrZero(const Json::Value* value)
{
    if (value == nullptr) {
        return 0.0;
    }
    if (value->isBool()) {
        return value->asBool() ? 1.0 : 0.0;
    }
    return Foundation::JsonToDouble(*value);
}

// Numbers and booleans as an int (reals cut towards zero); anything else reads 0.
int IntOrZero(const Json::Value* value)
{
    if (value == nullptr) {
        return 0;
    }
    return value->isBool() ? (value->asBool() ? 1 : 0) : Foundation::JsonToInt(*value);
}

// Numbers and booleans as a 32-bit unsigned field, anything else as 0; false for a number
// the field cannot hold (negative, or 2^32 and above).
bool ReadUnsigned(const Json::Value* value, uint32_t* out)
{
    *out = 0;
    // A real number goes through JsonReadUInt32, which gives the false result for values out of
    // range, so a Disk of -1 makes setVodStreamSource refuse. A value that is not a number falls
    // through: an absent key reads 0 and true reads 1, both with success.
    if (value != nullptr && Foundation::JsonIsNumber(*value)) {
        return Foundation::JsonReadUInt32(*value, *out);
    }
    *out = static_cast<uint32_t>(IntOrZero(value));
    return true;
}

std::string TextOrEmpty(const Json::Value* value)
{
    return value != nullptr ? Foundation::JsonStringOrEmpty(*value) : std::string();
}

// Only whether ParseDeviceTimeText accepts the text matters; the parsed fields are thrown away.
bool IsDeviceTime(const std::string& text)
{
    DeviceTimeFields fields;
    return ParseDeviceTimeText(fields, text.c_str());
}

}  // namespace

// The argument is unused. Each published method is wrapped by Publish, and the login, view-node
// and GPU signals are connected later, in OnImplLoaded.
PlayerCtrl::PlayerCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &PlayerCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease", HostHandler(this, &PlayerCtrl::OnImplPreRelease));

    // Each array lists, in order, the parameter names of the method it is passed with, e.g. kSeek
    // matches seekByTime's seven parameters.
    static const char* const kWin[] = {"winID"};
    static const char* const kLive[] = {"winID", "channel", "streamType"};
    static const char* const kLiveTimeout[] = {"winID", "channel", "streamType", "timeout"};
    static const char* const kLiveSlave[] = {"winID", "channel", "slaveChannel", "streamType"};
    static const char* const kTypes[] = {"channel", "streamTypes"};
    static const char* const kSpeed[] = {"winID", "speed"};
    static const char* const kStep[] = {"winID", "forward"};
    static const char* const kVod[] = {"winID", "fileInfo"};
    static const char* const kFile[] = {"winID", "path"};
    static const char* const kSeek[] = {"winID", "year", "month", "day", "hour", "minute", "second"};
    static const char* const kRefWin[] = {"winID", "enable"};
    static const char* const kTranslate[] = {"translate"};
    Publish("startPlayer", Foundation::MakeComMethod(this, &PlayerCtrl::startPlayer, kWin, true));
    Publish("stopPlayer", Foundation::MakeComMethod(this, &PlayerCtrl::stopPlayer, kWin, true));
    Publish("pause", Foundation::MakeComMethod(this, &PlayerCtrl::pause, kWin, true));
    Publish("resume", Foundation::MakeComMethod(this, &PlayerCtrl::resume, kWin, true));
    Publish("setSpeed", Foundation::MakeComMethod(this, &PlayerCtrl::setSpeed, kSpeed, true));
    Publish("stepFrame", Foundation::MakeComMethod(this, &PlayerCtrl::stepFrame, kStep, true));
    Publish("setRealStreamSource", Foundation::MakeComMethod(this, &PlayerCtrl::setRealStreamSource, kLive, true));
    // The same name is published a second time with the four-parameter list that adds "timeout".
    Publish("setRealStreamSource",
            Foundation::MakeComMethod(this, &PlayerCtrl::setRealStreamSourceTimeout, kLiveTimeout, true));
    Publish("setVodStreamSource", Foundation::MakeComMethod(this, &PlayerCtrl::setVodStreamSource, kVod, true));
    Publish("setFileStreamSource", Foundation::MakeComMethod(this, &PlayerCtrl::setFileStreamSource, kFile, true));
    Publish("getResolution", Foundation::MakeComMethod(this, &PlayerCtrl::getResolution, kWin, true));
    Publish("setTranslate", Foundation::MakeComMethod(this, &PlayerCtrl::setTranslate, kTranslate, true));
    Publish("seekByTime", Foundation::MakeComMethod(this, &PlayerCtrl::seekByTime, kSeek, true));
    Publish("setPlayRefWin", Foundation::MakeComMethod(this, &PlayerCtrl::setPlayRefWin, kRefWin, true));
    Publish("setRealStreamSourceWithSlave",
            Foundation::MakeComMethod(this, &PlayerCtrl::setRealStreamSourceWithSlave, kLiveSlave, true));
    Publish("setRealStreamTypes", Foundation::MakeComMethod(this, &PlayerCtrl::setRealStreamTypes, kTypes, true));

    // Stream type names accepted by the source calls: an unknown name falls back to main in
    // ApplyLiveSource, and is refused by setRealStreamTypes.
    m_streamTypes = {{"Main", 2}, {"Extra1", 3}, {"Extra2", 4}, {"Extra3", 5}};
}

// GPU_Change is connected in OnImplLoaded but only disconnected here. Calling OnImplPreRelease
// also disconnects the login and view-node handlers when no pre-release signal came. The wrappers
// Publish kept are deleted last.
PlayerCtrl::~PlayerCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &PlayerCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &PlayerCtrl::OnImplPreRelease));
    Foundation::DisconnectHostSignal(m_context, "GPU_Change", GpuHandler(this, &PlayerCtrl::OnGpuChange));
    OnImplPreRelease();
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void PlayerCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<PlayerCtrl>(context, argument, Foundation::TypeName::PlayerCtrl);
}

// The wrapped method, not the original, is registered and kept in m_methods, so the destructor
// deletes the object the host was given.
void PlayerCtrl::Publish(const char* name, Foundation::IComInterface* method)
{
    // Every method of the service may call the device or the player and wait for it.
    method = Foundation::WaitingOnDevice(method);
    m_methods.push_back(method);
    Foundation::RegisterHostMethod(m_context, name, method);
}

// A recording or local-file control is wrapped only when its service is found; otherwise a null is
// stored, and starts and routes for that kind return false. The signals whose handlers use m_live
// and m_playerMgr are connected only after those lookups.
void PlayerCtrl::OnImplLoaded()
{
    m_live = Foundation::QueryHostService<CRealtimeStreamCtrl>(m_context, Foundation::TypeName::CRealtimeStreamCtrl);
    const auto playback = Foundation::QueryHostService<CPlaybackCtrl>(m_context, Foundation::TypeName::CPlaybackCtrl);
    const auto local = Foundation::QueryHostService<CLocalPlayCtrl>(m_context, Foundation::TypeName::CLocalPlayCtrl);
    SetControls(playback ? std::make_shared<RegistryRecordingControl>(playback) : nullptr,
                local ? std::make_shared<RegistryLocalFileControl>(local) : nullptr);
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    Foundation::ConnectHostSignal(m_context, "deviceLoginoutSignal",
                                  LoginoutHandler(this, &PlayerCtrl::OnDeviceLoginout));
    Foundation::ConnectHostSignal(m_context, "ViewNodeChange",
                                  SorquinViewNodeHandler(this, &PlayerCtrl::OnViewNodeChange));
    Foundation::ConnectHostSignal(m_context, "GPU_Change", GpuHandler(this, &PlayerCtrl::OnGpuChange));
}

// Only the login and view-node handlers go here; GPU_Change stays connected until the destructor.
void PlayerCtrl::OnImplPreRelease()
{
    Foundation::DisconnectHostSignal(m_context, "deviceLoginoutSignal",
                                     LoginoutHandler(this, &PlayerCtrl::OnDeviceLoginout));
    Foundation::DisconnectHostSignal(m_context, "ViewNodeChange",
                                     SorquinViewNodeHandler(this, &PlayerCtrl::OnViewNodeChange));
}

// Both pointers change under m_lock. RouteOf and StartOnce copy them under the same lock, so a
// call sees either the old pair or the new one, and a back end copied out stays usable for the
// duration of that call.
void PlayerCtrl::SetControls(std::shared_ptr<IRecordingControl> recording, std::shared_ptr<ILocalFileControl> local)
{
    QMutexLocker lock(&m_lock);
    m_recording = std::move(recording);
    m_local = std::move(local);
}

// Only starts that follow read the flag (StartOnce copies it under the lock); nothing here touches
// windows already playing.
void PlayerCtrl::OnGpuChange(bool enable)
{
    QMutexLocker lock(&m_lock);
    m_hardwareDecoding = enable;
}

// Like PlayingKind, this reads m_playingWindows, and every caller holds m_lock.
bool PlayerCtrl::IsPlaying(int winID) const
{
    return m_playingWindows.count(winID) != 0;
}

// Gives -1 for a window that is not counted as playing, which the routed controls treat as
// "refuse".
int PlayerCtrl::PlayingKind(int winID) const
{
    auto found = m_playingWindows.find(winID);
    return found != m_playingWindows.end() ? found->second : -1;
}

// Gives the first type above main in the channel's list, which setRealStreamTypes keeps sorted;
// for example, {2, 4, 5} gives 4. With no list, or only {2}, the answer is 3, which is "Extra1".
int PlayerCtrl::SubStreamFor(int channel) const
{
    auto found = m_channelSubStreams.find(channel);
    if (found != m_channelSubStreams.end()) {
        for (int type : found->second) {
            if (type > kMainStream) {
                return type;
            }
        }
    }
    return 3;
}

// Called with m_lock held; here m_lock is taken first and the manager's mutex second. A live entry
// is dropped when its window no longer shows a RealVideo mode and the live control is not starting
// it, so it stops counting toward kPlayingLimit and stops routing. Recording and file entries are
// left as they are.
void PlayerCtrl::ForgetDroppedLiveWindowsLocked()
{
    if (!m_playerMgr) {
        return;
    }
    // A starting mode moves from the live control to the manager under the manager's mutex.
    QMutexLocker managerLock(m_playerMgr->GetMutex());
    // Erase returns the next iterator; the loop only advances by hand when nothing was erased.
    for (auto playing = m_playingWindows.begin(); playing != m_playingWindows.end();) {
        const int winID = playing->first;
        const IPlayerMgr::WindowModes* modes = m_playerMgr->GetWindowModes(winID);
        const bool shown = modes != nullptr && modes->count(ModeId::RealVideo) != 0;
        // Both the manager check and the live control's starting check are needed: a window being
        // switched may show no RealVideo mode yet while still starting.
        if (playing->second == KindLive && !shown && !(m_live && m_live->IsWindowStarting(winID))) {
            playing = m_playingWindows.erase(playing);
        } else {
            ++playing;
        }
    }
}

// Folds overlapping calls for one window. The first call marks the window in m_applyingLive and
// loops; calls made meanwhile only store their request in m_wantedLive, replacing any older one,
// and return true. For example, while A applies channel 1, B asks for 2 and C asks for 3: A
// applies 3 next and 2 is never applied. The result is that of the last request applied.
bool PlayerCtrl::SetLiveSource(int winID, int channel, const char* streamType, int slaveChannel, int timeout)
{
    if (!m_sorquin || !m_sorquin->IsWindowValid(winID)) {
        return false;
    }
    // Checked before any state changes, so a refused request leaves the window's current source
    // alone.
    if (channel < 0 || streamType == nullptr || *streamType == '\0') {
        return false;
    }
    LiveRequest request{channel, streamType, slaveChannel, timeout};
    {
        std::lock_guard<std::mutex> wanted(m_wantedLock);
        if (m_applyingLive.count(winID) != 0) {
            m_wantedLive[winID] = request;  // the call applying the window's source takes it up
            return true;
        }
        m_applyingLive.insert(winID);
    }
    for (;;) {
        const bool applied = ApplyLiveSource(winID, request);
        // The newer request is checked and m_applyingLive is cleared under one lock, so a request
        // stored just before the check is still taken up.
        std::lock_guard<std::mutex> wanted(m_wantedLock);
        auto newer = m_wantedLive.find(winID);
        if (newer == m_wantedLive.end()) {
            m_applyingLive.erase(winID);
            return applied;
        }
        request = newer->second;
        m_wantedLive.erase(newer);
    }
}

// A recording or file source set for the window drops a queued live request, so the live call
// applying the window's source does not take up that request afterwards.
void PlayerCtrl::DropWantedLive(int winID)
{
    std::lock_guard<std::mutex> wanted(m_wantedLock);
    m_wantedLive.erase(winID);
}

// Under the lock, stores the live source and marks it pending. Only a window already playing live
// is restarted right away through startPlayer; any other window waits for a later startPlayer
// call.
bool PlayerCtrl::ApplyLiveSource(int winID, const LiveRequest& request)
{
    {
        QMutexLocker lock(&m_lock);
        ForgetDroppedLiveWindowsLocked();
        LiveSource source;
        source.channel = request.channel;
        source.slaveChannel = request.slaveChannel;
        auto named = m_streamTypes.find(request.streamType);
        source.streamType = named != m_streamTypes.end() ? named->second : kMainStream;
        source.timeout = request.timeout;
        // With more than kSubStreamThreshold windows, a main request is lowered, e.g. "Main" on a
        // channel whose list is {2, 3} opens type 3 with the decoder stream flag. A window already
        // playing anything is refused, and its stored source stays unchanged.
        if (m_windowCount > kSubStreamThreshold && source.streamType == kMainStream) {
            source.streamType = SubStreamFor(request.channel);
            source.decoderStream = true;
            if (IsPlaying(winID)) {
                return false;
            }
        }
        m_liveSources[winID] = source;
        m_sourceKinds[winID] = KindLive;
        m_pendingStarts[winID] = true;
        if (PlayingKind(winID) != KindLive) {
            return true;
        }
    }
    return startPlayer(winID);
}

bool PlayerCtrl::setRealStreamSource(int winID, int channel, const char* streamType)
{
    return SetLiveSource(winID, channel, streamType, -1, kDefaultTimeout);
}

bool PlayerCtrl::setRealStreamSourceTimeout(int winID, int channel, const char* streamType, int timeout)
{
    return SetLiveSource(winID, channel, streamType, -1, timeout);
}

bool PlayerCtrl::setRealStreamSourceWithSlave(int winID, int channel, int slaveChannel, const char* streamType)
{
    return SetLiveSource(winID, channel, streamType, slaveChannel, kDefaultTimeout);
}

// Only one StartOnce runs per window at a time. A call made meanwhile sets m_restartWanted and
// returns true, and the running call loops once more for it; several overlapping calls therefore
// cost one extra start. Erasing from m_restartWanted returns 0 when nobody asked, which ends the
// loop.
bool PlayerCtrl::startPlayer(int winID)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_startingWindows.count(winID) != 0) {
            m_restartWanted.insert(winID);  // the call starting the window starts it again after
            return true;
        }
        m_startingWindows.insert(winID);
    }
    for (;;) {
        const bool result = StartOnce(winID);
        QMutexLocker lock(&m_lock);
        if (m_restartWanted.erase(winID) == 0) {
            m_startingWindows.erase(winID);
            return result;
        }
    }
}

// Runs in three steps: read and claim the pending source under m_lock, start it with the lock
// released, then record the result under m_lock again unless the stop counter moved.
bool PlayerCtrl::StartOnce(int winID)
{
    // What the start needs is read under the lock; the start itself, which may reach the
    // device, runs without it.
    int kind = -1;
    LiveSource live;
    PlaybackFileInfo recording;
    std::string path;
    std::shared_ptr<IRecordingControl> recordingControl;
    std::shared_ptr<ILocalFileControl> localControl;
    bool hardwareDecoding = false;
    bool replaced = false;
    uint64_t stops = 0;
    {
        QMutexLocker lock(&m_lock);
        ForgetDroppedLiveWindowsLocked();
        // The count covers windows playing plus windows starting, so a window already playing can
        // always restart in place, while a new one is refused once the limit is reached.
        if (PlayingOrStarting(winID) >= kPlayingLimit && !IsPlaying(winID)) {
            return false;
        }
        auto found = m_sourceKinds.find(winID);
        if (found == m_sourceKinds.end()) {
            return false;
        }
        kind = found->second;
        auto pending = m_pendingStarts.find(winID);
        // The pending flag is cleared below when a start claims the source. A repeated startPlayer
        // then does nothing and reports true until a source call sets the flag again.
        if (pending == m_pendingStarts.end() || !pending->second) {
            return true;  // started once already for this source
        }
        if (kind == KindLive) {
            auto source = m_liveSources.find(winID);
            if (source == m_liveSources.end() || !m_live) {
                return false;
            }
            live = source->second;
        } else if (kind == KindRecording) {
            auto source = m_recordSources.find(winID);
            if (source == m_recordSources.end() || !m_recording) {
                return false;
            }
            recording = source->second;
            recordingControl = m_recording;
        } else if (kind == KindFile) {
            auto source = m_fileSources.find(winID);
            if (source == m_fileSources.end() || !m_local) {
                return false;
            }
            path = source->second;
            localControl = m_local;
        }
        m_pendingStarts[winID] = false;
        hardwareDecoding = m_hardwareDecoding;
        // Snapshot of the window's stop count; it is compared after the start to detect a stop, a
        // window leaving or a logout that happened meanwhile.
        stops = StopsOf(winID);
        // What ClearWindowForSource reports here decides, at the end, whether a failed start
        // forgets the window.
        replaced = ReplaceSource(winID, kind);
    }

    bool result = false;
    if (kind == KindLive) {
        m_live->SetHardwareDecoding(hardwareDecoding);
        result = m_live->ConnectRealVideoByID(live.channel, live.slaveChannel, live.streamType, 0, winID, live.timeout,
                                              live.decoderStream);
    } else if (kind == KindRecording) {
        result = StartRecording(*recordingControl, winID, recording, hardwareDecoding);
    } else if (kind == KindFile) {
        localControl->SetGpuFlag(hardwareDecoding);
        result = localControl->PlayFile(winID, path.c_str());
    }

    {
        QMutexLocker lock(&m_lock);
        // The counters only grow, so equal sums mean no stop happened. Example: snapshot 5 (2
        // logouts plus 3 window stops); stopPlayer raises the window's count to 4, the sum becomes
        // 6, and the started mode is closed with false returned.
        if (StopsOf(winID) == stops) {
            if (result) {
                m_playingWindows[winID] = kind;
            } else if (replaced) {
                m_playingWindows.erase(winID);  // what it showed is gone
            }
            return result;
        }
    }
    // Stopped, left or logged out of while it started: what the start opened goes as the
    // stop closed the rest (a live open under way was ended by the stop itself).
    if (result && kind != KindLive) {
        CloseStartedMode(winID, kind == KindRecording ? ModeId::Playback : ModeId::LocalPlay);
    }
    return false;
}

// Example: playing {1, 2}, starting {2, 3, 4}, asked for window 4: window 2 is already counted and
// 4 is the asker, so the answer is 2 + 1 = 3.
int PlayerCtrl::PlayingOrStarting(int winID) const
{
    int count = static_cast<int>(m_playingWindows.size());
    for (int starting : m_startingWindows) {
        count += starting != winID && !IsPlaying(starting) ? 1 : 0;
    }
    return count;
}

// Sum of the logout counter and the window's own counter (stops and view leaves); any bump to
// either one changes the sum.
uint64_t PlayerCtrl::StopsOf(int winID) const
{
    auto found = m_windowStops.find(winID);
    return m_allStops + (found != m_windowStops.end() ? found->second : 0);
}

// Nothing happens without a manager or without a mode of that id on the window; the lookup and
// detach share the manager's mutex.
void PlayerCtrl::CloseStartedMode(int winID, const char* modeId)
{
    if (!m_playerMgr) {
        return;
    }
    QMutexLocker managerLock(m_playerMgr->GetMutex());
    if (IPlayMode* mode = m_playerMgr->GetPlayMode(winID, modeId)) {
        m_playerMgr->DetachPlayMode(winID, mode, false);
    }
}

// Runs with m_lock held from StartOnce. A recording or file start first drops the live control's
// pending switch for the window; the mode id cleared follows the new kind.
bool PlayerCtrl::ReplaceSource(int winID, int kind)
{
    if (kind != KindLive && m_live) {
        m_live->DropPendingWindow(winID);  // a live switch under way would take the window back
    }
    if (!m_playerMgr) {
        return false;
    }
    const char* modeId = kind == KindLive        ? ModeId::RealVideo
                         : kind == KindRecording ? ModeId::Playback
                                                 : ModeId::LocalPlay;
    return ClearWindowForSource(*m_playerMgr, winID, modeId);
}

// Builds the request object from the stored source; AnalysisTask is sent only when it is not -1.
// The start counts as done once Playback succeeds, and the result of the SetSpeed that follows
// does not change the answer.
bool PlayerCtrl::StartRecording(IRecordingControl& control, int winID, const PlaybackFileInfo& info,
                                bool hardwareDecoding)
{
    control.SetGpuFlag(hardwareDecoding);
    Json::Value request(Json::objectValue);
    request["channel"] = info.channel;
    request["startTime"] = info.startTime;
    request["endTime"] = info.endTime;
    request["seekTime"] = info.seekTime;
    request["streamType"] = info.streamType;
    request["speed"] = static_cast<double>(info.speed);
    request["disk"] = Json::UInt(info.disk);
    request["cluster"] = Json::UInt(info.cluster);
    request["length"] = info.length;
    request["filePath"] = info.filePath;
    if (info.analysisTask != -1) {
        request["AnalysisTask"] = info.analysisTask;
    }
    if (!control.Playback(winID, request, info.byTime)) {
        return false;
    }
    control.SetSpeed(winID, info.speed);
    return true;
}

// Caller holds m_lock. A true result means the window already plays this kind, so the caller
// restarts it now; otherwise the new source waits for startPlayer.
bool PlayerCtrl::SetSourceLocked(int winID, int kind)
{
    m_sourceKinds[winID] = kind;
    m_pendingStarts[winID] = true;
    return PlayingKind(winID) == kind;
}

// Channel must be a JSON int and VideoStream, StartTime and EndTime strings. The other keys are
// optional, and every check comes before any state changes.
bool PlayerCtrl::setVodStreamSource(int winID, const Json::Value& fileInfo)
{
    if (!m_sorquin || !m_sorquin->IsWindowValid(winID)) {
        return false;
    }
    const Json::Value* channel = Foundation::JsonFind(fileInfo, "Channel");
    const Json::Value* stream = Foundation::JsonFind(fileInfo, "VideoStream");
    const Json::Value* start = Foundation::JsonFind(fileInfo, "StartTime");
    const Json::Value* end = Foundation::JsonFind(fileInfo, "EndTime");
    if (channel == nullptr || !channel->isInt() || stream == nullptr || !stream->isString() || start == nullptr
        || !start->isString() || end == nullptr || !end->isString()) {
        return false;
    }
    PlaybackFileInfo info;
    info.channel = channel->asInt();
    info.streamType = stream->asString();
    info.startTime = start->asString();
    info.endTime = end->asString();
    info.seekTime = TextOrEmpty(Foundation::JsonFind(fileInfo, "SeekTime"));
    info.filePath = TextOrEmpty(Foundation::JsonFind(fileInfo, "FilePath"));
    const Json::Value* cluster = Foundation::JsonFind(fileInfo, "Cluster");
    if (!ReadUnsigned(Foundation::JsonFind(fileInfo, "Disk"), &info.disk) || !ReadUnsigned(cluster, &info.cluster)) {
        return false;
    }
    // Cluster decides the mode: an integer such as 7 plays by file, while an absent Cluster or a
    // real such as 7.0 plays by time.
    info.byTime = cluster == nullptr || !IsIntegral(*cluster);
    info.length = NumberOrZero(Foundation::JsonFind(fileInfo, "Length"));
    // A value that does not fit an int is refused. A present value that is not a number is re-read
    // the way IntOrZero reads it, so true becomes 1.
    if (const Json::Value* task = Foundation::JsonFind(fileInfo, "AnalysisTask")) {
        if (!Foundation::JsonReadIntMember(fileInfo, "AnalysisTask", info.analysisTask)) {
            return false;  // a number the field cannot hold
        }
        if (!Foundation::JsonIsNumber(*task)) {
            info.analysisTask = IntOrZero(task);
        }
    }
    // A Speed that is neither a number nor a boolean is ignored, leaving PlaybackFileInfo's own
    // default in place.
    const Json::Value* speed = Foundation::JsonFind(fileInfo, "Speed");
    if (speed != nullptr && IsNumeric(*speed)) {
        info.speed = static_cast<float>(NumberOrZero(speed));
    }
    if (!IsDeviceTime(info.startTime) || !IsDeviceTime(info.endTime)) {
        return false;
    }
    DropWantedLive(winID);
    {
        QMutexLocker lock(&m_lock);
        m_recordSources[winID] = info;
        if (!SetSourceLocked(winID, KindRecording)) {
            return true;
        }
    }
    return startPlayer(winID);
}

// The path is not checked; a null path is stored as empty text and left for the local-file control
// to handle.
bool PlayerCtrl::setFileStreamSource(int winID, const char* path)
{
    if (!m_sorquin || !m_sorquin->IsWindowValid(winID)) {
        return false;
    }
    DropWantedLive(winID);
    {
        QMutexLocker lock(&m_lock);
        m_fileSources[winID] = path != nullptr ? path : "";
        if (!SetSourceLocked(winID, KindFile)) {
            return true;
        }
    }
    return startPlayer(winID);
}

// Copies the kind and both controls together under m_lock, so the call that follows runs with the
// lock released.
PlayerCtrl::Route PlayerCtrl::RouteOf(int winID) const
{
    QMutexLocker lock(&m_lock);
    return Route{PlayingKind(winID), m_recording, m_local};
}

// The playing controls read the route under the lock and call the service without it: a
// service's call may reach the device, which a stalled stream can hold for long.
bool PlayerCtrl::pause(int winID)
{
    // A live or unknown window gives false; live playback cannot be paused through this service.
    const Route route = RouteOf(winID);
    switch (route.kind) {
    case KindRecording:
        return route.recording && route.recording->Pause(winID);
    case KindFile:
        return route.local && route.local->Pause(winID);
    default:
        return false;
    }
}

bool PlayerCtrl::resume(int winID)
{
    const Route route = RouteOf(winID);
    switch (route.kind) {
    case KindRecording:
        return route.recording && route.recording->Resume(winID);
    case KindFile:
        return route.local && route.local->Resume(winID);
    default:
        return false;
    }
}

bool PlayerCtrl::setSpeed(int winID, float speed)
{
    const Route route = RouteOf(winID);
    switch (route.kind) {
    case KindRecording:
        return route.recording && route.recording->SetSpeed(winID, speed);
    case KindFile:
        // A local file accepts only positive speeds; a recording passes any speed on to its
        // control.
        return speed > 0.0f && route.local && route.local->SetSpeed(winID, speed);
    default:
        return false;
    }
}

bool PlayerCtrl::stepFrame(int winID, bool forward)
{
    const Route route = RouteOf(winID);
    switch (route.kind) {
    case KindRecording:
        if (!route.recording) {
            return false;
        }
        return forward ? route.recording->StepForward(winID) : route.recording->StepBackward(winID);
    case KindFile:
        // Local files step forward only; a backward step is refused.
        return forward && route.local && route.local->Step(winID);
    default:
        return false;
    }
}

bool PlayerCtrl::seekByTime(int winID, int year, int month, int day, int hour, int minute, int second)
{
    const Route route = RouteOf(winID);
    return route.kind == KindRecording && route.recording
           && route.recording->SeekByTime(winID, year, month, day, hour, minute, second);
}

bool PlayerCtrl::setPlayRefWin(int winID, bool enable)
{
    // Not gated by the window's kind: any window is passed to the recording control when one
    // exists.
    const Route route = RouteOf(winID);
    return route.recording && route.recording->SetPlayRefWin(winID, enable);
}

bool PlayerCtrl::stopPlayer(int winID)
{
    if (!m_playerMgr) {
        return false;
    }
    bool starting = false;
    {
        // A start under way finds the window stopped when it is done.
        QMutexLocker lock(&m_lock);
        // The stop is counted first, so a StartOnce in flight sees a changed counter and closes
        // what it opened.
        ++m_windowStops[winID];
        starting = m_startingWindows.count(winID) != 0;
    }
    // The pending switch goes first: a first picture that comes later finds nothing to
    // attach to the window being stopped.
    if (m_live) {
        m_live->DropPendingWindow(winID);
    }
    const bool closed = m_playerMgr->CloseWindow(winID);
    // A window whose mode went on its own is forgotten too, and its stop succeeds, as does the
    // stop of a window still starting.
    QMutexLocker lock(&m_lock);
    const bool counted = m_playingWindows.erase(winID) != 0;
    // True when the manager closed something, the window was counted as playing, or a start was
    // under way.
    return closed || counted || starting;
}

Json::Value PlayerCtrl::getResolution(int winID)
{
    int width = 0;
    int height = 0;
    // Gives 0 by 0 for an invalid window, a window with no open mode, or a mode without a frame
    // record. The manager's mutex is held across the read, and CloseStartedMode detaches modes
    // under that same mutex.
    if (m_sorquin && m_sorquin->IsWindowValid(winID) && m_playerMgr) {
        QMutexLocker managerLock(m_playerMgr->GetMutex());
        IPlayMode* mode = m_playerMgr->GetOpenPlayMode(winID);
        PlayFrameRecord record;
        if (mode != nullptr && mode->GetFrameRecord(&record, 0)) {
            width = record.width;
            height = record.height;
        }
    }
    Json::Value answer(Json::objectValue);
    answer["width"] = width;
    answer["height"] = height;
    return answer;
}

bool PlayerCtrl::setTranslate(const Json::Value& translate)
{
    return CStringsManager::instance()->insertStringToMap(translate);
}

bool PlayerCtrl::setRealStreamTypes(int channel, const Json::Value& streamTypes)
{
    // The channel's list is emptied before validation, so a refused call leaves the channel with
    // no list and SubStreamFor falls back to 3. A null streamTypes gives an empty list and true.
    QMutexLocker lock(&m_lock);
    std::vector<int>& list = m_channelSubStreams[channel];
    list.clear();
    if (!streamTypes.isNull() && !streamTypes.isArray()) {
        qDebug().noquote() << "setChannelStreamTypes Error: streamTypes is invalid!";
        qDebug().noquote() << QString::fromStdString(Foundation::JsonStyledText(streamTypes));
        return false;
    }
    std::vector<int> types;
    for (Json::ArrayIndex i = 0; streamTypes.isArray() && i < streamTypes.size(); ++i) {
        const std::string name = Foundation::JsonStringOrEmpty(streamTypes[i]);
        auto found = m_streamTypes.find(name);
        if (found == m_streamTypes.end()) {
            qDebug().noquote() << QString::fromStdString("setChannelStreamTypes Error: streamTypes is invalid! " + name
                                                         + " is not a stream type!");
            qDebug().noquote() << QString::fromStdString(Foundation::JsonStyledText(streamTypes));
            return false;
        }
        types.push_back(found->second);
    }
    // Example: ["Extra2", "Main"] becomes {2, 4}, and SubStreamFor then picks 4.
    std::sort(types.begin(), types.end());
    list = types;
    return true;
}

// The login id is ignored, so any session ending clears the live video of every window.
void PlayerCtrl::OnDeviceLoginout(long /*loginId*/)
{
    // The live video of the session that ends stops with it: no switch still waiting for a
    // picture goes on (dropped first, so that a first picture coming meanwhile attaches
    // nothing), and each window showing it is cleared as "stopPlayer" clears it.
    if (m_live) {
        m_live->DropPendingWindows();
    }
    std::vector<int> liveWindows;
    if (m_playerMgr) {
        QMutexLocker managerLock(m_playerMgr->GetMutex());
        for (const auto& window : m_playerMgr->GetModeMap()) {
            if (window.second.count(ModeId::RealVideo) != 0) {
                liveWindows.push_back(window.first);
            }
        }
    }
    // Closing happens after the manager's mutex is released, one window at a time, from the list
    // collected above.
    for (int winID : liveWindows) {
        m_playerMgr->CloseWindow(winID);
    }

    QMutexLocker lock(&m_lock);
    // The logout counter makes every start in flight give up. All sources, kinds, playing entries
    // and channel stream lists are forgotten, while the window count and the starting set are
    // kept.
    ++m_allStops;
    m_pendingStarts.clear();
    m_recordSources.clear();
    m_liveSources.clear();
    m_fileSources.clear();
    m_sourceKinds.clear();
    m_playingWindows.clear();
    m_channelSubStreams.clear();
}

// A window that leaves has its stop counted, and its playing entry and live source forgotten,
// while its recording or file source stays. A joining window only raises the count. Every event
// then re-checks which live windows must be lowered.
void PlayerCtrl::OnViewNodeChange(int winID, enum __ViewListEvent event)
{
    if (event == ViewNodeLeft && m_live) {
        m_live->DropPendingWindow(winID);
    }
    std::vector<std::pair<int, LiveSource>> lowered;
    {
        QMutexLocker lock(&m_lock);
        if (event == ViewNodeLeft) {
            ++m_windowStops[winID];
            m_playingWindows.erase(winID);
            m_liveSources.erase(winID);
            --m_windowCount;
        } else if (event == ViewNodeJoined) {
            ++m_windowCount;
        }
        lowered = LowerToSubStreamsLocked();
    }
    // The lowered windows' streams open on module tasks, each window's in its own turn taken
    // now: the thread that changed the layout (the GUI thread, for the window module's call)
    // goes on, and a newer source or a stop of the window meanwhile ends the turn.
    for (const auto& entry : lowered) {
        const int winID = entry.first;
        // A turn of 0 means none could be taken for the window, so its open is skipped.
        const uint64_t turn = m_live->ReserveTurn(winID);
        if (turn == 0) {
            continue;
        }
        // m_live is set here, because LowerToSubStreamsLocked returns nothing when it is null. The
        // task captures copies, so it does not depend on the entry or the lock.
        const Foundation::CSharedPtr<CRealtimeStreamCtrl> live = m_live;
        const LiveSource source = entry.second;
        const bool queued = m_tasks->Start(
            [live, source, winID, turn] {
                live->ConnectRealVideoByID(source.channel, source.slaveChannel, source.streamType, 0, winID,
                                           source.timeout, true, turn);
            },
            "lowered window's open");
        // A turn whose task could not be queued is released, so it does not stay reserved with no
        // open to end it.
        if (!queued) {
            m_live->ReleaseTurn(winID, turn);
        }
    }
}

// Caller holds m_lock. Only at more than kSubStreamThreshold windows, only for windows playing
// live, and only for main streams. The stored source is changed in place, so later restarts open
// the sub stream too, e.g. channel 5 with list {2, 4} moves from 2 to 4. The returned copies feed
// the opens.
std::vector<std::pair<int, PlayerCtrl::LiveSource>> PlayerCtrl::LowerToSubStreamsLocked()
{
    std::vector<std::pair<int, LiveSource>> lowered;
    if (m_windowCount <= kSubStreamThreshold || !m_live) {
        return lowered;
    }
    for (auto& entry : m_liveSources) {
        const int winID = entry.first;
        LiveSource& source = entry.second;
        // Only windows that play live now: a stopped or never started source stays as it is.
        if (PlayingKind(winID) != KindLive) {
            continue;
        }
        if (source.streamType > kMainStream) {
            continue;
        }
        source.streamType = SubStreamFor(source.channel);
        lowered.emplace_back(winID, source);
    }
    return lowered;
}

}  // namespace Tolvane
