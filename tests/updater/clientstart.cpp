// The client's start as far as the update files go, without its window: the update check, then
// the settings it reads, in the order the client's main runs them. Prints what it read
// and ends with 0 when the client would go on, 1 when it would stop.
#include "appfolder.h"
#include "startupsettings.h"

#include <updatelock.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    AppFolder::Set(QCoreApplication::applicationDirPath());
    const StartCheck check = StartupSettings::CheckUpdateThenReadVersion(2000, false);
    const QString version = StartupSettings::SetupVersion();
    const QString language = StartupSettings::ReadLanguage();
    const bool compatibility = StartupSettings::ReadCompatibilityMode(false);
    std::printf("version=%s language=%s compatibility=%d\n", version.toLocal8Bit().constData(),
                language.toLocal8Bit().constData(), compatibility ? 1 : 0);
    if (check.state != StartCheck::Ready) {
        std::fprintf(stderr, "%s\n", check.message.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
