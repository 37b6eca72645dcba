// The watermark check against a recording player: the port it opens, the feed, the
// progress and result events, stopping, and what the library's callback reports.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include "TestHost.h"
#include "fakeplay.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "watermark.h"

namespace snaptest {
namespace {

using Tolvane::CWatermark;

// {pos, total, status} of a "WaterMarkPos" event.
struct Pos {
    // Compared field by field so EXPECT_EQ can check whole event lists, including their order and
    // length.
    int pos, total, status;
    bool operator==(const Pos& o) const { return pos == o.pos && total == o.total && status == o.status; }
};

// Lets gtest print a failing Pos as {pos,total,status} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Pos& p)
{
    return out << "{" << p.pos << "," << p.total << "," << p.status << "}";
}

// The calls the check is expected to make on port 90 while opening it, in this order. Tests append
// the closing calls, or cut the list where a call fails.
const std::vector<std::string> kOpenCalls = {
    "PLAY_SetStreamOpenMode(90,1)",          "PLAY_OpenStream(90,null,0,102400)", "PLAY_SetDisplayCallBack(90,null,null)",
    "PLAY_SetDecCallBack(90,null)",          "PLAY_Play(90,null)",                "PLAY_SetWaterMarkCallBackEx(90,fn,user)",
};

// Polls done every 2 ms and gives up once the summed sleeps pass timeoutMs. Time spent inside
// done() is not counted, so a slow predicate can make the real wait longer than timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    for (int waited = 0; !done(); waited += 2) {
        if (waited > timeoutMs) {
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

class WatermarkTest : public ::testing::Test {
protected:
    // The fake player is reset before the host exists, so its recorded calls start empty. The
    // logger and the resolve table are in place before the service object is created. The service
    // is queried only after the loaded notice, and SetUp stops there if no CWatermark is
    // registered.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        fakeplay::Reset();
        m_host = std::make_unique<testsupport::TestHost>();
        Tolvane::SetUpModuleLogger(m_host->Context());
        fakeplay::FillResolveTable(*m_host);
        CWatermark::CreateSvrObject(m_host->Context(), "");
        m_host->EmitImplComLoaded();
        check = m_host->QueryService<CWatermark>(Foundation::TypeName::CWatermark);
        ASSERT_TRUE(check);
    }

    // Stops any running check before the service pointer is dropped. The host's methods and
    // objects are cleared next. Held input is let go so stuck feeds can return, then module tasks
    // are drained. The host is destroyed last, because the feeds still reach the player through it
    // until then.
    void TearDown() override
    {
        if (check) {
            check->StopVerifyWatermark();
        }
        check.reset();
        m_host->EmitImplComPreRelease();
        m_host->ClearMethods();
        m_host->ClearObjects();
        // The feeds call the player through the host: they end before it goes.
        fakeplay::HoldInput(false);
        EXPECT_TRUE(Tolvane::DrainModuleTasks());
        Tolvane::SetModuleLogger(nullptr);
        m_host.reset();
    }

    // Writes size bytes of the pattern i*7 (truncated to char) into the temporary folder and
    // returns the full path. The size is cast to int, so it must fit in an int.
    std::string WriteFile(const std::string& name, qint64 size)
    {
        const QString path = m_folder.path() + "/" + QString::fromStdString(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(int(size), '\0');
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = char(i * 7);
        }
        file.write(bytes);
        return path.toStdString();
    }
    // The temporary folder's path. It and everything in it, including pipes and subfolders, go
    // away with the fixture.
    std::string Folder() const { return m_folder.path().toStdString(); }

    // The "result" member of the method's reply.
    Json::Value Call(const std::string& method, const std::string& params)
    {
        // Parse failures are reported with the raw reply text. The returned value is itself an
        // object whose own "result" holds 1 or 0 and whose "params" carries extra data.
        Json::Value reply;
        const std::string text = m_host->CallMethod(method, params);
        EXPECT_TRUE(Foundation::JsonParse(text, reply)) << text;
        return Foundation::JsonMember(reply, "result");
    }
    // Goes through the host's method dispatch with {"fullPath": path}, like a page would.
    Json::Value Start(const std::string& path)
    {
        Json::Value params(Json::objectValue);
        params["fullPath"] = path;
        return Call("StartVerifyWatermark", Foundation::JsonFastText(params));
    }
    // Runs a whole check of the file.
    void Check(const std::string& path)
    {
        // The start must be accepted with 1. WaitForCheck then blocks until the feed ends, so the
        // events are complete when the test reads them.
        EXPECT_EQ(Start(path)["result"], Json::Value(1));
        check->WaitForCheck();
        EXPECT_FALSE(check->IsRunning());
    }

    // Scans every text the host has sent since the last ClearSentTexts, in sending order. It keeps
    // the "params" of each one whose "event" equals name; texts that do not parse are skipped.
    std::vector<Json::Value> Events(const std::string& name)
    {
        std::vector<Json::Value> events;
        for (const std::string& text : m_host->SentTexts()) {
            Json::Value event;
            if (Foundation::JsonParse(text, event) && Foundation::JsonMember(event, "event") == Json::Value(name)) {
                events.push_back(Foundation::JsonMember(event, "params"));
            }
        }
        return events;
    }
    // Turns each "WaterMarkPos" event into a Pos, for example {"pos":40,"total":100,"status":0}
    // into {40,100,0}.
    std::vector<Pos> Positions()
    {
        std::vector<Pos> positions;
        for (const Json::Value& p : Events("WaterMarkPos")) {
            positions.push_back({Foundation::JsonToInt(p["pos"]), Foundation::JsonToInt(p["total"]),
                                 Foundation::JsonToInt(p["status"])});
        }
        return positions;
    }

    testsupport::TestHost& Host() { return *m_host; }

    // Public so tests can call the service directly (WaitForCheck, IsRunning, FoundEntries),
    // bypassing the host's JSON dispatch.
    Foundation::CSharedPtr<CWatermark> check;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<testsupport::TestHost> m_host;
};

TEST_F(WatermarkTest, WholeFileIsFedThroughPortNinetyWithProgress)
{
    // 10000 bytes go in as 4096 + 4096 + 1808. The percent is truncated: 4096*100/10000 = 40 and
    // 8192*100/10000 = 81. The last block gives 100 with status 1, and a clean run sends no
    // WaterMarkInfo.
    Check(WriteFile("rec.rkv", 10000));

    std::vector<std::string> expected = kOpenCalls;
    expected.push_back("PLAY_Stop(90)");
    expected.push_back("PLAY_CloseStream(90)");
    EXPECT_EQ(fakeplay::Calls(), expected);
    EXPECT_EQ(fakeplay::AcceptedBlocks(), (std::vector<int32_t>{4096, 4096, 1808}));
    EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {40, 100, 0}, {81, 100, 0}, {100, 100, 1}}));
    EXPECT_TRUE(Events("WaterMarkInfo").empty());
}

TEST_F(WatermarkTest, ProgressIsSentOnlyWhenThePercentChanges)
{
    // 300 blocks make the percent k*100/300. It changes only every third block, giving 0..99 with
    // status 0 (100 events) plus the final {100,100,1}, so 101 in all.
    Check(WriteFile("long.rkv", 4096 * 300));
    EXPECT_EQ(fakeplay::AcceptedBlocks().size(), 300u);
    const std::vector<Pos> positions = Positions();
    ASSERT_EQ(positions.size(), 101u);
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(positions[i], (Pos{int(i), 100, 0}));
    }
    EXPECT_EQ(positions.back(), (Pos{100, 100, 1}));
}

TEST_F(WatermarkTest, FileProblemsAreReportedWithTheirStatus)
{
    struct Case {
        const char* what;
        std::string path;
        Pos expected;
    };
    // Status -3 is expected for a path that cannot be opened, and -2 for a file with no bytes. In
    // each case no block is fed, yet the port is still stopped and closed last.
    const Case cases[] = {
        {"missing file", Folder() + "/absent.rkv", {0, 100, -3}},
        {"empty file", WriteFile("empty.rkv", 0), {0, 100, -2}},
        {"empty path", "", {0, 100, -3}},
    };
    for (const Case& c : cases) {
        // Each case starts with fresh player calls and sent texts, so its events are judged alone.
        fakeplay::Reset();
        Host().ClearSentTexts();
        Check(c.path);
        EXPECT_EQ(Positions(), std::vector<Pos>{c.expected}) << c.what;
        EXPECT_TRUE(fakeplay::AcceptedBlocks().empty()) << c.what;
        const std::vector<std::string> calls = fakeplay::Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "PLAY_Stop(90)") << c.what;
        EXPECT_EQ(calls.back(), "PLAY_CloseStream(90)") << c.what;
    }
}

// Only a regular file is read, and opening never waits: a named pipe (here with a writer
// waiting for it) and a folder are unreadable, and the next check starts at once.
TEST_F(WatermarkTest, PathsThatAreNoRegularFileAreUnreadable)
{
    // The writer blocks in open() until some reader opens the pipe. If the check opened it for
    // reading, the writer would be released; the test expects the check to reject it at once
    // instead.
    const std::string pipe = Folder() + "/pipe.rkv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&pipe] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);  // waits for a reader
        if (fd >= 0) {
            ::close(fd);
        }
    });
    const std::string folder = Folder() + "/folder.rkv";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // Both paths must end at once with {0,100,-3} and no fed block.
    for (const std::string& path : {pipe, folder}) {
        SCOPED_TRACE(path);
        fakeplay::Reset();
        Host().ClearSentTexts();
        Check(path);
        EXPECT_EQ(Positions(), (std::vector<Pos>{Pos{0, 100, -3}}));
        EXPECT_TRUE(fakeplay::AcceptedBlocks().empty());
    }
    // Lets the writer go: a reader of our own opens the pipe.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) {
        ::close(reader);
    }
    Host().ClearSentTexts();
    Check(WriteFile("after.rkv", 100));
    EXPECT_EQ(Positions().back(), (Pos{100, 100, 1}));
}

TEST_F(WatermarkTest, PortThatDoesNotOpenEndsTheCheckWithAFailure)
{
    // Each pass fails one open call by its name (the text before '('). The recorded calls must
    // stop at that call, followed only by PLAY_CloseStream (no PLAY_Stop), and the check ends with
    // -3.
    for (size_t failing = 0; failing < kOpenCalls.size(); ++failing) {
        const std::string name = kOpenCalls[failing].substr(0, kOpenCalls[failing].find('('));
        fakeplay::Reset();
        fakeplay::FailFunction(name);
        Host().ClearSentTexts();
        Check(WriteFile("rec.rkv", 5000));

        std::vector<std::string> expected(kOpenCalls.begin(), kOpenCalls.begin() + failing + 1);
        expected.push_back("PLAY_CloseStream(90)");
        EXPECT_EQ(fakeplay::Calls(), expected) << name;
        EXPECT_TRUE(fakeplay::AcceptedBlocks().empty()) << name;
        EXPECT_EQ(Positions(), std::vector<Pos>{(Pos{0, 100, -3})}) << name;
    }

    // A host without the player library at all.
    Host().ClearSentTexts();
    // Removing these two resolved functions leaves the host without the player library; the check
    // must still end with -3 rather than run.
    for (const char* name : {"PLAY_SetStreamOpenMode", "PLAY_CloseStream"}) {
        Host().SetFunction("play", name, nullptr);
    }
    Check(WriteFile("rec.rkv", 5000));
    EXPECT_EQ(Positions(), std::vector<Pos>{(Pos{0, 100, -3})});
}

TEST_F(WatermarkTest, StopEndsTheFeedWithTheLastPercent)
{
    const std::string path = WriteFile("rec.rkv", 4096 * 3);
    // With 3 blocks of 4096, the first two give 33 and 66 percent (4096*100/12288 = 33). The third
    // is refused over and over, so the check stays running until stopped.
    fakeplay::SetInputBudget(2);  // the third block is refused until the check stops
    EXPECT_EQ(Start(path)["result"], Json::Value(1));
    // At least 3 refusals show the feed is stuck on the third block.
    ASSERT_TRUE(WaitFor([] { return fakeplay::RefusedInputs() >= 3; }));
    EXPECT_TRUE(check->IsRunning());

    const std::string other = WriteFile("other.rkv", 100);
    Json::Value busy(Json::objectValue);
    busy["result"] = 0;
    busy["params"] = Json::Value();
    // A second start while one runs is answered with result 0 and null params and does not disturb
    // the first.
    EXPECT_EQ(Start(other), busy)
        << "a check is running";

    Json::Value stopped = Call("StopVerifyWatermark", "{}");
    EXPECT_EQ(stopped["result"], Json::Value(1));
    EXPECT_TRUE(stopped.isMember("params") && stopped["params"].isNull());
    check->WaitForCheck();
    EXPECT_FALSE(check->IsRunning());
    // A stop repeats the last percent reached, 66, with status -1.
    EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {33, 100, 0}, {66, 100, 0}, {66, 100, -1}}));
    EXPECT_EQ(fakeplay::AcceptedBlocks(), (std::vector<int32_t>{4096, 4096}));
    EXPECT_EQ(fakeplay::Calls().back(), "PLAY_CloseStream(90)");

    // The next check runs normally.
    fakeplay::SetInputBudget(-1);
    Host().ClearSentTexts();
    Check(other);
    // 100 bytes fit in one block, so progress jumps from 0 straight to 100.
    EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {100, 100, 1}}));
}

// A player stuck inside the feed call: one that gives the call back when its port is closed,
// and one that keeps it through the close (until the test lets it go).
struct StuckPlayer {
    // Used as the instance's test name suffix.
    const char* name;
    // True when the player keeps the feed call even after its port is closed.
    bool throughClose;
};

// Runs each TEST_P once per StuckPlayer given to INSTANTIATE_TEST_SUITE_P.
class WatermarkStuckTest : public WatermarkTest, public ::testing::WithParamInterface<StuckPlayer> {};

// A start after a stop answers at once; its feed waits for the stuck one, closes the port
// under it, and runs once the port is free, or reports the file unreadable when the player
// keeps the port.
TEST_P(WatermarkStuckTest, StartAfterAStopDoesNotWaitForTheStuckFeed)
{
    // HoldInput(true, keeps) makes the player hold the first feed call; keeps decides whether
    // closing the port returns it.
    const bool keeps = GetParam().throughClose;
    fakeplay::HoldInput(true, keeps);
    EXPECT_EQ(Start(WriteFile("rec.rkv", 4096 * 3))["result"], Json::Value(1));
    // Exactly one held input means the first feed is inside the player's input call.
    ASSERT_TRUE(WaitFor([] { return fakeplay::HeldInputs() == 1; }));
    check->StopVerifyWatermark();

    EXPECT_EQ(Start(WriteFile("other.rkv", 100))["result"], Json::Value(1));
    // The player still holds port 90, so the second feed cannot open it. It reports -3 without a
    // second PLAY_OpenStream. Only after the hold is let go does the first feed end with -1.
    if (keeps) {
        ASSERT_TRUE(check->WaitForCheck());
        EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {0, 100, -3}}));
        EXPECT_EQ(fakeplay::HeldInputs(), 1) << "the player still keeps the first feed";
        std::vector<std::string> calls = fakeplay::Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "PLAY_OpenStream(90,null,0,102400)"), 1);
        // Let go, the first feed ends as stopped.
        fakeplay::HoldInput(false);
        ASSERT_TRUE(Tolvane::DrainModuleTasks());
        EXPECT_EQ(Positions().back(), (Pos{0, 100, -1}));
    } else {
        // The first feed gets its call back when its port is closed under it.
        ASSERT_TRUE(WaitFor([this] { return Positions().size() >= 2; }));
        EXPECT_EQ(Positions()[1], (Pos{0, 100, -1}));
        fakeplay::HoldInput(false);
        ASSERT_TRUE(check->WaitForCheck());
        EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {0, 100, -1}, {0, 100, 0}, {100, 100, 1}}));
        EXPECT_EQ(fakeplay::AcceptedBlocks(), (std::vector<int32_t>{100}));
    }
    // Whichever way the feeds end, the watermark callback is no longer registered with the player.
    EXPECT_FALSE(fakeplay::HasWaterMarkCallBack());
}

// The page's release while the feed is stuck returns at once; a callback the library still
// makes reaches a check that is alive and sends nothing; the feed ends when the player lets
// it go, and the port is closed.
TEST_P(WatermarkStuckTest, ReleaseDoesNotWaitForTheStuckFeed)
{
    // The service pointer and methods are dropped first, so only ClearObjects remains to release
    // the check. It runs on its own thread so a hang shows up as a failed WaitFor rather than a
    // stuck test.
    const bool keeps = GetParam().throughClose;
    fakeplay::HoldInput(true, keeps);
    EXPECT_EQ(Start(WriteFile("rec.rkv", 4096 * 3))["result"], Json::Value(1));
    ASSERT_TRUE(WaitFor([] { return fakeplay::HeldInputs() == 1; }));

    check.reset();
    Host().ClearMethods();
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        Host().ClearObjects();
        released.store(true);
    });
    EXPECT_TRUE(WaitFor([&] { return released.load(); })) << "the release waits for the stuck feed";
    if (keeps) {
        // The port is closed under the feed, and the player still keeps the call.
        ASSERT_TRUE(WaitFor([] {
            const std::vector<std::string> calls = fakeplay::Calls();
            return std::count(calls.begin(), calls.end(), "PLAY_CloseStream(90)") == 1;
        }));
        EXPECT_EQ(fakeplay::HeldInputs(), 1);
        // The player's thread was already under way with a report for the check.
        EXPECT_EQ(fakeplay::FireLastWaterMark("ACME", 4, 1, 0, 0), 0);
        EXPECT_EQ(fakeplay::FireLastWaterMark("", 0, 2, 0, 0), 0);
        EXPECT_FALSE(Tolvane::DrainModuleTasks(std::chrono::milliseconds(10)));
        fakeplay::HoldInput(false);
    }
    releaser.join();
    ASSERT_TRUE(Tolvane::DrainModuleTasks());

    // Only the first progress event exists: nothing is sent after the release, not even a stop
    // status.
    EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}})) << "no event after the release";
    EXPECT_TRUE(Events("WaterMarkInfo").empty());
    EXPECT_TRUE(fakeplay::AcceptedBlocks().empty());
    EXPECT_FALSE(fakeplay::HasWaterMarkCallBack());
    EXPECT_EQ(fakeplay::Calls().back(), "PLAY_CloseStream(90)");
}

// The lambda names each instance after StuckPlayer::name, e.g.
// Players/WatermarkStuckTest.…/KeepsTheCall.
INSTANTIATE_TEST_SUITE_P(Players, WatermarkStuckTest,
                         ::testing::Values(StuckPlayer{"ReturnsOnClose", false}, StuckPlayer{"KeepsTheCall", true}),
                         [](const ::testing::TestParamInfo<StuckPlayer>& info) { return info.param.name; });

TEST_F(WatermarkTest, StopBeforeAnyProgressReportsMinusOne)
{
    // Every input is refused, so the feed never passes 0 percent; stopping it reports {0,100,-1}.
    fakeplay::SetInputOpen(false);
    EXPECT_EQ(Start(WriteFile("rec.rkv", 100))["result"], Json::Value(1));
    ASSERT_TRUE(WaitFor([] { return fakeplay::RefusedInputs() >= 1; }));
    check->StopVerifyWatermark();
    check->WaitForCheck();
    EXPECT_EQ(Positions(), (std::vector<Pos>{{0, 100, 0}, {0, 100, -1}}));
}

TEST_F(WatermarkTest, CallbackReportsTheFirstTextAndEveryFault)
{
    // The feed never progresses, so the watermark callback stays registered while the test fires
    // reports into it.
    fakeplay::SetInputOpen(false);  // the check stays running while the library reports
    EXPECT_EQ(Start(WriteFile("rec.rkv", 100))["result"], Json::Value(1));
    ASSERT_TRUE(WaitFor([] { return fakeplay::HasWaterMarkCallBack(); }));

    // The expected time text is built below from these same seconds in local time, so the test
    // does not depend on the time zone.
    const int64_t when = 1700000000;
    const std::string longText(256, 'L');
    const std::string longestText(255, 'M');
    struct Call {
        const char* buffer;
        int32_t length;
        int32_t kind;
        int32_t flag;
    };
    // Only the first text, ACME, sends an event; repeats and later texts are just recorded as
    // entries. Texts with flag 1, a null buffer, a negative length, more than 255 bytes, or kind 0
    // or 7 are dropped. Kinds 2 to 6 are faults, and each sends an event even with flag 1.
    const Call calls[] = {
        {"ACME", 4, 1, 0},
        {"ACME", 4, 1, 0},                       // known text: no event
        {"OTHER\0junk", 10, 1, 0},               // kept as "OTHER", no event
        {"FLAGGED", 7, 1, 1},                    // not a text report
        {longText.c_str(), 256, 1, 0},           // too long
        {longestText.c_str(), 255, 1, 0},        // kept
        {nullptr, 4, 1, 0},
        {"ACME", -1, 1, 0},
        {"X", 1, 0, 0},
        {"X", 1, 7, 0},
        {"", 0, 2, 0},
        {"", 0, 3, 0},
        {"", 0, 4, 0},
        {"", 0, 5, 0},
        {"", 0, 6, 1},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(fakeplay::FireWaterMark(c.buffer, c.length, c.kind, c.flag, when), 0);
    }

    std::tm parts{};
    const std::time_t seconds = when;
    // localtime_r fills parts without the shared static buffer std::localtime uses.
    localtime_r(&seconds, &parts);
    char time[64];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &parts);

    const std::vector<Json::Value> infos = Events("WaterMarkInfo");
    // One text event plus five faults. For fault i, errNo counts faults 1 to 5 and errType equals
    // the fired kind, i + 1. The text event carries an empty time.
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[0]["waterMark"], Json::Value("ACME"));
    EXPECT_EQ(infos[0]["waterMarkNo"], Json::Value(1));
    EXPECT_EQ(infos[0]["errNo"], Json::Value(0));
    EXPECT_EQ(infos[0]["errType"], Json::Value(1));
    EXPECT_EQ(infos[0]["time"], Json::Value(""));
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(infos[i]["waterMark"], Json::Value(""));
        EXPECT_EQ(infos[i]["waterMarkNo"], Json::Value(0));
        EXPECT_EQ(infos[i]["errNo"], Json::Value(i));
        EXPECT_EQ(infos[i]["errType"], Json::Value(i + 1));
        EXPECT_EQ(infos[i]["time"], Json::Value(time));
    }
    // Distinct accepted texts in arrival order, numbered from 1. The 255-byte text is third, so
    // its number is 3.
    const std::vector<CWatermark::Entry> found = check->FoundEntries();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "ACME");
    EXPECT_EQ(found[1].text, "OTHER");
    EXPECT_EQ(found[2].text, longestText);
    EXPECT_EQ(found[2].number, 3);

    // A new check starts counting afresh: its first text is reported again.
    check->StopVerifyWatermark();
    check->WaitForCheck();
    Host().ClearSentTexts();
    EXPECT_EQ(Start(WriteFile("next.rkv", 100))["result"], Json::Value(1));
    ASSERT_TRUE(WaitFor([] { return fakeplay::HasWaterMarkCallBack(); }));
    fakeplay::FireWaterMark("OTHER", 5, 1, 0, 0);
    fakeplay::FireWaterMark("", 0, 2, 0, when);
    const std::vector<Json::Value> again = Events("WaterMarkInfo");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["waterMark"], Json::Value("OTHER"));
    EXPECT_EQ(again[0]["waterMarkNo"], Json::Value(1));
    EXPECT_EQ(again[1]["errNo"], Json::Value(1));
    EXPECT_EQ(check->FoundEntries().size(), 1u);
}

TEST_F(WatermarkTest, ConcurrentStartsBeginOneCheck)
{
    fakeplay::SetInputOpen(false);
    const std::string path = WriteFile("rec.rkv", 100);
    // Each result starts at -1, so a thread that never wrote its slot would show up in neither
    // count below.
    std::vector<int> results(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // Calls the service directly from eight threads at once. Exactly one start may win, and
        // only one PLAY_OpenStream may be made.
        threads.emplace_back([&, i] { results[i] = Foundation::JsonToInt(check->StartVerifyWatermark(path)["result"]); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 7);
    check->StopVerifyWatermark();
    check->WaitForCheck();
    const std::vector<std::string> calls = fakeplay::Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PLAY_OpenStream(90,null,0,102400)"), 1);
}

TEST_F(WatermarkTest, MethodsTakeTheirNamedParameters)
{
    const Json::Value stopped = Call("StopVerifyWatermark", "{}");
    EXPECT_EQ(stopped["result"], Json::Value(1)) << "stopping while idle is fine";
    // A non-string fullPath does not match the method's parameters, so the host answers "Method
    // not exist" and the player is never touched.
    const std::string wrongType = Host().CallMethod("StartVerifyWatermark", R"({"fullPath":5})");
    EXPECT_NE(wrongType.find("Method not exist"), std::string::npos) << wrongType;
    EXPECT_TRUE(fakeplay::Calls().empty());
}

}  // namespace
}  // namespace snaptest
