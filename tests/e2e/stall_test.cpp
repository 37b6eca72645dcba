// The real Brevix, headless, on the generated demo device, with four live windows, while the
// device stops answering: it holds its next data blocks, or its next stream opens, for good.
// Whatever the page or the user does then (enters another address, lays out sixteen windows,
// logs out, starts a window on another stream), the page's own calls go on: "getAppArgs" is
// answered at once, a login to a second, healthy device and another window's call are answered
// too, and the client still ends when asked. The limits below are bounds on hangs.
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
#include <string>

namespace {

QString AppBin(const char* name)
{
    return QStringLiteral(BREVIX_APP_DIR "/") + QString::fromLatin1(name);
}

// The demo device, and a copy of it on port 37778 (the second device).
bool TwoDevices(const QString& devices, const QString& scratch)
{
    if (!CopyBuiltDemoDevice(scratch, [](Json::Value& config) { config["port"] = 37778; }))
        return false;
    return QDir().mkpath(devices) && QDir().rename(scratch + QStringLiteral("/demo"), devices + QStringLiteral("/second"))
           && CopyBuiltDemoDevice(devices);
}

struct Stall
{
    const char* what;  // what the page does as the device stalls (see stallpage.html)
    const char* hold;  // the variable of the device's hold: its data or its opens
};

class StalledDevice : public ::testing::TestWithParam<Stall>
{
};

TEST_P(StalledDevice, ThePageTheOtherDeviceAndTheExitGoOn)
{
    const Stall& stall = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString devices = work.filePath(QStringLiteral("devices"));
    ASSERT_TRUE(TwoDevices(devices, work.filePath(QStringLiteral("scratch"))));
    const QString hold = work.filePath(QStringLiteral("hold"));

    const QByteArray page = ReadFile(QStringLiteral(E2E_STALL_PAGE));
    ASSERT_FALSE(page.isEmpty());
    BrevixRun run(page);
    run.Server().AddFile("/second", page, "text/html; charset=utf-8");
    ASSERT_TRUE(run.PrepareDemoPlay(AppBin("libSorquin.so"), devices));
    ASSERT_TRUE(QFile::link(QStringLiteral(E2E_PROBE_MODULE), run.AppFolder() + QStringLiteral("/libHadrune.so")));
    run.SetEnv(QString::fromLatin1(stall.hold), hold);
    ASSERT_TRUE(run.Start());

    const QList<QByteArray>& results = run.WaitForResults(kPageLimitMs);
    ASSERT_EQ(results.size(), 1) << "the page posted nothing";
    PageAnswers answers;
    ASSERT_TRUE(SplitAnswers(results.first(), answers)) << results.first().toStdString();
    // Logged in, laid out, every window started.
    for (int id = 1; id <= 10; ++id) {
        Json::Value reply;
        ASSERT_TRUE(Json::Reader().parse(answers.replies[id], reply)) << "no reply " << id;
        EXPECT_TRUE(id == 1 ? reply["result"] == 0 : reply["result"] == true) << answers.replies[id];
    }

    QFile(hold).open(QIODevice::WriteOnly);
    const bool dataHeld = std::string(stall.hold) == "QUILLNET_HOLD_DATA_FILE";
    if (dataHeld) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(hold + QStringLiteral(".held")).count('\n') >= 3; },
                                    kPageLimitMs))
            << "the device never held a block";
    }
    run.Server().SetFile("/stall", stall.what);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.Server().Results().size() >= 2; }, kPageLimitMs))
        << "the page's calls got no answer while the device stalled";
    if (!dataHeld) {
        EXPECT_FALSE(ReadFile(hold + QStringLiteral(".held")).isEmpty()) << "the device held no open";
    }

    const std::string posted = run.Server().Results().at(1).toStdString();
    Json::Value texts, measured;
    ASSERT_TRUE(Json::Reader().parse(posted, texts) && texts.isArray() && texts.size() == 1u) << posted;
    ASSERT_TRUE(Json::Reader().parse(texts[0].asString(), measured)) << posted;
    std::printf("%s, %s: %s", stall.what, stall.hold, Json::FastWriter().write(measured).c_str());
    EXPECT_GT(measured["appArgsAnswered"].asInt(), 0);
    EXPECT_LT(measured["worstAppArgs"].asInt(), 3000) << "getAppArgs waited for the device";
    EXPECT_EQ(measured["login"], 0) << "the second device's login failed";
    EXPECT_LT(measured["loginMs"].asInt(), 10000) << "the second device's login waited for the stalled one";
    EXPECT_LT(measured["resolutionMs"].asInt(), 10000) << "another window's call waited for the stalled device";

    QElapsedTimer exiting;
    exiting.start();
    EXPECT_TRUE(run.Stop(60000)) << "Brevix did not end cleanly";
    std::printf("exit: %lld ms\n", static_cast<long long>(exiting.elapsed()));
    EXPECT_LT(exiting.elapsed(), 15000) << "the exit waited for the stalled device";
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledDevice,
                         ::testing::Values(Stall{"address", "QUILLNET_HOLD_DATA_FILE"},
                                           Stall{"layout", "QUILLNET_HOLD_OPEN_FILE"},
                                           Stall{"logout", "QUILLNET_HOLD_DATA_FILE"},
                                           Stall{"window", "QUILLNET_HOLD_OPEN_FILE"}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.what); });

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
