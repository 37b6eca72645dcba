#pragma once
// A play mode that reports a port and a frame record, and a player manager over such modes:
// what the services that act on a window's stream (snapshots, recordings) ask of the player.

#include <map>
#include <string>
#include <vector>

#include <QMutex>

#include <tolvane/IPlayMode.h>
#include <tolvane/IPlayerMgr.h>

#include "stubplaymode.h"

namespace testsupport {

class FakeMode final : public StubPlayMode {
public:
    FakeMode(int port, int width, int height) : m_port(port), m_width(width), m_height(height) {}

    int GetPort() override { return m_port; }
    bool ChooseFrame(int) override { return true; }
    bool SetAudio(int) override { return true; }
    bool SetVolume(int) override { return true; }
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
