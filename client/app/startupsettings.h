#pragma once

#include <QString>

#include <updatelock.h>

// Settings read once at start.
namespace StartupSettings {

// Resolves an install an updater left interrupted (waiting at most `waitMs` for one that
// runs), then reads "App/SetupVersion" of version.ini, which an install may replace: never
// the other way round.
StartCheck CheckUpdateThenReadVersion(int waitMs, bool startedByInstaller);
// "App/SetupVersion" of version.ini, read at start and kept.
QString ReadSetupVersion();
QString SetupVersion();

// "App/Language" of setting.ini; empty or missing gives "zh-cn".
QString ReadLanguage();
// Application folder + "/language/" + the language in lower case + ".qm".
QString GetLanguageFilePath(const QString& language);
// The toolkit's own texts (its dialogs' labels and buttons) in the language; absent for English.
QString GetToolkitLanguageFilePath(const QString& language);
// "zh-cn": the CJK family at 12 px; otherwise the Lato font file of the
// application folder when it loads; else the font stays.
void SetApplicationFont(const QString& language);

// "App/CompatibilityMode" when stored; otherwise true exactly when no
// compositing manager runs.
bool ReadCompatibilityMode(bool compositingManagerRunning);
// Whether a compositing manager runs on this display (never offscreen or on
// Wayland).
bool CompositingManagerRunning();

}  // namespace StartupSettings
