#include "writepolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

namespace Tolvane {

namespace {

Foundation::CSharedPtr<Foundation::IWritePolicy> HostPolicy(HostContext* context)
{
    return Foundation::QueryHostService<Foundation::IWritePolicy>(context, Foundation::TypeName::IWritePolicy);
}

}  // namespace

QString PlainFileName(const QString& name)
{
    if (name.contains(QLatin1Char('\\')) || !Foundation::IsPageFileName(LocalName(name)) || name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

QString NormalisedPath(const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool HostAllowsPageWrite(HostContext* context, const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0))) {
        return false;
    }
    auto policy = HostPolicy(context);
    return policy && policy->IsWritable(NormalisedPath(path).toStdString());
}

PageFolder::PageFolder(HostContext* context, const QString& folder, Foundation::FolderMaking making,
                       const std::string& chosenFile)
{
    errno = EACCES;
    auto policy = HostPolicy(context);
    if (!policy || folder.isEmpty() || QDir::isRelativePath(folder) || folder.contains(QChar(0))) {
        return;
    }
    m_open = std::make_unique<Foundation::OpenPageFolder>(policy.get(), LocalName(QDir::cleanPath(folder)), making,
                                                      chosenFile);
}

QString PageFolder::RealPath() const
{
    return IsOpen() ? QFile::decodeName(QByteArray::fromStdString(m_open->RealPath())) : QString();
}

QString PageFolder::PinnedPath(const std::string& name) const
{
    return QStringLiteral("/proc/self/fd/%1/").arg(Descriptor()) + QFile::decodeName(QByteArray::fromStdString(name));
}

QString PageFolder::PathOf(const std::string& name) const
{
    return RealPath() + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
}

PageFileClaim::PageFileClaim(HostContext* context, const QString& folder, const QString& name, ClaimWriting writing,
                             int* fd)
    : m_folder(context, Foundation::IsPageFileName(LocalName(name)) ? folder : QString())
{
    if (fd != nullptr) {
        *fd = -1;
    }
    if (!Foundation::IsPageFileName(LocalName(name))) {
        errno = name.toUtf8().size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return;
    }
    if (!m_folder.IsOpen()) {
        return;
    }
    std::string claimed;
    int file = Foundation::ClaimFileAt(m_folder.Descriptor(), LocalName(name), Foundation::Naming::NextFree, &claimed);
    if (file < 0) {
        return;
    }
    struct stat info {};
    ::fstat(file, &info);
    m_device = info.st_dev;
    m_inode = info.st_ino;
    if (writing == ClaimWriting::BesidePart) {
        ::close(file);
        const std::string part = claimed.size() + 5 <= NAME_MAX ? claimed + ".part" : std::string("download.part");
        file = Foundation::ClaimFileAt(m_folder.Descriptor(), part, Foundation::Naming::NextFree, &m_part);
        if (file < 0) {
            const int saved = errno;
            ::unlinkat(m_folder.Descriptor(), claimed.c_str(), 0);
            errno = saved;
            return;
        }
    }
    if (fd != nullptr) {
        // Held open, so that the part file's inode cannot be taken by another file meanwhile.
        m_partHold = m_part.empty() ? -1 : ::fcntl(file, F_DUPFD_CLOEXEC, 0);
        *fd = file;
    } else {
        ::close(file);
    }
    m_name = claimed;
}

PageFileClaim::~PageFileClaim()
{
    ReleaseName();
    if (m_partHold >= 0) {
        ::close(m_partHold);
    }
}

QString PageFileClaim::Path() const
{
    return IsClaimed() ? m_folder.PathOf(m_name) : QString();
}

QString PageFileClaim::PinnedPath() const
{
    return IsClaimed() ? m_folder.PinnedPath(m_part.empty() ? m_name : m_part) : QString();
}

bool PageFileClaim::Place()
{
    if (!IsClaimed()) {
        errno = EBADF;
        return false;
    }
    if (m_part.empty() || m_placed) {
        return true;
    }
    // Over the empty file claimed, and only while it is still that file.
    struct stat info {};
    if (::fstatat(m_folder.Descriptor(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != m_device ||
        info.st_ino != m_inode || !S_ISREG(info.st_mode) || info.st_size != 0) {
        errno = EEXIST;
        return false;
    }
    // Only the file written: the one behind the descriptor handed out, else (a writer that
    // replaces the part file by its path) the regular file now at the part file's name, held
    // open while it is placed.
    const int held = m_partHold >= 0 ? m_partHold
                                      : ::openat(m_folder.Descriptor(), m_part.c_str(),
                                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    Foundation::FileIdentity written;
    bool ok = held >= 0 && Foundation::IdentityOf(held, &written);
    if (ok && !Foundation::IsFileAt(m_folder.Descriptor(), m_part, written)) {
        errno = ESTALE;
        ok = false;
    }
    ok = ok && ::renameat(m_folder.Descriptor(), m_part.c_str(), m_folder.Descriptor(), m_name.c_str()) == 0;
    if (ok && !Foundation::IsFileAt(m_folder.Descriptor(), m_name, written)) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);  // what a swap slipped in meanwhile
        errno = ESTALE;
        ok = false;
    }
    const int saved = errno;
    if (held >= 0 && held != m_partHold) {
        ::close(held);
    }
    errno = saved;
    m_placed = ok;
    return ok;
}

void PageFileClaim::ReleaseName()
{
    struct stat info {};
    if (IsClaimed() && !m_placed && !m_part.empty() &&
        ::fstatat(m_folder.Descriptor(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == m_device &&
        info.st_ino == m_inode && S_ISREG(info.st_mode) && info.st_size == 0) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
    }
}

void PageFileClaim::Remove()
{
    if (!IsClaimed()) {
        return;
    }
    if (m_part.empty()) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
        return;
    }
    if (!m_placed) {
        ::unlinkat(m_folder.Descriptor(), m_part.c_str(), 0);
        ReleaseName();
    }
}

void PageFileClaim::RemoveIfEmpty()
{
    struct stat info {};
    const std::string& written = m_part.empty() ? m_name : m_part;
    if (IsClaimed() && !m_placed &&
        ::fstatat(m_folder.Descriptor(), written.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_size == 0) {
        Remove();
    }
}

QString ClaimPageFolder(HostContext* context, const QString& folder, const QString& name)
{
    PageFolder open(context, folder);
    std::string claimed;
    if (PlainFileName(name).isEmpty() || !open.IsOpen() ||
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
