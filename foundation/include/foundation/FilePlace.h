#pragma once
// The one way a file is named and put in place. A name is claimed by creating it exclusively
// (a link, a pipe or anything else already there is never opened); a taken name gives way to
// "base (1).ext", "base (2).ext", ... for a bounded number of tries, and only "exists" counts as
// taken: any other error ends the naming. A finished file goes in place without replacing
// anything (a no-replace rename, or link and unlink where the file system has no such rename).
// Everything works relative to an open folder, so the folder judged is the folder written in.
// Plain POSIX: the client, the modules and the stand-ins share it.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace Foundation {

constexpr int kFileNameTries = 100;

// Test hook: when set, the no-replace rename answers EINVAL, as a file system without one does.
inline std::atomic<bool>& NoReplaceRenameMissing()
{
    static std::atomic<bool> missing{false};
    return missing;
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

// "base (n).ext" for n > 0 ("base (n)" without an extension; a leading dot is no extension).
inline std::string NumberedFileName(const std::string& name, int number)
{
    if (number <= 0) {
        return name;
    }
    std::string::size_type dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) {
        dot = name.size();
    }
    return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

// A plain file name: not empty, not "." or "..", no '/' or NUL, at most NAME_MAX bytes.
inline bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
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

// Creates a new empty file in folder under name, or under the next numbered name when numbered
// and the name is taken. The descriptor (write-only) or -1 with errno; *claimed gets the name.
inline int ClaimFileAt(int folder, const std::string& name, std::string* claimed, bool numbered = true,
                       mode_t mode = 0644)
{
    if (!IsPlainFileName(name)) {
        errno = name.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    const int tries = numbered ? kFileNameTries : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const std::string candidate = NumberedFileName(name, attempt);
        const int fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (claimed != nullptr) {
                *claimed = candidate;
            }
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The same for a new folder: made exclusively under name or the next numbered name. 0, or -1
// with errno.
inline int ClaimFolderAt(int folder, const std::string& name, std::string* claimed)
{
    if (!IsPlainFileName(name)) {
        errno = name.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kFileNameTries; ++attempt) {
        const std::string candidate = NumberedFileName(name, attempt);
        if (::mkdirat(folder, candidate.c_str(), 0755) == 0) {
            if (claimed != nullptr) {
                *claimed = candidate;
            }
            return 0;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Puts the finished file from (in folder) in place as name, or as the next numbered name when
// numbered and the name is taken, never replacing anything. False with errno; from stays then.
inline bool PlaceFileAt(int folder, const std::string& from, const std::string& name, std::string* placed,
                        bool numbered = true)
{
    if (!IsPlainFileName(name)) {
        errno = name.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
        return false;
    }
    const int tries = numbered ? kFileNameTries : 1;
    bool linkInstead = false;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const std::string candidate = NumberedFileName(name, attempt);
        int result = -1;
        if (!linkInstead) {
            result = RenameNoReplaceAt(folder, from.c_str(), folder, candidate.c_str());
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                linkInstead = true;
            }
        }
        if (linkInstead) {
            result = ::linkat(folder, from.c_str(), folder, candidate.c_str(), 0);
            if (result == 0) {
                ::unlinkat(folder, from.c_str(), 0);
            }
        }
        if (result == 0) {
            if (placed != nullptr) {
                *placed = candidate;
            }
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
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

// Ends a file written through fd: synced and closed, both checked. The descriptor is gone after.
inline bool FinishFile(int fd)
{
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) {
        errno = saved;
    }
    return synced && closed;
}

// A whole file written beside its final name and put in place at Commit: the temporary file is
// claimed exclusively in the folder ("name.part", numbered when taken) and removed when the
// object goes uncommitted. Replacing an existing entry happens only when Commit is asked to.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile()
    {
        Discard();
        CloseOwnedFolder();
    }

    // Claims the temporary file for name in the folder (an open descriptor the object does not own).
    bool Open(int folder, const std::string& name)
    {
        if (folder != m_ownedFolder) {
            Discard();
            CloseOwnedFolder();
        }
        Discard();
        if (!IsPlainFileName(name)) {
            errno = name.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
            return false;
        }
        m_folder = folder;
        m_name = name;
        m_fd = ClaimFileAt(folder, name.size() + 5 <= NAME_MAX ? name + ".part" : std::string("download.part"),
                           &m_temp);
        return m_fd >= 0;
    }
    // The same for a path a caller gave: its folder is opened (as the path names it) and kept
    // by the object.
    bool OpenPath(const std::string& path)
    {
        Discard();
        CloseOwnedFolder();
        const std::string::size_type slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        m_ownedFolder = OpenFolder(folder);
        return m_ownedFolder >= 0 && Open(m_ownedFolder, path.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    int Descriptor() const { return m_fd; }
    const std::string& TempName() const { return m_temp; }

    bool Write(const char* data, size_t size) { return m_fd >= 0 && WriteAll(m_fd, data, size); }

    // Syncs, closes and puts the file in place: without replacing (a numbered name when numbered and
    // taken), or over whatever is at the name when replace. *placed gets the name. False with errno;
    // the temporary file is then removed.
    bool Commit(std::string* placed, bool numbered = true, bool replace = false)
    {
        if (m_fd < 0) {
            errno = EBADF;
            return false;
        }
        const int fd = m_fd;
        m_fd = -1;
        bool ok = FinishFile(fd);
        if (ok && replace) {
            ok = ::renameat(m_folder, m_temp.c_str(), m_folder, m_name.c_str()) == 0;
            if (ok && placed != nullptr) {
                *placed = m_name;
            }
        } else if (ok) {
            ok = PlaceFileAt(m_folder, m_temp, m_name, placed, numbered);
        }
        if (ok) {
            m_temp.clear();
        } else {
            const int saved = errno;
            Discard();
            errno = saved;
        }
        return ok;
    }

    void Discard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_temp.empty()) {
            ::unlinkat(m_folder, m_temp.c_str(), 0);
            m_temp.clear();
        }
    }

private:
    void CloseOwnedFolder()
    {
        if (m_ownedFolder >= 0) {
            ::close(m_ownedFolder);
            m_ownedFolder = -1;
        }
    }

    int m_ownedFolder = -1;
    int m_folder = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_temp;
};

}  // namespace Foundation
