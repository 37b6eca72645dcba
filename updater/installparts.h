#pragma once

// What the install's own files share: the journal's format and its parsers
// (journalformat.cpp), walking the program folder's folders without following a link
// (folderwalk.cpp), and the helpers of replacement files (replacefile.cpp). Used by the
// transaction (fileinstall.cpp) and the recovery of an interrupted one (recovery.cpp).

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

class QJsonObject;

namespace InstallParts {

inline constexpr char StateStaging[] = "staging";
inline constexpr char StatePrepared[] = "prepared";
inline constexpr char StateCommitted[] = "committed";
inline constexpr int JournalFormat = 2;
inline constexpr int TagLength = 6;
// A journal larger than this is not one this program wrote.
inline constexpr size_t JournalLimitBytes = 16 * 1024 * 1024;

inline constexpr char JournalName[] = "install.journal";
inline constexpr char JournalScratchName[] = "install.journal.new";   // left by earlier versions

// Replacement files (replacefile.cpp).
bool IsDiskFullErrno(int code);
// Flushes and syncs an open file; the disk may refuse only now.
bool FlushAndSync(QFileDevice& file, const QString& path, QString* error);
bool StartsLikeAProgram(const QString& path);
// Execute bits that go with the read bits.
mode_t WithExecuteBits(mode_t mode);

// The journal's format (journalformat.cpp).
QString RandomTag();
bool IsTag(const QString& tag);
// The replacement of `name` in its folder, and the backup of the file it replaces: derived
// from the destination and the tag, never named by the journal.
QString ReplacementName(const QString& name, const QString& tag);
QString BackupName(const QString& name, const QString& tag);
// The components of a path relative to the program folder; false when it is empty, absolute,
// or has an empty, "." or ".." component.
bool SplitRelative(const QString& path, QStringList* parts);
// The updaters' own files: no install writes them but the one that owns them.
bool IsUpdaterStateFile(const QString& relative);
QString ErrnoText(int code);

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

// Reads a journal's text (either format); false with `why` when it is damaged or names
// anything outside `root`.
bool ParseJournal(const QByteArray& text, const QString& root, Journal* journal, QString* why);
QByteArray JsonLine(const QJsonObject& object);
QByteArray FileRecord(const QString& destination, const QString& tag, bool existed);
QByteArray FolderRecord(const QString& folder);
QByteArray JournalHeader(const char* state, int entries);

// Folder walking (folderwalk.cpp).
// Writes a folder's entries (renames, removals) to the disk.
void SyncFolder(const QString& folder);
bool Exists(int folder, const QByteArray& name, struct stat* info);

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

} // namespace InstallParts
