#include "filemethods.h"

#include "chosenpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <foundation/FilePlace.h>
#include <foundation/WritePolicy.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QThread>
#include <QUrl>

namespace {

// The page's file: its folder open and judged as opened (new files there, or this very file
// when the user chose it), and its plain name. Refused for a name with a NUL, a relative path,
// or a dot name.
struct PageFile
{
    explicit PageFile(const std::string& fileName)
    {
        if (fileName.empty() || fileName.find('\0') != std::string::npos)
            return;
        const QString path = QString::fromUtf8(fileName.data(), static_cast<int>(fileName.size()));
        if (QDir::isRelativePath(path))
            return;
        const QFileInfo info(QDir::cleanPath(path));
        name = QFile::encodeName(info.fileName()).toStdString();
        if (!Foundation::IsPageFileName(name))
            return;
        folder = std::make_unique<Foundation::OpenPageFolder>(
            ChosenPaths::Policy(), QFile::encodeName(info.absolutePath()).toStdString(),
            Foundation::FolderMaking::UseExisting, name);
    }

    bool IsOpen() const { return folder && folder->IsOpen(); }
    int Folder() const { return folder->Descriptor(); }
    // The user chose exactly this file.
    bool IsChosen() const { return ChosenPaths::Policy()->IsWritable(folder->PathOf(name)); }

    // What is at the name, without following a link: -1 nothing, 0 a regular file, 1 anything else.
    int Existing() const
    {
        struct stat info {};
        if (::fstatat(Folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? -1 : 1;
        return S_ISREG(info.st_mode) ? 0 : 1;
    }

    std::unique_ptr<Foundation::OpenPageFolder> folder;
    std::string name;
};

// An existing regular file opened for writing without ever waiting on it (a pipe swapped in
// is refused) and without following a link; -1 on failure.
int OpenExistingFile(const PageFile& file, int flags)
{
    const int fd = ::openat(file.Folder(), file.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A new file under exactly its name: in a folder that takes new files, or the chosen file.
bool MayCreate(const PageFile& file)
{
    return file.folder->TakesNewFiles() || file.IsChosen();
}

}  // namespace

bool creatFileToDevice(std::string fileName)
{
    const PageFile file(fileName);
    if (!file.IsOpen())
        return false;
    const int existing = file.Existing();
    if (existing == 0)
        return true;  // kept as it is
    if (existing > 0 || !MayCreate(file))
        return false;
    const int fd = Foundation::ClaimFileAt(file.Folder(), file.name, Foundation::Naming::Exact);
    return fd >= 0 && Foundation::FinishFile(fd, Foundation::SyncBatch::ForThisThread());
}

bool writeFileToDevice(std::string fileName, std::string item, bool append)
{
    const PageFile file(fileName);
    if (!file.IsOpen())
        return false;
    const int existing = file.Existing();
    if (existing > 0 || (existing == 0 && !file.IsChosen()) || (existing < 0 && !MayCreate(file)))
        return false;
    const Foundation::Syncing syncing = Foundation::SyncBatch::ForThisThread();
    if (existing < 0) {
        const int fd = Foundation::ClaimFileAt(file.Folder(), file.name, Foundation::Naming::Exact);
        if (fd < 0)
            return false;
        const bool written = Foundation::WriteAll(fd, item.data(), item.size());
        if (Foundation::FinishFile(fd, syncing) && written)
            return true;
        ::unlinkat(file.Folder(), file.name.c_str(), 0);  // made here, incomplete
        return false;
    }
    if (append) {
        // An append that fails (a full disk, a size limit) is taken back: the file keeps its
        // length and content.
        const int fd = OpenExistingFile(file, O_APPEND);
        struct stat before {};
        if (fd < 0 || ::fstat(fd, &before) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        if (Foundation::WriteAll(fd, item.data(), item.size()) && Foundation::SyncFile(fd, syncing))
            return ::close(fd) == 0;
        ::ftruncate(fd, before.st_size);
        ::fsync(fd);
        ::close(fd);
        return false;
    }
    // The new content replaces the file whole, keeping its mode, or nothing changes.
    Foundation::PendingFile replacement;
    return replacement.Open(file.Folder(), file.name) && replacement.Write(item.data(), item.size()) &&
           replacement.Commit(Foundation::Placing::Replace, nullptr, syncing);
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
