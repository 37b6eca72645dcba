// The module as the host sees it: its entry points and the order in which it creates its
// services.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/TypeNames.h>

#include "loadedmodule.h"

namespace {

namespace TypeName = Foundation::TypeName;

// Every service of the module in creation order.
const std::vector<std::string> kServiceOrder = {
    TypeName::CAudiOutputCtrl, TypeName::ICustomerInfor,  TypeName::IDeviceMgr,
    TypeName::CIVSFrameAnalyCtrl, TypeName::CLocalPlayCtrl, TypeName::CLogInit,
    TypeName::CPlaybackCtrl,   TypeName::PlayerCtrl,       TypeName::IPlayerMgr,
    TypeName::CRealtimeStreamCtrl, TypeName::CRecordVideoCtrl, TypeName::CSingleGrabCtrl,
    TypeName::ITimer,          TypeName::CDownloadManager, TypeName::CWatermark,
};

// The module names the logger set-up records, head of the list first.
const std::vector<std::string> kLoggerNames = {"StreamLib", "Watermark", "VideoAnlyse", "Downlaod", "RealVideo",
                                               "Playback",  "Stream",    "Plugin",      "UI",       "Tolvane"};

// Copies each node's name and level while holding the table's own lock, so the test compares a
// snapshot and not nodes the module could change while they are read.
std::vector<std::pair<std::string, int>> LevelList(Foundation::LogLevelTable* table)
{
    std::vector<std::pair<std::string, int>> list;
    std::lock_guard<std::mutex> guard(table->lock);
    for (Foundation::LogLevelNode* node = table->head; node != nullptr; node = node->next) {
        list.emplace_back(node->name, node->level);
    }
    return list;
}

// Drops the levels so that only the order of logger names is compared with kLoggerNames.
std::vector<std::string> Names(const std::vector<std::pair<std::string, int>>& list)
{
    std::vector<std::string> names;
    for (const auto& item : list) {
        names.push_back(item.first);
    }
    return names;
}

using ModuleShell = LoadedModuleTest;

// Any subset of kServiceOrder may be registered, but each name must appear once and at a strictly
// higher index than the one before it.
TEST_F(ModuleShell, ServicesAreRegisteredInTheFixedOrder)
{
    LoadModule();
    const std::vector<std::string> registered = Host().RegistrationLog();
    ASSERT_FALSE(registered.empty());

    // What exists appears once each, in the relative order of the full list.
    std::size_t previous = 0;
    // The first name skips the strict index > previous check, because previous starts at 0 and a
    // first service at index 0 would otherwise fail.
    bool first = true;
    std::set<std::string> seen;
    for (const std::string& name : registered) {
        const auto at = std::find(kServiceOrder.begin(), kServiceOrder.end(), name);
        ASSERT_NE(at, kServiceOrder.end()) << "unexpected service " << name;
        const std::size_t index = static_cast<std::size_t>(at - kServiceOrder.begin());
        EXPECT_TRUE(first || index > previous) << name << " is out of order";
        // insert answers false in second when the name is already in the set, which marks a
        // duplicate registration.
        EXPECT_TRUE(seen.insert(name).second) << name << " registered twice";
        previous = index;
        first = false;
    }
    // CLogInit and ITimer must both be registered and queryable from the host.
    for (const char* built : {TypeName::CLogInit, TypeName::ITimer}) {
        EXPECT_TRUE(seen.count(built)) << built;
        EXPECT_FALSE(Host().Query(built).empty()) << built;
    }
}

// After the first call, the ten logger names are listed head first, each at level 3.
TEST_F(ModuleShell, SecondInitModuleDoesNotRunTheLoggerSetUpAgain)
{
    initModule(Context());
    Foundation::LogLevelTable* table = Host().LogLevels();
    const auto afterFirst = LevelList(table);
    EXPECT_EQ(Names(afterFirst), kLoggerNames);
    for (const auto& item : afterFirst) {
        EXPECT_EQ(item.second, 3) << item.first;
    }

    // A set-up that ran again would put the levels back to 3.
    {
        // Takes the same table lock that LevelList uses, so these writes do not race the module.
        std::lock_guard<std::mutex> guard(table->lock);
        for (Foundation::LogLevelNode* node = table->head; node != nullptr; node = node->next) {
            node->level = 1;
        }
    }
    // The second call must keep the names and their order and leave every level at 1.
    initModule(Context());
    const auto afterSecond = LevelList(table);
    EXPECT_EQ(Names(afterSecond), kLoggerNames);
    for (const auto& item : afterSecond) {
        EXPECT_EQ(item.second, 1) << item.first;
    }
}

// Calls loadImplObjects with no prior initModule, so no logger set-up has run.
TEST_F(ModuleShell, LoadBeforeInitCreatesTheServicesWithoutALogger)
{
    ASSERT_TRUE(loadImplObjects(Context(), ""));
    EXPECT_FALSE(Host().Query(TypeName::CLogInit).empty());
    EXPECT_FALSE(Host().Query(TypeName::ITimer).empty());
    // One notice per service creation, instead of the trace line.
    EXPECT_EQ(messages.Count("trace: ins is NULL"), static_cast<int>(Host().RegistrationLog().size()));
    // With no logger set-up, the level list stays empty.
    EXPECT_EQ(Host().LogLevels()->head, nullptr);
}

// clearModule gets null, the real context and a pointer to a plain int; none of these may change
// the host's objects or the answer to GetLogInfo.
TEST_F(ModuleShell, CheckModuleAndClearModuleChangeNothing)
{
    LoadModule();
    const std::vector<std::string> objects = Host().ObjectNames();
    const std::string before = Host().CallMethod("GetLogInfo", "null");
    checkModule();
    clearModule(nullptr);
    clearModule(Context());
    int word = 7;
    clearModule(&word);
    EXPECT_EQ(Host().ObjectNames(), objects);
    EXPECT_EQ(Host().CallMethod("GetLogInfo", "null"), before);
}

// A HostContext with no slots filled, and then null for both arguments; the only expectations are
// true returns and that nothing fails on the way.
TEST_F(ModuleShell, ModuleWithoutAnyHostSlotCreatesAndReleasesItsServices)
{
    HostContext empty;
    initModule(&empty);
    EXPECT_TRUE(loadImplObjects(&empty, ""));
    EXPECT_TRUE(loadImplObjects(nullptr, nullptr));
    clearModule(&empty);
}

}  // namespace
