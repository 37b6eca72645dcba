#include "fileinstall.h"
#include "testhooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool IsDiskFullErrno(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// The folder's file system has no block left for this user.
bool IsFolderFull(const QString& path)
{
    struct statvfs info;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::statvfs(folder.constData(), &info) == 0 && info.f_bavail == 0;
}

// Flushes and syncs an open file; the disk may refuse only now.
bool FlushAndSync(QFileDevice& file, const QString& path, QString* error)
{
    errno = 0;
    if (!file.flush()) {
        *error = WriteFailureText(file, path);
        return false;
    }
    errno = 0;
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
    const QByteArray head = file.read(4);
    return head.startsWith("\x7f" "ELF") || head.startsWith("#!");
}

// Execute bits that go with the read bits.
mode_t WithExecuteBits(mode_t mode)
{
    if (mode & S_IRUSR)
        mode |= S_IXUSR;
    if (mode & S_IRGRP)
        mode |= S_IXGRP;
    if (mode & S_IROTH)
        mode |= S_IXOTH;
    return mode;
}

} // namespace

QString WriteFailureText(const QFileDevice& file, const QString& path)
{
    const int code = errno;
    if (IsDiskFullErrno(code) || IsFolderFull(path))
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString text = file.errorString();
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write failed");
    return text;
}

bool WriteAll(QFileDevice& file, const QByteArray& data, const QString& path, QString* error)
{
    errno = 0;
    if (file.write(data) == data.size())
        return true;
    *error = WriteFailureText(file, path);
    return false;
}

namespace {

bool SameFile(const QByteArray& first, const QByteArray& second)
{
    struct stat a;
    struct stat b;
    return ::lstat(first.constData(), &a) == 0 && ::lstat(second.constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

// Replacements of `target` left by a process that ended before it committed or discarded
// them (killed in the middle of a download). A live writer holds a lock on its file, so only
// regular files nobody holds are removed; links and anything else are left alone. A backup
// (".old") left by a process killed in the middle of a commit goes when the target is there
// (old or new, it is whole); when the target is missing the backup is the old file, put back.
void RemoveAbandonedReplacements(const QFileInfo& target)
{
    const QString prefix = QStringLiteral(".") + target.fileName() + QLatin1Char('.');
    const QDir folder(target.absolutePath());
    const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks;
    for (const QString& name : folder.entryList({prefix + QStringLiteral("??????")}, filter)) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat entry;
        if (::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
    const QByteArray destination = QFile::encodeName(target.absoluteFilePath());
    for (const QString& name : folder.entryList({prefix + QStringLiteral("??????.old")}, filter)) {
        const QByteArray backup = QFile::encodeName(folder.filePath(name));
        struct stat entry;
        if (::lstat(destination.constData(), &entry) == 0)
            ::unlink(backup.constData());
        else
            ::rename(backup.constData(), destination.constData());
    }
}

// Writes a folder's entries (renames, removals) to the disk.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::unique_ptr<QTemporaryFile> OpenReplacement(const QString& target, QString* error)
{
    const QFileInfo info(target);
    RemoveAbandonedReplacements(info);
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                                 + QStringLiteral(".XXXXXX"));
    if (!file->open()) {
        *error = file->errorString();
        return nullptr;
    }
    ::flock(file->handle(), LOCK_EX);   // held until the file is closed: marks it as in use
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file->handle(), 0666 & ~mask);
    return file;
}

bool CommitReplacement(QTemporaryFile& file, const QString& target, QString* error)
{
    if (!FlushAndSync(file, target, error))
        return false;
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    file.setAutoRemove(false);   // it is the target now
    return true;
}

struct FileSetInstall::Staged {
    QString destination;
    QString backup;        // the file it replaces, kept under a second name while the set is committed
    std::unique_ptr<QTemporaryFile> file;
    bool existed = false;
    bool movedAway = false;   // the backup is the old file itself, no longer at the destination
    bool replaced = false;
};

namespace {

const char StateStaging[] = "staging";
const char StatePrepared[] = "prepared";
const char StateCommitted[] = "committed";

QString JournalScratch(const QString& journal)
{
    return journal + QStringLiteral(".new");
}

} // namespace

FileSetInstall::FileSetInstall() = default;

FileSetInstall::FileSetInstall(const QString& journalPath) : m_journal(QFileInfo(journalPath).absoluteFilePath()) {}

FileSetInstall::~FileSetInstall()
{
    m_files.clear();   // the temporary files remove themselves
    if (!m_journal.isEmpty() && QFileInfo::exists(m_journal)) {
        for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it)
            QDir().rmdir(*it);
        RemoveJournal();
    }
}

QString InstallJournalPath(const QString& programFolder)
{
    return QDir(programFolder).absoluteFilePath(QStringLiteral("config/install.journal"));
}

bool FileSetInstall::WriteJournal(const char* state)
{
    if (m_journal.isEmpty())
        return true;
    QJsonArray files;
    for (const auto& staged : m_files) {
        QJsonObject file;
        file.insert(QStringLiteral("destination"), staged->destination);
        file.insert(QStringLiteral("existed"), staged->existed);
        if (staged->file) {
            file.insert(QStringLiteral("replacement"), staged->file->fileName());
            file.insert(QStringLiteral("backup"), staged->file->fileName() + QStringLiteral(".old"));
        }
        files.append(file);
    }
    QJsonObject journal;
    journal.insert(QStringLiteral("state"), QLatin1String(state));
    journal.insert(QStringLiteral("files"), files);
    journal.insert(QStringLiteral("folders"), QJsonArray::fromStringList(m_folders));

    const QString scratch = JournalScratch(m_journal);
    QFile out(scratch);
    QString error;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail(m_journal, out.errorString());
    if (!WriteAll(out, QJsonDocument(journal).toJson(), m_journal, &error) || !FlushAndSync(out, m_journal, &error)) {
        out.remove();
        return Fail(m_journal, error);
    }
    out.close();
    TestHookInstallStep();
    if (::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(m_journal).constData()) != 0) {
        const int code = errno;
        QFile::remove(scratch);
        return Fail(m_journal, QString::fromLocal8Bit(std::strerror(code)));
    }
    SyncFolder(QFileInfo(m_journal).absolutePath());
    return true;
}

void FileSetInstall::RemoveJournal()
{
    if (m_journal.isEmpty())
        return;
    TestHookInstallStep();
    ::unlink(QFile::encodeName(m_journal).constData());
    ::unlink(QFile::encodeName(JournalScratch(m_journal)).constData());
}

bool FileSetInstall::MakeFolder(const QString& folder)
{
    const QString absolute = QDir::current().absoluteFilePath(folder);
    if (QDir().exists(absolute))
        return true;
    m_folders.append(absolute);
    if (!WriteJournal(StateStaging) || !QDir().mkdir(absolute)) {
        m_folders.removeLast();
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
    // A file an earlier, killed replacement moved aside is back before it counts as existing.
    RemoveAbandonedReplacements(QFileInfo(destination));
    const QFileInfo target(destination);
    auto staged = std::make_unique<Staged>();
    staged->destination = target.absoluteFilePath();
    staged->existed = target.exists();
    // Named in the journal before its replacement is made, so a crash leaves nothing unnamed.
    m_files.push_back(std::move(staged));
    if (!WriteJournal(StateStaging)) {
        m_files.pop_back();
        return false;
    }
    std::unique_ptr<Staged> entry = std::move(m_files.back());
    m_files.pop_back();
    Staged* const stagedFile = entry.get();
    QString error;
    stagedFile->file = OpenReplacement(destination, &error);
    if (!stagedFile->file)
        return Fail(destination, error);
    QTemporaryFile& out = *stagedFile->file;

    struct stat modeSource;
    const QByteArray modeFrom = QFile::encodeName(stagedFile->existed ? destination : source);
    mode_t mode = ::stat(modeFrom.constData(), &modeSource) == 0 ? (modeSource.st_mode & 07777) : 0644;
    if (!stagedFile->existed && StartsLikeAProgram(source))
        mode = WithExecuteBits(mode);
    ::fchmod(out.handle(), mode);

    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return Fail(source, in.errorString());
        if (!WriteAll(out, chunk, destination, &error))
            return Fail(destination, error);
    }
    if (!FlushAndSync(out, destination, &error))
        return Fail(destination, error);
    m_files.push_back(std::move(entry));
    return true;
}

bool FileSetInstall::Commit()
{
    if (!m_error.isEmpty())
        return false;
    if (!WriteJournal(StatePrepared)) {
        RollBack(0);
        return false;
    }
    for (size_t i = 0; i < m_files.size(); ++i) {
        Staged& staged = *m_files[i];
        const QByteArray destination = QFile::encodeName(staged.destination);
        if (staged.existed) {
            // The old file stays reachable under a second name until the whole set is in place.
            staged.backup = staged.file->fileName() + QStringLiteral(".old");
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
                    Fail(staged.destination, QString::fromLocal8Bit(std::strerror(code)));
                    RollBack(i);
                    return false;
                }
            }
        }
        TestHookInstallStep();
        if (::rename(QFile::encodeName(staged.file->fileName()).constData(), destination.constData()) != 0) {
            const int code = errno;
            Fail(staged.destination, QString::fromLocal8Bit(std::strerror(code)));
            RollBack(i + 1);
            return false;
        }
        staged.file->setAutoRemove(false);   // it is the destination now
        staged.replaced = true;
    }
    if (!m_journal.isEmpty()) {
        QStringList folders;
        for (const auto& staged : m_files) {
            const QString folder = QFileInfo(staged->destination).absolutePath();
            if (!folders.contains(folder)) {
                folders.append(folder);
                SyncFolder(folder);
            }
        }
        if (!WriteJournal(StateCommitted)) {
            RollBack(m_files.size());
            return false;
        }
    }
    for (const auto& staged : m_files) {
        if (!staged->backup.isEmpty()) {
            TestHookInstallStep();
            ::unlink(QFile::encodeName(staged->backup).constData());
        }
    }
    m_files.clear();
    m_folders.clear();
    RemoveJournal();
    return true;
}

void FileSetInstall::RollBack(size_t count)
{
    for (size_t i = 0; i < count && i < m_files.size(); ++i) {
        Staged& staged = *m_files[i];
        const QByteArray destination = QFile::encodeName(staged.destination);
        const QByteArray backup = QFile::encodeName(staged.backup);
        if (staged.replaced || staged.movedAway) {
            if (!staged.backup.isEmpty())
                ::rename(backup.constData(), destination.constData());
            else if (!staged.existed)
                ::unlink(destination.constData());
        } else if (!staged.backup.isEmpty()) {
            ::unlink(backup.constData());
        }
    }
    m_files.clear();
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it)
        QDir().rmdir(*it);
    m_folders.clear();
    RemoveJournal();
}

bool RecoverInterruptedInstall(const QString& journalPath)
{
    const QByteArray scratch = QFile::encodeName(JournalScratch(journalPath));
    QFile file(journalPath);
    if (!file.exists()) {
        ::unlink(scratch.constData());
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Could not read the install journal %s: %s\n", journalPath.toLocal8Bit().constData(),
                     file.errorString().toLocal8Bit().constData());
        return false;
    }
    const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString state = journal.value(QStringLiteral("state")).toString();
    const QJsonArray files = journal.value(QStringLiteral("files")).toArray();
    const bool committed = state == QLatin1String(StateCommitted);
    const bool prepared = state == QLatin1String(StatePrepared);

    // Backwards, so that a destination named twice ends as it was first found.
    for (int i = files.size() - 1; i >= 0; --i) {
        const QJsonObject entry = files.at(i).toObject();
        const QString destinationName = entry.value(QStringLiteral("destination")).toString();
        if (destinationName.isEmpty() || QDir::isRelativePath(destinationName))
            continue;
        const QByteArray destination = QFile::encodeName(destinationName);
        const QByteArray replacement = QFile::encodeName(entry.value(QStringLiteral("replacement")).toString());
        const QByteArray backup = QFile::encodeName(entry.value(QStringLiteral("backup")).toString());
        struct stat info;
        const bool haveBackup = !backup.isEmpty() && ::lstat(backup.constData(), &info) == 0;
        const bool haveReplacement = !replacement.isEmpty() && ::lstat(replacement.constData(), &info) == 0;
        if (prepared) {
            if (haveBackup) {
                if (SameFile(backup, destination))
                    ::unlink(backup.constData());   // the old file never left its place
                else
                    ::rename(backup.constData(), destination.constData());
            } else if (!entry.value(QStringLiteral("existed")).toBool() && !replacement.isEmpty() && !haveReplacement) {
                ::unlink(destination.constData());   // new in this set and already in place
            }
        } else if (committed && haveBackup) {
            ::unlink(backup.constData());
        }
        if (haveReplacement)
            ::unlink(replacement.constData());
        RemoveAbandonedReplacements(QFileInfo(destinationName));
        SyncFolder(QFileInfo(destinationName).absolutePath());
    }
    if (!committed) {
        const QJsonArray folders = journal.value(QStringLiteral("folders")).toArray();
        for (int i = folders.size() - 1; i >= 0; --i) {
            const QString folder = folders.at(i).toString();
            if (!folder.isEmpty() && !QDir::isRelativePath(folder))
                QDir().rmdir(folder);
        }
    }
    ::unlink(QFile::encodeName(journalPath).constData());
    ::unlink(scratch.constData());
    SyncFolder(QFileInfo(journalPath).absolutePath());
    std::fprintf(stderr, "An install was interrupted: %s\n",
                 committed ? "its new files are in place" : "the previous files are back");
    std::fflush(stderr);
    return true;
}

bool ReplaceFile(const QString& source, const QString& destination, bool keep, QString* error)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    if (keep && destinationInfo.exists())
        return false;
    if (!sourceInfo.isFile())
        return false;
    if (destinationInfo.exists() && sourceInfo.canonicalFilePath() == destinationInfo.canonicalFilePath())
        return true;

    FileSetInstall install;
    if (install.Add(source, destination) && install.Commit())
        return true;
    std::fprintf(stderr, "Could not install %s: %s\n", destination.toLocal8Bit().constData(),
                 install.Error().toLocal8Bit().constData());
    std::fflush(stderr);
    if (error)
        *error = install.Error();
    return false;
}
