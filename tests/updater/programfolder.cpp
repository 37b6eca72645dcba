/*
 * Sets up a scratch folder holding copies of the programs Moltern and Salvent, starts them as
 * child processes with a controlled environment, and inspects the files they leave behind.
 * StartProgram builds each environment and command line from per-instance state: m_runAs from
 * RunAsOrdinaryUser, m_environment from UseTestBuilds, plus m_dataTimeoutMs and m_fileSizeLimit.
 * Finish then collects the outcome. Files in the hook folder and in "markers" folders pass
 * information between test and programs: HookMarkers lists pids waiting at a hook point and
 * ReleaseHook creates its ".go" file. The destructor kills detached helpers found through their
 * markers.
 */
#include "programfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

ProgramFolder::ProgramFolder()
{
    // Creates app/config and home/.local/share up front so App() and DataHome() exist before any
    // program runs.
    QDir(Root()).mkpath(QStringLiteral("app/config"));
    QDir(Root()).mkpath(QStringLiteral("home/.local/share"));
    // QFile::copy never overwrites an existing file, and a failed copy is ignored here.
    QFile::copy(QStringLiteral(MOLTERN_PATH), Path(QStringLiteral("Moltern")));
    QFile::copy(QStringLiteral(SALVENT_PATH), Path(QStringLiteral("Salvent")));
}

ProgramFolder::~ProgramFolder()
{
    // Runs when the folder object is destroyed, so detached helpers whose markers remain do not
    // outlive the test.
    KillLeftovers();
}

QString ProgramFolder::App() const
{
    return Root() + QStringLiteral("/app");
}

QString ProgramFolder::Home() const
{
    return Root() + QStringLiteral("/home");
}

QString ProgramFolder::DataHome() const
{
    return Home() + QStringLiteral("/.local/share");
}

void ProgramFolder::WriteFile(const QString& relative, const QByteArray& content) const
{
    const QString path = Path(relative);
    // Parent folders are created first so a nested path such as "a/b/c.ini" can be written; if
    // open fails, nothing is written and no error is reported.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray ProgramFolder::ReadFile(const QString& relative) const
{
    QFile file(Path(relative));
    // A missing or unreadable file yields the literal "<missing>" so it can be told apart from an
    // empty file, which reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool ProgramFolder::Exists(const QString& relative) const
{
    return QFileInfo::exists(Path(relative));
}

QString ProgramFolder::IniValue(const QString& relative, const QString& key) const
{
    QSettings settings(Path(relative), QSettings::IniFormat);
    // Likewise "<absent>" separates a missing key from a key set to an empty string.
    return settings.contains(key) ? settings.value(key).toString() : QStringLiteral("<absent>");
}

QString ProgramFolder::UniqueName(const QString& stem) const
{
    // The static counter is shared by all instances. Pid plus counter keep names distinct across
    // concurrent test processes and repeated calls, e.g. stem "lock" in pid 4242 gives
    // "lock_4242_1", then "lock_4242_2".
    static std::atomic<int> counter{0};
    return QStringLiteral("%1_%2_%3").arg(stem).arg(::getpid()).arg(++counter);
}

QString ProgramFolder::InstallHelper(const QString& source, const QString& relative) const
{
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::copy(source, path);
    // Owner execute is added on top of the copied permissions so the helper can be launched from
    // the returned path.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

bool ProgramFolder::RunAsOrdinaryUser(QString* why)
{
    // Without root there are no privileges to drop, and true means the programs may be started.
    if (::geteuid() != 0)
        return true;
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    const passwd* nobody = ::getpwnam("nobody");
    // Without setpriv or a nobody account privileges cannot be dropped. The false result with *why
    // filled lets the caller skip, so why must be non-null on this path.
    if (!QFileInfo(setpriv).isExecutable() || nobody == nullptr) {
        *why = QStringLiteral("no setpriv or no user nobody");
        return false;
    }
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // These three folders are opened to group and others for read and execute so that nobody can
    // enter them and run the copied programs.
    for (const QString& folder : {Root(), App(), Path(QStringLiteral("config"))})
        QFile::setPermissions(folder, open);
    // This prefix goes before each command in StartProgram. setpriv switches the real and
    // effective ids to nobody's and clears supplementary groups, and "--" ends its options.
    m_runAs = QStringList{setpriv, QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                          QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                          QStringLiteral("--")};
    return true;
}

void ProgramFolder::StartProgram(QProcess& process, const QString& name, const QStringList& arguments,
                                 const QProcessEnvironment& extra) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Proxy variables inherited from the outer shell are removed so the programs' network traffic
    // is not redirected.
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(proxy));
    // HOME and the XDG paths point into the folder so settings, data and cache land there rather
    // than in the real user's home.
    environment.insert(QStringLiteral("HOME"), Home());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), Home() + QStringLiteral("/.cache"));
    // The timeout is passed only when positive; otherwise any inherited value is removed so runs
    // do not depend on the caller's shell.
    if (m_dataTimeoutMs > 0)
        environment.insert(QStringLiteral("UPDATER_DATA_TIMEOUT_MS"), QString::number(m_dataTimeoutMs));
    else
        environment.remove(QStringLiteral("UPDATER_DATA_TIMEOUT_MS"));
    // Deadline and hook variables are cleared so only m_environment or extra can set them.
    for (const char* deadline : {"UPDATER_CONFIG_DEADLINE_MS", "UPDATER_INSTALLER_DEADLINE_MS",
                                 "UPDATER_DOWNLOAD_DEADLINE_MS", "UPDATER_LOCK_WAIT_MS"})
        environment.remove(QString::fromLatin1(deadline));
    for (const char* hook : {"UPDATER_HOOK_DIR", "UPDATER_HOOK_PAUSE", "UPDATER_HOOK_KILL_AT_STEP", "UPDATER_HOOK_SETTLE_MS",
                             "UPDATER_HOOK_TEAR_APPEND", "UPDATER_HOOK_TEAR_KILLS"})
        environment.remove(QString::fromLatin1(hook));
    // Order matters: m_environment overrides the defaults above, and the per-call extra overrides
    // both.
    for (const QString& name : m_environment.keys())
        environment.insert(name, m_environment.value(name));
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));

    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(Root());   // the programs must find their folder themselves
    // With root and a limit of 1024 the command becomes "prlimit --fsize=1024 -- setpriv … --
    // <Path(name)> args", so the size limit is inherited across both execs.
    QStringList command = m_runAs + QStringList{Path(name)} + arguments;
    if (m_fileSizeLimit >= 0)
        command = QStringList{QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--fsize=%1").arg(m_fileSizeLimit),
                              QStringLiteral("--")}
            + command;
    process.start(command.first(), command.mid(1));
}

ProgramFolder::Run ProgramFolder::Finish(QProcess& process)
{
    Run run;
    // Waits up to 60 seconds; a hung program is killed and finished stays false.
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    // Only standard error is kept; standard output is not collected.
    run.errorOutput = process.readAllStandardError();
    return run;
}

ProgramFolder::Run ProgramFolder::RunProgram(const QString& name, const QStringList& arguments) const
{
    QProcess process;
    StartProgram(process, name, arguments);
    return Finish(process);
}

void ProgramFolder::UseTestBuilds()
{
    for (const auto& program : {qMakePair(QStringLiteral("Moltern"), QStringLiteral(MOLTERN_TESTHOOKS_PATH)),
                                qMakePair(QStringLiteral("Salvent"), QStringLiteral(SALVENT_TESTHOOKS_PATH))}) {
        // The old copy is removed first because QFile::copy does not overwrite the builds copied
        // by the constructor.
        QFile::remove(Path(program.first));
        QFile::copy(program.second, Path(program.first));
    }
    QDir().mkpath(HookDir());
    // Putting the hook settings in m_environment makes every later StartProgram pass them, since
    // the general clearing step runs before m_environment is applied.
    m_environment.insert(QStringLiteral("UPDATER_HOOK_DIR"), HookDir());
    m_environment.insert(QStringLiteral("UPDATER_HOOK_SETTLE_MS"), QStringLiteral("0"));
}

QList<pid_t> ProgramFolder::HookMarkers(const QString& point) const
{
    QList<pid_t> pids;
    for (const QString& entry : QDir(HookDir()).entryList({point + QStringLiteral(".*")}, QDir::Files)) {
        bool isNumber = false;
        // Entries look like "<point>.<pid>", e.g. "fetch.812" gives 812; a suffix that is not a
        // number, such as the ".go" file from ReleaseHook, is skipped.
        const pid_t pid = static_cast<pid_t>(entry.mid(point.size() + 1).toInt(&isNumber));
        if (isNumber)
            pids.append(pid);
    }
    return pids;
}

void ProgramFolder::ReleaseHook(const QString& point) const
{
    QFile go(HookDir() + QLatin1Char('/') + point + QStringLiteral(".go"));
    // Only the file's existence matters; it is created empty and closed when go leaves scope.
    go.open(QIODevice::WriteOnly);
}

QList<pid_t> ProgramFolder::MarkerPids(const QString& folder, const QString& helperName) const
{
    QList<pid_t> pids;
    const QDir markers(folder + QStringLiteral("/markers"));
    for (const QString& entry : markers.entryList({helperName + QStringLiteral(".*")}, QDir::Files)) {
        // Files ending in ".tmp" are skipped; for the rest the text after "<helperName>." is read
        // as the pid.
        if (entry.endsWith(QStringLiteral(".tmp")))
            continue;
        pids.append(static_cast<pid_t>(entry.mid(helperName.size() + 1).toInt()));
    }
    return pids;
}

QStringList ProgramFolder::MarkerLines(const QString& folder, const QString& helperName, pid_t pid) const
{
    QFile file(QStringLiteral("%1/markers/%2.%3").arg(folder, helperName).arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are dropped, and a missing or unreadable marker gives an empty list.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool ProgramFolder::WaitForMarker(const QString& folder, const QString& helperName, pid_t otherThan,
                                  int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms; otherThan lets a caller wait for a new helper while an earlier helper's
    // marker is still present.
    while (timer.elapsed() < timeoutMs) {
        for (pid_t pid : MarkerPids(folder, helperName))
            if (pid != otherThan)
                return true;
        QThread::msleep(20);
    }
    return false;
}

bool ProgramFolder::IsRunning(pid_t pid)
{
    // kill with signal 0 sends nothing and only checks that the pid exists and may be signalled.
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    // The state letter sits two characters after the last ')', which allows command names that
    // contain parentheses; a zombie ('Z') counts as not running.
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Helpers started by the programs under test (detached, so not our children) are ended by the
// pid in their marker, and only when that pid still runs an executable inside this folder.
void ProgramFolder::KillLeftovers() const
{
    // The canonical root is needed because it is compared with the resolved /proc/<pid>/exe link.
    const QString root = QFileInfo(Root()).canonicalFilePath();
    QDirIterator it(Root(), {QStringLiteral("markers")}, QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QDir markers(it.next());
        for (const QString& entry : markers.entryList(QDir::Files)) {
            // The pid is the text after the last dot, so "helper.812" gives 812, while a file
            // ending in ".tmp" gives 0 and is skipped.
            const pid_t pid = static_cast<pid_t>(entry.section(QLatin1Char('.'), -1).toInt());
            if (pid <= 0)
                continue;
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            // Requiring the executable to lie inside this folder keeps a reused pid that now
            // belongs to an unrelated process from being killed.
            if (!exe.isEmpty() && exe.startsWith(root + QLatin1Char('/')))
                ::kill(pid, SIGKILL);
        }
    }
}
