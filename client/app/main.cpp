#include "appfolder.h"
#include "clientprompts.h"
#include "displaystart.h"
#include "mainwindow.h"
#include "scriptedprompter.h"
#include "startupargs.h"
#include "startupsettings.h"
#include "startuptrace.h"
#include "teardown.h"
#include "terminationwatcher.h"

#include <crashdumpfilter.h>
#include <updatelock.h>

#include <QApplication>
#include <QIcon>
#include <QTextCodec>
#include <QThreadPool>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// How long the start waits for an update that is running (BREVIX_UPDATE_WAIT_MS).
int UpdateWaitMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("BREVIX_UPDATE_WAIT_MS", &ok);
    return ok && value >= 0 ? value : 20000;
}

}  // namespace

int main(int argc, char** argv)
{
    StartupTrace::Mark("main");
    CrashDumpFilter::Install("RIZIVException");
    // A file size limit makes a write fail like a full disk; it never ends the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Both before the toolkit: "--version" needs no display, and a start without one ends
    // with a message instead of the toolkit's abort.
    if (DisplayStart::AsksVersion(argc, argv))
        return DisplayStart::PrintVersion(argc, argv);
    const std::string noDisplay = DisplayStart::Problem(argc, argv);
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(15);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto app = std::make_unique<QApplication>(argc, argv);
    StartupTrace::Mark("application");
    Q_INIT_RESOURCE(toolbaricon);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/toolbaricon/applogo.png")));

    AppFolder::Set(QCoreApplication::applicationDirPath());
    // No module is loaded while an updater replaces the modules, nor from a set an interrupted
    // install left mixed; and no file an install may replace is read before its install is
    // resolved (the outcome is told once the language is known).
    // The mark of the installer that started this client is not handed on to what it starts.
    const bool startedByInstaller = qEnvironmentVariableIsSet(InstallerStartedVariable);
    qunsetenv(InstallerStartedVariable);
    const StartCheck update = StartupSettings::CheckUpdateThenReadVersion(UpdateWaitMs(), startedByInstaller);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    auto args = std::make_unique<Json::Value>(ParseCommandLine(std::vector<std::string>(argv, argv + argc), [] {
        return GetDefaultAddress(AppFolder::SettingsFile(QStringLiteral("history")), AppFolder::ApplicationName());
    }));
    const Json::Value& ip = (*args)["ip"];
    const QString address = ip.isString() ? QString::fromUtf8(ip.asCString()) : QString();

    const QString language = StartupSettings::ReadLanguage();
    auto translator = std::make_unique<QTranslator>();
    translator->load(StartupSettings::GetLanguageFilePath(language));
    QCoreApplication::installTranslator(translator.get());
    // The file dialogs' own labels in the same language as their titles.
    auto toolkitTranslator = std::make_unique<QTranslator>();
    if (toolkitTranslator->load(StartupSettings::GetToolkitLanguageFilePath(language)))
        QCoreApplication::installTranslator(toolkitTranslator.get());
    StartupSettings::SetApplicationFont(language);

    const bool compatibilityMode =
        StartupSettings::ReadCompatibilityMode(StartupSettings::CompositingManagerRunning());

    const std::unique_ptr<ScriptedPrompter> scripted = ScriptedPrompter::FromEnvironment();
    if (scripted)
        Prompts::SetCurrent(scripted.get());

    if (update.state != StartCheck::Ready) {
        std::fprintf(stderr, "%s\n", update.message.toLocal8Bit().constData());
        std::fflush(stderr);
        Prompts::Current().Ask(ClientPrompts::UpdateNotice(update.message));
        Prompts::SetCurrent(nullptr);
        return update.state == StartCheck::UpdatedClientStarted ? 0 : 1;
    }

    auto termination = std::make_unique<TerminationWatcher>();
    StartupTrace::Mark("settings");
    auto* window = new MainWindow(address, compatibilityMode, argc, *args, nullptr);
    window->show();
    StartupTrace::Mark("main-window");

    const int code = QApplication::exec();
    delete window;
    Prompts::SetCurrent(nullptr);
    if (CTeardown::AnyLeftRunning()) {
        // A teardown step still runs (a stalled device call): it is left as it is, and the
        // process ends now rather than wait for it or unload what it runs in.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    termination.reset();
    toolkitTranslator.reset();
    translator.reset();
    args.reset();
    app.reset();
    return code;
}
