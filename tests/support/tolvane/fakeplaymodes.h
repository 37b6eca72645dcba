#pragma once
// A play mode that reports a port and a frame record, and a player manager over such modes:
// what the services that act on a window's stream (snapshots, recordings) ask of the player.

#include <map>
#include <string>
#include <vector>

#include <QMutex>

#include <tolvane/IPlayMode.h>
#include <tolvane/IPlayerMgr.h>

namespace testsupport {

class FakeMode final : public Tolvane::IPlayMode {
public:
    FakeMode(int port, int width, int height) : m_port(port), m_width(width), m_height(height) {}

    const char* GetModeID() override { return Tolvane::ModeId::RealVideo; }
    bool IsOpen() override { return true; }
    playStatus GetPlayStatus() override { return StatusPlaying; }
    bool Close() override { return true; }
    Tolvane::IDevice* GetDevice() override { return nullptr; }
    int GetPort() override { return m_port; }
    int GetChannel() override { return 0; }
    int GetSlaveChannel() override { return -1; }
    void SetSlaveChannel(int) override {}
    int GetStreamType() override { return 2; }
    std::string GetStreamTypeName() override { return "Main"; }
    int GetProtocol() override { return 0; }
    std::string GetEncodeTypeName() override { return {}; }
    int GetFrameRate() override { return 25; }
    bool AttachFrameDraw(const FrameDrawHandler&) override { return true; }
    bool AttachStreamData(const StreamDataHandler&) override { return true; }
    bool AttachPictureSize(const PictureSizeHandler&) override { return true; }
    bool AttachClosing(const ClosingHandler&) override { return true; }
    bool AttachSixValue(const SixValueHandler&) override { return true; }
    bool AttachFrameDecoded(const FrameDecodedHandler&) override { return true; }
    bool AttachStatus(const StatusHandler&) override { return true; }
    bool AttachDraw(const DrawHandler&) override { return true; }
    bool DetachFrameDraw(const FrameDrawHandler&) override { return true; }
    bool DetachStreamData(const StreamDataHandler&) override { return true; }
    bool DetachPictureSize(const PictureSizeHandler&) override { return true; }
    bool DetachSixValue(const SixValueHandler&) override { return true; }
    bool DetachFrameDecoded(const FrameDecodedHandler&) override { return true; }
    bool DetachStatus(const StatusHandler&) override { return true; }
    bool DetachDraw(const DrawHandler&) override { return true; }
    bool SetTag(int) override { return false; }
    bool GetStreamNumbering() override { return false; }
    bool ChooseFrame(int) override { return true; }
    int GetModeValue() override { return 0; }
    bool AddWindow(int) override { return true; }
    bool RemoveWindow(int) override { return true; }
    bool ContainsWindow(int) override { return true; }
    int WindowCount() override { return 1; }
    std::vector<int> GetWindows() override { return {}; }
    QReadWriteLock* GetWindowLock() override { return nullptr; }
    bool SetAudio(int) override { return true; }
    bool SetVolume(int) override { return true; }
    Tolvane::PlayAudioState GetAudioState() override { return {}; }
    // No record while no picture size is known (width or height 0), as the real modes do.
    bool GetFrameRecord(Tolvane::PlayFrameRecord* dest, int flag) override
    {
        if (flag != 0 || dest == nullptr || m_width == 0 || m_height == 0) {
            return false;
        }
        *dest = Tolvane::PlayFrameRecord();
        dest->width = m_width;
        dest->height = m_height;
        return true;
    }
    void AddPendingWindow(int) override {}
    void RemovePendingWindow(int) override {}
    void ClearPendingWindows() override {}
    std::vector<int> GetPendingWindows() override { return {}; }
    QMutex* GetPendingLock() override { return nullptr; }
    Tolvane::PlayRect SetWindowZoom(int, int, int, int, int) override { return {}; }

private:
    int m_port;
    int m_width;
    int m_height;
};

// Windows and their open modes; the tests own the modes.
class FakePlayerMgr final : public Tolvane::IPlayerMgr {
public:
    void Show(int winID, Tolvane::IPlayMode* mode)
    {
        QMutexLocker lock(&m_mutex);
        m_modes[winID] = mode;
    }
    bool AttachPlayMode(int, Tolvane::IPlayMode*) override { return false; }
    bool DetachPlayMode(int, Tolvane::IPlayMode*, bool) override { return false; }
    Tolvane::IPlayMode* GetOpenPlayMode(int winID) override
    {
        QMutexLocker lock(&m_mutex);
        auto found = m_modes.find(winID);
        return found != m_modes.end() ? found->second : nullptr;
    }
    const WindowModes* GetWindowModes(int) override { return nullptr; }
    Tolvane::IPlayMode* GetPlayMode(int, const char*) override { return nullptr; }
    std::vector<Tolvane::IPlayMode*> GetDeviceModes(Tolvane::IDevice*) override { return {}; }
    std::vector<Tolvane::IPlayMode*> GetChannelModes(Tolvane::IDevice*, int, const char*) override { return {}; }
    Tolvane::IPlayMode* GetPlayMode(Tolvane::IDevice*, int, int, const char*) override { return nullptr; }
    bool CloseWindow(int) override { return false; }
    QMutex* GetMutex() override { return &m_mutex; }
    ModeMap GetModeMap() override { return {}; }

private:
    QMutex m_mutex{QMutex::Recursive};
    std::map<int, Tolvane::IPlayMode*> m_modes;
};

}  // namespace testsupport
