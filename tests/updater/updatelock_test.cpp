// Moltern and Salvent at the same time, and Salvent killed in the middle of its install. The
// tests' own build of both programs (updater/testhooks.h) pauses them at chosen points and kills
// Salvent at a chosen step of its install, so the order of events is fixed, never timed.
#include "qstringprint.h"
#include "httpserver.h"
#include "programfolder.h"

#include "processcontrol.h"
#include "updatelock.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <tuple>

#include <functional>

namespace {

QByteArray UpgradeIni(const QString& client, const QString& base, const QByteArray& modules)
{
    return QStringLiteral("[App]\nDownloadDir=download\nSavedUpgradeConfig=server.ini\n"
                          "ServerUpgradeConfig=upgrade/server.ini\nAppVersionConfig=config/version.ini\n"
                          "Salvent=Salvent\nSavedSetup=setup.bin\nstartEXE=%1\nServerURL=%2\n"
                          "isFullUpgrade=0\nrebootAppRequired=0\n[UpgradeModule]\n")
               .arg(client, base)
               .toUtf8()
        + modules;
}

QByteArray ServerIni(const char* modules)
{
    return QByteArray("[App]\nSetupVersion=3.1.2.0\nModuleUpgradePath=modules\nSetupPath=setup/full.bin\n"
                      "[plugins/libpkg.so_DependModule]\nlibpkg.so=plugins\npkgres.dat=plugins\n"
                      "[skin.pak_DependModule]\nskin1.dat=skins\nskin2.dat=skins\n"
                      "[ModuleVersion]\n")
        + modules;
}

const char kVersionIni[] = "[App]\nSetupVersion=3.1.0.0\n[ModuleVersion]\nlibA.so=1.0\nplugins/libpkg.so=1.0\nskin.pak=1.0\n";

// Waits for an event of another process; generous, since the machine may be busy.
bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 60000);
}

// Whether this process has `path` open.
bool OpenedByThisProcess(const QString& path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd) == file)
            return true;
    }
    return false;
}

class UpdateLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder.UseTestBuilds();
        m_client = m_folder.UniqueName(QStringLiteral("fakecli"));
        m_folder.InstallHelper(QStringLiteral(FAKE_CLIENT_PATH), m_client);
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/setting.ini"), "[App]\nlocalData=\n");
    }

public:
    QString Version(const QString& key) const
    {
        return m_folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("ModuleVersion/") + key);
    }

protected:
    static QProcessEnvironment Pause(const QString& point)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("UPDATER_HOOK_PAUSE"), point);
        return environment;
    }

    // Whether `process` waits for the lock (its marker is there) or has ended without it.
    bool WaitingOrEnded(QProcess& process)
    {
        return WaitFor([&] {
            return m_folder.HookMarkers(QStringLiteral("lock-wait")).contains(static_cast<pid_t>(process.processId()))
                || process.state() == QProcess::NotRunning;
        });
    }

    LoopbackHttpServer m_server;
    ProgramFolder m_folder;
    QString m_client;
};

// A check that starts while Salvent installs waits for the install to end: Salvent records the
// version of the files it installed, and the check that follows offers the newer version.
TEST_F(UpdateLockTest, CheckDuringAnInstallWaitsForIt)
{
    m_server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("libA.so=2.0\n"));
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, QString(), ""));
    const ProgramFolder::Run check = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
    ASSERT_EQ(check.exitCode, 1) << check.errorOutput.toStdString();

    QProcess installer;
    m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, Pause(QStringLiteral("install")));
    ASSERT_TRUE(WaitFor([&] { return !m_folder.HookMarkers(QStringLiteral("install")).isEmpty(); }));

    // The server moves on while the install is under way; a second client checks.
    m_server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("libA.so=3.0\n"));
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 3.0");
    QProcess checker;
    m_folder.StartProgram(checker, QStringLiteral("Moltern"), {m_server.BaseUrl()});
    ASSERT_TRUE(checker.waitForStarted());
    const pid_t checkerPid = static_cast<pid_t>(checker.processId());
    ASSERT_TRUE(WaitingOrEnded(checker));
    EXPECT_TRUE(m_folder.HookMarkers(QStringLiteral("lock-wait")).contains(checkerPid));
    m_folder.ReleaseHook(QStringLiteral("install"));

    const ProgramFolder::Run install = ProgramFolder::Finish(installer);
    const ProgramFolder::Run secondCheck = ProgramFolder::Finish(checker);
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 2.0"));
    EXPECT_EQ(Version(QStringLiteral("libA.so")), QStringLiteral("2.0")) << install.errorOutput.toStdString();
    EXPECT_EQ(secondCheck.exitCode, 1) << secondCheck.errorOutput.toStdString();
    EXPECT_EQ(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeModule/libA.so")),
              QStringLiteral("3.0"));
}

// A check that gives up waiting for an install says it checked nothing: it fails (-1), never
// answers "no upgrade", and asks the server nothing.
TEST_F(UpdateLockTest, CheckThatCannotWaitLongerFails)
{
    m_server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("libA.so=2.0\n"));
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), "libA.so=2.0\n"));
    QProcess installer;
    m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, Pause(QStringLiteral("install")));
    ASSERT_TRUE(WaitFor([&] { return !m_folder.HookMarkers(QStringLiteral("install")).isEmpty(); }));

    QProcessEnvironment shortWait;
    shortWait.insert(QStringLiteral("UPDATER_LOCK_WAIT_MS"), QStringLiteral("200"));
    QProcess checker;
    m_folder.StartProgram(checker, QStringLiteral("Moltern"), {m_server.BaseUrl()}, shortWait);
    const ProgramFolder::Run check = ProgramFolder::Finish(checker);
    m_folder.ReleaseHook(QStringLiteral("install"));
    ProgramFolder::Finish(installer);
    EXPECT_EQ(check.exitCode, 255) << check.errorOutput.toStdString();
    EXPECT_TRUE(check.errorOutput.contains("nothing was checked")) << check.errorOutput.toStdString();
    EXPECT_TRUE(m_server.Requests().filter(QStringLiteral("/upgrade/")).isEmpty());
}

// Two installers started at once: the second waits for the first. When the first finished,
// the second ends without installing again or starting a second client, and says so; when the
// first was killed midway, the second installs and starts the client.
void TwoInstallers(UpdateLockTest& test, ProgramFolder& folder, LoopbackHttpServer& server, const QString& client,
                   bool firstKilled)
{
    server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(client, server.BaseUrl(), "libA.so=2.0\n"));

    QProcessEnvironment firstEnvironment;
    firstEnvironment.insert(QStringLiteral("UPDATER_HOOK_PAUSE"), QStringLiteral("install"));
    if (firstKilled)
        firstEnvironment.insert(QStringLiteral("UPDATER_HOOK_KILL_AT_STEP"), QStringLiteral("1"));
    QProcess first;
    folder.StartProgram(first, QStringLiteral("Salvent"), {}, firstEnvironment);
    ASSERT_TRUE(first.waitForStarted());
    const pid_t firstPid = static_cast<pid_t>(first.processId());
    ASSERT_TRUE(WaitFor([&] { return !folder.HookMarkers(QStringLiteral("install")).isEmpty(); }));
    QProcess second;
    folder.StartProgram(second, QStringLiteral("Salvent"), {});
    ASSERT_TRUE(second.waitForStarted());
    const pid_t secondPid = static_cast<pid_t>(second.processId());
    ASSERT_TRUE(WaitFor([&] {
        return folder.HookMarkers(QStringLiteral("lock-wait")).contains(secondPid) || second.state() == QProcess::NotRunning;
    }));
    folder.ReleaseHook(QStringLiteral("install"));

    const ProgramFolder::Run firstRun = ProgramFolder::Finish(first);
    const ProgramFolder::Run secondRun = ProgramFolder::Finish(second);
    EXPECT_EQ(firstRun.crashed, firstKilled);
    const pid_t installer = firstKilled ? secondPid : firstPid;
    EXPECT_EQ(folder.HookMarkers(QStringLiteral("client-start")), QList<pid_t>{installer});
    EXPECT_EQ(secondRun.errorOutput.contains("Another installer ran meanwhile"), !firstKilled)
        << secondRun.errorOutput.toStdString();
    EXPECT_EQ(folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 2.0")) << firstRun.errorOutput.toStdString();
    EXPECT_EQ(test.Version(QStringLiteral("libA.so")), QStringLiteral("2.0"));
}

TEST_F(UpdateLockTest, OneInstallerAtATime)
{
    TwoInstallers(*this, m_folder, m_server, m_client, false);
}

TEST_F(UpdateLockTest, InstallerTakesOverFromOneKilledMidway)
{
    TwoInstallers(*this, m_folder, m_server, m_client, true);
}

// What stands at the lock file's name never switches the lock off: a link (whatever it leads
// to), a pipe or an empty folder is replaced by a lock file and the install goes on under it,
// with what a link led to untouched; a folder that holds files is reported and nothing is
// installed. A link where an earlier version wrote the journal first is never written through.
TEST_F(UpdateLockTest, WhatStandsAtTheLockIsReplacedOrReported)
{
    const QString lock = m_folder.Path(QStringLiteral("config/update.lock"));
    const QString victim = m_folder.Root() + QStringLiteral("/victim");
    const struct {
        const char* name;
        std::function<void()> plant;
        bool installs;
    } cases[] = {
        {"a link to a file", [&] { ASSERT_TRUE(QFile::link(victim, lock)); }, true},
        {"a link that leads nowhere", [&] { ASSERT_TRUE(QFile::link(m_folder.Root() + QStringLiteral("/none"), lock)); }, true},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0644), 0); }, true},
        {"an empty folder", [&] { ASSERT_TRUE(QDir().mkpath(lock)); }, true},
        {"a folder with a file", [&] { m_folder.WriteFile(QStringLiteral("config/update.lock/keep"), "keep"); }, false},
        {"a link at the journal's scratch name",
         [&] { ASSERT_TRUE(QFile::link(victim, m_folder.Path(QStringLiteral("config/install.journal.new")))); }, true},
    };
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    for (const auto& c : cases) {
        QFile::remove(lock);
        QDir(lock).removeRecursively();
        QFile::remove(m_folder.Path(QStringLiteral("config/install.journal.new")));
        m_folder.WriteFile(QStringLiteral("../victim"), "the user's");
        m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), "libA.so=2.0\n"));
        c.plant();

        const ProgramFolder::Run run = m_folder.RunProgram(QStringLiteral("Salvent"), {});
        EXPECT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.exitCode, c.installs ? 0 : 5) << c.name << run.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), c.installs ? QByteArray("A 2.0") : QByteArray("A 1.0"))
            << c.name;
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("../victim")), QByteArray("the user's")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(m_folder.Root() + QStringLiteral("/none"))) << c.name;
        EXPECT_EQ(QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink(), c.installs) << c.name;
        if (std::string(c.name).find("scratch") == std::string::npos)
            EXPECT_TRUE(run.errorOutput.contains("update.lock")) << c.name << run.errorOutput.toStdString();
    }
}

// A client that starts while Salvent installs loads nothing then: it waits for the lock; with
// no time to wait it tells that an update is running, and when the install ends while it waits
// it learns that the installer has started the updated client already. The installer starts
// no client while one runs.
TEST_F(UpdateLockTest, ClientStartedDuringAnInstall)
{
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    const struct {
        bool clientRuns;           // a client of the program folder runs as the install ends
        bool startedByInstaller;   // the waiting start is the one the installer made
        StartCheck::State waited;
    } cases[] = {
        {false, false, StartCheck::UpdatedClientStarted},
        {false, true, StartCheck::Ready},
        {true, false, StartCheck::Ready},
    };
    for (const auto& c : cases) {
        const bool clientRuns = c.clientRuns;
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), "libA.so=2.0\n"));
        QProcess installer;
        m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, Pause(QStringLiteral("replace")));
        ASSERT_TRUE(WaitFor([&] { return !m_folder.HookMarkers(QStringLiteral("replace")).isEmpty(); }));

        EXPECT_EQ(CheckInstallAtStart(m_folder.App(), 0).state, StartCheck::UpdateRunning);
        QProcess client;   // one started as the install goes on, as a user would
        if (clientRuns) {
            client.start(m_folder.Path(m_client), QStringList());
            ASSERT_TRUE(client.waitForStarted());
        }
        StartCheck waited;
        std::thread start([&] { waited = CheckInstallAtStart(m_folder.App(), 60000, c.startedByInstaller); });
        // Waiting once it has the lock file open: its first try comes right after.
        ASSERT_TRUE(WaitFor([&] { return OpenedByThisProcess(m_folder.Path(QStringLiteral("config/update.lock"))); }));
        m_folder.ReleaseHook(QStringLiteral("replace"));
        start.join();
        const ProgramFolder::Run run = ProgramFolder::Finish(installer);
        EXPECT_EQ(run.exitCode, 0) << run.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 2.0"));
        EXPECT_EQ(m_folder.HookMarkers(QStringLiteral("client-start")).size(), clientRuns ? 0 : 1) << clientRuns;
        EXPECT_EQ(waited.state, c.waited) << clientRuns << c.startedByInstaller << waited.message.toStdString();
        // The client the installer started knows it.
        for (pid_t pid : m_folder.MarkerPids(m_folder.App(), m_client)) {
            if (!clientRuns)
                EXPECT_EQ(m_folder.MarkerLines(m_folder.App(), m_client, pid).value(3), QStringLiteral("1"));
        }
        client.kill();
        client.waitForFinished();
        StopProgramAt(m_folder.Path(m_client), 10000);   // the one the installer started
        QDir(m_folder.HookDir()).removeRecursively();
        QDir().mkpath(m_folder.HookDir());
        m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    }
}

// A lock file this user may only read (left by a run as another user) keeps whatever record
// that run left; a stale "done" in it is not taken for the word of an installer that ran
// meanwhile, so the installer that waited installs.
TEST_F(UpdateLockTest, ReadOnlyRecordIsNotTrusted)
{
    QString why;
    if (::geteuid() != 0 || !m_folder.RunAsOrdinaryUser(&why))
        GTEST_SKIP() << "needs to run the programs as another user: " << why.toStdString();
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), "libA.so=2.0\n"));
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const QString& top : {m_folder.App(), m_folder.HookDir()}) {
        ASSERT_EQ(::chown(QFile::encodeName(top).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const QString lockPath = m_folder.Path(QStringLiteral("config/update.lock"));
    m_folder.WriteFile(QStringLiteral("config/update.lock"), "Salvent 1 done\n");
    QFile::setPermissions(lockPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // The test holds the lock as an installer would; the one it starts waits, then takes over.
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    QProcess installer;
    m_folder.StartProgram(installer, QStringLiteral("Salvent"), {});
    ASSERT_TRUE(installer.waitForStarted());
    ASSERT_TRUE(WaitingOrEnded(installer));
    ::close(held);
    const ProgramFolder::Run run = ProgramFolder::Finish(installer);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput.toStdString();
    EXPECT_FALSE(run.errorOutput.contains("Another installer ran meanwhile")) << run.errorOutput.toStdString();
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 2.0")) << run.errorOutput.toStdString();
    EXPECT_EQ(m_folder.HookMarkers(QStringLiteral("client-start")).size(), 1);
}

// Every file below the program folder that an install may leave behind: replacements, backups,
// journals. The download folder is the updaters' own working area and not looked at.
QStringList Leftovers(const QString& app)
{
    QStringList found;
    QDirIterator it(app, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(app).relativeFilePath(path);
        if (relative.startsWith(QStringLiteral("download/")) || relative.startsWith(QStringLiteral("markers/")))
            continue;
        const QString name = it.fileName();
        if (name.startsWith(QLatin1Char('.')) || name.endsWith(QStringLiteral(".old")) || name.contains(QStringLiteral("journal"))
            || name.endsWith(QStringLiteral(".previous")) || name.endsWith(QStringLiteral(".check")))
            found.append(relative);
    }
    return found;
}

// Salvent killed at each step of its install (every journal write, link, rename and removal),
// then a start of Salvent, of Moltern or of the client: the program folder holds the whole old
// set of files with the old versions, or the whole new set with the new ones, and nothing else.
// The steps are split in ranges that run as tests of their own, so that each fits its limit on
// a busy machine: the first range ends before the new set counts as installed, the last runs
// past the install's last step.
struct StepRange {
    int first;
    int last;   // runs on until the install is no longer killed when this is the last range
    bool isLast;
};

class KilledInstall : public UpdateLockTest, public ::testing::WithParamInterface<StepRange>
{
};

TEST_P(KilledInstall, EndsAllOldOrAllNew)
{
    const StepRange range = GetParam();
    const QByteArray modules = "libA.so=2.0\nplugins/libpkg.so=3.0\nskin.pak=4.0\nlibnew.so=5.0\n";
    m_folder.WriteFile(QStringLiteral("download/server.ini"),
                       ServerIni("libA.so=2.0\nplugins/libpkg.so=3.0\nskin.pak=4.0\nlibnew.so=5.0\n"));
    const struct {
        const char* installed;
        const char* oldContent;   // nullptr: new in this install
        const char* newContent;
    } files[] = {
        {"libA.so", "A 1.0", "A 2.0"},          {"plugins/libpkg.so", "pkg 1.0", "pkg 3.0"},
        {"plugins/pkgres.dat", nullptr, "res 3.0"}, {"skins/skin1.dat", nullptr, "skin one"},
        {"skins/skin2.dat", nullptr, "skin two"},  {"libnew.so", nullptr, "new 5.0"},
    };
    const struct {
        const char* key;
        const char* oldVersion;
        const char* newVersion;
    } versions[] = {
        {"libA.so", "1.0", "2.0"}, {"plugins/libpkg.so", "1.0", "3.0"}, {"skin.pak", "1.0", "4.0"},
        {"libnew.so", "<absent>", "5.0"}, {nullptr, "3.1.0.0", "3.1.2.0"},
    };
    auto serve = [&](bool on) {
        const QStringList paths{QStringLiteral("/modules/libA.so"), QStringLiteral("/modules/plugins/libpkg.so"),
                                QStringLiteral("/modules/plugins/pkgres.dat"), QStringLiteral("/modules/skins/skin1.dat"),
                                QStringLiteral("/modules/skins/skin2.dat"), QStringLiteral("/modules/libnew.so")};
        for (int i = 0; i < paths.size(); ++i)
            m_server.SetRoute(paths[i], HttpRoute{on ? 200 : 404, files[i].newContent});
    };
    auto isSet = [&](bool newSet) {
        for (const auto& file : files) {
            const char* content = newSet ? file.newContent : file.oldContent;
            if (content ? m_folder.ReadFile(QString::fromLatin1(file.installed)) != content
                        : m_folder.Exists(QString::fromLatin1(file.installed)))
                return false;
        }
        if (!newSet && m_folder.Exists(QStringLiteral("skins")))
            return false;
        for (const auto& version : versions) {
            const QString key = version.key ? QStringLiteral("ModuleVersion/") + QLatin1String(version.key)
                                            : QStringLiteral("App/SetupVersion");
            if (m_folder.IniValue(QStringLiteral("config/version.ini"), key)
                != QLatin1String(newSet ? version.newVersion : version.oldVersion))
                return false;
        }
        return true;
    };

    int endedOld = 0;
    int endedNew = 0;
    bool ranToTheEnd = false;
    for (int step = range.first; step <= (range.isLast ? 200 : range.last); ++step) {
        for (const auto& file : files) {
            if (file.oldContent)
                m_folder.WriteFile(QString::fromLatin1(file.installed), file.oldContent);
            else
                QFile::remove(m_folder.Path(QString::fromLatin1(file.installed)));
        }
        QDir().rmdir(m_folder.Path(QStringLiteral("skins")));
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), modules));
        ASSERT_TRUE(isSet(false));
        serve(true);

        QProcessEnvironment kill;
        kill.insert(QStringLiteral("UPDATER_HOOK_KILL_AT_STEP"), QString::number(step));
        QProcess installer;
        m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, kill);
        const ProgramFolder::Run run = ProgramFolder::Finish(installer);
        ASSERT_TRUE(run.finished) << "the install to be killed at step " << step << " did not end";
        if (!run.crashed) {   // past the last step: the install ran to its end
            EXPECT_TRUE(isSet(true)) << run.errorOutput.toStdString();
            EXPECT_EQ(Leftovers(m_folder.App()), QStringList());
            ranToTheEnd = true;
            break;
        }

        // The next start resolves the install; nothing can be fetched now, so nothing more is
        // installed.
        serve(false);
        QByteArray output;
        switch (step % 3) {
        case 0: {
            const ProgramFolder::Run next = m_folder.RunProgram(QStringLiteral("Salvent"), {});
            ASSERT_TRUE(next.finished) << "Salvent after the kill at step " << step << " did not end";
            output = next.errorOutput;
            EXPECT_TRUE(output.contains("Nothing to install")) << step << output.toStdString();
            break;
        }
        case 1: {
            const ProgramFolder::Run next = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
            ASSERT_TRUE(next.finished) << "Moltern after the kill at step " << step << " did not end";
            output = next.errorOutput;
            break;
        }
        default:
            EXPECT_EQ(CheckInstallAtStart(m_folder.App(), 0).state, StartCheck::Ready) << step;
            break;
        }
        const bool endedAsNew = isSet(true);
        EXPECT_TRUE(endedAsNew || isSet(false)) << "killed at step " << step << ": " << output.toStdString();
        EXPECT_EQ(Leftovers(m_folder.App()), QStringList()) << "killed at step " << step;
        ++(endedAsNew ? endedNew : endedOld);
    }
    if (range.first == 1)
        EXPECT_GT(endedOld, 0);
    if (range.isLast) {
        EXPECT_GT(endedNew, 0);
        EXPECT_TRUE(ranToTheEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledInstall,
                         ::testing::Values(StepRange{1, 9, false}, StepRange{10, 18, false}, StepRange{19, 0, true}),
                         [](const ::testing::TestParamInfo<StepRange>& info) {
                             return "From" + std::to_string(info.param.first);
                         });

// The client's start resolves an interrupted install before it reads the version file the
// install replaces: killed at any step, the next start reads the version of the set it resolved
// to, never a file caught between its two names.
TEST_F(UpdateLockTest, ClientStartReadsTheVersionOfTheResolvedSet)
{
    m_folder.InstallHelper(QStringLiteral(CLIENT_START_PATH), QStringLiteral("clientstart"));
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\n"));
    m_server.SetFile(QStringLiteral("/modules/libA.so"), "A 2.0");
    int killed = 0;
    for (int step = 1; step < 40; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), "libA.so=2.0\n"));
        QProcessEnvironment kill;
        kill.insert(QStringLiteral("UPDATER_HOOK_KILL_AT_STEP"), QString::number(step));
        QProcess installer;
        m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, kill);
        if (!ProgramFolder::Finish(installer).crashed)
            break;
        ++killed;
        QProcess start;
        m_folder.StartProgram(start, QStringLiteral("clientstart"), {});
        const ProgramFolder::Run run = ProgramFolder::Finish(start);
        EXPECT_EQ(run.exitCode, 0) << run.errorOutput.toStdString();
        const QString version =
            m_folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("App/SetupVersion"));
        EXPECT_TRUE(version == QLatin1String("3.1.0.0") || version == QLatin1String("3.1.2.0")) << version.toStdString();
        EXPECT_TRUE(start.readAllStandardOutput().startsWith("version=" + version.toUtf8() + ' '))
            << run.errorOutput.toStdString();
    }
    EXPECT_GT(killed, 5);
}

// A journal record cut short while it is appended, at each append of the staging: either the
// installer dies right after the cut (the record stays torn at the journal's end) or it goes on
// (the record is cut off again and the install fails). Then a start of the client, of Moltern or
// of Salvent: the old set stays whole, the journal and every staged copy are gone, and the next
// install puts the new set in place.
enum class Tear { TornThenKilled, ShortAppend };
enum class NextStart { Client, Moltern, Salvent };
using TearCell = std::tuple<Tear, NextStart>;

class TornJournal : public UpdateLockTest, public ::testing::WithParamInterface<TearCell>
{
};

TEST_P(TornJournal, NeverLocksTheProgramOut)
{
    const Tear tear = std::get<0>(GetParam());
    const NextStart next = std::get<1>(GetParam());
    const QByteArray modules = "libA.so=2.0\nskin.pak=4.0\n";
    m_folder.WriteFile(QStringLiteral("download/server.ini"), ServerIni("libA.so=2.0\nskin.pak=4.0\n"));
    m_server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("libA.so=2.0\nskin.pak=4.0\n"));
    const auto serve = [&](bool on) {
        m_server.SetRoute(QStringLiteral("/modules/libA.so"), HttpRoute{on ? 200 : 404, "A 2.0"});
        m_server.SetRoute(QStringLiteral("/modules/skins/skin1.dat"), HttpRoute{on ? 200 : 404, "skin one"});
        m_server.SetRoute(QStringLiteral("/modules/skins/skin2.dat"), HttpRoute{on ? 200 : 404, "skin two"});
    };
    const auto isOld = [&] {
        return m_folder.ReadFile(QStringLiteral("libA.so")) == "A 1.0" && !m_folder.Exists(QStringLiteral("skins"))
            && m_folder.ReadFile(QStringLiteral("config/version.ini")) == kVersionIni;
    };
    const auto isNew = [&] {
        return m_folder.ReadFile(QStringLiteral("libA.so")) == "A 2.0"
            && m_folder.ReadFile(QStringLiteral("skins/skin1.dat")) == "skin one"
            && m_folder.ReadFile(QStringLiteral("skins/skin2.dat")) == "skin two" && Version(QStringLiteral("libA.so")) == "2.0"
            && Version(QStringLiteral("skin.pak")) == "4.0";
    };
    const auto reset = [&] {
        m_folder.WriteFile(QStringLiteral("libA.so"), "A 1.0");
        QDir(m_folder.Path(QStringLiteral("skins"))).removeRecursively();
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), modules));
    };

    // The appends: libA.so, the folder "skins", its two files, the version file.
    int torn = 0;
    for (int append = 1; append < 20; ++append) {
        SCOPED_TRACE("append " + std::to_string(append));
        reset();
        serve(true);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("UPDATER_HOOK_TEAR_APPEND"), QString::number(append));
        if (tear == Tear::TornThenKilled)
            environment.insert(QStringLiteral("UPDATER_HOOK_TEAR_KILLS"), QStringLiteral("1"));
        QProcess installer;
        m_folder.StartProgram(installer, QStringLiteral("Salvent"), {}, environment);
        const ProgramFolder::Run run = ProgramFolder::Finish(installer);
        ASSERT_TRUE(run.finished);
        if (!run.crashed && run.exitCode == 0) {   // past the last append: nothing was cut
            EXPECT_TRUE(isNew()) << run.errorOutput.toStdString();
            break;
        }
        ++torn;
        if (tear == Tear::TornThenKilled) {
            ASSERT_TRUE(run.crashed) << run.errorOutput.toStdString();
            const QByteArray journal = m_folder.ReadFile(QStringLiteral("config/install.journal"));
            EXPECT_FALSE(journal.endsWith('\n')) << journal.constData();
        } else {
            EXPECT_FALSE(run.crashed);
            EXPECT_EQ(run.exitCode, 3) << run.errorOutput.toStdString();
            EXPECT_TRUE(run.errorOutput.contains("install.journal: could not be written")) << run.errorOutput.toStdString();
            EXPECT_FALSE(m_folder.Exists(QStringLiteral("config/install.journal")));
        }

        // The next start: nothing can be fetched, so nothing more is installed; the check
        // finds the modules to offer.
        serve(false);
        QByteArray output;
        switch (next) {
        case NextStart::Client:
            EXPECT_EQ(CheckInstallAtStart(m_folder.App(), 0).state, StartCheck::Ready);
            break;
        case NextStart::Moltern: {
            const ProgramFolder::Run check = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
            output = check.errorOutput;
            EXPECT_EQ(check.exitCode, 1) << output.toStdString();
            break;
        }
        case NextStart::Salvent: {
            const ProgramFolder::Run install = m_folder.RunProgram(QStringLiteral("Salvent"), {});
            output = install.errorOutput;
            EXPECT_EQ(install.exitCode, 3) << output.toStdString();
            EXPECT_TRUE(output.contains("Nothing to install")) << output.toStdString();
            break;
        }
        }
        EXPECT_TRUE(isOld()) << output.toStdString();
        EXPECT_EQ(Leftovers(m_folder.App()), QStringList()) << output.toStdString();

        // The next install is not held up by anything the cut one left.
        serve(true);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), modules));
        const ProgramFolder::Run again = m_folder.RunProgram(QStringLiteral("Salvent"), {});
        EXPECT_EQ(again.exitCode, 0) << again.errorOutput.toStdString();
        EXPECT_TRUE(isNew());
        EXPECT_EQ(Leftovers(m_folder.App()), QStringList());
    }
    EXPECT_EQ(torn, 5);
}

std::string TearCellName(const ::testing::TestParamInfo<TearCell>& info)
{
    static const char* const tears[] = {"TornThenKilled", "ShortAppend"};
    static const char* const starts[] = {"Client", "Moltern", "Salvent"};
    return std::string(tears[static_cast<int>(std::get<0>(info.param))]) + "_"
        + starts[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EachAppend, TornJournal,
                         ::testing::Combine(::testing::Values(Tear::TornThenKilled, Tear::ShortAppend),
                                            ::testing::Values(NextStart::Client, NextStart::Moltern,
                                                              NextStart::Salvent)),
                         TearCellName);

} // namespace
