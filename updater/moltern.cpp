// Moltern: asks the device whether a newer client or newer modules exist, records what is to be
// fetched in the update configuration and answers with its exit code.

#include "downloadmanager.h"
#include "fileinstall.h"
#include "folderpaths.h"
#include "foundation/IniFile.h"
#include "processcontrol.h"
#include "updatelock.h"
#include "upgradeconfig.h"
#include "versioncompare.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

// The client waits for the check before it loads the page: every download of the check must
// arrive whole within its time, however steadily it trickles. UPDATER_CONFIG_DEADLINE_MS and
// UPDATER_INSTALLER_DEADLINE_MS in the environment replace them (for tests).
const int ConfigDeadlineMs = 10000;
const int InstallerDeadlineMs = 30000;
// How long a check waits for an install or another check to end (UPDATER_LOCK_WAIT_MS).
const int LockWaitMs = 30000;

enum UpgradeCheckResult {
    NoArgument = -2,
    DownloadFailed = -1,
    NoUpgrade = 0,
    ModuleUpgrade = 1,
    FullUpgrade = 2,
    ModuleUpgradeRestart = 3,
    ConfigInvalid = 4,
};

struct CheckContext {
    IniFile& upgrade;
    IniFile& versions;
    IniFile& server;
    QString baseUrl;
    QString downloadDir;
    QString modulePath;
    QString installer;
};

// The installer cannot replace itself while it runs, so the checker keeps it current.
void UpdateInstaller(CheckContext& context, const QString& key, const QString& serverVersion)
{
    const QString url = JoinPath(JoinPath(context.baseUrl, context.modulePath), key);
    const QString downloaded = JoinPath(context.downloadDir, key);
    const int deadline = MillisecondsFromEnvironment("UPDATER_INSTALLER_DEADLINE_MS", InstallerDeadlineMs);
    const FileFolder into(downloaded, context.downloadDir, Foundation::MissingFolders::Make);
    if (!into.IsOpen() || !DownloadFileInto(url, into.Descriptor(), downloaded, deadline)) {
        context.upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, key), url);
        return;
    }
    const FileFolder installed(key, QStringLiteral("."), Foundation::MissingFolders::Fail);
    if (!installed.IsOpen()) {
        context.upgrade.setValue(JoinPath(UpgradeKeys::InstallFailedGroup, key),
                                 QStringLiteral("folder outside the program folder"));
        return;
    }
    QString error;
    if (ReplaceFileAt(downloaded, installed.Descriptor(), key, false, &error)) {
        MakeExecutable(key);
        context.versions.setValue(JoinPath(UpgradeKeys::ModuleVersionGroup, key), serverVersion);
    } else {
        context.upgrade.setValue(JoinPath(UpgradeKeys::InstallFailedGroup, key), error);
    }
}

UpgradeCheckResult CheckModules(CheckContext& context)
{
    const QStringList moduleKeys = GroupKeys(context.server, UpgradeKeys::ModuleVersionGroup);
    QStringList compatible = GroupKeys(context.upgrade, UpgradeKeys::CompatibleModuleGroup);
    QStringList restartList = GroupKeys(context.upgrade, UpgradeKeys::RequireRebootGroup);
    StripSuffixes(compatible);
    StripSuffixes(restartList);

    bool modulePending = false;
    bool restartNoted = false;
    for (const QString& key : moduleKeys) {
        const QString name = StripSuffix(key);
        const QString versionKey = JoinPath(UpgradeKeys::ModuleVersionGroup, key);
        const QString serverVersion = ReadString(context.server, versionKey);
        const QString installedVersion = ReadString(context.versions, versionKey);

        const bool replace = compatible.contains(name) ? !CompareVersion(installedVersion, serverVersion)
                                                       : installedVersion != serverVersion;
        if (!replace)
            continue;
        // Installed without a version to record, it would be offered again at every check.
        if (serverVersion.isEmpty()) {
            std::fprintf(stderr, "Module %s not offered: the server gives it no version\n",
                         key.toLocal8Bit().constData());
            continue;
        }
        if (!IsSafeRelativePath(key)) {
            const QString url = JoinPath(JoinPath(context.baseUrl, context.modulePath), key);
            context.upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, key), url);
            continue;
        }
        if (key == context.installer) {
            UpdateInstaller(context, key, serverVersion);
            continue;
        }
        context.upgrade.setValue(JoinPath(UpgradeKeys::UpgradeModuleGroup, key), serverVersion);
        modulePending = true;
        if (!restartNoted && restartList.contains(name)) {
            context.upgrade.setValue(UpgradeKeys::RebootAppRequired, 1);
            restartNoted = true;
        }
    }
    if (!modulePending)
        return NoUpgrade;
    return restartNoted ? ModuleUpgradeRestart : ModuleUpgrade;
}

UpgradeCheckResult Check(IniFile& upgrade, IniFile& versions, const QString& baseUrl)
{
    const QString downloadDir = DownloadFolder(upgrade);
    const QString savedConfig = ReadString(upgrade, UpgradeKeys::SavedUpgradeConfig);
    const QString serverConfig = ReadString(upgrade, UpgradeKeys::ServerUpgradeConfig);
    const QString versionFile = ReadString(upgrade, UpgradeKeys::AppVersionConfig);
    const QString installer = ReadString(upgrade, UpgradeKeys::Installer);

    if (savedConfig.isEmpty() || serverConfig.isEmpty() || versionFile.isEmpty() || installer.isEmpty()) {
        upgrade.setValue(QStringLiteral("UpgradeError/upgradeConfig"), UpgradeKeys::Invalid);
        return ConfigInvalid;
    }

    upgrade.remove(UpgradeKeys::UpgradeModuleGroup);
    upgrade.remove(UpgradeKeys::UpgradeErrorGroup);
    upgrade.remove(UpgradeKeys::DownloadFailedGroup);
    upgrade.remove(UpgradeKeys::InstallFailedGroup);
    upgrade.setValue(UpgradeKeys::IsFullUpgrade, 0);
    upgrade.setValue(UpgradeKeys::RebootAppRequired, 0);
    upgrade.setValue(UpgradeKeys::ServerUrl, baseUrl);

    versions = IniFile(versionFile);
    if (!versions.Load())
        std::fprintf(stderr, "Could not read the version file %s\n", versions.Error().toLocal8Bit().constData());
    const QString installedVersion = ReadString(versions, UpgradeKeys::SetupVersion);
    if (installedVersion.isEmpty()) {
        upgrade.setValue(QStringLiteral("UpgradeError/AppVersionConfig"), UpgradeKeys::Invalid);
        return ConfigInvalid;
    }

    const QString serverConfigUrl = JoinPath(baseUrl, serverConfig);
    const QString savedConfigPath = JoinPath(downloadDir, savedConfig);
    const int deadline = MillisecondsFromEnvironment("UPDATER_CONFIG_DEADLINE_MS", ConfigDeadlineMs);
    const FileFolder into(savedConfigPath, downloadDir, Foundation::MissingFolders::Make);
    if (!into.IsOpen() || !DownloadFileInto(serverConfigUrl, into.Descriptor(), savedConfigPath, deadline)) {
        upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, serverConfig), serverConfigUrl);
        return DownloadFailed;
    }

    IniFile server(savedConfigPath);
    if (!server.Load())
        std::fprintf(stderr, "Could not read the server configuration %s\n", server.Error().toLocal8Bit().constData());
    const QString serverVersion = ReadString(server, UpgradeKeys::SetupVersion);
    const QString modulePath = ReadString(server, UpgradeKeys::ModuleUpgradePath);
    if (serverVersion.isEmpty()) {
        upgrade.setValue(QStringLiteral("UpgradeError/ServerUpgradeConfig"), UpgradeKeys::Invalid);
        return ConfigInvalid;
    }

    if (CompareMajorMinor(installedVersion, serverVersion))
        return NoUpgrade;
    if (CompareMajorMinor(serverVersion, installedVersion)) {
        upgrade.setValue(UpgradeKeys::IsFullUpgrade, 1);
        return FullUpgrade;
    }

    CheckContext context{upgrade, versions, server, baseUrl, downloadDir, modulePath, installer};
    return CheckModules(context);
}

// The installer acts on what the update configuration holds, so an answer counts only once the
// findings behind it are in the file; otherwise the installer would act on an earlier check's.
// A configuration that cannot be read is never replaced: what it held is unknown.
UpgradeCheckResult CheckAndRecord(const QString& baseUrl)
{
    IniFile upgrade(UpgradeKeys::UpgradeConfigFile);
    if (!upgrade.Load()) {
        std::fprintf(stderr, "Could not read the update configuration %s; nothing is checked\n",
                     upgrade.Error().toLocal8Bit().constData());
        return ConfigInvalid;
    }
    IniFile versions;
    const UpgradeCheckResult result = Check(upgrade, versions, baseUrl);
    QString why;
    if (versions.Changed() && !versions.Save(&why))
        std::fprintf(stderr, "Could not record the installer's version: %s\n", why.toLocal8Bit().constData());
    if (!upgrade.Save(&why)) {
        std::fprintf(stderr, "Could not write %s\n", why.toLocal8Bit().constData());
        if (result != ConfigInvalid) {
            std::fprintf(stderr, "The findings could not be recorded; the check counts as failed\n");
            return DownloadFailed;
        }
    }
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return NoArgument;
    const QString baseUrl = BaseUrlFromArgument(QString::fromUtf8(argv[1]));

    // A file size limit makes a write fail like a full disk; it never ends the program midway.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QString programFolder = EnterProgramFolder();
    // The whole check under the lock the installer takes for a whole install: neither reads
    // the update files while the other writes them.
    UpdateLock lock(programFolder, QStringLiteral("Moltern"));
    if (!lock.Usable()) {
        std::fprintf(stderr, "Could not use the update lock: %s; nothing is checked\n",
                     lock.Error().toLocal8Bit().constData());
        return DownloadFailed;
    }
    if (!lock.Acquire(MillisecondsFromEnvironment("UPDATER_LOCK_WAIT_MS", LockWaitMs))) {
        // Nothing was checked: a failed check, never "no upgrade".
        std::fprintf(stderr, "An install or another check is still running; nothing was checked\n");
        return DownloadFailed;
    }
    if (lock.InstallUnresolved()) {
        std::fprintf(stderr, "Nothing is offered while an interrupted install is left\n");
        return DownloadFailed;
    }
    return CheckAndRecord(baseUrl);
}
