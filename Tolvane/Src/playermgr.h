#pragma once
// The player manager service: files play modes by window and mode id, owns them, and
// announces attach, detach and pre-closing through three host signals. A window that leaves
// the page's view ("ViewNodeChange" event 1) has its video closed.
//
// Lock: one recursive mutex over the map. The detach signal's handlers run under it and may
// call the manager again on the same thread; attach and pre-closing run without it.
//
// The manager holds a share of each mode it files (taken from the one who made it, or made
// here for a mode nobody shares yet). A mode that no window shows any more leaves its windows
// at once and its share goes to its close on the module's closing threads (stopping a port
// waits for its decoder), never under the mutex. The modes stop their device streams when they close, at the latest in the
// destructor, which waits for every close: the manager holds the device manager, and so the
// device, until then.

#include <map>
#include <memory>

#include <QMutex>

#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>
#include <foundation/Signal.h>

#include <tolvane/IDeviceMgr.h>
#include <tolvane/IPlayerMgr.h>

#include <ISorquin.h>

namespace Tolvane {

class CPlayerMgr final : public IPlayerMgr {
public:
    using PlayModeSignal = Foundation::CSignal2<int, IPlayMode*, Foundation::CNolockPolicy>;
    using PreClosingSignal = Foundation::CSignal1<int, Foundation::CNolockPolicy>;

    CPlayerMgr(HostContext* context, const char* moduleWord);
    ~CPlayerMgr() override;
    CPlayerMgr(const CPlayerMgr&) = delete;
    CPlayerMgr& operator=(const CPlayerMgr&) = delete;

    // Creates the service and registers it as "class Tolvane::IPlayerMgr".
    static void CreateSvrObject(HostContext* context, const char* argument);

    bool AttachPlayMode(int winID, IPlayMode* mode) override;
    bool DetachPlayMode(int winID, IPlayMode* mode, bool all) override;
    IPlayMode* GetOpenPlayMode(int winID) override;
    const WindowModes* GetWindowModes(int winID) override;
    IPlayMode* GetPlayMode(int winID, const char* modeId) override;
    std::vector<IPlayMode*> GetDeviceModes(IDevice* device) override;
    std::vector<IPlayMode*> GetChannelModes(IDevice* device, int channel, const char* modeId) override;
    IPlayMode* GetPlayMode(IDevice* device, int channel, int streamType, const char* modeId) override;
    bool CloseWindow(int winID) override;
    QMutex* GetMutex() override { return &m_mutex; }
    ModeMap GetModeMap() override;

private:
    void OnImplComLoaded();
    void OnImplComPreRelease();
    void OnViewNodeChange(int winID, enum __ViewListEvent event);
    // The detach walk of DetachPlayMode; under the mutex.
    void DetachLocked(WindowModes& modes, int winID, IPlayMode* mode, bool all);
    // The manager's share of the mode, taken now when it has none; under the mutex.
    std::shared_ptr<IPlayMode> ShareLocked(IPlayMode* mode);
    // A mode that shows in no window any more gives up the manager's share to its close;
    // under the mutex.
    void RetireIfUnusedLocked(IPlayMode* mode);

    QMutex m_mutex{QMutex::Recursive};
    ModeMap m_map;
    std::map<IPlayMode*, std::shared_ptr<IPlayMode>> m_owned;  // the modes filed, until retired
    HostContext* m_context;
    PlayModeSignal m_attachSignal;
    PlayModeSignal m_detachSignal;
    PreClosingSignal m_preClosingSignal;
    std::shared_ptr<IDevice> m_device;  // the modes' device, kept until they closed
};

// Readies the window for a source shown by modes of modeId (null: a source of any kind).
// The modes of other ids that the window shows leave it as a stop would close them: with
// none of modeId there, "preClosingWndVideoSignal" and then every mode leaves; else each
// other mode leaves. A mode of modeId stays for its control to replace or re-target.
// Answers whether any mode left. Call it without the manager's mutex.
bool ClearWindowForSource(IPlayerMgr& manager, int winID, const char* modeId);

}  // namespace Tolvane
