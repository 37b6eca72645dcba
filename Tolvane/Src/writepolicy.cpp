#include "writepolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

namespace Tolvane {

namespace {

Foundation::CSharedPtr<Foundation::IWritePolicy> HostPolicy(HostContext* context)
{
    return Foundation::QueryHostService<Foundation::IWritePolicy>(context, Foundation::TypeName::IWritePolicy);
}

// What a folder that does not exist yet would resolve to: its nearest existing ancestor with
// links resolved, and the rest of the path as given. Empty when no ancestor resolves.
QString ResolvedSoFar(const QString& cleaned)
{
    QString existing = cleaned;
    QStringList rest;
    while (!QFileInfo(existing).exists()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            return QString();
        }
        rest.prepend(existing.mid(slash + 1));
        existing = existing.left(slash);
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty()) {
        return QString();
    }
    return rest.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

}  // namespace

QString PlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

bool IsInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty() || path.contains(QChar(0))) {
        return false;
    }
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return full.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/')) && full != base;
}

bool HostAllowsPageWrite(HostContext* context, const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    auto policy = HostPolicy(context);
    return policy && policy->IsWritable(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString());
}

PageFolder::PageFolder(HostContext* context, const QString& folder, bool create)
{
    errno = EACCES;
    auto policy = HostPolicy(context);
    if (!policy || folder.isEmpty() || QDir::isRelativePath(folder) || folder.contains(QChar(0))) {
        return;
    }
    const QString cleaned = QDir::cleanPath(folder);
    if (create && !QFileInfo::exists(cleaned)) {
        // Judged before anything is made: only inside a folder the page may write in.
        const QString future = ResolvedSoFar(cleaned);
        if (future.isEmpty() || !policy->MayWriteIn(future.toStdString())) {
            errno = EACCES;
            return;
        }
        QDir().mkpath(cleaned);
    }
    const int fd = Foundation::OpenFolder(LocalName(cleaned));
    if (fd < 0) {
        return;
    }
    const std::string real = Foundation::DescriptorPath(fd);
    if (real.empty() || !policy->MayWriteIn(real)) {
        ::close(fd);
        errno = EACCES;
        return;
    }
    m_fd = fd;
    m_real = QFile::decodeName(QByteArray::fromStdString(real));
}

PageFolder::~PageFolder()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

QString PageFolder::PinnedPath(const std::string& name) const
{
    return QStringLiteral("/proc/self/fd/%1/").arg(m_fd) + QFile::decodeName(QByteArray::fromStdString(name));
}

QString PageFolder::PathOf(const std::string& name) const
{
    return m_real + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
}

PageFileClaim::PageFileClaim(HostContext* context, const QString& folder, const QString& name, int* fd)
    : m_folder(context, Foundation::IsPlainFileName(LocalName(name)) ? folder : QString())
{
    if (fd != nullptr) {
        *fd = -1;
    }
    if (!Foundation::IsPlainFileName(LocalName(name))) {
        errno = name.toUtf8().size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return;
    }
    if (!m_folder.IsOpen()) {
        return;
    }
    std::string claimed;
    const int file = Foundation::ClaimFileAt(m_folder.Descriptor(), LocalName(name), &claimed);
    if (file < 0) {
        return;
    }
    if (fd != nullptr) {
        *fd = file;
    } else {
        ::close(file);
    }
    m_name = claimed;
}

QString PageFileClaim::Path() const
{
    return IsClaimed() ? m_folder.PathOf(m_name) : QString();
}

QString PageFileClaim::PinnedPath() const
{
    return IsClaimed() ? m_folder.PinnedPath(m_name) : QString();
}

void PageFileClaim::Remove() const
{
    if (IsClaimed()) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
    }
}

void PageFileClaim::RemoveIfEmpty() const
{
    struct stat info {};
    if (IsClaimed() && ::fstatat(m_folder.Descriptor(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_size == 0) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
    }
}

QString ClaimPageFolder(HostContext* context, const QString& folder, const QString& name)
{
    PageFolder open(context, folder);
    std::string claimed;
    if (!Foundation::IsPlainFileName(LocalName(name)) || !open.IsOpen() ||
        Foundation::ClaimFolderAt(open.Descriptor(), LocalName(name), &claimed) != 0) {
        return QString();
    }
    return open.PathOf(claimed);
}

std::string LocalName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

}  // namespace Tolvane
