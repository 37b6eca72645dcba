#pragma once

#include <QString>

// The lock that Moltern, Salvent and the client's start share over the update files: a file
// lock (flock) on "config/update.lock" of the program folder, held by Moltern for a whole check
// and by Salvent for a whole install. The kernel releases it when its holder ends, however it
// ends. Whoever takes it first resolves an install that a crash interrupted (see
// RecoverInterruptedInstall) before it reads anything.
//
// The lock file is opened as a regular file only, never through a link and never waiting on a
// pipe. A link (even one that leads nowhere), a pipe or an empty folder at its name is
// replaced by a lock file, one process at a time (under a lock on the config folder, so no
// lock file in use is ever removed); a regular file with more than one name is left alone,
// since its other name may be a file outside. What cannot be used makes the lock unusable, and
// why is told in Error().
class UpdateLock
{
public:
    // `role` names the holder in the lock file ("Moltern", "Salvent", "client").
    UpdateLock(const QString& programFolder, const QString& role);
    ~UpdateLock();

    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Whether the lock file could be opened at all.
    bool Usable() const { return m_fd >= 0; }
    QString Error() const { return m_error; }

    // Takes the lock when nobody holds it.
    bool TryAcquire();
    // Waits for the lock at most `waitMs` milliseconds.
    bool Acquire(int waitMs);
    bool Held() const { return m_held; }

    // Whether an interrupted install was found when the lock was taken and could not be
    // resolved; InstallReport() says what is left.
    bool InstallUnresolved() const { return m_unresolved; }
    QString InstallReport() const { return m_installReport; }

    // The role the previous holder wrote, as found when the lock was taken; empty when unknown.
    // Only a record this process may write is trusted: from a lock file it could only read
    // (left by another user) nothing is taken.
    QString PreviousHolder() const { return m_previousHolder; }
    // Whether the previous holder marked its work done before it let go (not killed midway).
    bool PreviousHolderFinished() const { return m_previousFinished; }
    // Whether it also started the client.
    bool PreviousHolderStartedClient() const { return m_previousStartedClient; }
    // Marks this holder's work done in the lock file, saying whether it started the client.
    void MarkFinished(bool startedClient = false);

private:
    void Taken();
    void WriteRecord(const QByteArray& state);

    QString m_programFolder;
    QString m_role;
    QString m_error;
    QString m_previousHolder;
    QString m_installReport;
    bool m_previousFinished = false;
    bool m_previousStartedClient = false;
    bool m_unresolved = false;
    int m_fd = -1;
    bool m_writable = false;
    bool m_held = false;
};

// The lock file's path below a program folder.
QString UpdateLockPath(const QString& programFolder);

// What the client's start found before it loads anything.
struct StartCheck {
    enum State {
        Ready,                  // no install pending: go on
        UpdateRunning,          // an updater held the lock for the whole wait
        UpdatedClientStarted,   // an install ended meanwhile and started the client itself
        Unresolved,             // an interrupted install is left: no module may be loaded
    };
    State state = Ready;
    QString message;   // for the user, when not Ready
};

// Set (to 1) in the environment of the client that Salvent starts after its install.
inline constexpr char InstallerStartedVariable[] = "BREVIX_STARTED_BY_INSTALLER";

// For the client's start: takes the update lock, waiting at most `waitMs` for an updater that
// holds it, so that no module is loaded while an install replaces it; resolves an interrupted
// install under it, and lets go. A client that waited while Salvent installed ends when Salvent
// started the updated client, unless it is that client (`startedByInstaller`).
StartCheck CheckInstallAtStart(const QString& programFolder, int waitMs, bool startedByInstaller = false);
