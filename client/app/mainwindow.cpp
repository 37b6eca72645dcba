#include "mainwindow.h"

#include "startuptrace.h"

#include "aboutinfo.h"
#include "appfolder.h"
#include "chosenpaths.h"
#include "clientprompts.h"
#include "downloadmanager.h"
#include "historydialogholder.h"
#include "historyinfo.h"
#include "settingsdialog.h"
#include "speechservice.h"
#include "teardown.h"
#include "updatechecker.h"

#include "foundation/IniFile.h"

#include <cbrowser.h>
#include <modulemanager.h>
#include <registmodule.h>
#include <taskworker.h>

#include <ISorquin.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/Wait.h>
#include <foundation/WaitBudgets.h>
#include <tolvane/IDeviceMgr.h>

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include <algorithm>
#include <chrono>
#include <cstring>

std::atomic<int> MainWindow::s_requestCounter{0};

namespace {

const char kDefaultBackground[] = "QWidget{background:rgb(240,240,240);}";
// How long the page waits for the update check: well past the checker's own download
// deadlines, so only a checker that hangs is cut off.
constexpr int kCheckerWaitMs = 60000;

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme()
        && a.host(QUrl::FullyDecoded) == b.host(QUrl::FullyDecoded) && a.port() == b.port();
}

// A switch's truth: given bare, or with any non-empty value.
bool SwitchIsSet(const Json::Value& args, const char* key)
{
    const Json::Value* value = args.isObject() ? args.find(key, key + std::strlen(key)) : nullptr;
    if (value == nullptr)
        return false;
    if (value->isBool())
        return value->asBool();
    if (value->isString())
        return !value->asString().empty();
    return !value->isNull();
}

// A switch's value as a decimal integer; 0 when it is not one.
bool SwitchNumber(const Json::Value& args, const char* key, int& number)
{
    const Json::Value* value = args.isObject() ? args.find(key, key + std::strlen(key)) : nullptr;
    if (value == nullptr)
        return false;
    number = value->isString() ? QString::fromStdString(value->asString()).toInt() : 0;
    return true;
}

}  // namespace

MainWindow::MainWindow(const QString& address, bool compatibilityMode, int argc, Json::Value args,
                       QWidget* parent)
    : MainFrame(address, SwitchIsSet(args, "Hb"), compatibilityMode, parent)
    , m_args(std::move(args))
{
    m_worker = std::make_unique<CTaskWorker>();
    // Bound to the worker itself, which outlives this window when the modules are kept.
    m_hostContext.PostTask = fastdelegate::MakeDelegate(m_worker.get(), &CTaskWorker::PostTask);
    m_hostContext.SetCompatibilityFlag(compatibilityMode ? 1 : 0);
    m_checker = std::make_shared<UpdateChecker>(AppFolder::Path() + QStringLiteral("/Moltern"), kCheckerWaitMs);
    m_checkTarget = std::make_shared<CheckTarget>();
    m_checkTarget->window = this;

    ApplyStartGeometry(argc, m_args);
    BackgroundWidget()->setAttribute(Qt::WA_StyledBackground);

    StartupTrace::Mark("window-frame");
    m_view = new CBrowser(nullptr, 0);
    m_view->setCertificateErrorHandler(
        [this](const QWebEngineCertificateError& error) { return OnCertificateError(error); });
    SetCentralView(m_view);

    m_history = new HistoryDialogHolder(this);
    m_speech = new SpeechService(AppFolder::SettingsFile(QStringLiteral("ttsSettings")), this);

    connect(m_view->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            &MainWindow::downloadRequested);
    StartupTrace::Mark("web-engine-and-profile");
    connect(m_view, &CBrowser::urlChanged, this, &MainWindow::OnUrlchange);
    connect(m_view, &CBrowser::titleChanged, this, &MainWindow::OnTitleChanged);
    connect(m_view, &CBrowser::loadFinished, this, &MainWindow::OnLoadFinished);
    TopToolbar* toolbar = Toolbar();
    connect(toolbar, &TopToolbar::openUrl, this, &MainWindow::EnterDevice);
    connect(toolbar, &TopToolbar::closeUrl, this, &MainWindow::LeaveDevice);
    connect(toolbar, &TopToolbar::ShowHistory, this, &MainWindow::ShowHistory);
    connect(toolbar, &TopToolbar::ShowAbout, this, &MainWindow::ShowAbout);
    connect(toolbar, &TopToolbar::ShowDownload, this, &MainWindow::ShowDownload);
    connect(toolbar, &TopToolbar::ShowTTSSettings, this, &MainWindow::ShowTTSSettings);
    connect(toolbar, &TopToolbar::ShowSettings, this, &MainWindow::ShowSettings);
    connect(m_history, &HistoryDialogHolder::SelectUrl, this, &MainWindow::OnSelectURL);
    connect(this, &MainWindow::LoadURLSignal, this, &MainWindow::UpdateCheckAnswered, Qt::QueuedConnection);
    // The window module hears of moves, view activations and state changes
    // once it is loaded.
    connect(this, &MainFrame::WindowMoved, this, [this](int dx, int dy) {
        if (m_sorquin)
            m_sorquin->MoveWindows(dx, dy);
    });
    connect(this, &MainFrame::ViewActivated, this, [this] {
        if (m_sorquin)
            m_sorquin->ViewActivated();
    });
    connect(this, &MainFrame::WindowStateNotice, this, [this] {
        if (m_sorquin)
            m_sorquin->WindowStateChanged();
    });

    StartUp(!SwitchIsSet(m_args, "Hf"));

    SaveCacheCleanerSettings(AppFolder::Path(), AppFolder::ApplicationName(),
                             QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    toolbar->EnterDevice();

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    m_chooseDirFolder = desktop;
    m_chooseFileFolder = desktop;
    m_saveFileFolder = desktop;
}

MainWindow::~MainWindow()
{
    m_closing = true;
    {
        // Waits at most for a check handing its answer over, which only posts it.
        std::lock_guard<std::mutex> lock(m_checkTarget->lock);
        m_checkTarget->window = nullptr;
    }

    // One budget for the whole close: what the update check leaves of it goes to the modules.
    const auto exitEnd = Foundation::CDeadline::In(Foundation::Budget::kClose);

    // No update check may be left running when the modules go: one grace, taken from the exit
    // budget, for the checks to end; those killed then are reaped within the exit budget.
    m_checker->Shutdown(exitEnd.Within(Foundation::Budget::kUpdateCheckGrace), exitEnd);
    m_checks.Close(exitEnd.Left());

    // The modules' side goes in one ordered sequence off this thread, within one budget:
    // page requests, module tasks, streams, sessions, then the services and the modules. A
    // step that outlives the budget (a device that stalls) is left running, untouched, with
    // everything it reaches: the bridge, the modules and the worker stay.
    RegistModule* bridge = m_bridge;
    CTaskWorker* worker = m_worker.get();
    if (bridge != nullptr)
        disconnect(m_view, &CBrowser::request, bridge, &RegistModule::RPCcall);
    auto released = std::make_shared<std::atomic<bool>>(true);
    CTeardown teardown{exitEnd.Left()};
    if (bridge != nullptr)
        teardown.Add("page requests", [bridge] { bridge->StopRequests(); });
    teardown.Add("module tasks", [worker] { worker->Stop(); });
    if (m_sorquin) {
        // Each share goes inside its step: the module that made the service is unloaded later.
        teardown.Add("streams", [sorquin = std::move(m_sorquin)]() mutable {
            sorquin->ReleaseWindows();
            sorquin.reset();
        });
    }
    if (m_deviceMgr) {
        teardown.Add("sessions", [devices = std::move(m_deviceMgr)]() mutable {
            devices->LogoutDevice();
            devices.reset();
        });
    }
    if (bridge != nullptr)
        teardown.Add("services and modules", [bridge, released] { released->store(bridge->ReleaseComponents(true)); });
    const bool whole = teardown.Run();

    const bool kept = !whole || !released->load();
    if (m_bridge != nullptr) {
        if (kept) {
            // A request, a module task or a teardown step that outlived its deadline still
            // runs; the bridge, the modules it kept and the worker they post to stay for the
            // rest of the process, and so do this window's method objects. The view is gone.
            qWarning() << "MainWindow: the page bridge is kept: requests, module tasks or teardown steps still run";
            for (auto& method : m_methods)
                (void)method.release();
        } else {
            delete m_bridge;
        }
        m_bridge = nullptr;
    }
    m_methods.clear();

    delete m_view;

    delete m_settings.data();
    // The download list saves its rows, the speech settings their choices.
    delete m_downloads.data();
    delete m_speech;
    m_speech = nullptr;
    delete m_about.data();
    delete m_history;
    m_history = nullptr;

    // From here on the worker refuses posts, those of kept modules too. After a release that
    // kept the modules it waits no more; a task it did not see end still reaches it, so it stays.
    if (kept)
        m_worker->SetStopDeadline(std::chrono::milliseconds(0));
    if (!m_worker->Stop() || kept)
        (void)m_worker.release();
}

void MainWindow::ApplyStartGeometry(int argc, const Json::Value& args)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect shrunk = available.adjusted(50, 50, -50, -50);
    int x = 50;
    int y = 50;
    int width = shrunk.width();
    int height = shrunk.height();
    if (argc > 2) {
        SwitchNumber(args, "startX", x);
        SwitchNumber(args, "startY", y);
        SwitchNumber(args, "width", width);
        SwitchNumber(args, "height", height);
        const Json::Value* position = args.isObject() ? args.find("position", "position" + 8) : nullptr;
        if (position != nullptr && position->isString() && position->asString().size() >= 2) {
            const QString text = QString::fromStdString(position->asString());
            const QString inner = text.mid(1, text.size() - 2);
            x = inner.section(QLatin1Char(','), 0, 0).toInt();
            y = inner.section(QLatin1Char(','), 1, 1).toInt();
            width = inner.section(QLatin1Char(','), 2, 2).toInt();
            height = inner.section(QLatin1Char(','), 3, 3).toInt();
        }
    }
    resize(width, height);
    move(x, y);
}

void MainWindow::EnterDevice(TopToolbar::GoBtnStatus status, QUrl url)
{
    const int request = ++s_requestCounter;
    m_view->stop();
    if (status == TopToolbar::Stop) {
        Toolbar()->SetGoBtnStatus(TopToolbar::Refresh);
        return;
    }
    m_history->Close();
    m_loadingPending = true;
    Toolbar()->SetGoBtnStatus(TopToolbar::Stop);
    m_requestedUrl = url;
    // The page loads while the update check runs; the check's answer only decides the prompt.
    LoadPage(url);

    m_checks.Start(
        [checker = m_checker, target = m_checkTarget, request, url] {
            const int code = checker->Run(url);
            // A newer address was entered meanwhile, or the window is going.
            std::lock_guard<std::mutex> lock(target->lock);
            if (target->window != nullptr && request == s_requestCounter.load())
                emit target->window->LoadURLSignal(code, url);
        },
        "update check");
}

void MainWindow::UpdateCheckAnswered(int upgradeMode, QUrl url)
{
    StartupTrace::Mark("update-check");
    ShowUpgradePrompt(upgradeMode, url);
}

void MainWindow::LoadURL(int upgradeMode, QUrl url)
{
    ShowUpgradePrompt(upgradeMode, url);
    LoadPage(url);
}

void MainWindow::LoadPage(const QUrl& url)
{
    m_view->hide();
    StartupTrace::Mark("page-requested");
    m_view->load(url);
    m_view->show();

    // The first load makes the bridge and loads the modules while the web engine fetches the
    // page in its own processes: nothing of the page reaches this thread before it returns to
    // its event loop, and then the bridge and the methods are in place.
    if (m_bridge == nullptr) {
        ModuleManager::Instance()->SetModuleFolder(AppFolder::Path());
        m_bridge = new RegistModule(&m_hostContext, m_worker.get());
        if (StartupTrace::Enabled()) {
            // Before the bridge's own: the page's first request is marked before its answer.
            connect(m_view, &CBrowser::request, this, [] { StartupTrace::Mark("bridge"); });
            connect(m_bridge, &RegistModule::RPCResponseEvent, this, [] { StartupTrace::Mark("first-answer"); });
        }
        connect(m_view, &CBrowser::request, m_bridge, &RegistModule::RPCcall);
        connect(m_bridge, &RegistModule::RPCResponseEvent, m_view, &CBrowser::response);
        ChosenPaths::Instance().Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
        RegisterChosenPathsPolicy(m_bridge->Context());

        m_deviceMgr = Foundation::QueryHostService<Tolvane::IDeviceMgr>(m_bridge->Context(),
                                                                       Foundation::TypeName::IDeviceMgr);
        m_sorquin = Foundation::QueryHostService<ISorquin>(m_bridge->Context(), Foundation::TypeName::ISorquin);
        if (m_sorquin) {
            m_sorquin->SetBackgroundWidget(BackgroundWidget());
            m_sorquin->SetContentWidget(ContentWidget());
        }
        PublishMethods();
        InitGpuFlag();
        StartupTrace::Mark("modules");
    }
}

void MainWindow::ShowUpgradePrompt(int upgradeMode, const QUrl& url)
{
    if (upgradeMode != 1 && upgradeMode != 2 && upgradeMode != 3)
        return;
    if (Prompts::Current().Ask(ClientPrompts::UpgradeQuestion(upgradeMode, this)) != QMessageBox::Yes)
        return;
    AddToHistory(url);
    // Output goes nowhere, so the installer outlives this program's end.
    auto installer = std::make_unique<QProcess>();
    installer->setStandardOutputFile(QProcess::nullDevice());
    installer->setStandardErrorFile(QProcess::nullDevice());
    installer->start(AppFolder::Path() + QStringLiteral("/Salvent"), QStringList());
    Prompts::Current().Ask(ClientPrompts::DownloadingNotice(this));
    // Destroying the process object ends an installer still running.
}

void MainWindow::InitGpuFlag()
{
    IniFile config = IniFile::Read(AppFolder::SettingsFile(QStringLiteral("baseConfig")));
    bool gpu = config.value(QStringLiteral("Config/GPU_ENABLE"), false).toBool();
    if (IsCompatibilityMode() && gpu) {
        config.setValue(QStringLiteral("Config/GPU_ENABLE"), false);
        config.SaveOrReport();
        gpu = false;
    }
    m_bridge->GPUEnableChange(gpu);
}

void MainWindow::OnUrlchange(QUrl url)
{
    m_view->history()->clear();
    if (!SameOrigin(url, m_deviceUrl)) {
        m_deviceUrl = url;
        Toolbar()->SetUrlText(url.toString());
    }
}

void MainWindow::OnLoadFinished(bool ok)
{
    if (ok)
        m_pageLoaded = true;
    const QUrl current = m_view->url();
    if (!m_requestedUrl.isEmpty()) {
        if (!SameOrigin(current, m_requestedUrl))
            return;
        m_deviceUrl = m_requestedUrl;
        m_requestedUrl.clear();
    }
    if (!SameOrigin(current, m_deviceUrl)) {
        m_deviceUrl = current;
        Toolbar()->SetUrlText(current.toString());
    }
    Toolbar()->SetGoBtnStatus(TopToolbar::Refresh);
    AddToHistory(m_deviceUrl);
}

void MainWindow::AddToHistory(const QUrl& url)
{
    HistoryParam entry;
    entry.url = url;
    entry.time = QDateTime(QDate::currentDate(), QTime::currentTime());
    AddHistoryEntry(AppFolder::SettingsFile(QStringLiteral("history")), entry);
}

void MainWindow::OnTitleChanged(QString /*title*/)
{
    if (!m_loadingPending)
        return;
    // The old page's windows go here, in order with the new page's window calls: their
    // modes are handed to the closing threads. The logout waits on the device: it goes to the
    // device lane, ahead of the new page's device requests, and this thread goes on.
    if (m_sorquin)
        m_sorquin->ReleaseWindows();
    if (m_deviceMgr && m_bridge != nullptr
        && !m_bridge->StartOnDeviceLane([devices = m_deviceMgr] { devices->LogoutDevice(); }, "address change logout"))
        qWarning() << "MainWindow: the device lane refused the old page's logout";
    m_loadingPending = false;
    BackgroundWidget()->setStyleSheet(QString::fromLatin1(kDefaultBackground));
}

void MainWindow::LeaveDevice()
{
    m_pageLoaded = false;
}

void MainWindow::OnSelectURL(QUrl url)
{
    Toolbar()->SetUrlText(url.toString());
    Toolbar()->EnterDevice();
}

QList<HistoryParam> MainWindow::GetHistoryList()
{
    return ReadHistory(AppFolder::SettingsFile(QStringLiteral("history")), -1);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    MainFrame::closeEvent(event);
    // The frame's parts are windows of their own: they go with it.
    if (event->isAccepted())
        Container()->hide();
}
