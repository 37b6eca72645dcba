#pragma once
// The host's write rule as a test sets it (the client's own rule lives in the client): new
// files in the user's folders (the folders given and the program folder's "video", "pictures"
// and "download", by the shared folder rule), and a file replaced or written with a page's own
// bytes only inside the chosen folders.

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

namespace testsupport {

class UserFolders : public Foundation::IWritePolicy {
public:
    UserFolders(QStringList chosen, QStringList userFolders)
        : m_chosen(std::move(chosen)), m_userFolders(std::move(userFolders))
    {
    }
    bool IsWritable(const std::string& utf8Path) override
    {
        const QString path = QDir::cleanPath(QString::fromStdString(utf8Path));
        for (const QString& folder : m_chosen) {
            if (path.startsWith(Real(folder) + "/") || path.startsWith(QDir::cleanPath(folder) + "/")) {
                return true;
            }
        }
        return false;
    }
    bool MayWriteIn(const std::string& realFolder) override
    {
        const QString program = Real(QCoreApplication::applicationDirPath());
        std::vector<std::string> roots;
        for (const char* sub : {"/video", "/pictures", "/download"}) {
            roots.push_back((program + sub).toStdString());
        }
        for (const QStringList* list : {&m_chosen, &m_userFolders}) {
            for (const QString& folder : *list) {
                roots.push_back(Real(folder).toStdString());
            }
        }
        return Foundation::UserFolderRule(program.toStdString(), roots, {(program + "/config").toStdString()})
            .Allows(realFolder);
    }

private:
    static QString Real(const QString& folder)
    {
        const QString real = QFileInfo(folder).canonicalFilePath();
        return real.isEmpty() ? QDir::cleanPath(folder) : real;
    }

    QStringList m_chosen;
    QStringList m_userFolders;
};

// Replaces the host's rule. chosen: the folders the user chose (new files, replacing, the page's
// bytes); userFolders: new files only.
inline bool RegisterUserFolders(HostContext* context, const QStringList& chosen, const QStringList& userFolders = {})
{
    Foundation::CSharedPtr<Foundation::IWritePolicy> policy(new UserFolders(chosen, userFolders));
    return Foundation::RegisterHostObject(context, Foundation::TypeName::IWritePolicy, policy);
}

}  // namespace testsupport
