/*
 * Opens and holds the shared update lock on config/update.lock, and uses it at the client's start.
 * OpenLockFile creates the config folder if needed and opens the lock file without following links
 * or blocking on a pipe. When something other than a single-name regular file sits at that name,
 * ReplaceNonFile removes it under a flock on the folder, and the open is tried again. UpdateLock
 * takes the flock; Taken then reads the previous holder's record, writes its own and runs
 * interrupted-install recovery, and MarkFinished later records the work as done.
 * CheckInstallAtStart turns all of this into one verdict for the client.
 */
#include "updatelock.h"
#include "fileinstall.h"
#include "testhooks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char LockName[] = "update.lock";
// How long a process waits for another one replacing what is at the lock file's name.
const int ReplaceWaitMs = 5000;

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

const char* KindOf(mode_t mode)
{
    // Used only for messages; a socket or device gets the last text.
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    return "not a regular file";
}

// Takes a lock on the config folder itself, waiting a bounded time.
bool LockFolder(int folder)
{
    QElapsedTimer waited;
    waited.start();
    // LOCK_NB with a 10 ms poll bounds the wait to about ReplaceWaitMs, where a blocking flock
    // could wait forever behind a stuck process.
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (waited.elapsed() > ReplaceWaitMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Replaces what is at the lock file's name when it is not a regular file. Processes replace
// one at a time, each looking again under the folder's lock, and a regular file is never
// removed: a lock file someone holds stays.
bool ReplaceNonFile(int config, const QString& path, QString* error)
{
    if (!LockFolder(config)) {
        *error = path + QStringLiteral(": another process is replacing it");
        return false;
    }
    struct stat info;
    bool ok = true;
    // Looked at again under the folder lock: if another process already replaced the entry, a
    // regular file is found now and left alone. A missing entry is left too, so the next open
    // creates it.
    if (::fstatat(config, LockName, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
        const char* kind = KindOf(info.st_mode);
        // AT_REMOVEDIR removes only an empty folder; a non-empty one fails here and is reported
        // with its errno.
        if (::unlinkat(config, LockName, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0) {
            std::fprintf(stderr, "%s was %s, not a lock file; it is replaced\n", path.toLocal8Bit().constData(), kind);
        } else {
            *error = path + QStringLiteral(": ") + QLatin1String(kind) + QStringLiteral(" that could not be replaced (")
                + ErrnoText(errno) + QLatin1Char(')');
            ok = false;
        }
    }
    ::flock(config, LOCK_UN);
    return ok;
}

// The lock file, opened for writing when this process may, else for reading only.
int OpenLockFile(const QString& programFolder, bool* writable, QString* error)
{
    const QString path = UpdateLockPath(programFolder);
    // O_NOFOLLOW and O_DIRECTORY make a link or a non-folder at config fail with ELOOP or ENOTDIR,
    // which is reported as "not a folder".
    int config = ::open(QFile::encodeName(QDir(programFolder).absoluteFilePath(QStringLiteral("config"))).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (config < 0 && errno == ENOENT) {
        // The mkdir result is not checked; a failure shows up as the second open failing.
        QDir(programFolder).mkdir(QStringLiteral("config"));
        config = ::open(QFile::encodeName(QDir(programFolder).absoluteFilePath(QStringLiteral("config"))).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (config < 0) {
        const int code = errno;
        *error = QDir(programFolder).absoluteFilePath(QStringLiteral("config")) + QStringLiteral(": ")
            + (code == ELOOP || code == ENOTDIR ? QStringLiteral("not a folder") : ErrnoText(code));
        return -1;
    }
    int fd = -1;
    // At most three rounds. Each round that meets a link, pipe or folder replaces it and opens
    // again, so an entry that keeps reappearing ends as "not a lock file".
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        *writable = true;
        // O_NONBLOCK keeps an open on a pipe from waiting for a peer. O_NOFOLLOW makes any link at
        // the name fail with ELOOP, whether or not it leads anywhere.
        fd = ::openat(config, LockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        int code = errno;
        if (fd < 0 && (code == EACCES || code == EROFS)) {   // a lock file the user may only read still locks
            *writable = false;
            // If this read-only open fails only with ENOENT, code keeps the error from the write
            // open.
            fd = ::openat(config, LockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno != ENOENT)
                code = errno;
        }
        struct stat info;
        // The check is made on the open descriptor, so it is about the very file that will be
        // locked.
        const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (regular && info.st_nlink == 1)
            break;
        if (regular) {
            // A second name may be a file outside: it is neither written nor replaced.
            ::close(fd);
            fd = -1;
            *error = path + QStringLiteral(": a file with more than one name");
            break;
        }
        // A pipe that did open is closed and replaced. Among open errors, only ELOOP, EISDIR and
        // ENXIO lead to a replacement; any other error ends the loop with its text.
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        } else if (code != ELOOP && code != EISDIR && code != ENXIO) {
            *error = path + QStringLiteral(": ") + ErrnoText(code);
            break;
        }
        if (!ReplaceNonFile(config, path, error))
            break;
    }
    // Reached when the rounds ran out without an error text, for instance when a replaced entry
    // kept coming back.
    if (fd < 0 && error->isEmpty())
        *error = path + QStringLiteral(": not a lock file");
    ::close(config);
    return fd;
}

} // namespace

QString UpdateLockPath(const QString& programFolder)
{
    return QDir(programFolder).absoluteFilePath(QStringLiteral("config/update.lock"));
}

UpdateLock::UpdateLock(const QString& programFolder, const QString& role)
    : m_programFolder(programFolder), m_role(role)
{
    // A failed open leaves m_fd at -1, so Usable() is false and every acquire fails; the reason
    // stays in m_error.
    m_fd = OpenLockFile(programFolder, &m_writable, &m_error);
}

UpdateLock::~UpdateLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // releases the lock
}

bool UpdateLock::TryAcquire()
{
    // A repeated call while the lock is held neither flocks again nor rewrites the record.
    if (m_held)
        return true;
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    Taken();
    return true;
}

bool UpdateLock::Acquire(int waitMs)
{
    if (TryAcquire())
        return true;
    if (m_fd < 0)
        return false;
    // The hook fires only after the first try failed, so a test can pause here knowing this
    // process is waiting.
    TestHookPoint("lock-wait");
    QElapsedTimer waited;
    waited.start();
    // A non-blocking flock every 20 ms bounds the wait; with waitMs at 0 or below, only the first
    // try is made.
    while (waited.elapsed() < waitMs) {
        QThread::msleep(20);
        if (TryAcquire())
            return true;
    }
    return false;
}

void UpdateLock::Taken()
{
    m_held = true;
    if (m_writable) {
        // "<role> <pid> <state> [client]"; a record this process could not have written proves nothing.
        char previous[64] = {};
        // Reads at most 63 bytes into a zeroed buffer. Example: "R 4121 done client" gives holder
        // R, finished true and started-client true; "R 4121 running" gives finished false.
        const ssize_t length = ::pread(m_fd, previous, sizeof(previous) - 1, 0);
        const QStringList record = length > 0
            ? QString::fromLatin1(previous, static_cast<int>(length)).simplified().split(QLatin1Char(' '))
            : QStringList();
        m_previousHolder = record.value(0);
        m_previousFinished = record.value(2) == QLatin1String("done");
        m_previousStartedClient = m_previousFinished && record.value(3) == QLatin1String("client");
    }
    // The old record is overwritten only after it was read. Recovery then runs while the lock is
    // held, so no other holder sees a half-resolved install.
    WriteRecord("running");
    m_unresolved = !RecoverInterruptedInstall(m_programFolder, &m_installReport);
}

void UpdateLock::WriteRecord(const QByteArray& state)
{
    // A read-only lock file still locks but cannot carry a record.
    if (!m_writable || !m_held)
        return;
    const QByteArray record = m_role.toLatin1() + ' ' + QByteArray::number(::getpid()) + ' ' + state + '\n';
    // Truncating first keeps a shorter record such as "running" from leaving the tail of a longer
    // old one. A failure is only logged, and the lock stays held.
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, record.constData(), record.size(), 0) != record.size())
        std::fprintf(stderr, "Could not record the holder in %s\n", UpdateLockPath(m_programFolder).toLocal8Bit().constData());
}

void UpdateLock::MarkFinished(bool startedClient)
{
    WriteRecord(startedClient ? QByteArray("done client") : QByteArray("done"));
}

StartCheck CheckInstallAtStart(const QString& programFolder, int waitMs, bool startedByInstaller)
{
    StartCheck check;
    // The lock is local, so its destructor closes the descriptor and lets go of the lock when this
    // function returns.
    UpdateLock lock(programFolder, QStringLiteral("client"));
    if (!lock.Usable()) {
        // No updater can hold a lock nobody can open; only a journal left behind matters.
        std::fprintf(stderr, "The update lock cannot be used: %s\n", lock.Error().toLocal8Bit().constData());
        struct stat info;
        // Only the journal's presence is checked, with lstat, so a link there counts too; without
        // it the result stays Ready.
        if (::lstat(QFile::encodeName(InstallJournalPath(programFolder)).constData(), &info) == 0) {
            check.state = StartCheck::Unresolved;
            check.message = QStringLiteral("An interrupted update could not be resolved: the update lock cannot be "
                                           "used (%1). The modules are not loaded.")
                                .arg(lock.Error());
        }
        return check;
    }
    bool waited = false;
    if (!lock.TryAcquire()) {
        // This is remembered because only a client that actually waited can have been overtaken by
        // the client an install started.
        waited = true;
        std::fprintf(stderr, "An update is running; waiting for it to end\n");
        std::fflush(stderr);
        if (!lock.Acquire(waitMs)) {
            check.state = StartCheck::UpdateRunning;
            check.message = QStringLiteral("An update is running. Start the program again when it has ended.");
            return check;
        }
    }
    if (lock.InstallUnresolved()) {
        check.state = StartCheck::Unresolved;
        check.message = QStringLiteral("An interrupted update could not be resolved, so the modules are not loaded. %1")
                            .arg(lock.InstallReport());
    } else if (waited && !startedByInstaller && lock.PreviousHolder() == QLatin1String("Salvent")
               && lock.PreviousHolderStartedClient()) {
        // All four conditions must hold: this process waited, was not started by the installer,
        // and the previous holder's role was the installer and it wrote "done client". A holder
        // killed midway never wrote done, so it does not qualify.
        check.state = StartCheck::UpdatedClientStarted;
        check.message = QStringLiteral("An update was installed meanwhile and the updated program has been started.");
    } else {
        check.message = lock.InstallReport();   // what was resolved, if anything
    }
    return check;
}
