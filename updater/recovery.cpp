// Resolving an install a process left when it ended in the middle of it.
#include "fileinstall.h"
#include "foundation/StateFile.h"
#include "installparts.h"
#include "testhooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using namespace InstallParts;

// Returns true when there is no journal to resolve or when it was resolved and removed; every
// false return keeps the journal and puts the reason in `report`, which may be null.
bool RecoverInterruptedInstall(const QString& programFolder, QString* report)
{
    // Prints the text, stores it in the report and hands back `resolved`, so each exit is one
    // return.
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
    // Every later step works through descriptors opened from this one with the *at calls, so no
    // path is resolved again by name; O_CLOEXEC keeps it out of programs started later.
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return say(QStringLiteral("Could not open the program folder %1: %2").arg(root, ErrnoText(errno)), false);
    FolderWalk walk(rootFd);
    // Closes the root descriptor on every return below.
    struct CloseRoot {
        int fd;
        ~CloseRoot() { ::close(fd); }
    } closeRoot{rootFd};

    bool missing = false;
    QString why;
    const int config = walk.Open({QStringLiteral("config")}, 1, &missing, &why);
    // No config folder means no journal can lie there, so there is nothing to resolve.
    if (missing)
        return true;
    if (config < 0)
        return say(QStringLiteral("The install journal %1 could not be read: %2").arg(journalPath, why), false);
    // Refused by what it is or by its size before a byte is read: a planted huge file costs nothing.
    std::string refusal;
    const int fd = Foundation::OpenStateFileAt(config, JournalName, JournalLimitBytes, &refusal);
    // A failed open with no refusal is taken as no journal at all.
    if (fd < 0 && refusal.empty()) {
        ::unlinkat(config, JournalScratchName, 0);   // an earlier version's unfinished journal: never read
        Foundation::RemoveAbandonedPending(config, JournalName);   // a journal's rewrite cut short
        return true;
    }
    std::string content;
    if (fd >= 0) {
        TestHookPoint("journal-read");
        Foundation::ReadStateFileFrom(fd, JournalLimitBytes, &content, &refusal);
        ::close(fd);
    }
    const QString kept = QStringLiteral("; nothing was changed and the journal %1 is kept").arg(journalPath);
    if (!refusal.empty()) {
        return say(QStringLiteral("An install was interrupted, but its journal could not be read: %1%2")
                       .arg(QString::fromLocal8Bit(refusal.c_str()), kept),
                   false);
    }
    const QByteArray text = QByteArray::fromStdString(content);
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
        // Opens every part but the last: for "plugins/a/b.so" it walks plugins/a and keeps b.so as
        // the name; a folder missing on the way leaves -1, which later skips the entry, while any
        // other failure refuses the journal before a change.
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
        // Something at a journaled folder's name that is not a directory refuses the whole journal
        // before any change.
        if (parentOf[static_cast<size_t>(i)] >= 0 && Exists(parentOf[static_cast<size_t>(i)], QFile::encodeName(parts.last()), &info)
            && !S_ISDIR(info.st_mode)) {
            return say(QStringLiteral("An install was interrupted, but its journal is refused: %1: not a folder%2")
                           .arg(journal.folders[i], kept),
                       false);
        }
    }

    // Committed keeps the new set and drops backups; prepared puts backups back and removes new
    // files that had no predecessor; any other state only loses replacements and, not being
    // committed, the journaled folders.
    const bool committed = journal.state == QLatin1String(StateCommitted);
    const bool prepared = journal.state == QLatin1String(StatePrepared);
    QStringList left;
    // Collects one line per failed step with its errno text; the remaining steps are still tried.
    auto failed = [&left](const QString& what, int code) { left.append(what + QStringLiteral(" (") + ErrnoText(code) + QLatin1Char(')')); };
    // Backwards, so that a destination named twice ends as it was first found.
    for (size_t k = journal.files.size(); k-- > 0;) {
        // For a destination at entries 0 and 1, entry 1 is undone first and entry 0 last, so the
        // backup of entry 0, the file first found, is the one that ends at the name.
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
                // Same device and inode: the name and the backup are one file, so only the backup
                // name goes; otherwise the backup is renamed back over the name in one step,
                // replacing the new file.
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
            // Committed: the new file is in place and its backup is no longer needed.
            if (::unlinkat(folder, backup.constData(), 0) != 0)
                failed(shown + QStringLiteral(": its backup stays"), errno);
        }
        // A replacement is removed in every state; ENOENT means it is already gone.
        if (haveReplacement && ::unlinkat(folder, replacement.constData(), 0) != 0 && errno != ENOENT)
            failed(shown + QStringLiteral(": its replacement stays"), errno);
    }
    if (!committed) {
        // Backwards, so a folder listed after its parent goes first: for "a" then "a/b", a/b is
        // removed before a.
        for (int i = journal.folders.size() - 1; i >= 0; --i) {
            const int parent = parentOf[static_cast<size_t>(i)];
            if (parent < 0)
                continue;
            // The last path part: "a/b" gives "b", removed relative to the parent opened above.
            const QByteArray name = QFile::encodeName(journal.folders[i].section(QLatin1Char('/'), -1));
            // A folder that holds files of the user stays; only the install's own goes.
            if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY
                && errno != EEXIST)
                failed(journal.folders[i] + QStringLiteral(": the folder stays"), errno);
        }
    }
    // Runs on every path that reached the changes, failed or not, and before the journal's removal
    // below.
    walk.SyncAll();
    // Any step left undone keeps the journal, so a later call meets it again.
    if (!left.isEmpty()) {
        return say(QStringLiteral("An install was interrupted and could not be resolved: %1; the journal %2 is kept")
                       .arg(left.join(QStringLiteral("; ")), journalPath),
                   false);
    }
    // ENOENT counts as removed.
    if (::unlinkat(config, JournalName, 0) != 0 && errno != ENOENT)
        return say(QStringLiteral("An install was interrupted and is resolved, but its journal %1 could not be removed: %2")
                       .arg(journalPath, ErrnoText(errno)),
                   false);
    ::unlinkat(config, JournalScratchName, 0);
    Foundation::RemoveAbandonedPending(config, JournalName);
    ::fsync(config);
    // The report says which way it ended: the new files when committed, the previous ones
    // otherwise.
    say(QStringLiteral("An install was interrupted: %1")
            .arg(committed ? QStringLiteral("its new files are in place") : QStringLiteral("the previous files are back")),
        true);
    return true;
}
