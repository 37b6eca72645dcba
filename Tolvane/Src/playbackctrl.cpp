/*
 * Plays device recordings in video windows through CPlaybackMode objects kept in the player
 * manager's map, one per window. Host services arrive on ImplComLoaded, which also arms the
 * one-second progress timer; ImplComPreRelease and the destructor disarm it. Window controls go
 * through WithMode or ControlMode, which take a shared reference to the mode under the manager's
 * mutex and act on it after releasing that mutex; ControlMode also holds the mode's controls. The
 * play group's id, reference window, direction and speed sit under m_groupLock. A new mode's first
 * shown frame is reported once, through m_awaitingFirstFrame, and the mode joins an open group
 * paused.
 */
#include "playbackctrl.h"

#include <cmath>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>

#include "logfacade.h"
#include "moduletasks.h"
#include "playmoderetire.h"
#include "playbackmode.h"
#include "playlibrary.h"

// Log lines of this service name the module "Playback" and the source "PlaybackCtrl".
#define PLAYBACKCTRL_LOG(level, function, streamed)                                                   \
    do {                                                                                              \
        std::ostringstream playbackLogText_;                                                          \
        playbackLogText_ << streamed;                                                                 \
        ::Tolvane::LogFacade::level("Playback", playbackLogText_.str(), "PlaybackCtrl", __LINE__,     \
                                    "Tolvane::CPlaybackCtrl::" function);                             \
    } while (0)

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using PreClosingHandler = fastdelegate::FastDelegate<void(int)>;

// The text of a JSON value for the debug log, with surrounding whitespace trimmed.
QString CompactText(const Json::Value& value)
{
    return QString::fromStdString(Foundation::JsonFastText(value)).trimmed();
}

}  // namespace

CPlaybackCtrl::CPlaybackCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    PLAYBACKCTRL_LOG(info, "CPlaybackCtrl", "CPlaybackCtrl");
    // Only the two host signals are connected here; the services are queried and the timer is
    // armed when the implementation reports itself loaded.
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CPlaybackCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease", HostHandler(this, &CPlaybackCtrl::OnImplPreRelease));
}

CPlaybackCtrl::~CPlaybackCtrl()
{
    PLAYBACKCTRL_LOG(info, "~CPlaybackCtrl", "~CPlaybackCtrl");
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CPlaybackCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CPlaybackCtrl::OnImplPreRelease));
    // Stops the progress timer and disconnects the pre-closing signal, once the two signals above
    // can no longer call in.
    OnImplPreRelease();
    // First-frame calls under way end before the modes are let go of (see the live-stream
    // control); later ones return at once. Modes taken off their windows are closing on
    // threads of their own, out of the manager's map where the handler is detached below:
    // their closes are waited for, up to the deadline.
    m_closing.store(true);
    // Both waits run after m_closing is set, so a first-frame call made while they wait returns at
    // once.
    DrainRetiredPlayModes();
    DrainModuleTasks();
    const IPlayMode::FrameDecodedHandler firstFrame(this, &CPlaybackCtrl::OnFirstFrame);
    // Closes still running past the deadline call this service no more.
    ForEachClosingMode([&firstFrame](IPlayMode* mode) { mode->DetachFrameDecoded(firstFrame); });
    if (m_playerMgr) {
        // Modes that outlive the service must not call it any more.
        const IPlayMode::FrameDecodedHandler& handler = firstFrame;
        QMutexLocker managerLock(ManagerMutex());
        // Only each window's playback mode carries this service's handler; the window's other
        // modes are left as they are.
        for (const auto& window : m_playerMgr->GetModeMap()) {
            auto found = window.second.find(ModeId::Playback);
            if (found != window.second.end()) {
                found->second->DetachFrameDecoded(handler);
            }
        }
    }
    // The services are let go of last, after every use of the manager above.
    m_playerMgr = Foundation::CSharedPtr<IPlayerMgr>();
    m_timer = Foundation::CSharedPtr<ITimer>();
    m_deviceMgr = Foundation::CSharedPtr<IDeviceMgr>();
    m_sorquin = Foundation::CSharedPtr<ISorquin>();
}

void CPlaybackCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CPlaybackCtrl>(context, argument, Foundation::TypeName::CPlaybackCtrl);
}

void CPlaybackCtrl::OnImplLoaded()
{
    PLAYBACKCTRL_LOG(info, "OnImplLoaded", "OnImplLoaded");
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_deviceMgr = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    // Armed only once: a second loaded signal while m_timerId is still set adds no second timer.
    if (m_timer && m_timerId == 0) {
        ITimer::Handler tick(this, &CPlaybackCtrl::OnProgressTimer);
        m_timerId = m_timer->SetTimer(tick, kProgressIntervalMs);
    }
    Foundation::ConnectHostSignal(m_context, "preClosingWndVideoSignal",
                                  PreClosingHandler(this, &CPlaybackCtrl::OnPreClosingWnd));
}

void CPlaybackCtrl::OnImplPreRelease()
{
    // m_timerId is zeroed even without a timer service, so the next loaded signal arms a fresh
    // timer.
    if (m_timer && m_timerId != 0) {
        m_timer->DestroyTimer(m_timerId);
    }
    m_timerId = 0;
    Foundation::DisconnectHostSignal(m_context, "preClosingWndVideoSignal",
                                     PreClosingHandler(this, &CPlaybackCtrl::OnPreClosingWnd));
}

QMutex* CPlaybackCtrl::ManagerMutex()
{
    // Null without a manager; a QMutexLocker given null locks nothing, and ModeOf then answers
    // null anyway.
    return m_playerMgr ? m_playerMgr->GetMutex() : nullptr;
}

CPlaybackMode* CPlaybackCtrl::ModeOf(int winID)
{
    if (!m_playerMgr) {
        return nullptr;
    }
    // Null when the window has no mode under the playback id, or when that mode is not a
    // CPlaybackMode.
    return dynamic_cast<CPlaybackMode*>(m_playerMgr->GetPlayMode(winID, ModeId::Playback));
}

bool CPlaybackCtrl::SetGpuFlag(bool flag)
{
    // Read only when Playback builds a new mode, so modes already playing keep the flag they were
    // made with.
    m_gpuFlag.store(flag);
    return true;
}

int32_t CPlaybackCtrl::GetPlayGroup()
{
    QReadLocker lock(&m_groupLock);
    return m_playGroup;
}

int CPlaybackCtrl::GetReferenceWindow()
{
    QReadLocker lock(&m_groupLock);
    return m_referenceWindow;
}

// ---- playback ----

bool CPlaybackCtrl::Playback(int winID, const Json::Value& fileInfo, bool byTime)
{
    PLAYBACKCTRL_LOG(info, "Playback", Foundation::JsonFastText(fileInfo));
    IDevice* device = m_deviceMgr ? m_deviceMgr->GetCurrentDevice() : nullptr;
    // Without a current device, neither a new mode nor a re-target is tried.
    if (device == nullptr) {
        PLAYBACKCTRL_LOG(warn, "Playback", "Pls login first!");
        return false;
    }
    const Json::Value* speed = Foundation::JsonFind(fileInfo, "speed");
    // An absent or non-numeric speed plays forward: -2 plays in reverse, while 0 or a text value
    // plays forward.
    const bool reverse = speed != nullptr && Foundation::JsonIsNumber(*speed) && speed->asDouble() < 0.0;

    if (const std::shared_ptr<CPlaybackMode> mode = RefModeOf(winID)) {
        // Re-targeted holding the mode's reference, with no lock held: the device's answer may
        // take long, and other windows' calls go on meanwhile.
        const std::unique_lock<std::recursive_mutex> controls = mode->HoldControls();
        // reset false: the running port keeps its buffers and shown picture while the stream is
        // re-targeted.
        return mode->Playback(device, fileInfo, byTime, reverse, false);
    }
    if (!m_playerMgr) {
        return false;
    }
    void* handle = m_sorquin ? m_sorquin->GetWindowHandle(winID) : nullptr;
    // A new mode on the window's native handle, which is null without the window service.
    const std::shared_ptr<CPlaybackMode> mode = MakePlayMode<CPlaybackMode>(m_context, handle, m_gpuFlag.load());
    const IPlayMode::FrameDecodedHandler firstFrame(this, &CPlaybackCtrl::OnFirstFrame);
    {
        std::lock_guard<std::mutex> lock(m_firstFrameLock);
        // Registered before the handler is attached, so a first frame decoded during the start
        // below is still reported.
        m_awaitingFirstFrame.insert(mode.get());
    }
    mode->AttachFrameDecoded(firstFrame);
    // On failure both the handler and the registration are undone, so no pointer to the dropped
    // mode stays in the set.
    if (!mode->Playback(device, fileInfo, byTime, reverse, true)) {
        mode->DetachFrameDecoded(firstFrame);
        {
            std::lock_guard<std::mutex> lock(m_firstFrameLock);
            m_awaitingFirstFrame.erase(mode.get());
        }
        return false;  // the mode goes with this share
    }
    // Only a mode that started is handed to the manager for the window.
    m_playerMgr->AttachPlayMode(winID, mode.get());
    return true;
}

std::shared_ptr<CPlaybackMode> CPlaybackCtrl::RefModeOf(int winID)
{
    QMutexLocker managerLock(ManagerMutex());
    CPlaybackMode* mode = ModeOf(winID);
    // RefOf gives a shared reference that keeps the mode alive after the manager's mutex is
    // released.
    return mode != nullptr ? std::static_pointer_cast<CPlaybackMode>(RefOf(mode)) : nullptr;
}

template <class Action>
bool CPlaybackCtrl::WithMode(int winID, Action action)
{
    const std::shared_ptr<CPlaybackMode> mode = RefModeOf(winID);
    // The action runs only when a mode was found.
    return mode != nullptr && action(mode.get());
}

template <class Action>
bool CPlaybackCtrl::ControlMode(int winID, Action action)
{
    return WithMode(winID, [&action](CPlaybackMode* mode) {
        // The controls are a recursive mutex, so an action that reaches the mode's own controls
        // again on this thread does not block.
        const std::unique_lock<std::recursive_mutex> controls = mode->HoldControls();
        return action(mode);
    });
}

std::optional<bool> CPlaybackCtrl::PauseGroup(bool pause)
{
    QReadLocker lock(&m_groupLock);
    if (m_playGroup == 0) {
        return std::nullopt;
    }
    // A nonzero result from the player call counts as success.
    return PLAY_CALL(m_context, PLAY_PausePlayGroup, m_playGroup, pause ? 1 : 0) != 0;
}

void CPlaybackCtrl::LeaveGroup(IPlayMode* mode)
{
    QReadLocker lock(&m_groupLock);
    if (m_playGroup != 0) {
        PLAY_CALL(m_context, PLAY_DelFromPlayGroup, m_playGroup, mode->GetPort());
    }
}

bool CPlaybackCtrl::Pause(int winID)
{
    return ControlMode(winID, [this](CPlaybackMode* mode) {
        // In a group the whole group pauses, and the window's own mode is not paused separately.
        if (const std::optional<bool> grouped = PauseGroup(true)) {
            return *grouped;
        }
        return mode->Pause(true);
    });
}

bool CPlaybackCtrl::Resume(int winID)
{
    return ControlMode(winID, [this](CPlaybackMode* mode) {
        // The group's answer is ignored; the window's own resume decides the result.
        PauseGroup(false);
        return mode->Resume();
    });
}

bool CPlaybackCtrl::StepForward(int winID)
{
    return ControlMode(winID, [this, winID](CPlaybackMode* mode) { return Step(winID, mode, true); });
}

bool CPlaybackCtrl::StepBackward(int winID)
{
    return ControlMode(winID, [this, winID](CPlaybackMode* mode) { return Step(winID, mode, false); });
}

// In a group, a mode playing the other way turns first; the reference window steps the group.
bool CPlaybackCtrl::Step(int winID, CPlaybackMode* mode, bool forward)
{
    // Both step paths go through the mode, which turns its stream first when it plays the other
    // way.
    const auto stepMode = [mode, forward] { return forward ? mode->StepForward() : mode->StepBackward(); };
    QReadLocker lock(&m_groupLock);
    if (m_playGroup == 0) {
        return stepMode();
    }
    // IsReverse equal to forward means the mode plays against the step; its own step turns it
    // round before the group steps.
    if (mode->IsReverse() == forward) {
        stepMode();
    }
    // Only the reference window moves the group; other windows answer true after at most turning.
    if (winID == m_referenceWindow) {
        if (m_groupReverse == forward
            && PLAY_CALL(m_context, PLAY_SetPlayGroupDirection, m_playGroup, forward ? 0 : 1) != 0) {
            // The cached direction changes only when the player accepted it, so a refused call is
            // tried again on the next step.
            m_groupReverse = !forward;
        }
        PLAY_CALL(m_context, PLAY_StepPlayGroup, m_playGroup);
    }
    // True even when the group's step call fails.
    return true;
}

bool CPlaybackCtrl::SetSpeed(int winID, float speed)
{
    return ControlMode(winID, [this, speed](CPlaybackMode* mode) {
        // deferred true: the mode applies the speed when its next picture is shown.
        if (!mode->SetSpeed(speed, true)) {
            return false;
        }
        QReadLocker lock(&m_groupLock);
        if (m_playGroup != 0) {
            // The group takes the sign as its direction and the size as its speed: -2 on a forward
            // group at speed 1 first sets reverse, then speed 2.
            const bool wantReverse = speed < 0.0f;
            if (wantReverse != m_groupReverse
                && PLAY_CALL(m_context, PLAY_SetPlayGroupDirection, m_playGroup, wantReverse ? 1 : 0) != 0) {
                m_groupReverse = wantReverse;
            }
            const float absolute = std::fabs(speed);
            if (m_groupSpeed != absolute
                && PLAY_CALL(m_context, PLAY_SetPlayGroupSpeed, m_playGroup, absolute) != 0) {
                // Cached only on success, like the direction above.
                m_groupSpeed = absolute;
            }
        }
        return true;
    });
}

bool CPlaybackCtrl::SeekByTime(int winID, int year, int month, int day, int hour, int minute, int second)
{
    return ControlMode(winID, [year, month, day, hour, minute, second](CPlaybackMode* mode) {
        return mode->SeekByTime(year, month, day, hour, minute, second);
    });
}

// ---- play group ----

bool CPlaybackCtrl::SetPlayRefWin(int winID, bool enable)
{
    if (!enable) {
        QWriteLocker lock(&m_groupLock);
        if (m_playGroup == 0) {
            return true;
        }
        // A group that the player refuses to close stays recorded, so a later disable can try
        // again.
        if (PLAY_CALL(m_context, PLAY_ClosePlayGroup, m_playGroup) == 0) {
            return false;
        }
        m_playGroup = 0;
        m_referenceWindow = -1;
        return true;
    }

    // The manager's mutex is taken before the group lock, the order every method here keeps.
    QMutexLocker managerLock(ManagerMutex());
    QWriteLocker lock(&m_groupLock);
    if (m_playGroup != 0) {
        m_referenceWindow = winID;
        return true;
    }
    // A zero id means the player opened no group.
    const int32_t group = PLAY_CALL(m_context, PLAY_OpenPlayGroup);
    if (group == 0) {
        return false;
    }
    if (m_playerMgr) {
        for (const auto& window : m_playerMgr->GetModeMap()) {
            auto found = window.second.find(ModeId::Playback);
            // Closed modes, and windows without a playback mode, stay out of the group.
            if (found == window.second.end() || found->second->GetPlayStatus() == IPlayMode::StatusClosed) {
                continue;
            }
            if (PLAY_CALL(m_context, PLAY_AddToPlayGroup, group, found->second->GetPort()) == 0) {
                // One refused port undoes the whole group: it is closed, and no state changes.
                PLAY_CALL(m_context, PLAY_ClosePlayGroup, group);
                return false;
            }
        }
    }
    // A new group plays forward at normal speed.
    m_playGroup = group;
    m_referenceWindow = winID;
    m_groupReverse = false;
    m_groupSpeed = 1.0f;
    return true;
}

bool CPlaybackCtrl::CloseWindowMode(int winID)
{
    return WithMode(winID, [this, winID](CPlaybackMode* mode) {
        LeaveGroup(mode);
        m_playerMgr->DetachPlayMode(winID, mode, false);
        return true;
    });
}

void CPlaybackCtrl::OnPreClosingWnd(int winID)
{
    WithMode(winID, [this](CPlaybackMode* mode) {
        LeaveGroup(mode);
        return true;
    });
}

// ---- progress ----

Json::Value CPlaybackCtrl::FrameEntry(int winID, const PlayFrameRecord& record)
{
    // The record's fields are read as a UTC time; an impossible one, such as month 0, is invalid.
    const QDateTime time(QDate(record.year, record.month, record.day),
                         QTime(record.hour, record.minute, record.second), Qt::UTC);
    Json::Value entry(Json::objectValue);
    entry["winID"] = winID;
    entry["width"] = record.width;
    entry["height"] = record.height;
    // An invalid time gives an empty text and 0 milliseconds instead of failing the entry.
    entry["time"] = time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString() : "";
    entry["msecs"] = time.isValid() ? static_cast<double>(time.toMSecsSinceEpoch()) : 0.0;
    return entry;
}

void CPlaybackCtrl::OnFirstFrame(IPlayMode* mode, long)
{
    PlayFrameRecord record;
    // With no frame record yet, this returns without touching the set, so the handler stays
    // attached and a later frame reports.
    if (m_closing.load() || mode == nullptr || !mode->GetFrameRecord(&record, 0)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_firstFrameLock);
        // Erasing is the one-shot gate: of two concurrent calls for a mode, only the one that
        // removes it goes on, and a mode that Playback already gave up on is ignored.
        if (m_awaitingFirstFrame.erase(mode) == 0) {
            return;
        }
    }
    // Once claimed, the handler detaches itself, so later frames of this mode never call back.
    mode->DetachFrameDecoded(IPlayMode::FrameDecodedHandler(this, &CPlaybackCtrl::OnFirstFrame));
    if (mode->GetPlayStatus() == IPlayMode::StatusClosed) {
        return;
    }
    Json::Value report(Json::arrayValue);
    for (int winID : mode->GetWindows()) {
        report.append(FrameEntry(winID, record));
    }
    {
        // A window that starts while the group plays joins it paused.
        QReadLocker lock(&m_groupLock);
        if (m_playGroup != 0) {
            if (auto* playback = dynamic_cast<CPlaybackMode*>(mode)) {
                // Paused at once rather than on a later frame, so the new port enters the group
                // paused.
                playback->Pause(false);
            }
            // The port joins even when the cast fails; a mode of another kind joins without being
            // paused.
            PLAY_CALL(m_context, PLAY_AddToPlayGroup, m_playGroup, mode->GetPort());
        }
    }
    if (!report.empty()) {
        Foundation::NotifyWebEvent(m_context, "PlayProcessInfo", report);
        qDebug().noquote() << CompactText(report);
    }
}

int CPlaybackCtrl::OnProgressTimer(uint64_t)
{
    if (!m_playerMgr) {
        // The answer 1 keeps the timer armed, even before the manager exists.
        return 1;
    }
    Json::Value report(Json::arrayValue);
    {
        QMutexLocker managerLock(ManagerMutex());
        for (const auto& window : m_playerMgr->GetModeMap()) {
            const int winID = window.first;
            if (window.second.find(ModeId::Playback) == window.second.end()) {
                continue;
            }
            CPlaybackMode* mode = ModeOf(winID);
            if (mode == nullptr) {
                continue;  // closed by an earlier window of this walk
            }
            if (m_sorquin && !m_sorquin->IsWindowValid(winID)) {
                // CloseWindowMode takes the manager's mutex again through RefModeOf, on this
                // thread that already holds it, so that mutex must let one thread take it twice.
                CloseWindowMode(winID);
                continue;
            }
            PlayFrameRecord record;
            // A closed mode, or one with no frame yet, is left out of this tick's report.
            if (mode->GetPlayStatus() == IPlayMode::StatusClosed || !mode->GetFrameRecord(&record, 0)) {
                continue;
            }
            Json::Value entry = FrameEntry(winID, record);
            // The end is reported on every tick for as long as the feed stays ended and the port's
            // buffers stay empty.
            if (mode->IsDecodeEnd()) {
                entry["fileInfo"] = mode->GetEndedFileInfo();
                entry["status"] = "end";
                qDebug().noquote() << "****** DecodeEnd" << CompactText(entry);
            }
            report.append(entry);
        }
    }
    // An empty walk sends nothing to the page.
    if (!report.empty()) {
        Foundation::NotifyWebEvent(m_context, "PlayProcessInfo", report);
        qDebug().noquote() << CompactText(report);
    }
    return 1;
}

}  // namespace Tolvane
