/*
 * Decides where, and under which name, the module writes files a page asks for, using the host's
 * IWritePolicy service. PageFolder opens a folder only once that rule accepts it and keeps the
 * folder's descriptor. PageFileClaim holds one such folder and claims a name in it, either writing
 * in place or reserving the name through a PendingFile until Place() puts the whole file there.
 * Remove and RemoveIfEmpty undo an unplaced claim, ClaimPageFolder makes a subfolder the same way,
 * and LocalName converts names for the foundation helpers.
 */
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

// A host without the service gives a null pointer, which each caller here treats as a refusal.
Foundation::CSharedPtr<Foundation::IWritePolicy> HostPolicy(HostContext* context)
{
    return Foundation::QueryHostService<Foundation::IWritePolicy>(context, Foundation::TypeName::IWritePolicy);
}

}  // namespace

QString PlainFileName(const QString& name)
{
    // A backslash is refused as well, and the page-name rule judges the name in its local
    // encoding.
    if (name.contains(QLatin1Char('\\')) || !Foundation::IsPageFileName(LocalName(name)) || name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

QString NormalisedPath(const QString& path)
{
    // Relative paths are resolved against the current directory before "." and ".." are folded
    // away.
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
    // Set first, so each early return below leaves the folder closed with errno saying refused.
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
    // Going through the open descriptor keeps the name inside the folder judged at opening,
    // whatever is later swapped in at its path.
    return QStringLiteral("/proc/self/fd/%1/").arg(Descriptor()) + QFile::decodeName(QByteArray::fromStdString(name));
}

QString PageFolder::PathOf(const std::string& name) const
{
    return RealPath() + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
}

// With a refused name the folder is given an empty path and stays closed; the errno set below then
// replaces its EACCES.
PageFileClaim::PageFileClaim(HostContext* context, const QString& folder, const QString& name, ClaimWriting writing,
                             int* fd)
    : m_folder(context, Foundation::IsPageFileName(LocalName(name)) ? folder : QString())
{
    if (fd != nullptr) {
        *fd = -1;
    }
    if (!Foundation::IsPageFileName(LocalName(name))) {
        // A name over NAME_MAX bytes in UTF-8, for example 300 bytes, gives ENAMETOOLONG; any
        // other refusal gives EINVAL.
        errno = name.toUtf8().size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return;
    }
    if (!m_folder.IsOpen()) {
        return;
    }
    const int dir = m_folder.Descriptor();
    std::string claimed;
    if (writing == ClaimWriting::InPlace) {
        // NextFree takes the name or the next free "name (n)"; claimed receives the one taken.
        const int file = Foundation::ClaimFileAt(dir, LocalName(name), Foundation::Naming::NextFree, &claimed);
        if (file < 0) {
            return;
        }
        // The caller owns a descriptor handed out; otherwise it is closed and the claimed file
        // stays at the name.
        if (fd != nullptr) {
            *fd = file;
        } else {
            ::close(file);
        }
        m_name = claimed;
        return;
    }
    // The name is reserved with nothing at it: the bytes go to its locked "name.part" (through
    // the descriptor handed out, or by a writer by path beside it), placed under the name once
    // whole.
    if (!m_part.Reserve(dir, LocalName(name), Foundation::Naming::NextFree)) {
        return;
    }
    if (fd != nullptr) {
        *fd = ::fcntl(m_part.Descriptor(), F_DUPFD_CLOEXEC, 0);
        if (*fd < 0) {
            const int saved = errno;
            m_part.Discard();
            errno = saved;
            return;
        }
        m_handedOut = true;
    }
    m_name = m_part.Name();
    m_beside = true;
}

PageFileClaim::~PageFileClaim()
{
    // What came so far stays beside the name, recognisable as partial (nothing at the name); the
    // next claim of the name clears it.
    m_part.Abandon();
}

QString PageFileClaim::Path() const
{
    return IsClaimed() ? m_folder.PathOf(m_name) : QString();
}

QString PageFileClaim::PinnedPath() const
{
    if (!IsClaimed()) {
        return QString();
    }
    if (!m_beside) {
        return m_folder.PinnedPath(m_name);
    }
    // A writer by descriptor fills the part file itself; a writer by path is given the name beside
    // it.
    return m_folder.PinnedPath(m_handedOut ? m_part.TempName() : m_part.WriterName());
}

bool PageFileClaim::Place()
{
    if (!IsClaimed()) {
        errno = EBADF;
        return false;
    }
    // Repeat calls, and claims written in place, succeed without doing anything.
    if (!m_beside || m_placed) {
        return true;
    }
    // Only the file written: the one behind the descriptor handed out, else (a writer by path)
    // the regular file it placed beside the name.
    if (m_part.Descriptor() < 0 || (!m_handedOut && !m_part.TakeWrittenFile())) {
        // ESTALE only when the reservation lost its descriptor; a failed TakeWrittenFile leaves
        // its own errno.
        if (m_part.Descriptor() < 0) {
            errno = ESTALE;
        }
        return false;
    }
    m_placed = m_part.Commit(Foundation::Placing::ExactName);
    return m_placed;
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
    }
}

void PageFileClaim::RemoveIfEmpty()
{
    if (!IsClaimed() || m_placed) {
        return;
    }
    struct stat info {};
    const std::string written = m_beside ? (m_handedOut ? m_part.TempName() : m_part.WriterName()) : m_name;
    // Links are not followed, so only a regular file of size 0 counts as empty.
    const bool found = !written.empty() &&
                       ::fstatat(m_folder.Descriptor(), written.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // Written beside and missing drops the reservation; an empty regular file is removed; anything
    // else stays.
    if ((m_beside && !found) || (found && S_ISREG(info.st_mode) && info.st_size == 0)) {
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
