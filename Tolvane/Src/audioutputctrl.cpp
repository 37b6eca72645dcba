/*
 * Publishes the page's audio and talk methods and keeps per-window audio settings, reapplying them
 * when the host attaches a play mode to a window or switches windows. The constructor listens only
 * for the host's load and pre-release signals. OnImplLoaded then looks up the player and device
 * managers and connects four more signals; OnImplPreRelease disconnects two of them and the
 * destructor the other two. The settings methods take the player manager's mutex before
 * m_settingsLock, and the talk state has a lock of its own.
 */
#include "audioutputctrl.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include "logfacade.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using LoginoutHandler = fastdelegate::FastDelegate<void(long)>;

}  // namespace

CAudiOutputCtrl::CAudiOutputCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CAudiOutputCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CAudiOutputCtrl::OnImplPreRelease));

    static const char* const kDeviceModeNames[] = {"mode", "format"};
    static const char* const kTalkNames[] = {"flag"};
    static const char* const kParamNames[] = {"winID", "audioMode", "enable"};
    static const char* const kVolumeNames[] = {"winID", "volume"};
    static const char* const kWinNames[] = {"winID"};
    Publish("SetDeviceMode", Foundation::MakeComMethod(this, &CAudiOutputCtrl::SetDeviceMode, kDeviceModeNames, true));
    Publish("ControlTalking", Foundation::MakeComMethod(this, &CAudiOutputCtrl::ControlTalking, kTalkNames, true));
    Publish("setAudioParam", Foundation::MakeComMethod(this, &CAudiOutputCtrl::setAudioParam, kParamNames, true));
    Publish("setAudioVolume", Foundation::MakeComMethod(this, &CAudiOutputCtrl::setAudioVolume, kVolumeNames, true));
    Publish("getAudioVolume", Foundation::MakeComMethod(this, &CAudiOutputCtrl::getAudioVolume, kWinNames, true));
}

CAudiOutputCtrl::~CAudiOutputCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CAudiOutputCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CAudiOutputCtrl::OnImplPreRelease));
    // Signals whose publishers outlive the service must not call it any more.
    OnImplPreRelease();
    Foundation::DisconnectHostSignal(m_context, "attachPlayModeSignal",
                                     PlayModeSignalHandler(this, &CAudiOutputCtrl::OnAttachPlayMode));
    Foundation::DisconnectHostSignal(m_context, "SwitchWndSignal",
                                     SorquinSwitchWndHandler(this, &CAudiOutputCtrl::OnSwitchWnd));
    // The wrappers Publish created belong to the service and are deleted last.
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CAudiOutputCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CAudiOutputCtrl>(context, argument, Foundation::TypeName::CAudiOutputCtrl);
}

void CAudiOutputCtrl::Publish(const char* name, Foundation::IComInterface* method)
{
    // Every method of the service may call the device or the player and wait for it.
    method = Foundation::WaitingOnDevice(method);
    m_methods.push_back(method);
    Foundation::RegisterHostMethod(m_context, name, method);
}

void CAudiOutputCtrl::OnImplLoaded()
{
    // Null until the host's components have loaded; the methods then answer false or 0.
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_deviceMgr = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr);
    Foundation::ConnectHostSignal(m_context, "ViewNodeChange",
                                  SorquinViewNodeHandler(this, &CAudiOutputCtrl::OnViewNodeChange));
    Foundation::ConnectHostSignal(m_context, "attachPlayModeSignal",
                                  PlayModeSignalHandler(this, &CAudiOutputCtrl::OnAttachPlayMode));
    Foundation::ConnectHostSignal(m_context, "SwitchWndSignal",
                                  SorquinSwitchWndHandler(this, &CAudiOutputCtrl::OnSwitchWnd));
    Foundation::ConnectHostSignal(m_context, "deviceLoginoutSignal",
                                  LoginoutHandler(this, &CAudiOutputCtrl::OnDeviceLoginout));
}

void CAudiOutputCtrl::OnImplPreRelease()
{
    Foundation::DisconnectHostSignal(m_context, "ViewNodeChange",
                                     SorquinViewNodeHandler(this, &CAudiOutputCtrl::OnViewNodeChange));
    Foundation::DisconnectHostSignal(m_context, "deviceLoginoutSignal",
                                     LoginoutHandler(this, &CAudiOutputCtrl::OnDeviceLoginout));
}

void CAudiOutputCtrl::OnDeviceLoginout(long /*loginId*/)
{
    // The talk belongs to the session that ends: its capture stops with it.
    IDevice* device = m_deviceMgr ? m_deviceMgr->GetDevice() : nullptr;
    std::lock_guard<std::mutex> lock(m_talkLock);
    if (m_talking && device != nullptr) {
        device->StopTalk();
    }
    // Cleared even without a device, so the next ControlTalking(1) starts a new talk.
    m_talking = false;
}

QMutex* CAudiOutputCtrl::ManagerMutex()
{
    // With no player manager this is null; a QMutexLocker on null locks nothing, so callers then
    // run under m_settingsLock alone.
    return m_playerMgr ? m_playerMgr->GetMutex() : nullptr;
}

bool CAudiOutputCtrl::SetDeviceMode(int /*mode*/, int /*format*/)
{
    // Accepted from the page and ignored.
    return true;
}

bool CAudiOutputCtrl::ControlTalking(int flag)
{
    IDevice* device = m_deviceMgr ? m_deviceMgr->GetDevice() : nullptr;
    std::lock_guard<std::mutex> lock(m_talkLock);
    if (device == nullptr) {
        return false;
    }
    // Starts only when idle, and m_talking keeps StartTalk's result so a failed start leaves the
    // state idle; a repeated start, a stop while idle and any flag other than 0 or 1 answer false.
    if (flag == 1 && !m_talking) {
        m_talking = true;
        m_talking = device->StartTalk(0);
        return m_talking;
    }
    if (flag == 0 && m_talking) {
        // Cleared before StopTalk, so a stop that fails still counts as stopped.
        m_talking = false;
        return device->StopTalk();
    }
    return false;
}

bool CAudiOutputCtrl::setAudioParam(int winID, int audioMode, bool enable)
{
    qDebug().nospace() << "winID:" << winID << "audioMode:" << audioMode << "enable:" << enable;
    QMutexLocker managerLock(ManagerMutex());
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    // Only one window sounds at a time: the previous sound window is silenced with channel -2, the
    // value also stored for a disabled window.
    if (m_soundWindow != -1 && m_playerMgr) {
        if (IPlayMode* previous = m_playerMgr->GetOpenPlayMode(m_soundWindow)) {
            previous->SetAudio(-2);
        }
    }
    m_soundWindow = winID;
    // operator[] creates the window's entry, so later volume changes and Reapply apply to it.
    AudioSettings& settings = m_settings[winID];
    settings.audioMode = enable ? audioMode : -2;
    settings.enabled = enable;

    IPlayMode* mode = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
    if (mode == nullptr) {
        return false;
    }
    // SetAudio is called only when the current channel differs; a window without an open play mode
    // keeps its settings for Reapply but answers false.
    return mode->GetAudioState().channel == settings.audioMode || mode->SetAudio(settings.audioMode);
}

bool CAudiOutputCtrl::setAudioVolume(int winID, int volume)
{
    QMutexLocker managerLock(ManagerMutex());
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    IPlayMode* mode = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
    // The volume is stored only once the player accepted it, and only for a window setAudioParam
    // has recorded.
    if (mode == nullptr || !mode->SetVolume(volume)) {
        return false;
    }
    auto found = m_settings.find(winID);
    if (found != m_settings.end()) {
        found->second.volume = volume;
    }
    return true;
}

int CAudiOutputCtrl::getAudioVolume(int winID)
{
    QMutexLocker managerLock(ManagerMutex());
    IPlayMode* mode = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
    return mode != nullptr ? mode->GetAudioState().volume : 0;
}

void CAudiOutputCtrl::Reapply(int winID, const bool* enable)
{
    QMutexLocker managerLock(ManagerMutex());
    // Recursive because setAudioParam and setAudioVolume take it again below.
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    auto found = m_settings.find(winID);
    if (found == m_settings.end()) {
        return;
    }
    // Copied because setAudioParam rewrites the entry before the volume is reapplied.
    const AudioSettings stored = found->second;
    // A null enable keeps the stored flag (window switch); an attached play mode passes true.
    setAudioParam(winID, stored.audioMode, enable != nullptr ? *enable : stored.enabled);
    setAudioVolume(winID, stored.volume);
}

void CAudiOutputCtrl::OnViewNodeChange(int winID, enum __ViewListEvent event)
{
    if (event == ViewNodeLeft) {
        // The -1 is not kept: with enable false the window is stored as channel -2 and becomes the
        // sound window.
        setAudioParam(winID, -1, false);
    }
}

void CAudiOutputCtrl::OnAttachPlayMode(int winID, IPlayMode* /*mode*/)
{
    const bool enable = true;
    Reapply(winID, &enable);
}

void CAudiOutputCtrl::OnSwitchWnd(int winID, int /*value*/)
{
    Reapply(winID, nullptr);
}

bool CAudiOutputCtrl::GetSettings(int winID, AudioSettings* settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    auto found = m_settings.find(winID);
    // False for an unknown window or a null out pointer; otherwise the settings are copied out.
    if (found == m_settings.end() || settings == nullptr) {
        return false;
    }
    *settings = found->second;
    return true;
}

int CAudiOutputCtrl::GetSoundWindow()
{
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    return m_soundWindow;
}

}  // namespace Tolvane
