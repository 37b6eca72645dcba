/*
 * Runs checks before any GUI application exists. It spots a lone "--version" request and prints
 * the name and setup version. It works out the Qt platform plugin from the "platform" option or
 * QT_QPA_PLATFORM, defaulting to xcb. For xcb only, it checks that a display is named and, in
 * builds with xcb, that it can be reached. Problem returns a message naming ways to start, or an
 * empty string when nothing blocks the start.
 */
#include "displaystart.h"

#include "appfolder.h"
#include "startupsettings.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef BREVIX_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// The value of a toolkit option ("-name value", also written "--name value"); the last one
// counts, as for the toolkit. Null when absent.
const char* OptionValue(int argc, char** argv, const char* name)
{
    const char* value = nullptr;
    // The i + 1 < argc bound ensures that a value follows, so a trailing option without one is
    // ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        const char* arg = argv[i];
        // Dropping one dash of "--" lets "--platform x" and "-platform x" both compare as
        // "-platform".
        if (std::strncmp(arg, "--", 2) == 0)
            ++arg;
        if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0)
            value = argv[++i];
    }
    return value;
}

}  // namespace

namespace DisplayStart {

bool AsksVersion(int argc, char** argv)
{
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int PrintVersion(int argc, char** argv)
{
    // A core application is needed before applicationDirPath can locate the program folder.
    QCoreApplication application(argc, argv);
    AppFolder::Set(QCoreApplication::applicationDirPath());
    const QString version = StartupSettings::ReadSetupVersion();
    std::printf("%s %s\n", AppFolder::ApplicationName().toLocal8Bit().constData(),
                version.isEmpty() ? "(no setup version)" : version.toLocal8Bit().constData());
    // Exits with 1 when flushing stdout fails.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string PlatformName(int argc, char** argv)
{
    const char* given = OptionValue(argc, argv, "platform");
    if (given == nullptr)
        given = std::getenv("QT_QPA_PLATFORM");
    std::string name = given != nullptr ? given : "";
    // Anything after ':' is a plugin option: "offscreen:foo" becomes "offscreen"; an empty name
    // falls back to xcb below.
    name = name.substr(0, name.find(':'));
    return name.empty() ? std::string("xcb") : name;
}

std::string Problem(int argc, char** argv)
{
    // Only xcb needs a display, so any other platform reports no problem.
    if (PlatformName(argc, argv) != "xcb")
        return std::string();
    const char* display = OptionValue(argc, argv, "display");
    if (display == nullptr)
        display = std::getenv("DISPLAY");
    const std::string ways =
        ": start it in a desktop session, over \"ssh -X\", under \"xvfb-run -a\" or with QT_QPA_PLATFORM=offscreen.";
    // An empty DISPLAY counts the same as an unset one.
    if (display == nullptr || *display == '\0')
        return "Brevix needs a display and none is set (DISPLAY is empty)" + ways;
#ifdef BREVIX_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // A connection that has an error set counts as unreached, just like a null one; it is closed
    // again at once.
    const bool reached = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr)
        xcb_disconnect(connection);
    if (!reached)
        return "Brevix cannot connect to the display \"" + std::string(display) + "\"" + ways;
#endif
    return std::string();
}

}  // namespace DisplayStart
