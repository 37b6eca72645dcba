/*
 * Wraps Qt's file and folder classes for callers that hold C strings. Most helpers turn the path
 * text into a QString from the local 8-bit encoding, and fopen-style mode texts are mapped to Qt
 * open flags. Opened files are handed out as heap QFile objects, which the caller gives back
 * through CloseQFile. A null argument gives null, false, 0 or -1 instead of reaching Qt, except
 * where a helper passes an empty path on to Qt.
 */
#include "filehelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Tolvane {

namespace {

QString pathText(const char* path)
{
    return path ? QString::fromLocal8Bit(path) : QString();
}

// Each letter is searched for anywhere in the text, so their order does not matter. For example,
// "a+" gives Append|ReadWrite|Text, "rb" gives ReadOnly alone, and "w" gives
// Truncate|WriteOnly|Text.
QIODevice::OpenMode openModeFromText(const char* mode)
{
    const bool append = std::strchr(mode, 'a');
    const bool plus = std::strchr(mode, '+');
    const bool write = std::strchr(mode, 'w');
    const bool read = std::strchr(mode, 'r');
    const bool binary = std::strchr(mode, 'b');

    QIODevice::OpenMode result = QIODevice::NotOpen;
    if (append)
        result |= QIODevice::Append;
    if (plus)
        result |= QIODevice::ReadWrite;
    if (write)
        result |= QIODevice::Truncate;
    if (!plus && !write && read)
        result |= QIODevice::ReadOnly;
    if (!plus && !read && write)
        result |= QIODevice::WriteOnly;
    // This lets a bare "a" or "ab" open the file for writing, not only in append mode.
    if (!plus && !read && !write && append)
        result |= QIODevice::WriteOnly;
    // Without 'b' the file is opened in text mode, which translates line endings on read and
    // write.
    if (!binary)
        result |= QIODevice::Text;
    return result;
}

} // namespace

QString CleanFileName(QString name)
{
    // The pattern is static, so it is compiled once. remove() deletes every match, so "a/b:c?.xls"
    // becomes "abc.xls".
    static const QRegularExpression kForbidden(QStringLiteral("[/:*?\"<>|]"));
    return name.remove(kForbidden);
}

QString GetAppDirPath()
{
    return QCoreApplication::applicationDirPath();
}

bool MakePath(const char* folder)
{
    // The text is trimmed, so a path of only spaces counts as blank and gives false.
    const QString path = pathText(folder).trimmed();
    if (path.isEmpty())
        return false;
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

bool RemoveFile(const char* path)
{
    return QFile::remove(pathText(path));
}

bool RemoveFileIfExists(const char* path)
{
    const QString name = pathText(path);
    // isFile is false for a folder or a missing path, so neither one reaches remove.
    if (!QFileInfo(name).isFile())
        return false;
    return QFile::remove(name);
}

QFile* OpenQFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    auto* file = new QFile(pathText(path));
    if (!file->open(openModeFromText(mode))) {
        // The QFile is deleted when open fails, so the caller gets only null and nothing is
        // leaked.
        delete file;
        return nullptr;
    }
    return file;
}

QFile* OpenRegularFile(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // O_NONBLOCK keeps the open itself from waiting, for example on a FIFO with no writer. It is
    // cleared below once the file is known to be regular, so later reads block normally. O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    auto file = std::make_unique<QFile>();
    // If any check fails, the descriptor is closed here. Once QFile has opened it with
    // AutoCloseHandle, the QFile owns it and closes it when closed or deleted.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags == -1 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ||
        !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file.release();
}

QFile* CloseQFile(QFile* file)
{
    if (file) {
        file->close();
        delete file;
    }
    return nullptr;
}

qint64 ReadQFileAt(QIODevice* device, qint64 position, char* buffer, qint64 length)
{
    if (!device)
        return -1;
    // A failed seek gives 0, the same as an empty read, not -1.
    if (!device->seek(position))
        return 0;
    return device->read(buffer, length);
}

qint64 WriteQFile(QIODevice* device, const char* data, qint64 length)
{
    if (!device)
        return -1;
    return device->write(data, length);
}

qint64 GetQFileSize(QIODevice* device)
{
    return device ? device->size() : 0;
}

// Unlike GetQFileSize, this returns -1, so the caller can tell a null device from an empty one.
qint64 GetQIODeviceSizeOrError(QIODevice* device)
{
    return device ? device->size() : -1;
}

bool RenameQFile(QFile* file, const char* newName)
{
    if (!file || !newName)
        return false;
    return file->rename(pathText(newName));
}

} // namespace Tolvane
