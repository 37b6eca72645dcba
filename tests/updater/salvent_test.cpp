#include "qstringprint.h"
#include "httpserver.h"
#include "programfolder.h"
#include "smallfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>

namespace {

QByteArray UpgradeIni(const QString& client, const QString& base, int fullUpgrade, const QByteArray& modules)
{
    return QStringLiteral("[App]\nDownloadDir=download\nSavedUpgradeConfig=server.ini\n"
                          "ServerUpgradeConfig=upgrade/server.ini\nAppVersionConfig=config/version.ini\n"
                          "Salvent=Salvent\nSavedSetup=setup.bin\nstartEXE=%1\nServerURL=%2\n"
                          "isFullUpgrade=%3\nrebootAppRequired=0\n[UpgradeModule]\n")
               .arg(client, base)
               .arg(fullUpgrade)
               .toUtf8()
        + modules;
}

const char kServerIni[] =
    "[App]\nSetupVersion=3.1.2.0\nModuleUpgradePath=modules\nSetupPath=setup/full.bin\n"
    "[libpkg.so_DependModule]\nlibpkg.so=plugins\npkgres.dat=plugins\n"
    "[libdeep.so_DependModule]\nlibdeep.so=deep/er\n"
    "[libevil.so_DependModule]\nevil.so=../outside\n"
    "[libhalf.so_DependModule]\nlibhalf.so=plugins\nhalfres.dat=plugins\n"
    "[skin.pak_DependModule]\nskin1.dat=skins\nskin2.dat=skins\n"
    "[ModuleVersion]\nlibplain.so=2.0\nlibpkg.so=3.0\nlibbroken.so=5.0\nlibstalled.so=6.0\nlibdeep.so=7.0\n"
    "libevil.so=8.0\nlibhalf.so=5.5\nskin.pak=4.0\nnewtool=1.2\nfull/libbig.so=2.0\n";

const char kVersionIni[] =
    "[App]\nSetupVersion=3.1.0.0\n"
    "[ModuleVersion]\nlibplain.so=1.0\nlibbroken.so=1.0\nlibstalled.so=1.0\nlibdeep.so=1.0\nlibevil.so=1.0\n"
    "libhalf.so=1.0\nskin.pak=1.0\n";

// An installation with a running fake client (started by the test) and, outside the program
// folder, a second copy of it under the same name that must survive.
class SalventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_client = m_folder.UniqueName(QStringLiteral("fakecli"));
        m_folder.InstallHelper(QStringLiteral(FAKE_CLIENT_PATH), m_client);
        const QString bystander = m_folder.InstallHelper(QStringLiteral(FAKE_CLIENT_PATH),
                                                         QStringLiteral("../elsewhere/") + m_client);
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("download/server.ini"), kServerIni);
        m_folder.WriteFile(QStringLiteral("config/setting.ini"), "[App]\nlocalData=\n");
        QDir().mkpath(m_folder.DataHome() + QLatin1Char('/') + m_client + QStringLiteral("/cache"));
        QDir().mkpath(m_folder.DataHome() + QStringLiteral("/unrelated"));

        m_running.start(m_folder.Path(m_client), QStringList());
        m_bystander.start(bystander, QStringList());
        ASSERT_TRUE(m_running.waitForStarted());
        ASSERT_TRUE(m_bystander.waitForStarted());
        ASSERT_TRUE(m_folder.WaitForMarker(m_folder.App(), m_client, 0, 5000));
        m_firstPid = static_cast<pid_t>(m_running.processId());
    }

    void TearDown() override
    {
        for (QProcess* process : {&m_running, &m_bystander}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Salvent's exit codes.
    enum Exit { Installed = 0, NothingToInstall = 1, PartlyInstalled = 2, InstallFailed = 3, InvalidClient = 7 };

    ProgramFolder::Run RunSalvent(Exit expected)
    {
        const ProgramFolder::Run run = m_folder.RunProgram(QStringLiteral("Salvent"), {});
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, expected) << run.errorOutput.toStdString();
        return run;
    }

    bool ClientStopped() { return m_running.waitForFinished(5000) || m_running.state() == QProcess::NotRunning; }

    // A client started anew from the program folder (not the one the test started).
    bool ClientRestarted()
    {
        if (!m_folder.WaitForMarker(m_folder.App(), m_client, m_firstPid, 5000))
            return false;
        for (pid_t pid : m_folder.MarkerPids(m_folder.App(), m_client)) {
            if (pid != m_firstPid)
                return m_folder.MarkerLines(m_folder.App(), m_client, pid).value(1)
                    == QFileInfo(m_folder.App()).canonicalFilePath();
        }
        return false;
    }

    QString Version(const QString& key) const
    {
        return m_folder.IniValue(QStringLiteral("config/version.ini"), key);
    }

    LoopbackHttpServer m_server;
    ProgramFolder m_folder;
    QString m_client;
    QProcess m_running;
    QProcess m_bystander;
    pid_t m_firstPid = 0;
};

TEST_F(SalventTest, InstallsModulesAndRestartsTheClient)
{
    m_folder.SetDataTimeoutMs(500);
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                       UpgradeIni(m_client, m_server.BaseUrl(), 0,
                                  "libplain.so=2.0\nlibpkg.so=3.0\nlibbroken.so=5.0\nlibstalled.so=6.0\n"
                                  "libdeep.so=7.0\nlibevil.so=8.0\n..\\escape.so=9.0\n"
                                  "libhalf.so=5.5\nskin.pak=4.0\nnewtool=1.2\n"));
    for (const char* name : {"libplain.so", "libbroken.so", "libstalled.so"})
        m_folder.WriteFile(QString::fromLatin1(name), QByteArray("old ") + name);
    QDir().mkpath(m_folder.Path(QStringLiteral("download/deep")));   // downloadable, not installable

    const QByteArray body(4096, 'z');
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    m_server.SetFile(QStringLiteral("/modules/plugins/libpkg.so"), "new pkg");
    m_server.SetFile(QStringLiteral("/modules/plugins/pkgres.dat"), "new res");
    m_server.SetRoute(QStringLiteral("/modules/libbroken.so"), HttpRoute{200, body, HttpRoute::Mode::CloseMidway});
    m_server.SetRoute(QStringLiteral("/modules/libstalled.so"), HttpRoute{200, body, HttpRoute::Mode::StallMidway});
    m_server.SetFile(QStringLiteral("/modules/deep/er/libdeep.so"), "new deep");
    m_server.SetFile(QStringLiteral("/modules/../outside/evil.so"), "evil");
    m_server.SetFile(QStringLiteral("/outside/evil.so"), "evil");
    m_folder.WriteFile(QStringLiteral("plugins/libhalf.so"), "old half");
    m_server.SetFile(QStringLiteral("/modules/plugins/libhalf.so"), "new half");   // its other file is missing
    m_server.SetFile(QStringLiteral("/modules/skins/skin1.dat"), "skin one");
    m_server.SetFile(QStringLiteral("/modules/skins/skin2.dat"), "skin two");
    QFile program(QStringLiteral(FAKE_SETUP_PATH));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    m_server.SetFile(QStringLiteral("/modules/newtool"), program.readAll());

    RunSalvent(PartlyInstalled);

    EXPECT_TRUE(ClientStopped());
    EXPECT_EQ(m_bystander.state(), QProcess::Running);
    EXPECT_TRUE(ClientRestarted());

    // Installed, with versions.
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain"));
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("plugins/libpkg.so")), QByteArray("new pkg"));
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("plugins/pkgres.dat")), QByteArray("new res"));
    EXPECT_FALSE(m_folder.Exists(QStringLiteral("libpkg.so")));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libplain.so")), QStringLiteral("2.0"));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libpkg.so")), QStringLiteral("3.0"));
    EXPECT_EQ(Version(QStringLiteral("App/SetupVersion")), QStringLiteral("3.1.2.0"));

    // Installed through dependent files none of which is an upgrade key: the version is recorded.
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("skins/skin1.dat")), QByteArray("skin one"));
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("skins/skin2.dat")), QByteArray("skin two"));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/skin.pak")), QStringLiteral("4.0"));
    // A new program that replaces nothing can be run.
    EXPECT_TRUE(QFileInfo(m_folder.Path(QStringLiteral("newtool"))).isExecutable());
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/newtool")), QStringLiteral("1.2"));
    // One of a module's files missing: none of them is installed, the old module stays whole.
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("plugins/libhalf.so")), QByteArray("old half"));
    EXPECT_FALSE(m_folder.Exists(QStringLiteral("plugins/halfres.dat")));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libhalf.so")), QStringLiteral("1.0"));
    EXPECT_EQ(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/halfres.dat")),
              m_server.BaseUrl() + QStringLiteral("/modules/plugins/halfres.dat"));

    // Downloads that broke off: installed file and version untouched, failure recorded.
    const QString upgradeIni = QStringLiteral("config/upgrade.ini");
    for (const char* name : {"libbroken.so", "libstalled.so"}) {
        const QString key = QString::fromLatin1(name);
        EXPECT_EQ(m_folder.ReadFile(key), QByteArray("old ") + name);
        EXPECT_EQ(Version(QStringLiteral("ModuleVersion/") + key), QStringLiteral("1.0"));
        EXPECT_EQ(m_folder.IniValue(upgradeIni, QStringLiteral("DownloadFailed/") + key),
                  m_server.BaseUrl() + QStringLiteral("/modules/") + key);
    }
    // A folder two levels deep is not made: downloaded, not installed, version kept.
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("download/deep/er/libdeep.so")), QByteArray("new deep"));
    EXPECT_FALSE(m_folder.Exists(QStringLiteral("deep")));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libdeep.so")), QStringLiteral("1.0"));
    // Names that climb out of the program folder are refused.
    EXPECT_FALSE(QFileInfo::exists(m_folder.Root() + QStringLiteral("/outside")));
    EXPECT_FALSE(QFileInfo::exists(m_folder.Root() + QStringLiteral("/escape.so")));
    EXPECT_EQ(m_folder.IniValue(upgradeIni, QStringLiteral("DownloadFailed/evil.so")),
              m_server.BaseUrl() + QStringLiteral("/modules/../outside/evil.so"));
    EXPECT_EQ(m_folder.IniValue(upgradeIni, QStringLiteral("DownloadFailed/../escape.so")),
              m_server.BaseUrl() + QStringLiteral("/modules/../escape.so"));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libevil.so")), QStringLiteral("1.0"));
    EXPECT_FALSE(m_server.Requests().join(QLatin1Char(' ')).contains(QStringLiteral("outside")));
    EXPECT_FALSE(m_server.Requests().join(QLatin1Char(' ')).contains(QStringLiteral("escape")));

    // Local data: the client's folder goes, nothing else.
    EXPECT_FALSE(QFileInfo::exists(m_folder.DataHome() + QLatin1Char('/') + m_client));
    EXPECT_TRUE(QFileInfo::exists(m_folder.DataHome() + QStringLiteral("/unrelated")));
    // The findings stay for the next check to reset.
    EXPECT_EQ(m_folder.IniValue(upgradeIni, QStringLiteral("UpgradeModule/libplain.so")), QStringLiteral("2.0"));
}

// Only the client's own data folder goes, the one named by the client settings or derived
// from the client's name; other applications' data, the data location itself, the home folder
// and anything of the program folder are refused.
TEST_F(SalventTest, ClearsOnlyTheClientsDataFolder)
{
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    const QString own = m_folder.DataHome() + QLatin1Char('/') + m_client;
    const struct {
        QString localData;
        QString folder;
        bool removed;
    } cases[] = {
        {QString(), own, true},
        {own, own, true},
        {m_folder.Home() + QStringLiteral("/Documents"), m_folder.Home() + QStringLiteral("/Documents"), false},
        {m_folder.Home() + QStringLiteral("/.config"), m_folder.Home() + QStringLiteral("/.config"), false},
        {m_folder.DataHome(), m_folder.DataHome(), false},
        {m_folder.Home(), m_folder.Home(), false},
        {m_folder.App() + QStringLiteral("/"), m_folder.App(), false},
        {QStringLiteral("config"), m_folder.Path(QStringLiteral("config")), false},
    };
    for (const auto& c : cases) {
        QDir().mkpath(c.folder + QStringLiteral("/keep"));
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(m_client, m_server.BaseUrl(), 0, "libplain.so=2.0\n"));
        m_folder.WriteFile(QStringLiteral("config/setting.ini"), "[App]\nlocalData=" + c.localData.toUtf8() + "\n");
        const ProgramFolder::Run run = RunSalvent(Installed);
        EXPECT_EQ(!QFileInfo::exists(c.folder + QStringLiteral("/keep")), c.removed) << c.localData.toStdString();
        EXPECT_EQ(run.errorOutput.contains("Refusing to remove"), !c.removed) << c.localData.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(m_folder.DataHome() + QStringLiteral("/unrelated")));
    EXPECT_TRUE(QFileInfo::exists(m_folder.Path(QStringLiteral("config/upgrade.ini"))));
    EXPECT_TRUE(ClientStopped());
    EXPECT_EQ(m_bystander.state(), QProcess::Running);
    EXPECT_TRUE(ClientRestarted());
    EXPECT_EQ(Version(QStringLiteral("App/SetupVersion")), QStringLiteral("3.1.2.0"));
}

// App/startEXE must name the client: an updater (which would restart itself without end), a
// folder or a file outside the program folder is refused, and nothing is stopped, removed,
// fetched or started.
TEST_F(SalventTest, RefusesAnythingButTheClient)
{
    m_folder.WriteFile(QStringLiteral("libplain.so"), "old plain");
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    for (const QString& exe : {QStringLiteral("Salvent"), QStringLiteral("./Salvent"), QStringLiteral("Moltern"),
                               QStringLiteral("config"), QStringLiteral("../elsewhere/") + m_client}) {
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(exe, m_server.BaseUrl(), 0, "libplain.so=2.0\n"));
        const ProgramFolder::Run run = RunSalvent(InvalidClient);
        EXPECT_TRUE(run.errorOutput.contains("Refusing")) << exe.toStdString();
        EXPECT_EQ(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeError/startEXE")),
                  QStringLiteral("Invalid"))
            << exe.toStdString();
    }
    EXPECT_EQ(m_running.state(), QProcess::Running);
    EXPECT_EQ(m_bystander.state(), QProcess::Running);
    EXPECT_TRUE(m_server.Requests().isEmpty());
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("old plain"));
    EXPECT_TRUE(QFileInfo::exists(m_folder.DataHome() + QLatin1Char('/') + m_client));
    EXPECT_EQ(m_folder.MarkerPids(m_folder.App(), m_client).size(), 1);
}

// The install folder is on a full disk: the module cannot be written whole, so the old one
// stays, no version is recorded and the failure is reported. A download onto the full disk
// fails the same way. The client is started again either way.
TEST_F(SalventTest, FullInstallFolderKeepsTheOldModule)
{
    SmallFileSystem small;
    QString why;
    if (!small.Mount(m_folder.Path(QStringLiteral("full")), 1 << 20, &why))
        GTEST_SKIP() << "no small file system: " << why.toStdString();
    m_folder.WriteFile(QStringLiteral("full/libbig.so"), "old big");
    ASSERT_TRUE(small.FillLeaving(200 * 1024));
    m_folder.WriteFile(QStringLiteral("config/version.ini"), "[App]\nSetupVersion=3.1.2.0\n[ModuleVersion]\nfull/libbig.so=1.0\n");
    m_server.SetFile(QStringLiteral("/modules/full/libbig.so"), QByteArray(300000, 'b'));

    const struct {
        const char* downloadDir;
        const char* failedGroup;
    } cases[] = {{"download", "InstallFailed/full/libbig.so"}, {"full/dl", "DownloadFailed/full/libbig.so"}};
    for (const auto& c : cases) {
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(m_client, m_server.BaseUrl(), 0, "full/libbig.so=2.0\n")
                               .replace("DownloadDir=download", QByteArray("DownloadDir=") + c.downloadDir));
        m_folder.WriteFile(QString::fromLatin1(c.downloadDir) + QStringLiteral("/server.ini"), kServerIni);
        const ProgramFolder::Run run = RunSalvent(InstallFailed);
        EXPECT_TRUE(run.errorOutput.contains("No space left on device")) << run.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("full/libbig.so")), QByteArray("old big")) << c.downloadDir;
        EXPECT_EQ(Version(QStringLiteral("ModuleVersion/full/libbig.so")), QStringLiteral("1.0")) << c.downloadDir;
        EXPECT_NE(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QString::fromLatin1(c.failedGroup)),
                  QStringLiteral("<absent>"))
            << c.downloadDir;
    }
    EXPECT_TRUE(ClientRestarted());
}

// The update configuration and the version file lie on a disk with no space left: the files
// the settings store cannot write whole keep their previous content.
TEST_F(SalventTest, FullConfigFolderKeepsItsFiles)
{
    const QByteArray upgradeIni = UpgradeIni(m_client, m_server.BaseUrl(), 0, "libplain.so=2.0\nlibgone.so=3.0\n");
    const QByteArray settingIni = m_folder.ReadFile(QStringLiteral("config/setting.ini"));
    SmallFileSystem small;
    QString why;
    if (!small.Mount(m_folder.Path(QStringLiteral("config")), 256 * 1024, &why))
        GTEST_SKIP() << "no small file system: " << why.toStdString();
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), upgradeIni);
    m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    m_folder.WriteFile(QStringLiteral("config/setting.ini"), settingIni);
    ASSERT_TRUE(small.FillLeaving(0));
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");   // libgone.so: 404

    const ProgramFolder::Run run = RunSalvent(InstallFailed);
    EXPECT_TRUE(run.errorOutput.contains("Could not write")) << run.errorOutput.toStdString();
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("config/upgrade.ini")), upgradeIni);
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("config/version.ini")), QByteArray(kVersionIni));
    // What is told is what the files hold, and no second name of them stays behind.
    EXPECT_TRUE(run.errorOutput.contains("the previous file is kept")) << run.errorOutput.toStdString();
    for (const char* leftover : {"config/upgrade.ini.previous", "config/upgrade.ini.check", "config/install.journal"})
        EXPECT_FALSE(m_folder.Exists(QLatin1String(leftover))) << leftover;
    EXPECT_TRUE(ClientRestarted());
}

// The version recorded is that of the files installed, as the server's configuration gives it,
// never a value an earlier check left in the update configuration.
TEST_F(SalventTest, RecordsTheVersionOfWhatItInstalled)
{
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), 0, "libplain.so=9.9\n"));
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");

    RunSalvent(Installed);
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain"));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libplain.so")), QStringLiteral("2.0"));
    EXPECT_TRUE(ClientRestarted());
}

// Downloads never land on the installed files: without a download folder, or with one that is
// the program folder, they go to a folder of their own, and a module whose second file fails
// keeps its old files.
TEST_F(SalventTest, DownloadFolderIsNeverTheProgramFolder)
{
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    m_server.SetFile(QStringLiteral("/modules/plugins/libhalf.so"), "new half");   // halfres.dat: 404
    m_folder.WriteFile(QStringLiteral("server.ini"), kServerIni);   // where the program folder would hold it
    for (const QString& setting : {QString(), QStringLiteral("."), m_folder.App() + QStringLiteral("/")}) {
        m_folder.WriteFile(QStringLiteral("plugins/libhalf.so"), "old half");
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(m_client, m_server.BaseUrl(), 0, "libplain.so=2.0\nlibhalf.so=5.5\n")
                               .replace("DownloadDir=download", "DownloadDir=" + setting.toUtf8()));
        RunSalvent(PartlyInstalled);
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("plugins/libhalf.so")), QByteArray("old half"))
            << setting.toStdString();
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("plugins/halfres.dat"))) << setting.toStdString();
        EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libhalf.so")), QStringLiteral("1.0")) << setting.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("download/plugins/libhalf.so")), QByteArray("new half"))
            << setting.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain")) << setting.toStdString();
    }
    EXPECT_TRUE(ClientRestarted());
}

// Links planted where downloads and installs write: a link at a file's name is replaced and
// what it leads to stays as it was; a sub-folder that leads out of the download folder or the
// program folder is refused and its module is not installed.
TEST_F(SalventTest, LinksAreReplacedOrRefusedNeverWrittenThrough)
{
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    m_server.SetFile(QStringLiteral("/modules/plugins/libpkg.so"), "new pkg");
    m_server.SetFile(QStringLiteral("/modules/plugins/pkgres.dat"), "new res");
    const QString outside = m_folder.Root() + QStringLiteral("/outside");
    const QString victim = m_folder.Root() + QStringLiteral("/victim");
    const struct {
        const char* name;
        const char* link;        // below the program folder
        QString pointsTo;
        const char* module;
        const char* failed;      // the failure record expected, or nullptr
    } cases[] = {
        {"downloaded file", "download/libplain.so", victim, "libplain.so", nullptr},
        {"download sub-folder", "download/plugins", outside, "libpkg.so", "DownloadFailed/libpkg.so"},
        {"installed sub-folder", "plugins", outside, "libpkg.so", "InstallFailed/libpkg.so"},
        // The folder a dependent file needs would be made inside the link's target.
        {"download sub-folder above a missing one", "download/deep", outside, "libdeep.so", "DownloadFailed/libdeep.so"},
    };
    for (const auto& c : cases) {
        QDir().mkpath(outside);
        m_folder.WriteFile(QStringLiteral("../victim"), "not the server's");
        QDir(m_folder.Path(QStringLiteral("download/plugins"))).removeRecursively();
        QDir(m_folder.Path(QStringLiteral("plugins"))).removeRecursively();
        ASSERT_TRUE(QFile::link(c.pointsTo, m_folder.Path(QString::fromLatin1(c.link)))) << c.name;
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(m_client, m_server.BaseUrl(), 0, QByteArray(c.module) + "=2.0\n"));

        const ProgramFolder::Run run = RunSalvent(c.failed ? InstallFailed : Installed);
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("../victim")), QByteArray("not the server's")) << c.name;
        EXPECT_TRUE(QDir(outside).isEmpty()) << c.name;
        if (c.failed) {
            EXPECT_TRUE(run.errorOutput.contains("Refusing to write")) << c.name << run.errorOutput.toStdString();
            EXPECT_NE(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QString::fromLatin1(c.failed)),
                      QStringLiteral("<absent>"))
                << c.name;
            EXPECT_NE(Version(QStringLiteral("ModuleVersion/") + QLatin1String(c.module)), QStringLiteral("2.0"))
                << c.name;
        } else {
            EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain")) << c.name;
            EXPECT_EQ(m_folder.ReadFile(QStringLiteral("download/libplain.so")), QByteArray("new plain")) << c.name;
        }
        QFile::remove(m_folder.Path(QString::fromLatin1(c.link)));
    }
    EXPECT_TRUE(ClientRestarted());
}

// The client's data folder is itself a link (to another application's folder of the same
// name): it is refused, and what it leads to stays.
TEST_F(SalventTest, DataFolderThatIsALinkIsNotFollowed)
{
    const QString own = m_folder.DataHome() + QLatin1Char('/') + m_client;
    const QString other = m_folder.DataHome() + QStringLiteral("/Other/") + m_client;
    QDir().mkpath(other + QStringLiteral("/keep"));
    QDir(own).removeRecursively();
    ASSERT_TRUE(QFile::link(other, own));
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                       UpgradeIni(m_client, m_server.BaseUrl(), 0, "libplain.so=2.0\n"));
    for (const QString& localData : {QString(), own}) {
        m_folder.WriteFile(QStringLiteral("config/setting.ini"), "[App]\nlocalData=" + localData.toUtf8() + "\n");
        const ProgramFolder::Run run = RunSalvent(Installed);
        EXPECT_TRUE(run.errorOutput.contains("Refusing to remove")) << run.errorOutput.toStdString();
        EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/keep"))) << localData.toStdString();
    }
    EXPECT_TRUE(ClientRestarted());
}

// With nothing to install (every download failed, a module the server gives no version, no
// module at all) the client keeps running with its data, the versions stay, and the failures
// are recorded. A module without a version to record is not even fetched.
TEST_F(SalventTest, NothingToInstallLeavesTheClientAlone)
{
    m_folder.WriteFile(QStringLiteral("libplain.so"), "old plain");
    m_server.SetFile(QStringLiteral("/modules/libnover.so"), "no version");
    const struct {
        const char* name;
        QByteArray modules;
        const char* failure;   // expected record, or nullptr
        Exit exit;
    } cases[] = {
        {"every download failed", "libplain.so=2.0\nlibpkg.so=3.0\n", "DownloadFailed/libplain.so", InstallFailed},
        {"no version to record", "libnover.so=1.0\n", "InstallFailed/libnover.so", InstallFailed},
        {"no version file", "libplain.so=2.0\n", "InstallFailed/libplain.so", InstallFailed},
        {"no module", "", nullptr, NothingToInstall},
    };
    for (const auto& c : cases) {
        QByteArray upgradeIni = UpgradeIni(m_client, m_server.BaseUrl(), 0, c.modules);
        if (std::strcmp(c.name, "no version file") == 0) {
            m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
            upgradeIni.replace("AppVersionConfig=config/version.ini", "AppVersionConfig=");
        }
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), upgradeIni);
        const ProgramFolder::Run run = RunSalvent(c.exit);
        EXPECT_TRUE(run.errorOutput.contains("Nothing to install")) << c.name << run.errorOutput.toStdString();
        EXPECT_EQ(m_running.state(), QProcess::Running) << c.name;
        EXPECT_TRUE(QFileInfo::exists(m_folder.DataHome() + QLatin1Char('/') + m_client + QStringLiteral("/cache")))
            << c.name;
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("config/version.ini")), QByteArray(kVersionIni)) << c.name;
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("old plain")) << c.name;
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("libnover.so"))) << c.name;
        if (c.failure) {
            EXPECT_NE(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QString::fromLatin1(c.failure)),
                      QStringLiteral("<absent>"))
                << c.name;
        }
    }
    EXPECT_FALSE(m_server.Requests().join(QLatin1Char(' ')).contains(QStringLiteral("libnover")));
    EXPECT_EQ(m_folder.MarkerPids(m_folder.App(), m_client).size(), 1);
}

// The updaters' own files are no module's: a server that names the journal, the lock, the
// version or update configuration, or a folder that leads into the config folder, gets none
// of them written, while the module beside them is installed.
TEST_F(SalventTest, ServerNamedStateFilesAreRefused)
{
    ASSERT_TRUE(QFile::link(m_folder.Path(QStringLiteral("config")), m_folder.Path(QStringLiteral("cfg"))));
    m_folder.WriteFile(QStringLiteral("download/server.ini"),
                       "[App]\nSetupVersion=3.1.2.0\nModuleUpgradePath=modules\n"
                       "[state.pak_DependModule]\nupdate.lock=config\n"
                       "[linked.pak_DependModule]\nupgrade.ini=cfg\n"
                       "[ModuleVersion]\nconfig/install.journal=2.0\nconfig/version.ini=2.0\n./config/upgrade.ini=2.0\n"
                       "state.pak=2.0\nlinked.pak=2.0\nlibplain.so=2.0\n");
    const QByteArray modules = "config/install.journal=2.0\nconfig/version.ini=2.0\n./config/upgrade.ini=2.0\nstate.pak=2.0\n"
                               "linked.pak=2.0\nlibplain.so=2.0\n";
    const QByteArray journal = "{\"journal\":2,\"state\":\"prepared\",\"entries\":1}\n"
                               "{\"file\":\"libplain.so\",\"tag\":\"AbCdEf\",\"existed\":false}\n";
    for (const char* path : {"config/install.journal", "config/version.ini", "config/upgrade.ini", "config/update.lock",
                             "cfg/upgrade.ini"})
        m_server.SetFile(QStringLiteral("/modules/") + QLatin1String(path), journal);
    m_server.SetFile(QStringLiteral("/modules/libplain.so"), "new plain");
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), 0, modules));

    RunSalvent(PartlyInstalled);
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain"));
    EXPECT_FALSE(m_folder.Exists(QStringLiteral("config/install.journal")));
    for (const char* file : {"config/version.ini", "config/upgrade.ini", "config/update.lock"})
        EXPECT_NE(m_folder.ReadFile(QLatin1String(file)), journal) << file;
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libplain.so")), QStringLiteral("2.0"));
    EXPECT_EQ(Version(QStringLiteral("ModuleVersion/state.pak")), QStringLiteral("<absent>"));
    for (const char* refused : {"DownloadFailed/config/install.journal", "DownloadFailed/update.lock", "DownloadFailed/upgrade.ini"})
        EXPECT_NE(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QLatin1String(refused)), QStringLiteral("<absent>"))
            << refused;
    // The next start finds no journal of the server's to obey.
    const ProgramFolder::Run next = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
    EXPECT_FALSE(next.errorOutput.contains("interrupted")) << next.errorOutput.toStdString();
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libplain.so")), QByteArray("new plain"));
}

TEST_F(SalventTest, FullUpgradeStartsTheSetupInsteadOfTheClient)
{
    m_folder.UseTestBuilds();   // its marker tells whether it started the client
    QFile setup(QStringLiteral(FAKE_SETUP_PATH));
    ASSERT_TRUE(setup.open(QIODevice::ReadOnly));
    m_server.SetFile(QStringLiteral("/setup/full.bin"), setup.readAll());
    m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                       UpgradeIni(m_client, m_server.BaseUrl(), 1, "libplain.so=2.0\n"));

    RunSalvent(Installed);

    EXPECT_TRUE(ClientStopped());
    EXPECT_EQ(m_bystander.state(), QProcess::Running);
    const QString downloads = m_folder.Path(QStringLiteral("download"));
    ASSERT_TRUE(m_folder.WaitForMarker(downloads, QStringLiteral("setup.bin"), 0, 5000));
    const pid_t setupPid = m_folder.MarkerPids(downloads, QStringLiteral("setup.bin")).value(0);
    EXPECT_EQ(m_folder.MarkerLines(downloads, QStringLiteral("setup.bin"), setupPid).value(1),
              QFileInfo(m_folder.App()).canonicalFilePath());
    EXPECT_TRUE(m_folder.HookMarkers(QStringLiteral("client-start")).isEmpty());   // not restarted
    EXPECT_EQ(m_folder.MarkerPids(m_folder.App(), m_client).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_folder.DataHome() + QLatin1Char('/') + m_client));
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("config/version.ini")), QByteArray(kVersionIni));
    EXPECT_FALSE(m_folder.Exists(QStringLiteral("libplain.so")));
}

// A folder of the program folder that is a link to another one inside it: the install refuses
// it before anything is staged, with the words an interrupted install's recovery would use, so
// an install killed at its first step ends the same way and leaves nothing that blocks the
// next check.
TEST_F(SalventTest, ALinkedFolderIsRefusedAliveOrInterrupted)
{
    m_folder.SetDataTimeoutMs(500);
    m_server.SetFile(QStringLiteral("/modules/plugins/libpkg.so"), "new pkg");
    m_server.SetFile(QStringLiteral("/modules/plugins/pkgres.dat"), "new res");
    m_folder.WriteFile(QStringLiteral("realplugins/libpkg.so"), "old pkg");
    ASSERT_TRUE(QFile::link(QStringLiteral("realplugins"), m_folder.Path(QStringLiteral("plugins"))));
    m_folder.UseTestBuilds();
    for (const char* killAt : {"", "1"}) {
        SCOPED_TRACE(*killAt ? "killed at its first step" : "not interrupted");
        m_folder.SetEnvironment(QStringLiteral("UPDATER_HOOK_KILL_AT_STEP"), QLatin1String(killAt));
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), 0, "libpkg.so=3.0\n"));
        const int clientsBefore = m_folder.MarkerPids(m_folder.App(), m_client).size();
        const ProgramFolder::Run run = RunSalvent(InstallFailed);
        EXPECT_FALSE(run.crashed);
        EXPECT_TRUE(run.errorOutput.contains("plugins: a link or a file where a folder should be"))
            << run.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("realplugins/libpkg.so")), QByteArray("old pkg"));
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("realplugins/pkgres.dat")));
        EXPECT_EQ(QDir(m_folder.Path(QStringLiteral("realplugins"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("libpkg.so")});
        EXPECT_EQ(Version(QStringLiteral("ModuleVersion/libpkg.so")), QStringLiteral("<absent>"));
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("config/install.journal")));
        // A client started anew: one more marker than before the run.
        QElapsedTimer waited;
        waited.start();
        while (m_folder.MarkerPids(m_folder.App(), m_client).size() <= clientsBefore && waited.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_EQ(m_folder.MarkerPids(m_folder.App(), m_client).size(), clientsBefore + 1);

        // The next check is not held up by anything the install left.
        const ProgramFolder::Run check = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
        EXPECT_FALSE(check.errorOutput.contains("interrupted install")) << check.errorOutput.toStdString();
    }
}

// All downloads of one install share one deadline: once a slow server has used it up, the
// files after it are not even asked for, and nothing is installed.
TEST_F(SalventTest, OneDeadlineForTheWholeInstall)
{
    m_folder.SetDataTimeoutMs(5000);
    m_folder.SetEnvironment(QStringLiteral("UPDATER_DOWNLOAD_DEADLINE_MS"), QStringLiteral("1500"));
    for (const char* name : {"/modules/libbroken.so", "/modules/libplain.so", "/modules/libstalled.so"})
        m_server.SetRoute(QLatin1String(name), HttpRoute{200, QByteArray(900, 'd'), HttpRoute::Mode::Drip});
    // A download that gives up a little before the deadline leaves time for the next one to be
    // asked for; how early an imprecise timer fires depends on when it started, so the install
    // runs a few times.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           UpgradeIni(m_client, m_server.BaseUrl(), 0, "libbroken.so=5.0\nlibplain.so=2.0\nlibstalled.so=6.0\n"));
        const int askedBefore = m_server.Requests().filter(QStringLiteral("/modules/")).size();
        const ProgramFolder::Run run = RunSalvent(InstallFailed);
        EXPECT_EQ(run.errorOutput.count("the install's time is up"), 2) << run.errorOutput.toStdString();
        const QStringList asked = m_server.Requests().filter(QStringLiteral("/modules/")).mid(askedBefore);
        EXPECT_EQ(asked.size(), 1) << asked.join(' ').toStdString();
        EXPECT_EQ(m_running.state(), QProcess::Running);
        for (const char* key : {"libbroken.so", "libplain.so", "libstalled.so"})
            EXPECT_EQ(Version(QStringLiteral("ModuleVersion/") + QLatin1String(key)), QStringLiteral("1.0")) << key;
    }
}

TEST_F(SalventTest, FailedSetupDownloadLeavesTheClientRunning)
{
    m_folder.SetDataTimeoutMs(500);
    const struct {
        const char* name;
        HttpRoute route;
    } cases[] = {
        {"not found", HttpRoute{404, "no", HttpRoute::Mode::Complete}},
        {"closed half-way", HttpRoute{200, QByteArray(4096, 's'), HttpRoute::Mode::CloseMidway}},
        {"no answer", HttpRoute{200, "x", HttpRoute::Mode::Silent}},
        {"trickling past the deadline", HttpRoute{200, QByteArray(900, 's'), HttpRoute::Mode::Drip}},
    };
    m_folder.SetEnvironment(QStringLiteral("UPDATER_DOWNLOAD_DEADLINE_MS"), QStringLiteral("1500"));
    for (const auto& c : cases) {
        m_server.SetRoute(QStringLiteral("/setup/full.bin"), c.route);
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"), UpgradeIni(m_client, m_server.BaseUrl(), 1, ""));
        RunSalvent(InstallFailed);
        EXPECT_EQ(m_running.state(), QProcess::Running) << c.name;
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("download/setup.bin"))) << c.name;
        EXPECT_EQ(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/setup/full.bin")),
                  m_server.BaseUrl() + QStringLiteral("/setup/full.bin"))
            << c.name;
    }
    EXPECT_TRUE(QFileInfo::exists(m_folder.DataHome() + QLatin1Char('/') + m_client));
}

} // namespace
