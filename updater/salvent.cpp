// Salvent: fetches what the checker recorded, stops the client, puts the new files in place and
// starts the client again, or starts the downloaded full setup instead.

#include "downloadmanager.h"
#include "foundation/StateFile.h"
#include "fileinstall.h"
#include "folderpaths.h"
#include "foundation/IniFile.h"
#include "localdata.h"
#include "processcontrol.h"
#include "testhooks.h"
#include "updatelock.h"
#include "upgradeconfig.h"
#include "versioncompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QSet>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// What the exit code tells (listed in the README's update section).
enum SalventExit {
    Installed = 0,               // every module offered is in place, or the full setup was started
    NothingToInstall = 1,        // nothing was offered: the files are as they were
    PartlyInstalled = 2,         // some modules are in place, others not (InstallFailed, DownloadFailed)
    InstallFailed = 3,           // nothing offered could be put in place, or the setup not fetched or started
    OtherInstallerRan = 4,       // an installer that waited found that another one had finished meanwhile
    NoLock = 5,                  // the update lock could not be used or another update did not end
    InterruptedInstallLeft = 6,  // an interrupted install could not be resolved: nothing is touched
    InvalidClient = 7,           // App/startEXE is not a program of the client
    StateUnreadable = 8,         // the update configuration, the version file or the saved server
                                 // configuration is not a file that may be read: nothing is touched
};

const int StopWaitMs = 5000;
const int SettleMs = 1000;
// How long an installer waits for a check or another installer to end (UPDATER_LOCK_WAIT_MS).
const int LockWaitMs = 10 * 60 * 1000;

// Writes the update configuration when it changed; a failure is told, the run goes on.
void SaveSettings(IniFile& settings)
{
    QString why;
    if (!settings.Save(&why))
        std::fprintf(stderr, "Could not write %s\n", why.toLocal8Bit().constData());
}

// A download that must end by the install's deadline.
bool DownloadWithin(const QString& url, const FileFolder& folder, const QString& path, const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left == 0) {
        std::fprintf(stderr, "Download of %s not started: the install's time is up\n", url.toLocal8Bit().constData());
        return false;
    }
    return DownloadFileInto(url, folder.Descriptor(), path, left < 0 || left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

// One file of a module: where it lies on the server, in the download folder and when installed.
struct ModuleFile {
    QString name;         // key that names it in the failure record
    QString url;
    QString downloaded;
    QString installed;
    QString folder;       // folder of a dependent file below the program folder
    bool dependent;       // listed in the module's "_DependModule" group
};

// The files of module `key`: its own key, or the entries of its "_DependModule" group.
QList<ModuleFile> FilesOfModule(const IniFile& server, const QString& key, const QString& serverUrl,
                                const QString& downloadDir, const QString& modulePath)
{
    QList<ModuleFile> files;
    const QString moduleRoot = JoinPath(serverUrl, modulePath);
    const QString dependGroup = key + UpgradeKeys::DependSuffix;
    const QStringList dependents = GroupKeys(server, dependGroup);
    if (dependents.isEmpty()) {
        files.append({key, JoinPath(moduleRoot, key), JoinPath(downloadDir, key), key, QString(), false});
        return files;
    }
    for (const QString& file : dependents) {
        const QString folder = ReadString(server, JoinPath(dependGroup, file));
        files.append({file, JoinPath(JoinPath(moduleRoot, folder), file),
                      JoinPath(JoinPath(downloadDir, folder), file), JoinPath(folder, file), folder, true});
    }
    return files;
}

// Names from the server never lead outside the program folder (an empty folder would too),
// nor to the updaters' own files.
bool IsSafeModuleFile(const QString& key, const ModuleFile& file)
{
    return IsSafeRelativePath(key) && IsSafeRelativePath(file.name) && IsSafeRelativePath(file.installed)
        && (!file.dependent || IsSafeRelativePath(file.folder)) && !IsUpdaterStatePath(file.installed)
        && (!file.dependent || !IsUpdaterStatePath(file.folder));
}

// `client` is the client's settings as read with the plan.
void ClearLocalData(const QString& programFolder, const QString& exe, const IniFile& client)
{
    if (client.Status() == IniFile::State::Refused) {
        std::fprintf(stderr, "No local data is removed: %s\n", client.Error().toLocal8Bit().constData());
        return;
    }
    QString clientName = ClientNameFromProgram(exe);
    if (clientName.isEmpty())
        clientName = ClientNameFromProgram(ReadString(client, UpgradeKeys::ProgramName));
    QString folder = ReadString(client, UpgradeKeys::LocalData);
    if (folder.isEmpty()) {
        if (clientName.isEmpty())
            return;
        folder = DeriveClientDataFolder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                        QCoreApplication::applicationName(), clientName);
    }
    QString why;
    ClientDataPlace place;
    const QString target = ClientDataFolder(folder, clientName,
                                            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                            programFolder, &why, &place);
    if (target.isEmpty()) {
        std::fprintf(stderr, "Refusing to remove local data folder '%s': %s\n", folder.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return;
    }
    if (!place.Remove())
        std::fprintf(stderr, "Could not remove local data folder '%s': %s\n", target.toLocal8Bit().constData(),
                     std::strerror(errno));
}

// Whether App/startEXE may be stopped and started as the client: empty (no client to handle)
// or a file inside the program folder that is not one of the updaters.
bool IsClientProgram(const QString& programFolder, const QString& exe)
{
    if (exe.isEmpty())
        return true;
    if (!IsSafeRelativePath(exe) || ClientNameFromProgram(exe).isEmpty())
        return false;
    const QFileInfo program(QDir(programFolder).absoluteFilePath(exe));
    if (program.isDir())
        return false;
    const QString resolved = program.canonicalFilePath();
    const QDir folder(programFolder);
    for (const QString& updater : {QCoreApplication::applicationFilePath(),
                                   folder.absoluteFilePath(QStringLiteral("Salvent")),
                                   folder.absoluteFilePath(QStringLiteral("Moltern"))}) {
        const QFileInfo info(updater);
        if (QDir::cleanPath(program.absoluteFilePath()) == QDir::cleanPath(info.absoluteFilePath())
            || (!resolved.isEmpty() && resolved == info.canonicalFilePath()))
            return false;
    }
    return true;
}

// Stops the client started from the program folder; never anything else.
void StopClient(const QString& programFolder, const QString& exe)
{
    if (exe.isEmpty() || !IsSafeRelativePath(exe))
        return;
    StopProgramAt(QDir(programFolder).absoluteFilePath(exe), StopWaitMs);
}

// Starts the client when none runs (one started during the install waits for the lock and
// goes on by itself). True when this one started it.
bool StartClient(const QString& programFolder, const QString& exe)
{
    if (exe.isEmpty() || !IsSafeRelativePath(exe))
        return false;
    const QString program = QDir(programFolder).absoluteFilePath(exe);
    if (ProgramRunningAt(program)) {
        std::fprintf(stderr, "The client %s is running already; it is not started again\n",
                     program.toLocal8Bit().constData());
        return false;
    }
    TestHookPoint("client-start");
    MakeExecutable(program);
    // Marked, so that it does not take itself for a client started during the install.
    if (!StartProgramDetached(program, programFolder, QLatin1String(InstallerStartedVariable))) {
        std::fprintf(stderr, "Could not start %s\n", program.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// What the install acts on, read once, under the update lock, before any download: the update
// configuration and the saved server configuration as the last check left them.
struct InstallPlan {
    struct Module {
        QString key;
        QString version;   // the server's, recorded once the module is installed
        QList<ModuleFile> files;
    };
    QString downloadDir;
    QString exe;
    QString serverUrl;
    QString savedSetup;
    QString setupPath;
    QString versionFile;
    QString serverSetupVersion;
    bool fullUpgrade = false;
    QList<Module> modules;
    IniFile versions;         // the version file as found
    IniFile clientSettings;   // the client's settings, for its local data folder
    QString unreadable;       // why a file the install needs could not be read
};

InstallPlan ReadPlan(const IniFile& upgrade)
{
    InstallPlan plan;
    plan.downloadDir = DownloadFolder(upgrade);
    plan.exe = ReadString(upgrade, UpgradeKeys::StartExe);
    plan.serverUrl = ReadString(upgrade, UpgradeKeys::ServerUrl);
    plan.savedSetup = ReadString(upgrade, UpgradeKeys::SavedSetup);
    plan.versionFile = ReadString(upgrade, UpgradeKeys::AppVersionConfig);
    plan.fullUpgrade = upgrade.value(UpgradeKeys::IsFullUpgrade).toInt() == 1;
    IniFile server(JoinPath(plan.downloadDir, ReadString(upgrade, UpgradeKeys::SavedUpgradeConfig)));
    plan.versions = IniFile(plan.versionFile);
    plan.clientSettings = IniFile(UpgradeKeys::ClientSettingsFile);
    plan.clientSettings.Load();
    if (!server.Load())
        plan.unreadable = server.Error();
    else if (!plan.versionFile.isEmpty() && !plan.versions.Load())
        plan.unreadable = plan.versions.Error();
    plan.setupPath = ReadString(server, UpgradeKeys::SetupPath);
    plan.serverSetupVersion = ReadString(server, UpgradeKeys::SetupVersion);
    const QString modulePath = ReadString(server, UpgradeKeys::ModuleUpgradePath);
    for (const QString& key : GroupKeys(upgrade, UpgradeKeys::UpgradeModuleGroup)) {
        // The version of what is installed is the server's, whatever an earlier check may have
        // left in UpgradeModule.
        plan.modules.append({key, ReadString(server, JoinPath(UpgradeKeys::ModuleVersionGroup, key)),
                             FilesOfModule(server, key, plan.serverUrl, plan.downloadDir, modulePath)});
    }
    return plan;
}

// Stages the version file with `values` set, as one more file of the install, so that the
// versions recorded change together with the files. The edited copy is written in the download
// folder.
bool StageVersions(FileSetInstall& install, const InstallPlan& plan, const QList<QPair<QString, QString>>& values,
                   QString* error)
{
    QDir().mkpath(plan.downloadDir);
    const QString scratch = QDir(plan.downloadDir).absoluteFilePath(QStringLiteral("version-edit.ini"));
    IniFile edit(scratch);
    edit.Parse(plan.versions.Text());
    for (const auto& value : values)
        edit.setValue(value.first, value.second);
    std::string why;
    if (!Foundation::ReplaceStateFile(QFile::encodeName(scratch).toStdString(), edit.Text().toStdString(), &why)) {
        *error = scratch + QStringLiteral(": ") + QString::fromLocal8Bit(why.c_str());
        QFile::remove(scratch);
        return false;
    }
    const bool staged = install.Add(scratch, plan.versionFile);
    if (!staged)
        *error = install.Error();
    QFile::remove(scratch);
    return staged;
}

// The exit code, and whether the client was started.
SalventExit InstallModules(const InstallPlan& plan, IniFile& upgrade, const QString& programFolder,
                           const QSet<QString>& downloaded, bool* clientStarted)
{
    QList<const InstallPlan::Module*> ready;
    for (const InstallPlan::Module& module : plan.modules) {
        const QByteArray key = module.key.toLocal8Bit();
        if (module.version.isEmpty() || plan.versionFile.isEmpty()) {
            // Installed without its version, it would be offered and installed again at every check.
            const QString why = module.version.isEmpty() ? QStringLiteral("the server gives it no version")
                                                         : QStringLiteral("no version file to record it in");
            std::fprintf(stderr, "Module %s not installed: %s\n", key.constData(), why.toLocal8Bit().constData());
            upgrade.setValue(JoinPath(UpgradeKeys::InstallFailedGroup, module.key), why);
            continue;
        }
        // A module is installed whole or not at all: a module whose files did not all arrive
        // keeps its files and its version, and the next check offers it again.
        bool complete = true;
        for (const ModuleFile& file : module.files)
            complete = complete && downloaded.contains(file.downloaded) && IsSafeModuleFile(module.key, file);
        if (!complete) {
            std::fprintf(stderr, "Module %s not installed: not all of its files arrived\n", key.constData());
            continue;
        }
        ready.append(&module);
    }
    if (ready.isEmpty()) {
        std::fprintf(stderr, "Nothing to install; the client keeps running\n");
        SaveSettings(upgrade);
        return plan.modules.isEmpty() ? NothingToInstall : InstallFailed;
    }

    // Every module and the versions recorded for them go in place as one set: a crash at any
    // point leaves the journal from which the next start puts back the old set or completes
    // the new one. The files are written beside their destinations while the client runs; it
    // is stopped only to put them in place.
    TestHookPoint("install");
    FileSetInstall install(InstallJournalPath(programFolder));
    QList<const InstallPlan::Module*> staged;
    for (const InstallPlan::Module* module : ready) {
        const size_t mark = install.Count();
        QStringList madeFolders;
        QString error;
        for (const ModuleFile& file : module->files) {
            // Judged before anything is staged; the install walks the same folders without a link.
            const FileFolder installed(file.installed, QStringLiteral("."), Foundation::MissingFolders::Fail);
            if (!installed.IsOpen() && installed.Error() != ENOENT) {
                error = file.installed + QStringLiteral(": ") + installed.Why();
                break;
            }
            if (file.dependent && !QDir().exists(file.folder) && install.MakeFolder(file.folder))
                madeFolders.append(QDir::current().absoluteFilePath(file.folder));
            if (!install.Add(file.downloaded, file.installed)) {
                error = install.Error();
                break;
            }
        }
        if (!error.isEmpty()) {
            install.DiscardFrom(mark);
            for (const QString& folder : madeFolders)
                QDir().rmdir(folder);
            std::fprintf(stderr, "Module %s not installed: %s\n", module->key.toLocal8Bit().constData(),
                         error.toLocal8Bit().constData());
            upgrade.setValue(JoinPath(UpgradeKeys::InstallFailedGroup, module->key), error);
            continue;
        }
        staged.append(module);
    }

    StopClient(programFolder, plan.exe);
    QThread::msleep(TestHookSettleMs(SettleMs));
    ClearLocalData(programFolder, plan.exe, plan.clientSettings);
    TestHookPoint("replace");

    int installedModules = 0;
    if (!staged.isEmpty()) {
        QList<QPair<QString, QString>> versions;
        if (!CompareVersion(ReadString(plan.versions, UpgradeKeys::SetupVersion), plan.serverSetupVersion))
            versions.append({UpgradeKeys::SetupVersion, plan.serverSetupVersion});
        for (const InstallPlan::Module* module : staged)
            versions.append({JoinPath(UpgradeKeys::ModuleVersionGroup, module->key), module->version});
        QString error;
        if (!StageVersions(install, plan, versions, &error) || !install.Commit()) {
            if (error.isEmpty())
                error = install.Error();
            for (const InstallPlan::Module* module : staged) {
                std::fprintf(stderr, "Module %s not installed: %s\n", module->key.toLocal8Bit().constData(),
                             error.toLocal8Bit().constData());
                upgrade.setValue(JoinPath(UpgradeKeys::InstallFailedGroup, module->key), error);
            }
        } else {
            installedModules = staged.size();
        }
    }

    // The restarted client checks at once: what was installed must be on disk by then.
    SaveSettings(upgrade);
    *clientStarted = StartClient(programFolder, plan.exe);
    if (installedModules == 0)
        return InstallFailed;
    return installedModules == plan.modules.size() ? Installed : PartlyInstalled;
}

SalventExit InstallFullSetup(const InstallPlan& plan, const QString& programFolder, bool* clientStarted)
{
    const QString setup = QDir(programFolder).absoluteFilePath(JoinPath(plan.downloadDir, plan.savedSetup));

    TestHookPoint("install");
    StopClient(programFolder, plan.exe);
    QThread::msleep(TestHookSettleMs(SettleMs));
    ClearLocalData(programFolder, plan.exe, plan.clientSettings);

    MakeExecutable(setup);
    if (!StartProgramDetached(setup, programFolder)) {
        // Without a setup running the user would be left with no client at all.
        std::fprintf(stderr, "Could not start %s\n", setup.toLocal8Bit().constData());
        *clientStarted = StartClient(programFolder, plan.exe);
        return InstallFailed;
    }
    return Installed;
}

// Every download of one install shares one deadline.
void DownloadModules(const InstallPlan& plan, IniFile& upgrade, const QDeadlineTimer& deadline,
                     QSet<QString>* downloaded)
{
    for (const InstallPlan::Module& module : plan.modules) {
        for (const ModuleFile& file : module.files) {
            if (!IsSafeModuleFile(module.key, file)) {
                upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, file.name), file.url);
                continue;
            }
            if (module.version.isEmpty())
                continue;   // not to be installed: nothing to fetch
            // Folders are made only below the download folder and never through a link: one
            // that leads elsewhere gets nothing, not even a folder.
            const FileFolder into(file.downloaded, plan.downloadDir, Foundation::MissingFolders::Make);
            if (into.IsOpen() && DownloadWithin(file.url, into, file.downloaded, deadline))
                downloaded->insert(file.downloaded);
            else
                upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, file.name), file.url);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // The parent holding our pipes is the client we are about to stop.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail like a full disk; it never ends the program midway.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    const QString programFolder = EnterProgramFolder();

    // One installer at a time, and no check while it installs; no install without the lock.
    // A second installer waits; when the one before it was an installer that finished, its
    // work is done and this one ends.
    UpdateLock lock(programFolder, QStringLiteral("Salvent"));
    if (!lock.Usable()) {
        std::fprintf(stderr, "Could not use the update lock: %s; nothing is installed\n",
                     lock.Error().toLocal8Bit().constData());
        return NoLock;
    }
    if (!lock.TryAcquire()) {
        std::fprintf(stderr, "Another update is running; waiting for it to end\n");
        std::fflush(stderr);
        if (!lock.Acquire(MillisecondsFromEnvironment("UPDATER_LOCK_WAIT_MS", LockWaitMs))) {
            std::fprintf(stderr, "The other update did not end; nothing is installed\n");
            return NoLock;
        }
        if (lock.PreviousHolder() == QLatin1String("Salvent") && lock.PreviousHolderFinished()) {
            std::fprintf(stderr, "Another installer ran meanwhile; this one ends without installing or starting "
                                 "the client\n");
            return OtherInstallerRan;
        }
        // An installer killed midway did not finish: this one takes over.
    }
    if (lock.InstallUnresolved()) {
        std::fprintf(stderr, "Nothing is installed while an interrupted install is left\n");
        return InterruptedInstallLeft;
    }
    // An installer that ends in any way but a crash marks its work done.
    bool clientStarted = false;
    struct Finished {
        UpdateLock& lock;
        const bool& clientStarted;
        ~Finished() { lock.MarkFinished(clientStarted); }
    } finished{lock, clientStarted};

    // Every change is written out before a client or setup is started: from then on their own
    // checker writes these files.
    IniFile upgrade(UpgradeKeys::UpgradeConfigFile);
    if (!upgrade.Load()) {
        std::fprintf(stderr, "Could not read the update configuration %s; nothing is installed\n",
                     upgrade.Error().toLocal8Bit().constData());
        return StateUnreadable;
    }
    const InstallPlan plan = ReadPlan(upgrade);
    if (!plan.unreadable.isEmpty()) {
        std::fprintf(stderr, "Could not read %s; nothing is installed\n", plan.unreadable.toLocal8Bit().constData());
        return StateUnreadable;
    }
    // One deadline for every download of the install together, not one per file
    // (UPDATER_DOWNLOAD_DEADLINE_MS replaces it, for tests).
    const QDeadlineTimer deadline(MillisecondsFromEnvironment("UPDATER_DOWNLOAD_DEADLINE_MS", DefaultDownloadDeadlineMs));
    if (!IsClientProgram(programFolder, plan.exe)) {
        // Starting an updater as the client would chain updates without end.
        std::fprintf(stderr, "Refusing '%s' as the client: not a program of the client in %s\n",
                     plan.exe.toLocal8Bit().constData(), programFolder.toLocal8Bit().constData());
        upgrade.setValue(QStringLiteral("UpgradeError/startEXE"), UpgradeKeys::Invalid);
        SaveSettings(upgrade);
        return InvalidClient;
    }

    if (plan.fullUpgrade) {
        const QString url = JoinPath(plan.serverUrl, plan.setupPath);
        const QString target = JoinPath(plan.downloadDir, plan.savedSetup);
        const FileFolder into(target, plan.downloadDir, Foundation::MissingFolders::Make);
        if (into.IsOpen() && DownloadWithin(url, into, target, deadline)) {
            SaveSettings(upgrade);
            return InstallFullSetup(plan, programFolder, &clientStarted);
        }
        upgrade.setValue(JoinPath(UpgradeKeys::DownloadFailedGroup, plan.setupPath), url);
        SaveSettings(upgrade);
        return InstallFailed;
    }

    QSet<QString> downloaded;
    DownloadModules(plan, upgrade, deadline, &downloaded);
    return InstallModules(plan, upgrade, programFolder, downloaded, &clientStarted);
}
