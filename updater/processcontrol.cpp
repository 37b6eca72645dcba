/*
 * Finds, stops and starts programs by the path of their executable, and sets execute bits.
 * ProcessesAt walks the numeric entries of /proc and keeps a process when its exe link, less any "
 * (deleted)" suffix, equals the canonical folder joined with the unresolved file name, its real
 * uid is this user's, and it has not exited. StopProgramAt and ProgramRunningAt both rest on that
 * scan, and StopProgramAt then polls IsGone under one shared deadline. MakeExecutable and
 * StartProgramDetached stand alone.
 */
#include "processcontrol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

// The kernel appends this to an exe link whose file was removed or replaced; stripping it lets a
// process still running the old copy match the path.
const QString DeletedSuffix = QStringLiteral(" (deleted)");

// Real uid from /proc/<pid>/status; -1 when the process is gone or unreadable.
long long RealUid(const QString& procDir)
{
    QFile status(procDir + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            // The first field is the real uid: "Uid:\t1000\t1000\t1000\t1000" simplifies to "1000
            // 1000 1000 1000", and field 0 is 1000.
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const long long uid = fields.value(0).toLongLong(&ok);
            return ok ? uid : -1;
        }
    }
    return -1;
}

// A process counts as gone once it has exited, even while its parent has not reaped it.
bool IsGone(pid_t pid)
{
    // Any failure of the probe signal counts as gone.
    if (::kill(pid, 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold ')' itself, so the state letter is taken two bytes
    // after the last one: in "7 (a) b) Z 1" it is 'Z'.
    const int close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
    // Z and X/x are exited states; a zombie still answers kill(pid, 0).
    return state == 'Z' || state == 'X' || state == 'x';
}

} // namespace

namespace {

// Processes of this user, this one excepted, whose executable is exactly `executable`.
std::vector<pid_t> ProcessesAt(const QString& executable)
{
    std::vector<pid_t> found;
    if (executable.isEmpty() || !QFileInfo(executable).isAbsolute())
        return found;
    // The kernel names a process's executable by its resolved path; a link never shows there.
    const QFileInfo file(QDir::cleanPath(executable));
    // Empty when the folder does not exist, so a missing folder matches nothing.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || file.fileName().isEmpty())
        return found;
    const QString exact = folder + QLatin1Char('/') + file.fileName();
    const long long ownUid = static_cast<long long>(::getuid());
    const pid_t ownPid = ::getpid();

    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isNumber));
        if (!isNumber || pid <= 0 || pid == ownPid)
            continue;
        const QString procDir = QStringLiteral("/proc/") + entry;
        QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
        if (target.isEmpty())
            continue;
        if (target.endsWith(DeletedSuffix))
            target.chop(DeletedSuffix.size());
        // The cheap string compare comes first; status is read and the pid probed only for a path
        // match.
        if (target != exact || RealUid(procDir) != ownUid || IsGone(pid))
            continue;
        found.push_back(pid);
    }
    return found;
}

} // namespace

int StopProgramAt(const QString& executable, int waitMs)
{
    std::vector<pid_t> signalled;
    for (pid_t pid : ProcessesAt(executable)) {
        if (::kill(pid, SIGKILL) == 0)
            signalled.push_back(pid);
    }

    // One deadline for all: with 5000 ms and three processes the wait ends within about 5 s, not
    // 15, and a process still there then is counted all the same.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (pid_t pid : signalled) {
        while (!IsGone(pid) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(10);
    }
    return static_cast<int>(signalled.size());
}

bool ProgramRunningAt(const QString& executable)
{
    return !ProcessesAt(executable).empty();
}

bool MakeExecutable(const QString& path)
{
    QFile file(path);
    // A missing path gives false.
    if (!file.exists() || QFileInfo(path).isSymLink())
        return false;
    QFileDevice::Permissions permissions = file.permissions();
    // E.g. 0640 becomes 0750.
    if (permissions & QFileDevice::ReadOwner)
        permissions |= QFileDevice::ExeOwner;
    if (permissions & QFileDevice::ReadGroup)
        permissions |= QFileDevice::ExeGroup;
    if (permissions & QFileDevice::ReadOther)
        permissions |= QFileDevice::ExeOther;
    return file.setPermissions(permissions);
}

bool StartProgramDetached(const QString& program, const QString& folder, const QString& mark)
{
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(folder);
    // Without a mark the child inherits this process's environment unchanged.
    if (!mark.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(mark, QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    return process.startDetached();
}
