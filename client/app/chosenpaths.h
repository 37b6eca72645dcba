#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <foundation/WritePolicy.h>

struct HostContext;

// Where a page may cause files to be written. New files go into the user's folders: the
// program folder's "video", "pictures" and "download", the desktop's download folder and the
// folders the user chose in "FSChooseDir", none of them the home folder, "/" or a folder above
// the home folder; never into a dot folder, the rest of the program folder, or the folder of
// the grants file, and never under a dot name. A file the user chose in "FSSaveFile" may be
// written, replaced or appended to: that file only. The choices are kept in the grants file (in
// the program's own settings folder under the desktop's, which no page can write) as exact,
// absolute, normalised paths, so they survive a restart; the file is read strictly (a damaged
// line grants nothing; a file refused whole is reported and never replaced). The resolved folders are
// kept until a choice or the configuration changes. Any thread.
class ChosenPaths
{
public:
    static ChosenPaths& Instance();

    // The program folder and the grants file; choices kept there are read back.
    void Configure(const QString& programFolder, const QString& grantsFile);
    // The grants file in the program's own settings folder.
    static QString DefaultGrantsFile();

    // A file chosen for saving: that file only.
    void AllowFile(const QString& path);
    // A folder chosen: new files inside it and below. Never "/", the home folder or a folder
    // above it.
    void AllowFolder(const QString& path);
    // The user chose exactly this file for saving, and it may be written (no dot name, not in a
    // folder kept for the program).
    bool IsWritable(const QString& path) const;
    // A page may create files directly inside this folder (absolute, links resolved).
    bool MayWriteIn(const QString& realFolder) const;
    // Forgets every choice, the kept ones too.
    void Clear();
    // The rule as the host's write policy (the object lives as long as the process).
    static Foundation::IWritePolicy* Policy();

private:
    void SaveLocked() const;
    void ResolveLocked() const;

    mutable QMutex m_mutex;
    QString m_program;
    QString m_grants;
    QString m_grantsRefused;  // why the grants file was not read: it is then never replaced
    QSet<QString> m_files;
    QSet<QString> m_folders;
    // Resolved once per change of the choices or the configuration.
    mutable bool m_resolved = false;
    mutable Foundation::UserFolderRule m_rule;
    mutable std::vector<std::string> m_kept;
    mutable QSet<QByteArray> m_fileSet;
};

// Puts the chosen-paths rule into the host's object registry (TypeName::IWritePolicy), where
// the modules ask it before writing a file at a page's request. False without a registry.
bool RegisterChosenPathsPolicy(HostContext* context);
