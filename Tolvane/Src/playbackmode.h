#pragma once
// The network playback mode: a player port in file-stream mode fed with a recording that
// the device streams, shown in the mode's windows. It keeps the files played since the last
// seek so that a seek, a speed change past 4x or a turn of direction can restart the device
// stream at the right file and time.
//
// A held window (paused, stepped, or a pause waiting for its frame) keeps its picture: a speed
// or direction asked for meanwhile is kept as the window's speed and applied by Resume.
//
// Threads: the device calls the stream's feed (streamfeed.h), never the mode, on its
// library's threads; the deferred pause and speed run in the frame-shown task, which the
// base keeps inside the mode's lifetime; the rest runs on the callers' threads. Flags and
// numbers are atomics; the file texts have a leaf lock under which nothing else is called.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include <tolvane/IDevice.h>

#include "playmode.h"

namespace Tolvane {

class CPlaybackMode : public CPlayMode {
public:
    CPlaybackMode(HostContext* context, void* windowHandle, bool gpuFlag);
    ~CPlaybackMode() override;

    const char* GetModeID() override;
    // Waits for a control under way on this mode (a control may reach the device).
    bool Close() override;
    // Held across one control of the mode (start, pause, speed, step, seek, close), so that
    // controls of one mode never overlap; controls of other modes are not held up by it.
    std::unique_lock<std::recursive_mutex> HoldControls()
    {
        return std::unique_lock<std::recursive_mutex>(m_controlLock);
    }
    long GetPlaybackHandle() { return m_playbackHandle.load(); }
    void Reset() override;
    // After a re-targeting reset the last frame of the old stream no longer counts.
    bool GetFrameRecord(PlayFrameRecord* dest, int flag) override;

    bool OpenVideoDecode();
    bool Playback(IDevice* device, const Json::Value& fileInfo, bool byTime, bool reverse, bool reset);
    bool Pause(bool deferred);
    bool Resume();
    bool StepForward();
    bool StepBackward();
    // A speed of 0 (or not a number) is refused.
    bool SetSpeed(float speed, bool deferred);
    bool SetPlayBackDirection(bool reverse);
    bool SeekByTime(int year, int month, int day, int hour, int minute, int second);
    bool SeekTo(const std::string& timeText, bool reverse);
    bool IsDecodeEnd();
    Json::Value GetEndedFileInfo();

    // Into the open stream's feed, as the device hands them.
    bool ReceiveNetStreamData(const unsigned char* data, uint32_t size, uint32_t reserved, uint32_t dataType);
    void ReceiveNetStreamPos(uint32_t total, int32_t done);

    // The feed reports the end of its stream for the windows shown.
    bool AddWindow(int winID) override;
    bool RemoveWindow(int winID) override;

    // The speed the stream runs at now, and its direction.
    float GetCurrentSpeed() const { return m_currentSpeed.load(); }
    bool IsReverse() const { return m_reverse.load(); }
    // The speed the window plays at, signed by its direction; while held, the one Resume plays at.
    float GetWindowSpeed() const { return m_windowSpeed.load(); }
    // Paused, stepped, or a pause waiting for its frame.
    bool IsHeld();
    std::vector<Json::Value> GetPlayedFiles();
    std::string GetStartTimeText();

private:
    // Playback without touching the window's speed: the seeks and turns restart the stream.
    bool StartStream(IDevice* device, const Json::Value& fileInfo, bool byTime, bool reverse, bool reset);
    // DropFeed, keeping the file of a stream that ended.
    void EndFeed();
    // The shown frame's time, else the start time text of the stream.
    std::string CurrentTimeText();
    // Restarts the stream the other way at the shown time; the window's speed follows at the
    // next shown frame. The port's pause state is left as it is.
    bool TurnDirection(bool reverse);
    bool Step(bool forward);
    bool TurnAndStep(bool forward);
    // One-shot handlers on the frame-shown signal.
    void ArmPause();
    void ArmSpeed();
    void DisarmPause();
    void OnPauseFrame(IPlayMode* mode, long port);
    void OnSpeedFrame(IPlayMode* mode, long port);

    std::mutex m_textLock;
    std::recursive_mutex m_controlLock;
    Json::Value m_currentFileInfo;
    std::vector<Json::Value> m_playedFiles;
    std::string m_startTimeText;
    Json::Value m_endedFileInfo;

    std::atomic<bool> m_byTime{false};
    std::atomic<float> m_currentSpeed{1.0f};
    std::atomic<float> m_pendingSpeed{1.0f};
    std::atomic<float> m_windowSpeed{1.0f};
    std::atomic<bool> m_reverse{false};
    std::atomic<long> m_playbackHandle{0};

    std::mutex m_oneShotLock;
    bool m_pauseArmed = false;
    bool m_speedArmed = false;

    // Frame id of the record that a reset made stale; valid while m_hideFrame is set.
    std::atomic<bool> m_hideFrame{false};
    std::atomic<uint32_t> m_staleFrameId{0};
};

}  // namespace Tolvane
