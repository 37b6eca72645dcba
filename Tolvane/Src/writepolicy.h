#pragma once
// The one rule for every file the module writes at a page's request (downloads, remote files
// by path and by contents, recordings, snapshots, spreadsheets): the file lands directly inside
// one of the user's folders (the host's rule, asked through the host context about the folder
// as opened), under a name claimed once (foundation/FilePlace.h); an existing entry is replaced
// only when the page asked for it and the user chose that place, and bytes of the page's own go
// only where the user chose.

#include <string>

#include <QString>

#include <foundation/HostContext.h>

namespace Tolvane {

// The name as one plain file name, or empty (refused) when it is blank, "." or "..", or holds
// a separator ('/' or '\\') or a NUL.
QString PlainFileName(const QString& name);
// True when path, cleaned, lies inside folder, cleaned; both made absolute first.
bool IsInsideFolder(const QString& folder, const QString& path);
// True when the host's chosen-paths rule lets a page write path; false without a host rule.
bool HostAllowsPageWrite(HostContext* context, const QString& path);

// A folder that files a page causes are written in, open. Refused (not open, errno set) when
// the path is relative, when it is not (or, once created, does not resolve to) one of the
// user's folders by the host's rule, or when it cannot be made or opened. The folder is judged
// as opened, so a link swapped in afterwards changes nothing.
class PageFolder {
public:
    PageFolder(HostContext* context, const QString& folder, bool create = true);
    ~PageFolder();
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    // The folder with its links resolved.
    const QString& RealPath() const { return m_real; }
    // A path of the file name inside the open folder that stays in it whatever is swapped in.
    QString PinnedPath(const std::string& name) const;
    // RealPath() + "/" + name.
    QString PathOf(const std::string& name) const;

private:
    int m_fd = -1;
    QString m_real;
};

// A new file claimed in the page's folder: name, or the next free "name (n)" (FilePlace.h). The
// folder stays open as long as the claim lives, so a writer that takes a path is given
// PinnedPath(), which names the file in the folder judged whatever is swapped in on the way
// later (a path with links resolved would follow a link put there meanwhile); the page is told
// Path(). With fd the open descriptor (write-only) is handed over, else it is closed.
class PageFileClaim {
public:
    PageFileClaim(HostContext* context, const QString& folder, const QString& name, int* fd = nullptr);
    PageFileClaim(const PageFileClaim&) = delete;
    PageFileClaim& operator=(const PageFileClaim&) = delete;

    // False when nothing was claimed (errno set by the constructor).
    bool IsClaimed() const { return !m_name.empty(); }
    // The file's path with links resolved, as the page is told; empty when nothing was claimed.
    QString Path() const;
    // The path a writer is given.
    QString PinnedPath() const;
    // Removes the file under the claimed name.
    void Remove() const;
    // The same, only while it is still the empty file claimed (nothing was put in its place).
    void RemoveIfEmpty() const;

private:
    PageFolder m_folder;
    std::string m_name;
};

// Makes a new folder inside the page's folder: name, or the next free "name (n)". Its path with
// links resolved, empty on failure; whatever is written in it is judged again when opened.
QString ClaimPageFolder(HostContext* context, const QString& folder, const QString& name);

// The file name in the local encoding, for the helpers of FilePlace.h.
std::string LocalName(const QString& name);

}  // namespace Tolvane
