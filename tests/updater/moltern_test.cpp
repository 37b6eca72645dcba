/*
 * Runs the Moltern update checker as its own process in a throwaway program folder, against a
 * loopback HTTP server. Each test checks the exit code, read as a signed byte, what the run
 * records in config/upgrade.ini and config/version.ini, and what it saves or refuses to write.
 * kUpgradeIni, kVersionIni and ServerIni are the common starting point; each kCases entry changes
 * one file or the server's answer and runs through one parameterized test. The other tests cover
 * the request address, the checker replacing the installer Salvent, data time-outs and deadlines
 * set through the environment, full disks on a small mounted file system, links in the download
 * folder, and findings that cannot be recorded.
 */
#include "qstringprint.h"
#include "httpserver.h"
#include "programfolder.h"
#include "updatetree.h"
#include "smallfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <iostream>

namespace {

// Starting upgrade.ini. It marks libcompat.so as compatible and two modules as needing a restart,
// and holds stale.so as an earlier check's offer. The cases expect stale.so to stay when the run
// stops on its arguments or on upgrade.ini itself, and to be gone otherwise.
const char kUpgradeIni[] =
    "[App]\n"
    "DownloadDir=download\n"
    "SavedUpgradeConfig=server.ini\n"
    "ServerUpgradeConfig=upgrade/server.ini\n"
    "AppVersionConfig=config/version.ini\n"
    "Salvent=Salvent\n"
    "SavedSetup=setup.bin\n"
    "startEXE=Brevix\n"
    "isFullUpgrade=1\n"
    "[CompatibleModule]\n"
    "libcompat.so=\n"
    "[RequireRebootAppModule]\n"
    "librestart.so=\n"
    "librestart2=\n"
    "[UpgradeModule]\n"
    "stale.so=0.9\n";

// Installed versions, one module per situation that the Modules case checks: libdown.so newer than
// the server's copy, libsame.so equal to it, and libonlyhere.so absent from the server.
const char kVersionIni[] =
    "[App]\n"
    "SetupVersion=3.1\n"
    "[ModuleVersion]\n"
    "libplain.so=1.0\n"
    "libcompat.so=2.0.0.0\n"
    "libdown.so=2.0\n"
    "libsame.so=1.0\n"
    "libonlyhere.so=1.0\n"
    "librestart.so=1.0\n"
    "librestart2.so=1.0\n"
    "plugins/libsub.so=1.0\n"
    "Salvent=1.0\n";

QByteArray ServerIni(const char* setupVersion, const char* modules)
{
    return QByteArray("[App]\nSetupVersion=") + setupVersion + "\nModuleUpgradePath=modules\nSetupPath=setup/full.bin\n"
        + "[ModuleVersion]\n" + modules;
}

// The expected text for a key that must not be in the file.
const char kAbsent[] = "<absent>";

// One scenario of the table below, run by ExitCodeAndFindings.
struct MolternCase {
    const char* name;
    QStringList arguments;                    // "{base}" is replaced by the server's address
    QByteArray upgradeIni;
    QByteArray versionIni;
    QByteArray serverIni;                     // empty: the server answers 404
    int exitCode;                             // as the client reads it
    QList<QPair<QString, QString>> upgrade;   // expected upgrade.ini values ("{base}" expanded)
    QList<QPair<QString, QString>> versions;  // expected version file values
};

// A single argument, the address of a page on the loopback server; only its host and port are
// meant to count.
const QStringList kDevice{QStringLiteral("{base}doc/page.html")};

// Across the table, the expected exit code is -2 with no argument and -1 when the server's
// configuration is not fetched. It is 4 when a version or setting is missing, 0 when nothing is
// offered, 1 when modules are offered, 2 when the server's setup version is newer, and 3 when an
// offered module needs a restart.
const MolternCase kCases[] = {
    {"NoArgument", {}, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", ""), -2,
     {{"UpgradeModule/stale.so", "0.9"}, {"App/ServerURL", kAbsent}, {"App/isFullUpgrade", "1"}}, {}},
    {"InstallationValueMissing", kDevice, QByteArray(kUpgradeIni).replace("SavedUpgradeConfig=server.ini\n", ""),
     kVersionIni, ServerIni("3.1.0.0", ""), 4,
     {{"UpgradeError/upgradeConfig", "Invalid"}, {"UpgradeModule/stale.so", "0.9"}, {"App/ServerURL", kAbsent}}, {}},
    {"InstalledVersionMissing", kDevice, kUpgradeIni, "[App]\nSetupVersion=\n", ServerIni("3.1.0.0", ""), 4,
     {{"UpgradeError/AppVersionConfig", "Invalid"}, {"UpgradeModule/stale.so", kAbsent},
      {"App/ServerURL", "{base}"}, {"App/isFullUpgrade", "0"}}, {}},
    {"ServerConfigMissing", kDevice, kUpgradeIni, kVersionIni, QByteArray(), -1,
     {{"DownloadFailed/upgrade/server.ini", "{base}/upgrade/server.ini"}, {"UpgradeModule/stale.so", kAbsent},
      {"App/rebootAppRequired", "0"}}, {}},
    {"ServerVersionMissing", kDevice, kUpgradeIni, kVersionIni, ServerIni("", "libplain.so=9\n"), 4,
     {{"UpgradeError/ServerUpgradeConfig", "Invalid"}, {"UpgradeModule/libplain.so", kAbsent}}, {}},
    {"InstalledIsNewer", kDevice, kUpgradeIni, QByteArray(kVersionIni).replace("=3.1\n", "=3.2\n"),
     ServerIni("3.1.9.9", "libplain.so=9\n"), 0,
     {{"App/isFullUpgrade", "0"}, {"UpgradeModule/libplain.so", kAbsent}}, {}},
    {"ServerIsNewer", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.10", "libplain.so=9\n"), 2,
     {{"App/isFullUpgrade", "1"}, {"UpgradeModule/libplain.so", kAbsent}}, {}},
    // Same major.minor, other last parts: the modules decide.
    {"Modules", kDevice, kUpgradeIni, kVersionIni,
     ServerIni("3.1.5.7",
               "libplain.so=1.1\nlibcompat.so=1.9.0.0\nlibdown.so=1.9\nlibsame.so=1.0\nplugins/libsub.so=1.1\n"
               "libnew.so=1.0\n"),
     1,
     {{"UpgradeModule/libplain.so", "1.1"}, {"UpgradeModule/libcompat.so", kAbsent},
      {"UpgradeModule/libdown.so", "1.9"}, {"UpgradeModule/libsame.so", kAbsent},
      {"UpgradeModule/plugins/libsub.so", "1.1"}, {"UpgradeModule/libnew.so", "1.0"},
      {"UpgradeModule/libonlyhere.so", kAbsent}, {"UpgradeModule/stale.so", kAbsent},
      {"App/rebootAppRequired", "0"}, {"App/isFullUpgrade", "0"}},
     {{"ModuleVersion/libplain.so", "1.0"}}},
    {"CompatibleModuleBehind", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", "libcompat.so=2.0.0.1\n"), 1,
     {{"UpgradeModule/libcompat.so", "2.0.0.1"}}, {}},
    {"ModulesNeedingRestart", kDevice, kUpgradeIni, kVersionIni,
     ServerIni("3.1.0.0", "librestart.so=1.1\nlibplain.so=1.1\nlibrestart2.so=1.1\n"), 3,
     {{"UpgradeModule/librestart.so", "1.1"}, {"UpgradeModule/librestart2.so", "1.1"},
      {"UpgradeModule/libplain.so", "1.1"}, {"App/rebootAppRequired", "1"}}, {}},
    {"NothingDiffers", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", "libsame.so=1.0\n"), 0,
     {{"App/rebootAppRequired", "0"}}, {}},
    {"NoModules", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", ""), 0, {}, {}},
    // A module the server gives no version would be installed with none recorded and offered
    // again at every check: it is not offered.
    {"ModuleWithoutVersion", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", "libplain.so=\nlibnew.so=1.0\n"), 1,
     {{"UpgradeModule/libplain.so", kAbsent}, {"UpgradeModule/libnew.so", "1.0"}}, {}},
    {"OnlyModuleWithoutVersion", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", "libsame.so=\nSalvent=\n"), 0,
     {{"UpgradeModule/libsame.so", kAbsent}, {"DownloadFailed/Salvent", kAbsent}}, {{"ModuleVersion/Salvent", "1.0"}}},
    // A module key that climbs out of the program folder is refused, not offered.
    {"UnsafeModuleKey", kDevice, kUpgradeIni, kVersionIni, ServerIni("3.1.0.0", "..\\evil.so=1.0\n"), 0,
     {{"DownloadFailed/../evil.so", "{base}/modules/../evil.so"}, {"UpgradeModule/../evil.so", kAbsent}}, {}},
};

// Parameterized over kCases; it holds no state of its own.
class MolternTest : public ::testing::TestWithParam<MolternCase> {};

TEST_P(MolternTest, ExitCodeAndFindings)
{
    const MolternCase& c = GetParam();
    LoopbackHttpServer server;
    ProgramFolder folder;
    // Each run gets a fresh program folder and server, so the cases do not share files or routes.
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), c.upgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), c.versionIni);
    // With no serverIni the route is left unset, so the request fails as in ServerConfigMissing.
    if (!c.serverIni.isEmpty())
        server.SetFile(QStringLiteral("/upgrade/server.ini"), c.serverIni);

    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments << QString(argument).replace(QStringLiteral("{base}"), server.BaseUrl());
    // "{base}" has been replaced in every argument by now, so the checker sees real loopback
    // addresses.
    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), arguments);
    ASSERT_TRUE(run.finished);
    // The exit status arrives as 0..255; casting to int8_t turns 255 into -1 and 254 into -2,
    // matching the table.
    EXPECT_EQ(static_cast<int8_t>(run.exitCode), c.exitCode) << run.errorOutput.toStdString();

    for (const auto& expected : c.upgrade) {
        // Expected values get the same "{base}" replacement as the arguments, since ServerURL and
        // DownloadFailed hold server addresses.
        EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), expected.first),
                  QString(expected.second).replace(QStringLiteral("{base}"), server.BaseUrl()))
            << expected.first.toStdString();
    }
    for (const auto& expected : c.versions)
        EXPECT_EQ(folder.IniValue(QStringLiteral("config/version.ini"), expected.first), expected.second)
            << expected.first.toStdString();
    // A saved copy is expected only when the run got the server's answer. The negative codes mean
    // it never came, and code 4 covers cases such as InstallationValueMissing, where the name to
    // save under is missing.
    if (c.exitCode >= 0 && c.exitCode != 4) {
        EXPECT_EQ(folder.ReadFile(QStringLiteral("download/server.ini")), c.serverIni);
    }
    // Checked in every case: "..\evil.so" in UnsafeModuleKey names a file one level above the
    // program folder, and nothing may appear there.
    EXPECT_FALSE(QFileInfo::exists(folder.Root() + QStringLiteral("/evil.so")));
}

// Names each instance after its case, such as Scenarios/MolternTest.ExitCodeAndFindings/Modules,
// so case names must be unique and valid test names.
INSTANTIATE_TEST_SUITE_P(Scenarios, MolternTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MolternCase>& info) { return info.param.name; });

TEST(MolternChecker, RequestsTheServerConfigurationUnderTheBaseAddress)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", ""));
    // Only the host and port of the address count.
    const QString address = QStringLiteral("https://127.0.0.1:%1/some/page?x=1").arg(server.Port());
    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {address, QStringLiteral("extra")});
    EXPECT_EQ(run.exitCode, 0);
    const QStringList requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    // Collapsing "//" accepts the request path whether or not the base address ends in a slash.
    EXPECT_EQ(QString(requests.first()).replace(QStringLiteral("//"), QStringLiteral("/")),
              QStringLiteral("/upgrade/server.ini"));
}

// The installer cannot replace itself, so the checker does, and does not report it.
TEST(MolternChecker, KeepsTheInstallerCurrent)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    // Salvent 1.1 against the installed 1.0 is the only difference, since libsame.so is equal, so
    // exit 0 shows that the installer update is not reported.
    server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", "Salvent=1.1\nlibsame.so=1.0\n"));
    server.SetFile(QStringLiteral("/modules/Salvent"), "new installer");

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(folder.ReadFile(QStringLiteral("Salvent")), QByteArray("new installer"));
    // The replaced installer must still be executable, not just hold the new bytes.
    EXPECT_TRUE(QFileInfo(folder.Path(QStringLiteral("Salvent"))).isExecutable());
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("ModuleVersion/Salvent")),
              QStringLiteral("1.1"));
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeModule/Salvent")),
              QString::fromLatin1(kAbsent));
}

TEST(MolternChecker, FailedInstallerDownloadKeepsTheInstaller)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", "Salvent=1.1\nlibplain.so=1.1\n"));
    // The route sends part of 4096 bytes and closes, so the download is cut short.
    server.SetRoute(QStringLiteral("/modules/Salvent"),
                    HttpRoute{200, QByteArray(4096, 'x'), HttpRoute::Mode::CloseMidway});
    const QByteArray before = folder.ReadFile(QStringLiteral("Salvent"));

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    // libplain.so 1.1 is still offered, which gives exit 1.
    EXPECT_EQ(run.exitCode, 1);   // the installer's failure does not change the answer
    EXPECT_EQ(folder.ReadFile(QStringLiteral("Salvent")), before);
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("ModuleVersion/Salvent")),
              QStringLiteral("1.0"));
    // The failed installer address is recorded, while version.ini keeps 1.0.
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/Salvent")),
              server.BaseUrl() + QStringLiteral("/modules/Salvent"));
}

// A device that accepts the connection and never answers must not hold up the client.
TEST(MolternChecker, GivesUpWhenNoDataArrives)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    // A 500 ms data time-out keeps the silent route from holding the test for long.
    folder.SetDataTimeoutMs(500);
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    // Silent accepts the request and sends nothing, so only the data time-out can end the wait.
    server.SetRoute(QStringLiteral("/upgrade/server.ini"), HttpRoute{200, "[App]\n", HttpRoute::Mode::Silent});

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(static_cast<int8_t>(run.exitCode), -1);
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/upgrade/server.ini")),
              server.BaseUrl() + QStringLiteral("/upgrade/server.ini"));
    // No partial answer may be saved as the server's configuration.
    EXPECT_FALSE(folder.Exists(QStringLiteral("download/server.ini")));
}

// The installer lies on a full disk: the copy cannot be completed, so the old installer stays
// whole, no version is recorded and the failure is reported.
TEST(MolternChecker, InstallerOnAFullDiskStaysAsItWas)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    SmallFileSystem small;
    QString why;
    // Skipped where the small file system cannot be mounted, for example without the right
    // privileges; "why" gives the reason.
    if (!small.Mount(folder.Path(QStringLiteral("full")), 1 << 20, &why))
        GTEST_SKIP() << "no small file system: " << why.toStdString();
    folder.WriteFile(QStringLiteral("full/Salvent"), "old installer");
    ASSERT_TRUE(small.FillLeaving(200 * 1024));
    folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                     QByteArray(kUpgradeIni).replace("Salvent=Salvent\n", "Salvent=full/Salvent\n"));
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    // Salvent is moved below "full" both in upgrade.ini and in the server's module key, so the
    // installer lands on the small file system.
    server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", "full/Salvent=1.1\n"));
    server.SetFile(QStringLiteral("/modules/full/Salvent"), QByteArray(300000, 's'));

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    // Only the installer differs, so exit 0 is expected even though its install failed.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errorOutput.contains("No space left on device")) << run.errorOutput.toStdString();
    EXPECT_EQ(folder.ReadFile(QStringLiteral("full/Salvent")), QByteArray("old installer"));
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("ModuleVersion/full/Salvent")),
              QString::fromLatin1(kAbsent));
    // The failure is recorded under InstallFailed with the system's own error text.
    EXPECT_TRUE(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("InstallFailed/full/Salvent"))
                    .contains(QStringLiteral("No space left on device")));
}

// A server that trickles the configuration never stalls long enough for the data time-out;
// the overall deadline still ends the check, so the page load is not held.
TEST(MolternChecker, ConfigurationMustArriveBeforeTheDeadline)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    // 1500 ms is the overall deadline for the configuration, independent of the data time-out.
    folder.SetEnvironment(QStringLiteral("UPDATER_CONFIG_DEADLINE_MS"), QStringLiteral("1500"));
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    // At one byte per 100 ms this would take well over the time the test waits for a run.
    server.SetRoute(QStringLiteral("/upgrade/server.ini"),
                    HttpRoute{200, ServerIni("3.1.0.0", "") + QByteArray(900, ';'), HttpRoute::Mode::Drip});

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(static_cast<int8_t>(run.exitCode), -1);
    // The message must carry the deadline in milliseconds as set through the environment.
    EXPECT_TRUE(run.errorOutput.contains("no complete answer within 1500 ms")) << run.errorOutput.toStdString();
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/upgrade/server.ini")),
              server.BaseUrl() + QStringLiteral("/upgrade/server.ini"));
    EXPECT_FALSE(folder.Exists(QStringLiteral("download/server.ini")));
}

// The demo device offers an update only when asked to: the device the build made has no update
// tree, and nothing is offered from it; with its update tree the module is offered.
TEST(MolternChecker, DemoDeviceUpdateTreeIsOptional)
{
    // BREVIX_DEMO_DEVICE_DIR is given by the build; without the demo device's index.html the test
    // is skipped.
    const QString built = QStringLiteral(BREVIX_DEMO_DEVICE_DIR "/www");
    if (!QFileInfo::exists(built + QStringLiteral("/index.html")))
        GTEST_SKIP() << "the build made no demo device (scripts/build demo_device)";
    for (const bool tree : {false, true}) {
        LoopbackHttpServer server;
        ProgramFolder folder;
        // Only version.ini is written here; upgrade.ini is not planted in this test.
        folder.WriteFile(QStringLiteral("config/version.ini"), "[App]\nSetupVersion=1.0.0\n");
        QString www = built;
        // With a tree, WriteUpdateTree writes the update files into a copy inside the folder;
        // without one, the built www tree is served as it is.
        if (tree) {
            www = folder.Path(QStringLiteral("devices/demo/www"));
            ASSERT_TRUE(demodevice::WriteUpdateTree(www.toStdString(), folder.App().toStdString()));
        }
        // Only files that exist are served; without a tree neither is found, and the run is
        // expected to end with 4 and no offer.
        for (const char* file : {"upgrade/server.ini", "modules/whatsnew.txt"}) {
            QFile served(www + QLatin1Char('/') + QLatin1String(file));
            if (served.open(QIODevice::ReadOnly))
                server.SetFile(QLatin1Char('/') + QLatin1String(file), served.readAll());
        }

        const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
        EXPECT_EQ(run.exitCode, tree ? 1 : 4) << tree;
        EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeModule/whatsnew.txt")),
                  tree ? QStringLiteral("1.1") : QStringLiteral("<absent>"));
    }
}

// Downloads never land on the installed files: without a download folder, or with one that is
// the program folder, they go to a folder of their own.
TEST(MolternChecker, DownloadFolderIsNeverTheProgramFolder)
{
    // An empty setting, "." and "./" all name the program folder itself, and each must be sent to
    // "download" instead.
    for (const QByteArray& setting : {QByteArray(""), QByteArray("."), QByteArray("./")}) {
        LoopbackHttpServer server;
        ProgramFolder folder;
        folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                         QByteArray(kUpgradeIni).replace("DownloadDir=download\n", "DownloadDir=" + setting + "\n"));
        folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        const QByteArray serverIni = ServerIni("3.1.0.0", "libplain.so=1.1\n");
        server.SetFile(QStringLiteral("/upgrade/server.ini"), serverIni);

        const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
        EXPECT_EQ(run.exitCode, 1) << setting.constData();
        EXPECT_EQ(folder.ReadFile(QStringLiteral("download/server.ini")), serverIni) << setting.constData();
        // No saved configuration may appear beside the installed files.
        EXPECT_FALSE(folder.Exists(QStringLiteral("server.ini"))) << setting.constData();
    }
}

// A server that trickles the new installer never stalls long enough for the data time-out;
// the deadline ends the download, the old installer stays, the failure is recorded and the
// check still answers.
TEST(MolternChecker, InstallerMustArriveBeforeTheDeadline)
{
    LoopbackHttpServer server;
    ProgramFolder folder;
    // 1500 ms is the installer's own deadline, separate from the configuration deadline of the
    // test above.
    folder.SetEnvironment(QStringLiteral("UPDATER_INSTALLER_DEADLINE_MS"), QStringLiteral("1500"));
    folder.WriteFile(QStringLiteral("config/upgrade.ini"), kUpgradeIni);
    folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
    server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", "Salvent=1.1\nlibplain.so=1.1\n"));
    // At one byte per 100 ms this would take well over the time the test waits for a run.
    server.SetRoute(QStringLiteral("/modules/Salvent"), HttpRoute{200, QByteArray(900, 's'), HttpRoute::Mode::Drip});
    const QByteArray before = folder.ReadFile(QStringLiteral("Salvent"));

    const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errorOutput.contains("no complete answer within 1500 ms")) << run.errorOutput.toStdString();
    EXPECT_EQ(folder.ReadFile(QStringLiteral("Salvent")), before);
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/version.ini"), QStringLiteral("ModuleVersion/Salvent")),
              QStringLiteral("1.0"));
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("DownloadFailed/Salvent")),
              server.BaseUrl() + QStringLiteral("/modules/Salvent"));
    // The module offer is still recorded, so the cut installer download does not stop the check.
    EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeModule/libplain.so")),
              QStringLiteral("1.1"));
}

// Links planted in the download folder: one at a file's name is replaced by the download and
// what it leads to stays as it was; a sub-folder that leads out of the download folder is
// refused.
TEST(MolternChecker, LinksInTheDownloadFolderAreNotWrittenThrough)
{
    const struct {
        const char* name;
        // The link is made at this name below download and points at pointsTo below the test root.
        const char* link;        // below the download folder
        const char* pointsTo;    // below the test's root, outside the program folder
        const char* installer;   // App/Salvent
        QByteArray serverModules;
        int exitCode;
        const char* failed;      // DownloadFailed key expected, or nullptr
    } cases[] = {
        {"saved configuration", "server.ini", "victim", "Salvent", "libplain.so=1.1\n", 1, nullptr},
        {"installer", "Salvent", "victim", "Salvent", "Salvent=1.1\n", 0, nullptr},
        {"installer's folder", "tools", "outside", "tools/Salvent", "tools/Salvent=1.1\n", 0,
         "DownloadFailed/tools/Salvent"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        ProgramFolder folder;
        QDir().mkpath(folder.Root() + QStringLiteral("/outside"));
        // "../victim" is one level above the program folder, the target of the "victim" links.
        folder.WriteFile(QStringLiteral("../victim"), "not the server's");
        folder.WriteFile(QStringLiteral("tools/Salvent"), "old installer");
        QDir().mkpath(folder.Path(QStringLiteral("download")));
        // The link target is built from Root(), the parent of the program folder, matching the
        // paths written above.
        ASSERT_TRUE(QFile::link(folder.Root() + QLatin1Char('/') + QLatin1String(c.pointsTo),
                                folder.Path(QStringLiteral("download/")) + QLatin1String(c.link)));
        folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                         QByteArray(kUpgradeIni)
                             .replace("Salvent=Salvent\n", QByteArray("Salvent=") + c.installer + "\n"));
        folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        const QByteArray serverIni = ServerIni("3.1.0.0", c.serverModules);
        server.SetFile(QStringLiteral("/upgrade/server.ini"), serverIni);
        server.SetFile(QStringLiteral("/modules/Salvent"), "new installer");
        server.SetFile(QStringLiteral("/modules/tools/Salvent"), "new installer");

        const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
        // In the "saved configuration" case libplain.so 1.1 is offered, giving 1; in the other
        // cases only the installer differs, giving 0.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.errorOutput.toStdString();
        EXPECT_EQ(folder.ReadFile(QStringLiteral("../victim")), QByteArray("not the server's")) << c.name;
        EXPECT_TRUE(QDir(folder.Root() + QStringLiteral("/outside")).isEmpty()) << c.name;
        // A file is read here where a link had been, so the download replaced the link and did not
        // write through it.
        EXPECT_EQ(folder.ReadFile(QStringLiteral("download/server.ini")), serverIni) << c.name;
        // A download into a folder that leads out of the download folder is refused, and the
        // installer address is recorded as failed.
        if (c.failed) {
            EXPECT_TRUE(run.errorOutput.contains("Refusing to write")) << c.name << run.errorOutput.toStdString();
            EXPECT_EQ(folder.IniValue(QStringLiteral("config/upgrade.ini"), QString::fromLatin1(c.failed)),
                      server.BaseUrl() + QStringLiteral("/modules/") + QLatin1String(c.installer))
                << c.name;
            EXPECT_EQ(folder.ReadFile(QLatin1String(c.installer)), QByteArray("old installer")) << c.name;
        } else if (QLatin1String(c.link) == QLatin1String("Salvent")) {
            EXPECT_EQ(folder.ReadFile(QStringLiteral("Salvent")), QByteArray("new installer")) << c.name;
        }
    }
}

// Findings that do not reach the update configuration (a full disk, a file the checker may not
// write) must not be answered as an offer: the installer would act on an earlier check's
// findings. The check answers as failed and the file keeps what it held.
TEST(MolternChecker, FindingsThatCannotBeRecordedAreNotOffered)
{
    const QByteArray upgradeIni = QByteArray(kUpgradeIni).replace("isFullUpgrade=1\n", "isFullUpgrade=0\n")
                                      .replace("stale.so=0.9\n", "libplain.so=9.9\n");
    for (const bool fullDisk : {true, false}) {
        LoopbackHttpServer server;
        ProgramFolder folder;
        SmallFileSystem small;
        QString why;
        // A 256 KiB file system over config; FillLeaving(0) later leaves it no free space.
        if (fullDisk && !small.Mount(folder.Path(QStringLiteral("config")), 256 * 1024, &why)) {
            std::cout << "skipped the full disk: " << why.toStdString() << "\n";
            continue;
        }
        // Permission bits do not hold back a privileged user, so this case needs an ordinary user
        // and is skipped when that cannot be arranged.
        if (!fullDisk && !folder.RunAsOrdinaryUser(&why)) {
            std::cout << "skipped the read-only file: " << why.toStdString() << "\n";
            continue;
        }
        folder.WriteFile(QStringLiteral("config/upgrade.ini"), upgradeIni);
        folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        folder.WriteFile(QStringLiteral("config/update.lock"), "");   // one a reader can lock
        QDir().mkpath(folder.Path(QStringLiteral("download")));
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (fullDisk) {
            ASSERT_TRUE(small.FillLeaving(0));
        } else {
            QFile::setPermissions(folder.Path(QStringLiteral("download")), QFileDevice::Permissions(0x7777));
            // upgrade.ini becomes read-only for everyone, so the checker cannot write its findings
            // there.
            QFile::setPermissions(folder.Path(QStringLiteral("config/upgrade.ini")), readable);
            if (::geteuid() != 0)   // the test's own user: the folder must refuse new files too
                QFile::setPermissions(folder.Path(QStringLiteral("config")), readable | QFileDevice::ExeOwner
                                          | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        }
        server.SetFile(QStringLiteral("/upgrade/server.ini"), ServerIni("3.1.0.0", "libplain.so=1.0.0.2\n"));

        const ProgramFolder::Run run = folder.RunProgram(QStringLiteral("Moltern"), {server.BaseUrl()});
        // Write access to config comes back once the run is over, so later steps that write or
        // remove in it are not refused.
        QFile::setPermissions(folder.Path(QStringLiteral("config")), QFileDevice::Permissions(0x7755));
        EXPECT_EQ(static_cast<int8_t>(run.exitCode), -1) << fullDisk << run.errorOutput.toStdString();
        // Both causes must be reported as a write failure, with the system's error text and not as
        // an incomplete answer.
        EXPECT_TRUE(run.errorOutput.contains("Could not write")) << fullDisk << run.errorOutput.toStdString();
        // The cause as the system gives it; a file the checker may not write is left untouched.
        EXPECT_TRUE(run.errorOutput.contains(fullDisk ? "No space left on device" : "Permission denied"))
            << fullDisk << run.errorOutput.toStdString();
        EXPECT_FALSE(run.errorOutput.contains("incomplete")) << fullDisk << run.errorOutput.toStdString();
        // Byte equality shows the earlier check's libplain.so=9.9 survived, with nothing partly
        // written.
        EXPECT_EQ(folder.ReadFile(QStringLiteral("config/upgrade.ini")), upgradeIni) << fullDisk;
    }
}

} // namespace
