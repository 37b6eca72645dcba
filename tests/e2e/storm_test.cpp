// The real Brevix, headless, on the generated demo device: a page starts live video in six of
// the sixteen windows and logs out and in again, all asynchronously, round after round, then
// the client is closed. Five runs: each must answer every request, answer a synchronous call
// within 3 s meanwhile, and end normally with code 0 and no crash report.
#include "brevixrun.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kRuns = 5;
constexpr int kStormSeconds = 10;

TEST(StormEndToEnd, LiveStartsRacingLogoutsThenExitEndCleanlyFiveTimes)
{
    QByteArray page = ReadFile(QStringLiteral(E2E_STORM_PAGE));
    page.replace("@SECONDS@", QByteArray::number(kStormSeconds));
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BrevixRun brevix(page);
        ASSERT_TRUE(brevix.PrepareDemoPlay(QStringLiteral(E2E_CAPTURE_SORQUIN), QStringLiteral(DEMO_DEVICES_DIR)));
        ASSERT_TRUE(brevix.Start());
        const QList<QByteArray> results = brevix.WaitForResults(kPageLimitMs);
        ASSERT_EQ(results.size(), 1) << "the page posted nothing";
        PageAnswers answers;
        ASSERT_TRUE(SplitAnswers(results.first(), answers)) << results.first().toStdString();
        ASSERT_EQ(answers.others.size(), 1u) << results.first().toStdString();
        Json::Value outcome;
        ASSERT_TRUE(Json::Reader().parse(answers.others.front(), outcome)) << answers.others.front();
        EXPECT_GT(outcome["rounds"].asInt(), 1) << answers.others.front();
        EXPECT_EQ(outcome["answered"], outcome["sent"]) << "requests left unanswered: " << answers.others.front();
        // Generous on a loaded machine: a synchronous call that waits for the storm's device
        // calls takes as long as they do.
        EXPECT_LT(outcome["longestSyncMs"].asInt(), 3000) << answers.others.front();
        std::printf("run %d: %s\n", run, answers.others.front().c_str());
        EXPECT_TRUE(brevix.Stop()) << "Brevix did not end cleanly";
        EXPECT_EQ(brevix.CrashDumps(), 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
