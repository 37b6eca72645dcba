/*
 * Exercises ModuleManager and RegistModule against copies of one fixture module, each copy
 * installed under a module name in a temporary folder, and reads back the shared journal in which
 * each module records its steps as "<name> <step>". The ModuleManager tests check the load and
 * walk orders, the once-flags on LoadAll and InitAll, that missing modules are skipped silently,
 * on-demand resolving, and a single log-level table. The RegistModule tests wire a HostContext to
 * a CTaskWorker and check how the bridge fills that record and hands modules their own copy, which
 * goes dead with the bridge. They also check the fixed start and teardown order, and that work
 * running inside a module keeps the module loaded. The lifecycle calls go LoadAll, InitAll,
 * LoadImplObjectsAll, ClearAll; a second LoadAll or InitAll before ClearAll does nothing and
 * returns false.
 */
#include "bounded.h"
#include "journal.h"

#include "modulemanager.h"
#include "registmodule.h"
#include "taskworker.h"
#include "teardown.h"

#include <foundation/Foundation.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Both lists hold the same seven names: kLoadOrder is the order of the "loaded" lines the
// libraries write as they are mapped, and kWalkOrder is the order the manager reports and calls
// the entry points in. Hadrune, for example, is loaded fifth but walked second.
const Names kLoadOrder{"Vantrel", "Tolvane", "Sorquin", "swscale", "Hadrune", "play", "Quillnet"};
const Names kWalkOrder{"Vantrel", "Hadrune", "Tolvane", "Sorquin", "Quillnet", "play", "swscale"};

// CLIENT_FIXTURE_MODULE_DIR is a string literal pasted in front of the pattern at compile time, so
// "play" becomes "<dir>/libplay.so".
QString FixtureFile(const std::string& name)
{
    return QStringLiteral(CLIENT_FIXTURE_MODULE_DIR "/lib%1.so").arg(QString::fromStdString(name));
}

// A module folder holding copies of the named fixture modules.
class ModuleFolder
{
public:
    // Each name is installed from its own fixture file; the temporary folder and its copies are
    // removed when the object is destroyed.
    explicit ModuleFolder(const Names& modules)
    {
        for (const std::string& name : modules)
            Add(name, name);
    }
    // Installs fixture module `from` under the name `as`.
    void Add(const std::string& from, const std::string& as)
    {
        // The file is copied rather than linked, so a module can be added after the manager was
        // pointed at the folder, as the resolve test does with Quillnet.
        QFile::copy(FixtureFile(from), m_dir.filePath(QStringLiteral("lib%1.so").arg(QString::fromStdString(as))));
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Takes the list by value and removes every entry equal to `missing`; an absent name leaves the
// list unchanged.
Names Without(Names names, const std::string& missing)
{
    names.erase(std::remove(names.begin(), names.end(), missing), names.end());
    return names;
}

// Counts every Qt message while CountMessage is installed; each case resets it to zero before
// installing the handler.
int g_messages = 0;
void CountMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
    ++g_messages;
}

using FixtureNameFn = const char* (*)();

// Does nothing when run; it is only posted to learn whether the worker still accepts tasks.
struct ProbeTask : Foundation::ITask
{
    bool Run() override { return true; }
    bool IsRunnable() override { return true; }
};

}  // namespace

TEST(ModuleManagerTest, LoadsInLoadOrderAndWalksEveryStepInWalkOrder)
{
    FixtureJournal journal;
    ModuleFolder folder(kLoadOrder);
    ModuleManager manager;
    manager.SetModuleFolder(folder.Path());
    HostContext context;

    ASSERT_TRUE(manager.LoadAll());
    EXPECT_EQ(journal.ModulesWith("loaded"), kLoadOrder);
    EXPECT_EQ(manager.LoadedModules(), kWalkOrder);

    EXPECT_TRUE(manager.InitAll(&context));
    EXPECT_TRUE(manager.LoadImplObjectsAll(&context, ""));
    EXPECT_EQ(journal.ModulesWith("InitModule"), kWalkOrder);
    EXPECT_EQ(journal.ModulesWith("LoadImplObjects ''"), kWalkOrder);
    // No lifecycle step calls CheckModule, so the fixture never journals it here.
    EXPECT_TRUE(journal.ModulesWith("CheckModule").empty());

    // Once-flags: nothing happens a second time before ClearAll.
    journal.Clear();
    // The once-flags make both calls return false and leave the journal empty, so no module is
    // loaded or initialised twice.
    EXPECT_FALSE(manager.LoadAll());
    EXPECT_FALSE(manager.InitAll(&context));
    EXPECT_TRUE(journal.Lines().isEmpty());

    // ClearAll calls ClearModule and unloads in walk order; the "unloaded" lines come from the
    // fixture's load witness being destroyed as each library goes.
    EXPECT_TRUE(manager.ClearAll());
    EXPECT_EQ(journal.ModulesWith("ClearModule"), kWalkOrder);
    EXPECT_EQ(journal.ModulesWith("unloaded"), kWalkOrder);
    EXPECT_TRUE(manager.LoadedModules().empty());

    // Cleared: the list loads and initialises again.
    journal.Clear();
    EXPECT_TRUE(manager.LoadAll());
    EXPECT_TRUE(manager.InitAll(&context));
    EXPECT_EQ(journal.ModulesWith("InitModule"), kWalkOrder);
    manager.ClearAll();
}

TEST(ModuleManagerTest, MissingModuleIsSkippedWithoutAWord)
{
    // Vantrel is first in both orders, swscale is last in the walk order and Sorquin sits in the
    // middle, so a gap is tested at the start, the end and inside the walk.
    for (const std::string& missing : {std::string("Sorquin"), std::string("Vantrel"), std::string("swscale")}) {
        SCOPED_TRACE(missing);
        FixtureJournal journal;
        ModuleFolder folder(Without(kLoadOrder, missing));
        ModuleManager manager;
        manager.SetModuleFolder(folder.Path());
        HostContext context;

        g_messages = 0;
        // The counting handler is in place across the whole lifecycle, so a count of zero means a
        // missing module produces no Qt message at all.
        const QtMessageHandler previous = qInstallMessageHandler(CountMessage);
        manager.LoadAll();
        manager.InitAll(&context);
        manager.LoadImplObjectsAll(&context, "");
        manager.ClearAll();
        qInstallMessageHandler(previous);

        const Names expected = Without(kWalkOrder, missing);
        EXPECT_EQ(journal.ModulesWith("InitModule"), expected);
        EXPECT_EQ(journal.ModulesWith("LoadImplObjects ''"), expected);
        EXPECT_EQ(journal.ModulesWith("ClearModule"), expected);
        EXPECT_EQ(g_messages, 0);
    }
}

TEST(ModuleManagerTest, ResolveFunctionLoadsOnDemandAndAnswersNullForWhatIsMissing)
{
    FixtureJournal journal;
    ModuleFolder folder(Without(kLoadOrder, "Quillnet"));
    ModuleManager manager;
    manager.SetModuleFolder(folder.Path());

    struct Case
    {
        const char* module;
        const char* function;
        const char* answers;  // what the resolved FixtureName answers; null: nothing resolved
    };
    const Case cases[] = {
        {"play", "FixtureName", "play"},          // loaded on demand, before LoadAll
        {"play", "NoSuchFunction", nullptr},
        {"Quillnet", "FixtureName", nullptr},     // not on disk
        {"Quillnet", "FixtureName", nullptr},     // asked again: still nothing
        {"../modules/libplay", "FixtureName", nullptr},
        {"", "FixtureName", nullptr},
        {nullptr, "FixtureName", nullptr},
        {"play", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module ? c.module : "(null)") + "/" + (c.function ? c.function : "(null)"));
        // LoadModule loads the module if needed and looks up the exported symbol; a null module or
        // function, an empty name, a path-like name or an absent symbol all give null.
        auto function = reinterpret_cast<FixtureNameFn>(manager.LoadModule(c.module, c.function));
        if (c.answers == nullptr) {
            EXPECT_EQ(function, nullptr);
        } else {
            ASSERT_NE(function, nullptr);
            EXPECT_STREQ(function(), c.answers);
        }
    }

    // Each ask retries the load: once the file is there, the function is found.
    folder.Add("Quillnet", "Quillnet");
    // Quillnet was refused twice above; the lookup succeeds now only because the load is retried
    // on each ask.
    auto function = reinterpret_cast<FixtureNameFn>(manager.LoadModule("Quillnet", "FixtureName"));
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function(), "Quillnet");

    // Modules loaded on demand are not loaded twice and take their walk place.
    manager.LoadAll();
    // play and Quillnet were loaded on demand earlier, so their "loaded" lines come first, and
    // LoadAll loads only the rest, in load order.
    EXPECT_EQ(journal.ModulesWith("loaded"), (Names{"play", "Quillnet", "Vantrel", "Tolvane", "Sorquin",
                                                    "swscale", "Hadrune"}));
    // Modules loaded on demand still appear at their walk-order place.
    EXPECT_EQ(manager.LoadedModules(), kWalkOrder);
    manager.ClearAll();
}

// Two separate managers give the same table for every sink name, including an empty and a null
// one.
TEST(ModuleManagerTest, LogLevelTableIsOneProcessWideRecord)
{
    ModuleManager first;
    ModuleManager second;
    Foundation::LogLevelTable* table = first.GetLogLevelTable("console");
    ASSERT_NE(table, nullptr);
    for (const char* sink : {"console", "file", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(second.GetLogLevelTable(sink), table);
}

class RegistModuleLifecycleTest : public ::testing::Test
{
protected:
    // PostTask is bound to the worker before the bridge exists. The flags value has bits above the
    // low byte, so the copy's 0x01 shows those bits were dropped.
    RegistModuleLifecycleTest()
    {
        m_context.PostTask = fastdelegate::MakeDelegate(&m_worker, &CTaskWorker::PostTask);
        m_context.flags = 0xabcd01;
        m_manager.SetModuleFolder(m_folder.Path());
    }

    // Members are destroyed in reverse order, so the journal and the module folder are still there
    // while the manager and worker are torn down.
    FixtureJournal m_journal;
    ModuleFolder m_folder{kLoadOrder};
    ModuleManager m_manager;
    CTaskWorker m_worker;
    HostContext m_context;
};

TEST_F(RegistModuleLifecycleTest, FillsTheHostContextAndHandsTheModulesACopy)
{
    const auto postTask = m_context.PostTask;
    RegistModule bridge(&m_context, &m_worker, &m_manager);

    // The sixteen slots in record order; only Reserved7, Reserved14 and Reserved15 stay empty.
    const bool filled[16] = {
        !m_context.AddSignal.empty(),     !m_context.RemoveSignal.empty(),
        !m_context.ConnectSignal.empty(), !m_context.DisconnectSignal.empty(),
        !m_context.RegisterObject.empty(), !m_context.QueryObject.empty(),
        !m_context.RegisterMethod.empty(), !m_context.Reserved7.empty(),
        !m_context.ResolveFunction.empty(), !m_context.PostTask.empty(),
        !m_context.GetLogLevelTable.empty(), !m_context.RegisterMethod2.empty(),
        !m_context.RegisterMethod3.empty(), !m_context.SendToWeb.empty(),
        !m_context.Reserved14.empty(),    !m_context.Reserved15.empty()};
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_EQ(filled[slot], slot != 7 && slot != 14 && slot != 15) << "slot " << slot;
    // The bridge keeps the caller's PostTask delegate instead of replacing it.
    EXPECT_TRUE(m_context.PostTask == postTask);

    // The modules' record is the bridge's own, each slot going to the caller's record's.
    HostContext* copy = bridge.Context();
    EXPECT_NE(copy, &m_context);
    EXPECT_FALSE(copy->PostTask.empty());
    EXPECT_TRUE(copy->Reserved7.empty() && copy->Reserved14.empty() && copy->Reserved15.empty());
    QStringList sent;
    QObject::connect(&bridge, &RegistModule::RPCResponseEvent, [&sent](const QString& text) { sent << text; });
    // SendToWeb on the copy comes out as the bridge's RPCResponseEvent signal.
    copy->SendToWeb("to the page");
    EXPECT_EQ(sent, QStringList{QStringLiteral("to the page")});
    EXPECT_EQ(copy->flags, 0x01u);  // only the compatibility byte travels

    // Through the copy a module reaches the module manager and the log levels.
    auto function = reinterpret_cast<FixtureNameFn>(copy->ResolveFunction("Hadrune", "FixtureName"));
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function(), "Hadrune");
    EXPECT_EQ(copy->GetLogLevelTable("console"), m_manager.GetLogLevelTable("console"));
}

// A task that keeps the modules' record (a share of it, as the modules take it) finds it whole
// after the bridge went: every slot answers empty, and none reaches what went with the bridge.
TEST_F(RegistModuleLifecycleTest, TheModulesRecordOutlivesTheBridgeAndReachesItNoMore)
{
    // Holds a share of the modules' record across the bridge's destruction.
    Foundation::SharedHostContext kept;
    QStringList sent;
    {
        RegistModule bridge(&m_context, &m_worker, &m_manager);
        QObject::connect(&bridge, &RegistModule::RPCResponseEvent, [&sent](const QString& text) { sent << text; });
        kept = Foundation::ShareHostContext(bridge.Context());
        ASSERT_EQ(kept.get(), bridge.Context()) << "the modules get a copy, not a share";
        EXPECT_NE(kept->ResolveFunction("Hadrune", "FixtureName"), nullptr);
        kept->SendToWeb("while the bridge lives");
    }
    EXPECT_EQ(sent, QStringList{QStringLiteral("while the bridge lives")});
    // Sent after the bridge went, this reaches no one; the size check below shows no second
    // message arrived.
    kept->SendToWeb("after the bridge went");
    EXPECT_EQ(kept->ResolveFunction("Hadrune", "FixtureName"), nullptr);
    EXPECT_EQ(kept->GetLogLevelTable("console"), nullptr);
    EXPECT_TRUE(kept->QueryObject(Foundation::TypeName::HostContext).empty());
    Foundation::CSharedPtr<Foundation::ITask> task;
    // The dead record's PostTask refuses even an empty task, rather than reaching the destroyed
    // worker.
    EXPECT_FALSE(kept->PostTask(0, &task));
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(RegistModuleLifecycleTest, StartAndTeardownRunInOrder)
{
    RegistModule bridge(&m_context, &m_worker, &m_manager);

    // Start: every module initialised, then every module filled, then "ImplComLoaded".
    EXPECT_EQ(m_journal.ModulesWith("InitModule"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("LoadImplObjects ''"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("connect ImplComLoaded true"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("ImplComLoaded"), kWalkOrder);
    EXPECT_LT(m_journal.Last("InitModule"), m_journal.First("LoadImplObjects ''"));
    EXPECT_LT(m_journal.Last("LoadImplObjects ''"), m_journal.First("ImplComLoaded"));
    // Starting the bridge never raises ImplComPreRelease.
    EXPECT_TRUE(m_journal.ModulesWith("ImplComPreRelease service found").empty());
    EXPECT_FALSE(bridge.Objects().QueryObject("class Fixture::Tolvane").empty());

    // Keep the worker busy until its Stop begins, so that what a module posts
    // while it is cleared is still queued then.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    struct Busy : Foundation::ITask
    {
        std::function<void()> body;
        bool Run() override
        {
            body();
            return true;
        }
        bool IsRunnable() override { return true; }
    };
    // The busy task blocks the worker's thread on the condition variable until `open` is set, so
    // tasks posted meanwhile stay queued.
    auto* busy = new Busy;
    busy->body = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
    };
    Foundation::CSharedPtr<Foundation::ITask> busyTask(static_cast<Foundation::ITask*>(busy));
    ASSERT_TRUE(m_worker.PostTask(0, &busyTask));
    // Polls PostTask until the worker refuses, which happens once its Stop has begun; only then
    // does it let the busy task finish.
    std::thread opener([&] {
        Foundation::CSharedPtr<Foundation::ITask> probe(static_cast<Foundation::ITask*>(new Busy));
        while (m_worker.PostTask(-1, &probe))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    });

    m_journal.Clear();
    // Runs while the worker is blocked, so the LeftoverTask that Tolvane's ClearModule posts is
    // still queued when the worker stops. Dropping it writes "task dropped" from its destructor.
    bridge.ReleaseComponents();
    opener.join();

    // Teardown: "ImplComPreRelease" while every service is registered, services
    // released, "ClearModule", the worker's leftovers gone, then the code unloaded.
    EXPECT_EQ(m_journal.ModulesWith("ImplComPreRelease service found"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("service released").size(), kWalkOrder.size());
    EXPECT_EQ(m_journal.ModulesWith("ClearModule"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("unloaded"), kWalkOrder);
    const int leftover = m_journal.IndexOf("Tolvane task dropped");
    ASSERT_NE(leftover, -1);
    EXPECT_LT(m_journal.Last("ImplComPreRelease service found"), m_journal.First("service released"));
    EXPECT_LT(m_journal.Last("service released"), m_journal.First("ClearModule"));
    EXPECT_LT(m_journal.IndexOf("Tolvane ClearModule"), leftover);  // posted there
    // The dropped task's destructor is module code, so its line has to come before any library is
    // unloaded.
    EXPECT_LT(leftover, m_journal.First("unloaded"));

    EXPECT_TRUE(bridge.Objects().QueryObject("class Fixture::Tolvane").empty());
    Foundation::CSharedPtr<Foundation::ITask> task;
    // After the release the worker refuses every post.
    EXPECT_FALSE(m_worker.PostTask(0, &task));
    EXPECT_TRUE(m_manager.LoadedModules().empty());

    // A second release does nothing.
    m_journal.Clear();
    // Everything was already released, so nothing is written to the journal.
    bridge.ReleaseComponents();
    EXPECT_TRUE(m_journal.Lines().isEmpty());
}

// Destroying the bridge without an explicit release still clears and unloads every module in walk
// order.
TEST_F(RegistModuleLifecycleTest, DestroyingTheBridgeReleasesTheModules)
{
    {
        RegistModule bridge(&m_context, &m_worker, &m_manager);
    }
    EXPECT_EQ(m_journal.ModulesWith("ClearModule"), kWalkOrder);
    EXPECT_EQ(m_journal.ModulesWith("unloaded"), kWalkOrder);
}

namespace {

// What "FixtureHold" and the task posted by FixturePostTask run in the module's code.
std::function<void()> g_insideHold;
// A plain function pointer is needed to hand to the module; it forwards to g_insideHold so that
// each case can change what runs inside the module.
void InsideHold()
{
    if (g_insideHold)
        g_insideHold();
}

using SetHoldHookFn = void (*)(void (*)());
using PostTaskFn = bool (*)();

}  // namespace

// Work running in a module's code, a page request inside a module's own method or a module's
// task on the host's worker (a timer's handler, say), holds the module's objects and code:
// the release clears and unloads the modules only once it has returned; past its deadline
// (the requests' or the worker's stop), or when that work itself runs the release, the
// release keeps them instead and returns.
TEST_F(RegistModuleLifecycleTest, WorkInsideAModuleHoldsTheModule)
{
    enum class Work { Request, Task };
    enum class Moment { LetGoDuringTheRelease, HeldPastTheDeadline, ReleasedFromInside };
    struct Case
    {
        const char* name;
        Work work;
        Moment moment;
        // 60000 ms leaves the release ample time; 50 ms makes it reach its deadline while the work
        // is still held.
        int deadlineMs;
    };
    const Case cases[] = {
        {"an asynchronous request returns before the deadline", Work::Request, Moment::LetGoDuringTheRelease, 60000},
        {"an asynchronous request still runs at the deadline", Work::Request, Moment::HeldPastTheDeadline, 50},
        {"a synchronous request's method runs the release", Work::Request, Moment::ReleasedFromInside, 60000},
        {"a module task returns while the worker's stop waits", Work::Task, Moment::LetGoDuringTheRelease, 60000},
        {"a module task still runs at the worker's stop deadline", Work::Task, Moment::HeldPastTheDeadline, 50},
        {"a module task runs the release", Work::Task, Moment::ReleasedFromInside, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleFolder folder(kLoadOrder);
        ModuleManager manager;
        manager.SetModuleFolder(folder.Path());
        CTaskWorker worker;
        HostContext context;
        // Each case gets its own manager, worker and context, so one case's kept modules cannot
        // affect the next; only the fixture's journal is shared, and it is cleared.
        context.PostTask = fastdelegate::MakeDelegate(&worker, &CTaskWorker::PostTask);
        m_journal.Clear();

        RegistModule bridge(&context, &worker, &manager);
        if (c.work == Work::Request)
            bridge.SetRequestsDeadline(std::chrono::milliseconds(c.deadlineMs));
        else
            worker.SetStopDeadline(std::chrono::milliseconds(c.deadlineMs));
        // Tolvane is already loaded by the bridge, so these only look up its exports; the hook
        // installed here is run both by FixtureHold and by the task FixturePostTask posts.
        auto setHook = reinterpret_cast<SetHoldHookFn>(manager.LoadModule("Tolvane", "FixtureSetHoldHook"));
        auto postTask = reinterpret_cast<PostTaskFn>(manager.LoadModule("Tolvane", "FixturePostTask"));
        ASSERT_NE(setHook, nullptr);
        ASSERT_NE(postTask, nullptr);
        setHook(&InsideHold);

        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        // Sets `open` under the mutex and wakes every waiter, both the held work and waitFor.
        const auto letGo = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        };
        // Waits up to 60 s for the flag and returns false on timeout, so a hung case fails instead
        // of blocking the run.
        const auto waitFor = [&](const bool& flag) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(60), [&] { return flag; });
        };
        // Whatever fails below, the work is let go before the bridge and the worker go.
        struct LetGoAtEnd
        {
            std::function<void()> letGo;
            ~LetGoAtEnd() { letGo(); }
        } letGoAtEnd{letGo};

        bool released = true;
        if (c.moment == Moment::ReleasedFromInside) {
            // The release runs from inside the module's own method or task; the module must stay
            // loaded, so `released` is expected to be false. letGo then ends the wait below.
            g_insideHold = [&] {
                released = bridge.ReleaseComponents();
                letGo();
            };
            if (c.work == Work::Request)
                bridge.RPCcall(nullptr, QStringLiteral(R"({"method":"FixtureHold","params":{},"id":5})"));
            else
                ASSERT_TRUE(postTask());
            ASSERT_TRUE(waitFor(open));
        } else {
            // Marks the work as entered, then holds it inside the module's code until `open` is
            // set.
            g_insideHold = [&] {
                std::unique_lock<std::mutex> lock(mutex);
                entered = true;
                changed.notify_all();
                changed.wait(lock, [&] { return open; });
            };
            if (c.work == Work::Request)
                bridge.RPCcall(nullptr, QStringLiteral(R"({"method":"FixtureHold","params":{},"id":5,"async":true})"));
            else
                ASSERT_TRUE(postTask());
            ASSERT_TRUE(waitFor(entered));
            std::thread opener;
            // Waits until the bridge refuses requests or the worker refuses posts, the sign that
            // the release has reached its waiting step, and only then lets the work go, well
            // inside the deadline.
            if (c.moment == Moment::LetGoDuringTheRelease) {
                opener = std::thread([&] {
                    if (c.work == Work::Request) {
                        // Once the bridge refuses requests, its release waits.
                        while (!bridge.RequestsRefused())
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    } else {
                        // Once the worker refuses posts, its stop waits.
                        Foundation::CSharedPtr<Foundation::ITask> probe(static_cast<Foundation::ITask*>(new ProbeTask));
                        while (worker.PostTask(0, &probe))
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    letGo();
                });
            }
            {
                Bounded release([&] { released = bridge.ReleaseComponents(); });
                EXPECT_TRUE(release.Returned()) << "the release waits for the work inside the module";
                // Frees the work even when no opener ran, as in the cases held past the deadline,
                // where the release must give up on its own.
                letGo();
            }
            if (opener.joinable())
                opener.join();
        }

        const QString returnedLine = c.work == Work::Request ? QStringLiteral("Tolvane FixtureHold returned")
                                                             : QStringLiteral("Tolvane task returned");
        const auto taskUsedItsModule = [&] {
            if (c.work == Work::Task) {
                EXPECT_NE(m_journal.IndexOf("Tolvane task found its service"), -1);
                // The task's second post is refused because the worker is already stopping by
                // then.
                EXPECT_NE(m_journal.IndexOf("Tolvane task's post refused"), -1);
            }
        };
        // Let go in time: the work returned before ImplComPreRelease and ClearModule, and every
        // module was then unloaded.
        if (c.moment == Moment::LetGoDuringTheRelease) {
            EXPECT_TRUE(released);
            const int returned = m_journal.IndexOf(returnedLine);
            ASSERT_NE(returned, -1);
            taskUsedItsModule();
            EXPECT_LT(returned, m_journal.First("ImplComPreRelease service found"));
            EXPECT_LT(returned, m_journal.IndexOf("Tolvane ClearModule"));
            EXPECT_EQ(m_journal.ModulesWith("unloaded"), kWalkOrder);
            EXPECT_TRUE(manager.LoadedModules().empty());
            continue;
        }

        // Kept: nothing of any module was released, cleared or unloaded under the work.
        EXPECT_FALSE(released);
        const auto nothingWent = [&] {
            EXPECT_TRUE(m_journal.ModulesWith("ImplComPreRelease service found").empty());
            EXPECT_TRUE(m_journal.ModulesWith("service released").empty());
            EXPECT_TRUE(m_journal.ModulesWith("ClearModule").empty());
            EXPECT_TRUE(m_journal.ModulesWith("unloaded").empty());
            EXPECT_EQ(manager.LoadedModules(), kWalkOrder);
        };
        nothingWent();
        // Let go, the work returns through the module's objects and code.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (c.work == Work::Request) {
            // Resetting the deadline before StopRequests lets it wait for the request that letGo
            // has already freed.
            bridge.SetRequestsDeadline(std::chrono::seconds(60));
            EXPECT_TRUE(bridge.StopRequests());
        } else {
            // The worker has begun stopping, so Tolvane's FixturePostTask now gets a refusal.
            EXPECT_FALSE(postTask());
            // The worker's thread ends once the task has returned; a later stop only looks.
            while (!worker.Stop() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(worker.Stop());
        }
        EXPECT_NE(m_journal.IndexOf(returnedLine), -1);
        taskUsedItsModule();

        // They stay: a later release takes nothing down either, and the process is marked
        // to end without unloading anything.
        EXPECT_FALSE(bridge.ReleaseComponents());
        nothingWent();
        EXPECT_TRUE(CTeardown::AnyLeftRunning());
    }
    // Clears the hook so that no lambda holding references to the finished cases' locals can run
    // afterwards.
    g_insideHold = nullptr;
}

// The Qt application object exists for the whole run, and InitGoogleTest then strips its own flags
// from argc and argv.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
