#pragma once

#include <QString>

// The lock that Moltern, Salvent and the client's start share over the update files: a file
// lock (flock) on "config/update.lock" of the program folder, held by Moltern for a whole check
// and by Salvent for a whole install. The kernel releases it when its holder ends, however it
// ends. Whoever takes it first finishes an install that a crash interrupted (see
// RecoverInterruptedInstall) before it reads anything.
class UpdateLock
{
public:
    // `role` names the holder in the lock file ("Moltern", "Salvent").
    UpdateLock(const QString& programFolder, const QString& role);
    ~UpdateLock();

    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Whether the lock file could be opened at all: without it (a config folder the user may
    // not write and no lock file there) nothing can be locked.
    bool Usable() const { return m_fd >= 0; }
    QString Error() const { return m_error; }

    // Takes the lock when nobody holds it.
    bool TryAcquire();
    // Waits for the lock at most `waitMs` milliseconds.
    bool Acquire(int waitMs);
    bool Held() const { return m_held; }

    // The role the previous holder wrote, as found when the lock was taken; empty when unknown.
    QString PreviousHolder() const { return m_previousHolder; }
    // Whether the previous holder marked its work done before it let go (not killed midway).
    bool PreviousHolderFinished() const { return m_previousFinished; }
    // Marks this holder's work done in the lock file.
    void MarkFinished();

private:
    void Taken();
    void WriteRecord(const char* state);

    QString m_programFolder;
    QString m_role;
    QString m_error;
    QString m_previousHolder;
    bool m_previousFinished = false;
    int m_fd = -1;
    bool m_writable = false;
    bool m_held = false;
};

// The lock file's path below a program folder.
QString UpdateLockPath(const QString& programFolder);

// For the client's start, before it loads anything: when no updater holds the lock, puts back
// the old set or completes the new set of an install that was interrupted. An updater that holds
// the lock has done this itself. Returns false when an interrupted install was found and could
// not be resolved.
bool RecoverInterruptedInstallAtStart(const QString& programFolder);
