#include "writepolicy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

#include "filehelpers.h"

namespace Tolvane {

QString PlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

bool IsInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty() || path.contains(QChar(0))) {
        return false;
    }
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return full.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/')) && full != base;
}

bool PathIsTaken(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 || errno != ENOENT;
}

bool HostAllowsPageWrite(HostContext* context, const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    auto policy = Foundation::QueryHostService<Foundation::IWritePolicy>(context, Foundation::TypeName::IWritePolicy);
    return policy && policy->IsWritable(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString());
}

QString PageSaveTarget(HostContext* context, const QString& folder, const QString& name, bool replace,
                       bool* replaces)
{
    if (replaces != nullptr) {
        *replaces = false;
    }
    const QString plain = PlainFileName(name);
    if (plain.isEmpty() || folder.isEmpty()) {
        return QString();
    }
    const QString path = folder + QLatin1Char('/') + plain;
    if (!PathIsTaken(path)) {
        return path;
    }
    if (replace && !QFileInfo(path).isDir() && HostAllowsPageWrite(context, path)) {
        if (replaces != nullptr) {
            *replaces = true;
        }
        return path;
    }
    return MakeUniqueFileName(path, [](const QString&) { return false; });
}

bool RenameInto(const QString& from, const QString& to, bool replace)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        return ::rename(source.constData(), target.constData()) == 0;
    }
    return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
}

}  // namespace Tolvane
