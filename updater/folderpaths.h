#pragma once

#include <QString>

// The absolute path with links resolved as far as it exists and dot segments removed from the
// rest. Relative paths resolve against the current directory.
QString ResolvedPath(const QString& path);

// Whether the resolved `path` is the resolved `folder` or lies inside it (the file layer's
// rule, for the updaters' paths).
bool IsPathWithinFolder(const QString& path, const QString& folder);

// Whether the folder that holds `file` is `root` or lies inside it once links are resolved.
// The file's own entry is not looked at: writes replace it, never follow it. When the folder
// leads elsewhere, a line naming both goes to standard error.
bool FolderStaysInside(const QString& file, const QString& root);

// Whether `path`, relative to the program folder (the current directory), is the updaters'
// config folder or lies in it, by its name or through links: the journal, the lock, the
// update and version configurations are no module's to write.
bool IsUpdaterStatePath(const QString& path);
