#pragma once

#include <foundation/FilePlace.h>

#include <QString>

// The folder that holds `file` (a path below `root`, as JoinPath(root, relative) builds it),
// opened from `root` one component at a time, never through a link and never by "..": the
// descriptor judged is the folder then written in. With MissingFolders::Make the folders
// missing on the way are made there (the root itself, one level, too). When it cannot be opened so, a line "Refusing to write
// <file>: <why>" goes to standard error (a link on the way is named).
class FileFolder
{
public:
    FileFolder(const QString& file, const QString& root, Foundation::MissingFolders missing);
    ~FileFolder();
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    // The file's name in it.
    const QString& Name() const { return m_name; }
    // errno of the refusal (ENOENT: a folder on the way is missing), and what was told.
    int Error() const { return m_error; }
    const QString& Why() const { return m_why; }

private:
    int m_fd = -1;
    int m_error = 0;
    QString m_name;
    QString m_why;
};

// Whether `path`, relative to the program folder (the current directory), is the updaters'
// config folder or lies in it, by its name or, as far as its folders exist, by the folders
// themselves (a link that leads into it included): the journal, the lock, the update and
// version configurations are no module's to write.
bool IsUpdaterStatePath(const QString& path);

// Whether `folder` is the program folder (the current directory) itself, told by the folders.
bool IsProgramFolder(const QString& folder);
