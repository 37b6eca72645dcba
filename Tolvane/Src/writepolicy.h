#pragma once
// The one rule for every file the module writes at a page's request (downloads, remote files
// by path and by contents, recordings, snapshots, spreadsheets): the file lands directly inside
// one of the user's folders (the host's rule, asked through the host context about the folder
// as opened), under a name claimed once (foundation/FilePlace.h) that is no dot name; an
// existing entry is replaced only when the page asked for it and the user chose that very file.

#include <memory>
#include <string>

#include <QString>

#include <foundation/FilePlace.h>
#include <foundation/HostContext.h>
#include <foundation/WritePolicy.h>

namespace Tolvane {

// The name as one file name a page may have written, or empty (refused) when it is blank, "."
// or "..", starts with a dot, or holds a separator ('/' or '\\') or a NUL.
QString PlainFileName(const QString& name);
// The path made absolute and normalised (no "." or ".." left, no trailing separator).
QString NormalisedPath(const QString& path);
// True when the host's rule says the user chose exactly this file; false without a host rule.
bool HostAllowsPageWrite(HostContext* context, const QString& path);

// A folder that files a page causes are written in, open, made on demand by default
// (Foundation::OpenPageFolder through the host's rule). Refused (not open, errno set) when the
// path is relative or is not one of the user's folders (unless the user chose chosenFile in it).
class PageFolder {
public:
    PageFolder(HostContext* context, const QString& folder,
               Foundation::FolderMaking making = Foundation::FolderMaking::MakeMissing,
               const std::string& chosenFile = std::string());
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    bool IsOpen() const { return m_open && m_open->IsOpen(); }
    int Descriptor() const { return m_open ? m_open->Descriptor() : -1; }
    // True when new files may be made here; else only the chosen file may be written.
    bool TakesNewFiles() const { return m_open && m_open->TakesNewFiles(); }
    // The folder with its links resolved.
    QString RealPath() const;
    // A path of the file name inside the open folder that stays in it whatever is swapped in.
    QString PinnedPath(const std::string& name) const;
    // RealPath() + "/" + name.
    QString PathOf(const std::string& name) const;

private:
    std::unique_ptr<Foundation::OpenPageFolder> m_open;
};

// How a claimed file is written: straight into the claimed name (by a writer that replaces it
// whole at each save, or places it itself), or into "name.part" beside it until Place().
enum class ClaimWriting { InPlace, BesidePart };

// A new file claimed in the page's folder: name, or the next free "name (n)" (FilePlace.h). With
// ClaimWriting::BesidePart nothing is at the name until Place() puts the whole file there: the
// name is reserved by "name.part" (PendingFile::Reserve), locked while the claim lives, which
// receives the bytes through the descriptor handed out (fd); a writer that takes a path is
// given PinnedPath() instead ("name.part.part" beside it, which it fills or replaces whole).
// The folder stays open as long as the claim lives, so pinned paths stay in the folder judged
// whatever is swapped in on the way; the page is told Path(). A claim that ends unplaced leaves
// what came so far beside the name, unlocked, unless Remove() was called; so does a claim cut
// by the end of its process; the next claim of that name clears it.
class PageFileClaim {
public:
    PageFileClaim(HostContext* context, const QString& folder, const QString& name, ClaimWriting writing,
                  int* fd = nullptr);
    ~PageFileClaim();
    PageFileClaim(const PageFileClaim&) = delete;
    PageFileClaim& operator=(const PageFileClaim&) = delete;

    // False when nothing was claimed (errno set by the constructor).
    bool IsClaimed() const { return !m_name.empty(); }
    // The file's path with links resolved, as the page is told; empty when nothing was claimed.
    QString Path() const;
    // The path a writer is given (the part file, when written beside).
    QString PinnedPath() const;
    // Puts the whole file written under the claimed name (true at once when written in place),
    // only while the name it was written under is that file (ESTALE otherwise). False with errno.
    bool Place();
    // Removes what the claim wrote: the part files and the reservation, or the file written in
    // place.
    void Remove();
    // The same, only while the file written is still empty (or, written beside, not there).
    void RemoveIfEmpty();

private:
    PageFolder m_folder;
    std::string m_name;
    bool m_beside = false;
    bool m_placed = false;
    bool m_handedOut = false;         // the writer got a descriptor of the part file
    Foundation::PendingFile m_part;   // the reservation and the bytes beside the name
};

// Makes a new folder inside the page's folder: name, or the next free "name (n)". Its path with
// links resolved, empty on failure; whatever is written in it is judged again when opened.
QString ClaimPageFolder(HostContext* context, const QString& folder, const QString& name);

// The file name in the local encoding, for the helpers of FilePlace.h.
std::string LocalName(const QString& name);

}  // namespace Tolvane
