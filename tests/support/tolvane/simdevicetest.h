#pragma once
// A fixture for the media services on the simulated device: a test host over the real player
// library (PLAY_LIBRARY_PATH) and the device library stand-in serving the devices of
// DEVICES_DIR, a window module whose window 0 draws into a counting sink, the services the
// test creates, and the demo device logged in. The test program defines the three paths.

#include <dlfcn.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <tolvane/IPlayerMgr.h>

#include "TestHost.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "sinksorquin.h"

namespace testsupport {

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host = std::make_unique<TestHost>();
        Tolvane::SetUpModuleLogger(Context());
        ASSERT_TRUE(FillFromLibrary(*m_host, PLAY_LIBRARY_PATH, "play", kPlayFunctions, &m_play));
        ASSERT_TRUE(FillFromLibrary(*m_host, QUILLNET_LIBRARY_PATH, "Quillnet", kClientFunctions, &m_quillnet));
        reinterpret_cast<void (*)()>(dlsym(m_quillnet, "QNSIM_Reset"))();
        reinterpret_cast<void (*)(const char*)>(dlsym(m_quillnet, "QNSIM_SetDevicesFolder"))(DEVICES_DIR);

        sorquin = new SinkSorquin();
        Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin,
                                       Foundation::CSharedPtr<ISorquin>(sorquin));
        CreateServices();
        m_host->EmitImplComLoaded();
        manager = m_host->QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
        ASSERT_TRUE(manager.get() != nullptr);

        ASSERT_EQ(Call("LoginDevice",
                       R"({"ip":"127.0.0.1","port":37777,"userName":"admin","password":"admin123","loginSpacCap":0})"),
                  0);
    }

    // Window 0 is closed and the module's tasks drained before the services go. A test that
    // holds a service lets it go before this runs.
    void TearDown() override
    {
        if (manager.get() != nullptr) {
            manager->CloseWindow(0);
        }
        Tolvane::DrainModuleTasks();
        manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
        m_host->EmitImplComPreRelease();
        m_host->ClearMethods();
        m_host->ClearObjects();
        m_host->StopWorker();
        Tolvane::SetModuleLogger(nullptr);
        m_host.reset();
    }

    // Creates the services in the host; the player manager among them.
    virtual void CreateServices() = 0;

    HostContext* Context() { return m_host->Context(); }
    TestHost& Host() { return *m_host; }

    // The reply's "result".
    Json::Value Call(const std::string& method, const std::string& params)
    {
        const std::string reply = m_host->CallMethod(method, params);
        Json::Value parsed;
        EXPECT_TRUE(Foundation::JsonParse(reply, parsed)) << reply;
        return Foundation::JsonMember(parsed, "result");
    }

    SinkSorquin* sorquin = nullptr;
    Foundation::CSharedPtr<Tolvane::IPlayerMgr> manager;

private:
    std::unique_ptr<TestHost> m_host;
    void* m_play = nullptr;
    void* m_quillnet = nullptr;
};

}  // namespace testsupport
