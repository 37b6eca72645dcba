/*
 * Gives every member of the play-mode interface a fixed answer and keeps no state, so a fake
 * overrides only the members its test watches and inherits the rest. No member keeps what it is
 * given: setters, attaches and window edits change nothing that a later call answers.
 */
#pragma once
// A play mode that does nothing: open and playing a main stream on port 1 at 25 fps, with no
// device, no picture, no audio and no pending windows; it shows in one window, which holds
// any window id. Every handler is taken and dropped. Fakes derive from it and override what
// their tests watch.

#include <string>
#include <vector>

#include <tolvane/IPlayMode.h>

namespace testsupport {

class StubPlayMode : public Tolvane::IPlayMode {
public:
    const char* GetModeID() override { return Tolvane::ModeId::RealVideo; }
    bool IsOpen() override { return true; }
    playStatus GetPlayStatus() override { return StatusPlaying; }
    bool Close() override { return true; }
    Tolvane::IDevice* GetDevice() override { return nullptr; }
    int GetPort() override { return 1; }
    int GetChannel() override { return 0; }
    // Stays -1 after any SetSlaveChannel, since the setter drops its argument.
    int GetSlaveChannel() override { return -1; }
    void SetSlaveChannel(int) override {}
    // Type 2 and the name "Main" are fixed separately; a fake that overrides one keeps the other
    // unless it overrides both.
    int GetStreamType() override { return 2; }
    std::string GetStreamTypeName() override { return "Main"; }
    int GetProtocol() override { return 0; }
    std::string GetEncodeTypeName() override { return {}; }
    int GetFrameRate() override { return 25; }

    // Nothing is stored, so no handler is ever called, and each detach succeeds even for a handler
    // never attached; there is no DetachClosing here.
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

    // These optional features all report failure or zero.
    bool SetTag(int) override { return false; }
    bool GetStreamNumbering() override { return false; }
    bool ChooseFrame(int) override { return false; }
    int GetModeValue() override { return 0; }

    bool AddWindow(int) override { return true; }
    bool RemoveWindow(int) override { return true; }
    // Any id counts as contained, and the count is 1, yet GetWindows lists none, so code walking
    // the list sees no window.
    bool ContainsWindow(int) override { return true; }
    int WindowCount() override { return 1; }
    std::vector<int> GetWindows() override { return {}; }
    // Both lock getters here and GetPendingLock answer null; a fake whose tests lock through them
    // overrides them.
    QReadWriteLock* GetWindowLock() override { return nullptr; }

    bool SetAudio(int) override { return false; }
    bool SetVolume(int) override { return false; }
    // A value-initialised state, like the zoom rectangle below.
    Tolvane::PlayAudioState GetAudioState() override { return {}; }
    bool GetFrameRecord(Tolvane::PlayFrameRecord*, int) override { return false; }

    void AddPendingWindow(int) override {}
    void RemovePendingWindow(int) override {}
    void ClearPendingWindows() override {}
    std::vector<int> GetPendingWindows() override { return {}; }
    QMutex* GetPendingLock() override { return nullptr; }
    Tolvane::PlayRect SetWindowZoom(int, int, int, int, int) override { return {}; }
};

}  // namespace testsupport
