// The player control's recording and local-file windows through its page methods: the
// starts and routed calls it makes to recording and local-file control fakes, the file
// info it accepts, restarts, refused starts, the playing limit, a device logout, and the
// text table the page hands over.
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/SharedPtr.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>

#include "TestHost.h"
#include "fakedevice.h"
#include "playerctrl.h"
#include "playermgr.h"
#include "playmode.h"
#include "playmoderetire.h"
#include "stringsmanager.h"

namespace {

// Every window counts as valid except kGone (99), which the cases use to see the page's methods
// refuse a window the view no longer has.
class FakeSorquin final : public testsupport::FakeSorquin {
public:
    FakeSorquin() : testsupport::FakeSorquin(false) {}
    bool IsWindowValid(int winID) override { return winID != kGone; }

    static constexpr int kGone = 99;
};

// Every call of both control fakes, as "rec.Pause(1)" or "local.SetSpeed(2,0.5)".
struct Journal {
    std::vector<std::string> calls;
    // Records the call and hands back the answer, so each fake method journals and replies in one
    // expression.
    bool Add(const std::string& call, bool answer)
    {
        calls.push_back(call);
        return answer;
    }
};

// Writes a float the way a stream does by default, so 2.0f gives "2" and 0.5f gives "0.5",
// matching journal entries such as "rec.SetSpeed(1,2)"; std::to_string would give "2.000000".
std::string Text(float value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Stands in for the recording control: it journals every call, keeps the file info and by-time
// flag of the last Playback, and answers Playback with playbackAnswer, SetGpuFlag with true, and
// every other control with answer.
class FakeRecording final : public Tolvane::IRecordingControl {
public:
    explicit FakeRecording(Journal& journal) : m_journal(journal) {}
    bool SetGpuFlag(bool flag) override { return m_journal.Add("rec.SetGpuFlag(" + std::to_string(flag) + ")", true); }
    bool Playback(int winID, const Json::Value& fileInfo, bool byTime) override
    {
        lastRequest = fileInfo;
        lastByTime = byTime;
        return m_journal.Add("rec.Playback(" + std::to_string(winID) + ")", playbackAnswer);
    }
    bool Pause(int winID) override { return Add("Pause", winID); }
    bool Resume(int winID) override { return Add("Resume", winID); }
    bool StepForward(int winID) override { return Add("StepForward", winID); }
    bool StepBackward(int winID) override { return Add("StepBackward", winID); }
    bool SetSpeed(int winID, float speed) override
    {
        return m_journal.Add("rec.SetSpeed(" + std::to_string(winID) + "," + Text(speed) + ")", answer);
    }
    bool SeekByTime(int winID, int year, int month, int day, int hour, int minute, int second) override
    {
        std::ostringstream call;
        call << "rec.SeekByTime(" << winID << "," << year << "," << month << "," << day << "," << hour << ","
             << minute << "," << second << ")";
        return m_journal.Add(call.str(), answer);
    }
    bool SetPlayRefWin(int winID, bool enable) override
    {
        return m_journal.Add("rec.SetPlayRefWin(" + std::to_string(winID) + "," + std::to_string(enable) + ")",
                             answer);
    }

    bool answer = true;
    bool playbackAnswer = true;
    Json::Value lastRequest;
    bool lastByTime = false;

private:
    // Journals a one-window control as "rec.<name>(<winID>)" and answers with answer.
    bool Add(const char* name, int winID)
    {
        return m_journal.Add(std::string("rec.") + name + "(" + std::to_string(winID) + ")", answer);
    }
    Journal& m_journal;
};

// Stands in for the local-file control with the same journal; PlayFile and the controls answer
// with answer, and SetGpuFlag always answers true.
class FakeLocal final : public Tolvane::ILocalFileControl {
public:
    explicit FakeLocal(Journal& journal) : m_journal(journal) {}
    bool SetGpuFlag(bool flag) override
    {
        return m_journal.Add("local.SetGpuFlag(" + std::to_string(flag) + ")", true);
    }
    bool PlayFile(int winID, const char* path) override
    {
        return m_journal.Add("local.PlayFile(" + std::to_string(winID) + "," + path + ")", answer);
    }
    bool Pause(int winID) override { return Add("Pause", winID); }
    bool Resume(int winID) override { return Add("Resume", winID); }
    bool Step(int winID) override { return Add("Step", winID); }
    bool SetSpeed(int winID, float speed) override
    {
        return m_journal.Add("local.SetSpeed(" + std::to_string(winID) + "," + Text(speed) + ")", answer);
    }

    bool answer = true;

private:
    bool Add(const char* name, int winID)
    {
        return m_journal.Add(std::string("local.") + name + "(" + std::to_string(winID) + ")", answer);
    }
    Journal& m_journal;
};

// Every optional member is present; the first test expects them renamed to the lower-case request
// keys and Speed to reach SetSpeed.
const char* const kFullInfo = R"({"Channel":3,"VideoStream":"Extra1","StartTime":"2024-05-01 08:00:00",
    "EndTime":"2024-05-01 09:00:00","SeekTime":"2024-05-01 08:30:00","Speed":2,"Disk":1,"Cluster":7,
    "Length":12.5,"FilePath":"/mnt/dvr/0001.rec","AnalysisTask":4})";
// Only the required members; a case below skips its first character, the opening brace, to put
// another member in front.
const char* const kShortInfo = R"({"Channel":0,"VideoStream":"Main","StartTime":"2024-05-01 08:00:00",
    "EndTime":"2024-05-01 08:00:03"})";

class PlayerCtrlRoutingTest : public ::testing::Test {
protected:
    // The fake view is registered before the player manager and control are created, and the fakes
    // are set once the control is found, so every start and routed call lands in the journal.
    void SetUp() override
    {
        m_host = std::make_unique<testsupport::TestHost>();
        Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin,
                                       Foundation::CSharedPtr<ISorquin>(new FakeSorquin()));
        Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
        Tolvane::PlayerCtrl::CreateSvrObject(Context(), "");
        m_host->EmitImplComLoaded();
        control = m_host->QueryService<Tolvane::PlayerCtrl>(Foundation::TypeName::PlayerCtrl);
        ASSERT_TRUE(control);
        control->SetControls(recording, local);
    }
    // The test's own reference to the control is dropped before the host sends its pre-release
    // event and clears its methods and objects.
    void TearDown() override
    {
        control.reset();
        m_host->EmitImplComPreRelease();
        m_host->ClearMethods();
        m_host->ClearObjects();
        m_host.reset();
    }

    HostContext* Context() { return m_host->Context(); }

    // Returns the reply's "result" member; a reply that does not parse as JSON fails the test and
    // shows the raw text.
    Json::Value Call(const std::string& method, const std::string& params)
    {
        const std::string reply = m_host->CallMethod(method, params);
        Json::Value parsed;
        EXPECT_TRUE(Foundation::JsonParse(reply, parsed)) << reply;
        return Foundation::JsonMember(parsed, "result");
    }
    // Only a boolean true result counts as accepted: a false, a missing result or any other value
    // gives false.
    bool Vod(int winID, const std::string& fileInfo)
    {
        return Call("setVodStreamSource", "{\"winID\":" + std::to_string(winID) + ",\"fileInfo\":" + fileInfo + "}")
               == true;
    }
    bool File(int winID, const std::string& path)
    {
        return Call("setFileStreamSource", "{\"winID\":" + std::to_string(winID) + ",\"path\":\"" + path + "\"}")
               == true;
    }
    bool Start(int winID) { return Call("startPlayer", "{\"winID\":" + std::to_string(winID) + "}") == true; }
    // The calls since the last look.
    std::vector<std::string> Taken()
    {
        // Swapping empties the journal, so each look sees only the calls made since the one
        // before.
        std::vector<std::string> calls;
        calls.swap(journal.calls);
        return calls;
    }

    // Declared before the fakes, so it is built before they keep a reference to it and destroyed
    // after them.
    Journal journal;
    std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>(journal);
    std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>(journal);
    Foundation::CSharedPtr<Tolvane::PlayerCtrl> control;
    std::unique_ptr<testsupport::TestHost> m_host;
};

using Calls = std::vector<std::string>;

TEST_F(PlayerCtrlRoutingTest, ARecordingStartsOncePerSourceWithItsFileInfo)
{
    ASSERT_TRUE(Vod(1, kFullInfo));
    // Setting a source calls nothing until the page starts it.
    EXPECT_EQ(Taken(), Calls{});  // nothing until the page starts it
    // The GPU flag follows the host's latest change: true here shows as "rec.SetGpuFlag(1)" at the
    // next start.
    m_host->EmitGpuChange(true);
    ASSERT_TRUE(Start(1));
    // A start sets the GPU flag, asks for playback, then applies the info's Speed, 2 here.
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(1)", "rec.Playback(1)", "rec.SetSpeed(1,2)"}));
    Json::Value expected;
    ASSERT_TRUE(Foundation::JsonParse(R"({"channel":3,"streamType":"Extra1","startTime":"2024-05-01 08:00:00",
        "endTime":"2024-05-01 09:00:00","seekTime":"2024-05-01 08:30:00","speed":2.0,"disk":1,"cluster":7,
        "length":12.5,"filePath":"/mnt/dvr/0001.rec","AnalysisTask":4})",
                                      expected));
    // Compared as text: the page's numbers and the stored unsigned ones differ in JSON type only.
    EXPECT_EQ(Foundation::JsonStyledText(recording->lastRequest), Foundation::JsonStyledText(expected));
    EXPECT_FALSE(recording->lastByTime);  // "Cluster" names a file
    // A second start of the same source answers true and calls nothing.
    EXPECT_TRUE(Start(1));                // started already for this source
    EXPECT_EQ(Taken(), Calls{});

    // Without the optional members: by time, normal speed, no analysis task.
    m_host->EmitGpuChange(false);
    // kShortInfo has no Cluster, so playback goes by time; the missing SeekTime becomes "", Disk
    // becomes 0 and AnalysisTask is left out.
    ASSERT_TRUE(Vod(2, kShortInfo));
    ASSERT_TRUE(Start(2));
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(0)", "rec.Playback(2)", "rec.SetSpeed(2,1)"}));
    EXPECT_TRUE(recording->lastByTime);
    EXPECT_EQ(recording->lastRequest["seekTime"], "");
    EXPECT_EQ(recording->lastRequest["disk"].asUInt(), 0u);
    EXPECT_FALSE(recording->lastRequest.isMember("AnalysisTask"));

    // A local file.
    ASSERT_TRUE(File(3, "/tmp/a b.rkv"));
    // A local file's path reaches PlayFile as given, space included, with no speed call.
    ASSERT_TRUE(Start(3));
    EXPECT_EQ(Taken(), (Calls{"local.SetGpuFlag(0)", "local.PlayFile(3,/tmp/a b.rkv)"}));
}

TEST_F(PlayerCtrlRoutingTest, FileInfoIsCheckedBeforeAnythingIsStored)
{
    struct Case {
        const char* what;
        std::string fileInfo;
        bool accepted;
        bool byTime;
    };
    const std::string times = R"("StartTime":"2024-05-01 08:00:00","EndTime":"2024-05-01 08:00:03")";
    const std::string base = R"({"Channel":1,"VideoStream":"Main",)" + times;
    // Refusals first: window 1 has no source until the first accepted case.
    const Case cases[] = {
        {"channel as text", R"({"Channel":"1","VideoStream":"Main",)" + times + "}", false, false},
        {"no stream", R"({"Channel":1,)" + times + "}", false, false},
        {"stream not text", R"({"Channel":1,"VideoStream":2,)" + times + "}", false, false},
        {"second 60", R"({"Channel":1,"VideoStream":"Main","StartTime":"2024-05-01 08:00:00",
            "EndTime":"2024-05-01 08:00:60"})", false, false},
        {"hour 24", R"({"Channel":1,"VideoStream":"Main","StartTime":"2024-05-01 24:00:00",
            "EndTime":"2024-05-01 08:00:03"})", false, false},
        {"day 0", R"({"Channel":1,"VideoStream":"Main","StartTime":"2024-05-00 08:00:00",
            "EndTime":"2024-05-01 08:00:03"})", false, false},
        {"not a time", R"({"Channel":1,"VideoStream":"Main","StartTime":"yesterday",
            "EndTime":"2024-05-01 08:00:03"})", false, false},
        {"not an object", R"(["Channel",1])", false, false},
        {"text", R"("Channel")", false, false},
        // Unsigned fields take only what they hold: never a negative number as a large one,
        // never 2^32 as 0.
        {"disk -1", base + R"(,"Disk":-1})", false, false},
        {"disk 2^32", base + R"(,"Disk":4294967296})", false, false},
        {"cluster 2^32", base + R"(,"Cluster":4294967296})", false, false},
        {"cluster -1.5", base + R"(,"Cluster":-1.5})", false, false},
        {"cluster as int", base + R"(,"Cluster":0})", true, false},
        {"cluster as bool", base + R"(,"Cluster":true})", true, false},
        {"cluster as real", base + R"(,"Cluster":7.5})", true, true},
        {"cluster as text", base + R"(,"Cluster":"7"})", true, true},
        {"odd optional members", base + R"(,"Disk":"-1","Length":"long","Speed":"fast","AnalysisTask":[1]})",
         true, true},
    };
    // Each case sets window 1. A refused one stores nothing, so the start answers false too. An
    // accepted one replaces the recording, so its by-time flag can be read. By these cases, only
    // an integer or bool Cluster makes playback go by file; a real or text one is accepted and
    // leaves it by time, and unreadable optional members are ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Vod(1, c.fileInfo), c.accepted);
        EXPECT_EQ(Start(1), c.accepted);  // a refused source left no source to start
        if (c.accepted) {
            EXPECT_EQ(recording->lastByTime, c.byTime);
        }
        // Clears the journal so calls of one case do not carry into the next.
        Taken();
    }
    // The window the fake view calls gone is refused by all three page methods.
    EXPECT_FALSE(Vod(FakeSorquin::kGone, kShortInfo));
    EXPECT_FALSE(File(FakeSorquin::kGone, "/tmp/a.rkv"));
    EXPECT_FALSE(Start(FakeSorquin::kGone));
}

TEST_F(PlayerCtrlRoutingTest, ControlsGoToTheKindThatPlaysInTheWindow)
{
    // Window 1 plays a recording, window 2 a local file, window 3 has a recording set but not
    // started, and window 4 has nothing.
    ASSERT_TRUE(Vod(1, kShortInfo));
    ASSERT_TRUE(Start(1));
    ASSERT_TRUE(File(2, "/tmp/a.rkv"));
    ASSERT_TRUE(Start(2));
    ASSERT_TRUE(Vod(3, kShortInfo));  // set, not started
    Taken();

    struct Case {
        const char* method;
        const char* params;
        bool answer;
        const char* call;  // "" = no call
    };
    // A window that does not play answers false and calls nothing. The local control has no
    // backward step and no seek, and takes only a speed above 0, while the recording takes -1.
    // setPlayRefWin goes to the recording control even for window 7, which plays nothing.
    const Case cases[] = {
        {"pause", R"({"winID":1})", true, "rec.Pause(1)"},
        {"pause", R"({"winID":2})", true, "local.Pause(2)"},
        {"pause", R"({"winID":3})", false, ""},
        {"resume", R"({"winID":1})", true, "rec.Resume(1)"},
        {"resume", R"({"winID":2})", true, "local.Resume(2)"},
        {"resume", R"({"winID":4})", false, ""},
        {"setSpeed", R"({"winID":1,"speed":-1})", true, "rec.SetSpeed(1,-1)"},
        {"setSpeed", R"({"winID":1,"speed":0.5})", true, "rec.SetSpeed(1,0.5)"},
        {"setSpeed", R"({"winID":2,"speed":4})", true, "local.SetSpeed(2,4)"},
        {"setSpeed", R"({"winID":2,"speed":0})", false, ""},
        {"setSpeed", R"({"winID":2,"speed":-2})", false, ""},
        {"setSpeed", R"({"winID":3,"speed":2})", false, ""},
        {"stepFrame", R"({"winID":1,"forward":true})", true, "rec.StepForward(1)"},
        {"stepFrame", R"({"winID":1,"forward":false})", true, "rec.StepBackward(1)"},
        {"stepFrame", R"({"winID":2,"forward":true})", true, "local.Step(2)"},
        {"stepFrame", R"({"winID":2,"forward":false})", false, ""},
        {"stepFrame", R"({"winID":3,"forward":true})", false, ""},
        {"seekByTime", R"({"winID":1,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":1})", true,
         "rec.SeekByTime(1,2024,5,1,8,0,1)"},
        {"seekByTime", R"({"winID":2,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":1})", false, ""},
        {"setPlayRefWin", R"({"winID":7,"enable":true})", true, "rec.SetPlayRefWin(7,1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        EXPECT_EQ(Call(c.method, c.params), c.answer);
        // An empty call string means the case expects no call at all.
        EXPECT_EQ(Taken(), *c.call != '\0' ? Calls{c.call} : Calls{});
    }

    // The controls' refusals reach the page.
    recording->answer = false;
    local->answer = false;
    EXPECT_EQ(Call("pause", R"({"winID":1})"), false);
    EXPECT_EQ(Call("stepFrame", R"({"winID":2,"forward":true})"), false);
    EXPECT_EQ(Call("setPlayRefWin", R"({"winID":1,"enable":false})"), false);
}

// A number that its parameter cannot hold fails the call: 2^32 must not reach window 0.
TEST_F(PlayerCtrlRoutingTest, NumbersOutOfTheirParameterRangeFailTheCall)
{
    ASSERT_TRUE(Vod(0, kShortInfo));
    ASSERT_TRUE(Start(0));
    Taken();

    // Integers out of int range, as plain integers, as reals and in exponent form; each must fail
    // instead of wrapping into window 0.
    const char* const integers[] = {"4294967296", "4294967297", "-4294967296", "2147483648", "-2147483649",
                                    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                    "18446744073709551615", "4294967296.0", "1e10", "-1e300"};
    // Values out of float range; 3.5e38 is just above the largest float.
    const char* const floats[] = {"1e300", "-1e39", "3.5e38"};
    struct Case {
        const char* method;
        const char* params;  // "V" stands for the number
        const char* const* numbers;
        std::size_t count;
    };
    const Case cases[] = {
        {"pause", R"({"winID":V})", integers, std::size(integers)},
        {"resume", R"({"winID":V})", integers, std::size(integers)},
        {"startPlayer", R"({"winID":V})", integers, std::size(integers)},
        {"stopPlayer", R"({"winID":V})", integers, std::size(integers)},
        {"getResolution", R"({"winID":V})", integers, std::size(integers)},
        {"setSpeed", R"({"winID":V,"speed":2})", integers, std::size(integers)},
        {"setSpeed", R"({"winID":0,"speed":V})", floats, std::size(floats)},
        {"stepFrame", R"({"winID":V,"forward":true})", integers, std::size(integers)},
        {"setPlayRefWin", R"({"winID":V,"enable":true})", integers, std::size(integers)},
        {"seekByTime", R"({"winID":0,"year":V,"month":5,"day":1,"hour":8,"minute":0,"second":1})", integers,
         std::size(integers)},
        {"seekByTime", R"({"winID":0,"year":2024,"month":5,"day":1,"hour":8,"minute":0,"second":V})", integers,
         std::size(integers)},
        {"setRealStreamTypes", R"({"channel":V,"streamTypes":[1]})", integers, std::size(integers)},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string params = c.params;
            // These templates hold no other capital V, so the first one found is the placeholder.
            params.replace(params.find('V'), 1, c.numbers[i]);
            SCOPED_TRACE(std::string(c.method) + " " + params);
            const std::string reply = m_host->CallMethod(c.method, params);
            // A parameter its type cannot hold answers with a "Method not exist:" reply rather
            // than a false result, and no control is called.
            EXPECT_EQ(reply.rfind("Method not exist:", 0), 0u) << reply;
            EXPECT_EQ(Taken(), Calls{});
        }
    }
    // Inside the file description too: the source is refused and nothing is done.
    for (const char* number : integers) {
        SCOPED_TRACE(std::string("AnalysisTask ") + number);
        // The out-of-range AnalysisTask is put first by dropping kShortInfo's opening brace; the
        // whole source is refused.
        EXPECT_FALSE(Vod(1, std::string(R"({"AnalysisTask":)") + number + "," + (kShortInfo + 1)));
        EXPECT_EQ(Taken(), Calls{});
    }
    // In range, reals are cut toward zero; window 0 still plays.
    EXPECT_EQ(Call("pause", R"({"winID":0.9})"), true);
    EXPECT_EQ(Call("pause", R"({"winID":-0.5})"), true);
    EXPECT_TRUE(Call("getResolution", R"({"winID":2147483647})").isMember("width"));
    EXPECT_EQ(Taken(), (Calls{"rec.Pause(0)", "rec.Pause(0)"}));
}

TEST_F(PlayerCtrlRoutingTest, ASourceOfThePlayingKindRestartsTheWindow)
{
    ASSERT_TRUE(Vod(1, kShortInfo));
    ASSERT_TRUE(Start(1));
    Taken();
    // A new recording source for a window that plays a recording restarts it at once, here with
    // kFullInfo's speed 2.
    ASSERT_TRUE(Vod(1, kFullInfo));  // no startPlayer needed
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(0)", "rec.Playback(1)", "rec.SetSpeed(1,2)"}));

    // Another kind waits for the page's start, then takes over the routing.
    ASSERT_TRUE(File(1, "/tmp/a.rkv"));
    EXPECT_EQ(Taken(), Calls{});
    EXPECT_EQ(Call("pause", R"({"winID":1})"), true);
    EXPECT_EQ(Taken(), Calls{"rec.Pause(1)"});
    ASSERT_TRUE(Start(1));
    // Once the file plays, the next file restarts the window without a start.
    ASSERT_TRUE(File(1, "/tmp/b.rkv"));
    EXPECT_EQ(Taken(), (Calls{"local.SetGpuFlag(0)", "local.PlayFile(1,/tmp/a.rkv)", "local.SetGpuFlag(0)",
                              "local.PlayFile(1,/tmp/b.rkv)"}));
    EXPECT_EQ(Call("pause", R"({"winID":1})"), true);
    EXPECT_EQ(Taken(), Calls{"local.Pause(1)"});
}

TEST_F(PlayerCtrlRoutingTest, ARefusedStartNeedsANewSource)
{
    // With Playback refused, the start answers false and no speed is set.
    recording->playbackAnswer = false;
    ASSERT_TRUE(Vod(1, kShortInfo));
    EXPECT_FALSE(Start(1));
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(0)", "rec.Playback(1)"}));  // no speed after a refusal
    // The refused source still counts as started: a second start answers true without calling, yet
    // pause answers false because nothing plays.
    EXPECT_TRUE(Start(1));
    EXPECT_EQ(Taken(), Calls{});
    EXPECT_EQ(Call("pause", R"({"winID":1})"), false);  // it does not play

    recording->playbackAnswer = true;
    // A new source lets the next start ask for playback again.
    ASSERT_TRUE(Vod(1, kShortInfo));
    EXPECT_TRUE(Start(1));
    EXPECT_EQ(Call("pause", R"({"winID":1})"), true);
}

// A mode of a chosen id, as a control files it in the player manager.
class ShownMode final : public Tolvane::CPlayMode {
public:
    // A play mode whose id is given, so a test can file a mode of any kind in a window without a
    // real control; Close always answers true.
    ShownMode(HostContext* context, const char* id) : CPlayMode(context, nullptr, false), m_id(id) {}
    ~ShownMode() override { DisconnectFrameDraw(); }
    const char* GetModeID() override { return m_id; }
    bool Close() override { return true; }

private:
    const char* m_id;
};

// A window shows one source: a start takes away what the window shows of another kind, as a
// stop would; when the start is then refused, the window plays nothing.
TEST_F(PlayerCtrlRoutingTest, AStartTakesAwayWhatTheWindowShowedOfAnotherKind)
{
    auto manager = m_host->QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    ASSERT_TRUE(manager);
    // Lists the ids of the modes filed for a window, or none when the manager has no entry for it.
    const auto modesOf = [&](int winID) {
        std::vector<std::string> ids;
        if (const Tolvane::IPlayerMgr::WindowModes* modes = manager->GetWindowModes(winID)) {
            for (const auto& entry : *modes) {
                ids.push_back(entry.first);
            }
        }
        return ids;
    };

    // Window 1 shows live video; a recording starts there.
    ASSERT_TRUE(manager->AttachPlayMode(1, new ShownMode(Context(), Tolvane::ModeId::RealVideo)));
    ASSERT_TRUE(Vod(1, kShortInfo));
    ASSERT_TRUE(Start(1));
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(0)", "rec.Playback(1)", "rec.SetSpeed(1,1)"}));
    EXPECT_TRUE(modesOf(1).empty());

    // Window 2 plays a recording the playback control filed; a local file that does not open.
    ASSERT_TRUE(Vod(2, kShortInfo));
    ASSERT_TRUE(Start(2));
    // The playback mode is filed after window 2 started; the refused local start still takes it
    // away, and pause finds nothing playing.
    ASSERT_TRUE(manager->AttachPlayMode(2, new ShownMode(Context(), Tolvane::ModeId::Playback)));
    Taken();
    local->answer = false;
    ASSERT_TRUE(File(2, "/tmp/none.rkv"));
    EXPECT_FALSE(Start(2));
    EXPECT_TRUE(modesOf(2).empty());
    EXPECT_EQ(Call("pause", R"({"winID":2})"), false);  // nothing plays there now
    EXPECT_EQ(Taken(), (Calls{"local.SetGpuFlag(0)", "local.PlayFile(2,/tmp/none.rkv)"}));

    // A mode of the kind that starts stays for its control to replace or re-target.
    ASSERT_TRUE(manager->AttachPlayMode(3, new ShownMode(Context(), Tolvane::ModeId::Playback)));
    ASSERT_TRUE(Vod(3, kShortInfo));
    ASSERT_TRUE(Start(3));
    EXPECT_EQ(modesOf(3), std::vector<std::string>{Tolvane::ModeId::Playback});
    // Drains the play modes retired by the starts above before the test ends.
    Tolvane::DrainRetiredPlayModes();
}

TEST_F(PlayerCtrlRoutingTest, SixteenWindowsPlayAtMost)
{
    // Windows 0 to kPlayingLimit - 1 each play a local file, which fills the limit.
    for (int winID = 0; winID < Tolvane::PlayerCtrl::kPlayingLimit; ++winID) {
        ASSERT_TRUE(File(winID, "/tmp/a.rkv"));
        ASSERT_TRUE(Start(winID));
    }
    ASSERT_TRUE(Vod(16, kShortInfo));
    // One more window is refused at the limit.
    EXPECT_FALSE(Start(16));
    // Window 3 already counts among those playing, so switching it to a recording is admitted and
    // plays at speed 1.
    ASSERT_TRUE(Vod(3, kShortInfo));  // one of the sixteen is admitted
    Taken();
    EXPECT_TRUE(Start(3));
    EXPECT_EQ(Taken(), (Calls{"rec.SetGpuFlag(0)", "rec.Playback(3)", "rec.SetSpeed(3,1)"}));
}

TEST_F(PlayerCtrlRoutingTest, ALogoutForgetsRecordingsAndFiles)
{
    ASSERT_TRUE(Vod(1, kShortInfo));
    ASSERT_TRUE(File(2, "/tmp/a.rkv"));
    ASSERT_TRUE(Start(2));
    // The logout forgets both the unstarted recording source of window 1 and the file playing in
    // window 2: both starts are refused and pause finds nothing.
    control->OnDeviceLoginout(1);
    EXPECT_FALSE(Start(1));
    EXPECT_FALSE(Start(2));
    EXPECT_EQ(Call("pause", R"({"winID":2})"), false);
}

// The table is process-wide: the keys here are used by no other case.
TEST_F(PlayerCtrlRoutingTest, TranslateFillsTheTextTableWithStringsOnly)
{
    CStringsManager* table = CStringsManager::instance();
    // Only string values enter the table, the empty one included; the number, array and nested
    // object are skipped, and reading a skipped key gives the fallback.
    EXPECT_EQ(Call("setTranslate", R"({"translate":{"tr.play":"Abspielen","tr.count":3,"tr.list":["x"],
        "tr.nested":{"a":"b"},"tr.empty":""}})"),
              true);
    EXPECT_EQ(table->getString("tr.play"), "Abspielen");
    EXPECT_TRUE(table->contains("tr.empty"));
    for (const char* skipped : {"tr.count", "tr.list", "tr.nested"})
        EXPECT_FALSE(table->contains(skipped)) << skipped;
    EXPECT_EQ(table->getString("tr.count", "fallback"), "fallback");

    // A later table replaces texts under the same key and keeps the others.
    EXPECT_EQ(Call("setTranslate", R"({"translate":{"tr.play":"Play \u00e9"}})"), true);
    EXPECT_EQ(table->getString("tr.play"), QString::fromUtf8("Play \xc3\xa9"));
    EXPECT_TRUE(table->contains("tr.empty"));

    // Anything but an object is refused and changes nothing.
    for (const char* params : {R"({"translate":"tr.play"})", R"({"translate":["tr.play","x"]})",
                               R"({"translate":null})", R"({"translate":7})"}) {
        EXPECT_EQ(Call("setTranslate", params), false) << params;
        EXPECT_EQ(table->getString("tr.play"), QString::fromUtf8("Play \xc3\xa9")) << params;
    }
}

}  // namespace
