#include "writepolicy.h"

#include <fcntl.h>
#include <sys/file.h>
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

namespace {

// A download cut before it was placed (an exit past its budget, a kill) leaves its claimed name
// empty beside its part file, neither of them locked any more. Such pairs among name and its
// numbered forms go before the name is claimed again, so an empty file never stays looking
// like a finished download. A claim of a live writer is locked and stays.
void ClearAbandonedClaims(int folder, const std::string& name)
{
    constexpr long kLookedAt = 100;
    for (long number = 0; number < kLookedAt; ++number) {
        const std::string candidate = Foundation::NumberedFileName(name, number);
        struct stat info {};
        if (::fstatat(folder, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size != 0) {
            continue;
        }
        const int fd = ::openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        Foundation::FileIdentity identity;
        struct stat part {};
        const std::string partName = Foundation::PendingName(candidate);
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && Foundation::IdentityOf(fd, &identity) &&
            ::fstatat(folder, partName.c_str(), &part, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(part.st_mode)) {
            Foundation::RemoveAbandonedPending(folder, candidate);
            if (::fstatat(folder, partName.c_str(), &part, AT_SYMLINK_NOFOLLOW) != 0 &&
                Foundation::IsFileAt(folder, candidate, identity) && ::fstat(fd, &info) == 0 && info.st_size == 0) {
                ::unlinkat(folder, candidate.c_str(), 0);
            }
        }
        ::close(fd);
    }
}

}  // namespace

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
    const int dir = m_folder.Descriptor();
    std::string claimed;
    if (writing == ClaimWriting::InPlace) {
        const int file = Foundation::ClaimFileAt(dir, LocalName(name), Foundation::Naming::NextFree, &claimed);
        if (file < 0) {
            return;
        }
        if (fd != nullptr) {
            *fd = file;
        } else {
            ::close(file);
        }
        m_name = claimed;
        return;
    }
    ClearAbandonedClaims(dir, LocalName(name));
    // The name is held by an empty file, locked while this claim lives; the bytes go to the
    // pending file beside it, which replaces it (and only it) once whole.
    m_nameHold = Foundation::ClaimLockedFileAt(dir, LocalName(name), Foundation::Naming::NextFree, &claimed);
    if (m_nameHold < 0 || !Foundation::IdentityOf(m_nameHold, &m_claimed)) {
        return;
    }
    m_name = claimed;
    m_beside = true;
    if (!m_part.Open(dir, claimed, Foundation::Leftovers::Remove)) {
        const int saved = errno;
        ReleaseName();
        m_name.clear();
        errno = saved;
        return;
    }
    m_part.ReplaceOnly(m_claimed);
    if (fd != nullptr) {
        *fd = ::fcntl(m_part.Descriptor(), F_DUPFD_CLOEXEC, 0);
        m_handedOut = *fd >= 0;
    }
}

PageFileClaim::~PageFileClaim()
{
    ReleaseName();
    // What came so far stays beside the name, recognisable as partial (no file at the name).
    m_part.Abandon();
}

QString PageFileClaim::Path() const
{
    return IsClaimed() ? m_folder.PathOf(m_name) : QString();
}

QString PageFileClaim::PinnedPath() const
{
    return IsClaimed() ? m_folder.PinnedPath(m_beside ? m_part.TempName() : m_name) : QString();
}

bool PageFileClaim::Place()
{
    if (!IsClaimed()) {
        errno = EBADF;
        return false;
    }
    if (!m_beside || m_placed) {
        return true;
    }
    // Only the file written: the one behind the descriptor handed out, else (a writer that
    // replaces the part file by its path) the regular file now at the part file's name.
    if (m_part.Descriptor() < 0 || (!m_handedOut && !m_part.TakeWrittenFile())) {
        if (m_part.Descriptor() < 0) {
            errno = ESTALE;
        }
        return false;
    }
    m_placed = m_part.Commit(Foundation::Placing::Replace);
    if (m_placed && m_nameHold >= 0) {
        ::close(m_nameHold);
        m_nameHold = -1;
    }
    return m_placed;
}

void PageFileClaim::ReleaseName()
{
    struct stat info {};
    if (IsClaimed() && !m_placed && m_beside &&
        ::fstatat(m_folder.Descriptor(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == m_claimed.device && info.st_ino == m_claimed.inode && S_ISREG(info.st_mode) &&
        info.st_size == 0) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
    }
    if (m_nameHold >= 0) {
        ::close(m_nameHold);
        m_nameHold = -1;
    }
}

void PageFileClaim::Remove()
{
    if (!IsClaimed()) {
        return;
    }
    if (!m_beside) {
        ::unlinkat(m_folder.Descriptor(), m_name.c_str(), 0);
        return;
    }
    if (!m_placed) {
        m_part.Discard();
        ReleaseName();
    }
}

void PageFileClaim::RemoveIfEmpty()
{
    struct stat info {};
    const std::string& written = m_beside ? m_part.TempName() : m_name;
    if (IsClaimed() && !m_placed && !written.empty() &&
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
