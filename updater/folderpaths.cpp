#include "folderpaths.h"

#include <foundation/FilePlace.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

QString ResolvedPath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString existing = absolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return absolute;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing.isEmpty() ? QStringLiteral("/") : existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

bool IsPathWithinFolder(const QString& path, const QString& folder)
{
    return Foundation::IsPathWithinFolder(QFile::encodeName(path).toStdString(), QFile::encodeName(folder).toStdString());
}

bool FolderStaysInside(const QString& file, const QString& root)
{
    const QString folder = ResolvedPath(QFileInfo(QDir::cleanPath(file)).path());
    const QString resolvedRoot = ResolvedPath(root);
    if (IsPathWithinFolder(folder, resolvedRoot))
        return true;
    std::fprintf(stderr, "Refusing to write %s: its folder leads to %s, outside %s\n", file.toLocal8Bit().constData(),
                 folder.toLocal8Bit().constData(), resolvedRoot.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

bool IsUpdaterStatePath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("config") || clean.startsWith(QLatin1String("config/")))
        return true;
    const QString config = ResolvedPath(QStringLiteral("config"));
    const QString resolved = ResolvedPath(path);
    return IsPathWithinFolder(resolved, config);
}
