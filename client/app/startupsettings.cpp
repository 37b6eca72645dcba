/*
 * Reads the start-up settings from the application folder's ini files and chooses the application
 * font. The setup version is kept in a file-level string that ReadSetupVersion fills and
 * SetupVersion returns; it is empty until the first read. On X11, a compositing manager is
 * detected on a connection of its own by asking whether anyone owns the _NET_WM_CM_S selection of
 * the default screen.
 */
#include "startupsettings.h"

#include "appfolder.h"
#include "foundation/IniFile.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#ifdef BREVIX_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

QString g_setupVersion;

// A settings file of the application folder, read as untrusted input: a link, a pipe, a file
// with a second name or one too large reads as empty, and why goes to standard error.
IniFile ReadSettings(const QString& name)
{
    return IniFile::Read(AppFolder::SettingsFile(name));
}

}  // namespace

namespace StartupSettings {

StartCheck CheckUpdateThenReadVersion(int waitMs, bool startedByInstaller)
{
    const StartCheck check = CheckInstallAtStart(AppFolder::Path(), waitMs, startedByInstaller);
    ReadSetupVersion();
    return check;
}

QString ReadSetupVersion()
{
    const IniFile settings = ReadSettings(QStringLiteral("version"));
    // Each call overwrites the kept version, with an empty string when the key is missing.
    g_setupVersion = settings.value(QStringLiteral("App/SetupVersion")).toString();
    return g_setupVersion;
}

QString SetupVersion()
{
    return g_setupVersion;
}

QString ReadLanguage()
{
    const IniFile settings = ReadSettings(QStringLiteral("setting"));
    const QString language = settings.value(QStringLiteral("App/Language")).toString();
    return language.isEmpty() ? QStringLiteral("zh-cn") : language;
}

QString GetLanguageFilePath(const QString& language)
{
    // Example: "EN-US" gives the application folder plus "/language/en-us.qm".
    return AppFolder::Path() + QStringLiteral("/language/") + language.toLower() + QStringLiteral(".qm");
}

QString GetToolkitLanguageFilePath(const QString& language)
{
    return AppFolder::Path() + QStringLiteral("/language/qt-") + language.toLower() + QStringLiteral(".qm");
}

void SetApplicationFont(const QString& language)
{
    if (language.toLower() == QLatin1String("zh-cn")) {
        QFont font(QStringLiteral("微软雅黑"));
        font.setPixelSize(12);
        QApplication::setFont(font);
        return;
    }
    // A font file that fails to load, or that names no family, leaves the application font
    // unchanged.
    const int id = QFontDatabase::addApplicationFont(AppFolder::Path() + QStringLiteral("//font//Lato-Regular.ttf"));
    if (id < 0)
        return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return;
    QFont font(families.first());
    font.setPixelSize(12);
    QApplication::setFont(font);
}

bool ReadCompatibilityMode(bool compositingManagerRunning)
{
    const IniFile settings = ReadSettings(QStringLiteral("setting"));
    const QVariant stored = settings.value(QStringLiteral("App/CompatibilityMode"));
    // A stored value wins in both directions. With none stored, compatibility mode is on exactly
    // when no compositing manager runs.
    if (stored.isValid())
        return stored.toBool();
    return !compositingManagerRunning;
}

bool CompositingManagerRunning()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
#ifdef BREVIX_HAVE_XCB
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection != nullptr)
            xcb_disconnect(connection);
        return false;
    }
    // The selection's name carries the screen number, so screen 0 gives "_NET_WM_CM_S0". The
    // selection has an owner only while a compositing manager holds it.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    bool running = false;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    if (atom != nullptr) {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        if (owner != nullptr) {
            running = owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    // Each reply has been freed with free, and the connection is closed on every path that opened
    // it.
    xcb_disconnect(connection);
    return running;
#else
    return false;
#endif
}

}  // namespace StartupSettings
