/*
 * SetUp builds a fresh TestHost for each test, registers the fakes as host objects, enters the
 * player fakes, and shows ports 7 and 8 in windows 3 and 4. A test then shapes the fakes and calls
 * Load, which creates the service and raises the loaded event. CallSnapshot goes through the
 * host's "snapshot" page method and waits for the service's tasks, so the recorded requests are
 * complete when it returns. TearDown drains module tasks and raises pre-release before dropping
 * the service, methods and objects.
 */
#pragma once
// Fakes of the services snapshots use (the play mode and the player manager are shared): a
// window module that records what it is asked, the customer settings and a timer that the
// tests fire by hand; and the fixture that puts the snapshot service into the in-memory host
// over them.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include "userfolders.h"
#include <QWidget>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/SharedPtr.h>
#include <foundation/TypeNames.h>

#include <tolvane/ICustomerInfor.h>
#include <tolvane/IPlayMode.h>
#include <tolvane/IPlayerMgr.h>
#include <tolvane/ITimer.h>

#include <ISorquin.h>

#include "TestHost.h"
#include "logfacade.h"
#include "fakedevice.h"
#include "fakeplay.h"
#include "moduletasks.h"
#include "fakeplaymodes.h"
#include "singlegrabctrl.h"

namespace snaptest {

using testsupport::FakeMode;
using testsupport::FakePlayerMgr;

// Records the snapshot requests; saves a picture when it has one for the window.
class RecordingSorquin final : public testsupport::FakeSorquin {
public:
    RecordingSorquin() : testsupport::FakeSorquin(false) {}

    // Every request is recorded, even for a window with no picture. The file name and format come
    // from the element's "fileName" and "format" members, empty when absent, and the answer is
    // whether the save succeeded.
    bool SaveSnapshot(int winID, Json::Value element) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        saved.push_back({winID, element});
        auto picture = m_pictures.find(winID);
        if (picture == m_pictures.end()) {
            return false;
        }
        return picture->second.save(QString::fromStdString(Foundation::JsonStringOrEmpty(element["fileName"])),
                                     Foundation::JsonStringOrEmpty(element["format"]).c_str());
    }
    std::string GetSnapshotData(int winID) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dataRequests.push_back(winID);
        // Fixed data is returned only for a window with a picture, and an empty string otherwise.
        return m_pictures.count(winID) != 0 ? "data:image/png;base64,AAAA" : "";
    }
    QWidget* GetWindowWidget(int winID) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto widget = m_widgets.find(winID);
        // Widgets are not owned here; an unknown window gives null.
        return widget != m_widgets.end() ? widget->second : nullptr;
    }

    void SetPicture(int winID, const QImage& picture)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures[winID] = picture;
    }
    void SetWidget(int winID, QWidget* widget)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_widgets[winID] = widget;
    }
    std::vector<std::pair<int, Json::Value>> Saved()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return saved;
    }

    std::vector<int> dataRequests;

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, Json::Value>> saved;
    std::map<int, QImage> m_pictures;
    std::map<int, QWidget*> m_widgets;
};

class FakeCustomer final : public Tolvane::ICustomerInfor {
public:
    bool setConfig(const Json::Value&) override { return false; }
    Json::Value getConfig(const std::string&) override { return {}; }
    bool resetConfig() override { return false; }
    // Only GetInt and GetString answer from the maps. GetBool always returns the default, and
    // setConfig and resetConfig always report false.
    int GetInt(const std::string& key, int defaultValue) override
    {
        auto found = ints.find(key);
        return found != ints.end() ? found->second : defaultValue;
    }
    bool GetBool(const std::string&, bool defaultValue) override { return defaultValue; }
    std::string GetString(const std::string& key, const std::string& defaultValue) override
    {
        auto found = strings.find(key);
        return found != strings.end() ? found->second : defaultValue;
    }

    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
};

// Timers that run only when the test fires them.
class ManualTimer final : public Tolvane::ITimer {
public:
    uint64_t SetTimer(Handler& handler, int64_t interval) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids start at 1 and are never reused. A new timer is stored armed, but nothing runs until
        // the test calls Fire.
        const uint64_t id = ++m_lastId;
        m_timers[id] = {handler, interval, true};
        return id;
    }
    bool DestroyTimer(uint64_t id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every id is logged, known or not. The entry is only disarmed, so IntervalOf still
        // answers for it.
        destroyed.push_back(id);
        auto found = m_timers.find(id);
        if (found != m_timers.end()) {
            found->second.armed = false;
        }
        return true;
    }
    // Runs the timer's handler as the timer service would; -99 for an unknown or ended one.
    int Fire(uint64_t id)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_timers.find(id);
            if (found == m_timers.end() || !found->second.armed) {
                return -99;
            }
            // The handler is copied so it runs outside the lock and may set or destroy timers
            // itself.
            handler = found->second.handler;
        }
        const int answer = handler(id);
        // An answer of zero or less ends the timer and later Fire calls give -99; a positive
        // answer leaves it armed for the next Fire.
        if (answer <= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timers[id].armed = false;
        }
        return answer;
    }
    int64_t IntervalOf(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Gives -1 for an id that was never set.
        return m_timers.count(id) != 0 ? m_timers[id].interval : -1;
    }
    uint64_t LastId()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastId;
    }

    std::vector<uint64_t> destroyed;

private:
    struct Timer {
        Handler handler;
        int64_t interval = 0;
        bool armed = false;
    };
    std::mutex m_mutex;
    std::map<uint64_t, Timer> m_timers;
    uint64_t m_lastId = 0;
};

// The snapshot service in the in-memory host over the fakes; window 3 shows port 7
// (320 x 240), window 4 shows port 8 (176 x 144).
class SnapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Resetting first clears fake player state left by an earlier test.
        fakeplay::Reset();
        m_host = std::make_unique<testsupport::TestHost>();
        testsupport::RegisterUserFolders(m_host->Context(), {m_folder.path()});
        Tolvane::SetUpModuleLogger(m_host->Context());
        fakeplay::FillResolveTable(*m_host);
        // The raw pointers stay available to the tests, while the host's shared pointers own the
        // objects.
        players = new FakePlayerMgr();
        sorquin = new RecordingSorquin();
        customer = new FakeCustomer();
        timer = new ManualTimer();
        Register(Foundation::TypeName::IPlayerMgr, Foundation::CSharedPtr<Tolvane::IPlayerMgr>(players));
        if (WithWindowModule()) {
            Register(Foundation::TypeName::ISorquin, Foundation::CSharedPtr<ISorquin>(sorquin));
        } else {
            // Without the window module nothing would own the recorder, so it is deleted here and
            // tests see sorquin as null.
            delete sorquin;
            sorquin = nullptr;
        }
        Register(Foundation::TypeName::ICustomerInfor, Foundation::CSharedPtr<Tolvane::ICustomerInfor>(customer));
        Register(Foundation::TypeName::ITimer, Foundation::CSharedPtr<Tolvane::ITimer>(timer));
        players->Show(3, &m_mode3);
        players->Show(4, &m_mode4);
    }

    void TearDown() override
    {
        // Pending module tasks finish and pre-release is raised while the fakes are still
        // registered, before the service and host objects are dropped.
        Tolvane::DrainModuleTasks();
        m_host->EmitImplComPreRelease();
        grab.reset();
        m_host->ClearMethods();
        m_host->ClearObjects();
        Tolvane::SetModuleLogger(nullptr);
        m_host.reset();
    }

    // A subclass returns false to run the service without a window module.
    virtual bool WithWindowModule() const { return true; }

    template <class T>
    void Register(const char* name, const Foundation::CSharedPtr<T>& object)
    {
        Foundation::RegisterHostObject(Context(), name, object);
    }

    // Creates the service (after the test has shaped the host) and raises "ImplComLoaded".
    void Load()
    {
        Tolvane::CSingleGrabCtrl::CreateSvrObject(Context(), "");
        m_host->EmitImplComLoaded();
        grab = m_host->QueryService<Tolvane::CSingleGrabCtrl>(Foundation::TypeName::CSingleGrabCtrl);
        ASSERT_TRUE(grab);
    }

    // Calls the page method and waits for the file snapshots it started.
    Json::Value CallSnapshot(const std::string& infosJson)
    {
        const std::string reply = m_host->CallMethod("snapshot", "{\"infos\":" + infosJson + "}");
        grab->WaitForTasks();
        Json::Value parsed;
        EXPECT_TRUE(Foundation::JsonParse(reply, parsed)) << reply;
        // The reply's "result" member is returned; a reply that does not parse only fails an
        // expectation.
        return Foundation::JsonMember(parsed, "result");
    }

    HostContext* Context() { return m_host->Context(); }
    testsupport::TestHost& Host() { return *m_host; }
    QString Folder() const { return m_folder.path(); }

    FakePlayerMgr* players = nullptr;
    RecordingSorquin* sorquin = nullptr;
    FakeCustomer* customer = nullptr;
    ManualTimer* timer = nullptr;
    Foundation::CSharedPtr<Tolvane::CSingleGrabCtrl> grab;

private:
    QTemporaryDir m_folder;
    // The modes are declared before m_host and so are destroyed after it, which keeps the pointers
    // passed to players->Show valid while the host holds the player manager.
    FakeMode m_mode3{7, 320, 240};
    FakeMode m_mode4{8, 176, 144};
    std::unique_ptr<testsupport::TestHost> m_host;
};

}  // namespace snaptest
