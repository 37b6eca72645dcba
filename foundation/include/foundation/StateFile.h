#pragma once
// Files a user or another program can write (settings, records of a program's own state) read
// as untrusted input and replaced as a whole. A read takes only a regular file with one name,
// opened without following a link and without waiting on a pipe, and never more than a bound;
// anything else is refused with the reason and nothing is changed. A write claims a temporary
// file beside the name, writes, syncs and puts it over whatever entry is there (a link or a
// second name is replaced, never written through; a folder is refused), through PendingFile.
// A journal, which grows by lines, is opened for appending with the checks of a read.
// Plain POSIX.

#include "foundation/FilePlace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Foundation {

// Bound of a state file (settings, journals, records): a few hundred keys at most.
constexpr size_t kStateFileLimit = 1 << 20;

enum class StateRead {
    Read,      // the whole content is in *content
    Absent,    // no entry at the name (an absent folder on the way included)
    Refused,   // something at the name that is not a state file, or a failure; *why says which
};

// What kind of entry `mode` is, for messages.
inline const char* EntryKind(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return "a link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a regular file";
}

// Opens name in folder as a state file: regular, one name, at most limit bytes. `access` is
// O_RDONLY, or O_WRONLY | O_APPEND for a record that grows by lines (a journal). The
// descriptor, or -1 with *why (empty *why: there is nothing at the name).
inline int OpenStateFileAt(int folder, const std::string& name, size_t limit, std::string* why,
                           int access = O_RDONLY)
{
    why->clear();
    const int fd = ::openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        struct stat entry;
        if (code == ENOENT || code == ENOTDIR) {
            return -1;
        }
        if (code == ELOOP && ::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            *why = EntryKind(entry.st_mode);
        } else {
            *why = std::strerror(code);
        }
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *why = EntryKind(info.st_mode);
    } else if (info.st_nlink != 1) {
        *why = "a file with more than one name";
    } else if (static_cast<unsigned long long>(info.st_size) > limit) {
        *why = "larger than " + std::to_string(limit) + " bytes";
    }
    if (!why->empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads a state file OpenStateFileAt opened, whole; one that grows past the bound while it is
// read is refused. The descriptor stays open.
inline StateRead ReadStateFileFrom(int fd, size_t limit, std::string* content, std::string* why)
{
    content->clear();
    why->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *why = std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        if (content->size() + static_cast<size_t>(got) > limit) {
            *why = "larger than " + std::to_string(limit) + " bytes";
            break;
        }
        content->append(buffer, static_cast<size_t>(got));
    }
    if (!why->empty()) {
        content->clear();
        return StateRead::Refused;
    }
    return StateRead::Read;
}

// Reads a state file whole: OpenStateFileAt, then ReadStateFileFrom.
inline StateRead ReadStateFileAt(int folder, const std::string& name, size_t limit, std::string* content,
                                 std::string* why)
{
    content->clear();
    const int fd = OpenStateFileAt(folder, name, limit, why);
    if (fd < 0) {
        return why->empty() ? StateRead::Absent : StateRead::Refused;
    }
    const StateRead result = ReadStateFileFrom(fd, limit, content, why);
    ::close(fd);
    return result;
}

// The folder part of a path ("." when it has none) and its last component.
inline void SplitStatePath(const std::string& path, std::string* folder, std::string* name)
{
    const std::string::size_type slash = path.rfind('/');
    *folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// ReadStateFileAt for a path; its folder is opened as the path names it.
inline StateRead ReadStateFile(const std::string& path, size_t limit, std::string* content, std::string* why)
{
    std::string folderPath;
    std::string name;
    SplitStatePath(path, &folderPath, &name);
    content->clear();
    why->clear();
    const int folder = OpenFolder(folderPath);
    if (folder < 0) {
        if (errno == ENOENT) {
            return StateRead::Absent;
        }
        *why = std::strerror(errno);
        return StateRead::Refused;
    }
    const StateRead result = ReadStateFileAt(folder, name, limit, content, why);
    ::close(folder);
    return result;
}

// Replaces name in folder by a file holding content, through PendingFile: claimed beside it,
// written, synced, closed and renamed over the entry. A folder at the name is refused. False
// with *why; the entry is then as it was.
inline bool ReplaceStateFileAt(int folder, const std::string& name, const std::string& content, std::string* why)
{
    why->clear();
    struct stat entry;
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode)) {
        *why = "a folder is in the way";
        return false;
    }
    PendingFile file;
    if (!file.Open(folder, name, Leftovers::Remove) || !file.Write(content.data(), content.size()) || !file.Commit(Placing::Replace)) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// ReplaceStateFileAt for a path; its folder is opened as the path names it.
inline bool ReplaceStateFile(const std::string& path, const std::string& content, std::string* why)
{
    std::string folderPath;
    std::string name;
    SplitStatePath(path, &folderPath, &name);
    const int folder = OpenFolder(folderPath);
    if (folder < 0) {
        *why = std::strerror(errno);
        return false;
    }
    const bool ok = ReplaceStateFileAt(folder, name, content, why);
    ::close(folder);
    return ok;
}

}  // namespace Foundation
