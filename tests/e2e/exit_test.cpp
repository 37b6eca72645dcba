// The real Brevix, headless, on the generated demo device: a page starts live video in three
// windows, a recording on the device, a local file, a window recording, a download and talk,
// and the client is closed while all of them run. It must end normally with code 0.
#include "brevixrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int PicturesIn(const QByteArray& journal, int window)
{
    const QByteArray prefix = "frame " + QByteArray::number(window) + ' ';
    int count = 0;
    for (const QByteArray& line : journal.split('\n'))
        count += line.startsWith(prefix);
    return count;
}

// Bytes of the ".rkv" files in the folder.
qint64 RkvBytes(const QString& folder)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.rkv")}, QDir::Files))
        bytes += file.size();
    return bytes;
}

// The demo device's first recording of the channel, with its file in the device folder.
bool DemoRecording(int channel, Json::Value* recording, QString* file)
{
    const QString folder = QStringLiteral(DEMO_DEVICES_DIR "/demo/");
    Json::Value device;
    if (!Json::Reader().parse(ReadFile(folder + QStringLiteral("device.json")).toStdString(), device))
        return false;
    for (const Json::Value& r : device["recordings"]) {
        if (r["channel"].asInt() == channel && r["stream"].asString() == "Main") {
            for (const char* key : {"channel", "length", "startTime", "endTime", "filePath"})
                (*recording)[key] = r[key];
            *file = folder + QString::fromStdString(r["file"].asString());
            return true;
        }
    }
    return false;
}

Json::Value Reply(int id, const Json::Value& result)
{
    Json::Value reply(Json::objectValue);
    reply["id"] = id;
    reply["result"] = result;
    return reply;
}

// The exit page, saving into the folder; empty when the demo device lacks its recordings.
QByteArray ExitPage(const QTemporaryDir& folder)
{
    Json::Value download, local;
    QString downloadFile, localFile;
    if (!DemoRecording(0, &download, &downloadFile) || !DemoRecording(1, &local, &localFile))
        return QByteArray();
    QByteArray page = ReadFile(QStringLiteral(E2E_EXIT_PAGE));
    page.replace("@FOLDER@", folder.path().toUtf8())
        .replace("@FILE@", localFile.toUtf8())
        .replace("@RECORDING@", QByteArray::fromStdString(Json::FastWriter().write(download)).trimmed());
    return page;
}

// Starts the exit page on the demo device and waits until every window shows pictures and
// the window recording and the download have data.
void StartAndWaitForData(BrevixRun& run, const QTemporaryDir& folder)
{
    ASSERT_TRUE(run.PrepareDemoPlay(QStringLiteral(E2E_CAPTURE_SORQUIN), QStringLiteral(DEMO_DEVICES_DIR)));
    ASSERT_TRUE(run.ChooseFolder(folder.path()));  // the user chose it in an earlier run
    const QString journal = run.Journal();
    ASSERT_TRUE(run.Start());
    const QList<QByteArray> results = run.WaitForResults(kPageLimitMs);
    ASSERT_EQ(results.size(), 1) << "the page posted nothing";
    PageAnswers answers;
    ASSERT_TRUE(SplitAnswers(results.first(), answers)) << results.first().toStdString();
    // Logged in; each window started; recording, the first download job and talk started.
    for (const Json::Value& reply : {Reply(1, 0), Reply(3, true), Reply(5, true), Reply(7, true), Reply(9, true),
                                     Reply(11, true), Reply(12, true), Reply(13, 0), Reply(14, true)})
        EXPECT_EQ(answers.replies[reply["id"].asInt()], Styled(reply)) << results.first().toStdString();

    // Every window shows pictures, and the window recording and the download have data,
    // before the client goes.
    const QString downloads = folder.filePath(QStringLiteral("download"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray pictures = ReadFile(journal);
            for (int window : {0, 1, 2, 3, 5}) {
                if (PicturesIn(pictures, window) < 10)
                    return false;
            }
            return RkvBytes(folder.path()) > 0 && RkvBytes(downloads) > 0;
        },
        kPageLimitMs))
        << ReadFile(journal).count('\n') << " pictures, " << RkvBytes(folder.path()) << " bytes recorded, "
        << RkvBytes(downloads) << " bytes downloaded";
}

TEST(ExitEndToEnd, ClosingTheClientWhileVideoRecordingDownloadAndTalkRunEndsCleanly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray page = ExitPage(folder);
    ASSERT_FALSE(page.isEmpty());
    BrevixRun run(page);
    StartAndWaitForData(run, folder);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(run.Stop()) << "Brevix did not end cleanly";
}

// Starts the exit page as StartAndWaitForData does, then has the device stop sending
// mid-stream: its next data blocks are held for good, so a stop of a stream waits for ever.
void StartAndHoldTheData(std::unique_ptr<BrevixRun>& run, const QTemporaryDir& folder)
{
    const QString hold = folder.filePath(QStringLiteral("hold"));
    const QByteArray page = ExitPage(folder);
    ASSERT_FALSE(page.isEmpty());
    run = std::make_unique<BrevixRun>(page);
    run->SetEnv(QStringLiteral("QUILLNET_HOLD_DATA_FILE"), hold);
    StartAndWaitForData(*run, folder);
    if (::testing::Test::HasFatalFailure())
        return;
    QFile(hold).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(hold + QStringLiteral(".held")).count('\n') >= 3; },
                                kPageLimitMs))
        << "the device never held a block";
}

// Closes the client, which must end with code 0 within the exit budget whatever the device does.
void ExitWithinTheBudget(BrevixRun& run, const char* what)
{
    QElapsedTimer exiting;
    exiting.start();
    EXPECT_TRUE(run.Stop(60000)) << "Brevix did not end cleanly";
    const qint64 took = exiting.elapsed();
    std::printf("exit with %s: %lld ms\n", what, static_cast<long long>(took));
    EXPECT_LT(took, 10000) << "the exit waited for the stalled device";
}

// While live video, a recording and a download run, the device stops sending: closing the
// client still ends it within the exit budget.
TEST(ExitEndToEnd, ClosingTheClientWhileTheDeviceHoldsItsDataEndsWithinTenSeconds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::unique_ptr<BrevixRun> run;
    StartAndHoldTheData(run, folder);
    if (HasFatalFailure())
        return;
    ExitWithinTheBudget(*run, "the device's data held");
}

// With the device's data held, a logout from the page waits for it, asked asynchronously or
// synchronously; meanwhile the page's synchronous "getAppArgs" answers at once (and, beside an
// asynchronous logout, another window's speed change too: a synchronous one takes its turn
// after a synchronous logout), and closing the client still ends it within the exit budget.
TEST(ExitEndToEnd, ALogoutHeldByTheDeviceHoldsNoOtherCallAndTheExitStillEnds)
{
    for (const char* logout : {"async", "sync"}) {
        SCOPED_TRACE(logout);
        const bool async = std::strcmp(logout, "async") == 0;
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        std::unique_ptr<BrevixRun> run;
        StartAndHoldTheData(run, folder);
        if (HasFatalFailure())
            return;

        run->Server().SetFile("/stall", logout);
        ASSERT_TRUE(QTest::qWaitFor([&] { return run->Server().Results().size() >= 2; }, kPageLimitMs))
            << "the page's calls got no answer while the logout waited";
        const std::string posted = run->Server().Results().at(1).toStdString();
        Json::Value texts, stall;
        ASSERT_TRUE(Json::Reader().parse(posted, texts) && texts.isArray() && texts.size() == 1u) << posted;
        ASSERT_TRUE(Json::Reader().parse(texts[0].asString(), stall)) << posted;
        std::printf("while the %s logout waited: %s\n", logout, Json::FastWriter().write(stall).c_str());
        EXPECT_FALSE(stall["logoutAnswered"].asBool()) << "the logout did not wait for the held data";
        // Generous bounds on a loaded machine; a call held up by the logout waits as long as it.
        for (const char* method : {"getAppArgs", "setSpeed"}) {
            if (!async && std::strcmp(method, "setSpeed") == 0)
                continue;
            EXPECT_GT(stall["answered"][method].asInt(), 0) << method;
            EXPECT_LT(stall["worst"][method].asInt(), 3000) << method;
        }
        ExitWithinTheBudget(*run, async ? "an asynchronous logout held by the device"
                                        : "a synchronous logout held by the device");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
