/*
 * Sets up where the updater may write and which paths belong to it. FileFolder splits a file path
 * into its folder, relative to a root, and its name, then opens that folder beneath the opened
 * root and keeps the descriptor; on a refusal it keeps the errno and the reason and prints them.
 * IsUpdaterStatePath judges a path first by its cleaned name, then by whether its deepest existing
 * folder lies within "config". IsProgramFolder compares a folder's device and inode with those of
 * the current directory.
 */
#include "folderpaths.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Why the folder `relative` below the open root cannot be opened: the first component that is
// a link or no folder is named.
QString WhyRefused(int root, const QString& relative, int error)
{
    if (error == EXDEV)
        return QStringLiteral("it leads out of its folder");
    if (error != ELOOP && error != ENOTDIR)
        return QString::fromLocal8Bit(std::strerror(error));
    // Each longer prefix is opened again from the root, and the loop stops at the first that
    // fails, so `prefix` names it: for "a/b/c" with "b" a link, "a" opens, "a/b" fails, and "a/b"
    // is reported.
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + part;
        const int fd = Foundation::OpenFolderBeneath(root, Local(prefix));
        if (fd < 0)
            break;
        ::close(fd);
    }
    return prefix + QStringLiteral(": a link or a file where a folder should be");
}

} // namespace

FileFolder::FileFolder(const QString& file, const QString& root, Foundation::MissingFolders missing)
{
    // With no slash, `slash` is -1, so the name is the whole path and the folder is empty. For
    // "lib/x.so" with root "lib", the folder equals the root and the relative path is empty.
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    m_name = file.mid(slash + 1);
    QString relative;
    const QString folder = slash < 0 ? QString() : file.left(slash);
    if (root == QLatin1String("."))
        relative = folder;
    else if (folder == root)
        relative = QString();
    else if (folder.startsWith(root + QLatin1Char('/')))
        relative = folder.mid(root.size() + 1);
    else
        m_error = EXDEV;
    QString why;
    if (m_error == 0 && !Foundation::IsPlainFileName(Local(m_name))) {
        m_error = EINVAL;
        why = QStringLiteral("not a file name");
    }
    if (m_error == 0) {
        int top = Foundation::OpenFolder(Local(root));
        // Only a missing root is made here, and only one level; the folders below it are left to
        // OpenFolderBeneath with `missing`.
        if (top < 0 && errno == ENOENT && missing == Foundation::MissingFolders::Make
            && ::mkdir(Local(root).c_str(), 0755) == 0)
            top = Foundation::OpenFolder(Local(root));
        if (top < 0) {
            m_error = errno;
        } else {
            m_fd = Foundation::OpenFolderBeneath(top, Local(relative), missing);
            // errno is read right after the failed open, before the ::close below can change it.
            m_error = m_fd < 0 ? errno : 0;
            if (m_fd < 0)
                why = WhyRefused(top, relative, m_error);
            ::close(top);
        }
    }
    if (m_fd >= 0)
        return;
    if (why.isEmpty())
        why = m_error == EXDEV ? QStringLiteral("outside %1").arg(root) : QString::fromLocal8Bit(std::strerror(m_error));
    m_why = why;
    std::fprintf(stderr, "Refusing to write %s: %s\n", file.toLocal8Bit().constData(), why.toLocal8Bit().constData());
    std::fflush(stderr);
}

FileFolder::~FileFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool IsUpdaterStatePath(const QString& path)
{
    // Cleaning first lets "./config/x" or "a/../config" match by name.
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("config") || clean.startsWith(QLatin1String("config/")))
        return true;
    const int config = Foundation::OpenFolder("config");
    if (config < 0)
        return false;
    // The deepest folder of the path that exists, as the path names it.
    QString existing = clean;
    // The loop climbs until a folder opens. For "mods/new/file" where only "mods" exists, "mods"
    // is judged. When nothing opens, the result is false.
    int fd = Foundation::OpenFolder(Local(existing));
    while (fd < 0 && existing.contains(QLatin1Char('/'))) {
        existing = existing.left(existing.lastIndexOf(QLatin1Char('/')));
        fd = Foundation::OpenFolder(Local(existing));
    }
    const bool inside = fd >= 0 && Foundation::FolderLiesWithin(fd, config);
    if (fd >= 0)
        ::close(fd);
    ::close(config);
    return inside;
}

bool IsProgramFolder(const QString& folder)
{
    const int fd = Foundation::OpenFolder(Local(folder));
    if (fd < 0)
        return false;
    struct stat a {};
    struct stat b {};
    const bool same = ::fstat(fd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    ::close(fd);
    return same;
}
