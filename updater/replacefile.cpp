// Files written whole beside their destination and put in its place.
#include "fileinstall.h"
#include "installparts.h"
#include "foundation/StateFile.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace InstallParts {

// A quota limit is treated as a full disk, so both read as the ENOSPC text.
bool IsDiskFullErrno(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// The folder's file system has no block left for this user.
bool IsFolderFull(const QString& path)
{
    struct statvfs info;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // f_bavail counts blocks free for unprivileged users; a failed statvfs counts as not full.
    return ::statvfs(folder.constData(), &info) == 0 && info.f_bavail == 0;
}

// Flushes and syncs an open file; the disk may refuse only now.
bool FlushAndSync(QFileDevice& file, const QString& path, QString* error)
{
    // errno is cleared so the text built from it comes from this flush, not an earlier call.
    errno = 0;
    if (!file.flush()) {
        *error = WriteFailureText(file, path);
        return false;
    }
    errno = 0;
    // The disk may report no space only at fsync; EDQUOT is shown as ENOSPC here too.
    if (::fsync(file.handle()) != 0) {
        const int code = errno;
        *error = IsDiskFullErrno(code) ? QString::fromLocal8Bit(std::strerror(ENOSPC))
                                       : QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
    return true;
}

bool StartsLikeAProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Looks at the first bytes for the ELF signature or "#!"; a file shorter than its signature
    // matches neither.
    const QByteArray head = file.read(4);
    return head.startsWith("\x7f" "ELF") || head.startsWith("#!");
}

// Execute bits that go with the read bits.
mode_t WithExecuteBits(mode_t mode)
{
    // E.g. 0644 becomes 0755 and 0600 becomes 0700.
    if (mode & S_IRUSR)
        mode |= S_IXUSR;
    if (mode & S_IRGRP)
        mode |= S_IXGRP;
    if (mode & S_IROTH)
        mode |= S_IXOTH;
    return mode;
}


} // namespace InstallParts

using namespace InstallParts;

QString WriteFailureText(const QFileDevice& file, const QString& path)
{
    // Taken first: statvfs and errorString below may change errno.
    const int code = errno;
    if (IsDiskFullErrno(code) || IsFolderFull(path))
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString text = file.errorString();
    // Qt's generic text tells nothing, so strerror of the saved code is used, or "write failed"
    // when it is 0.
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write failed");
    return text;
}

bool WriteAll(QFileDevice& file, const QByteArray& data, const QString& path, QString* error)
{
    errno = 0;
    // A short write counts as failure as well as -1.
    if (file.write(data) == data.size())
        return true;
    *error = WriteFailureText(file, path);
    return false;
}


bool ReplaceFileAt(const QString& source, int folder, const QString& destination, bool keep, QString* error)
{
    // Only the file name is taken from `destination`; `folder` decides where it goes.
    const QByteArray name = QFile::encodeName(QFileInfo(destination).fileName());
    struct stat sourceInfo;
    struct stat old;
    // AT_SYMLINK_NOFOLLOW: a link at the name counts as existing but is not a regular file, so its
    // target's mode is never taken.
    const bool existed = ::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // Keeping an existing file returns false without an error text or message.
    if (keep && existed)
        return false;
    if (::stat(QFile::encodeName(source).constData(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode))
        return false;
    // Source and destination are already the same file: nothing to write.
    if (existed && old.st_dev == sourceInfo.st_dev && old.st_ino == sourceInfo.st_ino)
        return true;

    // Written whole beside the destination and put in its place (over it unless kept), through
    // the file layer: the destination is never missing or truncated.
    QString why;
    // An existing regular file keeps its own mode, e.g. 0700; a new one takes the source's and,
    // when it starts like a program, the execute bits: 0644 with "#!" becomes 0755.
    mode_t mode = existed && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0;
    if (!existed || !S_ISREG(old.st_mode)) {
        mode = sourceInfo.st_mode & 07777;
        if (StartsLikeAProgram(source))
            mode = WithExecuteBits(mode);
    }
    QFile in(source);
    Foundation::PendingFile out;
    if (!in.open(QIODevice::ReadOnly)) {
        why = source + QStringLiteral(": ") + in.errorString();
    } else if (!out.Open(folder, name.toStdString(), Foundation::Leftovers::Remove)) {
        why = destination + QStringLiteral(": ") + ErrnoText(errno);
    } else {
        ::fchmod(out.Descriptor(), mode);
        while (why.isEmpty() && !in.atEnd()) {
            // Copies in 65536-byte chunks and stops at the first read or write error.
            const QByteArray chunk = in.read(1 << 16);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                why = source + QStringLiteral(": ") + in.errorString();
            else if (!out.Write(chunk.constData(), static_cast<size_t>(chunk.size())))
                why = destination + QStringLiteral(": ") + ErrnoText(errno);
        }
        if (why.isEmpty() && !out.Commit(keep ? Foundation::Placing::ExactName : Foundation::Placing::Replace))
            why = destination + QStringLiteral(": ") + ErrnoText(errno);
    }
    if (why.isEmpty())
        return true;
    // Only failures are printed; `error` may be null.
    std::fprintf(stderr, "Could not install %s: %s\n", destination.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    if (error)
        *error = why;
    return false;
}

bool ReplaceFile(const QString& source, const QString& destination, bool keep, QString* error)
{
    // The destination's folder is opened once and closed after the copy, whether it succeeded or
    // not.
    const int folder = Foundation::OpenFolder(QFile::encodeName(QFileInfo(destination).absolutePath()).toStdString());
    if (folder < 0) {
        const QString why = destination + QStringLiteral(": ") + ErrnoText(errno);
        std::fprintf(stderr, "Could not install %s: %s\n", destination.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        if (error)
            *error = why;
        return false;
    }
    const bool replaced = ReplaceFileAt(source, folder, destination, keep, error);
    ::close(folder);
    return replaced;
}
