#include "filemethods.h"

#include "chosenpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <foundation/FilePlace.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QThread>
#include <QUrl>

namespace {

// The page's file as its open folder (a user's folder, judged as opened) and plain name.
struct PageFile
{
    explicit PageFile(const std::string& fileName)
    {
        const QString path = QString::fromUtf8(fileName.c_str());
        if (path.isEmpty() || QDir::isRelativePath(path) || path.contains(QChar(0)))
            return;
        const QFileInfo info(QDir::cleanPath(path));
        name = QFile::encodeName(info.fileName()).toStdString();
        if (!Foundation::IsPlainFileName(name))
            return;
        const int fd = Foundation::OpenFolder(QFile::encodeName(info.absolutePath()).toStdString());
        if (fd < 0)
            return;
        const QString real = QFile::decodeName(QByteArray::fromStdString(Foundation::DescriptorPath(fd)));
        if (real.isEmpty() || !ChosenPaths::Instance().MayWriteIn(real)) {
            ::close(fd);
            return;
        }
        folder = fd;
        path_ = real + QLatin1Char('/') + info.fileName();
    }
    ~PageFile()
    {
        if (folder >= 0)
            ::close(folder);
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // What is at the name, without following a link: -1 nothing, 0 a regular file, 1 anything else.
    int Existing() const
    {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? -1 : 1;
        return S_ISREG(info.st_mode) ? 0 : 1;
    }

    int folder = -1;
    std::string name;
    QString path_;
};

// An existing regular file opened for writing without ever waiting on it (a pipe swapped in
// is refused) and without following a link; -1 on failure.
int OpenExistingFile(const PageFile& file, int flags)
{
    const int fd = ::openat(file.folder, file.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool creatFileToDevice(std::string fileName)
{
    const PageFile file(fileName);
    if (file.folder < 0)
        return false;
    const int existing = file.Existing();
    if (existing == 0)
        return true;  // kept as it is
    if (existing > 0)
        return false;
    const int fd = Foundation::ClaimFileAt(file.folder, file.name, nullptr, false);
    return fd >= 0 && Foundation::FinishFile(fd);
}

bool writeFileToDevice(std::string fileName, std::string item, bool append)
{
    const PageFile file(fileName);
    if (file.folder < 0)
        return false;
    const int existing = file.Existing();
    if (existing > 0 || (existing == 0 && !ChosenPaths::Instance().IsWritable(file.path_)))
        return false;
    if (existing < 0) {
        const int fd = Foundation::ClaimFileAt(file.folder, file.name, nullptr, false);
        if (fd < 0)
            return false;
        const bool written = Foundation::WriteAll(fd, item.data(), item.size());
        if (Foundation::FinishFile(fd) && written)
            return true;
        ::unlinkat(file.folder, file.name.c_str(), 0);  // made here, incomplete
        return false;
    }
    if (append) {
        const int fd = OpenExistingFile(file, O_APPEND);
        if (fd < 0)
            return false;
        const bool written = Foundation::WriteAll(fd, item.data(), item.size());
        return Foundation::FinishFile(fd) && written;
    }
    // The new content replaces the file whole, or nothing changes.
    Foundation::PendingFile replacement;
    return replacement.Open(file.folder, file.name) && replacement.Write(item.data(), item.size()) &&
           replacement.Commit(nullptr, false, true);
}

bool openUrlByBrowser(std::string url)
{
    const QUrl address(QString::fromUtf8(url.c_str()), QUrl::TolerantMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(address);
    bool opened = false;
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(address); }, Qt::BlockingQueuedConnection);
    return opened;
}
