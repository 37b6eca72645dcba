/*
 * Small helpers for the upgrade settings and the program's paths. They read keys from an IniFile,
 * choose the download folder, trim file suffixes, check that a relative path cannot climb above
 * its base, build an http base URL from an argument, and make the program folder the working
 * directory.
 */
#include "upgradeconfig.h"
#include "folderpaths.h"
#include "foundation/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

QString JoinPath(const QString& first, const QString& second)
{
    return first + QLatin1Char('/') + second;
}

QString DownloadFolder(const IniFile& upgradeConfig)
{
    const QString folder = ReadString(upgradeConfig, UpgradeKeys::DownloadDir);
    // An empty setting, or one that IsProgramFolder accepts, falls back to the default download
    // folder.
    if (folder.isEmpty() || IsProgramFolder(folder))
        return UpgradeKeys::DefaultDownloadDir;
    return folder;
}

QStringList GroupKeys(const IniFile& settings, const QString& group)
{
    return settings.GroupKeys(group);
}

QString ReadString(const IniFile& settings, const QString& key)
{
    return settings.value(key).toString();
}

QString StripSuffix(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "mod.tar.gz" becomes "mod.tar", ".rc" becomes empty, and a name
    // without a dot is returned whole.
    return dot < 0 ? name : name.left(dot);
}

void StripSuffixes(QStringList& names)
{
    for (QString& name : names)
        name = StripSuffix(name);
}

bool IsSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || QDir::isAbsolutePath(path))
        return false;
    // Both slash kinds split the path, so "a\..\b" is rejected like "a/../b", while a part such as
    // "..x" is allowed.
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

QString BaseUrlFromArgument(const QString& argument)
{
    const QUrl url(argument, QUrl::TolerantMode);
    QString host = url.host(QUrl::FullyDecoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2/").arg(host).arg(url.port(80));
}

QString EnterProgramFolder()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // Later relative paths resolve against the executable's folder; the result of setCurrent is
    // not checked.
    QDir::setCurrent(folder);
    return folder;
}
