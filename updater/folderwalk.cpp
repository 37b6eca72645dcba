// Walking the program folder's folders and files without following a link or waiting on a pipe.
#include "installparts.h"
#include "testhooks.h"

#include <QFile>

#include <cerrno>

namespace InstallParts {

// Writes a folder's entries (renames, removals) to the disk.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Exists(int folder, const QByteArray& name, struct stat* info)
{
    return ::fstatat(folder, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A regular file opened without following a link and without waiting on a pipe; -1 with
// `why` set otherwise, and with `missing` set when there is nothing.
int OpenRegularAt(int folder, const char* name, int flags, bool* missing, QString* why)
{
    *missing = false;
    const int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        *missing = code == ENOENT;
        *why = code == ELOOP ? QStringLiteral("a link, not a file") : ErrnoText(code);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return -1;
    }
    return fd;
}

bool ReadAllFrom(int fd, QByteArray* text)
{
    // Refused by its size before a byte is read: a planted huge file costs nothing.
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size > JournalLimitBytes)
        return false;
    TestHookPoint("journal-read");
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<int>(got));
        if (text->size() > JournalLimitBytes)
            return false;
    }
}

} // namespace InstallParts
