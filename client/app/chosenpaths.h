#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

struct HostContext;

// Where a page may cause files to be written. New files go into the user's folders: the
// program folder's "video", "pictures" and "download", the desktop's download folder, and the
// folders the user chose in the client's own dialogs (a folder chosen, or the folder of a file
// chosen for saving); never into a dot-folder, the rest of the program folder, or the folder of
// the grants file. A file the user chose for saving, or a file inside a chosen folder, may also
// be replaced or take the page's own bytes. The choices are kept in the grants file (in the
// program's own settings folder under the desktop's, which no page can write), so they survive
// a restart. Any thread.
class ChosenPaths
{
public:
    static ChosenPaths& Instance();

    // The program folder and the grants file; choices kept there are read back.
    void Configure(const QString& programFolder, const QString& grantsFile);
    // The grants file in the program's own settings folder.
    static QString DefaultGrantsFile();

    // A file chosen for saving: the file, and new files in its folder.
    void AllowFile(const QString& path);
    // A folder chosen: the files inside it and below.
    void AllowFolder(const QString& path);
    // The user chose this file for writing, and it lies in one of the user's folders.
    bool IsWritable(const QString& path) const;
    // A page may create files directly inside this folder (absolute, links resolved).
    bool MayWriteIn(const QString& realFolder) const;
    // Forgets every choice, the kept ones too.
    void Clear();

private:
    void SaveLocked() const;

    mutable QMutex m_mutex;
    QString m_program;
    QString m_grants;
    QSet<QString> m_files;
    QSet<QString> m_folders;
};

// Puts the chosen-paths rule into the host's object registry (TypeName::IWritePolicy), where
// the modules ask it before writing a file at a page's request. False without a registry.
bool RegisterChosenPathsPolicy(HostContext* context);
