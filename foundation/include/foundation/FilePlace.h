#pragma once
// The one way a file is named and put in place. A name is claimed by creating it exclusively
// (a link, a pipe or anything else already there is never opened); a taken name gives way to
// the first free "base (n).ext" after the numbers taken (TakeFreeName), and only "exists"
// counts as taken: any other error ends the naming. A finished file goes in place without
// replacing anything (a no-replace rename, or link and unlink where the file system has no such
// rename), and only while the name it was written under still is that file.
// Everything works relative to an open folder, so the folder judged is the folder written in.
// Plain POSIX: the client, the modules and the stand-ins share it.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Foundation {

// The highest number a numbered name gets: only a safety net, far beyond what a folder holds.
constexpr long kHighestFileNumber = 1000000000L;

// Test hook: when set, the no-replace rename answers EINVAL, as a file system without one does.
inline std::atomic<bool>& NoReplaceRenameMissing()
{
    static std::atomic<bool> missing{false};
    return missing;
}

// Test hook: when set, a descriptor cannot be given a name (as on a file system without hard
// links): placing falls back to renaming the temporary name.
inline std::atomic<bool>& DescriptorLinkMissing()
{
    static std::atomic<bool> missing{false};
    return missing;
}

// The steps of writing a file beside its name and placing it, for a test that stops the work
// (a cut) or lines up two writers at one of them.
enum class PlaceStep {
    TempCreated,  // the temporary file has its name, not yet its lock
    TempClaimed,  // locked and known to be this writer's
    Synced,       // written and synced, not yet checked
    Checked,      // the temporary name still is the file written; placing follows
    Placed,       // under its final name, the temporary name not yet cleared
};
using PlaceStepHook = void (*)(PlaceStep step);
inline std::atomic<PlaceStepHook>& PlaceStepHookSlot()
{
    static std::atomic<PlaceStepHook> hook{nullptr};
    return hook;
}
inline void AtPlaceStep(PlaceStep step)
{
    if (const PlaceStepHook hook = PlaceStepHookSlot().load()) {
        hook(step);
    }
}

// renameat2(..., RENAME_NOREPLACE): 0, or -1 with errno.
inline int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (NoReplaceRenameMissing().load()) {
        errno = EINVAL;
        return -1;
    }
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 1u /* RENAME_NOREPLACE */));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// How a name is taken: exactly as asked, or the next free "base (n).ext" when it is taken.
enum class Naming { Exact, NextFree };

// "base (n).ext" for n > 0 ("base (n)" without an extension; a leading dot is no extension).
// A name that would grow past limit bytes (NAME_MAX by default) loses the end of its base
// (never part of a UTF-8 character), so every number gives a name the system takes; with a
// lower limit, so does the name itself (n = 0).
inline std::string NumberedFileName(const std::string& name, long number, std::string::size_type limit = NAME_MAX)
{
    if (number <= 0 && name.size() <= limit) {
        return name;
    }
    std::string::size_type dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) {
        dot = name.size();
    }
    std::string base = name.substr(0, dot);
    std::string extension = name.substr(dot);
    const std::string suffix = number > 0 ? " (" + std::to_string(number) + ")" : std::string();
    if (base.size() + suffix.size() + extension.size() > limit && suffix.size() + extension.size() >= limit) {
        base = name;  // an extension that long is cut like the rest
        extension.clear();
    }
    if (base.size() + suffix.size() + extension.size() > limit) {
        std::string::size_type keep = limit - suffix.size() - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
            --keep;
        }
        base.resize(keep);
    }
    return base + suffix + extension;
}

// A plain file name: not empty, not "." or "..", no '/' or NUL, at most NAME_MAX bytes.
inline bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A name a page may cause to be written (file or folder): plain and not a dot name.
inline bool IsPageFileName(const std::string& name)
{
    return IsPlainFileName(name) && name[0] != '.';
}

// True when path is folder itself or lies below it. Both absolute and normalised.
inline bool IsPathWithinFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// An absolute path without empty, "." or ".." components, without a trailing separator (but
// "/" itself) and without a NUL.
inline bool IsNormalisedAbsolute(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    if (path == "/") {
        return true;
    }
    std::string::size_type start = 1;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Opens a folder to write in; -1 with errno (ENOTDIR for anything but a folder).
inline int OpenFolder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Where an open descriptor really is, links resolved; empty when unknown.
inline std::string DescriptorPath(int fd)
{
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (length <= 0 || buffer[0] != '/') {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

// Opens the folder at an absolute path, making the missing folders on the way: the deepest
// existing folder is opened as the path names it, and every folder below is made and opened
// relative to its opened parent, never through a link (one swapped in meanwhile fails the
// call). mayMake is asked before each folder is made, with its would-be path (the parent's
// real path and the name); a refusal fails with EACCES. The descriptor, or -1 with errno.
template <class MayMake>
int OpenOrMakeFolder(const std::string& path, MayMake&& mayMake)
{
    if (!IsNormalisedAbsolute(path)) {
        errno = EINVAL;
        return -1;
    }
    std::string existing = path;
    std::string rest;
    int fd = OpenFolder(existing);
    while (fd < 0 && errno == ENOENT && existing != "/") {
        const std::string::size_type slash = existing.rfind('/');
        rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
        fd = OpenFolder(existing);
    }
    std::string::size_type start = 0;
    while (fd >= 0 && start < rest.size()) {
        std::string::size_type end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string name = rest.substr(start, end - start);
        start = end + 1;
        const std::string parent = DescriptorPath(fd);
        if (parent.empty() || !mayMake((parent == "/" ? "" : parent) + "/" + name)) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = child;
    }
    return fd;
}

// Which file a descriptor is: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

inline bool IdentityOf(int fd, FileIdentity* identity)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    *identity = FileIdentity{info.st_dev, info.st_ino};
    return true;
}

// True when name in folder is that very regular file (a link to it, or another file, is not).
inline bool IsFileAt(int folder, const std::string& name, const FileIdentity& identity)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == identity.device && info.st_ino == identity.inode;
}

// Takes name in folder, or with Naming::NextFree when it is taken, the first free
// "base (n).ext" past the numbers taken. The numbers are not tried one by one: taken ones are
// looked at doubling (1, 2, 4, ...) up to a free one, then the step between the last taken and
// that free one is halved down to one, so a run of n taken names costs about 2·log2(n) looks.
// A gap in the numbers may be passed over: the number taken is free and the one below it is
// not. take(candidate) makes the entry exclusively and answers 0 or an errno; EEXIST (taken
// meanwhile) goes on upward, any other error ends the naming. Anything at a name (a link
// included) makes it taken. 0 with *taken set, or -1 with errno.
// With a limit below NAME_MAX, every name tried (the name itself included) is kept within it.
template <class Take>
int TakeFreeName(int folder, const std::string& name, Naming naming, Take&& take, std::string* taken,
                 std::string::size_type limit = NAME_MAX)
{
    if (!IsPlainFileName(name) || (naming == Naming::Exact && name.size() > limit)) {
        errno = name.size() > limit ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    const auto tryTake = [&](long number) {
        const std::string candidate = NumberedFileName(name, number, limit);
        const int error = take(candidate);
        if (error == 0 && taken != nullptr) {
            *taken = candidate;
        }
        return error;
    };
    int error = tryTake(0);
    if (error == 0) {
        return 0;
    }
    if (error != EEXIST || naming == Naming::Exact) {
        errno = error;
        return -1;
    }
    // 1 when the numbered name is there, 0 when free, -1 with errno when it cannot be told.
    const auto isTaken = [&](long number) {
        struct stat info {};
        if (::fstatat(folder, NumberedFileName(name, number, limit).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return 1;
        }
        return errno == ENOENT ? 0 : -1;
    };
    long below = 0;  // taken
    long free = 1;
    for (int found = isTaken(free); found != 0; found = isTaken(free)) {
        if (found < 0) {
            return -1;
        }
        if (free > kHighestFileNumber / 2) {
            errno = EEXIST;
            return -1;
        }
        below = free;
        free *= 2;
    }
    while (free - below > 1) {
        const long middle = below + (free - below) / 2;
        const int found = isTaken(middle);
        if (found < 0) {
            return -1;
        }
        (found != 0 ? below : free) = middle;
    }
    for (long number = free; number <= kHighestFileNumber; ++number) {
        error = tryTake(number);
        if (error == 0) {
            return 0;
        }
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The temporary name a PendingFile first tries for name; a reserved name's live temporary file
// (PendingFile::Reserve) is exactly this one.
inline std::string PendingName(const std::string& name)
{
    return name.size() + 5 <= NAME_MAX ? name + ".part" : std::string("download.part");
}

// How much longer than its final name a reserved name's files get: "name.part" (the
// reservation) and "name.part.part" (what a writer by path places there).
constexpr std::string::size_type kReservedNameGrowth = 10;

// A reservation ("name.part" of PendingFile::Reserve) is told from any other writer's temporary
// file of the same name by a record lock on its first byte, held (besides the whole-file lock
// every pending file holds) for as long as the reservation lives. 0, or -1 with errno (EINVAL:
// the file system has no such locks).
inline int MarkReservation(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock);
}

// The mark a live reservation holds on "name.part" while its writer has not placed its file:
// 1 when a writer other than the one whose file is open at own (when own >= 0) holds it, 0 when
// not (nothing there, a link, an abandoned file, another writer's temporary file), -1 with errno
// when it cannot be told.
inline int IsNameReservedAt(int folder, const std::string& name, int own = -1)
{
    if (name.size() + 5 > NAME_MAX) {
        return 0;
    }
    const std::string part = name + ".part";
    const int fd = ::openat(folder, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ELOOP || errno == ENXIO ? 0 : -1;
    }
    struct stat info {};
    struct stat mine {};
    int reserved = 0;
    if (::fstat(fd, &info) != 0) {
        reserved = -1;
    } else if (S_ISREG(info.st_mode) &&
               !(own >= 0 && ::fstat(own, &mine) == 0 && mine.st_dev == info.st_dev && mine.st_ino == info.st_ino)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        if (::fcntl(fd, F_OFD_GETLK, &lock) == 0) {
            reserved = lock.l_type != F_UNLCK ? 1 : 0;
        } else {
            reserved = errno == EINVAL ? 0 : -1;
        }
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return reserved;
}

// Creates a new empty file in folder under name, or under the next numbered name when NextFree
// and the name is taken. A name whose "name.part" a live writer holds (a reservation) is taken
// too: the check follows the creation, so that of a writer creating the name and one reserving
// it, at least one sees the other. The descriptor (write-only) or -1 with errno; *claimed gets
// the name.
inline int ClaimFileAt(int folder, const std::string& name, Naming naming, std::string* claimed = nullptr,
                       mode_t mode = 0644)
{
    int fd = -1;
    const auto create = [&](const std::string& candidate) {
        fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            return errno;
        }
        const int reserved = IsNameReservedAt(folder, candidate);
        if (reserved == 0) {
            return 0;
        }
        const int error = reserved > 0 ? EEXIST : errno;
        struct stat info {};
        struct stat made {};
        if (::fstat(fd, &made) == 0 && ::fstatat(folder, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_dev == made.st_dev && info.st_ino == made.st_ino) {
            ::unlinkat(folder, candidate.c_str(), 0);
        }
        ::close(fd);
        fd = -1;
        return error;
    };
    return TakeFreeName(folder, name, naming, create, claimed) == 0 ? fd : -1;
}

// The same for a new folder: made exclusively under name or the next numbered name. 0, or -1
// with errno.
inline int ClaimFolderAt(int folder, const std::string& name, std::string* claimed)
{
    const auto make = [&](const std::string& candidate) {
        return ::mkdirat(folder, candidate.c_str(), 0755) == 0 ? 0 : errno;
    };
    return TakeFreeName(folder, name, Naming::NextFree, make, claimed);
}

// The permission bits of the regular file at name in folder, for a file that replaces it: 1
// with *mode set, 0 when nothing is there or a link (replaced itself, never written through),
// -1 with errno EISDIR (a folder) or EPERM (a pipe, a device or anything else that is not a
// regular file), which is never replaced.
inline int ReplacedFileMode(int folder, const std::string& name, mode_t* mode)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (S_ISLNK(info.st_mode)) {
        return 0;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
        return -1;
    }
    *mode = info.st_mode & 07777;
    return 1;
}

// Writes all of size bytes; false with errno.
inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// How a finished file is made durable: synced on its own, or left to a sync of its whole
// file system that the caller makes before it counts the file as written.
enum class Syncing { File, ByCaller };

// The files finished with Syncing::ByCaller on this thread while a batch is open: the batch
// syncs their file systems once (one syncfs per file system) before any of them counts.
class SyncBatch {
public:
    SyncBatch() : m_outer(Slot()) { Slot() = this; }
    ~SyncBatch()
    {
        Slot() = m_outer;
        for (const Entry& entry : m_entries) {
            ::close(entry.fd);
        }
    }
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    // The batch open on this thread, or null.
    static SyncBatch* Current() { return Slot(); }
    // How a file written on this thread is finished: by the batch when one is open.
    static Syncing ForThisThread() { return Slot() != nullptr ? Syncing::ByCaller : Syncing::File; }

    // Remembers the file system fd lies on. False (nothing kept) when fd cannot be looked at.
    bool Add(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return false;
        }
        for (const Entry& entry : m_entries) {
            if (entry.device == info.st_dev) {
                return true;
            }
        }
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            return false;
        }
        m_entries.push_back(Entry{info.st_dev, copy});
        return true;
    }
    // Syncs every file system added; true when each sync succeeded. The batch is empty after.
    bool Sync()
    {
        bool ok = true;
        for (const Entry& entry : m_entries) {
            ok = ::syncfs(entry.fd) == 0 && ok;
            ::close(entry.fd);
        }
        m_entries.clear();
        return ok;
    }

private:
    struct Entry {
        dev_t device;
        int fd;
    };
    static SyncBatch*& Slot()
    {
        thread_local SyncBatch* current = nullptr;
        return current;
    }

    SyncBatch* m_outer;
    std::vector<Entry> m_entries;
};

// Ends a file written through fd: synced and closed, both checked. With Syncing::ByCaller the
// file's file system joins the batch open on this thread (SyncBatch), which syncs it before the
// file counts; without a batch the caller syncs it. The descriptor is gone after.
// The syncing part of FinishFile: the descriptor stays open.
inline bool SyncFile(int fd, Syncing syncing)
{
    if (syncing == Syncing::File) {
        return ::fsync(fd) == 0;
    }
    return SyncBatch::Current() == nullptr || SyncBatch::Current()->Add(fd);
}

inline bool FinishFile(int fd, Syncing syncing = Syncing::File)
{
    const bool synced = SyncFile(fd, syncing);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) {
        errno = saved;
    }
    return synced && closed;
}

// Gives the file open at fd the name in folder, exclusively: exactly that file gets it, whatever
// another program does to other names meanwhile. 0, or -1 with errno (EEXIST: taken).
inline int LinkDescriptorAt(int fd, int folder, const std::string& name)
{
    if (DescriptorLinkMissing().load()) {
        errno = EPERM;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Creates a new file like ClaimFileAt, locked (flock) for as long as the descriptor is open,
// and known to be still at its name once locked: a remover of abandoned files
// (RemoveAbandonedPending) takes only files it can lock and that still have their name, so
// it never takes a file of a live writer, even one caught between creating and locking it.
inline int ClaimLockedFileAt(int folder, const std::string& name, Naming naming, std::string* claimed,
                             mode_t mode = 0644)
{
    constexpr int kAttempts = 16;  // names lost to removers or held by others before giving up
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string taken;
        const int fd = ClaimFileAt(folder, name, naming, &taken, mode);
        if (fd < 0) {
            return -1;
        }
        AtPlaceStep(PlaceStep::TempCreated);
        FileIdentity identity;
        const bool known = IdentityOf(fd, &identity);
        // Another writer looking for abandoned files holds a lock only for a moment.
        bool locked = false;
        for (int wait = 0; wait < 200 && !locked; ++wait) {
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked) {
                const struct timespec pause {0, 1000 * 1000};
                ::nanosleep(&pause, nullptr);
            }
        }
        if (locked && known && IsFileAt(folder, taken, identity)) {
            AtPlaceStep(PlaceStep::TempClaimed);
            if (claimed != nullptr) {
                *claimed = taken;
            }
            return fd;
        }
        // Taken for abandoned meanwhile (gone), or held by someone else: this one is given up
        // (removed while it still is the file made here) and a new one claimed.
        if (!locked && known && IsFileAt(folder, taken, identity)) {
            ::unlinkat(folder, taken.c_str(), 0);
        }
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

// Removes the temporary files PendingFile claimed for name in folder ("name.part" and its
// numbered forms) that a process left when it ended before it committed or discarded them. A
// live writer holds a lock on its file from before anyone can take it (ClaimLockedFileAt), so
// only regular files nobody holds, and that still are at their name, go; a link or anything
// else at such a name stays.
inline void RemoveAbandonedPending(int folder, const std::string& name)
{
    constexpr long kLookedAt = 100;  // more abandoned ones than that are left
    constexpr int kGap = 8;          // numbers are taken in order: a run of free ones ends the look
    const std::string pending = PendingName(name);
    int free = 0;
    for (long attempt = 0; attempt < kLookedAt && free < kGap; ++attempt) {
        const std::string candidate = NumberedFileName(pending, attempt);
        const int fd = ::openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            free = errno == ENOENT ? free + 1 : 0;
            continue;
        }
        free = 0;
        struct stat info {};
        FileIdentity identity;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            IdentityOf(fd, &identity) && IsFileAt(folder, candidate, identity)) {
            ::unlinkat(folder, candidate.c_str(), 0);
        }
        ::close(fd);
    }
}

// Removes the reservation "name.part" of a writer that ended before placing its file (no live
// writer holds it), with what a writer by path placed beside it ("name.part.part") and that
// writer's own temporary files. A file nobody holds yet because its maker is between creating
// and locking it goes too: its maker finds it gone and makes a new one (ClaimLockedFileAt).
// True when it was removed.
inline bool ClearAbandonedReservation(int folder, const std::string& name)
{
    const std::string part = name + ".part";
    const int fd = ::openat(folder, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    FileIdentity identity;
    bool cleared = false;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        IdentityOf(fd, &identity) && IsFileAt(folder, part, identity)) {
        RemoveAbandonedPending(folder, part);                // "name.part.part": a by-path writer's file
        RemoveAbandonedPending(folder, PendingName(part));  // and what that writer left of its own
        cleared = ::unlinkat(folder, part.c_str(), 0) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return cleared;
}

// True when the regular file at name also has the name of its reservation ("name.part") or of
// the file a writer by path placed for it ("name.part.part"): what a writer cut right after
// placing its file leaves.
inline bool IsSecondNameLeftAt(int folder, const std::string& name)
{
    struct stat placed {};
    if (name.size() + kReservedNameGrowth > NAME_MAX ||
        ::fstatat(folder, name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(placed.st_mode) ||
        placed.st_nlink < 2) {
        return false;
    }
    for (const std::string& other : {name + ".part", name + ".part.part"}) {
        struct stat info {};
        if (::fstatat(folder, other.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == placed.st_dev &&
            info.st_ino == placed.st_ino) {
            return true;
        }
    }
    return false;
}

// Reserves a final name for a writer that puts nothing under it before its file is whole: the
// name (with NextFree, the first free numbered one past it; each kept within NAME_MAX less
// kReservedNameGrowth) with nothing at it, whose "name.part" this call makes and locks (what a
// writer that ended without placing left there is cleared first: ClearAbandonedReservation). A live
// reservation takes the name for every other writer (ClaimFileAt, PendingFile::Commit); the
// name is looked at again once the reservation is locked, so a file placed there meanwhile
// keeps it. The locked, empty "name.part" (write-only), or -1 with errno; *reserved gets the name.
inline int ReserveNameAt(int folder, const std::string& name, Naming naming, std::string* reserved)
{
    int fd = -1;
    // 0 when nothing is at the name, EEXIST when something is, another errno when unknown.
    const auto taken = [&](const std::string& candidate) {
        struct stat info {};
        if (::fstatat(folder, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return EEXIST;
        }
        return errno == ENOENT ? 0 : errno;
    };
    const auto reserve = [&](const std::string& candidate) {
        if (const int error = taken(candidate)) {
            if (error == EEXIST && IsSecondNameLeftAt(folder, candidate)) {
                ClearAbandonedReservation(folder, candidate);
            }
            return error;
        }
        const std::string part = candidate + ".part";
        fd = ClaimLockedFileAt(folder, part, Naming::Exact, nullptr);
        if (fd < 0 && errno == EEXIST) {
            if (!ClearAbandonedReservation(folder, candidate)) {
                return EEXIST;  // a live writer's
            }
            fd = ClaimLockedFileAt(folder, part, Naming::Exact, nullptr);
        }
        if (fd < 0) {
            return errno;
        }
        // Marked before the name is looked at again: of this writer and one that puts a file
        // under the name meanwhile, at least one sees the other.
        if (MarkReservation(fd) != 0 && errno != EINVAL) {
            const int error = errno;
            ::unlinkat(folder, part.c_str(), 0);
            ::close(fd);
            fd = -1;
            return error;
        }
        const int error = taken(candidate);
        if (error == 0) {
            return 0;
        }
        FileIdentity identity;
        if (IdentityOf(fd, &identity) && IsFileAt(folder, part, identity)) {
            ::unlinkat(folder, part.c_str(), 0);
        }
        ::close(fd);
        fd = -1;
        return error;
    };
    return TakeFreeName(folder, name, naming, reserve, reserved, NAME_MAX - kReservedNameGrowth) == 0 ? fd : -1;
}

// Where a finished PendingFile goes: under its name only when that is free, under the next free
// "name (n)", or over the regular file at its name (keeping that file's mode).
enum class Placing { ExactName, NextFreeName, Replace };

// What PendingFile::Open does with temporary files of the same name that a process which ended
// before it committed left behind (RemoveAbandonedPending): left, or removed first.
enum class Leftovers { Keep, Remove };

// A whole file written beside its final name and put in place at Commit: the temporary file is
// claimed exclusively in the folder ("name.part", numbered when taken), locked before anyone
// can take it for abandoned, and removed when the object goes uncommitted. The object keeps its
// own descriptor of the folder. This is the one way a file goes in place: after placing, a
// writer never removes what is at the final name (a later writer's file may be there already).
// Reserve instead holds a final name with nothing at it until the file is whole: its "name.part"
// is the reservation, written through the descriptor, or, for a writer that writes by path,
// held while that writer places its file at WriterName() beside it.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile()
    {
        Discard();
        CloseFolder();
    }

    // Claims the temporary file for name in the open folder (the object keeps a duplicate of it).
    bool Open(int folder, const std::string& name, Leftovers leftovers = Leftovers::Keep)
    {
        if (!Reset(folder, name)) {
            return false;
        }
        if (leftovers == Leftovers::Remove) {
            RemoveAbandonedPending(m_folder, name);
        }
        m_fd = ClaimLockedFileAt(m_folder, PendingName(name), Naming::NextFree, &m_temp);
        return m_fd >= 0 && IdentityOf(m_fd, &m_identity);
    }
    // Reserves name, or with NextFree the first free numbered name (ReserveNameAt), in the open
    // folder: Name() is the name the file gets at Commit(Placing::ExactName), and until then
    // nothing is at it. The descriptor is the reservation's; a writer by path writes
    // WriterName() instead, and TakeWrittenFile() takes what it placed there.
    bool Reserve(int folder, const std::string& name, Naming naming)
    {
        if (!Reset(folder, name)) {
            return false;
        }
        std::string reserved;
        m_hold = ReserveNameAt(m_folder, name, naming, &reserved);
        if (m_hold < 0 || !IdentityOf(m_hold, &m_holdIdentity)) {
            const int saved = errno;
            ReleaseReservation();
            errno = saved;
            return false;
        }
        m_name = reserved;
        m_holdName = reserved + ".part";
        m_temp = m_holdName;
        m_identity = m_holdIdentity;
        m_fd = ::fcntl(m_hold, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0) {
            const int saved = errno;
            Discard();
            errno = saved;
            return false;
        }
        return true;
    }
    // Where a writer by path of a reserved name puts its whole file ("name.part.part"); empty
    // without a reservation.
    std::string WriterName() const { return m_hold >= 0 ? PendingName(m_holdName) : std::string(); }

    // The same for a path a caller gave: its folder is opened as the path names it.
    bool OpenPath(const std::string& path, Leftovers leftovers = Leftovers::Keep)
    {
        const std::string::size_type slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        const int fd = OpenFolder(folder);
        if (fd < 0) {
            return false;
        }
        const bool opened = Open(fd, path.substr(slash == std::string::npos ? 0 : slash + 1), leftovers);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return opened;
    }
    // Takes a finished regular file already at from in folder as the file to place under name
    // (with written, only while from is that file: ESTALE otherwise). An adopted file stays at
    // from when placing fails.
    bool Adopt(int folder, const std::string& from, const std::string& name, const FileIdentity* written = nullptr)
    {
        if (!Reset(folder, name)) {
            return false;
        }
        const int fd = ::openat(m_folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            (written != nullptr && (info.st_dev != written->device || info.st_ino != written->inode))) {
            const int saved = fd < 0 ? errno : (S_ISREG(info.st_mode) ? ESTALE : EPERM);
            if (fd >= 0) {
                ::close(fd);
            }
            errno = saved == ENOENT && written != nullptr ? ESTALE : saved;
            return false;
        }
        m_fd = fd;
        m_identity = FileIdentity{info.st_dev, info.st_ino};
        m_temp = from;
        m_adopted = true;
        return true;
    }

    int Descriptor() const { return m_fd; }
    int Folder() const { return m_folder; }
    const std::string& TempName() const { return m_temp; }
    const std::string& Name() const { return m_name; }

    bool Write(const char* data, size_t size) { return m_fd >= 0 && WriteAll(m_fd, data, size); }

    // For a writer that replaced the temporary file by its path (or, for a reserved name, placed
    // its file at WriterName()): the regular file now there becomes the file written (a link or
    // anything else there fails the call).
    bool TakeWrittenFile()
    {
        if (m_fd < 0) {
            errno = EBADF;
            return false;
        }
        const std::string written = m_hold >= 0 ? WriterName() : m_temp;
        const int fd = ::openat(m_folder, written.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int saved = fd < 0 ? errno : EPERM;
            if (fd >= 0) {
                ::close(fd);
            }
            errno = saved;
            return false;
        }
        ::close(m_fd);
        m_fd = fd;
        m_identity = FileIdentity{info.st_dev, info.st_ino};
        m_temp = written;
        return true;
    }

    // Syncs (unless the caller syncs the file system before counting the file), closes and puts
    // the file written in place as placing says; a replaced file's mode is kept, and anything
    // but a regular file at the name is never replaced. Only the file written goes in place:
    // when the temporary name no longer is that file (another program swapped it), nothing is
    // placed (ESTALE). Under a new name, exactly the file written gets the name (the descriptor
    // is linked, where the file system has links); a replace renames, and when a swap slipped
    // something else in, the call fails, but what is at the name is never removed (it may be
    // another writer's). A new name a live writer has reserved (IsNameReservedAt) is taken. A
    // reservation is given up once its file is placed. *placed gets the name. False with errno;
    // the temporary file (and a reservation) is then removed (an adopted file stays).
    bool Commit(Placing placing, std::string* placed = nullptr, Syncing syncing = Syncing::File)
    {
        if (m_fd < 0) {
            errno = EBADF;
            return false;
        }
        const int fd = m_fd;
        m_fd = -1;
        bool ok = true;
        if (placing == Placing::Replace) {
            mode_t mode = 0;
            const int found = ReplacedFileMode(m_folder, m_name, &mode);
            ok = found == 0 || (found == 1 && ::fchmod(fd, mode) == 0);
        }
        // The descriptor stays open until the file is in place, so that its inode cannot be
        // taken by another file meanwhile.
        ok = ok && SyncFile(fd, syncing);
        AtPlaceStep(PlaceStep::Synced);
        std::string name;
        if (ok && placing == Placing::Replace) {
            ok = PlaceOver(fd);
            name = m_name;
        } else if (ok) {
            const auto place = [&](const std::string& candidate) { return PlaceNew(fd, candidate); };
            ok = TakeFreeName(m_folder, m_name, placing == Placing::NextFreeName ? Naming::NextFree : Naming::Exact,
                              place, &name) == 0;
        }
        const int saved = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;  // counted as not written; a name placed stays (it is that file)
        } else {
            errno = saved;
        }
        if (ok) {
            m_temp.clear();
            if (m_hold >= 0 && IsFileAt(m_folder, m_holdName, m_holdIdentity)) {
                ::unlinkat(m_folder, m_holdName.c_str(), 0);  // the file came by path, beside it
            }
            ReleaseReservation();
            if (placed != nullptr) {
                *placed = name;
            }
        } else {
            const int saved = errno;
            Discard();
            errno = saved;
        }
        return ok;
    }

    // Removes the temporary file (while it is the file written) unless the file was adopted, and
    // a reservation with what a writer by path placed for it.
    void Discard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_temp.empty() && !m_adopted && IsFileAt(m_folder, m_temp, m_identity)) {
            ::unlinkat(m_folder, m_temp.c_str(), 0);
        }
        m_temp.clear();
        if (m_hold >= 0) {
            // Held by this writer: nobody else puts a file there.
            struct stat info {};
            const std::string written = WriterName();
            if (::fstatat(m_folder, written.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
                ::unlinkat(m_folder, written.c_str(), 0);
            }
            if (IsFileAt(m_folder, m_holdName, m_holdIdentity)) {
                ::unlinkat(m_folder, m_holdName.c_str(), 0);
            }
        }
        ReleaseReservation();
    }
    // Ends the writing without placing: the temporary file (a reservation too) stays as it is,
    // unlocked, for the next writer of the name to remove (Leftovers::Remove, Reserve) or a
    // caller to finish.
    void Abandon()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_temp.clear();
        ReleaseReservation();
    }

private:
    bool Reset(int folder, const std::string& name)
    {
        Discard();
        CloseFolder();
        m_adopted = false;
        if (!IsPlainFileName(name)) {
            errno = name.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
            return false;
        }
        m_folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (m_folder < 0) {
            return false;
        }
        m_name = name;
        return true;
    }

    // Lets go of the lock that holds a reserved name (its file is left where it is).
    void ReleaseReservation()
    {
        if (m_hold >= 0) {
            ::close(m_hold);
            m_hold = -1;
        }
        m_holdName.clear();
    }

    // After this file got candidate: true when a live writer other than this one has reserved
    // candidate, so this file must give the name up.
    bool YieldsTo(int fd, const std::string& candidate) const
    {
        return IsNameReservedAt(m_folder, candidate, m_hold >= 0 ? m_hold : fd) != 0;
    }

    // Under a new name: 0 or an errno (EEXIST: taken, go on).
    int PlaceNew(int fd, const std::string& candidate)
    {
        if (!IsFileAt(m_folder, m_temp, m_identity)) {
            return ESTALE;
        }
        AtPlaceStep(PlaceStep::Checked);
        if (LinkDescriptorAt(fd, m_folder, candidate) == 0) {
            if (YieldsTo(fd, candidate)) {
                if (IsFileAt(m_folder, candidate, m_identity)) {
                    ::unlinkat(m_folder, candidate.c_str(), 0);
                }
                return EEXIST;
            }
            AtPlaceStep(PlaceStep::Placed);
            if (IsFileAt(m_folder, m_temp, m_identity)) {
                ::unlinkat(m_folder, m_temp.c_str(), 0);
            }
            return 0;
        }
        if (errno == EEXIST || !(errno == EPERM || errno == ENOENT || errno == EOPNOTSUPP || errno == EXDEV ||
                                 errno == EMLINK || errno == ENOSYS || errno == EACCES)) {
            return errno;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
            return ESTALE;  // the file lost its name since the check: whatever took it is not placed
        }
        // No link to a descriptor here: the temporary name is renamed, without replacing.
        int result = m_linkByName ? -1 : RenameNoReplaceAt(m_folder, m_temp.c_str(), m_folder, candidate.c_str());
        if (!m_linkByName && result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            m_linkByName = true;
        }
        if (m_linkByName) {
            result = ::linkat(m_folder, m_temp.c_str(), m_folder, candidate.c_str(), 0);
            if (result == 0 && IsFileAt(m_folder, candidate, m_identity)) {
                if (YieldsTo(fd, candidate)) {
                    ::unlinkat(m_folder, candidate.c_str(), 0);
                    return EEXIST;
                }
                ::unlinkat(m_folder, m_temp.c_str(), 0);
            }
        } else if (result == 0 && IsFileAt(m_folder, candidate, m_identity) && YieldsTo(fd, candidate)) {
            // Back to its temporary name, which nobody else takes while this file holds its lock.
            if (RenameNoReplaceAt(m_folder, candidate.c_str(), m_folder, m_temp.c_str()) == 0) {
                return EEXIST;
            }
        }
        if (result != 0) {
            return errno;
        }
        AtPlaceStep(PlaceStep::Placed);
        // A swap between the check and the rename placed another program's entry: it stays
        // (never remove what is at a name), and this file is not placed.
        return IsFileAt(m_folder, candidate, m_identity) ? 0 : ESTALE;
    }

    // Over the name: true, or false with errno.
    bool PlaceOver(int fd)
    {
        if (!IsFileAt(m_folder, m_temp, m_identity)) {
            errno = ESTALE;
            return false;
        }
        AtPlaceStep(PlaceStep::Checked);
        if (::renameat(m_folder, m_temp.c_str(), m_folder, m_name.c_str()) != 0) {
            return false;
        }
        AtPlaceStep(PlaceStep::Placed);
        if (IsFileAt(m_folder, m_name, m_identity)) {
            return true;
        }
        // Not at the name now: either a later writer replaced it already (this file has no name
        // left: it was placed), or a swap between the check and the rename moved something else
        // there while this file kept its temporary name. Nothing at the name is removed.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {
            return true;
        }
        errno = ESTALE;
        return false;
    }

    void CloseFolder()
    {
        if (m_folder >= 0) {
            ::close(m_folder);
            m_folder = -1;
        }
    }

    int m_folder = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_temp;
    FileIdentity m_identity;
    bool m_adopted = false;
    bool m_linkByName = false;
    int m_hold = -1;               // the reservation's descriptor, locked; -1 without one
    std::string m_holdName;        // its name, "name.part"
    FileIdentity m_holdIdentity;
};

// Puts the finished file from (in folder) in place as name, or as the next numbered name when
// NextFree and the name is taken, never replacing anything (PendingFile::Adopt and Commit).
// With written, only while from is that file. False with errno; from stays then.
inline bool PlaceFileAt(int folder, const std::string& from, const std::string& name, Naming naming,
                        std::string* placed = nullptr, const FileIdentity* written = nullptr)
{
    PendingFile file;
    return file.Adopt(folder, from, name, written) &&
           file.Commit(naming == Naming::NextFree ? Placing::NextFreeName : Placing::ExactName, placed,
                       Syncing::ByCaller);
}

// ---- Folders judged by their descriptors ----
// A folder is judged by opening it from a root folder already open, one component at a time and
// never through a link, and the descriptor so opened is the folder then used: entries are made,
// written and removed relative to it (*at calls), so a link swapped in after the judgement
// changes nothing.

// Test hook: when set, the kernel's confined resolution (openat2) counts as missing and every
// folder is opened by the walk.
inline std::atomic<bool>& ConfinedResolveMissing()
{
    static std::atomic<bool> missing{false};
    return missing;
}

// Test hook: called by the walk after each component is opened (its index from 0), so a test
// can change the folders between two steps.
using FolderWalkHook = void (*)(size_t component);
inline std::atomic<FolderWalkHook>& FolderWalkHookSlot()
{
    static std::atomic<FolderWalkHook> hook{nullptr};
    return hook;
}

// Whether folders missing below the root are made (each relative to its opened parent).
enum class MissingFolders { Fail, Make };

// The components of a path relative to a folder: "." and empty ones are skipped (the root
// itself is ""); false (errno EXDEV) for an absolute path or a ".." component, EINVAL for a NUL,
// ENAMETOOLONG for a component over NAME_MAX.
inline bool SplitBeneath(const std::string& relative, std::vector<std::string>* parts)
{
    parts->clear();
    if (relative.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    if (!relative.empty() && relative[0] == '/') {
        errno = EXDEV;
        return false;
    }
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            errno = EXDEV;
            return false;
        }
        if (part.size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        parts->push_back(part);
    }
    return true;
}

// openat2(root, path, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) for a folder: the descriptor, or -1
// with errno (ENOSYS where the kernel has no such call).
inline int OpenConfinedFolder(int root, const std::string& path)
{
    if (ConfinedResolveMissing().load()) {
        errno = ENOSYS;
        return -1;
    }
#ifdef SYS_openat2
    struct {
        unsigned long long flags;
        unsigned long long mode;
        unsigned long long resolve;
    } how{static_cast<unsigned long long>(O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0,
          0x08 /* RESOLVE_BENEATH */ | 0x04 /* RESOLVE_NO_SYMLINKS */};
    return static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Opens the folder name in the open folder parent, never through a link: the descriptor, or -1
// with errno (ELOOP: a link there; ENOTDIR: something else that is not a folder).
inline int OpenChildFolder(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 && errno == ENOTDIR && ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        errno = ELOOP;
    }
    return fd;
}

// Whether the open folder is folder itself or lies below it, told by the folders themselves:
// from the first, ".." is followed up to the file system's root, looking for the second.
inline bool FolderLiesWithin(int inner, int folder)
{
    FileIdentity wanted;
    if (!IdentityOf(folder, &wanted)) {
        return false;
    }
    int fd = ::fcntl(inner, F_DUPFD_CLOEXEC, 0);
    for (int depth = 0; fd >= 0 && depth < PATH_MAX / 2; ++depth) {
        struct stat here {};
        if (::fstat(fd, &here) != 0) {
            break;
        }
        if (here.st_dev == wanted.device && here.st_ino == wanted.inode) {
            ::close(fd);
            return true;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        const bool top = up < 0 || ::fstat(up, &above) != 0 ||
                         (above.st_dev == here.st_dev && above.st_ino == here.st_ino);
        ::close(fd);
        fd = up;
        if (top) {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return false;
}

// Opens the folder at relative below the open folder root (root itself for ""), never leaving
// it and never through a link: the kernel's confined resolution where it has one, else a walk
// that enters each component with O_NOFOLLOW. With MissingFolders::Make, folders missing on the
// way are made relative to their opened parent. The descriptor, or -1 with errno: ELOOP (a link
// on the way), ENOTDIR (a file where a folder should be), EXDEV (an absolute path or ".."),
// ENOENT (missing).
inline int OpenFolderBeneath(int root, const std::string& relative, MissingFolders missing = MissingFolders::Fail)
{
    std::vector<std::string> parts;
    if (!SplitBeneath(relative, &parts)) {
        return -1;
    }
    std::string joined = ".";
    for (const std::string& part : parts) {
        joined += "/" + part;
    }
    if (missing == MissingFolders::Fail && FolderWalkHookSlot().load() == nullptr) {
        const int fd = OpenConfinedFolder(root, joined);
        if (fd >= 0 || !(errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) {
            // EXDEV from the kernel means a link or ".." would have left root: a link here.
            if (fd < 0 && errno == EXDEV) {
                errno = ELOOP;
            }
            return fd;
        }
    }
    int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int child = OpenChildFolder(fd, name);
        if (child < 0 && errno == ENOENT && missing == MissingFolders::Make &&
            (::mkdirat(fd, name, 0755) == 0 || errno == EEXIST)) {
            child = OpenChildFolder(fd, name);
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = child;
        if (fd >= 0) {
            if (const FolderWalkHook hook = FolderWalkHookSlot().load()) {
                hook(i);
            }
        }
    }
    // A folder on the way moved out of root while the walk was in it leads elsewhere.
    if (fd >= 0 && !parts.empty() && !FolderLiesWithin(fd, root)) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

// Opens the folder an absolute path names (its links followed as the path names them, ".."
// resolved by the system) only when it lies at or below the open folder root: where it really
// is comes from the folder opened, and the folder handed back is opened again from root by
// OpenFolderBeneath (so never through a link below root, and never outside it, whatever is
// swapped meanwhile). *relative, when given, gets its path below root. The descriptor, or -1
// with errno (EXDEV: it lies elsewhere).
inline int OpenFolderWithin(int root, const std::string& path, std::string* relative = nullptr)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const int named = OpenFolder(path);
    if (named < 0) {
        return -1;
    }
    const std::string real = DescriptorPath(named);
    ::close(named);
    const std::string top = DescriptorPath(root);
    if (real.empty() || top.empty() || !IsPathWithinFolder(real, top)) {
        errno = EXDEV;
        return -1;
    }
    const std::string below = real.size() == top.size() ? std::string() : real.substr(top == "/" ? 1 : top.size() + 1);
    const int fd = OpenFolderBeneath(root, below);
    if (fd >= 0 && relative != nullptr) {
        *relative = below;
    }
    return fd;
}

// Removes everything in the open folder, never through a link (a link is removed as a link; a
// folder is emptied through its own descriptor, then removed). The number of its own entries
// removed; what cannot be removed stays.
inline int EmptyFolderAt(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return 0;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) {
            ++removed;
            continue;
        }
        if (errno != EISDIR && errno != EPERM) {
            continue;
        }
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            continue;
        }
        EmptyFolderAt(inner);
        ::close(inner);
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) {
            ++removed;
        }
    }
    return removed;
}

// Removes the folder name in the open folder parent with everything in it, never through a
// link (a link there is refused: ELOOP). 0, or -1 with errno.
inline int RemoveFolderTreeAt(int parent, const std::string& name)
{
    if (!IsPlainFileName(name)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = OpenChildFolder(parent, name.c_str());
    if (fd < 0) {
        return -1;
    }
    EmptyFolderAt(fd);
    ::close(fd);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Folders below one open root, each opened once from it (OpenFolderBeneath) and kept open while
// the object lives: PinnedPath ("/proc/self/fd/N") then names the very folder judged to anyone
// that opens by path, whatever is put at its names later. Any thread.
class FoldersBeneath {
public:
    // Takes the root's descriptor (-1: every folder is refused, EACCES).
    explicit FoldersBeneath(int root) : m_root(root) {}
    ~FoldersBeneath()
    {
        for (const auto& folder : m_open) {
            ::close(folder.second);
        }
        if (m_root >= 0) {
            ::close(m_root);
        }
    }
    FoldersBeneath(const FoldersBeneath&) = delete;
    FoldersBeneath& operator=(const FoldersBeneath&) = delete;

    // The folder at relative below the root, opened once: its descriptor (this object's), or
    // -1 with errno.
    int Open(const std::string& relative, MissingFolders missing)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_root < 0) {
            errno = EACCES;
            return -1;
        }
        const auto found = m_open.find(relative);
        if (found != m_open.end()) {
            return found->second;
        }
        const int fd = OpenFolderBeneath(m_root, relative, missing);
        if (fd >= 0) {
            m_open.emplace(relative, fd);
        }
        return fd;
    }
    // A path that names the folder at relative as opened here; empty with errno when refused.
    std::string PinnedPath(const std::string& relative, MissingFolders missing)
    {
        const int fd = Open(relative, missing);
        return fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd);
    }

private:
    std::mutex m_lock;
    int m_root;
    std::map<std::string, int> m_open;
};

}  // namespace Foundation
