/*
 * Tests the free functions that reach the host through a HostContext record. They check its fixed
 * layout of sixteen delegate slots followed by a flag word, and that every call does nothing and
 * returns an empty value when the record or its slot is absent. They also check how a created
 * service is kept by the host or released at once, how page events are serialized, and that
 * outside functions are looked up on each call. Finally they check which record ShareHostContext
 * lets a module keep, including after the host is gone; testsupport::TestHost supplies a host with
 * working slots.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include <TestHost.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

using Foundation::CSharedPtr;

namespace {

struct IService {
    virtual ~IService() = default;
    virtual int Answer() = 0;
};

// Service constructions and ReleaseService calls; HostCallsTest::SetUp resets both so each test
// sees only its own.
int g_created = 0;
int g_released = 0;

struct Service : IService {
    // Counts each construction so a test can see that CreateSvrObject built exactly one object
    // even when it then fails.
    Service(HostContext* context, const char*) : m_context(context) { ++g_created; }
    int Answer() override { return 42; }
    HostContext* m_context;
};

// Handed to CreateSvrObject as the releaser; counting before the delete lets tests tell exactly
// when the service was let go.
void ReleaseService(IService* service)
{
    ++g_released;
    delete service;
}

// With 1, 2L and "abc" this gives 1 + 2 + 3 = 6, the value expected once the function is set on
// the host.
int Add3(int a, long b, const char* c)
{
    return a + static_cast<int>(b) + static_cast<int>(std::string(c).size());
}

class HostCallsTest : public ::testing::Test {
protected:
    void SetUp() override { g_created = g_released = 0; }
};

}  // namespace

TEST(HostContextTest, SixteenSlotsThenTheFlagWord)
{
    using Slot = HostContext::Slot<void()>;
    // Pins the record's layout: ResolveFunction is slot 8, SendToWeb slot 13, and flags comes
    // right after sixteen slots, so adding or reordering a slot moves these offsets.
    EXPECT_EQ(offsetof(HostContext, ResolveFunction), 8 * sizeof(Slot));
    EXPECT_EQ(offsetof(HostContext, SendToWeb), 13 * sizeof(Slot));
    EXPECT_EQ(offsetof(HostContext, flags), 16 * sizeof(Slot));
    HostContext context;
    // The upper bits are preset so the check shows SetCompatibilityFlag(1) keeps 0xABCD in the
    // high half and only sets the low part, giving 0xABCD0001.
    context.flags = 0xABCD0000u;
    context.SetCompatibilityFlag(1);
    EXPECT_EQ(context.CompatibilityFlag(), 1);
    EXPECT_EQ(context.flags, 0xABCD0001u);
}

TEST_F(HostCallsTest, EveryCallIsSkippedWhenItsSlotIsAbsent)
{
    HostContext empty;
    // Each call must answer empty both for a record whose slots are all unset and for no record at
    // all; NotifyWebEvent must simply return.
    for (HostContext* context : {&empty, static_cast<HostContext*>(nullptr)}) {
        SCOPED_TRACE(context ? "empty slots" : "no context");
        EXPECT_TRUE(Foundation::QueryHostObject(context, Foundation::TypeName::IFileOperation).empty());
        EXPECT_FALSE(Foundation::QueryHostService<IService>(context, "class IService"));
        EXPECT_FALSE(Foundation::ConnectHostSignal(context, "ImplComLoaded", fastdelegate::FastDelegate0<>()));
        EXPECT_FALSE(Foundation::AddHostSignal(context, "x", nullptr));
        EXPECT_FALSE(Foundation::RegisterHostMethod(context, "m", nullptr));
        EXPECT_FALSE(Foundation::PostHostTask(context, 1, CSharedPtr<Foundation::ITask>()));
        EXPECT_EQ(Foundation::HostLogLevelTable(context, "console"), nullptr);
        EXPECT_EQ(Foundation::ResolveHostFunction<int(int)>(context, "m", "f"), nullptr);
        // An unresolved function is not called, and the value-initialized int 0 comes back.
        EXPECT_EQ((Foundation::CallSdkFunction<int(int, long, const char*)>(context, "m", "Add3", 1, 2L, "abc")), 0);
        Foundation::NotifyWebEvent(context, "Dropped", Json::Value(1));
    }
}

TEST_F(HostCallsTest, ServiceIsReleasedAtOnceWhenNoHostKeepsIt)
{
    HostContext empty;
    // With no host to keep it, CreateSvrObject answers false after building the service, so it is
    // released at once: one construction, one release.
    EXPECT_FALSE((Foundation::CreateSvrObject<Service, IService>(&empty, "", "class IService", &ReleaseService)));
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(g_released, 1);
}

TEST_F(HostCallsTest, RegisteredServiceLivesInTheHostUntilCleared)
{
    testsupport::TestHost host;
    ASSERT_TRUE((Foundation::CreateSvrObject<Service, IService>(host.Context(), "", "class IService", &ReleaseService)));
    {
        CSharedPtr<IService> service = Foundation::QueryHostService<IService>(host.Context(), "class IService");
        ASSERT_TRUE(service);
        EXPECT_EQ(service->Answer(), 42);
        EXPECT_EQ(service.use_count(), 2);  // the host's copy and this one
    }
    EXPECT_EQ(g_released, 0);
    // Only clearing the host's objects drops its copy, which runs ReleaseService once and leaves
    // the name empty.
    host.ClearObjects();
    EXPECT_EQ(g_released, 1);
    EXPECT_TRUE(Foundation::QueryHostObject(host.Context(), "class IService").empty());
}

TEST_F(HostCallsTest, EventsGoToThePageAsOneCompactLine)
{
    testsupport::TestHost host;
    Json::Value params;
    params["winID"] = 3;
    params["name"] = "cam 1";
    Foundation::NotifyWebEvent(host.Context(), "PlayStatus", params);
    Foundation::NotifyWebEvent(host.Context(), "Empty", Json::Value());
    // Each event is a single compact JSON line ending in a newline; keys come out sorted (name
    // before winID), and empty params become null.
    EXPECT_EQ(host.SentTexts(), (std::vector<std::string>{
                                    "{\"event\":\"PlayStatus\",\"params\":{\"name\":\"cam 1\",\"winID\":3}}\n",
                                    "{\"event\":\"Empty\",\"params\":null}\n"}));
}

TEST_F(HostCallsTest, OutsideFunctionsAreResolvedAtEachCall)
{
    testsupport::TestHost host;
    using Add3Type = int(int, long, const char*);
    // Before SetFunction the lookup fails and the call returns 0, and after it the call returns 6.
    // Under the module name "play" it fails again, yet all three calls count as resolves.
    EXPECT_EQ((Foundation::CallSdkFunction<Add3Type>(host.Context(), "Quillnet", "Add3", 1, 2L, "abc")), 0);
    host.SetFunction("Quillnet", "Add3", reinterpret_cast<void*>(&Add3));
    EXPECT_EQ((Foundation::CallSdkFunction<Add3Type>(host.Context(), "Quillnet", "Add3", 1, 2L, "abc")), 6);
    EXPECT_EQ((Foundation::CallSdkFunction<Add3Type>(host.Context(), "play", "Add3", 1, 2L, "abc")), 0);
    EXPECT_EQ(host.ResolveCount(), 3);
}

namespace {

// A hand-made host that shares no record of its own: its slots reach it directly.
struct BareHost {
    // Counts resolves that reach this host; the sharing test expects 0, since no kept record may
    // hold a slot of a host that shares none.
    int calls = 0;
    void* Resolve(const char*, const char*)
    {
        ++calls;
        return this;
    }
    Foundation::Any Query(const char*) { return Foundation::Any(); }
};

int g_elsewhere = 0;
struct Elsewhere {
    // Counts sends that went past the host's record; a kept record never keeps such a redirected
    // slot, so this stays 0.
    void Send(const char*) { ++g_elsewhere; }
} g_elsewhereTarget;

}  // namespace

// What a module keeps of the record it was handed: the host's shared record itself, that
// record with the slots the caller took away, or, when the host shares none, an empty record.
TEST(ShareHostContextTest, AModuleKeepsTheHostsRecordOrNothingThatReachesTheHost)
{
    testsupport::TestHost host;
    HostContext* shared = host.Context();

    BareHost bare;
    HostContext unshared;
    unshared.ResolveFunction = fastdelegate::MakeDelegate(&bare, &BareHost::Resolve);
    unshared.QueryObject = fastdelegate::MakeDelegate(&bare, &BareHost::Query);

    // The copy loses its resolve slot and gets flag 3. The kept record must keep both the missing
    // slot and the flag while still sending through the host.
    HostContext lesser = *shared;  // the host's record without its resolve slot
    lesser.ResolveFunction.clear();
    lesser.SetCompatibilityFlag(3);
    HostContext redirected = *shared;  // a slot that goes past the host's record
    redirected.SendToWeb = fastdelegate::MakeDelegate(&g_elsewhereTarget, &Elsewhere::Send);

    struct Case {
        const char* name;
        HostContext* handed;
        bool same;        // the very record handed
        bool resolves;    // its resolve slot reaches the host
        bool sends;       // its page slot reaches the host
        int flag;
    } cases[] = {
        {"no context", nullptr, false, false, false, 0},
        {"a host that shares none", &unshared, false, false, false, 0},
        {"the host's record", shared, true, true, true, 0},
        {"the record less a slot", &lesser, false, false, true, 3},
        {"the record with a slot elsewhere", &redirected, false, true, false, 0},
    };
    // Registering m/f makes resolving through a kept record non-null exactly when its resolve slot
    // still reaches the host.
    host.SetFunction("m", "f", &bare);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Foundation::SharedHostContext kept = Foundation::ShareHostContext(c.handed);
        ASSERT_TRUE(kept);
        // Only the host's own record is kept as the very pointer handed; every other case yields a
        // separate record.
        EXPECT_EQ(kept.get() == c.handed, c.same);
        EXPECT_EQ(kept->ResolveFunction.empty(), !c.resolves);
        EXPECT_EQ(Foundation::ResolveHostFunction<void()>(kept.get(), "m", "f") != nullptr, c.resolves);
        host.ClearSentTexts();
        g_elsewhere = 0;
        Foundation::NotifyWebEvent(kept.get(), "e", Json::Value());
        EXPECT_EQ(host.SentTexts().size(), c.sends ? 1u : 0u);
        EXPECT_EQ(g_elsewhere, 0);
        EXPECT_EQ(kept->CompatibilityFlag(), c.flag);
    }
    EXPECT_EQ(bare.calls, 0) << "a slot of a host that shares no record was kept";
}

// A record kept past its host: the host cut it as it went, so every slot answers empty.
TEST(ShareHostContextTest, ARecordKeptPastItsHostReachesItNoMore)
{
    Foundation::SharedHostContext kept;
    Foundation::SharedHostContext lesser;
    {
        testsupport::TestHost host;
        host.SetFunction("m", "f", reinterpret_cast<void*>(&Add3));
        // kept shares the host's record and lesser a copy without its page slot; both still
        // resolve while the host lives.
        kept = Foundation::ShareHostContext(host.Context());
        HostContext copy = *host.Context();
        copy.SendToWeb.clear();
        lesser = Foundation::ShareHostContext(&copy);
        ASSERT_NE(Foundation::ResolveHostFunction<void()>(lesser.get(), "m", "f"), nullptr);
    }
    // Once the host is destroyed, both records answer empty: resolve gives null, query gives
    // empty, post gives false and notify does nothing.
    for (HostContext* record : {kept.get(), lesser.get()}) {
        EXPECT_EQ(Foundation::ResolveHostFunction<void()>(record, "m", "f"), nullptr);
        EXPECT_TRUE(Foundation::QueryHostObject(record, Foundation::TypeName::HostContext).empty());
        EXPECT_FALSE(Foundation::PostHostTask(record, 1, CSharedPtr<Foundation::ITask>()));
        Foundation::NotifyWebEvent(record, "late", Json::Value());
    }
}
