#pragma once
// The host's rule for files that a page causes to be written. The host keeps it in its object
// registry under TypeName::IWritePolicy; modules ask it there at the moment of the write, about
// the folder they opened (FilePlace.h), so the folder judged is the folder written in.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FilePlace.h"

namespace Foundation {

class IWritePolicy {
public:
    virtual ~IWritePolicy() = default;
    // True when the user chose exactly this file (absolute, normalised, links of its folder
    // resolved) for saving: a page may then replace it or append to it. Any thread.
    virtual bool IsWritable(const std::string& utf8Path) = 0;
    // True when a page may create new files directly inside this folder (an absolute path with
    // every link resolved), or make it on demand. Any thread.
    virtual bool MayWriteIn(const std::string& realFolder) = 0;
};

// The user's folders: roots are the folders a page may write new files in (and below); nothing
// inside the program folder but its "video", "pictures" and "download" subfolders; nothing in
// or below a folder kept for the program itself; no dot name anywhere on the path. Paths are
// absolute, normalised, with links resolved. The roots are indexed by path: a question costs a
// look-up per folder on the path, however many roots there are.
class UserFolderRule {
public:
    UserFolderRule() = default;
    UserFolderRule(std::string programFolder, const std::vector<std::string>& roots, std::vector<std::string> kept)
        : m_program(std::move(programFolder)), m_roots(roots.begin(), roots.end()), m_kept(std::move(kept))
    {
    }

    // Absolute, normalised, and every component a name a page may write (no dot name).
    static bool IsCleanAbsolute(const std::string& path)
    {
        if (!IsNormalisedAbsolute(path) || path == "/") {
            return false;
        }
        std::string::size_type start = 1;
        while (start < path.size()) {
            std::string::size_type end = path.find('/', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            if (!IsPageFileName(path.substr(start, end - start))) {
                return false;
            }
            start = end + 1;
        }
        return true;
    }

    bool Allows(const std::string& folder) const
    {
        if (!IsCleanAbsolute(folder)) {
            return false;
        }
        for (const std::string& kept : m_kept) {
            if (IsPathWithinFolder(folder, kept)) {
                return false;
            }
        }
        if (!m_program.empty() && IsPathWithinFolder(folder, m_program)) {
            bool inSubfolder = false;
            for (const char* sub : {"/video", "/pictures", "/download"}) {
                inSubfolder = inSubfolder || IsPathWithinFolder(folder, m_program + sub);
            }
            if (!inSubfolder) {
                return false;
            }
        }
        // The folder itself or one of the folders above it is a root.
        if (m_roots.count(folder) != 0 || m_roots.count("/") != 0) {
            return true;
        }
        for (std::string::size_type slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
             slash = folder.rfind('/', slash - 1)) {
            if (m_roots.count(folder.substr(0, slash)) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::string m_program;
    std::set<std::string> m_roots;
    std::vector<std::string> m_kept;
};

// Whether a page folder that does not exist yet is made on demand.
enum class FolderMaking { UseExisting, MakeMissing };

// A folder that files a page causes are written in, open and judged as opened: a link swapped
// in afterwards changes nothing. Refused (not open, errno set) when the path is not absolute and
// normalised, when a folder to be made, or the folder opened, is not one the policy lets a page
// write new files in (unless chosenFile names a file in it that the user chose: then only that
// file may be written), or when it cannot be made or opened. Folders made on demand are made
// relative to their opened parent, never through a link.
class OpenPageFolder {
public:
    OpenPageFolder(IWritePolicy* policy, const std::string& path, FolderMaking making,
                   const std::string& chosenFile = std::string())
    {
        errno = EACCES;
        if (policy == nullptr || !IsNormalisedAbsolute(path)) {
            return;
        }
        const int fd = making == FolderMaking::MakeMissing
                           ? OpenOrMakeFolder(path, [policy](const std::string& made) { return policy->MayWriteIn(made); })
                           : OpenFolder(path);
        if (fd < 0) {
            return;
        }
        const std::string real = DescriptorPath(fd);
        m_newFiles = !real.empty() && policy->MayWriteIn(real);
        const bool chosen = !m_newFiles && !real.empty() && IsPageFileName(chosenFile) &&
                            policy->IsWritable((real == "/" ? "" : real) + "/" + chosenFile);
        if (!m_newFiles && !chosen) {
            ::close(fd);
            errno = EACCES;
            return;
        }
        m_fd = fd;
        m_real = real;
    }
    ~OpenPageFolder()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenPageFolder(const OpenPageFolder&) = delete;
    OpenPageFolder& operator=(const OpenPageFolder&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    // True when a page may create new files here; else only the chosen file may be written.
    bool TakesNewFiles() const { return m_fd >= 0 && m_newFiles; }
    // The folder with its links resolved.
    const std::string& RealPath() const { return m_real; }
    std::string PathOf(const std::string& name) const { return m_real + "/" + name; }

private:
    int m_fd = -1;
    bool m_newFiles = false;
    std::string m_real;
};

}  // namespace Foundation
