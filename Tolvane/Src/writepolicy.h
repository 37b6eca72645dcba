#pragma once
// The one rule for every file the module writes at a page's request (downloads, remote files
// by path and by contents, recordings, snapshots, spreadsheets): the page names a plain file,
// the file lands inside the folder given, an existing entry is replaced only when the page
// asked for it and the user chose that place (the host's chosen-paths rule, asked through the
// host context), and bytes of the page's own go only where that rule allows.

#include <QString>

#include <foundation/HostContext.h>

namespace Tolvane {

// The name as one plain file name, or empty (refused) when it is blank, "." or "..", or holds
// a separator ('/' or '\\') or a NUL.
QString PlainFileName(const QString& name);
// True when path, cleaned, lies inside folder, cleaned; both made absolute first.
bool IsInsideFolder(const QString& folder, const QString& path);
// True when something is at path: a file, a folder, a link (even a dangling one), a pipe.
bool PathIsTaken(const QString& path);
// True when the host's chosen-paths rule lets a page write path; false without a host rule.
bool HostAllowsPageWrite(HostContext* context, const QString& path);
// Where a file the page asked for is written: folder + "/" + the plain name, empty when the
// name is refused. When something is there already it is replaced only when replace is asked
// and the host's rule allows the path (*replaces is then true); otherwise the file gets a new
// name as MakeUniqueFileName gives it.
QString PageSaveTarget(HostContext* context, const QString& folder, const QString& name, bool replace,
                       bool* replaces = nullptr);
// Renames from onto to; when replace is false an entry that took the name meanwhile is kept
// and the rename fails. False on failure (errno as the system left it).
bool RenameInto(const QString& from, const QString& to, bool replace);

}  // namespace Tolvane
