/*
 * Downloads an attachment from a local server through a real web view into a folder that already
 * holds a file of the same name. The settings file names the target folder, while the profile's
 * own download path points at a different folder, so the expected path shows which of the two
 * wins. The connected handler gives each request a free name via DownloadManager::uniqueFileName,
 * hands the item to the list, then accepts it. The test waits on statusChanged until its third
 * argument reports success, then checks the row, both files' contents and the row's size text.
 */
#include "attachmentserver.h"
#include "eventwait.h"
#include "downloadmanager.h"
#include "downloadwidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Served as the attachment and compared byte for byte with the downloaded file; its 32 bytes give
// the expected "32 bytes" info text.
const QByteArray Body = "downloaded through the web view\n";

// ASSERT_TRUE in a void helper only returns from the helper, so the calling test records the
// failure but keeps running.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so the comparison fails instead of
    // throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(WebDownloadTest, LandsUnderAFreeNameBesideAnExistingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("suggested"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("target"));
    writeFile(dir.filePath("target/report.txt"), "keep me");
    // Written in its own scope so the QSettings is destroyed, and its values reach the file,
    // before DownloadManager reads it.
    const QString settingsFile = dir.filePath("config/downloadmanager.ini");
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue("downloadmanager/downloadDirectory", dir.filePath("target"));
    }

    AttachmentServer server(Body);
    // Port 0 lets the system choose any free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    QWebEngineProfile profile;  // off the record
    profile.setDownloadPath(dir.filePath("suggested"));
    QWebEnginePage page(&profile);
    QWebEngineView view;
    view.setPage(&page);

    DownloadManager list(settingsFile);
    QSignalSpy status(&list, &DownloadManager::statusChanged);
    // What the main window does with a confirmed download.
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &list,
                     [&list](QWebEngineDownloadItem* item) {
                         // With target/report.txt present, the free name for report.txt is
                         // expected to be "report (1).txt", as the checks below require.
                         const QString free = DownloadManager::uniqueFileName(
                             QDir(item->downloadDirectory()).filePath(item->downloadFileName()));
                         item->setDownloadDirectory(QFileInfo(free).absolutePath());
                         item->setDownloadFileName(QFileInfo(free).fileName());
                         list.download(item);
                         item->accept();
                     });

    view.load(server.Address());
    // Generous: the web engine starts and loads slowly on a busy machine.
    ASSERT_TRUE(testsupport::WaitWithEvents([&] {
        // Argument 2 of the last emitted statusChanged carries the download's status.
        return !status.isEmpty() && status.last().at(2).toInt() == DownloadManager::DownloadSucceeded;
    }, 120000));

    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.row(0)->file().absoluteFilePath().toStdString(),
              dir.filePath("target/report (1).txt").toStdString());
    EXPECT_EQ(readFile(dir.filePath("target/report (1).txt")).toStdString(), Body.toStdString());
    // The existing file must keep its content, proving the download did not overwrite it.
    EXPECT_EQ(readFile(dir.filePath("target/report.txt")).toStdString(), "keep me");
    EXPECT_TRUE(list.row(0)->downloadedSuccessfully());
    EXPECT_EQ(list.row(0)->infoText().toStdString(), QString("%1 bytes").arg(Body.size()).toStdString());
}

}  // namespace
