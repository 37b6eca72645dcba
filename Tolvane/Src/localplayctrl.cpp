/*
 * Drives local file playback for the host's windows. PlayFile creates a local play mode for a
 * window, attaches it to the player manager and starts one shared periodic timer. The pause,
 * resume, step, speed and close calls look that window's mode up again through the manager under
 * the manager's mutex. Services are fetched when the host signals that its implementation is
 * loaded, and the timer is stopped on pre-release or when this object is destroyed. Each tick
 * reports frame and progress details for every local mode as one ReturnLocalState event and closes
 * modes whose windows are no longer valid.
 */
#include "localplayctrl.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>

#include "localplaymode.h"
#include "logfacade.h"
#include "playermgr.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;

// Period handed to SetTimer for OnTimer.
constexpr int64_t kTickMs = 1000;

}  // namespace

CLocalPlayCtrl::CLocalPlayCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CLocalPlayCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease", HostHandler(this, &CLocalPlayCtrl::OnImplPreRelease));
}

CLocalPlayCtrl::~CLocalPlayCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CLocalPlayCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CLocalPlayCtrl::OnImplPreRelease));
    // Without a release notice the timer must still not call a freed service.
    OnImplPreRelease();
}

void CLocalPlayCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CLocalPlayCtrl>(context, argument, Foundation::TypeName::CLocalPlayCtrl);
}

void CLocalPlayCtrl::OnImplLoaded()
{
    Foundation::ConnectHostSignal(m_context, "DisConnectAllSignal",
                                  HostHandler(this, &CLocalPlayCtrl::OnDisconnectAll));
    // Any of the three services may be absent; each use below checks for null first.
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
}

void CLocalPlayCtrl::OnImplPreRelease()
{
    StopTimer();
    Foundation::DisconnectHostSignal(m_context, "DisConnectAllSignal",
                                     HostHandler(this, &CLocalPlayCtrl::OnDisconnectAll));
}

void CLocalPlayCtrl::StopTimer()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    // An id of 0 means no timer is running; resetting it lets the next PlayFile start a new one.
    if (m_timer && m_timerId != 0) {
        m_timer->DestroyTimer(m_timerId);
    }
    m_timerId = 0;
}

bool CLocalPlayCtrl::SetGpuFlag(bool flag)
{
    // Read only when PlayFile creates a new mode, so modes already playing keep the setting they
    // were created with.
    m_gpuFlag.store(flag);
    return true;
}

CLocalPlayMode* CLocalPlayCtrl::LocalModeOf(int winID)
{
    // Null when there is no manager, when the window has no mode, or when its mode is not a local
    // play mode.
    return m_playerMgr ? dynamic_cast<CLocalPlayMode*>(m_playerMgr->GetPlayMode(winID, ModeId::LocalPlay)) : nullptr;
}

bool CLocalPlayCtrl::PlayFile(int winID, const char* path)
{
    if (!m_playerMgr) {
        return false;
    }
    ClearWindowForSource(*m_playerMgr, winID, nullptr);
    // With no window service, the mode is created with a null handle.
    void* handle = m_sorquin ? m_sorquin->GetWindowHandle(winID) : nullptr;
    const std::shared_ptr<CLocalPlayMode> mode = MakePlayMode<CLocalPlayMode>(m_context, handle, m_gpuFlag.load());
    if (!mode->PlayLocalFile(path)) {
        return false;  // the mode goes with this share
    }
    // The mode is attached only after it has started playing, and StateChanged with state 1
    // follows the attach.
    m_playerMgr->AttachPlayMode(winID, mode.get());
    SendStateChanged(winID, 1);

    std::lock_guard<std::mutex> lock(m_timerLock);
    // One timer serves every window. It is created only when none is running, and closing a window
    // does not stop it.
    if (m_timer && m_timerId == 0) {
        ITimer::Handler tick(this, &CLocalPlayCtrl::OnTimer);
        m_timerId = m_timer->SetTimer(tick, kTickMs);
    }
    return true;
}

bool CLocalPlayCtrl::Pause(int winID)
{
    // A QMutexLocker on a null mutex locks nothing. Holding the manager mutex keeps the lookup and
    // the call under one lock; Resume, Step, SetSpeed and CloseWindowMode follow the same pattern.
    QMutexLocker lock(m_playerMgr ? m_playerMgr->GetMutex() : nullptr);
    CLocalPlayMode* mode = LocalModeOf(winID);
    return mode != nullptr && mode->Pause();
}

bool CLocalPlayCtrl::Resume(int winID)
{
    QMutexLocker lock(m_playerMgr ? m_playerMgr->GetMutex() : nullptr);
    CLocalPlayMode* mode = LocalModeOf(winID);
    return mode != nullptr && mode->Resume();
}

bool CLocalPlayCtrl::Step(int winID)
{
    QMutexLocker lock(m_playerMgr ? m_playerMgr->GetMutex() : nullptr);
    CLocalPlayMode* mode = LocalModeOf(winID);
    return mode != nullptr && mode->Step();
}

bool CLocalPlayCtrl::SetSpeed(int winID, float speed)
{
    QMutexLocker lock(m_playerMgr ? m_playerMgr->GetMutex() : nullptr);
    CLocalPlayMode* mode = LocalModeOf(winID);
    return mode != nullptr && mode->SetSpeed(speed);
}

bool CLocalPlayCtrl::CloseWindowMode(int winID)
{
    Json::Value state(Json::objectValue);
    {
        QMutexLocker lock(m_playerMgr ? m_playerMgr->GetMutex() : nullptr);
        CLocalPlayMode* mode = LocalModeOf(winID);
        if (mode == nullptr) {
            return false;
        }
        // The progress figures are read before DetachPlayMode, because the pointer is not used
        // after the detach.
        const int64_t played = mode->GetPlayedBytes();
        const int64_t total = mode->GetFileSize();
        m_playerMgr->DetachPlayMode(winID, mode, false);
        state["open"] = 0;
        state["playTime"] = Json::Int64(played);
        state["totalTime"] = Json::Int64(total);
        state["winID"] = winID;
    }
    // Both notifications go out after this call's lock is released, StateChanged with state 0
    // first.
    SendStateChanged(winID, 0);
    Foundation::NotifyWebEvent(m_context, "ReturnLocalState", state);
    return true;
}

void CLocalPlayCtrl::SendStateChanged(int winID, int state)
{
    Json::Value params(Json::objectValue);
    // channel 0 and streamtype -1 are fixed here; only state and winID vary.
    params["channel"] = 0;
    params["state"] = state;
    params["winID"] = winID;
    params["streamtype"] = -1;
    Foundation::NotifyWebEvent(m_context, "StateChanged", params);
}

Json::Value CLocalPlayCtrl::ProgressEntry(int winID, CLocalPlayMode* mode, bool* ok)
{
    Json::Value entry(Json::objectValue);
    PlayFrameRecord record;
    *ok = mode->GetPlayStatus() != IPlayMode::StatusClosed && mode->GetFrameRecord(&record, 0);
    if (!*ok) {
        return entry;
    }
    // The frame's fields read as a UTC date and time.
    const QDateTime moment(QDate(record.year, record.month, record.day),
                           QTime(record.hour, record.minute, record.second), Qt::UTC);
    entry["winID"] = winID;
    entry["width"] = record.width;
    entry["height"] = record.height;
    // A record whose fields do not form a valid date and time, such as a month of 0, gives an
    // empty time string and msecs of 0; otherwise msecs is stored as a double.
    entry["time"] = moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString()
                                     : std::string();
    entry["msecs"] = moment.isValid() ? static_cast<double>(moment.toMSecsSinceEpoch()) : 0.0;
    entry["playTime"] = Json::Int64(mode->GetPlayedBytes());
    entry["totalTime"] = Json::Int64(mode->GetFileSize());
    return entry;
}

int CLocalPlayCtrl::OnTimer(uint64_t /*timerId*/)
{
    if (!m_playerMgr) {
        return 1;
    }
    Json::Value progress(Json::arrayValue);
    {
        // The manager mutex is held for the whole pass. CloseWindowMode locks it again on the same
        // thread, so that mutex must allow recursive locking.
        QMutexLocker lock(m_playerMgr->GetMutex());
        // The map is taken by value, so closing a window during the loop does not disturb the
        // iteration.
        const IPlayerMgr::ModeMap map = m_playerMgr->GetModeMap();
        for (const auto& window : map) {
            const int winID = window.first;
            // Looked up again: closing an earlier window may have changed the map.
            CLocalPlayMode* mode = LocalModeOf(winID);
            if (mode == nullptr) {
                continue;
            }
            // A window that the window service no longer knows has its mode closed and detached
            // instead of reported.
            if (m_sorquin && !m_sorquin->IsWindowValid(winID)) {
                CloseWindowMode(winID);
                continue;
            }
            bool ok = false;
            Json::Value entry = ProgressEntry(winID, mode, &ok);
            if (ok) {
                progress.append(entry);
            }
        }
    }
    // No event is sent on a tick with nothing to report.
    if (!progress.empty()) {
        Foundation::NotifyWebEvent(m_context, "ReturnLocalState", progress);
    }
    return 1;
}

}  // namespace Tolvane
