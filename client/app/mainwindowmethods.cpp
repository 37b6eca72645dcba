// The main window's published methods, its sub-dialogs and the prompts it
// answers for the view.
#include "mainwindow.h"

#include "aboutinfo.h"
#include "appfolder.h"
#include "chosenpaths.h"
#include "clientprompts.h"
#include "downloadmanager.h"
#include "filechooser.h"
#include "filemethods.h"
#include "historydialogholder.h"
#include "historyinfo.h"
#include "settingsdialog.h"
#include "speechservice.h"
#include "startupsettings.h"
#include "ttssetting.h"

#include <registmodule.h>

#include <foundation/ComMethod.h>
#include <foundation/FilePlace.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadItem>

// Runs f at once on the window's own thread; from any other thread it queues f there and blocks
// until it has run, which is what lets the callers' lambdas capture locals by reference. The
// thread test must come first, because a blocking queued call made from the window's own thread
// would wait on itself.
template <class F>
void MainWindow::OnGuiThread(F&& f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Each method object is kept in m_methods and registered with the bridge under the page's name for
// it. FSChooseFile and say are each registered twice under one name, once per overload, and each
// overload has its own list of argument names.
void MainWindow::PublishMethods()
{
    using Foundation::MakeComFunction;
    using Foundation::MakeComMethod;
    // Argument names for the bridge, listed in the order of the method's parameters: kSaveFile,
    // for instance, names FSSaveFile's fileName and then ext.
    static const char* const kExt[] = {"ext"};
    static const char* const kExtFolder[] = {"ext", "folder"};
    static const char* const kSaveFile[] = {"fileName", "ext"};
    static const char* const kColor[] = {"color"};
    static const char* const kFileName[] = {"fileName"};
    static const char* const kWrite[] = {"fileName", "item", "append"};
    static const char* const kText[] = {"text"};
    static const char* const kTextSeconds[] = {"text", "seconds"};
    static const char* const kUrl[] = {"url"};

    auto publish = [this](const char* name, Foundation::IComInterface* method) {
        m_methods.emplace_back(method);
        m_bridge->RegisterMethod(name, method);
    };
    publish("FSChooseDir", MakeComMethod(this, &MainWindow::FSChooseDir));
    // The cast picks the one-argument overload, since a pointer to an overloaded member does not
    // name one on its own. The next registration picks the two-argument overload.
    publish("FSChooseFile",
            MakeComMethod(this, static_cast<std::string (MainWindow::*)(std::string)>(&MainWindow::FSChooseFile), kExt));
    publish("FSChooseFile", MakeComMethod(this,
                                          static_cast<std::string (MainWindow::*)(std::string, std::string)>(
                                              &MainWindow::FSChooseFile),
                                          kExtFolder));
    publish("FSSaveFile", MakeComMethod(this, &MainWindow::FSSaveFile, kSaveFile));
    publish("setBackgroundColor", MakeComMethod(this, &MainWindow::setBackgroundColor, kColor));
    publish("creatFileToDevice", MakeComFunction(&creatFileToDevice, kFileName));
    publish("writeFileToDevice", MakeComFunction(&writeFileToDevice, kWrite));
    // The disk is never waited on by the GUI thread.
    m_bridge->AnswerOffGuiThread("creatFileToDevice");
    m_bridge->AnswerOffGuiThread("writeFileToDevice");
    // A device search answer of any size is planned off the GUI thread.
    m_bridge->AnswerOffGuiThread("aiSearchDownload");
    publish("say", MakeComMethod(this, static_cast<bool (MainWindow::*)(const char*)>(&MainWindow::say), kText));
    publish("say", MakeComMethod(this, static_cast<bool (MainWindow::*)(const char*, int)>(&MainWindow::say),
                                 kTextSeconds));
    publish("stopSay", MakeComMethod(this, &MainWindow::stopSay));
    publish("getAppArgs", MakeComMethod(this, &MainWindow::getAppArgs));
    publish("openUrlByBrowser", MakeComFunction(&openUrlByBrowser, kUrl));
}

namespace {

// A dialog opens in the folder it remembers while that folder exists, else in the home folder.
QString StartFolder(const QString& remembered)
{
    // Example: a remembered "/home/u/docs" that has since been removed, or an empty one, opens the
    // dialog in the home folder.
    return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

// A folder the page names comes first while it is an absolute path to a folder: it only places
// the dialog, the user still chooses.
QString StartFolder(const QString& named, const QString& remembered)
{
    // A relative name such as "docs", a name holding a NUL or a path to a file falls back to the
    // remembered folder. An accepted name is cleaned, so "/home/u/a/../b" opens at "/home/u/b".
    if (!named.isEmpty() && !named.contains(QChar(0)) && QDir::isAbsolutePath(named) && QFileInfo(named).isDir())
        return QDir::cleanPath(named);
    return StartFolder(remembered);
}

}  // namespace

std::string MainWindow::FSChooseDir()
{
    QString chosen;
    // The dialog and the update of the remembered folder both run on the GUI thread. When the user
    // cancels, chosen stays empty and an empty string goes back to the page.
    OnGuiThread([&] {
        chosen = FileChoosers::Current().ChooseDir(this, tr("Open Directory"), StartFolder(m_chooseDirFolder));
        if (chosen.isEmpty())
            return;
        // The remembered folder is the parent of the chosen folder, so after choosing
        // "/home/u/music" the next dialog opens in "/home/u". The chosen folder itself is
        // registered with ChosenPaths.
        m_chooseDirFolder = QFileInfo(QDir::cleanPath(chosen)).absolutePath();
        ChosenPaths::Instance().AllowFolder(chosen);
    });
    return chosen.toUtf8().toStdString();
}

std::string MainWindow::FSChooseFile(std::string ext)
{
    return FSChooseFile(std::move(ext), std::string());
}

std::string MainWindow::FSChooseFile(std::string ext, std::string folder)
{
    QString chosen;
    // The string is converted with its explicit length, so a NUL inside it survives into named and
    // makes StartFolder reject it.
    const QString named = QString::fromUtf8(folder.data(), int(folder.size()));
    OnGuiThread([&] {
        chosen = FileChoosers::Current().ChooseFile(this, tr("Open File"), StartFolder(named, m_chooseFileFolder),
                                                    QString::fromUtf8(ext.c_str()));
        if (chosen.isEmpty())
            return;
        // Chosen to be read: it grants no writing.
        m_chooseFileFolder = QFileInfo(chosen).absolutePath();
    });
    return chosen.toUtf8().toStdString();
}

std::string MainWindow::FSSaveFile(std::string fileName, std::string ext)
{
    // The page proposes a bare name only: anything else leaves the name empty, and the dialog
    // opens in the save-file folder whatever the page sent.
    const QString proposed = fileName.find('\0') == std::string::npos
                                 ? QString::fromUtf8(fileName.data(), static_cast<int>(fileName.size()))
                                 : QString();
    // Example: "report.txt" is proposed, and the dialog starts at the save-file folder plus
    // "/report.txt". A name holding a backslash, or one that IsPageFileName refuses, leaves only
    // the folder with a trailing slash.
    const bool bare = Foundation::IsPageFileName(QFile::encodeName(proposed).toStdString()) &&
                      !proposed.contains(QLatin1Char('\\'));
    QString chosen;
    OnGuiThread([&] {
        chosen = FileChoosers::Current().SaveFile(this, tr("Save As"),
                                                  StartFolder(m_saveFileFolder) + QLatin1Char('/') +
                                                      (bare ? proposed : QString()),
                                                  QString::fromUtf8(ext.c_str()));
        if (chosen.isEmpty())
            return;
        // A saved file, unlike an opened one, is registered with ChosenPaths, and only that one
        // file is registered, not its folder.
        m_saveFileFolder = QFileInfo(chosen).absolutePath();
        ChosenPaths::Instance().AllowFile(chosen);
    });
    return chosen.toUtf8().toStdString();
}

bool MainWindow::setBackgroundColor(int color)
{
    QString style;
    // Zero restores the background image. Any other value holds red in its lowest byte, then
    // green, then blue: 0x3366CC gives rgb(204,102,51). The method reports true in every case.
    if (color == 0) {
        style = QStringLiteral("QWidget{background-image:url(:/toolbaricon/background.png);}");
    } else {
        style = QStringLiteral("QWidget{background:rgb(%1,%2,%3);}")
                    .arg(color & 0xff)
                    .arg((color >> 8) & 0xff)
                    .arg((color >> 16) & 0xff);
    }
    OnGuiThread([&] { BackgroundWidget()->setStyleSheet(style); });
    return true;
}

Json::Value MainWindow::getAppArgs()
{
    return m_args;
}

bool MainWindow::say(const char* text)
{
    bool said = false;
    // A null text is said as an empty string. The result is the speech service's answer, read
    // after the blocking call returns.
    const QString words = QString::fromUtf8(text != nullptr ? text : "");
    OnGuiThread([&] { said = m_speech->say(words); });
    return said;
}

bool MainWindow::say(const char* text, int seconds)
{
    bool said = false;
    const QString words = QString::fromUtf8(text != nullptr ? text : "");
    OnGuiThread([&] { said = m_speech->say(words, seconds); });
    return said;
}

void MainWindow::stopSay()
{
    OnGuiThread([&] { m_speech->stopSay(); });
}

bool MainWindow::OnCertificateError(const QWebEngineCertificateError& error)
{
    // The prompt's answer is returned as is. The prompt is given whether the error may be
    // overridden and the host of the failing URL.
    return ClientPrompts::AskCertificateError(error.isOverridable(), error.url().host());
}

DownloadManager* MainWindow::EnsureDownloads(QWidget* parent)
{
    // The manager is created once, with the parent of the first call: a download request creates
    // it without a parent, while opening the download list first makes it the window's child.
    // Later calls keep whichever came first.
    if (m_downloads == nullptr) {
        m_downloads = new DownloadManager(AppFolder::SettingsFile(QStringLiteral("downloadmanager")), parent);
        m_downloads->setModal(true);
    }
    return m_downloads;
}

void MainWindow::downloadRequested(QWebEngineDownloadItem* download)
{
    if (download == nullptr)
        return;
    // Never over an existing file.
    const QString path = DownloadManager::uniqueFileName(
        QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
    // The unique path is split back into folder and name, so the item saves at exactly that path.
    const QFileInfo target(path);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());

    // Any answer other than Save cancels the item. On Save the manager takes the item before it is
    // accepted, and the toolbar indicator stays set until the download list is shown.
    if (Prompts::Current().Ask(ClientPrompts::DownloadQuestion(target.fileName(), this)) != QMessageBox::Save) {
        download->cancel();
        return;
    }
    EnsureDownloads(nullptr)->download(download);
    download->accept();
    Toolbar()->SetDownloadIndicator(1);
}

void MainWindow::PrepareSubDialog()
{
    if (IsToolbarAutoHide())
        HideToolbar();
}

QDialog* MainWindow::HistoryDialog() const
{
    return m_history->Dialog();
}

void MainWindow::ShowHistory()
{
    // A history dialog that is still open is closed first, so each opening shows the history list
    // as it is now.
    m_history->Close();
    PrepareSubDialog();
    m_history->Open(GetHistoryList(), this);
}

void MainWindow::SubDialogClosed()
{
    m_history->Close();
}

void MainWindow::ShowAbout()
{
    PrepareSubDialog();
    if (m_about == nullptr) {
        // The dialog is created once. The version comes through a callback, so it is the value
        // StartupSettings keeps at the moment the dialog asks.
        m_about = new aboutInfo(this, [] { return StartupSettings::SetupVersion(); });
        m_about->setModal(true);
    }
    m_about->show();
}

void MainWindow::ShowDownload()
{
    PrepareSubDialog();
    EnsureDownloads(this)->show();
    Toolbar()->SetDownloadIndicator(0);
}

void MainWindow::ShowTTSSettings()
{
    PrepareSubDialog();
    m_speech->settingsDialog(this)->show();
}

void MainWindow::ShowSettings()
{
    PrepareSubDialog();
    if (m_settings == nullptr) {
        // The dialog is created once, with the compatibility mode of that moment.
        m_settings = new Settings(IsCompatibilityMode(), this);
        m_settings->setModal(true);
        // Looked up at each change: a dialog opened before the first page
        // load still reaches the modules once they are loaded.
        connect(m_settings.data(), &Settings::SetGPUEnable, this, [this](bool enable) {
            // With no bridge yet, the change reaches only the settings file the dialog has already
            // written.
            if (m_bridge != nullptr)
                m_bridge->GPUEnableChange(enable);
        });
    }
    m_settings->show();
}
