#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>


// Why a write to `file` failed, told plainly for a full disk (the device's own text is often
// "Unknown error" there). Call right after the failing write, flush or sync.
QString WriteFailureText(const QFileDevice& file, const QString& path);

// Writes all of `data`; on a short or failed write sets `error` and returns false.
bool WriteAll(QFileDevice& file, const QByteArray& data, const QString& path, QString* error);

// Installs a set of files together. Each new file is first written in full beside its
// destination; only when all are written are they renamed into place, and when one rename
// fails the files already replaced are put back. A new file gets the permissions of the file
// it replaces, else those of its source, plus the execute bits when it is a program (ELF or
// "#!" script).
//
// The journal ("config/install.journal" of a program folder) keeps every destination below
// that folder, with no link on the way, and a process killed at any point leaves what
// RecoverInterruptedInstall turns into the whole old set or the whole new set. The journal names each destination, relative
// to the program folder, with the tag from which its replacement ".<name>.<tag>" and backup
// ".<name>.<tag>.old" beside it are named: appended before the replacement is made (an append
// cut short is cut off again and fails the install; one left cut by a crash is dropped by the
// recovery, as nothing it names was made), then
// written whole once when every file is staged ("prepared") and once when all are in place
// ("committed"); it goes when the backups are gone.
class FileSetInstall
{
public:
    explicit FileSetInstall(const QString& journalPath);
    ~FileSetInstall();   // discards what was not committed

    FileSetInstall(const FileSetInstall&) = delete;
    FileSetInstall& operator=(const FileSetInstall&) = delete;

    // Writes the source's copy beside the destination.
    bool Add(const QString& source, const QString& destination);
    // Makes a folder (one level) for files to come; it goes again if the set is not committed
    // and it is still empty.
    bool MakeFolder(const QString& folder);
    // Puts every added file in place, or none.
    bool Commit();
    // The first failure: "<path>: <reason>".
    QString Error() const { return m_error; }

    // Files added so far; DiscardFrom(n) drops those added after the first n and the failure.
    size_t Count() const { return m_files.size(); }
    void DiscardFrom(size_t count);

private:
    struct Staged;
    bool Fail(const QString& path, const QString& reason);
    bool Relative(const QString& absolute, QString* relative);
    void RollBack(size_t replacedCount);
    bool SyncStaged();
    bool AppendJournal(const QByteArray& record);
    bool WriteWholeJournal(const char* state, bool withEntries);
    bool RemoveJournal();
    void CloseJournal();
    void LeaveJournal();   // for the next start to resolve

    std::vector<std::unique_ptr<Staged>> m_files;
    QStringList m_folders;       // made by MakeFolder, relative to the program folder
    QStringList m_folderPaths;   // the same, absolute
    QString m_journal;
    QString m_root;              // the program folder of the journal
    int m_journalFd = -1;        // open for appending while files are staged
    off_t m_journalEnd = 0;      // the end of its last whole record
    bool m_journalFailed = false;   // an append failed: the install cannot go on
    bool m_journalWritten = false;
    QString m_error;
};

// "config/install.journal" below a program folder.
QString InstallJournalPath(const QString& programFolder);

// Resolves the install the program folder's journal describes, left by a process that ended
// in the middle of it: before every new file was in place the old files come back, after it
// the backups go; no replacement or backup is left. Call only while holding the update lock.
//
// The journal is opened only as a regular file (never through a link, never waiting on a
// pipe). Every path in it must lie below the program folder with no link on the way, and be
// none of the updaters' own files; a journal that breaks this, or is damaged, is refused
// whole: nothing is changed and it stays. It goes only when every step of the resolution
// succeeded. True when there was nothing to resolve or it is resolved; `report` gets what was
// told on standard error.
bool RecoverInterruptedInstall(const QString& programFolder, QString* report = nullptr);

// Copies source over destination without ever leaving the destination missing or truncated.
// With keep true an existing destination is left alone and the call fails. A source that
// already is the destination counts as installed. Failures are written to standard error and,
// when `error` is given, there.
bool ReplaceFile(const QString& source, const QString& destination, bool keep, QString* error = nullptr);

// The same into the open folder `folder`, under the file name of `destination` (shown in
// messages): the folder judged is the folder written in.
bool ReplaceFileAt(const QString& source, int folder, const QString& destination, bool keep, QString* error = nullptr);
