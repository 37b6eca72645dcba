/*
 * Keeps, for each video window, the play modes filed under their mode ids, and holds one shared
 * reference to each filed mode until no window uses it. An attach files the mode, takes that
 * reference, adds the window to the mode and emits the attach signal. A detach removes the window
 * from the mode, emits the detach signal, unfiles the mode and retires it once it has no window
 * left. Closing a window, whether from the view or by ClearWindowForSource, emits the pre-closing
 * signal first and then detaches every mode. The destructor unfiles everything and drains the
 * retired modes.
 */
#include "playermgr.h"

#include <algorithm>
#include <utility>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include "logfacade.h"
#include "playmode.h"
#include "playmoderetire.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;

}  // namespace

// Only the loaded and pre-release handlers are connected here; the view-node handler waits for
// OnImplComLoaded. The three signals are registered on the host so that other services can connect
// to them.
CPlayerMgr::CPlayerMgr(HostContext* context, const char* /*moduleWord*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CPlayerMgr::OnImplComLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CPlayerMgr::OnImplComPreRelease));
    Foundation::AddHostSignal(m_context, "attachPlayModeSignal", &m_attachSignal);
    Foundation::AddHostSignal(m_context, "detachPlayModeSignal", &m_detachSignal);
    Foundation::AddHostSignal(m_context, "preClosingWndVideoSignal", &m_preClosingSignal);
}

CPlayerMgr::~CPlayerMgr()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CPlayerMgr::OnImplComLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CPlayerMgr::OnImplComPreRelease));
    // Disconnects the view-node handler too, so no view event reaches the manager while it is torn
    // down.
    OnImplComPreRelease();
    Foundation::RemoveHostSignal(m_context, "attachPlayModeSignal", &m_attachSignal);
    Foundation::RemoveHostSignal(m_context, "detachPlayModeSignal", &m_detachSignal);
    Foundation::RemoveHostSignal(m_context, "preClosingWndVideoSignal", &m_preClosingSignal);

    {
        // The filing is swapped into a local map, which leaves m_map empty. Each mode loses each
        // of its windows here without emitting the detach signal.
        QMutexLocker lock(&m_mutex);
        ModeMap map;
        map.swap(m_map);
        for (auto& window : map) {
            for (auto& entry : window.second) {
                entry.second->RemoveWindow(window.first);
            }
        }
        // Every reference the manager still holds is retired, whether or not its mode still counts
        // windows.
        std::map<IPlayMode*, std::shared_ptr<IPlayMode>> owned;
        owned.swap(m_owned);
        for (auto& entry : owned) {
            RetirePlayMode(std::move(entry.second));
        }
    }
    // Every mode closes while the device it streams from is still held.
    DrainRetiredPlayModes();
}

void CPlayerMgr::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CPlayerMgr, IPlayerMgr>(context, argument, Foundation::TypeName::IPlayerMgr);
}

void CPlayerMgr::OnImplComLoaded()
{
    // Without a device manager, m_device keeps the value it had.
    if (const auto devices = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr)) {
        m_device = ShareDevice(devices->GetDevice());
    }
    Foundation::ConnectHostSignal(m_context, "ViewNodeChange",
                                  SorquinViewNodeHandler(this, &CPlayerMgr::OnViewNodeChange));
}

void CPlayerMgr::OnImplComPreRelease()
{
    Foundation::DisconnectHostSignal(m_context, "ViewNodeChange",
                                     SorquinViewNodeHandler(this, &CPlayerMgr::OnViewNodeChange));
}

void CPlayerMgr::OnViewNodeChange(int winID, enum __ViewListEvent event)
{
    // Only a window leaving the view closes it; every other view event is ignored.
    if (event == ViewNodeLeft) {
        CloseWindow(winID);
    }
}

bool CPlayerMgr::AttachPlayMode(int winID, IPlayMode* mode)
{
    // A null mode is refused, so a null pointer is never filed, and a null mode id is filed under
    // the empty id.
    if (mode == nullptr) {
        return false;
    }
    const char* modeId = mode->GetModeID();
    const std::string id = modeId != nullptr ? modeId : "";
    std::shared_ptr<IPlayMode> share;
    {
        QMutexLocker lock(&m_mutex);
        auto window = m_map.find(winID);
        if (window != m_map.end()) {
            auto held = window->second.find(id);
            if (held != window->second.end()) {
                // Another mode under the same id is detached first. For example, if window 3 holds
                // "live" -> A and B is attached as "live", A loses window 3, the detach signal
                // fires, and A is retired if it has no window left; then B is filed.
                if (held->second == mode) {
                    return true;  // the window holds this very mode already
                }
                DetachLocked(window->second, winID, held->second, false);
            }
        }
        m_map[winID][id] = mode;
        // Held past the mutex: a detach on another thread may retire the mode meanwhile.
        share = ShareLocked(mode);
    }
    // The mode's AddWindow and the attach handlers run after the mutex is released.
    mode->AddWindow(winID);
    m_attachSignal.Emit(winID, mode);
    return true;
}

std::shared_ptr<IPlayMode> CPlayerMgr::ShareLocked(IPlayMode* mode)
{
    // Finds or creates the single shared reference for this pointer, so a mode filed in several
    // windows is owned once. A reference already known through RefOf is reused before the manager
    // takes the pointer itself.
    std::shared_ptr<IPlayMode>& owned = m_owned[mode];
    if (!owned) {
        owned = RefOf(mode);
        if (!owned) {
            // Nobody shares it yet: the manager takes it, as its maker handed it over.
            auto* base = dynamic_cast<CPlayMode*>(mode);
            owned = base != nullptr ? std::shared_ptr<IPlayMode>(PlayModeRef(base, PlayModeDeleter()))
                                    : std::shared_ptr<IPlayMode>(mode, PlayModeDeleter());
        }
    }
    return owned;
}

void CPlayerMgr::RetireIfUnusedLocked(IPlayMode* mode)
{
    // A mode that still counts a window is kept. The reference is erased from m_owned before
    // RetirePlayMode, so a repeated call finds nothing and returns.
    if (mode->WindowCount() > 0) {
        return;
    }
    auto owned = m_owned.find(mode);
    if (owned == m_owned.end()) {
        return;  // retired already
    }
    std::shared_ptr<IPlayMode> share = std::move(owned->second);
    m_owned.erase(owned);
    RetirePlayMode(std::move(share));
}

void CPlayerMgr::DetachLocked(WindowModes& modes, int winID, IPlayMode* mode, bool all)
{
    // With all set, every mode of the window leaves; otherwise only the first entry equal to mode
    // does. A null mode without all matches nothing, because attach never files null.
    std::vector<std::pair<std::string, IPlayMode*>> leaving;
    for (const auto& entry : modes) {
        if (all || entry.second == mode) {
            leaving.emplace_back(entry.first, entry.second);
            if (!all) {
                break;
            }
        }
    }
    // The detach handlers may call the manager again: each mode is looked up afresh and
    // handled only while it is still filed here.
    auto stillFiled = [this, winID](const std::string& id, IPlayMode* leavingMode) {
        auto window = m_map.find(winID);
        if (window == m_map.end()) {
            return false;
        }
        auto filed = window->second.find(id);
        return filed != window->second.end() && filed->second == leavingMode;
    };
    for (const auto& entry : leaving) {
        IPlayMode* leavingMode = entry.second;
        if (!stillFiled(entry.first, leavingMode)) {
            continue;
        }
        leavingMode->RemoveWindow(winID);
        m_detachSignal.Emit(winID, leavingMode);
        if (!stillFiled(entry.first, leavingMode)) {
            continue;  // a handler detached it already
        }
        // A handler that removed the whole window fails stillFiled, so this operator[] never
        // re-creates a record for that window.
        m_map[winID].erase(entry.first);
        RetireIfUnusedLocked(leavingMode);
    }
}

bool CPlayerMgr::DetachPlayMode(int winID, IPlayMode* mode, bool all)
{
    QMutexLocker lock(&m_mutex);
    // Answers true for any known window, even when nothing matched; false only for a window with
    // no record.
    auto window = m_map.find(winID);
    if (window == m_map.end()) {
        return false;
    }
    DetachLocked(window->second, winID, mode, all);
    // Looked up again because the detach handlers may have erased or refiled the window's record.
    window = m_map.find(winID);
    if (window != m_map.end() && window->second.empty()) {
        m_map.erase(window);
    }
    return true;
}

bool CPlayerMgr::CloseWindow(int winID)
{
    // The pre-closing handlers run before the detach takes the mutex and while every mode is still
    // filed.
    m_preClosingSignal.Emit(winID);
    return DetachPlayMode(winID, nullptr, true);
}

IPlayMode* CPlayerMgr::GetOpenPlayMode(int winID)
{
    QMutexLocker lock(&m_mutex);
    auto window = m_map.find(winID);
    if (window == m_map.end()) {
        return nullptr;
    }
    // Answers the first mode, in the window's iteration order, that reports itself open; a window
    // with no open mode answers nullptr.
    for (const auto& entry : window->second) {
        if (entry.second->IsOpen()) {
            return entry.second;
        }
    }
    return nullptr;
}

const IPlayerMgr::WindowModes* CPlayerMgr::GetWindowModes(int winID)
{
    QMutexLocker lock(&m_mutex);
    auto window = m_map.find(winID);
    // Points into the record itself, not a copy, so the pointer stays valid only until that
    // window's record changes.
    return window != m_map.end() ? &window->second : nullptr;
}

IPlayMode* CPlayerMgr::GetPlayMode(int winID, const char* modeId)
{
    QMutexLocker lock(&m_mutex);
    auto window = m_map.find(winID);
    if (window == m_map.end()) {
        TOLVANE_INFO("Tolvane", "Tolvane::CPlayerMgr::GetPlayMode", "can't find wnd:" << winID);
        return nullptr;
    }
    // A null mode id looks up the empty id, matching how AttachPlayMode files it.
    auto found = window->second.find(modeId != nullptr ? modeId : "");
    if (found == window->second.end()) {
        TOLVANE_INFO("Tolvane", "Tolvane::CPlayerMgr::GetPlayMode",
                     "can't find modeID " << (modeId != nullptr ? modeId : "") << "on the wnd");
        return nullptr;
    }
    return found->second;
}

std::vector<IPlayMode*> CPlayerMgr::GetDeviceModes(IDevice* device)
{
    QMutexLocker lock(&m_mutex);
    std::vector<IPlayMode*> modes;
    // A mode filed in several windows appears once per window here; GetChannelModes, unlike this
    // method, removes duplicates.
    for (const auto& window : m_map) {
        for (const auto& entry : window.second) {
            if (entry.second->GetDevice() == device) {
                modes.push_back(entry.second);
            }
        }
    }
    return modes;
}

std::vector<IPlayMode*> CPlayerMgr::GetChannelModes(IDevice* device, int channel, const char* modeId)
{
    QMutexLocker lock(&m_mutex);
    std::vector<IPlayMode*> modes;
    const std::string id = modeId != nullptr ? modeId : "";
    for (const auto& window : m_map) {
        auto found = window.second.find(id);
        if (found == window.second.end()) {
            continue;
        }
        IPlayMode* mode = found->second;
        if (mode->GetDevice() == device && mode->GetChannel() == channel
            && std::find(modes.begin(), modes.end(), mode) == modes.end()) {
            modes.push_back(mode);
        }
    }
    return modes;
}

IPlayMode* CPlayerMgr::GetPlayMode(IDevice* device, int channel, int streamType, const char* modeId)
{
    QMutexLocker lock(&m_mutex);
    const std::string id = modeId != nullptr ? modeId : "";
    for (const auto& window : m_map) {
        auto found = window.second.find(id);
        if (found == window.second.end()) {
            continue;
        }
        IPlayMode* mode = found->second;
        if (mode->GetDevice() == device && mode->GetChannel() == channel
            && (streamType == -1 || mode->GetStreamType() == streamType)) {
            return mode;
        }
    }
    TOLVANE_INFO("Tolvane", "Tolvane::CPlayerMgr::GetPlayMode", "can't find ch:" << channel << " type:" << streamType);
    return nullptr;
}

IPlayerMgr::ModeMap CPlayerMgr::GetModeMap()
{
    QMutexLocker lock(&m_mutex);
    // Answers a copy, so callers can walk it after the mutex is released.
    return m_map;
}

// Leaves the window holding only modeId. It answers false when the window has no record or holds
// nothing else. For example, with {"live", "file"} and modeId "file", "live" is detached and the
// call answers true; with modeId null or "rec", nothing is kept and the whole window closes.
bool ClearWindowForSource(IPlayerMgr& manager, int winID, const char* modeId)
{
    // Looked up and detached under the manager's mutex: a mode is only ever named by the
    // pointer filed now, never by one read earlier (a mode freed meanwhile can lend its
    // address to a new one).
    QMutexLocker lock(manager.GetMutex());
    const IPlayerMgr::WindowModes* modes = manager.GetWindowModes(winID);
    if (modes == nullptr) {
        return false;
    }
    std::vector<std::string> others;
    bool keeps = false;
    for (const auto& entry : *modes) {
        if (modeId != nullptr && entry.first == modeId) {
            keeps = true;
        } else {
            others.push_back(entry.first);
        }
    }
    if (others.empty()) {
        return false;
    }
    if (!keeps) {
        lock.unlock();  // the pre-closing handlers run without the mutex
        return manager.CloseWindow(winID);
    }
    for (const std::string& id : others) {
        // The detach handlers of one mode may have changed the window: look each up afresh.
        if (IPlayMode* other = manager.GetPlayMode(winID, id.c_str())) {
            manager.DetachPlayMode(winID, other, false);
        }
    }
    return true;
}

}  // namespace Tolvane
