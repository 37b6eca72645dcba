/*
 * Runs the intelligent-video service: it answers four JSON methods registered with the host,
 * reacts to host, device and view signals, and polls window overlays for events every 500 ms. Each
 * configured window lives in m_windows, keyed by winID. Signal handlers and methods update that
 * record under the window lock, then hand it to DecideWindowState, and RunDeviceActions makes the
 * device requests it names once the manager's mutex is released. Services are looked up in
 * OnImplLoaded, and signals and the timer are dropped in OnImplPreRelease. The destructor also
 * calls OnImplPreRelease before it drains rule loads, detaches mode handlers and stops both worker
 * threads.
 */
#include "ivsframeanalyctrl.h"

#include <mutex>

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <osdmanager.h>

#include "ivslocks.h"
#include "jsonhelper.h"
#include "logfacade.h"
#include "playmoderetire.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using ConnectionHandler = fastdelegate::FastDelegate<void(long, const char*, long)>;
using FishCalibrateHandler = fastdelegate::FastDelegate<void(int, bool)>;

// The type setAIConfig configures first, with CityConfig's settings, whenever the page asks for
// any other type.
constexpr const char kCityType[] = "AITtpeCity";
// A rule load makes up to three device requests of 3 s each.
constexpr std::chrono::milliseconds kRuleLoadDeadline{10000};

// True when `config` has member `name` that is an object with a bool "Enable"; its value.
bool ReadEnable(const Json::Value& config, const char* name, bool* enable)
{
    // Both lookups must succeed and the flag must be a JSON bool: {"TraceRule":{"Enable":1}} gives
    // false and leaves *enable as it was.
    const Json::Value* part = Foundation::JsonFind(config, name);
    const Json::Value* flag = part != nullptr ? Foundation::JsonFind(*part, "Enable") : nullptr;
    if (flag == nullptr || !flag->isBool()) {
        return false;
    }
    *enable = flag->asBool();
    return true;
}

// All four parts are enabled, so this config passes both ReadEnable checks in ConfigureWindow and
// sets switches 0 and 1 to true.
Json::Value CityConfig()
{
    Json::Value on(Json::objectValue);
    on["Enable"] = true;
    Json::Value config(Json::objectValue);
    config["TraceRule"] = on;
    config["BoardRule"] = on;
    config["Mask"] = on;
    config["CrowMask"] = on;
    return config;
}

Json::Value ToJson(const QVariant& value)
{
    Json::Value out;
    CJsonHelper::ConvertQVarianToJson(value, out);
    return out;
}

}  // namespace

CIVSFrameAnalyCtrl::CIVSFrameAnalyCtrl(HostContext* context, const char* /*argument*/)
    : m_context(context),
      m_eventCallback(this, &CIVSFrameAnalyCtrl::OnEventData),
      m_configCallback(this, &CIVSFrameAnalyCtrl::OnConfigChange),
      m_ruleLoadTarget(std::make_shared<RuleLoadTarget>())
{
    // Rule loads started later reach the service only through this pointer, which the destructor
    // sets to null under the target's lock.
    m_ruleLoadTarget->ctrl = this;
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CIVSFrameAnalyCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CIVSFrameAnalyCtrl::OnImplPreRelease));

    static const char* const kConfigNames[] = {"winID", "type", "config"};
    // Each method wrapper is kept in m_methods, which owns it, and is registered under its page
    // name; the destructor deletes the wrappers only after both worker threads have stopped.
    m_methods.push_back(Foundation::MakeComMethod(this, &CIVSFrameAnalyCtrl::setAIConfig, kConfigNames, true));
    Foundation::RegisterHostMethod(m_context, "setAIConfig", m_methods.back());
    static const char* const kObjectNames[] = {"winID", "rect"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CIVSFrameAnalyCtrl::getAIObjectId, kObjectNames, true));
    Foundation::RegisterHostMethod(m_context, "getAIObjectId", m_methods.back());
    static const char* const kSlaveNames[] = {"winID", "enable"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CIVSFrameAnalyCtrl::setOpenSlaveMode, kSlaveNames, true));
    Foundation::RegisterHostMethod(m_context, "setOpenSlaveMode", m_methods.back());
    static const char* const kCrowdNames[] = {"winID", "mode", "enable"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CIVSFrameAnalyCtrl::setCrowdMode, kCrowdNames, true));
    Foundation::RegisterHostMethod(m_context, "setCrowdMode", m_methods.back());

    // Both workers start last, once the callbacks, methods and rule-load target are set; the
    // destructor wakes and joins them through m_stop and their semaphores.
    m_eventThread.Start(fastdelegate::FastDelegate0<>(this, &CIVSFrameAnalyCtrl::EventWorker));
    m_configThread.Start(fastdelegate::FastDelegate0<>(this, &CIVSFrameAnalyCtrl::ConfigWorker));
}

CIVSFrameAnalyCtrl::~CIVSFrameAnalyCtrl()
{
    {
        // Waits at most for a load filing what it fetched; the loads still asking the device
        // end without touching the service.
        std::lock_guard<std::mutex> lock(m_ruleLoadTarget->lock);
        m_ruleLoadTarget->ctrl = nullptr;
    }
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded",
                                     HostHandler(this, &CIVSFrameAnalyCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CIVSFrameAnalyCtrl::OnImplPreRelease));
    // Drops the remaining host signals and the poll timer; if OnImplPreRelease already ran, the
    // exchange on m_deviceSignalsConnected keeps the device signals from being disconnected twice.
    OnImplPreRelease();
    // Close returns false when loads outlive kRuleLoadDeadline; the destructor logs this and
    // carries on either way.
    if (!m_rulePool.Close(kRuleLoadDeadline)) {
        qWarning() << "CIVSFrameAnalyCtrl: rule loads still run as the service goes";
    }
    // Modes taken off their windows are out of the manager's map, where the handlers are
    // detached below: their closes are waited for, up to the deadline.
    DrainRetiredPlayModes();
    // Closes still running past the deadline call this service no more.
    ForEachClosingMode([this](IPlayMode* mode) { DetachModeHandlers(mode); });

    {
        // No mode keeps a handler of a service that is gone.
        QMutexLocker manager(ManagerMutex());
        // Every mode the manager still files loses this service's stream and draw handlers; the
        // manager's mutex keeps the map still during the walk.
        if (m_playerMgr) {
            for (const auto& window : m_playerMgr->GetModeMap()) {
                for (const auto& mode : window.second) {
                    if (mode.second != nullptr) {
                        DetachModeHandlers(mode.second);
                    }
                }
            }
        }
        // The window lock is taken inside the manager's mutex, following the lock order; clearing
        // m_windows takes every window's overlay with it.
        QWriteLocker lock(&m_windowLock);
        m_windows.clear();
        m_fishEye.clear();
    }
    DetachRuleConfigs();
    {
        QWriteLocker lock(&m_ruleLock);
        // The write lock keeps ApplyEventData from reading m_channelRules while the subscriptions
        // are ended and the map is cleared.
        for (const auto& entry : m_channelRules) {
            UnsubscribeAnalyseEvents(entry.first, entry.second.slaveChannel, entry.second.handle);
        }
        m_channelRules.clear();
    }
    // m_stop is set before each semaphore release, so the woken worker sees it and leaves; each
    // Wait joins its thread before the method wrappers are deleted.
    m_stop.store(true);
    m_configSemaphore.release();
    m_configThread.Wait();
    m_eventSemaphore.release();
    m_eventThread.Wait();
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CIVSFrameAnalyCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CIVSFrameAnalyCtrl>(context, argument, Foundation::TypeName::CIVSFrameAnalyCtrl);
}

// ---- host signals ----

void CIVSFrameAnalyCtrl::OnImplLoaded()
{
    // The three services are looked up each time the implementation loads, and any of them may
    // come back empty; the code below checks each one before using it.
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_deviceMgr = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);

    Foundation::ConnectHostSignal(m_context, "attachPlayModeSignal",
                                  PlayModeSignalHandler(this, &CIVSFrameAnalyCtrl::OnAttachPlayMode));
    Foundation::ConnectHostSignal(m_context, "preClosingWndVideoSignal",
                                  PreClosingWndHandler(this, &CIVSFrameAnalyCtrl::OnPreClosingWnd));
    // exchange(true) connects the device signals only when they are not already connected, so a
    // second load does not connect the handlers twice.
    if (!m_deviceSignalsConnected.exchange(true)) {
        Foundation::ConnectHostSignal(m_context, "DeviceDisconnect",
                                      ConnectionHandler(this, &CIVSFrameAnalyCtrl::OnDeviceDisconnect));
        Foundation::ConnectHostSignal(m_context, "DeviceHaveReConnect",
                                      ConnectionHandler(this, &CIVSFrameAnalyCtrl::OnDeviceReconnect));
    }
    Foundation::ConnectHostSignal(m_context, "ViewNodeChange",
                                  SorquinViewNodeHandler(this, &CIVSFrameAnalyCtrl::OnViewNodeChange));
    Foundation::ConnectHostSignal(m_context, "FISH_Calibrate",
                                  FishCalibrateHandler(this, &CIVSFrameAnalyCtrl::OnFishCalibrate));

    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    // A timer is made only when none is running; the host then calls PollEvents every 500 ms.
    if (m_timer && m_timerID == 0) {
        ITimer::Handler poll(this, &CIVSFrameAnalyCtrl::PollEvents);
        m_timerID = m_timer->SetTimer(poll, 500);
    }
}

void CIVSFrameAnalyCtrl::OnImplPreRelease()
{
    Foundation::DisconnectHostSignal(m_context, "attachPlayModeSignal",
                                     PlayModeSignalHandler(this, &CIVSFrameAnalyCtrl::OnAttachPlayMode));
    Foundation::DisconnectHostSignal(m_context, "preClosingWndVideoSignal",
                                     PreClosingWndHandler(this, &CIVSFrameAnalyCtrl::OnPreClosingWnd));
    // The device's own signals are let go of here, once: the device may be gone by the
    // time this service is destroyed.
    if (m_deviceSignalsConnected.exchange(false)) {
        Foundation::DisconnectHostSignal(m_context, "DeviceDisconnect",
                                         ConnectionHandler(this, &CIVSFrameAnalyCtrl::OnDeviceDisconnect));
        Foundation::DisconnectHostSignal(m_context, "DeviceHaveReConnect",
                                         ConnectionHandler(this, &CIVSFrameAnalyCtrl::OnDeviceReconnect));
    }
    Foundation::DisconnectHostSignal(m_context, "ViewNodeChange",
                                     SorquinViewNodeHandler(this, &CIVSFrameAnalyCtrl::OnViewNodeChange));
    Foundation::DisconnectHostSignal(m_context, "FISH_Calibrate",
                                     FishCalibrateHandler(this, &CIVSFrameAnalyCtrl::OnFishCalibrate));
    // DestroyTimer is skipped when no timer service was found; the ID is reset either way, so the
    // next OnImplLoaded starts a fresh poll.
    if (m_timer) {
        m_timer->DestroyTimer(m_timerID);
    }
    m_timerID = 0;
    m_timer = Foundation::CSharedPtr<ITimer>();
}

void CIVSFrameAnalyCtrl::OnAttachPlayMode(int winID, IPlayMode* mode)
{
    QMutexLocker manager(ManagerMutex());
    // The mode is used only while the manager's mutex is held and the manager still files it. A
    // null mode is allowed and sets the window's channels to -1.
    if (mode != nullptr && !ModeIsFiled(mode)) {
        return;  // already gone again
    }
    {
        QWriteLocker lock(&m_windowLock);
        // Only windows already configured through setAIConfig are tracked; signals for any other
        // window are ignored.
        auto record = m_windows.find(winID);
        if (record == m_windows.end()) {
            return;
        }
        record->second.channel = mode ? mode->GetChannel() : -1;
        record->second.slaveChannel = mode ? mode->GetSlaveChannel() : -1;
    }
    // With channel -1 (a null mode), DecideWindowState finds no channel window and erases the
    // record.
    const DeviceActions actions = DecideWindowState(winID, mode);
    // The decision is made under the mutex; the device requests it names are made after unlocking.
    manager.unlock();
    RunDeviceActions(actions);
}

void CIVSFrameAnalyCtrl::OnPreClosingWnd(int winID)
{
    QMutexLocker manager(ManagerMutex());
    IPlayMode* mode = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
    {
        QWriteLocker lock(&m_windowLock);
        auto record = m_windows.find(winID);
        if (record == m_windows.end()) {
            return;
        }
        // The entries are cleared before the decision, so DecideWindowState judges the window
        // without its configuration.
        record->second.ClearEntries();
        record->second.updateEnable(QString());
    }
    const DeviceActions actions = DecideWindowState(winID, mode);
    manager.unlock();
    RunDeviceActions(actions);
}

void CIVSFrameAnalyCtrl::OnDeviceDisconnect(long /*loginID*/, const char* /*ip*/, long /*port*/)
{
    {
        QWriteLocker lock(&m_ruleLock);
        // The handles stay in m_channelRules after the unsubscribe, because OnDeviceReconnect uses
        // a non-zero handle to know which channels to subscribe again.
        for (const auto& entry : m_channelRules) {
            UnsubscribeAnalyseEvents(entry.first, entry.second.slaveChannel, entry.second.handle);
        }
    }
    DetachRuleConfigs();
}

void CIVSFrameAnalyCtrl::OnDeviceReconnect(long /*loginID*/, const char* /*ip*/, long /*port*/)
{
    QWriteLocker lock(&m_ruleLock);
    for (auto& entry : m_channelRules) {
        if (entry.second.handle != 0) {
            UnsubscribeAnalyseEvents(entry.first, entry.second.slaveChannel, entry.second.handle);
            // The old handle is ended first. A failed subscribe stores 0, which also leaves that
            // channel out of the next reconnect.
            entry.second.handle = SubscribeAnalyseEvents(entry.first, entry.second.slaveChannel);
        }
    }
    bool configured = false;
    {
        QReadLocker windows(&m_windowLock);
        configured = !m_windows.empty();
    }
    // Rule configs are attached again only while some window is configured, as in
    // RunDeviceActions, which attaches them only when m_windows is non-empty.
    if (configured) {
        AttachRuleConfigs();
    }
}

void CIVSFrameAnalyCtrl::OnViewNodeChange(int /*node*/, enum __ViewListEvent event)
{
    QWriteLocker lock(&m_windowLock);
    if (event == ViewNodeLeft) {
        // The count goes up by one when a view node joins and down by one when it leaves. Every
        // overlay gets the new value, and DecideWindowState passes it to any overlay it
        // reconfigures.
        --m_splitCount;
    } else if (event == ViewNodeJoined) {
        ++m_splitCount;
    }
    for (auto& record : m_windows) {
        if (OSDManager* overlay = record.second.Overlay()) {
            overlay->setSplitCount(m_splitCount.load());
        }
    }
}

void CIVSFrameAnalyCtrl::OnFishCalibrate(int winID, bool calibrated)
{
    QWriteLocker lock(&m_windowLock);
    // The state is kept even for windows that are not configured yet; PollModeEvents skips any
    // window marked as calibrated.
    m_fishEye[winID] = calibrated;
    auto record = m_windows.find(winID);
    if (record != m_windows.end() && record->second.Overlay() != nullptr) {
        record->second.Overlay()->setFishEyeStatus(calibrated);
    }
}

// ---- JSON methods ----

bool CIVSFrameAnalyCtrl::setAIConfig(int winID, std::string type, Json::Value config)
{
    // Any type other than kCityType first configures the city type with CityConfig, and that
    // result is not checked. The answer returned is the one for the requested type.
    if (type != kCityType) {
        ConfigureWindow(winID, QString::fromLatin1(kCityType), CityConfig());
    }
    return ConfigureWindow(winID, QString::fromStdString(type), config);
}

bool CIVSFrameAnalyCtrl::ConfigureWindow(int winID, const QString& type, const Json::Value& config)
{
    AIConfigEntry entry;
    // switches[0] is TraceRule's Enable and switches[1] is BoardRule's; a config missing either as
    // a bool is refused before any state changes.
    if (!ReadEnable(config, "TraceRule", &entry.switches[0]) || !ReadEnable(config, "BoardRule", &entry.switches[1])) {
        return false;
    }
    entry.config = config;

    DeviceActions actions;
    {
        QMutexLocker manager(ManagerMutex());
        IPlayMode* mode = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
        {
            QWriteLocker lock(&m_windowLock);
            // operator[] creates the record when the window is new, which is how windows enter
            // m_windows.
            AIManager& record = m_windows[winID];
            record.SetEntry(type, entry);
            record.channel = mode ? mode->GetChannel() : -1;
            record.slaveChannel = mode ? mode->GetSlaveChannel() : -1;
        }
        // Without an open mode, the record is stored with channels of -1 and no decision is made;
        // OnAttachPlayMode decides once a mode arrives.
        if (mode != nullptr) {
            actions = DecideWindowState(winID, mode);
        }
    }
    RunDeviceActions(actions);

    // The record is read again after the decision, which may have erased it; an erased window, or
    // one with neither the trace nor the rules flag, turns the overlay state off.
    bool drawsOverlays = false;
    {
        QReadLocker lock(&m_windowLock);
        auto record = m_windows.find(winID);
        drawsOverlays = record != m_windows.end() && (record->second.Flags().trace || record->second.Flags().rules);
    }
    if (m_sorquin) {
        m_sorquin->SetOverlayState(winID, drawsOverlays);
    }
    return true;
}

Json::Value CIVSFrameAnalyCtrl::getAIObjectId(int winID, Json::Value rect)
{
    // rect must be a two-element array [x, y]; anything else gives a null answer.
    if (!rect.isArray() || rect.size() != 2) {
        return Json::Value();
    }
    // The JSON type itself: 20.0 is a real, not an integer.
    const Json::Value& x = rect[0];
    const Json::Value& y = rect[1];
    const auto integral = [](const Json::Value& v) {
        // Ints are accepted, and so are uints that fit an int: 20 passes, while 20.0 and
        // 3000000000 do not.
        return (v.type() == Json::intValue && v.isInt()) || (v.type() == Json::uintValue && v.isInt());
    };
    if (!integral(x) || !integral(y)) {
        return Json::Value();
    }
    QVariant answer;
    {
        QReadLocker lock(&m_windowLock);
        auto record = m_windows.find(winID);
        if (record == m_windows.end() || record->second.Overlay() == nullptr) {
            return Json::Value();
        }
        // The point goes to the overlay as a list of two ints. The window lock is held only during
        // the overlay call, and the conversion to JSON is done after it is released.
        QVariant point(QVariantList{QVariant(x.asInt()), QVariant(y.asInt())});
        answer = record->second.Overlay()->getAIObjectId(point);
    }
    return ToJson(answer);
}

Json::Value CIVSFrameAnalyCtrl::setOpenSlaveMode(int winID, bool enable)
{
    QReadLocker lock(&m_windowLock);
    auto record = m_windows.find(winID);
    // A null answer means there is no such window or it has no overlay; otherwise the overlay's
    // answer is returned as it is.
    if (record == m_windows.end() || record->second.Overlay() == nullptr) {
        return Json::Value();
    }
    return Json::Value(record->second.Overlay()->setOpenSlaveMode(enable));
}

bool CIVSFrameAnalyCtrl::setCrowdMode(int winID, int mode, bool enable)
{
    QWriteLocker lock(&m_windowLock);
    auto record = m_windows.find(winID);
    if (record == m_windows.end()) {
        return false;
    }
    // A known window without an overlay still answers true, even though the mode is not applied.
    if (OSDManager* overlay = record->second.Overlay()) {
        overlay->setCrowdMode(mode, enable);
    }
    return true;
}

// ---- event poll ----

int CIVSFrameAnalyCtrl::PollEvents(uint64_t /*timerID*/)
{
    std::vector<std::pair<std::string, Json::Value>> events;
    {
        // The module's one timer thread never waits here: a tick that finds the modes busy
        // leaves the events to the next one.
        QMutex* mutex = ManagerMutex();
        // With no player manager there is no mutex, so nothing is locked; m_playerMgr is then
        // empty and the walk below is skipped.
        std::unique_lock<QMutex> manager;
        if (mutex != nullptr) {
            manager = std::unique_lock<QMutex>(*mutex, std::try_to_lock);
            if (!manager.owns_lock()) {
                return 1;
            }
        }
        // Only the modes of the current device are polled.
        IDevice* device = CurrentDevice();
        if (device != nullptr && m_playerMgr) {
            for (IPlayMode* mode : m_playerMgr->GetDeviceModes(device)) {
                if (mode != nullptr) {
                    PollModeEvents(mode, events);
                }
            }
        }
    }
    // Events are sent after the manager's mutex is released, in the order PollModeEvents collected
    // them.
    for (const auto& event : events) {
        Foundation::NotifyWebEvent(m_context, event.first.c_str(), event.second);
    }
    return 1;
}

void CIVSFrameAnalyCtrl::PollModeEvents(IPlayMode* mode, std::vector<std::pair<std::string, Json::Value>>& events)
{
    // The mode's window-list lock is held across the whole walk, so the list cannot change while
    // each window is read.
    ModeReadLocker modeLock(mode);
    for (int w : mode->GetWindows()) {
        QVariant event, mask, crowd;
        QMap<QString, QVariant> rules;
        bool hasEvent = false, hasRule = false, hasMask = false, hasCrowd = false;
        AIFlags flags;
        {
            QReadLocker lock(&m_windowLock);
            auto record = m_windows.find(w);
            if (record == m_windows.end() || record->second.Overlay() == nullptr) {
                continue;
            }
            auto fish = m_fishEye.find(w);
            // Windows that OnFishCalibrate marked as calibrated are skipped entirely.
            if (fish != m_fishEye.end() && fish->second) {
                continue;
            }
            OSDManager* overlay = record->second.Overlay();
            // All four overlay reads and the flags are taken under one read lock; the JSON work
            // and queuing happen after the lock is released.
            hasEvent = overlay->getEvent(event);
            hasRule = overlay->getRule(rules);
            hasMask = overlay->getMaskEvent(mask);
            hasCrowd = overlay->getCrowMaskEvent(crowd);
            flags = record->second.Flags();
        }
        const auto push = [&](const char* name, const QVariant& value) {
            const Json::Value json = ToJson(value);
            // size() is 0 for null values and for empty arrays and objects, so an event with
            // nothing in it is not sent.
            if (json.size() == 0) {
                return;
            }
            Json::Value params(Json::objectValue);
            params["events"] = json;
            params["WinID"] = w;
            // Only mask events are also written to the debug log.
            if (std::string(name) == "notifyMaskEvent") {
                qDebug().noquote() << QString::fromStdString(Foundation::JsonFastText(params)).trimmed();
            }
            events.emplace_back(name, params);
        };
        // Each kind is sent only when the overlay had one and the window's flag for it is on; the
        // board flag gates face events.
        if (hasCrowd && flags.crowdMask) {
            push("notifyCrowMaskEvent", crowd);
        }
        if (hasMask && flags.mask) {
            push("notifyMaskEvent", mask);
        }
        if (hasEvent && flags.board) {
            push("FaceEvent", event);
        }
        if (hasRule && flags.rules) {
            Json::Value params(Json::objectValue);
            // Each rule table becomes a member of "events" under its key, and null tables are left
            // out. The event is sent only if at least one table remains.
            for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
                const Json::Value value = ToJson(it.value());
                if (!value.isNull()) {
                    params["events"][it.key().toUtf8().toStdString()] = value;
                }
            }
            if (params.isMember("events")) {
                params["WinID"] = w;
                events.emplace_back("notifyAnalyseRule", params);
            }
        }
    }
}

// ---- helpers ----

IDevice* CIVSFrameAnalyCtrl::CurrentDevice()
{
    return m_deviceMgr ? m_deviceMgr->GetCurrentDevice() : nullptr;
}

QMutex* CIVSFrameAnalyCtrl::ManagerMutex()
{
    // Null when no player manager is known; QMutexLocker given a null mutex locks nothing.
    return m_playerMgr ? m_playerMgr->GetMutex() : nullptr;
}

bool CIVSFrameAnalyCtrl::ModeIsFiled(IPlayMode* mode)
{
    if (!m_playerMgr) {
        return false;
    }
    // A linear walk over every window's modes; callers hold the manager's mutex, so the map stays
    // still during the walk.
    for (const auto& window : m_playerMgr->GetModeMap()) {
        for (const auto& filed : window.second) {
            if (filed.second == mode) {
                return true;
            }
        }
    }
    return false;
}

OSDManager* CIVSFrameAnalyCtrl::OverlayOf(int winID)
{
    QReadLocker lock(&m_windowLock);
    auto record = m_windows.find(winID);
    return record != m_windows.end() ? record->second.Overlay() : nullptr;
}

bool CIVSFrameAnalyCtrl::HasWindow(int winID)
{
    QReadLocker lock(&m_windowLock);
    return m_windows.count(winID) != 0;
}

AIFlags CIVSFrameAnalyCtrl::FlagsOf(int winID)
{
    QReadLocker lock(&m_windowLock);
    auto record = m_windows.find(winID);
    // An unknown window gives default-constructed flags.
    return record != m_windows.end() ? record->second.Flags() : AIFlags();
}

}  // namespace Tolvane
