#include "updatelock.h"
#include "fileinstall.h"
#include "testhooks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

QString UpdateLockPath(const QString& programFolder)
{
    return QDir(programFolder).absoluteFilePath(QStringLiteral("config/update.lock"));
}

UpdateLock::UpdateLock(const QString& programFolder, const QString& role)
    : m_programFolder(programFolder), m_role(role)
{
    const QByteArray path = QFile::encodeName(UpdateLockPath(programFolder));
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    m_writable = m_fd >= 0;
    if (m_fd < 0)   // a lock file the user may read but not write still locks
        m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        m_error = QString::fromLocal8Bit(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

UpdateLock::~UpdateLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // releases the lock
}

bool UpdateLock::TryAcquire()
{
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
    TestHookPoint("lock-wait");
    QElapsedTimer waited;
    waited.start();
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
    char previous[64] = {};
    const ssize_t length = ::pread(m_fd, previous, sizeof(previous) - 1, 0);
    m_previousHolder = length > 0 ? QString::fromLatin1(previous, static_cast<int>(length)).section(QLatin1Char(' '), 0, 0)
                                  : QString();
    if (m_writable) {
        const QByteArray record = m_role.toLatin1() + ' ' + QByteArray::number(::getpid()) + '\n';
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, record.constData(), record.size(), 0) != record.size())
            std::fprintf(stderr, "Could not record the holder in %s\n",
                         UpdateLockPath(m_programFolder).toLocal8Bit().constData());
    }
    RecoverInterruptedInstall(InstallJournalPath(m_programFolder));
}

bool RecoverInterruptedInstallAtStart(const QString& programFolder)
{
    const QString journal = InstallJournalPath(programFolder);
    if (!QFile::exists(journal))
        return true;
    UpdateLock lock(programFolder, QStringLiteral("client"));
    if (!lock.TryAcquire())
        return !lock.Usable() ? RecoverInterruptedInstall(journal) : true;   // the holder sees to it
    return !QFile::exists(journal);
}
