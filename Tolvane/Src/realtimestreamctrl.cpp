/*
 * Runs live video for player windows: each connect opens a stream on the current device for a
 * window and hands the mode to the player manager, while a once-a-second timer reports each
 * window's picture size, bitrate and state as a "DetailInfoEvent" web event. An open takes a
 * numbered turn per window in m_opening and runs with no lock held; afterwards it files its mode
 * only if its turn is still the window's. A switch away from a window that already shows a picture
 * parks the new mode in m_pendingModes until its first decoded frame, then swaps it in. Locks are
 * taken in the order manager mutex, m_lock, m_countdownLock. Setting m_closing shuts every path
 * down.
 */
#include "realtimestreamctrl.h"
#include <QMutexLocker>

#include <algorithm>
#include <utility>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>

#include "logfacade.h"
#include "moduletasks.h"
#include "playmoderetire.h"
#include "realvideomode.h"
#include "recordvideoctrl.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using PreClosingHandler = fastdelegate::FastDelegate<void(int)>;

constexpr const char kLogModule[] = "Tolvane";
// Report field used for ordinary modes; kDecoderStreamKey below is used when the mode is a decoder
// stream.
constexpr const char kStreamKey[] = "Stream";
constexpr const char kDecoderStreamKey[] = "DecoderStream";

}  // namespace

// Host signals tie the service lookups and the timer to the implementation's load and pre-release,
// so nothing is queried here.
CRealtimeStreamCtrl::CRealtimeStreamCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CRealtimeStreamCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CRealtimeStreamCtrl::OnImplPreRelease));
}

CRealtimeStreamCtrl::~CRealtimeStreamCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded",
                                     HostHandler(this, &CRealtimeStreamCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CRealtimeStreamCtrl::OnImplPreRelease));
    // Stops the timer and the window-closing signal before m_closing is set, so no tick or drop
    // races the teardown below.
    OnImplPreRelease();

    // A frame-decoded call under way takes the manager's mutex: it is waited for with no
    // lock held. One that starts after the flag returns at once, so the detaches below,
    // which wait for the calls they cut off, never wait for a lock held here. Modes taken
    // off their windows are out of the manager's map: their closes are waited for instead,
    // up to the deadline.
    m_closing.store(true);
    DrainRetiredPlayModes();
    DrainModuleTasks();

    // The handler is rebuilt from this object and method, so it compares equal to the one each
    // mode was given in ConnectRealVideoByID.
    const IPlayMode::FrameDecodedHandler handler(this, &CRealtimeStreamCtrl::OnFrameDecoded);
    // Closes still running past the deadline call this control no more.
    ForEachClosingMode([&handler](IPlayMode* mode) { mode->DetachFrameDecoded(handler); });
    // Pending modes are swapped out under both locks so no frame callback or connect can add to or
    // read the list while they are retired.
    std::vector<std::shared_ptr<CRealVideoMode>> pending;
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        if (m_playerMgr) {
            // Modes that outlive the control must not call it any more.
            for (const auto& window : m_playerMgr->GetModeMap()) {
                for (const auto& entry : window.second) {
                    entry.second->DetachFrameDecoded(handler);
                }
            }
        }
        pending.swap(m_pendingModes);
    }
    // Their streams stop off this thread, with no lock held.
    for (std::shared_ptr<CRealVideoMode>& mode : pending) {
        mode->DetachFrameDecoded(handler);
        RetirePlayMode(std::move(mode));
    }
}

// Registration entry point: the host builds the control through Foundation under its type name.
void CRealtimeStreamCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CRealtimeStreamCtrl>(context, argument, Foundation::TypeName::CRealtimeStreamCtrl);
}

// Services may be missing; every later use checks its pointer. The timer is set at most once,
// guarded by m_timerId being 0.
void CRealtimeStreamCtrl::OnImplLoaded()
{
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_deviceMgr = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    m_recording = Foundation::QueryHostService<CRecordVideoCtrl>(m_context, Foundation::TypeName::CRecordVideoCtrl);
    if (m_timer && m_timerId == 0) {
        ITimer::Handler tick(this, &CRealtimeStreamCtrl::OnTimer);
        // A 1000 ms period means each countdown unit in m_countdowns is about one second.
        m_timerId = m_timer->SetTimer(tick, 1000);
    }
    // A window the host is about to close drops out of any pending switch, so it is never attached
    // later.
    Foundation::ConnectHostSignal(m_context, "preClosingWndVideoSignal",
                                  PreClosingHandler(this, &CRealtimeStreamCtrl::DropPendingWindow));
}

// Undoes OnImplLoaded, apart from the services it queried. Setting m_timerId to 0 lets a later
// load start a new timer.
void CRealtimeStreamCtrl::OnImplPreRelease()
{
    if (m_timer && m_timerId != 0) {
        m_timer->DestroyTimer(m_timerId);
        m_timerId = 0;
    }
    Foundation::DisconnectHostSignal(m_context, "preClosingWndVideoSignal",
                                     PreClosingHandler(this, &CRealtimeStreamCtrl::DropPendingWindow));
}

// Returns nullptr with no player manager, and a QMutexLocker given nullptr locks nothing, so
// callers need no separate check.
QMutex* CRealtimeStreamCtrl::ManagerMutex()
{
    return m_playerMgr ? m_playerMgr->GetMutex() : nullptr;
}

// Read only when a mode is built, so the setting affects later connects and leaves running streams
// as they are.
bool CRealtimeStreamCtrl::SetHardwareDecoding(bool enable)
{
    m_hardwareDecoding.store(enable);
    return true;
}

// False for any mode that is not a CRealVideoMode, including nullptr.
bool CRealtimeStreamCtrl::DecoderStreamOf(IPlayMode* mode)
{
    auto* live = dynamic_cast<CRealVideoMode*>(mode);
    return live != nullptr && live->GetDecoderStream();
}

// 0 when the recording control is absent.
int CRealtimeStreamCtrl::RecordStateOf(int winID)
{
    return m_recording ? m_recording->GetRecordState(winID) : 0;
}

// Turns count up from 1, so 0 can mean "no reservation" to ConnectRealVideoByID. A closing control
// hands out 0.
uint64_t CRealtimeStreamCtrl::ReserveTurn(int winID)
{
    QMutexLocker lock(&m_lock);
    if (m_closing.load()) {
        return 0;
    }
    const uint64_t turn = ++m_lastTurn;
    m_opening[winID] = turn;
    return turn;
}

// Erases only a matching turn, so a newer open on the same window keeps its entry.
void CRealtimeStreamCtrl::ReleaseTurn(int winID, uint64_t turn)
{
    QMutexLocker lock(&m_lock);
    auto opening = m_opening.find(winID);
    if (opening != m_opening.end() && opening->second == turn) {
        m_opening.erase(opening);
    }
}

// Returns true when the window was served or moved on without this call, and false when there is
// no device, the control is closing, the open failed, or the window was stopped meanwhile.
bool CRealtimeStreamCtrl::ConnectRealVideoByID(int channel, int slaveChannel, int streamType, int protocol, int winID,
                                               int timeout, bool decoderStream, uint64_t reservedTurn)
{
    TOLVANE_INFO(kLogModule, "Tolvane::CRealtimeStreamCtrl::ConnectRealVideoByID",
                 "View:" << winID << "ch:" << channel << " stream:" << streamType << " Protocol:" << protocol);
    IDevice* device = m_deviceMgr ? m_deviceMgr->GetCurrentDevice() : nullptr;
    if (device == nullptr || !m_playerMgr) {
        TOLVANE_WARN(kLogModule, "Tolvane::CRealtimeStreamCtrl::ConnectRealVideoByID", "No Device!");
        // A reservation made earlier with ReserveTurn must not stay in m_opening, or
        // IsWindowStarting would report the window as starting.
        if (reservedTurn != 0) {
            ReleaseTurn(winID, reservedTurn);
        }
        return false;
    }

    // Decided and reserved under the locks: the window's turn, the old mode's fate, the new mode.
    uint64_t turn = 0;
    bool seamless = false;
    std::shared_ptr<CRealVideoMode> mode;
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        if (m_closing.load()) {
            return false;
        }
        // A newer reservation or a disconnect replaced this one, so the caller's request is stale
        // and nothing is opened.
        if (reservedTurn != 0) {
            auto reserved = m_opening.find(winID);
            if (reserved == m_opening.end() || reserved->second != reservedTurn) {
                return true;  // the window went on meanwhile
            }
        }
        // Clears any earlier pending switch and turn for this window. A window therefore waits on
        // at most one pending mode, which DropPendingWindowLocked relies on.
        DropPendingWindowLocked(winID);
        {
            std::lock_guard<std::mutex> countdownLock(m_countdownLock);
            // The countdown in seconds that OnTimer spends before it gives up on the window's
            // picture.
            m_countdowns[winID] = timeout;
        }

        // A mode already opening the same channel is shared. A streamType of -1 matches any stream
        // type. The window simply joins it and waits for its first frame.
        for (const std::shared_ptr<CRealVideoMode>& pending : m_pendingModes) {
            if (pending->GetChannel() == channel && (streamType == -1 || pending->GetStreamType() == streamType)) {
                pending->AddPendingWindow(winID);
                if (decoderStream) {
                    pending->SetDecoderStream(true);
                }
                return true;
            }
        }

        IPlayMode* old = m_playerMgr->GetPlayMode(winID, ModeId::RealVideo);
        if (old != nullptr) {
            PlayFrameRecord record;
            // A decoder stream never switches seamlessly. An old mode with no picture yet is
            // detached at once, since it has nothing to keep showing.
            if (!decoderStream && old->GetFrameRecord(&record, 0)) {
                seamless = true;  // the old mode keeps showing until the new one has a picture
            } else {
                m_playerMgr->DetachPlayMode(winID, old, false);
            }
        }

        void* handle = m_sorquin ? m_sorquin->GetWindowHandle(winID) : nullptr;
        mode = MakePlayMode<CRealVideoMode>(m_context, decoderStream, handle, m_hardwareDecoding.load());
        if (!m_securityKey.empty()) {
            mode->SetSecurityKey(m_securityKey.c_str());
        }
        // The turn that the post-open check compares against. It replaces any turn reserved by the
        // caller.
        turn = ++m_lastTurn;
        m_opening[winID] = turn;
    }

    // The device may hold the open for long: no lock is held that another window's call takes.
    const bool connected = mode->ConnectRealVideo(device, channel, slaveChannel, streamType, protocol);

    // Set when another open took the window during this one's open. Such a call counts as handled
    // and returns true.
    bool superseded = false;
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        auto opening = m_opening.find(winID);
        // Current only if no stop, drop or newer open touched the window's entry while the device
        // was opening.
        const bool current = opening != m_opening.end() && opening->second == turn && !m_closing.load();
        superseded = opening != m_opening.end() && opening->second != turn;
        if (current) {
            m_opening.erase(opening);
        }
        if (current && connected) {
            mode->AttachFrameDecoded(IPlayMode::FrameDecodedHandler(this, &CRealtimeStreamCtrl::OnFrameDecoded));
            // The old mode stays attached. OnFrameDecoded attaches this one in its place once it
            // has a picture.
            if (seamless) {
                mode->AddPendingWindow(winID);
                m_pendingModes.push_back(mode);
            } else {
                m_playerMgr->AttachPlayMode(winID, mode.get());
            }
            return true;
        }
    }
    // A failed open that is no longer wanted is freed when the last shared_ptr goes; only a live
    // stream needs retiring.
    if (!connected) {
        return false;  // the mode goes with this share
    }
    // The window was stopped, closed, logged out of or given a newer source meanwhile: the
    // stream that opened stops on the closing threads, as a detached mode's does.
    TOLVANE_INFO(kLogModule, "Tolvane::CRealtimeStreamCtrl::ConnectRealVideoByID",
                 "View:" << winID << " changed while its stream opened; the stream stops");
    RetirePlayMode(std::move(mode));
    return superseded;
}

// True while an open is in flight for the window or the window waits on a pending mode.
bool CRealtimeStreamCtrl::IsWindowStarting(int winID)
{
    QMutexLocker lock(&m_lock);
    if (m_opening.count(winID) != 0) {
        return true;
    }
    for (const std::shared_ptr<CRealVideoMode>& mode : m_pendingModes) {
        const std::vector<int> windows = mode->GetPendingWindows();
        if (std::find(windows.begin(), windows.end(), winID) != windows.end()) {
            return true;
        }
    }
    return false;
}

// Slot for "preClosingWndVideoSignal". It takes only m_lock, as DropPendingWindowLocked requires.
void CRealtimeStreamCtrl::DropPendingWindow(int winID)
{
    QMutexLocker lock(&m_lock);
    DropPendingWindowLocked(winID);
}

// Each in-flight open then finds no entry for its turn and retires its own mode. Every parked mode
// is retired here.
void CRealtimeStreamCtrl::DropPendingWindows()
{
    QMutexLocker lock(&m_lock);
    m_opening.clear();  // their opens file nothing
    std::vector<std::shared_ptr<CRealVideoMode>> modes;
    modes.swap(m_pendingModes);
    for (std::shared_ptr<CRealVideoMode>& mode : modes) {
        RetirePlayMode(std::move(mode));
    }
}

// Caller holds m_lock. Erasing the turn makes any open under way retire its stream. The window is
// taken off the first pending mode that lists it.
void CRealtimeStreamCtrl::DropPendingWindowLocked(int winID)
{
    m_opening.erase(winID);  // an open under way files nothing
    for (auto it = m_pendingModes.begin(); it != m_pendingModes.end(); ++it) {
        const std::shared_ptr<CRealVideoMode> mode = *it;
        const std::vector<int> windows = mode->GetPendingWindows();
        if (std::find(windows.begin(), windows.end(), winID) == windows.end()) {
            continue;
        }
        // A shared pending mode stays alive for its other windows; only the last window's removal
        // retires it.
        if (windows.size() > 1) {
            mode->RemovePendingWindow(winID);
        } else {
            m_pendingModes.erase(it);
            RetirePlayMode(mode);
        }
        return;
    }
}

// Returns true if a mode was detached, or if only an open was in flight, which the drop has
// cancelled; otherwise false.
bool CRealtimeStreamCtrl::DisConnectRealVideoByID(int winID)
{
    TOLVANE_INFO(kLogModule, "Tolvane::CRealtimeStreamCtrl::DisConnectRealVideoByID", "wiewID:" << winID);
    if (!m_playerMgr) {
        return false;
    }
    QMutexLocker managerLock(m_playerMgr->GetMutex());
    bool wasOpening = false;
    {
        // An open under way files nothing, and a switch waiting for its picture takes no window.
        QMutexLocker lock(&m_lock);
        wasOpening = m_opening.count(winID) != 0;
        DropPendingWindowLocked(winID);
    }
    IPlayMode* mode = m_playerMgr->GetPlayMode(winID, ModeId::RealVideo);
    if (mode == nullptr) {
        return wasOpening;
    }
    m_playerMgr->DetachPlayMode(winID, mode, false);
    return true;
}

// Fires on decoded frames, but acts only once the mode can give a frame record. It then detaches
// itself, so each mode reports its first picture once.
void CRealtimeStreamCtrl::OnFrameDecoded(IPlayMode* mode, long /*port*/)
{
    PlayFrameRecord record;
    if (m_closing.load() || mode == nullptr || !mode->GetFrameRecord(&record, 0)) {
        return;
    }
    mode->DetachFrameDecoded(IPlayMode::FrameDecodedHandler(this, &CRealtimeStreamCtrl::OnFrameDecoded));

    Json::Value report(Json::arrayValue);
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        auto pending = std::find_if(m_pendingModes.begin(), m_pendingModes.end(),
                                    [mode](const std::shared_ptr<CRealVideoMode>& m) { return m.get() == mode; });
        // A parked mode found here completes its switch: each waiting window's old mode is
        // detached, then the new one is attached and reported.
        if (pending != m_pendingModes.end()) {
            const std::shared_ptr<CRealVideoMode> live = *pending;
            m_pendingModes.erase(pending);
            // New windows join a pending mode only under the control's lock, held here.
            const std::vector<int> windows = live->GetPendingWindows();
            live->ClearPendingWindows();
            for (int winID : windows) {
                if (m_playerMgr) {
                    m_playerMgr->DetachPlayMode(winID, nullptr, true);
                    m_playerMgr->AttachPlayMode(winID, live.get());
                }
                report.append(ReportEntry(winID, live.get(), kStreamKey, live->GetStreamTypeName(), 0));
            }
        } else {
            // A directly attached mode just reports its first picture for every window it shows
            // in.
            const char* key = DecoderStreamOf(mode) ? kDecoderStreamKey : kStreamKey;
            for (int winID : mode->GetWindows()) {
                report.append(ReportEntry(winID, mode, key, mode->GetStreamTypeName(), 0));
            }
        }
    }
    if (!report.empty()) {
        SendReport(report);
    }
}

// The first pass works only on windows waiting on pending modes. Each tick spends one unit of a
// window's countdown, and at below 1 the window is dropped. For example, a timeout of 2 passes
// ticks at 2 and 1, then expires on the third tick.
int CRealtimeStreamCtrl::OnTimer(uint64_t /*timerId*/)
{
    // Countdowns of windows waiting for a starting mode.
    std::set<int> waiting;
    {
        QMutexLocker lock(&m_lock);
        std::vector<int> expired;
        for (const std::shared_ptr<CRealVideoMode>& mode : m_pendingModes) {
            for (int winID : mode->GetPendingWindows()) {
                std::lock_guard<std::mutex> countdownLock(m_countdownLock);
                int& left = m_countdowns[winID];
                if (left < 1) {
                    expired.push_back(winID);
                } else {
                    --left;
                    waiting.insert(winID);
                }
            }
        }
        for (int winID : expired) {
            DropPendingWindowLocked(winID);
        }
    }

    // The open modes are taken by reference under the manager's mutex and sampled after it:
    // a traffic sample asks the device, which may stall.
    std::vector<std::pair<int, PlayModeRef>> open;
    if (m_playerMgr) {
        QMutexLocker managerLock(m_playerMgr->GetMutex());
        // A copy, so detaches during the walk do not invalidate this iteration.
        const IPlayerMgr::ModeMap map = m_playerMgr->GetModeMap();
        for (const auto& window : map) {
            const int winID = window.first;
            // Earlier windows of this walk may have changed the map: look the mode up again.
            const IPlayerMgr::WindowModes* modes = m_playerMgr->GetWindowModes(winID);
            if (modes == nullptr) {
                continue;
            }
            auto found = modes->find(ModeId::RealVideo);
            if (found == modes->end()) {
                continue;
            }
            // A window the window service no longer knows is disconnected instead of reported.
            if (m_sorquin && !m_sorquin->IsWindowValid(winID)) {
                DisConnectRealVideoByID(winID);
                continue;
            }
            if (found->second->IsOpen()) {
                // A reference keeps the mode alive for sampling after the manager's mutex is
                // released.
                if (PlayModeRef mode = RefOf(found->second)) {
                    open.emplace_back(winID, std::move(mode));
                }
            }
        }
    }
    Json::Value report(Json::arrayValue);
    std::vector<int> expired;
    for (const auto& entry : open) {
        const int winID = entry.first;
        CPlayMode* mode = entry.second.get();
        const long bitrate = mode->SampleBitrate();
        PlayFrameRecord record;
        const bool picture = mode->GetFrameRecord(&record, 0);
        const bool isWaiting = waiting.count(winID) != 0;
        bool justExpired = false;
        // Waiting windows already spent their unit in the first pass. Windows with a picture keep
        // their countdown.
        if (!isWaiting && !picture) {
            std::lock_guard<std::mutex> countdownLock(m_countdownLock);
            int& left = m_countdowns[winID];
            if (left < 1) {
                justExpired = true;
                expired.push_back(winID);
            } else {
                --left;
            }
        }
        const char* key = DecoderStreamOf(mode) ? kDecoderStreamKey : kStreamKey;
        // A window shows its stream type only once it has its own picture. "Error" marks the tick
        // its countdown ran out, and "Switching" covers the rest.
        const std::string stream = (!isWaiting && picture) ? mode->GetStreamTypeName()
                                   : justExpired           ? std::string("Error")
                                                           : std::string("Switching");
        report.append(ReportEntry(winID, mode, key, stream, bitrate));
        if (picture && m_sorquin) {
            m_sorquin->SetVideoState(winID, true);
        }
    }
    // Only non-empty when open had entries, and those exist only with a player manager, so
    // m_playerMgr is set here.
    if (!expired.empty()) {
        QMutexLocker managerLock(m_playerMgr->GetMutex());
        for (const auto& entry : open) {
            // A window whose mode was replaced meanwhile has its new mode's countdown.
            if (std::find(expired.begin(), expired.end(), entry.first) != expired.end()
                && m_playerMgr->GetPlayMode(entry.first, ModeId::RealVideo) == entry.second.get()) {
                m_playerMgr->DetachPlayMode(entry.first, nullptr, true);
            }
        }
    }
    if (!report.empty()) {
        SendReport(report);
    }
    return 1;
}

// Builds one window's report object. Width and height come from the mode's current frame record.
Json::Value CRealtimeStreamCtrl::ReportEntry(int winID, IPlayMode* mode, const char* streamKey,
                                             const std::string& stream, long bitrate)
{
    PlayFrameRecord record;
    mode->GetFrameRecord(&record, 0);
    Json::Value entry(Json::objectValue);
    entry["WinID"] = winID;
    entry["Width"] = record.width;
    entry["Height"] = record.height;
    entry["Bitrate"] = Json::Int64(bitrate);
    entry["FramesPerSecond"] = mode->GetFrameRate();
    entry["Compression"] = mode->GetEncodeTypeName();
    entry["RecordState"] = RecordStateOf(winID);
    entry[streamKey] = stream;
    return entry;
}

// The report goes to the web side and is also written to the log as text.
void CRealtimeStreamCtrl::SendReport(const Json::Value& report)
{
    Foundation::NotifyWebEvent(m_context, "DetailInfoEvent", report);
    TOLVANE_INFO(kLogModule, "Tolvane::CRealtimeStreamCtrl::SendReport", Foundation::JsonFastText(report));
}

}  // namespace Tolvane
