#include "fileinstall.h"
#include "foundation/StateFile.h"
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

namespace {

const char StateStaging[] = "staging";
const char StatePrepared[] = "prepared";
const char StateCommitted[] = "committed";
const int JournalFormat = 2;
const int TagLength = 6;
// A journal larger than this is not one this program wrote.
const qint64 JournalLimitBytes = 256 * 1024 * 1024;

const char JournalName[] = "install.journal";
const char JournalScratchName[] = "install.journal.new";   // left by earlier versions

QString RandomTag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < TagLength; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof(letters)) - 1)]);
    return tag;
}

bool IsTag(const QString& tag)
{
    if (tag.size() != TagLength)
        return false;
    for (const QChar c : tag) {
        if (c.unicode() > 127 || !std::isalnum(static_cast<unsigned char>(c.unicode())))
            return false;
    }
    return true;
}

// The replacement of `name` in its folder, and the backup of the file it replaces: derived
// from the destination and the tag, never named by the journal.
QString ReplacementName(const QString& name, const QString& tag)
{
    return QLatin1Char('.') + name + QLatin1Char('.') + tag;
}

QString BackupName(const QString& name, const QString& tag)
{
    return ReplacementName(name, tag) + QStringLiteral(".old");
}

// The components of a path relative to the program folder; false when it is empty, absolute,
// or has an empty, "." or ".." component.
bool SplitRelative(const QString& path, QStringList* parts)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    *parts = path.split(QLatin1Char('/'));
    for (const QString& part : *parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The updaters' own files: no install writes them but the one that owns them.
bool IsUpdaterStateFile(const QString& relative)
{
    return relative == QLatin1String("config/install.journal") || relative == QLatin1String("config/install.journal.new")
        || relative == QLatin1String("config/update.lock") || relative == QLatin1String("config/upgrade.ini")
        || relative == QLatin1String("config");
}

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Folders below the program folder opened one component at a time, never through a link.
// Each folder is opened once, so resolving many files of one folder stays linear.
class FolderWalk
{
public:
    explicit FolderWalk(int rootFd) : m_root(rootFd) {}
    ~FolderWalk()
    {
        for (int fd : qAsConst(m_open))
            ::close(fd);
    }
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The folder made of the first `count` parts: its descriptor, -1 with `missing` set when
    // a component does not exist, -1 with `why` set when one is a link or not a folder.
    int Open(const QStringList& parts, int count, bool* missing, QString* why)
    {
        *missing = false;
        int fd = m_root;
        QString path;
        for (int i = 0; i < count; ++i) {
            path += (i ? QStringLiteral("/") : QString()) + parts[i];
            const auto found = m_open.constFind(path);
            if (found != m_open.constEnd()) {
                fd = found.value();
                continue;
            }
            if (m_missing.contains(path)) {
                *missing = true;
                return -1;
            }
            const int next = ::openat(fd, QFile::encodeName(parts[i]).constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                const int code = errno;
                if (code == ENOENT) {
                    m_missing.insert(path);
                    *missing = true;
                } else if (code == ELOOP || code == ENOTDIR) {
                    *why = path + QStringLiteral(": a link or a file where a folder should be");
                } else {
                    *why = path + QStringLiteral(": ") + ErrnoText(code);
                }
                return -1;
            }
            m_open.insert(path, next);
            fd = next;
        }
        return fd;
    }

    // Writes the entries of every folder opened so far to the disk.
    void SyncAll()
    {
        for (int fd : qAsConst(m_open))
            ::fsync(fd);
        ::fsync(m_root);
    }

private:
    int m_root;
    QHash<QString, int> m_open;
    QSet<QString> m_missing;
};

struct JournalEntry {
    QString destination;   // relative to the program folder
    QString tag;
    bool existed = false;
};

struct Journal {
    QString state;
    std::vector<JournalEntry> files;
    QStringList folders;   // relative to the program folder, in the order they were made
};

// The relative form of a path an earlier version wrote (absolute, below `root`); empty when
// it is not below it.
QString BelowRoot(const QString& path, const QString& root)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

// An earlier version's journal: one object of absolute paths. Read only where each path lies
// below the program folder and the replacement and backup carry the derived names.
bool ParseAbsoluteJournal(const QJsonObject& object, const QString& root, Journal* journal, QString* why)
{
    journal->state = object.value(QStringLiteral("state")).toString();
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        JournalEntry entry;
        entry.destination = BelowRoot(file.value(QStringLiteral("destination")).toString(), root);
        entry.existed = file.value(QStringLiteral("existed")).toBool();
        if (entry.destination.isEmpty()) {
            *why = QStringLiteral("a file outside the program folder");
            return false;
        }
        const QString replacement = file.value(QStringLiteral("replacement")).toString();
        if (!replacement.isEmpty()) {
            const int slash = entry.destination.lastIndexOf(QLatin1Char('/'));
            const QString folder = root + QLatin1Char('/') + entry.destination.left(slash + 1);
            const QString name = entry.destination.mid(slash + 1);
            const QString tag = replacement.mid(replacement.lastIndexOf(QLatin1Char('.')) + 1);
            if (!IsTag(tag) || replacement != folder + ReplacementName(name, tag)
                || file.value(QStringLiteral("backup")).toString() != folder + BackupName(name, tag)) {
                *why = entry.destination + QStringLiteral(": a replacement or backup not named after it");
                return false;
            }
            entry.tag = tag;
        }
        journal->files.push_back(entry);
    }
    for (const QJsonValue& value : object.value(QStringLiteral("folders")).toArray()) {
        const QString folder = BelowRoot(value.toString(), root);
        if (folder.isEmpty()) {
            *why = QStringLiteral("a folder outside the program folder");
            return false;
        }
        journal->folders.append(folder);
    }
    return true;
}

// One line of JSON per record: a header {"journal", "state", "entries"}, then the files
// {"file", "tag", "existed"} and folders {"folder"}. A prepared or committed journal holds
// exactly "entries" records; every line ends with a newline.
bool ParseJournal(const QByteArray& text, const QString& root, Journal* journal, QString* why)
{
    *why = QStringLiteral("damaged or not an install journal");
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    if (whole.isObject() && whole.object().contains(QStringLiteral("files"))) {
        if (!ParseAbsoluteJournal(whole.object(), root, journal, why))
            return false;
    } else {
        if (!text.endsWith('\n'))
            return false;
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        QJsonParseError error;
        const QJsonObject header = QJsonDocument::fromJson(lines.first(), &error).object();
        if (error.error != QJsonParseError::NoError || header.value(QStringLiteral("journal")).toInt() != JournalFormat)
            return false;
        journal->state = header.value(QStringLiteral("state")).toString();
        if (journal->state != QLatin1String(StateStaging)
            && header.value(QStringLiteral("entries")).toInt(-1) != lines.size() - 1)
            return false;
        for (int i = 1; i < lines.size(); ++i) {
            const QJsonDocument line = QJsonDocument::fromJson(lines[i], &error);
            const QJsonObject record = line.object();
            if (error.error != QJsonParseError::NoError || !line.isObject())
                return false;
            if (record.value(QStringLiteral("folder")).isString()) {
                journal->folders.append(record.value(QStringLiteral("folder")).toString());
            } else if (record.value(QStringLiteral("file")).isString() && IsTag(record.value(QStringLiteral("tag")).toString())
                       && record.value(QStringLiteral("existed")).isBool()) {
                journal->files.push_back({record.value(QStringLiteral("file")).toString(),
                                          record.value(QStringLiteral("tag")).toString(),
                                          record.value(QStringLiteral("existed")).toBool()});
            } else {
                return false;
            }
        }
    }
    if (journal->state != QLatin1String(StateStaging) && journal->state != QLatin1String(StatePrepared)
        && journal->state != QLatin1String(StateCommitted))
        return false;
    for (const JournalEntry& entry : journal->files) {
        QStringList parts;
        if (!SplitRelative(entry.destination, &parts) || (!entry.tag.isEmpty() && !IsTag(entry.tag))) {
            *why = entry.destination + QStringLiteral(": not a file below the program folder with names derived from it");
            return false;
        }
        if (IsUpdaterStateFile(entry.destination)) {
            *why = entry.destination + QStringLiteral(": one of the updaters' own files");
            return false;
        }
    }
    for (const QString& folder : qAsConst(journal->folders)) {
        QStringList parts;
        if (!SplitRelative(folder, &parts) || IsUpdaterStateFile(folder)) {
            *why = folder + QStringLiteral(": not a folder below the program folder");
            return false;
        }
    }
    return true;
}

bool Exists(int folder, const QByteArray& name, struct stat* info)
{
    return ::fstatat(folder, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A regular file opened without following a link and without waiting on a pipe; -1 with
// `why` set otherwise, and with `missing` set when there is nothing.
int OpenRegularAt(int folder, const char* name, int flags, bool* missing, QString* why)
{
    *missing = false;
    const int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        *missing = code == ENOENT;
        *why = code == ELOOP ? QStringLiteral("a link, not a file") : ErrnoText(code);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return -1;
    }
    return fd;
}

bool ReadAllFrom(int fd, QByteArray* text)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<int>(got));
        if (text->size() > JournalLimitBytes)
            return false;
    }
}

QByteArray JsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray FileRecord(const QString& destination, const QString& tag, bool existed)
{
    QJsonObject record;
    record.insert(QStringLiteral("file"), destination);
    record.insert(QStringLiteral("tag"), tag);
    record.insert(QStringLiteral("existed"), existed);
    return JsonLine(record);
}

QByteArray FolderRecord(const QString& folder)
{
    QJsonObject record;
    record.insert(QStringLiteral("folder"), folder);
    return JsonLine(record);
}

QByteArray JournalHeader(const char* state, int entries)
{
    QJsonObject header;
    header.insert(QStringLiteral("journal"), JournalFormat);
    header.insert(QStringLiteral("state"), QLatin1String(state));
    if (entries >= 0)
        header.insert(QStringLiteral("entries"), entries);
    return JsonLine(header);
}

} // namespace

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
    if (m_journalFd < 0) {
        // An unresolved journal is never overwritten: its install is not undone yet.
        struct stat info;
        if (::lstat(QFile::encodeName(m_journal).constData(), &info) == 0)
            return Fail(m_journal, QStringLiteral("an earlier install is not resolved yet"));
        if (!WriteWholeJournal(StateStaging, false))
            return false;
        bool missing = false;
        QString why;
        const int config = ::open(QFile::encodeName(QFileInfo(m_journal).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_journalFd = config < 0 ? -1 : OpenRegularAt(config, JournalName, O_WRONLY | O_APPEND, &missing, &why);
        if (config >= 0)
            ::close(config);
        if (m_journalFd < 0)
            return Fail(m_journal, why);
    }
    TestHookInstallStep();
    if (::write(m_journalFd, record.constData(), static_cast<size_t>(record.size())) != record.size()) {
        const int code = errno;
        return Fail(m_journal, IsDiskFullErrno(code) ? ErrnoText(ENOSPC) : ErrnoText(code));
    }
    return true;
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
    if (!FlushAndSync(out, destination, &error))
        return Fail(destination, error);
    if (!m_journal.isEmpty())
        out.close();   // thousands of files stay within the limit of open descriptors
    m_files.push_back(std::move(staged));
    return true;
}

bool FileSetInstall::Commit()
{
    if (!m_error.isEmpty())
        return false;
    if (!WriteWholeJournal(StatePrepared, true)) {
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

bool RecoverInterruptedInstall(const QString& programFolder, QString* report)
{
    auto say = [report](const QString& text, bool resolved) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        if (report)
            *report = text;
        return resolved;
    };
    if (report)
        report->clear();
    const QString journalPath = InstallJournalPath(programFolder);
    const QString root = QDir::cleanPath(QDir(programFolder).absolutePath());
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return say(QStringLiteral("Could not open the program folder %1: %2").arg(root, ErrnoText(errno)), false);
    FolderWalk walk(rootFd);
    struct CloseRoot {
        int fd;
        ~CloseRoot() { ::close(fd); }
    } closeRoot{rootFd};

    bool missing = false;
    QString why;
    const int config = walk.Open({QStringLiteral("config")}, 1, &missing, &why);
    if (missing)
        return true;
    if (config < 0)
        return say(QStringLiteral("The install journal %1 could not be read: %2").arg(journalPath, why), false);
    const int fd = OpenRegularAt(config, JournalName, O_RDONLY, &missing, &why);
    if (missing) {
        ::unlinkat(config, JournalScratchName, 0);   // an earlier version's unfinished journal: never read
        return true;
    }
    QByteArray text;
    const bool read = fd >= 0 && ReadAllFrom(fd, &text);
    if (fd >= 0)
        ::close(fd);
    const QString kept = QStringLiteral("; nothing was changed and the journal %1 is kept").arg(journalPath);
    if (!read) {
        return say(QStringLiteral("An install was interrupted, but its journal could not be read: %1%2")
                       .arg(why.isEmpty() ? QStringLiteral("too large or unreadable") : why, kept),
                   false);
    }
    Journal journal;
    if (!ParseJournal(text, root, &journal, &why))
        return say(QStringLiteral("An install was interrupted, but its journal is refused: %1%2").arg(why, kept), false);

    // Every folder on the way is opened before anything changes: one link makes the whole
    // journal refused.
    std::vector<int> folderOf(journal.files.size(), -1);
    std::vector<QByteArray> nameOf(journal.files.size());
    for (size_t i = 0; i < journal.files.size(); ++i) {
        QStringList parts;
        SplitRelative(journal.files[i].destination, &parts);
        folderOf[i] = walk.Open(parts, parts.size() - 1, &missing, &why);
        nameOf[i] = QFile::encodeName(parts.last());
        if (folderOf[i] < 0 && !missing)
            return say(QStringLiteral("An install was interrupted, but its journal is refused: %1%2").arg(why, kept), false);
    }
    std::vector<int> parentOf(static_cast<size_t>(journal.folders.size()), -1);
    for (int i = 0; i < journal.folders.size(); ++i) {
        QStringList parts;
        SplitRelative(journal.folders[i], &parts);
        parentOf[static_cast<size_t>(i)] = walk.Open(parts, parts.size() - 1, &missing, &why);
        struct stat info;
        if (parentOf[static_cast<size_t>(i)] < 0 && !missing)
            return say(QStringLiteral("An install was interrupted, but its journal is refused: %1%2").arg(why, kept), false);
        if (parentOf[static_cast<size_t>(i)] >= 0 && Exists(parentOf[static_cast<size_t>(i)], QFile::encodeName(parts.last()), &info)
            && !S_ISDIR(info.st_mode)) {
            return say(QStringLiteral("An install was interrupted, but its journal is refused: %1: not a folder%2")
                           .arg(journal.folders[i], kept),
                       false);
        }
    }

    const bool committed = journal.state == QLatin1String(StateCommitted);
    const bool prepared = journal.state == QLatin1String(StatePrepared);
    QStringList left;
    auto failed = [&left](const QString& what, int code) { left.append(what + QStringLiteral(" (") + ErrnoText(code) + QLatin1Char(')')); };
    // Backwards, so that a destination named twice ends as it was first found.
    for (size_t k = journal.files.size(); k-- > 0;) {
        const JournalEntry& entry = journal.files[k];
        const int folder = folderOf[k];
        if (folder < 0 || entry.tag.isEmpty())
            continue;   // its folder is gone: nothing of it is left
        const QByteArray name = nameOf[k];
        const QString base = QFile::decodeName(name);
        const QByteArray replacement = QFile::encodeName(ReplacementName(base, entry.tag));
        const QByteArray backup = QFile::encodeName(BackupName(base, entry.tag));
        const QString shown = entry.destination;
        struct stat backupInfo;
        struct stat info;
        const bool haveBackup = Exists(folder, backup, &backupInfo);
        const bool haveReplacement = Exists(folder, replacement, &info);
        if (prepared) {
            if (haveBackup) {
                struct stat current;
                if (Exists(folder, name, &current) && current.st_dev == backupInfo.st_dev && current.st_ino == backupInfo.st_ino) {
                    if (::unlinkat(folder, backup.constData(), 0) != 0)   // the old file never left its place
                        failed(shown + QStringLiteral(": its backup stays"), errno);
                } else if (::renameat(folder, backup.constData(), folder, name.constData()) != 0) {
                    failed(shown + QStringLiteral(": the new file stays, the old one is its backup"), errno);
                }
            } else if (!entry.existed && !haveReplacement) {
                // New in this set and already in place.
                if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
                    failed(shown + QStringLiteral(": the new file stays"), errno);
            }
        } else if (committed && haveBackup) {
            if (::unlinkat(folder, backup.constData(), 0) != 0)
                failed(shown + QStringLiteral(": its backup stays"), errno);
        }
        if (haveReplacement && ::unlinkat(folder, replacement.constData(), 0) != 0 && errno != ENOENT)
            failed(shown + QStringLiteral(": its replacement stays"), errno);
    }
    if (!committed) {
        for (int i = journal.folders.size() - 1; i >= 0; --i) {
            const int parent = parentOf[static_cast<size_t>(i)];
            if (parent < 0)
                continue;
            const QByteArray name = QFile::encodeName(journal.folders[i].section(QLatin1Char('/'), -1));
            // A folder that holds files of the user stays; only the install's own goes.
            if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY
                && errno != EEXIST)
                failed(journal.folders[i] + QStringLiteral(": the folder stays"), errno);
        }
    }
    walk.SyncAll();
    if (!left.isEmpty()) {
        return say(QStringLiteral("An install was interrupted and could not be resolved: %1; the journal %2 is kept")
                       .arg(left.join(QStringLiteral("; ")), journalPath),
                   false);
    }
    if (::unlinkat(config, JournalName, 0) != 0 && errno != ENOENT)
        return say(QStringLiteral("An install was interrupted and is resolved, but its journal %1 could not be removed: %2")
                       .arg(journalPath, ErrnoText(errno)),
                   false);
    ::unlinkat(config, JournalScratchName, 0);
    ::fsync(config);
    say(QStringLiteral("An install was interrupted: %1")
            .arg(committed ? QStringLiteral("its new files are in place") : QStringLiteral("the previous files are back")),
        true);
    return true;
}

namespace {

// The temporary files a killed replacement of `path` left beside it.
void RemoveAbandonedAt(const QByteArray& path)
{
    std::string folderPath;
    std::string name;
    Foundation::SplitStatePath(path.toStdString(), &folderPath, &name);
    const int folder = Foundation::OpenFolder(folderPath);
    if (folder >= 0) {
        Foundation::RemoveAbandonedPending(folder, name);
        ::close(folder);
    }
}

} // namespace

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

    // Written whole beside the destination and put in its place (over it unless kept), through
    // the file layer: the destination is never missing or truncated.
    QString why;
    const QByteArray path = QFile::encodeName(destinationInfo.absoluteFilePath());
    struct stat old;
    const bool existed = ::lstat(path.constData(), &old) == 0;
    mode_t mode = existed && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0;
    if (!existed || !S_ISREG(old.st_mode)) {
        struct stat modeSource;
        mode = ::stat(QFile::encodeName(source).constData(), &modeSource) == 0 ? (modeSource.st_mode & 07777) : 0644;
        if (StartsLikeAProgram(source))
            mode = WithExecuteBits(mode);
    }
    QFile in(source);
    RemoveAbandonedAt(path);
    Foundation::PendingFile out;
    if (!in.open(QIODevice::ReadOnly)) {
        why = source + QStringLiteral(": ") + in.errorString();
    } else if (!out.OpenPath(path.toStdString())) {
        why = destination + QStringLiteral(": ") + ErrnoText(errno);
    } else {
        Foundation::LockPending(out);
        ::fchmod(out.Descriptor(), mode);
        while (why.isEmpty() && !in.atEnd()) {
            const QByteArray chunk = in.read(1 << 16);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                why = source + QStringLiteral(": ") + in.errorString();
            else if (!out.Write(chunk.constData(), static_cast<size_t>(chunk.size())))
                why = destination + QStringLiteral(": ") + ErrnoText(errno);
        }
        if (why.isEmpty() && !out.Commit(nullptr, false, !keep))
            why = destination + QStringLiteral(": ") + ErrnoText(errno);
    }
    if (why.isEmpty())
        return true;
    std::fprintf(stderr, "Could not install %s: %s\n", destination.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    if (error)
        *error = why;
    return false;
}
