// The local file play mode against the recording player: the calls it makes and their
// order, how the reader feeds a file and when it ends, and the control operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QFileInfo>

#include "localfakes.h"
#include "localplaymode.h"

namespace localtest {
namespace {

using Tolvane::CLocalPlayMode;
using Tolvane::IPlayMode;

// Drives CLocalPlayMode against the recording player library and checks the journal of calls it
// leaves: the open and close chains in order, how a failing open step unwinds, how the reader
// thread feeds a file in kBlock pieces, and how Pause, Resume, Step and SetSpeed move the play
// status. The reader ends only once the player reports no remaining bytes. Feeding runs on another
// thread, so tests poll with WaitUntil instead of checking at once. Tests write their files
// through WriteFile and reset the recording state between cases. Port 7 is the free port recplay
// hands out after a reset.
constexpr int kBlock = CLocalPlayMode::kBlockSize;

// Collects every status the mode passes to its handler. Get copies the list under the lock, so a
// test can compare it while the mode may still be reporting.
struct StatusLog {
    std::mutex mutex;
    std::vector<int> statuses;
    void On(IPlayMode*, IPlayMode::playStatus status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
};

// Close runs before delete, so a test that fails midway still stops the mode's reader and gives
// back its port. DeletingAnUnclosedModeStopsItsReaderAndPort checks the plain delete path on its
// own.
struct ModeDeleter {
    void operator()(CLocalPlayMode* mode) const
    {
        mode->Close();
        delete mode;
    }
};
using ModePtr = std::unique_ptr<CLocalPlayMode, ModeDeleter>;

class LocalModeTest : public LocalTest {
protected:
    // winID picks the window handle that PLAY_Play receives; the default 3 matches the
    // OpenCalls(7, 3) the tests expect.
    ModePtr NewMode(int winID = 3) { return ModePtr(new CLocalPlayMode(Context(), HandleOf(winID), false)); }

    // Plays a file whose reader ends at once (drained player) and waits for the end.
    void PlayToEnd(CLocalPlayMode* mode, const std::string& path)
    {
        // After a reset every port is drained, so PLAY_GetSourceBufferRemain answers 0 and the
        // reader stops once the file is fed. IsOpen then turns false, but the port stays held
        // until Close, as the first test shows by finding the close calls only after Close.
        ASSERT_TRUE(mode->PlayLocalFile(path.c_str()));
        ASSERT_TRUE(WaitUntil([&] { return !mode->IsOpen(); }));
    }

    // Content reads the file back from disk, so the fed bytes are compared with what WriteFile
    // really wrote.
    static std::vector<uint8_t> Bytes(const QByteArray& data) { return std::vector<uint8_t>(data.begin(), data.end()); }
    static QByteArray Content(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // The exact journal of a successful open, in order. AFailingOpenStepReleasesThePort cuts
    // prefixes from it, so the order of the entries is part of what is tested.
    std::vector<std::string> OpenCalls(int port, int winID)
    {
        const std::string p = std::to_string(port);
        return {"PLAY_GetFreePort()",
                "PLAY_OpenStream(" + p + ",null,0,15360000)",
                "PLAY_SetStreamOpenMode(" + p + ",1)",
                "PLAY_SetEngine(" + p + ",0,3)",
                "PLAY_Play(" + p + "," + testsupport::PointerText(HandleOf(winID)) + ")",
                "PLAY_EnableLargePicAdjustment(" + p + ",1)",
                "PLAY_SetPlaySpeed(" + p + ",1)",
                "PLAY_SetDemuxCallBack(" + p + ",cb,user)",
                "PLAY_SetVisibleDecodeCallBack(" + p + ",cb,user)",
                "PLAY_GetPictureSize(" + p + ")",
                "PLAY_SetPlayMethod(" + p + ",0,0,0,0)",
                "PLAY_SetDataCallBack(" + p + ",cb,user)",
                "PLAY_SetEncTypeChangeCallBackEx(" + p + ",cb,user)",
                "PLAY_SetColor(" + p + ",0,64,64,64,64)"};
    }
    // The close chain clears every callback first, then stops, closes the stream, resets the
    // source buffer and releases the port last. Tests compare this run of entries as one block.
    std::vector<std::string> CloseCalls(int port)
    {
        const std::string p = std::to_string(port);
        return {"PLAY_RigisterDrawFun(" + p + ",null,null)",
                "PLAY_SetVisibleDecodeCallBack(" + p + ",null,null)",
                "PLAY_SetDemuxCallBack(" + p + ",null,null)",
                "PLAY_SetDisplayCallBack(" + p + ",null,null)",
                "PLAY_SetDataCallBack(" + p + ",null,null)",
                "PLAY_SetEncTypeChangeCallBackEx(" + p + ",null,null)",
                "PLAY_Stop(" + p + ")",
                "PLAY_CloseStream(" + p + ")",
                "PLAY_ResetSourceBuffer(" + p + ")",
                "PLAY_ReleasePort(" + p + ")"};
    }
};

// Returns journal.size() when the entry is missing, so an EXPECT_LT against another index fails if
// either entry is absent. With last set it keeps scanning and returns the final match. Example: in
// {"a","b","a"}, "a" gives 0, "a" with last gives 2, and "c" gives 3.
size_t IndexOf(const std::vector<std::string>& journal, const std::string& entry, bool last = false)
{
    size_t found = journal.size();
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i] == entry) {
            found = i;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

TEST_F(LocalModeTest, OpensPlaysAndClosesInThePlayersOrder)
{
    const std::string path = WriteFile("a.rkv", 1000);
    ModePtr mode = NewMode(3);
    StatusLog statuses;
    mode->AttachStatus(IPlayMode::StatusHandler(&statuses, &StatusLog::On));

    PlayToEnd(mode.get(), path);
    // The InputData entries are left out because their number depends on the file size and the
    // block size.
    EXPECT_EQ(recplay::Player().JournalWithout({"PLAY_InputData"}), OpenCalls(7, 3));
    EXPECT_EQ(mode->GetPort(), 7);
    EXPECT_EQ(mode->GetChannel(), 0);
    EXPECT_EQ(mode->GetPlayStatus(), IPlayMode::StatusPlaying);

    // The journal length before Close marks where the close calls begin.
    const size_t before = recplay::Player().Journal().size();
    EXPECT_TRUE(mode->Close());
    std::vector<std::string> journal = recplay::Player().Journal();
    EXPECT_EQ(std::vector<std::string>(journal.begin() + before, journal.end()), CloseCalls(7));
    EXPECT_EQ(mode->GetPort(), 0);
    EXPECT_EQ(mode->GetPlayStatus(), IPlayMode::StatusClosed);
    // A second Close still returns true, but the next check shows it adds no calls.
    EXPECT_TRUE(mode->Close()) << "closing again";
    EXPECT_EQ(recplay::Player().Journal().size(), journal.size()) << "a closed mode makes no calls";

    EXPECT_EQ(statuses.Get(), (std::vector<int>{1, 4}));
    const std::vector<Json::Value> states = Events("ReturnLocalState");
    ASSERT_EQ(states.size(), 2u);
    // totalTime carries the file's 1000 bytes; the feeding test checks the same for every size.
    EXPECT_EQ(Foundation::JsonFastText(states[0]), R"({"open":1,"playTime":0,"totalTime":1000})" "\n");
    EXPECT_EQ(Foundation::JsonFastText(states[1]), R"({"open":0})" "\n");
}

TEST_F(LocalModeTest, AFailingOpenStepReleasesThePort)
{
    const std::string path = WriteFile("a.rkv", 1000);
    const std::vector<std::string> chain = {
        "PLAY_GetFreePort",  "PLAY_OpenStream",       "PLAY_SetStreamOpenMode",
        "PLAY_SetEngine",    "PLAY_Play",             "PLAY_EnableLargePicAdjustment",
        "PLAY_SetPlaySpeed", "PLAY_SetDemuxCallBack", "PLAY_SetVisibleDecodeCallBack"};
    const std::vector<std::string> open = OpenCalls(7, 3);
    // Each pass scripts a 0 answer for one function of the open chain, with the functions before
    // it succeeding.
    for (size_t failing = 0; failing < chain.size(); ++failing) {
        SCOPED_TRACE(chain[failing]);
        recplay::Reset();
        recplay::Player().SetResult(chain[failing], 0);
        DebugCapture log;
        {
            ModePtr mode = NewMode(3);
            EXPECT_FALSE(mode->PlayLocalFile(path.c_str()));
            EXPECT_FALSE(mode->IsOpen());
            EXPECT_EQ(mode->GetPort(), 0);
            EXPECT_EQ(mode->GetPlayStatus(), IPlayMode::StatusClosed);
        }
        // The journal stops at the failing call. ReleasePort(7) follows unless GetFreePort itself
        // failed and no port was taken. Example: if PLAY_SetStreamOpenMode fails, the journal is
        // GetFreePort, OpenStream, SetStreamOpenMode, ReleasePort(7), with no Stop or CloseStream.
        std::vector<std::string> expected(open.begin(), open.begin() + static_cast<long>(failing) + 1);
        if (failing != 0) {
            expected.push_back("PLAY_ReleasePort(7)");
        }
        EXPECT_EQ(recplay::Player().Journal(), expected);
        EXPECT_TRUE(log.Contains("Start LocalPlay failed(" + path + ")!"));
    }
    // No failed start sends a state event.
    EXPECT_TRUE(Events("ReturnLocalState").empty());

    // A free port of 0 is no port.
    recplay::Reset();
    // GetFreePort still succeeds here but hands out port 0. The mode treats that as a failure and
    // makes no release call.
    recplay::Player().SetFreePort(0);
    ModePtr mode = NewMode(3);
    EXPECT_FALSE(mode->PlayLocalFile(path.c_str()));
    EXPECT_EQ(recplay::Player().Journal(), std::vector<std::string>{"PLAY_GetFreePort()"});
}

TEST_F(LocalModeTest, RejectsAnEmptyPathWithoutCalls)
{
    ModePtr mode = NewMode();
    // Null and empty paths both fail before the player is touched.
    EXPECT_FALSE(mode->PlayLocalFile(nullptr));
    EXPECT_FALSE(mode->PlayLocalFile(""));
    EXPECT_TRUE(recplay::Player().Journal().empty());
}

// The reader feeds whole blocks and the last one at its real length, and ends only once
// the player holds none of the file's bytes any more.
TEST_F(LocalModeTest, FeedsTheFileInBlocksUntilThePlayerConsumedIt)
{
    struct Case {
        int64_t size;
        std::vector<std::string> feeds;
    };
    const std::string b = std::to_string(kBlock);
    // Example: kBlock + 1000 bytes gives one full block and then a 1000-byte call. A size of 0
    // gives no InputData at all, yet the mode still ends and sends one state event.
    const Case cases[] = {
        {0, {}},
        {1000, {"PLAY_InputData(7,1000)"}},
        {kBlock, {"PLAY_InputData(7," + b + ")"}},
        {2 * kBlock, {"PLAY_InputData(7," + b + ")", "PLAY_InputData(7," + b + ")"}},
        {kBlock + 1000, {"PLAY_InputData(7," + b + ")", "PLAY_InputData(7,1000)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        recplay::Reset();
        // Undrained, the player reports every fed byte as remaining, so the reader must keep
        // waiting after the last feed.
        recplay::SetDrained(false);
        Host().ClearSentTexts();
        const std::string path = WriteFile("f" + std::to_string(c.size) + ".rkv", c.size);
        ModePtr mode = NewMode();
        ASSERT_TRUE(mode->PlayLocalFile(path.c_str()));
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int64_t>(recplay::FedBytes(7).size()) == c.size; }));
        if (c.size > 0) {
            // Everything is fed but nothing consumed: the reader keeps waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_TRUE(mode->IsOpen());
            // Played bytes stay 0 while everything fed is still reported as remaining. They equal
            // the size once the port is drained.
            EXPECT_EQ(mode->GetPlayedBytes(), 0);
            recplay::SetDrained(true);
        }
        ASSERT_TRUE(WaitUntil([&] { return !mode->IsOpen(); }));
        EXPECT_EQ(recplay::Player().CallsOf("PLAY_InputData"), c.feeds);
        EXPECT_EQ(recplay::FedBytes(7), Bytes(Content(path)));
        EXPECT_EQ(mode->GetPlayedBytes(), c.size);
        EXPECT_EQ(mode->GetFileSize(), c.size);
        const std::vector<Json::Value> states = Events("ReturnLocalState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(Foundation::JsonMember(states[0], "totalTime").asInt64(), c.size);
        EXPECT_EQ(Foundation::JsonMember(states[0], "playTime").asInt64(), 0);
    }
}

TEST_F(LocalModeTest, ARefusedBlockIsOfferedAgain)
{
    const std::string path = WriteFile("a.rkv", 1000);
    // The first three offers answer 0 and are not stored. The reader offers the same 1000 bytes
    // again, so four calls are logged while the bytes are kept once.
    recplay::RefuseInputs(3);
    ModePtr mode = NewMode();
    PlayToEnd(mode.get(), path);
    EXPECT_EQ(recplay::Player().CallsOf("PLAY_InputData"), std::vector<std::string>(4, "PLAY_InputData(7,1000)"));
    EXPECT_EQ(recplay::FedBytes(7), Bytes(Content(path)));
    EXPECT_EQ(mode->GetPlayedBytes(), 1000);
}

// The reader is stopped and joined before its port goes back to the library: a released
// port number may already feed another window.
TEST_F(LocalModeTest, CloseDuringARefusedFeedStopsTheReaderBeforeReleasingThePort)
{
    const std::string path = WriteFile("a.rkv", 1000);
    // Every offer is refused, so the reader loops for ever. Each call spends 20 ms inside
    // InputData, which makes Close likely to meet a call under way.
    recplay::SetInputRefused(true);
    recplay::SetInputDelay(20);
    ModePtr mode = NewMode();
    ASSERT_TRUE(mode->PlayLocalFile(path.c_str()));
    // At least three logged offers show the reader is in its retry loop.
    ASSERT_TRUE(WaitUntil([] { return recplay::Player().CountOf("PLAY_InputData") >= 3; }));
    // Close meets the reader inside the library, after the pause between two offers.
    ASSERT_TRUE(WaitUntil([] { return recplay::InputsUnderWay() > 0; }));
    EXPECT_TRUE(mode->Close());
    // A count of 0 once Close returns means Close waited for the reader's call to leave the
    // library.
    EXPECT_EQ(recplay::InputsUnderWay(), 0) << "the reader still feeds after Close";
    const std::vector<std::string> journal = recplay::Player().Journal();
    // InputData is logged when it returns, so the last feed entry marks the reader's final call.
    const size_t lastFeed = IndexOf(journal, "PLAY_InputData(7,1000)", true);
    ASSERT_LT(lastFeed, journal.size());
    // The draw-function reset is the first close call, so the reader's last feed came before
    // closing began.
    EXPECT_LT(lastFeed, IndexOf(journal, "PLAY_RigisterDrawFun(7,null,null)"));
    EXPECT_LT(lastFeed, IndexOf(journal, "PLAY_ReleasePort(7)"));
    EXPECT_EQ(mode->GetPlayedBytes(), 0);
}

TEST_F(LocalModeTest, DeletingAnUnclosedModeStopsItsReaderAndPort)
{
    const std::string path = WriteFile("a.rkv", 1000);
    recplay::SetInputRefused(true);
    // A plain new without ModePtr, so only the destructor can stop the reader.
    auto* mode = new CLocalPlayMode(Context(), HandleOf(3), false);
    ASSERT_TRUE(mode->PlayLocalFile(path.c_str()));
    ASSERT_TRUE(WaitUntil([] { return recplay::Player().CountOf("PLAY_InputData") >= 2; }));
    delete mode;
    const std::vector<std::string> journal = recplay::Player().Journal();
    EXPECT_LT(IndexOf(journal, "PLAY_InputData(7,1000)", true), IndexOf(journal, "PLAY_ReleasePort(7)"));
    // This also proves ReleasePort was logged at all, since IndexOf returns the journal size when
    // an entry is missing.
    EXPECT_LT(IndexOf(journal, "PLAY_ReleasePort(7)"), journal.size());
}

// A second file in the same mode: the first reader is joined and its port closed before a
// new port is opened.
TEST_F(LocalModeTest, ASecondFileStopsTheFirstReaderAndPort)
{
    const std::string first = WriteFile("a.rkv", 1000);
    const std::string second = WriteFile("b.rkv", 2000);
    // Port 7 stays undrained, so the first reader is still waiting when the second file starts.
    recplay::SetDrained(false);
    ModePtr mode = NewMode();
    ASSERT_TRUE(mode->PlayLocalFile(first.c_str()));
    ASSERT_TRUE(WaitUntil([] { return recplay::FedBytes(7).size() == 1000; }));
    // The second open gets port 8, which keeps its calls and bytes apart from port 7's.
    recplay::Player().SetFreePort(8);
    ASSERT_TRUE(mode->PlayLocalFile(second.c_str()));
    recplay::SetDrained(true);
    ASSERT_TRUE(WaitUntil([&] { return !mode->IsOpen(); }));

    const std::vector<std::string> journal = recplay::Player().Journal();
    // The last GetFreePort belongs to the second open. Port 7's whole close chain must come just
    // before it.
    const size_t reopen = IndexOf(journal, "PLAY_GetFreePort()", true);
    const std::vector<std::string> close = CloseCalls(7);
    // Guards the subtraction below against wrapping when too few entries precede the reopen.
    ASSERT_GE(reopen, close.size());
    EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<long>(reopen - close.size()),
                                       journal.begin() + static_cast<long>(reopen)),
              close);
    EXPECT_EQ(recplay::FedBytes(7), Bytes(Content(first)));
    EXPECT_EQ(recplay::FedBytes(8), Bytes(Content(second)));
    EXPECT_EQ(mode->GetPort(), 8);
    EXPECT_EQ(mode->GetFileSize(), 2000);
}

// Opens the write end of a named pipe as soon as a reader waits on it, so that a reader that
// would wait for ever gets its pipe instead (and the test its answer).
class PipeWriter {
public:
    // An open for writing without blocking fails while no reader has the FIFO open, and succeeds
    // once one waits. Closing at once gives that reader end-of-file instead of leaving it blocked.
    explicit PipeWriter(const std::string& path)
        : m_thread([this, path] {
              while (!m_done.load()) {
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    // Setting m_done before the join ends the loop within about a millisecond.
    ~PipeWriter()
    {
        m_done.store(true);
        m_thread.join();
    }

private:
    // Declared before m_thread, so the flag is set up before the thread starts reading it.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// A file that cannot be opened, or is not a regular file, fails the start before the player
// is asked for a port and without waiting on the file; a file played before in the same mode
// is closed all the same.
TEST_F(LocalModeTest, AFileThatCannotBeOpenedFailsTheStartWithoutAPort)
{
    const std::string first = WriteFile("a.rkv", 1000);
    const std::string folder = QFileInfo(QString::fromStdString(first)).absolutePath().toStdString();
    const std::string pipe = folder + "/pipe.rkv";
    // The pipe and the link to it sit in the test folder; the link checks that the kind of file is
    // judged on its target.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string pipeLink = folder + "/pipelink.rkv";
    ASSERT_EQ(::symlink(pipe.c_str(), pipeLink.c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing", MissingPath()},
        {"a folder", folder},
        {"below a file", first + "/b.rkv"},
        {"a named pipe", pipe},
        {"a link to a named pipe", pipeLink},
        {"a device", "/dev/zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh writer for each case, so a mode that opened the pipe for reading would not hang
        // the test.
        PipeWriter writer(pipe);
        ModePtr mode = NewMode();
        // Each case first plays a real file to its end. The failing start must then close port 7
        // and ask for no new port.
        PlayToEnd(mode.get(), first);
        // Clearing the journal here leaves only the calls of the failing start.
        recplay::Reset();
        Host().ClearSentTexts();
        DebugCapture log;
        EXPECT_FALSE(mode->PlayLocalFile(c.path.c_str()));
        EXPECT_TRUE(log.Contains("open file(fileEntry)filed!"));
        EXPECT_EQ(recplay::Player().Journal(), CloseCalls(7)) << "only the first file's port is closed";
        EXPECT_FALSE(mode->IsOpen());
        EXPECT_EQ(mode->GetPort(), 0);
        EXPECT_TRUE(Events("ReturnLocalState").empty());
    }
}

TEST_F(LocalModeTest, ControlOperationsFollowTheStatus)
{
    struct Step {
        const char* operation;
        float speed;
        const char* failing;  // a library function that answers 0, or null
        bool result;
        std::vector<std::string> calls;
        int status;
    };
    const std::string play = "PLAY_Play(7," + testsupport::PointerText(HandleOf(3)) + ")";
    // A repeated Pause or Resume in the same status makes no call. Resume after Step replays
    // PLAY_Play and PLAY_EnableLargePicAdjustment instead of unpausing. SetSpeed while paused
    // unpauses first. A failing Pause or Step returns false and keeps status 5. A failing SetSpeed
    // from status 5 replays first and ends at status 1. The last Resume returns true with no call
    // because the status is already 1.
    const Step steps[] = {
        {"Pause", 0, nullptr, true, {"PLAY_Pause(7,1)"}, 2},
        {"Pause", 0, nullptr, true, {}, 2},
        {"Resume", 0, nullptr, true, {"PLAY_Pause(7,0)"}, 1},
        {"Resume", 0, nullptr, true, {}, 1},
        {"Step", 0, nullptr, true, {"PLAY_OneByOne(7)"}, 8},
        {"Resume", 0, nullptr, true, {play, "PLAY_EnableLargePicAdjustment(7,1)"}, 1},
        {"SetSpeed", 2, nullptr, true, {"PLAY_SetPlaySpeed(7,2)"}, 5},
        {"Pause", 0, nullptr, true, {"PLAY_Pause(7,1)"}, 2},
        {"SetSpeed", 0.5f, nullptr, true, {"PLAY_Pause(7,0)", "PLAY_SetPlaySpeed(7,0.5)"}, 5},
        {"Pause", 0, "PLAY_Pause", false, {"PLAY_Pause(7,1)"}, 5},
        {"Step", 0, "PLAY_OneByOne", false, {"PLAY_OneByOne(7)"}, 5},
        {"SetSpeed", 4, "PLAY_SetPlaySpeed", false,
         {play, "PLAY_EnableLargePicAdjustment(7,1)", "PLAY_SetPlaySpeed(7,4)"}, 1},
        {"Resume", 0, "PLAY_Pause", true, {}, 1},
    };
    const std::string path = WriteFile("a.rkv", 1000);
    ModePtr mode = NewMode(3);
    PlayToEnd(mode.get(), path);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.operation) + " " + std::to_string(step.speed));
        recplay::Reset();
        if (step.failing != nullptr) {
            recplay::Player().SetResult(step.failing, 0);
        }
        const std::string op = step.operation;
        // Any name other than Pause, Resume or Step calls SetSpeed with the step's speed.
        const bool result = op == "Pause"    ? mode->Pause()
                            : op == "Resume" ? mode->Resume()
                            : op == "Step"   ? mode->Step()
                                             : mode->SetSpeed(step.speed);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(recplay::Player().Journal(), step.calls);
        EXPECT_EQ(mode->GetPlayStatus(), step.status);
    }
    // The refused speed of 4 leaves the 0.5 from the earlier accepted SetSpeed.
    EXPECT_FLOAT_EQ(mode->GetSpeed(), 0.5f) << "a refused speed is not kept";

    ModePtr unopened = NewMode();
    recplay::Reset();
    // A mode that never opened refuses Step without calling the player.
    EXPECT_FALSE(unopened->Step());
    EXPECT_TRUE(recplay::Player().Journal().empty());
}

}  // namespace
}  // namespace localtest
