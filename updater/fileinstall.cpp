#include "fileinstall.h"
#include "foundation/StateFile.h"
#include "installparts.h"
#include "testhooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

using namespace InstallParts;

struct FileSetInstall::Staged {
    QString destination;   // absolute
    QString relative;      // below the program folder, for the journal
    QString tag;
    QString replacement;   // absolute
    QString backup;        // the file it replaces, kept under a second name while the set is committed
    std::unique_ptr<QFile> file;   // open (and locked) while unjournaled
    bool existed = false;
    bool movedAway = false;   // the backup is the old file itself, no longer at the destination
    bool replaced = false;

    ~Staged()
    {
        if (!replaced && !replacement.isEmpty())
            ::unlink(QFile::encodeName(replacement).constData());
    }
};


FileSetInstall::FileSetInstall(const QString& journalPath) : m_journal(QFileInfo(journalPath).absoluteFilePath())
{
    m_root = QDir::cleanPath(QFileInfo(m_journal).absolutePath() + QStringLiteral("/.."));
}

FileSetInstall::~FileSetInstall()
{
    if (!m_files.empty() || !m_folderPaths.isEmpty() || m_journalWritten)
        RollBack(0);   // removes the replacements not put in place, the folders made and the journal
    CloseJournal();
}

QString InstallJournalPath(const QString& programFolder)
{
    return QDir(programFolder).absoluteFilePath(QStringLiteral("config/install.journal"));
}

void FileSetInstall::LeaveJournal()
{
    CloseJournal();
    m_journalWritten = false;   // not this object's to remove any more
}

void FileSetInstall::CloseJournal()
{
    if (m_journalFd >= 0)
        ::close(m_journalFd);
    m_journalFd = -1;
}

bool FileSetInstall::AppendJournal(const QByteArray& record)
{
    if (m_journal.isEmpty())
        return true;
    if (m_journalFailed)
        return Fail(m_journal, QStringLiteral("an earlier record could not be written"));
    if (m_journalFd < 0) {
        // An unresolved journal is never overwritten: its install is not undone yet.
        struct stat info;
        if (::lstat(QFile::encodeName(m_journal).constData(), &info) == 0)
            return Fail(m_journal, QStringLiteral("an earlier install is not resolved yet"));
        if (!WriteWholeJournal(StateStaging, false))
            return false;
        std::string why;
        const int config = ::open(QFile::encodeName(QFileInfo(m_journal).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (config < 0)
            return Fail(m_journal, ErrnoText(errno));
        m_journalFd = Foundation::OpenStateFileAt(config, JournalName, JournalLimitBytes, &why, O_WRONLY | O_APPEND);
        ::close(config);
        if (m_journalFd < 0)
            return Fail(m_journal, why.empty() ? ErrnoText(ENOENT) : QString::fromLocal8Bit(why.c_str()));
        m_journalEnd = ::lseek(m_journalFd, 0, SEEK_END);
    }
    TestHookInstallStep();
    const ssize_t written = ::write(m_journalFd, record.constData(), TestHookAppendBytes(static_cast<size_t>(record.size())));
    const int code = written < 0 ? errno : ENOSPC;   // a short write: the disk or the file size limit
    TestHookAppendWritten();
    if (written == record.size()) {
        m_journalEnd += written;
        return true;
    }
    // The journal goes back to its last whole record and takes no more: the install fails. A
    // cut record that stays (the truncation failed too) is dropped by the next start.
    m_journalFailed = true;
    if (written > 0)
        ::ftruncate(m_journalFd, m_journalEnd);
    return Fail(m_journal, QStringLiteral("could not be written: ") + (IsDiskFullErrno(code) ? ErrnoText(ENOSPC) : ErrnoText(code)));
}

bool FileSetInstall::WriteWholeJournal(const char* state, bool withEntries)
{
    if (m_journal.isEmpty())
        return true;
    CloseJournal();
    QByteArray text;
    int entries = 0;
    if (withEntries) {
        for (const auto& staged : m_files) {
            text += FileRecord(staged->relative, staged->tag, staged->existed);
            ++entries;
        }
        for (const QString& folder : qAsConst(m_folders)) {
            text += FolderRecord(folder);
            ++entries;
        }
    }
    text.prepend(JournalHeader(state, withEntries ? entries : -1));
    TestHookInstallStep();
    std::string why;
    if (!Foundation::ReplaceStateFile(QFile::encodeName(m_journal).toStdString(), text.toStdString(), &why))
        return Fail(m_journal, QString::fromLocal8Bit(why.c_str()));
    m_journalWritten = true;
    SyncFolder(QFileInfo(m_journal).absolutePath());
    return true;
}

bool FileSetInstall::RemoveJournal()
{
    CloseJournal();
    if (m_journal.isEmpty() || !m_journalWritten)
        return true;
    TestHookInstallStep();
    if (::unlink(QFile::encodeName(m_journal).constData()) != 0 && errno != ENOENT)
        return Fail(m_journal, ErrnoText(errno));
    m_journalWritten = false;
    return true;
}

bool FileSetInstall::Relative(const QString& absolute, QString* relative)
{
    if (m_journal.isEmpty())
        return true;
    *relative = QDir(m_root).relativeFilePath(absolute);
    QStringList parts;
    if (!SplitRelative(*relative, &parts))
        return Fail(absolute, QStringLiteral("outside the program folder"));
    if (IsUpdaterStateFile(*relative))
        return Fail(absolute, QStringLiteral("one of the updaters' own files"));
    // Recovery walks the journal's folders without following a link, so an install goes only
    // where recovery can follow it: a link on the way is refused here, before anything is
    // staged, with the words recovery would use.
    QString walked = m_root;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts[i];
        struct stat info;
        if (::lstat(QFile::encodeName(walked).constData(), &info) != 0)
            break;   // missing: made below real folders only
        if (!S_ISDIR(info.st_mode))
            return Fail(absolute, QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/'))
                                      + QStringLiteral(": a link or a file where a folder should be"));
    }
    return true;
}

bool FileSetInstall::MakeFolder(const QString& folder)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (QDir().exists(absolute))
        return true;
    QString relative;
    if (!Relative(absolute, &relative))
        return false;
    m_folders.append(relative);
    m_folderPaths.append(absolute);
    if (!AppendJournal(FolderRecord(relative)) || !QDir().mkdir(absolute)) {
        m_folders.removeLast();
        m_folderPaths.removeLast();
        return false;
    }
    return true;
}

void FileSetInstall::DiscardFrom(size_t count)
{
    if (count < m_files.size())
        m_files.resize(count);
    m_error.clear();
}

bool FileSetInstall::Fail(const QString& path, const QString& reason)
{
    if (m_error.isEmpty())
        m_error = path + QStringLiteral(": ") + reason;
    return false;
}

bool FileSetInstall::Add(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(source, in.errorString());
    const QFileInfo target(destination);
    auto staged = std::make_unique<Staged>();
    staged->destination = QDir::cleanPath(target.absoluteFilePath());
    if (!Relative(staged->destination, &staged->relative))
        return false;
    const QByteArray destinationName = QFile::encodeName(staged->destination);
    QString error;
    struct stat old;
    staged->existed = ::lstat(destinationName.constData(), &old) == 0;
    if (!m_journal.isEmpty()) {
        // Named in the journal before it is made, so a crash leaves nothing unnamed.
        const QString folder = target.absolutePath() + QLatin1Char('/');
        for (int attempt = 0; attempt < 16 && !staged->file; ++attempt) {
            staged->tag = RandomTag();
            if (!AppendJournal(FileRecord(staged->relative, staged->tag, staged->existed)))
                return false;
            const QString name = folder + ReplacementName(target.fileName(), staged->tag);
            const int fd = ::open(QFile::encodeName(name).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return Fail(destination, ErrnoText(errno));
            staged->replacement = name;
            staged->file = std::make_unique<QFile>(name);
            staged->file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        }
        if (!staged->file)
            return Fail(destination, QStringLiteral("no free name for its replacement"));
    }
    QFile& out = *staged->file;

    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t mode = staged->existed && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : (0666 & ~mask);
    if (!staged->existed) {
        struct stat modeSource;
        if (::stat(QFile::encodeName(source).constData(), &modeSource) == 0)
            mode = modeSource.st_mode & 07777;
        if (StartsLikeAProgram(source))
            mode = WithExecuteBits(mode);
    }
    ::fchmod(out.handle(), mode);

    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return Fail(source, in.errorString());   // the replacement goes with `staged`
        if (!WriteAll(out, chunk, destination, &error))
            return Fail(destination, error);
    }
    if (m_journal.isEmpty()) {
        if (!FlushAndSync(out, destination, &error))
            return Fail(destination, error);
    } else {
        // Written to the disk with the whole set before the journal counts it as prepared
        // (SyncStaged): one sync for the set, not one per file.
        errno = 0;
        if (!out.flush())
            return Fail(destination, WriteFailureText(out, destination));
        out.close();   // thousands of files stay within the limit of open descriptors
    }
    m_files.push_back(std::move(staged));
    return true;
}

bool FileSetInstall::SyncStaged()
{
    // Each file system the replacements lie on, synced once: their data and their names.
    QSet<QString> folders;
    std::set<dev_t> synced;
    for (const auto& staged : m_files) {
        const QString folder = QFileInfo(staged->replacement).absolutePath();
        if (staged->replacement.isEmpty() || folders.contains(folder))
            continue;
        folders.insert(folder);
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const int code = errno;
            if (fd >= 0)
                ::close(fd);
            return Fail(folder, ErrnoText(code));
        }
        if (synced.insert(info.st_dev).second && ::syncfs(fd) != 0) {
            const int code = errno;
            ::close(fd);
            return Fail(folder, IsDiskFullErrno(code) ? ErrnoText(ENOSPC) : ErrnoText(code));
        }
        ::close(fd);
    }
    return true;
}

bool FileSetInstall::Commit()
{
    if (m_journalFailed)
        return Fail(m_journal, QStringLiteral("an earlier record could not be written"));
    if (!m_error.isEmpty())
        return false;
    if (!SyncStaged() || !WriteWholeJournal(StatePrepared, true)) {
        RollBack(0);
        return false;
    }
    for (size_t i = 0; i < m_files.size(); ++i) {
        Staged& staged = *m_files[i];
        const QByteArray destination = QFile::encodeName(staged.destination);
        if (staged.existed) {
            // The old file stays reachable under a second name until the whole set is in place.
            staged.backup = staged.replacement + QStringLiteral(".old");
            const QByteArray backup = QFile::encodeName(staged.backup);
            TestHookInstallStep();
            if (::link(destination.constData(), backup.constData()) != 0) {
                int code = errno;
                // Without hard links a plain file is moved aside instead (never a folder).
                struct stat old;
                TestHookInstallStep();
                if (::lstat(destination.constData(), &old) == 0 && S_ISREG(old.st_mode)
                    && ::rename(destination.constData(), backup.constData()) == 0) {
                    staged.movedAway = true;
                } else {
                    code = errno != 0 ? errno : code;
                    staged.backup.clear();
                    Fail(staged.destination, ErrnoText(code));
                    RollBack(i);
                    return false;
                }
            }
        }
        TestHookInstallStep();
        if (::rename(QFile::encodeName(staged.replacement).constData(), destination.constData()) != 0) {
            const int code = errno;
            Fail(staged.destination, ErrnoText(code));
            RollBack(i + 1);
            return false;
        }
        if (staged.file)
            staged.file->close();
        staged.replaced = true;
    }
    if (!m_journal.isEmpty()) {
        QSet<QString> folders;
        for (const auto& staged : m_files) {
            const QString folder = QFileInfo(staged->destination).absolutePath();
            if (!folders.contains(folder)) {
                folders.insert(folder);
                SyncFolder(folder);
            }
        }
        if (!WriteWholeJournal(StateCommitted, true)) {
            RollBack(m_files.size());
            return false;
        }
    }
    bool backupsGone = true;
    for (const auto& staged : m_files) {
        if (!staged->backup.isEmpty()) {
            TestHookInstallStep();
            backupsGone = (::unlink(QFile::encodeName(staged->backup).constData()) == 0 || errno == ENOENT) && backupsGone;
        }
    }
    m_files.clear();
    m_folders.clear();
    m_folderPaths.clear();
    // A backup that stayed keeps the journal, so that the next start removes it.
    if (backupsGone)
        RemoveJournal();
    else
        LeaveJournal();
    return true;
}

void FileSetInstall::RollBack(size_t count)
{
    bool undone = true;
    for (size_t i = 0; i < count && i < m_files.size(); ++i) {
        Staged& staged = *m_files[i];
        const QByteArray destination = QFile::encodeName(staged.destination);
        const QByteArray backup = QFile::encodeName(staged.backup);
        if (staged.replaced || staged.movedAway) {
            if (!staged.backup.isEmpty())
                undone = ::rename(backup.constData(), destination.constData()) == 0 && undone;
            else if (!staged.existed)
                undone = ::unlink(destination.constData()) == 0 && undone;
        } else if (!staged.backup.isEmpty()) {
            undone = ::unlink(backup.constData()) == 0 && undone;
        }
    }
    m_files.clear();
    for (auto it = m_folderPaths.crbegin(); it != m_folderPaths.crend(); ++it)
        QDir().rmdir(*it);
    m_folders.clear();
    m_folderPaths.clear();
    // What could not be undone here is undone from the journal at the next start.
    if (undone)
        RemoveJournal();
    else
        LeaveJournal();
}
