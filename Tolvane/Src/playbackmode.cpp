/*
 * Plays one window's device recording: the mode opens a player port, asks the device for a stream
 * that a CStreamFeed pushes into the port, and drives pause, step, speed, direction and seek on
 * both. Turns, seeks and returns from a fast speed restart the device stream at the shown time,
 * from the played file that covers it, always at normal speed. A speed or pause that must wait for
 * the new stream's first shown picture is armed as a one-shot frame-shown handler. Port, handle,
 * status, speeds and direction are atomics; m_textLock guards the file infos and the start time,
 * and m_oneShotLock guards the armed flags. Close releases everything, and Reset returns the
 * fields to their closed values.
 */
#include "playbackmode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QDebug>
#include <QString>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>

#include "logfacade.h"
#include "playlibrary.h"
#include "playmoderetire.h"
#include "streamfeed.h"
#include "timetext.h"

// Log lines of this mode name the module "Playback" and the source "PlaybackMode".
#define PLAYBACK_LOG(level, function, streamed)                                                       \
    do {                                                                                              \
        std::ostringstream playbackLogText_;                                                          \
        playbackLogText_ << streamed;                                                                 \
        ::Tolvane::LogFacade::level("Playback", playbackLogText_.str(), "PlaybackMode", __LINE__,     \
                                    "Tolvane::CPlaybackMode::" function);                             \
    } while (0)

namespace Tolvane {

namespace {

// Absolute speeds above this are fast: a step first drops the device to level 0, and a change back
// to this speed or below restarts the stream at the shown time.
constexpr float kFastSpeed = 4.0f;
constexpr const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

std::string TextOf(const Json::Value& info, const char* key)
{
    return Foundation::JsonStringOrEmpty(Foundation::JsonMember(info, key));
}

std::string FormatTime(int year, int month, int day, int hour, int minute, int second)
{
    char text[64];
    // Fixed-width, zero-padded fields in the shape of kTimeFormat, so that such texts compare as
    // strings in time order.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

// The speed's size in the direction given.
float Directed(float speed, bool forward)
{
    // For example, Directed(-2, true) is 2 and Directed(0.5, false) is -0.5.
    return forward ? std::fabs(speed) : -std::fabs(speed);
}

}  // namespace

CPlaybackMode::CPlaybackMode(HostContext* context, void* windowHandle, bool gpuFlag)
    : CPlayMode(context, windowHandle, gpuFlag)
{
    PLAYBACK_LOG(info, "CPlaybackMode", "CPlaybackMode");
}

CPlaybackMode::~CPlaybackMode()
{
    DisconnectFrameDraw();
    PLAYBACK_LOG(info, "~CPlaybackMode", "~CPlaybackMode");
    // A mode deleted while its stream still runs must not leave the device or the player
    // calling into it.
    StopDeviceStream(Device().get(), m_playbackHandle.exchange(0), &IDevice::StopPlayBack);
    EndFeed();
    if (m_port.load() != 0) {
        ReleasePort();
    }
}

const char* CPlaybackMode::GetModeID()
{
    PLAYBACK_LOG(info, "GetModeID", ModeId::Playback);
    return ModeId::Playback;
}

bool CPlaybackMode::GetFrameRecord(PlayFrameRecord* dest, int flag)
{
    PlayFrameRecord record;
    if (!CPlayMode::GetFrameRecord(&record, flag)) {
        return false;
    }
    // After a restart with reset, the port may still report the stopped stream's picture: its
    // frame id is hidden until a different one arrives, and that arrival ends the hiding.
    if (m_hideFrame.load()) {
        if (record.frameId == m_staleFrameId.load()) {
            return false;
        }
        m_hideFrame.store(false);
    }
    if (dest != nullptr) {
        *dest = record;
    }
    return true;
}

// ---- port ----

bool CPlaybackMode::OpenVideoDecode()
{
    int32_t port = 0;
    // A port of 0 means the player had none free.
    PLAY_CALL(m_context, PLAY_GetFreePort, &port);
    if (port == 0) {
        PLAYBACK_LOG(warn, "OpenVideoDecode", "PLAY_GetFreePort failed!");
        return false;
    }
    PLAY_CALL(m_context, PLAY_EnableLargePicAdjustment, port, 1);
    void* self = static_cast<void*>(this);
    // The chain stops at the first refused call. The mode itself is the callbacks' user data, so
    // the port must be released before the mode goes, which both the destructor and Close do.
    const bool opened =
        PLAY_CALL(m_context, PLAY_OpenStream, port, nullptr, 0, kStreamBufferSize) != 0
        && PLAY_CALL(m_context, PLAY_SetStreamOpenMode, port, PLAY_STREAM_FILE) != 0
        && PLAY_CALL(m_context, PLAY_SetEngine, port, m_engine[0], m_engine[1]) != 0
        && PLAY_CALL(m_context, PLAY_Play, port, WindowHandle()) != 0
        && PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, 1.0f) != 0
        && PLAY_CALL(m_context, PLAY_SetDemuxCallBack, port, &CPlayMode::DemuxCallBack, self) != 0
        && PLAY_CALL(m_context, PLAY_SetVisibleDecodeCallBack, port, &CPlayMode::VisibleDecodeCallBack, self) != 0;
    if (!opened) {
        // Any refusal releases the port; m_port is set only after every call has succeeded.
        PLAY_CALL(m_context, PLAY_ReleasePort, port);
        m_port.store(0);
        PLAYBACK_LOG(warn, "OpenVideoDecode", "Play_Play failed!");
        return false;
    }
    PLAYBACK_LOG(info, "OpenVideoDecode", "PLAY_Play OK");
    m_port.store(port);
    AttachPortCallbacks(port);
    return true;
}

// ---- stream ----

bool CPlaybackMode::Playback(IDevice* device, const Json::Value& fileInfo, bool byTime, bool reverse, bool reset)
{
    if (!StartStream(device, fileInfo, byTime, reverse, reset)) {
        return false;
    }
    // The window's speed returns to normal speed in the playing direction, but only once the
    // stream has started.
    m_windowSpeed.store(reverse ? -1.0f : 1.0f);
    return true;
}

bool CPlaybackMode::StartStream(IDevice* device, const Json::Value& fileInfo, bool byTime, bool reverse, bool reset)
{
    PLAYBACK_LOG(info, "Playback", "Playback reverse:" << reverse << " reset:" << reset);
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        // Cleared first, and set again only once the device has accepted the new stream.
        m_startTimeText.clear();
    }
    // The port is opened on first use and reused by every later restart.
    if (m_port.load() == 0 && !OpenVideoDecode()) {
        PLAYBACK_LOG(warn, "Playback", "OpenVideoDecode error!");
        return false;
    }
    const int32_t port = m_port.load();
    m_reverse.store(reverse);
    m_currentSpeed.store(reverse ? -1.0f : 1.0f);

    // An open mode is restarting: its status is kept below, so a paused or stepping window stays
    // that way across a turn or a seek.
    const bool started = IsOpen();
    if (started) {
        // The old stream feeds nothing from here on and stops off this thread: a seek or a
        // speed change runs under the player locks, and a stalled device would hold them.
        EndFeed();
        StopDeviceStreamLater(m_threads, Device(), m_playbackHandle.exchange(0), &IDevice::StopPlayBack);
        // reset empties the port's demux, picture and source buffers, so the old stream's pictures
        // do not play after the new one starts.
        if (reset) {
            PLAY_CALL(m_context, PLAY_ResetBuffer, port, PLAY_BUF_DEMUX);
            PLAY_CALL(m_context, PLAY_ResetBuffer, port, PLAY_BUF_PICTURES);
            PLAY_CALL(m_context, PLAY_ResetSourceBuffer, port);
            PlayFrameRecord stale;
            if (CPlayMode::GetFrameRecord(&stale, 0)) {
                m_staleFrameId.store(stale.frameId);
                m_hideFrame.store(true);
            }
        }
    }
    // Every start runs at the player's normal speed; any other window speed comes back through an
    // armed speed.
    PLAY_CALL(m_context, PLAY_SetPlayDirection, port, reverse ? 1 : 0);
    PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, 1.0f);

    // The kept audio choice is applied to the port again, unless its channel is -2.
    const PlayAudioState audio = GetAudioState();
    if (audio.channel != -2) {
        SetAudio(audio.channel);
        SetVolume(audio.volume);
    }

    // Only the copy sent to the device is adjusted; the feed and the played list keep the file
    // info as it was given.
    Json::Value adjusted = fileInfo.isObject() ? fileInfo : Json::Value(Json::objectValue);
    const std::string seekTime = TextOf(adjusted, "seekTime");
    if (!seekTime.empty()) {
        // A reverse stream starts from its end time, so in reverse the seek time replaces the end,
        // and going forward it replaces the start.
        adjusted[reverse ? "endTime" : "startTime"] = seekTime;
    }
    const std::string start = TextOf(adjusted, "startTime");
    // A zero-length range is widened by one second: with start and end both at 12:00:05, forward
    // asks from 12:00:04, and reverse asks up to 12:00:06.
    if (start == TextOf(adjusted, "endTime")) {
        if (reverse) {
            adjusted["endTime"] = AddSecondsToTimeText(start, kTimeFormat, 1);
        } else {
            adjusted["startTime"] = AddSecondsToTimeText(start, kTimeFormat, -1);
        }
    }

    auto feed = std::make_shared<CStreamFeed>(m_host, CStreamFeed::Kind::Playback, port, fileInfo);
    feed->SetWindows(GetWindows());
    // The feed is set before the device call, so data that the device delivers while the call is
    // under way already finds it.
    SetFeed(feed);
    const long handle =
        device != nullptr ? device->Playback(adjusted, feed->Position(), feed->Data(), byTime, reverse, feed) : 0;
    feed.reset();  // the mode holds the feed, the device its own share
    // A zero handle, which also covers having no device, closes the mode: the port is released and
    // the fields are reset.
    if (handle == 0) {
        Close();
        PLAYBACK_LOG(warn, "Playback", "OpenVideoNetStream error!");
        return false;
    }

    m_playbackHandle.store(handle);
    SetDevice(device);
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        m_currentFileInfo = fileInfo;
        if (reverse) {
            // Reverse files go to the front and forward ones to the back. SeekTo searches from the
            // front in reverse and from the back going forward, so it meets the most recently
            // added covering file first.
            m_playedFiles.insert(m_playedFiles.begin(), fileInfo);
        } else {
            m_playedFiles.push_back(fileInfo);
        }
        // The text of where the stream started, which is the end time in reverse.
        m_startTimeText = TextOf(adjusted, reverse ? "endTime" : "startTime");
    }
    m_byTime.store(byTime);
    m_channel.store(Foundation::JsonToInt(Foundation::JsonMember(adjusted, "channel")));
    if (!started) {
        m_status.store(reverse ? StatusReverse : StatusPlaying);
    }
    m_open.store(true);
    EmitStatus(m_status.load());
    return true;
}

bool CPlaybackMode::ReceiveNetStreamData(const unsigned char* data, uint32_t size, uint32_t reserved,
                                         uint32_t dataType)
{
    PLAYBACK_LOG(trace, "ReceiveNetStreamData", "port:" << m_port.load() << " size:" << size);
    const std::shared_ptr<CStreamFeed> feed = Feed();
    // With no feed, after EndFeed has dropped it, incoming data is refused.
    return feed && feed->OnData(data, size, reserved, dataType);
}

void CPlaybackMode::ReceiveNetStreamPos(uint32_t total, int32_t done)
{
    PLAYBACK_LOG(trace, "ReceiveNetStreamPos", "percent:" << total << " cur:" << done);
    if (const std::shared_ptr<CStreamFeed> feed = Feed()) {
        feed->OnPosition(total, done);
    }
}

void CPlaybackMode::EndFeed()
{
    const std::shared_ptr<CStreamFeed> feed = DropFeed();
    // An ended feed's file info is kept, so GetEndedFileInfo can still answer after the feed is
    // gone.
    if (feed && feed->Ended()) {
        std::lock_guard<std::mutex> lock(m_textLock);
        m_endedFileInfo = feed->FileInfo();
    }
}

bool CPlaybackMode::AddWindow(int winID)
{
    const bool added = CPlayMode::AddWindow(winID);
    if (const std::shared_ptr<CStreamFeed> feed = Feed()) {
        feed->SetWindows(GetWindows());
    }
    return added;
}

bool CPlaybackMode::RemoveWindow(int winID)
{
    const bool removed = CPlayMode::RemoveWindow(winID);
    if (const std::shared_ptr<CStreamFeed> feed = Feed()) {
        feed->SetWindows(GetWindows());
    }
    return removed;
}

bool CPlaybackMode::IsDecodeEnd()
{
    const std::shared_ptr<CStreamFeed> feed = Feed();
    if (!feed || !feed->Ended()) {
        return false;
    }
    const int32_t port = m_port.load();
    int64_t held = 0;
    if (port != 0) {
        // An ended feed counts as the end only once the port has also used up its video packets,
        // audio packets and pictures; with no port nothing is counted, and an ended feed is
        // enough.
        for (int kind : {PLAY_BUF_VIDEO_PACKETS, PLAY_BUF_AUDIO_PACKETS, PLAY_BUF_PICTURES}) {
            held += PLAY_CALL(m_context, PLAY_GetBufferValue, port, kind);
        }
    }
    return held == 0;
}

Json::Value CPlaybackMode::GetEndedFileInfo()
{
    const std::shared_ptr<CStreamFeed> feed = Feed();
    if (feed && feed->Ended()) {
        return feed->FileInfo();
    }
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_endedFileInfo;
}

std::vector<Json::Value> CPlaybackMode::GetPlayedFiles()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_playedFiles;
}

std::string CPlaybackMode::GetStartTimeText()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_startTimeText;
}

// ---- control ----

bool CPlaybackMode::Pause(bool deferred)
{
    if (m_status.load() == StatusPaused) {
        return true;
    }
    const int32_t port = m_port.load();
    if (port == 0) {
        return false;
    }
    if (deferred) {
        // deferred: the pause lands on the next shown picture, through OnPauseFrame.
        ArmPause();
        return true;
    }
    if (PLAY_CALL(m_context, PLAY_Pause, port, 1) == 0) {
        return false;
    }
    m_status.store(StatusPaused);
    return true;
}

bool CPlaybackMode::IsHeld()
{
    const playStatus status = m_status.load();
    // Stepping and an armed pause count as held, so speed and direction changes are kept for the
    // resume.
    if (status == StatusPaused || status == StatusStepBackward || status == StatusStepForward) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_oneShotLock);
    return m_pauseArmed;
}

// The direction and speed asked for while held apply here: the stream turns while the picture
// is still held, then the port plays on.
bool CPlaybackMode::Resume()
{
    const int32_t port = m_port.load();
    if (port == 0) {
        return false;
    }
    // A pause still waiting for its frame would undo this resume.
    DisarmPause();
    const float wanted = m_windowSpeed.load();
    // A turn is needed when the sign of the wanted speed differs from the stream's direction.
    const bool turn = (wanted < 0.0f) != m_reverse.load();
    if (turn && !TurnDirection(wanted < 0.0f)) {
        return false;
    }
    const float speed = std::fabs(m_currentSpeed.load());
    const playStatus status = m_status.load();
    bool resumed = false;
    // A stepping port is started again with PLAY_Play and given back its speed; a paused port only
    // unpauses.
    if (status == StatusStepBackward || status == StatusStepForward) {
        resumed = PLAY_CALL(m_context, PLAY_Play, port, WindowHandle()) != 0;
        if (resumed) {
            PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, speed);
        }
    } else {
        resumed = PLAY_CALL(m_context, PLAY_Pause, port, 0) != 0;
    }
    if (!resumed) {
        return false;
    }
    if (speed != 1.0f) {
        m_status.store(StatusOtherSpeed);
    } else {
        m_status.store(m_reverse.load() ? StatusReverse : StatusPlaying);
    }
    // After a turn the speed follows with the turned stream's first picture.
    if (!turn && wanted != m_currentSpeed.load()) {
        SetSpeed(wanted, false);
    }
    return true;
}

bool CPlaybackMode::StepForward()
{
    return Step(true);
}

bool CPlaybackMode::StepBackward()
{
    return Step(false);
}

// Turning round holds the picture shown: the port pauses first, the device stream restarts the
// other way at the shown second, and the paused port then shows the first picture of the new
// stream that lies beyond the one shown (the player keeps its place across a turn), so the
// step shows that picture's neighbour, across a key picture or a second's start alike.
bool CPlaybackMode::TurnAndStep(bool forward)
{
    const int32_t port = m_port.load();
    DisarmPause();
    // The port pauses before the restart, so the shown picture stays while the stream turns.
    if (PLAY_CALL(m_context, PLAY_Pause, port, 1) == 0) {
        return false;
    }
    m_status.store(StatusPaused);
    if (!IsOpen() || Device() == nullptr || m_playbackHandle.load() == 0) {
        return false;
    }
    PLAYBACK_LOG(info, "SetPlayBackDirection", "reverse:" << !forward);
    // The new stream starts at the shown second, in the step's direction.
    if (!SeekTo(CurrentTimeText(), !forward)) {
        return false;
    }
    m_status.store(forward ? StatusStepForward : StatusStepBackward);
    return true;
}

// A step sets the window's direction; its speed is kept for the resume.
bool CPlaybackMode::Step(bool forward)
{
    if (m_port.load() == 0) {
        return false;
    }
    const int32_t port = m_port.load();
    // The stream plays against the step, so it turns instead of stepping one frame at a time.
    if (m_reverse.load() == forward) {
        if (!TurnAndStep(forward)) {
            return false;
        }
        // The window's speed keeps its size and takes the step's sign: -2 stepped forward becomes
        // 2.
        m_windowSpeed.store(Directed(m_windowSpeed.load(), forward));
        return true;
    }
    const std::shared_ptr<IDevice> device = Device();
    const long handle = m_playbackHandle.load();
    // A fast stream first drops to device level 0 and port speed 1; the kept speed becomes 1 or -1
    // only if both calls succeed.
    if (std::fabs(m_currentSpeed.load()) > kFastSpeed && device != nullptr && handle != 0) {
        if (device->SetPlayBackSpeed(handle, 0) && PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, 1.0f) != 0) {
            m_currentSpeed.store(forward ? 1.0f : -1.0f);
        }
    }
    if (PLAY_CALL(m_context, PLAY_OneByOne, port) == 0) {
        return false;
    }
    m_status.store(forward ? StatusStepForward : StatusStepBackward);
    m_windowSpeed.store(Directed(m_windowSpeed.load(), forward));
    return true;
}

std::string CPlaybackMode::CurrentTimeText()
{
    PlayFrameRecord record;
    if (GetFrameRecord(&record, 0)) {
        return FormatTime(record.year, record.month, record.day, record.hour, record.minute, record.second);
    }
    // Without a frame the start text is used; it is empty before the first start, and SeekTo
    // refuses an empty text.
    return GetStartTimeText();
}

bool CPlaybackMode::SetSpeed(float speed, bool deferred)
{
    // Zero, NaN and infinite speeds are refused.
    if (!std::isfinite(speed) || speed == 0.0f) {
        PLAYBACK_LOG(warn, "SetSpeed", "invalid speed:" << speed);
        return false;
    }
    // While the mode is held, nothing reaches the port or the device.
    if (IsHeld()) {
        // Kept for the resume; a speed still waiting for its frame brings this one.
        m_pendingSpeed.store(speed);
        m_windowSpeed.store(speed);
        return true;
    }
    const bool wantReverse = speed < 0.0f;
    if (wantReverse != m_reverse.load() && !SetPlayBackDirection(wantReverse)) {
        return false;
    }
    m_windowSpeed.store(speed);
    m_pendingSpeed.store(speed);
    // deferred: the speed applies on the next shown picture, through OnSpeedFrame.
    if (deferred) {
        ArmSpeed();
        return true;
    }
    if (speed == m_currentSpeed.load()) {
        return true;
    }
    const float absolute = std::fabs(speed);
    // The device's speed level is the base-2 logarithm, truncated: 2 gives 1, 3 gives 1, 4 gives 2
    // and 0.5 gives -1.
    const int level = static_cast<int>(std::trunc(std::log2(absolute)));
    if (absolute <= kFastSpeed && std::fabs(m_currentSpeed.load()) > kFastSpeed) {
        // Back from a fast speed the device stream restarts at the shown time first.
        if (!SeekTo(CurrentTimeText(), m_reverse.load())) {
            return false;
        }
        // The restart ran at speed 1, so the wanted speed is armed again for the first picture; it
        // then passes through this method as an ordinary change.
        m_pendingSpeed.store(speed);
        ArmSpeed();
        return true;
    }
    const std::shared_ptr<IDevice> device = Device();
    const long handle = m_playbackHandle.load();
    if (device == nullptr || handle == 0 || !device->SetPlayBackSpeed(handle, level)) {
        return false;
    }
    const int32_t port = m_port.load();
    if (port == 0 || PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, absolute) == 0) {
        return false;
    }
    // Kept only once both the device and the port have taken it.
    m_currentSpeed.store(speed);
    if (absolute != 1.0f) {
        m_status.store(StatusOtherSpeed);
    } else {
        m_status.store(m_reverse.load() ? StatusReverse : StatusPlaying);
    }
    return true;
}

bool CPlaybackMode::SetPlayBackDirection(bool reverse)
{
    PLAYBACK_LOG(info, "SetPlayBackDirection", "reverse:" << reverse);
    if (!IsOpen() || Device() == nullptr || m_playbackHandle.load() == 0) {
        return false;
    }
    // While held, only the window's direction changes; the turn itself happens at the resume.
    if (IsHeld()) {
        m_windowSpeed.store(Directed(m_windowSpeed.load(), !reverse));
        return true;
    }
    return TurnDirection(reverse);
}

bool CPlaybackMode::TurnDirection(bool reverse)
{
    if (!IsOpen() || Device() == nullptr || m_playbackHandle.load() == 0) {
        return false;
    }
    // Computed before the restart: the window keeps its speed's size and takes the new direction,
    // so 2 turned to reverse gives -2.
    const float speed = Directed(m_windowSpeed.load(), !reverse);
    if (!SeekTo(CurrentTimeText(), reverse)) {
        return false;
    }
    m_windowSpeed.store(speed);
    // The restart plays at 1, so any other size is armed for its first picture.
    if (std::fabs(speed) != 1.0f) {
        m_pendingSpeed.store(speed);
        ArmSpeed();
    }
    return true;
}

bool CPlaybackMode::SeekByTime(int year, int month, int day, int hour, int minute, int second)
{
    const std::string text = FormatTime(year, month, day, hour, minute, second);
    // Only a seek that would change nothing is refused: the stream started there and has not
    // moved on. After it has played on or ended, the same time starts it again.
    const std::shared_ptr<CStreamFeed> feed = Feed();
    if (text == GetStartTimeText() && !(feed && feed->Ended())) {
        PlayFrameRecord record;
        // With no frame shown yet the stream has not moved, so the seek is refused as well.
        if (!GetFrameRecord(&record, 0)
            || FormatTime(record.year, record.month, record.day, record.hour, record.minute, record.second) == text) {
            return false;
        }
    }
    const float speed = m_windowSpeed.load();
    if (!SeekTo(text, m_reverse.load())) {
        return false;
    }
    // The stream restarts at normal speed; the window's speed comes back with its first picture.
    if (std::fabs(speed) != 1.0f) {
        m_pendingSpeed.store(speed);
        ArmSpeed();
    }
    return true;
}

bool CPlaybackMode::SeekTo(const std::string& timeText, bool reverse)
{
    // An empty time, such as CurrentTimeText gives before any start, seeks nothing.
    if (timeText.empty()) {
        return false;
    }
    Json::Value target;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        const auto covers = [&timeText](const Json::Value& info) {
            // Inclusive at both ends; the fixed-width texts compare in time order.
            return TextOf(info, "startTime") <= timeText && timeText <= TextOf(info, "endTime");
        };
        bool found = false;
        if (reverse) {
            for (auto it = m_playedFiles.begin(); it != m_playedFiles.end() && !found; ++it) {
                if (covers(*it)) {
                    target = *it;
                    found = true;
                }
            }
        } else {
            for (auto it = m_playedFiles.rbegin(); it != m_playedFiles.rend() && !found; ++it) {
                if (covers(*it)) {
                    target = *it;
                    found = true;
                }
            }
        }
        // When no file covers the time, the played list and the stream are left untouched.
        if (!found) {
            return false;
        }
        // The list is emptied because StartStream adds the target back as the one played file.
        m_playedFiles.clear();
    }
    // StartStream puts the seek time in place of the start, or of the end in reverse.
    target["seekTime"] = timeText;
    // The restart uses the kept device and the by-time choice of the last start, and it resets the
    // port's buffers.
    return StartStream(Device().get(), target, m_byTime.load(), reverse, true);
}

// ---- deferred pause and speed ----

void CPlaybackMode::ArmPause()
{
    std::lock_guard<std::mutex> lock(m_oneShotLock);
    // The flag keeps the handler attached at most once, however often a pause is deferred.
    if (!m_pauseArmed) {
        m_pauseArmed = true;
        AttachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnPauseFrame));
    }
}

void CPlaybackMode::DisarmPause()
{
    std::lock_guard<std::mutex> lock(m_oneShotLock);
    if (m_pauseArmed) {
        m_pauseArmed = false;
        DetachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnPauseFrame));
    }
}

void CPlaybackMode::ArmSpeed()
{
    std::lock_guard<std::mutex> lock(m_oneShotLock);
    if (!m_speedArmed) {
        m_speedArmed = true;
        AttachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnSpeedFrame));
    }
}

// The frame-shown signal is emitted from a pool task that holds the mode alive, so the
// deferred work runs right there rather than in a task of its own that could outlive it.
void CPlaybackMode::OnPauseFrame(IPlayMode*, long)
{
    {
        std::lock_guard<std::mutex> lock(m_oneShotLock);
        // Checked and cleared under the lock, so one armed pause runs only once, even against a
        // racing DisarmPause or Close.
        if (!m_pauseArmed) {
            return;
        }
        m_pauseArmed = false;
        DetachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnPauseFrame));
    }
    Pause(false);
}

void CPlaybackMode::OnSpeedFrame(IPlayMode*, long)
{
    {
        std::lock_guard<std::mutex> lock(m_oneShotLock);
        if (!m_speedArmed) {
            return;
        }
        m_speedArmed = false;
        DetachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnSpeedFrame));
    }
    // Called outside m_oneShotLock: SetSpeed takes that lock again through IsHeld and ArmSpeed,
    // and a std::mutex cannot be taken twice on one thread.
    SetSpeed(m_pendingSpeed.load(), false);
}

// ---- close ----

bool CPlaybackMode::Close()
{
    // The controls are recursive: a control's Playback call that fails in StartStream already
    // holds them when it closes here.
    const std::unique_lock<std::recursive_mutex> controls = HoldControls();
    PLAYBACK_LOG(info, "Close", "Close");
    {
        // Both one-shots are disarmed first, so neither fires on a picture during the close.
        std::lock_guard<std::mutex> lock(m_oneShotLock);
        m_pauseArmed = false;
        m_speedArmed = false;
        DetachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnPauseFrame));
        DetachFrameDecoded(FrameDecodedHandler(this, &CPlaybackMode::OnSpeedFrame));
    }
    EmitPictureSize(0, 0);
    EmitClosing();
    // The handle is swapped to 0, so the destructor's own stop receives a zero handle.
    StopDeviceStream(Device().get(), m_playbackHandle.exchange(0), &IDevice::StopPlayBack);
    EndFeed();
    if (m_port.load() != 0) {
        ReleasePort();
    }
    ClearRemovedPlayerWindows();
    // Reset runs after the port is released; it zeroes m_port and the handle again and leaves
    // m_startTimeText and m_endedFileInfo as they are.
    Reset();
    EmitStatus(StatusClosed);
    SetWindowsVideoState(false);
    return true;
}

void CPlaybackMode::Reset()
{
    CPlayMode::Reset();
    m_open.store(false);
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        m_currentFileInfo = Json::Value();
        m_playedFiles.clear();
    }
    m_byTime.store(false);
    m_port.store(0);
    m_playbackHandle.store(0);
    m_currentSpeed.store(1.0f);
    m_windowSpeed.store(1.0f);
    m_status.store(StatusClosed);
    m_reverse.store(false);
    m_channel.store(-1);
    SetDevice(nullptr);
    m_hideFrame.store(false);
}

}  // namespace Tolvane
