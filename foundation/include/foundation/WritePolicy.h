#pragma once
// The host's rule for files that a page causes to be written. The host keeps it in its object
// registry under TypeName::IWritePolicy; modules ask it there at the moment of the write, about
// the folder they opened (FilePlace.h), so the folder judged is the folder written in.

#include <string>
#include <vector>

namespace Foundation {

class IWritePolicy {
public:
    virtual ~IWritePolicy() = default;
    // True when the user chose this file for writing, or a folder that holds it: a page may then
    // replace it or write bytes of its own there. Any thread.
    virtual bool IsWritable(const std::string& utf8Path) = 0;
    // True when a page may create files directly inside this folder (an absolute path with every
    // link resolved). Any thread.
    virtual bool MayWriteIn(const std::string& realFolder) = 0;
};

// The user's folders: roots are the folders a page may write in (and below); nothing inside the
// program folder but its "video", "pictures" and "download" subfolders; nothing in or below a
// folder kept for the program itself; no folder whose name starts with a dot, anywhere on the
// path. Paths are absolute with links resolved.
class UserFolderRule {
public:
    UserFolderRule(std::string programFolder, std::vector<std::string> roots, std::vector<std::string> kept)
        : m_program(std::move(programFolder)), m_roots(std::move(roots)), m_kept(std::move(kept))
    {
    }

    static bool IsWithin(const std::string& path, const std::string& folder)
    {
        if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) {
            return false;
        }
        return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
    }

    // True when no component is empty, ".", ".." or starts with a dot.
    static bool IsCleanAbsolute(const std::string& path)
    {
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
            return false;
        }
        std::string::size_type start = 1;
        while (start < path.size()) {
            std::string::size_type end = path.find('/', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            if (end == start || path[start] == '.') {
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
            if (IsWithin(folder, kept)) {
                return false;
            }
        }
        if (!m_program.empty() && IsWithin(folder, m_program)) {
            bool inSubfolder = false;
            for (const char* sub : {"/video", "/pictures", "/download"}) {
                inSubfolder = inSubfolder || IsWithin(folder, m_program + sub);
            }
            if (!inSubfolder) {
                return false;
            }
        }
        for (const std::string& root : m_roots) {
            if (IsWithin(folder, root)) {
                return true;
            }
        }
        return false;
    }

private:
    std::string m_program;
    std::vector<std::string> m_roots;
    std::vector<std::string> m_kept;
};

}  // namespace Foundation
