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
    const QStringList record = length > 0 ? QString::fromLatin1(previous, static_cast<int>(length)).simplified().split(QLatin1Char(' '))
                                          : QStringList();
    m_previousHolder = record.value(0);
    m_previousFinished = record.value(2) == QLatin1String("done");
    WriteRecord("running");
    RecoverInterruptedInstall(InstallJournalPath(m_programFolder));
}

// "<role> <pid> <state>"
void UpdateLock::WriteRecord(const char* state)
{
    if (!m_writable || !m_held)
        return;
    const QByteArray record = m_role.toLatin1() + ' ' + QByteArray::number(::getpid()) + ' ' + state + '\n';
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, record.constData(), record.size(), 0) != record.size())
        std::fprintf(stderr, "Could not record the holder in %s\n", UpdateLockPath(m_programFolder).toLocal8Bit().constData());
}

void UpdateLock::MarkFinished()
{
    WriteRecord("done");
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
