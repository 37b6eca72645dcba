/*
 * Supplies the fakes the intelligent-video service is tested against and the fixture that wires
 * them into the host context. FakePlayMode keeps its window list under a recursive read-write lock
 * and both handler lists under one mutex. FakePlayerMgr files modes in a window-to-mode-id map,
 * calls each mode's AddWindow or RemoveWindow, and emits its three host signals. IvsTest::SetUp
 * registers the player manager, device manager, overlay-state recorder and manual timer as
 * non-owning host objects before it builds the service and emits the loaded notice. TearDown
 * undoes this in reverse, releasing the service before the objects it uses are cleared.
 */
#pragma once
// Fakes around the intelligent-video service: a player manager with play modes whose
// windows and handlers the tests set and fire, a recording window module, a manual timer,
// a device manager over the real device object, and the fixture that puts the service into
// an in-memory host with the device library stand-in scripted.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QMutex>
#include <QReadWriteLock>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/Signal.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>
#include <osdmanager.h>
#include <tolvane/IDeviceMgr.h>
#include <tolvane/IPlayerMgr.h>
#include <tolvane/ITimer.h>

#include "fakedevice.h"
#include "ivsframeanalyctrl.h"
#include "streamsink.h"
#include "stubplaymode.h"

namespace ivstest {

using Tolvane::IPlayMode;

// A play mode whose device, channel and mode id are fixed at construction; only the slave channel
// can change later. Tests fire its stream and draw handlers by hand.
class FakePlayMode final : public testsupport::StubPlayMode {
public:
    // The fixture's AddMode passes -1 for the slave channel unless a test gives one; a channel of
    // -1 is used in one test as a mode without a channel.
    FakePlayMode(Tolvane::IDevice* device, int channel, int slave, const char* modeId = Tolvane::ModeId::RealVideo)
        : m_device(device), m_channel(channel), m_slave(slave), m_modeId(modeId)
    {
    }

    // Test side: the handlers currently connected, fired as the mode would.
    int StreamHandlerCount() { return Count(m_stream); }
    int DrawHandlerCount() { return Count(m_draw); }
    // Walks a copy taken under the handler lock and fires with the lock released. A handler may
    // therefore attach or detach handlers on this mode while it runs, without blocking on
    // m_handlerLock or invalidating the loop.
    void FireStreamData(char* data, long length)
    {
        for (const auto& h : Copy(m_stream)) {
            h(this, data, length);
        }
    }
    // Every handler gets 0 as its second argument. winID is passed on unchanged, so a test can
    // fire a window the service keeps no record of.
    void FireFrameDraw(long winID, void* painter, void* rect)
    {
        for (const auto& h : Copy(m_draw)) {
            h(winID, 0, painter, rect);
        }
    }

    const char* GetModeID() override { return m_modeId; }
    Tolvane::IDevice* GetDevice() override { return m_device; }
    int GetChannel() override { return m_channel; }
    int GetSlaveChannel() override { return m_slave; }
    void SetSlaveChannel(int slave) override { m_slave = slave; }

    // Attaching always succeeds, and an equal handler attached twice is stored twice. Detaching
    // removes only the first equal entry and returns false when none matches.
    bool AttachFrameDraw(const FrameDrawHandler& h) override { return Add(m_draw, h); }
    bool AttachStreamData(const StreamDataHandler& h) override { return Add(m_stream, h); }
    bool DetachFrameDraw(const FrameDrawHandler& h) override { return Remove(m_draw, h); }
    bool DetachStreamData(const StreamDataHandler& h) override { return Remove(m_stream, h); }

    // A window already in the list is not added again, and the call still reports success.
    bool AddWindow(int winID) override
    {
        QWriteLocker lock(&m_windowLock);
        if (std::find(m_windows.begin(), m_windows.end(), winID) == m_windows.end()) {
            m_windows.push_back(winID);
        }
        return true;
    }
    // Removes every occurrence and reports success even when the window was never added.
    bool RemoveWindow(int winID) override
    {
        QWriteLocker lock(&m_windowLock);
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), winID), m_windows.end());
        return true;
    }
    bool ContainsWindow(int winID) override
    {
        QReadLocker lock(&m_windowLock);
        return std::find(m_windows.begin(), m_windows.end(), winID) != m_windows.end();
    }
    int WindowCount() override
    {
        QReadLocker lock(&m_windowLock);
        return static_cast<int>(m_windows.size());
    }
    // Returns a copy taken under the read lock, so the caller can walk it after the lock is
    // released.
    std::vector<int> GetWindows() override
    {
        QReadLocker lock(&m_windowLock);
        return m_windows;
    }
    // Handed out so a caller can hold the window lock across several of the calls above; the lock
    // is recursive so those calls can lock it again on the same thread.
    QReadWriteLock* GetWindowLock() override { return &m_windowLock; }

    // None of this fake's methods takes this mutex; it only hands it to callers.
    QMutex* GetPendingLock() override { return &m_pendingLock; }

private:
    // A single mutex guards both handler lists, so Add, Remove, Count and Copy exclude each other
    // whichever list they touch.
    template <class H>
    bool Add(std::vector<H>& list, const H& h)
    {
        std::lock_guard<std::mutex> lock(m_handlerLock);
        list.push_back(h);
        return true;
    }
    template <class H>
    bool Remove(std::vector<H>& list, const H& h)
    {
        std::lock_guard<std::mutex> lock(m_handlerLock);
        auto it = std::find(list.begin(), list.end(), h);
        if (it == list.end()) {
            return false;
        }
        list.erase(it);
        return true;
    }
    template <class H>
    int Count(const std::vector<H>& list)
    {
        std::lock_guard<std::mutex> lock(m_handlerLock);
        return static_cast<int>(list.size());
    }
    template <class H>
    std::vector<H> Copy(const std::vector<H>& list)
    {
        std::lock_guard<std::mutex> lock(m_handlerLock);
        return list;
    }

    Tolvane::IDevice* m_device;
    int m_channel;
    int m_slave;
    const char* m_modeId;
    // Recursive mode lets a thread that already holds the lock through GetWindowLock take it again
    // inside ContainsWindow, WindowCount or GetWindows.
    QReadWriteLock m_windowLock{QReadWriteLock::Recursive};
    std::vector<int> m_windows;
    QMutex m_pendingLock;
    std::mutex m_handlerLock;
    std::vector<StreamDataHandler> m_stream;
    std::vector<FrameDrawHandler> m_draw;
};

// Files modes per window and raises the manager's three signals as the real one does.
class FakePlayerMgr final : public Tolvane::IPlayerMgr {
public:
    // The three signals are registered by name in the host context, where the service finds them.
    // The destructor removes them, so this manager has to go before the context does; IvsTest
    // resets it ahead of the base TearDown.
    explicit FakePlayerMgr(HostContext* context) : m_context(context)
    {
        Foundation::AddHostSignal(m_context, "attachPlayModeSignal", &m_attach);
        Foundation::AddHostSignal(m_context, "detachPlayModeSignal", &m_detach);
        Foundation::AddHostSignal(m_context, "preClosingWndVideoSignal", &m_preClosing);
    }
    ~FakePlayerMgr() override
    {
        Foundation::RemoveHostSignal(m_context, "attachPlayModeSignal", &m_attach);
        Foundation::RemoveHostSignal(m_context, "detachPlayModeSignal", &m_detach);
        Foundation::RemoveHostSignal(m_context, "preClosingWndVideoSignal", &m_preClosing);
    }

    // A second mode with the same id on the same window replaces the first in the map, and the
    // replaced mode keeps the window in its own list. The attach signal is emitted after the lock
    // is released.
    bool AttachPlayMode(int winID, IPlayMode* mode) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_map[winID][mode->GetModeID()] = mode;
            mode->AddWindow(winID);
        }
        m_attach.Emit(winID, mode);
        return true;
    }
    // The detach signal fires under the lock and before the mode is unfiled, so handlers can still
    // look it up. Detaching from an unknown window creates an empty entry, erases it again, and
    // still returns true. The bool argument is ignored.
    bool DetachPlayMode(int winID, IPlayMode* mode, bool) override
    {
        QMutexLocker lock(&m_mutex);
        m_detach.Emit(winID, mode);
        m_map[winID].erase(mode->GetModeID());
        if (m_map[winID].empty()) {
            m_map.erase(winID);
        }
        mode->RemoveWindow(winID);
        return true;
    }
    // Returns the first mode in the inner map's order, or nullptr when the window has none.
    IPlayMode* GetOpenPlayMode(int winID) override
    {
        QMutexLocker lock(&m_mutex);
        auto window = m_map.find(winID);
        return window == m_map.end() || window->second.empty() ? nullptr : window->second.begin()->second;
    }
    // Takes no lock, unlike the other lookups. Returns nullptr for a window with no entry.
    const WindowModes* GetWindowModes(int winID) override
    {
        auto window = m_map.find(winID);
        return window == m_map.end() ? nullptr : &window->second;
    }
    // Returns nullptr when the window is unknown or has no mode with this id.
    IPlayMode* GetPlayMode(int winID, const char* modeId) override
    {
        QMutexLocker lock(&m_mutex);
        auto window = m_map.find(winID);
        if (window == m_map.end()) {
            return nullptr;
        }
        auto mode = window->second.find(modeId);
        return mode == window->second.end() ? nullptr : mode->second;
    }
    std::vector<IPlayMode*> GetDeviceModes(Tolvane::IDevice* device) override
    {
        QMutexLocker lock(&m_mutex);
        std::vector<IPlayMode*> modes;
        for (const auto& window : m_map) {
            for (const auto& mode : window.second) {
                if (mode.second->GetDevice() == device) {
                    modes.push_back(mode.second);  // once per window, as the manager does
                }
            }
        }
        return modes;
    }
    // Keeps device modes whose channel matches and whose mode id matches as a string, not as a
    // pointer. Repeats are dropped, so a mode filed under several windows appears once here. The
    // only locking is inside GetDeviceModes.
    std::vector<IPlayMode*> GetChannelModes(Tolvane::IDevice* device, int channel, const char* modeId) override
    {
        std::vector<IPlayMode*> modes;
        for (IPlayMode* mode : GetDeviceModes(device)) {
            if (mode->GetChannel() == channel && std::string(mode->GetModeID()) == modeId
                && std::find(modes.begin(), modes.end(), mode) == modes.end()) {
                modes.push_back(mode);
            }
        }
        return modes;
    }
    // This overload always returns nullptr.
    IPlayMode* GetPlayMode(Tolvane::IDevice*, int, int, const char*) override { return nullptr; }
    // The pre-closing signal is emitted before the lock is taken, and even for a window with
    // nothing filed, for which the call then returns false. Otherwise a detach signal fires for
    // each of the window's modes before the whole entry is erased.
    bool CloseWindow(int winID) override
    {
        m_preClosing.Emit(winID);
        QMutexLocker lock(&m_mutex);
        auto window = m_map.find(winID);
        if (window == m_map.end()) {
            return false;
        }
        for (const auto& mode : window->second) {
            m_detach.Emit(winID, mode.second);
            mode.second->RemoveWindow(winID);
        }
        m_map.erase(window);
        return true;
    }
    QMutex* GetMutex() override { return &m_mutex; }
    // Returns a copy of the map taken under the lock.
    ModeMap GetModeMap() override
    {
        QMutexLocker lock(&m_mutex);
        return m_map;
    }

private:
    HostContext* m_context;
    // Recursive, so a handler of a signal emitted under this lock can call the manager back on the
    // same thread.
    QMutex m_mutex{QMutex::Recursive};
    ModeMap m_map;
    Foundation::CSignal2<int, IPlayMode*> m_attach;
    Foundation::CSignal2<int, IPlayMode*> m_detach;
    Foundation::CSignal1<int> m_preClosing;
};

// Records the overlay states it is told; windows have no handles.
class FakeSorquin final : public testsupport::FakeSorquin {
public:
    FakeSorquin() : testsupport::FakeSorquin(false) {}

    // Entries are appended in call order under the mutex; tests read overlayStates directly and
    // usually check only its last entry.
    void SetOverlayState(int winID, bool draws) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        overlayStates.emplace_back(winID, draws);
    }

    std::vector<std::pair<int, bool>> overlayStates;

private:
    std::mutex m_mutex;
};

// Keeps the armed handler; the tests run it.
class ManualTimer final : public Tolvane::ITimer {
public:
    // Holds only the latest handler, so arming the timer again replaces the one armed before. The
    // id returned is always 7, and Fire passes that same id to the handler.
    uint64_t SetTimer(Handler& handler, int64_t interval) override
    {
        this->handler = handler;
        this->interval = interval;
        return 7;
    }
    // Records the id and disarms whatever handler is held, whatever id is given.
    bool DestroyTimer(uint64_t id) override
    {
        destroyed.push_back(id);
        handler = Handler();
        return true;
    }
    // Returns 0 when nothing is armed; otherwise returns what the handler returns.
    int Fire() { return handler.empty() ? 0 : handler(7); }

    Handler handler;
    int64_t interval = 0;
    std::vector<uint64_t> destroyed;
};

using testsupport::FakeDeviceMgr;

// Registers the object behind a shared pointer with a no-op deleter, so the host never deletes it.
// The caller keeps ownership and must keep the object alive until the host's objects are cleared.
template <class T>
void Keep(HostContext* context, const char* name, T* object)
{
    Foundation::RegisterHostObject(context, name, Foundation::CSharedPtr<T>(object, [](T*) {}));
}

// When parsing fails, a non-fatal failure that shows the text is recorded and the value is
// returned as it stands, so the test carries on.
inline Json::Value ParseText(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Foundation::JsonParse(text, value)) << text;
    return value;
}

// The service over the fakes, with a device logged in to the scripted library.
class IvsTest : public devtest::ScriptedDeviceTest {
protected:
    // The base SetUp runs first because Context() and Device() come from it. The fakes and both
    // signals must be in the host before the service is constructed, and the loaded notice comes
    // last, once everything is registered.
    void SetUp() override
    {
        devtest::ScriptedDeviceTest::SetUp();
        m_players = std::make_unique<FakePlayerMgr>(Context());
        m_devices = std::make_unique<FakeDeviceMgr>(&Device());
        Keep<Tolvane::IPlayerMgr>(Context(), Foundation::TypeName::IPlayerMgr, m_players.get());
        Keep<Tolvane::IDeviceMgr>(Context(), Foundation::TypeName::IDeviceMgr, m_devices.get());
        Keep<ISorquin>(Context(), Foundation::TypeName::ISorquin, &m_sorquin);
        Keep<Tolvane::ITimer>(Context(), Foundation::TypeName::ITimer, &m_timer);
        Foundation::AddHostSignal(Context(), "ViewNodeChange", &m_viewNode);
        Foundation::AddHostSignal(Context(), "FISH_Calibrate", &m_fishCalibrate);
        m_service = std::make_unique<Tolvane::CIVSFrameAnalyCtrl>(Context(), "");
        Host().EmitImplComLoaded();
    }
    // The pre-release notice reaches the service while it is still alive. The service is destroyed
    // before the signals and objects it uses are taken away, and the player manager is destroyed
    // before the base tears the context down.
    void TearDown() override
    {
        Host().EmitImplComPreRelease();
        m_service.reset();
        Foundation::RemoveHostSignal(Context(), "ViewNodeChange", &m_viewNode);
        Foundation::RemoveHostSignal(Context(), "FISH_Calibrate", &m_fishCalibrate);
        Host().ClearObjects();
        m_modes.clear();
        m_players.reset();
        devtest::ScriptedDeviceTest::TearDown();
    }

    // The fixture owns each mode until TearDown, and every mode reports the fixture's Device() as
    // its device.
    FakePlayMode* AddMode(int channel, int slave = -1, const char* modeId = Tolvane::ModeId::RealVideo)
    {
        m_modes.push_back(std::make_unique<FakePlayMode>(&Device(), channel, slave, modeId));
        return m_modes.back().get();
    }

    // The reply's "result".
    Json::Value Call(const std::string& method, const std::string& params)
    {
        const Json::Value reply = ParseText(Host().CallMethod(method, params));
        return Foundation::JsonMember(reply, "result");
    }
    // Sends setAIConfig with both rules' Enable values as booleans and returns the reply's result
    // as a bool.
    bool Configure(int winID, const std::string& type, bool trace = true, bool board = true)
    {
        Json::Value params;
        params["winID"] = winID;
        params["type"] = type;
        params["config"]["TraceRule"]["Enable"] = trace;
        params["config"]["BoardRule"]["Enable"] = board;
        return Call("setAIConfig", Foundation::JsonFastText(params)).asBool();
    }

    // Page events sent so far: {"event", "params"} each.
    std::vector<Json::Value> PageEvents()
    {
        std::vector<Json::Value> events;
        for (const std::string& text : Host().SentTexts()) {
            events.push_back(ParseText(text));
        }
        return events;
    }

    Tolvane::CIVSFrameAnalyCtrl& Service() { return *m_service; }

    FakeSorquin m_sorquin;
    ManualTimer m_timer;
    Foundation::CSignal2<int, enum __ViewListEvent> m_viewNode;
    Foundation::CSignal2<int, bool> m_fishCalibrate;
    std::unique_ptr<FakePlayerMgr> m_players;
    std::unique_ptr<FakeDeviceMgr> m_devices;
    std::vector<std::unique_ptr<FakePlayMode>> m_modes;
    std::unique_ptr<Tolvane::CIVSFrameAnalyCtrl> m_service;
};

}  // namespace ivstest
