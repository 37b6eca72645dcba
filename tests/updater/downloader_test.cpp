#include "downloadmanager.h"
#include "folderpaths.h"
#include "httpserver.h"
#include "qstringprint.h"
#include "smallfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/file.h>

namespace {

const int kTestTimeoutMs = 500;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Download(const QString& url, const QString& path)
{
    DownloadManager manager;
    manager.SetDataTimeout(kTestTimeoutMs);
    return manager.GetAndWait(QUrl(url, QUrl::TolerantMode), path, false, true);
}

QByteArray Body(int size)
{
    QByteArray body;
    for (int i = 0; i < size; ++i)
        body.append(static_cast<char>('a' + i % 26));
    return body;
}

// Every failure must leave what was there before; only a complete 2xx body replaces it.
TEST(DownloaderTest, OnlyACompleteAnswerReplacesTheTarget)
{
    const QByteArray body = Body(4000);
    const struct {
        const char* name;
        HttpRoute route;
        bool ok;
    } cases[] = {
        {"complete", {200, body, HttpRoute::Mode::Complete}, true},
        {"empty body", {200, QByteArray(), HttpRoute::Mode::Complete}, true},
        {"slow but steady", {200, body, HttpRoute::Mode::Trickle}, true},
        {"not found", {404, "error page", HttpRoute::Mode::Complete}, false},
        {"server error", {500, "error page", HttpRoute::Mode::Complete}, false},
        {"redirect", {302, "moved", HttpRoute::Mode::Complete}, false},
        {"closed half-way", {200, body, HttpRoute::Mode::CloseMidway}, false},
        {"stalled half-way", {200, body, HttpRoute::Mode::StallMidway}, false},
        {"no answer", {200, body, HttpRoute::Mode::Silent}, false},
    };
    LoopbackHttpServer server;
    QTemporaryDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/files/f%1.bin").arg(++n);
        server.SetRoute(path, c.route);
        const QString target = dir.filePath(QStringLiteral("f%1.bin").arg(n));
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("installed");
        old.close();

        EXPECT_EQ(Download(server.Url(path), target), c.ok) << c.name;
        EXPECT_EQ(ReadAll(target), c.ok ? c.route.body : QByteArray("installed")) << c.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), n) << c.name << ": temporary file left";
    }
}

// The disk fills up during the download: the old file stays and nothing half-written is left.
TEST(DownloaderTest, FullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    SmallFileSystem small;
    QString why;
    if (!small.Mount(dir.filePath(QStringLiteral("small")), 1 << 20, &why))
        GTEST_SKIP() << "no small file system: " << why.toStdString();
    const QString target = dir.filePath(QStringLiteral("small/module.so"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("installed");
    old.close();
    ASSERT_TRUE(small.FillLeaving(200 * 1024));
    LoopbackHttpServer server;
    server.SetFile(QStringLiteral("/module.so"), Body(300000));

    EXPECT_FALSE(Download(server.Url(QStringLiteral("/module.so")), target));
    EXPECT_EQ(ReadAll(target), QByteArray("installed"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("small"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A download far larger than memory should need: the reply's buffer is bounded, so the
// process stays small however large the file.
TEST(DownloaderTest, LargeDownloadKeepsMemoryBounded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "freed memory stays resident in the address sanitizer's quarantine";
#endif
    const qint64 size = 300LL * 1000 * 1000;
    const qint64 boundKib = 64 * 1024;
    LoopbackHttpServer server;
    HttpRoute route;
    route.mode = HttpRoute::Mode::Generated;
    route.size = size;
    server.SetRoute(QStringLiteral("/big.bin"), route);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.bin"));

    QProcess fetch;
    fetch.start(QStringLiteral(UPDATER_FETCH_PATH), {server.Url(QStringLiteral("/big.bin")), target});
    ASSERT_TRUE(fetch.waitForFinished(110000));
    EXPECT_EQ(fetch.exitCode(), 0) << fetch.readAllStandardError().toStdString();
    const QByteArray output = fetch.readAllStandardOutput();
    const int at = output.indexOf("peak-rss-kib ");
    ASSERT_GE(at, 0) << output.toStdString();
    const qint64 peakKib = output.mid(at + 13).trimmed().split('\n').value(0).toLongLong();
    EXPECT_GT(peakKib, 0);
    EXPECT_LT(peakKib, boundKib) << "peak resident size " << peakKib << " KiB";

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), size);
    for (const qint64 position : {qint64(0), qint64(65535), qint64(65536), size / 2 + 12345, size - 1}) {
        ASSERT_TRUE(file.seek(position));
        char byte = 0;
        ASSERT_TRUE(file.getChar(&byte));
        EXPECT_EQ(byte, GeneratedByte(position)) << position;
    }
}

// A link planted at the target is replaced by the downloaded file; what it leads to is never
// written, whether a file, a missing file or a folder.
TEST(DownloaderTest, ALinkAtTheTargetIsReplacedNotWrittenThrough)
{
    LoopbackHttpServer server;
    server.SetFile(QStringLiteral("/module.so"), "server bytes");
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside + QStringLiteral("/folder"));
    QFile victim(outside + QStringLiteral("/victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("not the server's");
    victim.close();
    QDir().mkpath(dir.filePath(QStringLiteral("download")));
    const char* const targets[] = {"victim", "missing", "folder"};
    for (const char* pointsTo : targets) {
        const QString link = dir.filePath(QStringLiteral("download/") + QLatin1String(pointsTo));
        ASSERT_TRUE(QFile::link(outside + QLatin1Char('/') + QLatin1String(pointsTo), link));
        EXPECT_TRUE(Download(server.Url(QStringLiteral("/module.so")), link)) << pointsTo;
        EXPECT_FALSE(QFileInfo(link).isSymLink()) << pointsTo;
        EXPECT_EQ(ReadAll(link), QByteArray("server bytes")) << pointsTo;
    }
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/victim")), QByteArray("not the server's"));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/missing")));
    EXPECT_TRUE(QDir(outside + QStringLiteral("/folder")).isEmpty());
}

// The folder a download goes to is judged by opening it from the download folder, and the file
// is written in the folder so opened: a folder that is a link, or a path with "..", is refused;
// a link another program swaps in after the judgement changes nothing.
TEST(DownloaderTest, TheFolderJudgedIsTheFolderWrittenIn)
{
    LoopbackHttpServer server;
    server.SetFile(QStringLiteral("/module.so"), "server bytes");
    const struct {
        const char* what;
        const char* file;       // below the test's folder; the root is "download"
        const char* linked;     // a folder replaced by a link to outside: before the judgement, or
        bool afterJudgement;    // after it (the folder moved to "<name>.judged")
        const char* landed;     // where the file is then, or null when refused
    } cases[] = {
        {"a sub-folder swapped for a link", "download/plugins/m.so", "download/plugins", true,
         "download/plugins.judged/m.so"},
        {"the download folder swapped for a link", "download/m.so", "download", true, "download.judged/m.so"},
        {"a sub-folder that is a link", "download/plugins/m.so", "download/plugins", false, nullptr},
        {"a missing folder below a link", "download/plugins/deep/m.so", "download/plugins", false, nullptr},
        {"a \"..\" component", "download/../outside/m.so", nullptr, false, nullptr},
        {"a path beside the root", "downloads/m.so", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QDir().mkpath(dir.filePath(QStringLiteral("download/plugins")));
        QDir().mkpath(dir.filePath(QStringLiteral("downloads")));
        const auto swap = [&] {
            const QString folder = dir.filePath(QLatin1String(c.linked));
            ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".judged")));
            ASSERT_TRUE(QFile::link(outside, folder));
        };
        if (c.linked && !c.afterJudgement)
            swap();
        const FileFolder into(dir.filePath(QLatin1String(c.file)), dir.filePath(QStringLiteral("download")),
                              Foundation::MissingFolders::Make);
        EXPECT_EQ(into.IsOpen(), c.landed != nullptr);
        if (c.linked && c.afterJudgement)
            swap();
        EXPECT_EQ(DownloadFileInto(server.Url(QStringLiteral("/module.so")), into.Descriptor(),
                                   dir.filePath(QLatin1String(c.file)), kTestTimeoutMs),
                  c.landed != nullptr);
        if (c.landed) {
            EXPECT_EQ(ReadAll(dir.filePath(QLatin1String(c.landed))), QByteArray("server bytes"));
        }
        EXPECT_TRUE(QDir(outside).isEmpty());
    }
}

// A process killed in the middle of a download leaves its temporary file ("module.so.part",
// or a numbered form when that name was taken); the next download of the same file removes
// it, but never one another process is still writing, a link of that name or a file of another
// name.
TEST(DownloaderTest, TemporaryFilesOfAKilledDownloadAreRemovedByTheNext)
{
    LoopbackHttpServer server;
    server.SetRoute(QStringLiteral("/stalls.so"), {200, Body(4000), HttpRoute::Mode::StallMidway});
    server.SetFile(QStringLiteral("/module.so"), "server bytes");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("module.so"));

    QProcess fetch;
    fetch.start(QStringLiteral(UPDATER_FETCH_PATH), {server.Url(QStringLiteral("/stalls.so")), target});
    QElapsedTimer waited;
    waited.start();
    while (!server.Requests().contains(QStringLiteral("/stalls.so")) && waited.elapsed() < 30000)
        QThread::msleep(10);
    ASSERT_TRUE(server.Requests().contains(QStringLiteral("/stalls.so")));
    fetch.kill();
    ASSERT_TRUE(fetch.waitForFinished(30000));

    const auto make = [&](const char* name) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name;
        file.write("partial");
    };
    make("module.so.part");        // abandoned
    make("module.so (1).part");    // being written by a live process
    make("other.so.part");         // another file's
    make("module.so.partial");     // not a temporary name
    make("outside");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("module.so (2).part"))));
    QFile live(dir.filePath(QStringLiteral("module.so (1).part")));
    ASSERT_TRUE(live.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(live.handle(), LOCK_EX), 0);

    ASSERT_TRUE(Download(server.Url(QStringLiteral("/module.so")), target));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    EXPECT_EQ(left, QStringList({"module.so", "module.so (1).part", "module.so (2).part", "module.so.partial",
                                 "other.so.part", "outside"}));
    EXPECT_EQ(ReadAll(target), QByteArray("server bytes"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("outside"))), QByteArray("partial"));
}

// A small update as the server may send it: chunked, with a chunk extension and a trailer.
const QByteArray kChunkedHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
const QByteArray kChunkedBody("5;name=x\r\nhello\r\n6\r\n world\r\n0\r\nChecked: yes\r\n\r\n");

// An answer counts only when it ended as HTTP ends it: the last chunk and its trailer, or the
// Content-Length reached. Cut anywhere, closed or reset, it never replaces the target, and a
// whole one always does.
TEST(DownloaderTest, AnAnswerCountsOnlyWhenItEndedAsTheProtocolSays)
{
    struct Case {
        QString name;
        HttpRoute route;
        bool ok;
    };
    QList<Case> cases;
    const QByteArray chunked = kChunkedHead + kChunkedBody;
    cases.append({QStringLiteral("chunked whole"), {200, chunked, HttpRoute::Mode::Raw}, true});
    cases.append({QStringLiteral("chunked whole, then reset"), {200, chunked, HttpRoute::Mode::RawReset}, true});
    for (int cut = kChunkedHead.size(); cut < chunked.size(); ++cut) {
        const QString at = QString::fromLatin1(chunked.mid(kChunkedHead.size(), cut - kChunkedHead.size()).toPercentEncoding());
        cases.append({QStringLiteral("chunked closed after \"%1\"").arg(at), {200, chunked.left(cut), HttpRoute::Mode::Raw},
                      false});
        cases.append({QStringLiteral("chunked reset after \"%1\"").arg(at),
                      {200, chunked.left(cut), HttpRoute::Mode::RawReset}, false});
    }
    const QByteArray lengthHead("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n");
    cases.append({QStringLiteral("length reached"), {200, lengthHead + "hello world", HttpRoute::Mode::Raw}, true});
    cases.append({QStringLiteral("length short, closed"), {200, lengthHead + "hello worl", HttpRoute::Mode::Raw}, false});
    cases.append({QStringLiteral("length short, reset"), {200, lengthHead + "hello", HttpRoute::Mode::RawReset}, false});
    cases.append({QStringLiteral("head cut"), {200, "HTTP/1.1 200 OK\r\nContent-Len", HttpRoute::Mode::Raw}, false});
    cases.append({QStringLiteral("reset before any answer"), {200, QByteArray(), HttpRoute::Mode::RawReset}, false});
    cases.append({QStringLiteral("no length: its end cannot be told"),
                  {200, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world", HttpRoute::Mode::Raw}, false});
    cases.append({QStringLiteral("chunk longer than its size"),
                  {200, kChunkedHead + "2\r\nhello\r\n0\r\n\r\n", HttpRoute::Mode::Raw}, false});

    LoopbackHttpServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("module.so"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        server.SetRoute(QStringLiteral("/module.so"), c.route);
        EXPECT_EQ(Download(server.Url(QStringLiteral("/module.so")), target), c.ok);
        EXPECT_EQ(ReadAll(target), c.ok ? QByteArray("hello world") : QByteArray("old"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("module.so")});
    }
}

TEST(DownloaderTest, FileNameAndFolder)
{
    LoopbackHttpServer server;
    server.SetFile(QStringLiteral("/dir/name.bin"), "named");
    server.SetFile(QStringLiteral("/dir/"), "index");
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    DownloadManager manager;
    // No path: the URL's file name in the current folder, "download" when it has none.
    EXPECT_TRUE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("//dir/name.bin"))), QString(), false, true));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("name.bin"))), QByteArray("named"));
    EXPECT_TRUE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("/dir/"))), QString(), false, true));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("download"))), QByteArray("index"));

    // One missing folder level is made; two are not.
    EXPECT_TRUE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("/dir/name.bin"))),
                                   dir.filePath(QStringLiteral("new/x.bin")), false, true));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("new/x.bin"))), QByteArray("named"));
    EXPECT_FALSE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("/dir/name.bin"))),
                                    dir.filePath(QStringLiteral("a/b/x.bin")), false, true));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a/b/x.bin"))));
    QDir::setCurrent(previous);
    EXPECT_EQ(server.Requests().size(), 3);   // a target that cannot be opened sends nothing
}

TEST(DownloaderTest, BusyManagerRefusesWhenAskedTo)
{
    LoopbackHttpServer server;
    server.SetRoute(QStringLiteral("/slow"), HttpRoute{200, Body(800), HttpRoute::Mode::Trickle});
    QTemporaryDir dir;
    DownloadManager manager;
    QSignalSpy finished(&manager, &DownloadManager::downloadFinished);
    ASSERT_TRUE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("/slow"))), dir.filePath(QStringLiteral("a")),
                                   false, false));
    EXPECT_FALSE(manager.GetAndWait(QUrl(server.Url(QStringLiteral("/slow"))), dir.filePath(QStringLiteral("b")),
                                    true, true));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // The first download goes on and completes.
    EXPECT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("a"))), Body(800));
}

} // namespace
