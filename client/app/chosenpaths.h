#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

struct HostContext;

// Paths the user chose in this run through the client's own dialogs: the page
// may write only there. A chosen file allows that file; a chosen folder allows
// the files inside it. Any thread.
class ChosenPaths
{
public:
    static ChosenPaths& Instance();

    void AllowFile(const QString& path);
    void AllowFolder(const QString& path);
    bool IsWritable(const QString& path) const;
    void Clear();

private:
    mutable QMutex m_mutex;
    QSet<QString> m_files;
    QSet<QString> m_folders;
};

// Puts the chosen-paths rule into the host's object registry (TypeName::IWritePolicy), where
// the modules ask it before writing a file at a page's request. False without a registry.
bool RegisterChosenPathsPolicy(HostContext* context);
