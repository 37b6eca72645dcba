// Device side of the intelligent-video service: rule tables, rule-change notifications,
// the per-channel event subscription and the two workers that apply what the device sends.

#include <algorithm>

#include <QReadLocker>
#include <QMutexLocker>
#include <QThread>
#include <QWriteLocker>

#include <foundation/JsonRead.h>

#include <osdmanager.h>

#include "ivsframeanalyctrl.h"
#include "ivslocks.h"

namespace Tolvane {

namespace {

// These names share their index with the needed and fetched arrays and with m_ruleHandles. Indexes
// 0 and 1 are per-channel tables; index 2 is the single global table, which is fetched without a
// channel.
constexpr const char* kRuleNames[3] = {"VideoAnalyseRule", "AIDisplayRule", "GlobalAIDisplayRule"};
constexpr int kRequestTimeoutMs = 3000;

Json::Value AnalyseFilter(int channel, int slaveChannel)
{
    Json::Value filter(Json::objectValue);
    filter["Channels"].append(channel);
    // A negative slave channel is left out, so the filter then lists one channel.
    if (slaveChannel >= 0) {
        filter["Channels"].append(slaveChannel);
    }
    filter["NeedData"] = true;
    filter["Flags"].append("Event");
    filter["Flags"].append("Manual");
    filter["Paths"].append("LocalPath");
    filter["Internal"] = 1;
    filter["Events"].append("All");
    filter["Events"].append("*");
    return filter;
}

Json::Value FileProcRequest(const char* method, int channel, int slaveChannel)
{
    Json::Value request(Json::objectValue);
    request["method"] = method;
    request["params"]["filter"] = AnalyseFilter(channel, slaveChannel);
    // proc counts channels from 1, so channel 0 gives proc 1.
    request["params"]["proc"] = channel + 1;
    return request;
}

// The "table" member of a notification or answer's "params"; null when absent.
const Json::Value* FindTable(const Json::Value& message)
{
    // Any missing step, or a "params" that is not an object, gives null, so callers treat a
    // malformed message like one with no table.
    const Json::Value* params = Foundation::JsonFind(message, "params");
    if (params == nullptr || !params->isObject()) {
        return nullptr;
    }
    return Foundation::JsonFind(*params, "table");
}

// The channel's element of a table indexed by channel number; null when there is none.
Json::Value ChannelElement(const Json::Value& table, int channel)
{
    // A negative channel, a channel past the end, or a non-array table gives a null value. Once
    // stored as a rule, that null marks the slot as still to load in RulesToLoad.
    if (table.isArray() && channel >= 0 && static_cast<Json::ArrayIndex>(channel) < table.size()) {
        return table[static_cast<Json::ArrayIndex>(channel)];
    }
    return Json::Value();
}

// The table of a configuration as the device answers it; null when it does not.
Json::Value FetchConfig(IDevice* device, const char* name, int channel)
{
    Json::Value request(Json::objectValue);
    request["method"] = "configManager.getConfig";
    request["params"]["name"] = name;
    request["params"]["onlyLocal"] = true;
    // With -1 the request carries no channel; the global rule is fetched this way.
    if (channel != -1) {
        request["params"]["channel"] = channel;
    }
    Json::Value answer;
    // A failed request and an answer without a table both give null, so the slot stays marked as
    // not yet loaded.
    if (!device->TransmitInfoForWeb(request, &answer, kRequestTimeoutMs)) {
        return Json::Value();
    }
    const Json::Value* table = FindTable(answer);
    return table != nullptr ? *table : Json::Value();
}

}  // namespace

// The loading mutex lets only one load run at a time per target. target->lock is released before
// the device is asked. ctrl is checked again afterwards, because the fetch runs without that lock.
void CIVSFrameAnalyCtrl::LoadChannelRules(const std::shared_ptr<RuleLoadTarget>& target,
                                          const Foundation::CSharedPtr<IDeviceMgr>& devices, int channel, int winID)
{
    if (channel == -1) {
        return;
    }
    std::lock_guard<std::mutex> loading(target->loading);
    bool needed[3] = {false, false, false};
    {
        std::lock_guard<std::mutex> lock(target->lock);
        // needed is filled only when the window is still present; otherwise nothing is fetched.
        if (target->ctrl == nullptr || !target->ctrl->RulesToLoad(channel, winID, needed)) {
            return;
        }
    }
    // The device's answers take their time: asked with nothing of the service held.
    IDevice* device = devices ? devices->GetCurrentDevice() : nullptr;
    Json::Value fetched[3];
    for (int i = 0; i < 3; ++i) {
        // With no device the value stays null, so ApplyChannelRules leaves the slot null and a
        // later load asks again.
        if (needed[i] && device != nullptr) {
            fetched[i] = FetchConfig(device, kRuleNames[i], i == 2 ? -1 : channel);
        }
    }
    std::lock_guard<std::mutex> lock(target->lock);
    if (target->ctrl != nullptr) {
        target->ctrl->ApplyChannelRules(channel, winID, fetched);
    }
}

bool CIVSFrameAnalyCtrl::RulesToLoad(int channel, int winID, bool needed[3])
{
    // A read lock is enough here, so several loads can check at once. For example, a channel never
    // seen before needs both channel rules, but it needs the global rule only while that rule is
    // null too.
    QReadLocker rules(&m_ruleLock);
    {
        // A window that left meanwhile needs no rules; its channel is not filed again.
        QReadLocker lock(&m_windowLock);
        if (m_windows.count(winID) == 0) {
            return false;
        }
    }
    const auto found = m_channelRules.find(channel);
    needed[0] = found == m_channelRules.end() || found->second.videoAnalyseRule.isNull();
    needed[1] = found == m_channelRules.end() || found->second.aiDisplayRule.isNull();
    needed[2] = m_globalDisplayRule.isNull();
    return true;
}

void CIVSFrameAnalyCtrl::ApplyChannelRules(int channel, int winID, const Json::Value fetched[3])
{
    // m_ruleLock is taken before m_windowLock, in the same order RulesToLoad uses.
    QWriteLocker rules(&m_ruleLock);
    {
        QReadLocker lock(&m_windowLock);
        if (m_windows.count(winID) == 0) {
            return;
        }
    }
    // operator[] creates the channel's entry if it is absent. From then on, config notifications
    // in ApplyConfigChange cover this channel.
    ChannelRules& channelRules = m_channelRules[channel];
    // A change the device notified meanwhile is newer than what was fetched.
    if (channelRules.videoAnalyseRule.isNull()) {
        channelRules.videoAnalyseRule = fetched[0];
    }
    if (channelRules.aiDisplayRule.isNull()) {
        channelRules.aiDisplayRule = fetched[1];
    }
    if (m_globalDisplayRule.isNull()) {
        m_globalDisplayRule = fetched[2];
    }
    // The read lock above was released before this, so the window is looked up again; it may have
    // gone in between.
    QWriteLocker lock(&m_windowLock);
    auto record = m_windows.find(winID);
    if (record == m_windows.end() || record->second.Overlay() == nullptr) {
        return;
    }
    OSDManager* overlay = record->second.Overlay();
    overlay->updateConfig(channelRules.videoAnalyseRule, kRuleNames[0]);
    overlay->updateConfig(channelRules.aiDisplayRule, kRuleNames[1]);
    overlay->updateConfig(m_globalDisplayRule, kRuleNames[2]);
    overlay->setChannel(channel);
    Json::Value init(Json::objectValue);
    init["captureEnable"] = true;
    init["CrowdDetectionEnable"] = true;
    overlay->updateConfig(init, "InitConfig");
}

void CIVSFrameAnalyCtrl::AttachRuleConfigs()
{
    QWriteLocker rules(&m_ruleLock);
    IDevice* device = CurrentDevice();
    if (device == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Only slots still holding 0 are attached, so a repeated call adds no second watch. If the
        // device returns 0, the slot is tried again on the next call.
        if (m_ruleHandles[i] == 0) {
            m_ruleHandles[i] = device->AttachConfigChange(kRuleNames[i], &m_configCallback, kRequestTimeoutMs);
        }
    }
}

void CIVSFrameAnalyCtrl::DetachRuleConfigs()
{
    QWriteLocker rules(&m_ruleLock);
    IDevice* device = CurrentDevice();
    for (long& handle : m_ruleHandles) {
        if (device != nullptr && handle != 0) {
            device->DetachConfigChange(handle);
        }
        // Each handle is reset to 0 even with no device, so a later AttachRuleConfigs attaches
        // afresh.
        handle = 0;
    }
}

long CIVSFrameAnalyCtrl::SubscribeAnalyseEvents(int channel, int slaveChannel)
{
    IDevice* device = CurrentDevice();
    if (device == nullptr || channel == -1) {
        return 0;
    }
    Json::Value answer;
    // Returns the device's subscription handle, or 0 when there is no device or no channel.
    return device->AttachTransmitInfo(FileProcRequest("snapManager.attachFileProc", channel, slaveChannel), &answer,
                                      &m_eventCallback, kRequestTimeoutMs);
}

bool CIVSFrameAnalyCtrl::UnsubscribeAnalyseEvents(int channel, int slaveChannel, long handle)
{
    IDevice* device = CurrentDevice();
    if (device == nullptr || channel == -1) {
        return false;
    }
    Json::Value answer;
    device->DetachTransmitInfo(handle, FileProcRequest("snapManager.detachFileProc", channel, slaveChannel), &answer,
                               0);
    // true means only that a device and a channel were present; the detach's own outcome is not
    // returned.
    return true;
}

// The texts are copied and queued for ConfigWorker rather than applied here. A null text becomes
// empty, then fails to parse in ApplyConfigChange and is dropped.
void CIVSFrameAnalyCtrl::OnConfigChange(long handle, const char* name, const char* text)
{
    ConfigItem item;
    item.handle = handle;
    item.name = name != nullptr ? name : "";
    item.text = text != nullptr ? text : "";
    {
        QWriteLocker lock(&m_configQueueLock);
        m_configQueue.append(std::move(item));
        // The item is counted under the queue lock and before the semaphore is released. So
        // WaitIdle never sees zero while an item is queued but not yet counted.
        m_busyItems.Change([](int& items) { ++items; });
    }
    m_configSemaphore.release();
}

void CIVSFrameAnalyCtrl::OnEventData(long handle, const char* text, const unsigned char* data, uint32_t length)
{
    EventItem item;
    item.handle = handle;
    item.text = text != nullptr ? text : "";
    if (data != nullptr && length > 0) {
        // The bytes are copied into the item, so the worker does not read the caller's buffer
        // after this returns.
        item.data.assign(data, data + length);
    }
    {
        QWriteLocker lock(&m_eventQueueLock);
        m_eventQueue.append(std::move(item));
        m_busyItems.Change([](int& items) { ++items; });
    }
    m_eventSemaphore.release();
}

void CIVSFrameAnalyCtrl::ConfigWorker()
{
    while (!m_stop.load()) {
        m_configSemaphore.acquire();
        // m_stop is checked again after acquire, so a release made while stopping ends the loop
        // instead of taking an item.
        if (m_stop.load()) {
            break;
        }
        ConfigItem item;
        {
            QWriteLocker lock(&m_configQueueLock);
            if (m_configQueue.isEmpty()) {
                // An empty queue goes back to waiting without ItemDone, since nothing was counted
                // for this release.
                continue;
            }
            item = m_configQueue.takeFirst();
        }
        ApplyConfigChange(item.handle, item.text);
        ItemDone();
    }
}

void CIVSFrameAnalyCtrl::EventWorker()
{
    while (!m_stop.load()) {
        m_eventSemaphore.acquire();
        if (m_stop.load()) {
            break;
        }
        EventItem item;
        {
            QWriteLocker lock(&m_eventQueueLock);
            if (m_eventQueue.isEmpty()) {
                continue;
            }
            item = m_eventQueue.takeFirst();
        }
        // An empty byte list is passed on as null with length 0.
        ApplyEventData(item.handle, item.text, item.data.empty() ? nullptr : item.data.data(),
                       static_cast<uint32_t>(item.data.size()));
        ItemDone();
    }
}

void CIVSFrameAnalyCtrl::ApplyConfigChange(long handle, const std::string& text)
{
    Json::Value parsed;
    // Handle 0 is refused first. Unattached slots in m_ruleHandles hold 0, so a 0 handle would
    // otherwise match one of them.
    if (handle == 0 || !Foundation::JsonParse(text, parsed)) {
        return;
    }
    const Json::Value* found = FindTable(parsed);
    if (found == nullptr) {
        return;
    }
    // The table is copied out of the parsed message before any lock is taken.
    const Json::Value table = *found;
    QMutexLocker manager(ManagerMutex());
    // Written here, so held for writing.
    QWriteLocker rules(&m_ruleLock);
    if (handle == m_ruleHandles[0] || handle == m_ruleHandles[1]) {
        const bool video = handle == m_ruleHandles[0];
        // Only channels already known are updated. Each takes its own element by channel number:
        // channel 2 takes table[2], and a channel past the table's end gets null, to be fetched
        // again by the next load.
        for (auto& entry : m_channelRules) {
            Json::Value& rule = video ? entry.second.videoAnalyseRule : entry.second.aiDisplayRule;
            rule = ChannelElement(table, entry.first);
            UpdateChannelOverlays(entry.first, rule, video ? kRuleNames[0] : kRuleNames[1]);
        }
    } else if (handle == m_ruleHandles[2]) {
        // The global rule goes to every window that has an overlay, whatever its channel.
        m_globalDisplayRule = table;
        QReadLocker lock(&m_windowLock);
        for (auto& record : m_windows) {
            if (OSDManager* overlay = record.second.Overlay()) {
                overlay->updateConfig(m_globalDisplayRule, kRuleNames[2]);
            }
        }
    }
}

// Called with m_ruleLock held. It updates each window of this channel's real-video play modes that
// has an overlay. m_windowLock is taken per window while the mode's read lock is held.
void CIVSFrameAnalyCtrl::UpdateChannelOverlays(int channel, const Json::Value& rule, const char* name)
{
    IDevice* device = CurrentDevice();
    if (device == nullptr || !m_playerMgr) {
        return;
    }
    for (IPlayMode* mode : m_playerMgr->GetChannelModes(device, channel, ModeId::RealVideo)) {
        if (mode == nullptr) {
            continue;
        }
        ModeReadLocker modeLock(mode);
        for (int w : mode->GetWindows()) {
            QReadLocker lock(&m_windowLock);
            auto record = m_windows.find(w);
            if (record != m_windows.end() && record->second.Overlay() != nullptr) {
                record->second.Overlay()->updateConfig(rule, name);
            }
        }
    }
}

long CIVSFrameAnalyCtrl::SubscriptionOf(int channel)
{
    QReadLocker rules(&m_ruleLock);
    auto entry = m_channelRules.find(channel);
    // 0 for a channel with no entry.
    return entry != m_channelRules.end() ? entry->second.handle : 0;
}

bool CIVSFrameAnalyCtrl::HasChannelRules(int channel)
{
    QReadLocker rules(&m_ruleLock);
    return m_channelRules.count(channel) != 0;
}

long CIVSFrameAnalyCtrl::RuleWatchOf(int index)
{
    QReadLocker rules(&m_ruleLock);
    // An index outside 0 to 2 gives 0, like an unattached slot.
    return index >= 0 && index < 3 ? m_ruleHandles[index] : 0;
}

void CIVSFrameAnalyCtrl::ItemDone()
{
    m_busyItems.Change([](int& items) { --items; });
}

bool CIVSFrameAnalyCtrl::WaitIdle(std::chrono::milliseconds limit)
{
    // All waits share one deadline, so together they take no longer than limit.
    const auto end = Foundation::CDeadline::In(limit);
    // Applying an item may start a rule load, and a rule load may queue items.
    for (;;) {
        if (!m_rulePool.Drain(end.Left())) {
            return false;
        }
        if (!m_busyItems.WaitUntil(end, [](int items) { return items == 0; })) {
            return false;
        }
        // Returns true only when, after both waits, the pool has nothing unfinished; otherwise it
        // drains and waits again.
        if (m_rulePool.Unfinished().empty()) {
            return true;
        }
    }
}

}  // namespace Tolvane
