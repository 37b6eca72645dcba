// Per-window state of the intelligent-video service and the frame path: stream data,
// drawing and device event data reaching the windows' overlays.

#include <QReadLocker>
#include <QMutexLocker>
#include <QWriteLocker>

#include <foundation/JsonRead.h>

#include <osdmanager.h>

#include "Memory/packet.h"
#include "Stream/mediaframe.h"
#include "ivsframeanalyctrl.h"
#include "ivslocks.h"
#include "jsonhelper.h"

namespace Tolvane {

bool CIVSFrameAnalyCtrl::HasChannelWindow(int channel, bool boardOnly)
{
    QReadLocker lock(&m_windowLock);
    return HasChannelWindowLocked(channel, boardOnly);
}

// Channel -1 means no open mode and never matches. With boardOnly, any window on the channel with
// the board flag counts. Otherwise the answer is the Any() of the first window on the channel, in
// winID order.
bool CIVSFrameAnalyCtrl::HasChannelWindowLocked(int channel, bool boardOnly) const
{
    if (channel == -1) {
        return false;
    }
    for (const auto& record : m_windows) {
        if (record.second.channel != channel) {
            continue;
        }
        if (!boardOnly) {
            return record.second.Flags().Any();
        }
        if (record.second.Flags().board) {
            return true;
        }
    }
    return false;
}

bool CIVSFrameAnalyCtrl::NeedsStreamData(int winID)
{
    QReadLocker lock(&m_windowLock);
    return NeedsStreamDataLocked(winID);
}

bool CIVSFrameAnalyCtrl::NeedsStreamDataLocked(int winID) const
{
    auto record = m_windows.find(winID);
    // The board flag alone does not ask for stream packets, because board windows are fed from
    // device event data in ApplyEventData.
    return record != m_windows.end() && record->second.Overlay() != nullptr && record->second.Flags().AnyButBoard();
}

void CIVSFrameAnalyCtrl::ApplyWindowState(int winID, IPlayMode* mode)
{
    DeviceActions actions;
    {
        // The decision is made under the manager's mutex, and the device requests are made after
        // it is released.
        QMutexLocker manager(ManagerMutex());
        actions = DecideWindowState(winID, mode);
    }
    RunDeviceActions(actions);
}

CIVSFrameAnalyCtrl::DeviceActions CIVSFrameAnalyCtrl::DecideWindowState(int winID, IPlayMode* mode)
{
    DeviceActions actions;
    // Locks are taken in the declared order: the rule lock, then the mode's window-list lock, then
    // the window lock.
    QWriteLocker rules(&m_ruleLock);
    ModeReadLocker modeLock(mode);
    bool connect = false;
    bool disconnect = false;
    {
        QWriteLocker lock(&m_windowLock);
        auto record = m_windows.find(winID);
        if (record == m_windows.end()) {
            return actions;
        }
        // From here on the actions are valid; for an unknown window, any stays false and
        // RunDeviceActions does nothing.
        actions.any = true;
        actions.winID = winID;
        const int ch = record->second.channel;
        actions.channel = ch;
        actions.slaveChannel = record->second.slaveChannel;
        if (ch != -1) {
            ChannelRules& channelRules = m_channelRules[ch];
            // A board window on the channel needs a subscription. When none remains, the handle is
            // zeroed here and its unsubscribe is left to RunDeviceActions.
            if (HasChannelWindowLocked(ch, true)) {
                actions.subscribe = channelRules.handle == 0;
            } else if (channelRules.handle != 0) {
                actions.unsubscribeHandle = channelRules.handle;
                actions.unsubscribeSlave = channelRules.slaveChannel;
                channelRules.handle = 0;
            }
        }
        // A window with channel -1 never passes this test, so a window whose mode has gone is
        // erased below.
        if (HasChannelWindowLocked(ch, false)) {
            connect = mode != nullptr;
            if (OSDManager* overlay = record->second.Overlay()) {
                // Every entry's config is sent to the overlay again, together with the current
                // split count.
                for (const auto& entry : record->second.Entries()) {
                    QVariantMap config;
                    CJsonHelper::JsonObjectToQVariantMap(entry.second.config, config);
                    overlay->setAiConfig(entry.first, config);
                    overlay->setSplitCount(m_splitCount.load());
                }
            }
            actions.loadRules = true;
            actions.attachRules = true;
        } else {
            m_windows.erase(record);  // its overlay goes with it
            // The channel's rules are dropped only when no window on that channel is left.
            if (!HasChannelWindowLocked(ch, false)) {
                m_channelRules.erase(ch);
            }
            // When the last window is gone, the global display rule is also dropped and the rule
            // configs are marked for detaching.
            if (m_windows.empty()) {
                actions.detachRules = true;
                m_globalDisplayRule = Json::Value();
            }
            // The mode's handlers are detached only if none of its windows is still configured.
            if (mode != nullptr) {
                disconnect = true;
                for (int w : mode->GetWindows()) {
                    if (m_windows.count(w) != 0) {
                        disconnect = false;
                    }
                }
            }
        }
    }
    // A detach waits for the handlers' running calls, which take the mode's window lock.
    modeLock.Unlock();
    // Detaching before attaching leaves the mode with a single attachment when the window was
    // already connected.
    if (connect) {
        DetachModeHandlers(mode);
        AttachModeHandlers(mode);
    } else if (disconnect) {
        DetachModeHandlers(mode);
    }
    return actions;
}

void CIVSFrameAnalyCtrl::RunDeviceActions(const DeviceActions& actions)
{
    if (!actions.any) {
        return;
    }
    // Device requests run under the rule lock only, so m_channelRules cannot change while they are
    // made.
    QWriteLocker rules(&m_ruleLock);
    if (actions.unsubscribeHandle != 0) {
        UnsubscribeAnalyseEvents(actions.channel, actions.unsubscribeSlave, actions.unsubscribeHandle);
    }
    // Re-checked: another window may have changed the channel since the decision.
    if (actions.subscribe && HasChannelWindow(actions.channel, true)) {
        ChannelRules& channelRules = m_channelRules[actions.channel];
        if (channelRules.handle == 0) {
            const long handle = SubscribeAnalyseEvents(actions.channel, actions.slaveChannel);
            // A failed subscribe (handle 0) leaves the channel unsubscribed, and a later decision
            // tries again.
            if (handle != 0) {
                channelRules.handle = handle;
                channelRules.slaveChannel = actions.slaveChannel;
            }
        }
    }
    if (actions.loadRules) {
        const int channel = actions.channel;
        const int winID = actions.winID;
        // The target and device manager are captured by value, so the load reaches the service
        // only through the target.
        m_rulePool.Start([target = m_ruleLoadTarget, devices = m_deviceMgr, channel,
                          winID] { LoadChannelRules(target, devices, channel, winID); },
                         "rule load");
    }
    bool empty = false;
    {
        QReadLocker lock(&m_windowLock);
        empty = m_windows.empty();
    }
    // Attach and detach are checked against the current window count, which may have changed since
    // the decision.
    if (actions.attachRules && !empty) {
        AttachRuleConfigs();
    }
    if (actions.detachRules && empty) {
        DetachRuleConfigs();
    }
}

void CIVSFrameAnalyCtrl::DetachModeHandlers(IPlayMode* mode)
{
    mode->DetachStreamData(IPlayMode::StreamDataHandler(this, &CIVSFrameAnalyCtrl::OnStreamData));
    mode->DetachFrameDraw(IPlayMode::FrameDrawHandler(this, &CIVSFrameAnalyCtrl::OnFrameDraw));
}

void CIVSFrameAnalyCtrl::AttachModeHandlers(IPlayMode* mode)
{
    mode->AttachStreamData(IPlayMode::StreamDataHandler(this, &CIVSFrameAnalyCtrl::OnStreamData));
    mode->AttachFrameDraw(IPlayMode::FrameDrawHandler(this, &CIVSFrameAnalyCtrl::OnFrameDraw));
}

void CIVSFrameAnalyCtrl::OnStreamData(IPlayMode* mode, char* buffer, long length)
{
    if (mode == nullptr || buffer == nullptr || length <= 0) {
        return;
    }
    // The mode's window list is copied under its lock, and each window then takes the window lock
    // for its own step only.
    ModeReadLocker modeLock(mode);
    const std::vector<int> windows = mode->GetWindows();
    // One packet over the caller's bytes: nothing copied, nothing freed.
    Tarvo::Memory::CPacket packet(buffer, static_cast<uint32_t>(length));
    for (int w : windows) {
        QReadLocker lock(&m_windowLock);
        auto record = m_windows.find(w);
        // Only windows whose flags need stream data get the packet, and every such window gets the
        // same packet.
        if (record != m_windows.end() && record->second.Overlay() != nullptr && NeedsStreamDataLocked(w)) {
            record->second.Overlay()->putPacket(packet);
        }
    }
}

void CIVSFrameAnalyCtrl::OnFrameDraw(long winID, long /*value*/, void* painter, void* rect)
{
    if (painter == nullptr || rect == nullptr) {
        return;
    }
    // A read lock lets different windows draw at the same time, while configuration changes wait.
    QReadLocker lock(&m_windowLock);
    auto record = m_windows.find(static_cast<int>(winID));
    if (record != m_windows.end() && record->second.Overlay() != nullptr) {
        record->second.Overlay()->draw(*static_cast<QPainter*>(painter), *static_cast<QRect*>(rect), 1, nullptr);
    }
}

void CIVSFrameAnalyCtrl::ApplyEventData(long handle, const std::string& text, const unsigned char* data,
                                        uint32_t length)
{
    Json::Value parsed;
    // Events with handle 0, or with text that does not parse, are dropped; info stays null when
    // params.info is missing.
    if (handle == 0 || !Foundation::JsonParse(text, parsed)) {
        return;
    }
    Json::Value info;
    if (const Json::Value* params = Foundation::JsonFind(parsed, "params")) {
        if (const Json::Value* member = Foundation::JsonFind(*params, "info")) {
            info = *member;
        }
    }
    QMutexLocker manager(ManagerMutex());
    QReadLocker rules(&m_ruleLock);
    int channel = -1;
    // The channel is the one whose subscription handle matches; once a handle has been zeroed,
    // late events for it find no channel and are dropped.
    for (const auto& entry : m_channelRules) {
        if (entry.second.handle == handle) {
            channel = entry.first;
            break;
        }
    }
    IDevice* device = CurrentDevice();
    if (channel == -1 || device == nullptr || !m_playerMgr) {
        return;
    }
    // Only live-video modes of the current device on that channel are fed.
    for (IPlayMode* mode : m_playerMgr->GetChannelModes(device, channel, ModeId::RealVideo)) {
        if (mode == nullptr) {
            continue;
        }
        ModeReadLocker modeLock(mode);
        for (int w : mode->GetWindows()) {
            QReadLocker lock(&m_windowLock);
            auto record = m_windows.find(w);
            // Only windows with the board flag and an overlay receive the event.
            if (record == m_windows.end() || !record->second.Flags().board || record->second.Overlay() == nullptr) {
                continue;
            }
            // Each window gets its own packet and frame over the same bytes; null data is passed
            // with length 0.
            Tarvo::Memory::CPacket packet(const_cast<unsigned char*>(data), data != nullptr ? length : 0);
            Tarvo::Stream::CMediaFrame frame(packet, 0, data != nullptr ? length : 0);
            record->second.Overlay()->ivsCallBack(info, frame);
        }
    }
}

}  // namespace Tolvane
