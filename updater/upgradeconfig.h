#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// Files and keys shared by the updaters and the client. Relative paths resolve against the
// program folder, which each updater makes its current directory at start.
namespace UpgradeKeys {
inline const QString UpgradeConfigFile = QStringLiteral("./config/upgrade.ini");
inline const QString ClientSettingsFile = QStringLiteral("./config/setting.ini");
inline const QString DefaultDownloadDir = QStringLiteral("download");

inline const QString DownloadDir = QStringLiteral("App/DownloadDir");
inline const QString SavedUpgradeConfig = QStringLiteral("App/SavedUpgradeConfig");
inline const QString ServerUpgradeConfig = QStringLiteral("App/ServerUpgradeConfig");
inline const QString AppVersionConfig = QStringLiteral("App/AppVersionConfig");
inline const QString Installer = QStringLiteral("App/Salvent");
inline const QString SavedSetup = QStringLiteral("App/SavedSetup");
inline const QString StartExe = QStringLiteral("App/startEXE");
inline const QString ServerUrl = QStringLiteral("App/ServerURL");
inline const QString IsFullUpgrade = QStringLiteral("App/isFullUpgrade");
inline const QString RebootAppRequired = QStringLiteral("App/rebootAppRequired");
inline const QString SetupVersion = QStringLiteral("App/SetupVersion");
inline const QString ModuleUpgradePath = QStringLiteral("App/ModuleUpgradePath");
inline const QString SetupPath = QStringLiteral("App/SetupPath");
inline const QString LocalData = QStringLiteral("App/localData");
inline const QString ProgramName = QStringLiteral("App/pName");

inline const QString UpgradeModuleGroup = QStringLiteral("UpgradeModule");
inline const QString UpgradeErrorGroup = QStringLiteral("UpgradeError");
inline const QString DownloadFailedGroup = QStringLiteral("DownloadFailed");
inline const QString InstallFailedGroup = QStringLiteral("InstallFailed");
inline const QString CompatibleModuleGroup = QStringLiteral("CompatibleModule");
inline const QString RequireRebootGroup = QStringLiteral("RequireRebootAppModule");
inline const QString ModuleVersionGroup = QStringLiteral("ModuleVersion");
inline const QString DependSuffix = QStringLiteral("_DependModule");
inline const QString Invalid = QStringLiteral("Invalid");
} // namespace UpgradeKeys

// Joins two path or URL pieces with exactly one "/" and normalises nothing.
QString JoinPath(const QString& first, const QString& second);

// App/DownloadDir of the update configuration. Downloads never land on the installed files:
// an empty value, or one that leads to the program folder (the current directory), means the
// default folder below it.
QString DownloadFolder(const IniFile& upgradeConfig);

// Every key below a group, sub-paths included ("plugins/a.so").
QStringList GroupKeys(const IniFile& settings, const QString& group);

// Absent values read as an empty string.
QString ReadString(const IniFile& settings, const QString& key);

// Each entry becomes the part before its last "."; entries without "." stay whole.
void StripSuffixes(QStringList& names);
QString StripSuffix(const QString& name);

// A path from the server may be used below the program folder only when it is relative and
// climbs nowhere: not empty, not absolute, no ".." component.
bool IsSafeRelativePath(const QString& path);

// "http://%1:%2/" from the device address given on the command line: the address's host
// (bracketed when it is an IPv6 literal) and its port, 80 when it gives none.
QString BaseUrlFromArgument(const QString& argument);

// Makes the program's own folder the current directory and returns it.
QString EnterProgramFolder();
