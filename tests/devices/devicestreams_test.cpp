// Live stream, playback, downloads and talk of the device object against scripted outcomes
// of the device library: the calls and records it makes, what its callbacks hand on and
// answer, and the refusals that never reach the library.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>

#include "messagecapture.h"
#include "streamsink.h"

namespace {

using devtest::Address;
using devtest::QuillnetStandIn;
using devtest::StreamSink;

// Parses the text and records a non-fatal failure that names the text when it does not parse.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Foundation::JsonParse(text, value)) << text;
    return value;
}

// Every field of a file info is set. Disk 3 and cluster 9 are distinct, so they can be traced into
// the record the library gets.
const char kFileInfo[] = R"({"channel": 2, "length": 4096, "startTime": "2024-05-01 08:00:00",
    "endTime": "2024-05-01 08:01:00", "filePath": "/mnt/rec/a.qvp", "disk": 3, "cluster": 9})";
// A time info for channel 1 with the main stream.
const char kTimeInfo[] = R"({"channel": 1, "streamType": "Main", "startTime": "2024-05-01 08:00:00",
    "endTime": "2024-05-01 08:01:00"})";

// True when any captured line holds the text anywhere.
bool AnyLineContains(const MessageCapture& messages, const std::string& text)
{
    for (const std::string& line : messages.Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Reads the whole file as bytes. An unreadable file gives an empty string.
std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Open descriptors of this process whose target lies under the folder.
int OpenFilesUnder(const QString& folder)
{
    // Each entry of /proc/self/fd is a link to what the descriptor has open. If the listing cannot
    // be opened the answer is -1, which no test expects.
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    const std::string prefix = folder.toStdString();
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminating zero, so only its n bytes are used. "." and ".." fail as
        // links and are skipped, and the descriptor of the listing itself points into /proc, not
        // into the folder.
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        // rfind with position 0 tests whether the target starts with the folder's path.
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) {
            ++count;
        }
    }
    closedir(fds);
    return count;
}

class DeviceStreams : public devtest::ScriptedDeviceTest {};

TEST_F(DeviceStreams, LiveStreamStartsWithItsDataCallbackAndStopsWhenThatFails)
{
    StreamSink sink;
    // The protocol given at connect is kept and answered by GetProtocol.
    const long real = Device().ConnectRealvideo(3, 2, 7, &sink.Data());
    ASSERT_NE(real, 0);
    EXPECT_EQ(Device().GetProtocol(), 7);
    EXPECT_EQ(OnlyCall("CLIENT_RealPlayEx"), Parse("[" + std::to_string(Login()) + ", 3, 0, 2]"));
    const Json::Value set = OnlyCall("CLIENT_SetRealDataCallBack");
    EXPECT_EQ(set[0].asInt64(), real);
    // The address of the data delegate is handed to the library as the callback's user value.
    EXPECT_EQ(set[2].asUInt64(), Address(&sink.Data()));

    // Live blocks reach the delegate without the data type.
    const unsigned char block[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(QuillnetStandIn::FireRealData(real, block, sizeof(block)), 0);
    ASSERT_EQ(sink.Blocks().size(), 1u);
    EXPECT_EQ(sink.Blocks()[0], std::vector<uint8_t>(block, block + sizeof(block)));

    // The library answers exactly 1 for a stopped stream; anything else is a failure.
    QuillnetStandIn::Script("CLIENT_StopRealPlay", R"({"result": 2})");
    EXPECT_FALSE(Device().StopRealvideo(real));
    // The scripted outcome was used up by the call before, so a new stream stops with the usual
    // outcome.
    EXPECT_TRUE(Device().StopRealvideo(Device().ConnectRealvideo(3, 2, 7, &sink.Data())));

    QuillnetStandIn::ClearJournal();
    // The callback cannot be set. The stream just opened is then closed again, after the error was
    // asked, and the connect answers 0.
    QuillnetStandIn::Script("CLIENT_SetRealDataCallBack", R"({"result": 0, "lastError": 805306370})");
    MessageCapture messages;
    EXPECT_EQ(Device().ConnectRealvideo(3, 2, 7, &sink.Data()), 0);
    EXPECT_EQ(QuillnetStandIn::CallNames(),
              (std::vector<std::string>{"CLIENT_RealPlayEx", "CLIENT_SetRealDataCallBack", "CLIENT_GetLastError",
                                        "CLIENT_StopRealPlay"}));
    // The error is logged with its low 28 bits only.
    EXPECT_TRUE(AnyLineContains(messages, "errorCode: 2"));

    // A failed start answers 0 too.
    QuillnetStandIn::Script("CLIENT_RealPlayEx", R"({"result": 0})");
    EXPECT_EQ(Device().ConnectRealvideo(3, 2, 7, &sink.Data()), 0);
}

TEST_F(DeviceStreams, HandleZeroAndOutOfRangeSpeedsNeverReachTheLibrary)
{
    struct Case {
        const char* what;
        // Captureless lambdas turn into this plain function pointer.
        bool (*call)(Tolvane::CQuillnetDev&, long);
        const char* function;
    };
    const Case cases[] = {
        {"stop", [](Tolvane::CQuillnetDev& d, long h) { return d.StopPlayBack(h); }, "CLIENT_StopPlayBack"},
        {"pause", [](Tolvane::CQuillnetDev& d, long h) { return d.PausePlayBack(h, true); }, "CLIENT_PausePlayBack"},
        {"seek", [](Tolvane::CQuillnetDev& d, long h) { return d.SeekPlayBack(h, 5, -1); }, "CLIENT_SeekPlayBack"},
        {"direction", [](Tolvane::CQuillnetDev& d, long h) { return d.PlayBackControlDirection(h, 1); },
         "CLIENT_PlayBackControlDirection"},
        {"speed", [](Tolvane::CQuillnetDev& d, long h) { return d.SetPlayBackSpeed(h, 2); },
         "CLIENT_SetPlayBackSpeed"},
        {"stop download", [](Tolvane::CQuillnetDev& d, long h) { return d.StopDownload(h); },
         "CLIENT_StopDownload"},
        {"stop live", [](Tolvane::CQuillnetDev& d, long h) { return d.StopRealvideo(h); }, "CLIENT_StopRealPlay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuillnetStandIn::ClearJournal();
        // Handle 0 is refused before the library is asked: nothing in the journal.
        EXPECT_FALSE(c.call(Device(), 0));
        EXPECT_TRUE(QuillnetStandIn::Journal().empty());
        // Handle 5 is passed on as the first argument, and the usual outcome answers true.
        EXPECT_TRUE(c.call(Device(), 5));
        EXPECT_EQ(OnlyCall(c.function)[0].asInt(), 5);
        // A scripted result of 0 makes each of these calls fail.
        QuillnetStandIn::Script(c.function, R"({"result": 0})");
        EXPECT_FALSE(c.call(Device(), 5));
    }
    // GetStatiscFlux answers 0 for handle 0.
    EXPECT_EQ(Device().GetStatiscFlux(0), 0);

    struct Step {
        int step;
        bool sent;
    };
    // Steps from -4 to 6 are sent as [handle, step], while -5 and 7 never reach the library. 9 is
    // a handle other than 0.
    for (const Step& s : {Step{-5, false}, Step{-4, true}, Step{0, true}, Step{6, true}, Step{7, false}}) {
        SCOPED_TRACE(s.step);
        QuillnetStandIn::ClearJournal();
        EXPECT_EQ(Device().SetPlayBackSpeed(9, s.step), s.sent);
        const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
        ASSERT_EQ(calls.size(), s.sent ? 1u : 0u);
        if (s.sent) {
            EXPECT_EQ(calls[0]["args"], Parse("[9, " + std::to_string(s.step) + "]"));
        }
    }
}

TEST_F(DeviceStreams, PlaybackByFileBuildsItsRecordFromTheFileInfo)
{
    StreamSink sink;
    Json::Value info = Parse(kFileInfo);
    // A 200-byte path. The record carries only its first 123 bytes.
    info["filePath"] = std::string(200, 'p');
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        QuillnetStandIn::ClearJournal();
        ASSERT_NE(Device().Playback(info, &sink.Position(), &sink.Data(), false, reverse), 0);
        const Json::Value args = OnlyCall("CLIENT_PlayBackByRecordFileEx2");
        EXPECT_EQ(args[0].asInt64(), Login());
        const Json::Value& in = args[1];
        // The record renames the fields: filePath to path, startTime to start, endTime to end.
        // Without recordFileType the type is 0.
        EXPECT_EQ(in["file"], Parse(R"({"channel": 2, "path": ")" + std::string(123, 'p') +
                                    R"(", "length": 4096, "start": "2024-05-01 08:00:00",
            "end": "2024-05-01 08:01:00", "disk": 3, "cluster": 9, "type": 0})"));
        // No window is given. The call waits up to 10000 ms.
        EXPECT_EQ(in["window"].asUInt64(), 0u);
        EXPECT_EQ(in["position_user"].asUInt64(), Address(&sink.Position()));
        EXPECT_EQ(in["data_user"].asUInt64(), Address(&sink.Data()));
        // The reverse flag passes through as 1 or 0.
        EXPECT_EQ(in["reverse"].asInt(), reverse ? 1 : 0);
        EXPECT_EQ(in["wait_ms"].asInt(), 10000);
    }
}

TEST_F(DeviceStreams, PlaybackByTimeChoosesTheDeviceStreamFirst)
{
    struct Case {
        const char* streamType;
        int mode;
    };
    // Only the exact names Main and Extra1 to Extra3 map to modes 1 to 4. "Extra4", lower-case
    // "main" and an empty name give 0. SetDeviceMode always comes before the playback call.
    const Case cases[] = {{"Main", 1}, {"Extra1", 2}, {"Extra2", 3}, {"Extra3", 4}, {"Extra4", 0}, {"main", 0},
                          {"", 0}};
    StreamSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamType);
        Json::Value info = Parse(kTimeInfo);
        info["streamType"] = c.streamType;
        QuillnetStandIn::ClearJournal();
        ASSERT_NE(Device().Playback(info, &sink.Position(), &sink.Data(), true, true), 0);
        ASSERT_EQ(QuillnetStandIn::CallNames(),
                  (std::vector<std::string>{"CLIENT_SetDeviceMode", "CLIENT_PlayBackByTimeEx2"}));
        EXPECT_EQ(OnlyCall("CLIENT_SetDeviceMode"),
                  Parse("[" + std::to_string(Login()) + ", 6, " + std::to_string(c.mode) + "]"));
        const Json::Value args = OnlyCall("CLIENT_PlayBackByTimeEx2");
        // The second argument is the channel of kTimeInfo.
        EXPECT_EQ(args[1].asInt(), 1);
        EXPECT_EQ(args[2]["start"].asString(), "2024-05-01 08:00:00");
        EXPECT_EQ(args[2]["end"].asString(), "2024-05-01 08:01:00");
        EXPECT_EQ(args[2]["reverse"].asInt(), 1);
        EXPECT_EQ(args[2]["wait_ms"].asInt(), 10000);
        EXPECT_EQ(args[2]["data_user"].asUInt64(), Address(&sink.Data()));
    }
}

TEST_F(DeviceStreams, AnalysisTaskRoutesBothKindsToSecondaryAnalysis)
{
    StreamSink sink;
    for (bool byTime : {false, true}) {
        SCOPED_TRACE(byTime);
        Json::Value info = Parse(byTime ? kTimeInfo : kFileInfo);
        // With an analysis task both kinds leave their own playback calls aside. By time the
        // device mode is still set first.
        info["AnalysisTask"] = 7;
        QuillnetStandIn::ClearJournal();
        ASSERT_NE(Device().Playback(info, &sink.Position(), &sink.Data(), byTime, true), 0);
        EXPECT_TRUE(QuillnetStandIn::CallsOf("CLIENT_PlayBackByRecordFileEx2").empty());
        EXPECT_TRUE(QuillnetStandIn::CallsOf("CLIENT_PlayBackByTimeEx2").empty());
        EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_SetDeviceMode").size(), byTime ? 1u : 0u);
        const Json::Value args = OnlyCall("CLIENT_PlayBackBySecondaryAnalyse");
        EXPECT_EQ(args[0].asInt64(), Login());
        // The channel comes from the info given: 1 by time and 2 by file.
        EXPECT_EQ(args[1]["channel"].asInt(), byTime ? 1 : 2);
        EXPECT_EQ(args[1]["start"].asString(), "2024-05-01 08:00:00");
        EXPECT_EQ(args[1]["end"].asString(), "2024-05-01 08:01:00");
        EXPECT_EQ(args[1]["task"].asInt(), 7);
        EXPECT_EQ(args[1]["reverse"].asInt(), 1);
        EXPECT_EQ(args[1]["position_user"].asUInt64(), Address(&sink.Position()));
        EXPECT_EQ(args[1]["data_user"].asUInt64(), Address(&sink.Data()));
        // This call waits 5000 ms, not the 10000 of the other playbacks.
        EXPECT_EQ(args[3].asInt(), 5000);
    }
}

TEST_F(DeviceStreams, InvalidFileInfoIsRefusedWithItsLogLine)
{
    struct Case {
        const char* operation;
        const char* info;
    };
    // Refused: no object; channel as text or as fraction; length as text; no startTime; by time a
    // missing or numeric streamType; for download a missing or text recordFileType.
    const Case cases[] = {
        {"PlaybackByFile", "null"},
        {"PlaybackByFile", "[1, 2]"},
        {"PlaybackByFile", R"({"channel": "2", "length": 1, "startTime": "a", "endTime": "b"})"},
        {"PlaybackByFile", R"({"channel": 1.5, "length": 1, "startTime": "a", "endTime": "b"})"},
        {"PlaybackByFile", R"({"channel": 2, "length": "1", "startTime": "a", "endTime": "b"})"},
        {"PlaybackByFile", R"({"channel": 2, "length": 1, "endTime": "b"})"},
        {"PlaybackByTime", R"({"channel": 2, "startTime": "a", "endTime": "b"})"},
        {"PlaybackByTime", R"({"channel": 2, "streamType": 1, "startTime": "a", "endTime": "b"})"},
        {"DownloadByFile", R"({"channel": 2, "length": 1, "startTime": "a", "endTime": "b"})"},
        {"DownloadByFile", R"({"channel": 2, "length": 1, "startTime": "a", "endTime": "b",
                              "recordFileType": "0"})"},
    };
    StreamSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.info);
        const Json::Value info = Parse(c.info);
        QuillnetStandIn::ClearJournal();
        MessageCapture messages;
        const std::string op = c.operation;
        // Starts at -1, so a 0 can only come from the call.
        long handle = -1;
        if (op == "DownloadByFile") {
            handle = Device().DownloadByFile(info, "", "", &sink.Position(), &sink.Data());
        } else {
            handle = Device().Playback(info, &sink.Position(), &sink.Data(), op == "PlaybackByTime", false);
        }
        EXPECT_EQ(handle, 0);
        EXPECT_TRUE(QuillnetStandIn::Journal().empty());
        // The one log line names the operation and the info's JSON text without its last
        // character. Nothing reaches the library.
        const std::string expected = "CQuillnetDev::" + op + ": ERROR: jFileInfo invalid! jFileInfo: " +
                                     Foundation::JsonFastText(info).substr(0, Foundation::JsonFastText(info).size() - 1);
        EXPECT_EQ(messages.Lines(), std::vector<std::string>{expected});
    }
}

TEST_F(DeviceStreams, DownloadChecksTheTimesUnlessTheRecordTypeIsFour)
{
    struct Case {
        Json::Value type;
        const char* start;
        const char* end;
        bool sent;
    };
    // Unless the type is 4, both times must be valid and start must lie strictly before end, so
    // equal times, a reversed order, a non-time text and an hour of 24 are refused. Unsigned 1 is
    // accepted. The bool true counts as type 1 and so is checked. Type 4 skips the check.
    const Case cases[] = {
        {0, "2024-05-01 08:00:00", "2024-05-01 08:00:01", true},
        {0, "2024-05-01 08:00:00", "2024-05-01 08:00:00", false},
        {0, "2024-05-01 08:00:05", "2024-05-01 08:00:00", false},
        {0, "2024-05-01 08:00:00", "tomorrow", false},
        {0, "2024-05-01 24:00:00", "2024-05-02 08:00:00", false},
        {1u, "2024-05-01 08:00:00", "2024-05-01 09:00:00", true},
        {true, "2024-05-01 08:00:00", "2024-05-01 08:00:00", false},
        {4, "2024-05-01 08:00:00", "2024-05-01 08:00:00", true},
        {4, "yesterday", "tomorrow", true},
    };
    StreamSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(Foundation::JsonFastText(c.type) + c.start + " / " + c.end);
        Json::Value info = Parse(kFileInfo);
        info["recordFileType"] = c.type;
        info["startTime"] = c.start;
        info["endTime"] = c.end;
        QuillnetStandIn::ClearJournal();
        MessageCapture messages;
        const long handle = Device().DownloadByFile(info, "folder", "name", &sink.Position(), &sink.Data());
        EXPECT_EQ(handle != 0, c.sent);
        const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_DownloadByRecordFileEx2");
        ASSERT_EQ(calls.size(), c.sent ? 1u : 0u);
        if (!c.sent) {
            // A refused time check writes no log line.
            EXPECT_TRUE(messages.Lines().empty());
            continue;
        }
        const Json::Value& args = calls[0]["args"];
        EXPECT_EQ(args[0].asInt64(), Login());
        // The bool true is sent as type 1.
        EXPECT_EQ(args[1]["type"].asInt(), c.type.isBool() ? 1 : c.type.asInt());
        EXPECT_EQ(args[1]["path"].asString(), "/mnt/rec/a.qvp");
        // The third argument is null even though a folder and a name are given.
        EXPECT_TRUE(args[2].isNull());
        EXPECT_EQ(args[4].asUInt64(), Address(&sink.Position()));
        EXPECT_EQ(args[6].asUInt64(), Address(&sink.Data()));
        EXPECT_EQ(args[8].asInt(), 0);
        EXPECT_TRUE(AnyLineContains(messages, "DataCallBack lRealHandle"));
    }
}

TEST_F(DeviceStreams, DataCallbackAnswersAndPositionsWithLargeTotals)
{
    struct Case {
        const char* what;
        bool useDelegate;
        bool objectSet;
        bool answer;
        int expected;
    };
    // Without a delegate the callback answers 1. A delegate without an object answers 0. With an
    // object it answers what the sink answers.
    const Case cases[] = {
        {"no delegate", false, false, false, 1},
        {"delegate without object", true, false, false, 0},
        {"block taken", true, true, true, 1},
        {"block not taken", true, true, false, 0},
    };
    const unsigned char block[] = {9, 8, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamSink sink;
        sink.SetAnswer(c.answer);
        // A default-made delegate has no object.
        Tolvane::DeviceDataDelegate empty;
        Tolvane::DeviceDataDelegate* data = !c.useDelegate ? nullptr : c.objectSet ? &sink.Data() : &empty;
        const long handle = Device().PlaybackByFile(Parse(kFileInfo), &sink.Position(), data, false);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(QuillnetStandIn::FireData(handle, block, sizeof(block)), c.expected);
        EXPECT_EQ(sink.Blocks().size(), c.objectSet ? 1u : 0u);
        ASSERT_TRUE(Device().StopPlayBack(handle));
    }

    // Totals reach the delegate unrounded, from playbacks and from both kinds of download.
    StreamSink sink;
    Json::Value download = Parse(kFileInfo);
    download["recordFileType"] = 4;
    // A playback, a type 4 download, which skips the time check, and a download by time.
    const long handles[] = {
        Device().PlaybackByFile(Parse(kFileInfo), &sink.Position(), &sink.Data(), false),
        Device().DownloadByFile(download, "", "", &sink.Position(), &sink.Data()),
        Device().DownloadByTime(Parse(R"({"channel": 1})"), "/tmp", "a.qvp", "2024-05-01 08:00:00",
                                "2024-05-01 08:01:00", &sink.Position(), &sink.Data()),
    };
    for (long handle : handles) {
        ASSERT_NE(handle, 0);
        // 16777217 is the first integer a float cannot hold and 4294967295 the largest uint32_t,
        // so a total passed through a float or a smaller type would change.
        ASSERT_EQ(QuillnetStandIn::FirePosition(handle, 16777217u, 5), 0);
        ASSERT_EQ(QuillnetStandIn::FirePosition(handle, 4294967295u, -1), 0);
    }
    const std::vector<std::pair<uint32_t, int32_t>> expected = {
        {16777217u, 5}, {4294967295u, -1}, {16777217u, 5}, {4294967295u, -1}, {16777217u, 5}, {4294967295u, -1}};
    EXPECT_EQ(sink.Positions(), expected);
    // The download by time gets channel 1, its two times and the file name at these places.
    const Json::Value byTime = OnlyCall("CLIENT_DownloadByTimeEx");
    EXPECT_EQ(byTime[1].asInt(), 1);
    EXPECT_EQ(byTime[3].asString(), "2024-05-01 08:00:00");
    EXPECT_EQ(byTime[4].asString(), "2024-05-01 08:01:00");
    EXPECT_EQ(byTime[5].asString(), "a.qvp");
}

class PieceDownload : public devtest::ScriptedDeviceTest {
protected:
    QString Local() const { return m_folder.path() + "/piece.bin"; }
    QString Folder() const { return m_folder.path(); }
    // The caller's claimed file, open for writing as the caller hands it over.
    int OpenLocal() const { return ::open(Local().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); }

private:
    QTemporaryDir m_folder;
};

TEST_F(PieceDownload, SeventyThousandBytesComeInThreePieces)
{
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The pattern shifts every 97 bytes, so a piece at the wrong offset changes the file.
        content[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
    }
    Json::Value outcome;
    outcome["data"] = content;
    // One scripted outcome per expected call, each carrying the whole content.
    for (int i = 0; i < 3; ++i) {
        QuillnetStandIn::Script("CLIENT_DownloadPieceFile", Foundation::JsonFastText(outcome).c_str());
    }
    // A 310-byte name. The request carries only its first 259 bytes.
    const std::string name = "/mnt/data/" + std::string(300, 'n');
    const int local = OpenLocal();  // claimed by the caller
    ASSERT_GE(local, 0);
    EXPECT_TRUE(Device().DownloadPieceFile(name.c_str(), local));
    ::close(local);
    EXPECT_EQ(ReadAll(Local()), content);

    const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_DownloadPieceFile");
    ASSERT_EQ(calls.size(), 3u);
    for (unsigned i = 0; i < calls.size(); ++i) {
        const Json::Value& args = calls[i]["args"];
        EXPECT_EQ(args[0].asInt64(), Login());
        EXPECT_EQ(args[1]["name"].asString(), name.substr(0, 259));
        // Offsets 0, 32768 and 65536. Each request asks for a 32768-byte piece into a buffer of
        // that size and waits 5000 ms.
        EXPECT_EQ(args[1]["offset"].asUInt(), i * 32768u);
        EXPECT_EQ(args[1]["piece_length"].asUInt(), 32768u);
        EXPECT_EQ(args[2]["buffer_size"].asUInt(), 32768u);
        EXPECT_EQ(args[3].asInt(), 5000);
    }
}

// The caller claimed the file and discards it on failure: what matters is the answer and a
// closed file.
TEST_F(PieceDownload, ShortEmptyOrFailedPiecesFailWithTheFileClosed)
{
    struct Case {
        const char* what;
        std::vector<const char*> outcomes;
        size_t calls;
        bool ok;
        std::string content;
    };
    // A short piece that brings nothing more, an empty piece, a library failure and a failing
    // second piece all fail. Data beyond the total is kept whole. An empty piece without a total
    // is an empty file.
    const Case cases[] = {
        {"short, then nothing more", {R"({"data": "abc", "total": 70000})", R"({"data": "abc", "total": 70000})"},
         2, false, "old"},
        {"empty piece", {R"({"data": "", "total": 70000})"}, 1, false, "old"},
        {"library failure", {R"({"result": 0, "lastError": 8})"}, 1, false, "old"},
        {"second piece fails", {R"({"data": "abcdef", "total": 9})", R"({"result": 0})"}, 2, false, "old"},
        {"more than the total", {R"({"data": "abcdef", "total": 4})"}, 1, true, "abcdef"},
        {"empty file", {R"({"data": ""})"}, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Each case starts with "old" in the file. On failure it is not checked, as the caller
            // discards it.
            std::ofstream old(Local().toStdString(), std::ios::binary | std::ios::trunc);
            old << "old";
        }
        QuillnetStandIn::ClearJournal();
        for (const char* outcome : c.outcomes) {
            QuillnetStandIn::Script("CLIENT_DownloadPieceFile", outcome);
        }
        const int local = OpenLocal();
        ASSERT_GE(local, 0);
        EXPECT_EQ(Device().DownloadPieceFile("/mnt/data/big.bin", local), c.ok);
        ::close(local);
        EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DownloadPieceFile").size(), c.calls);
        if (c.ok) {
            EXPECT_EQ(ReadAll(Local()), c.content);
        }
        // No descriptor under the folder is left open, and nothing lies beside piece.bin.
        EXPECT_EQ(OpenFilesUnder(Folder()), 0);
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList{"piece.bin"});
        // Outcomes a case did not use are dropped.
        QuillnetStandIn::ClearScript();
    }
    // Anything but an open regular file fails before the library is asked.
    QuillnetStandIn::ClearJournal();
    int pipe[2] = {-1, -1};
    // The write end of a pipe, an open folder and -1 are each refused without a call.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int folder = ::open(Folder().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int fd : {-1, pipe[1], folder}) {
        EXPECT_FALSE(Device().DownloadPieceFile("/mnt/data/big.bin", fd)) << fd;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(folder);
    EXPECT_TRUE(QuillnetStandIn::Journal().empty());
}

TEST_F(PieceDownload, RemoteFileIsWrittenByTheLibrary)
{
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "picture"})");
    // The temporary QFile creates the empty file and closes it at the end of the statement.
    QFile(Local()).open(QIODevice::WriteOnly);  // claimed by the caller
    ASSERT_TRUE(Device().DownloadRemoteFile("/mnt/pic/a.bmp", Local().toLocal8Bit().constData()));
    EXPECT_EQ(ReadAll(Local()), "picture");
    const Json::Value args = OnlyCall("CLIENT_DownloadRemoteFile");
    EXPECT_EQ(args[1]["remote"].asString(), "/mnt/pic/a.bmp");
    // The library fills the file the caller claimed.
    EXPECT_EQ(args[1]["local"].asString(), Local().toStdString());
    // This call waits 4000 ms.
    EXPECT_EQ(args[3].asInt(), 4000);

    // A failed download keeps the file that was there and leaves nothing beside it.
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"result": 0, "lastError": 8})");
    MessageCapture messages;
    EXPECT_FALSE(Device().DownloadRemoteFile("/mnt/pic/a.bmp", Local().toLocal8Bit().constData()));
    // The log line names the library function and the error it asked for.
    EXPECT_TRUE(AnyLineContains(messages, "CLIENT_DownloadRemoteFile CLIENT_GetLastError  8"));
    EXPECT_EQ(ReadAll(Local()), "picture");
    // Still only the one file in the folder.
    EXPECT_EQ(QDir(QFileInfo(Local()).absolutePath()).entryList(QDir::Files).size(), 1);
}

class DeviceTalk : public devtest::ScriptedDeviceTest {
protected:
    std::vector<std::string> Names() { return QuillnetStandIn::CallNames(); }
};

TEST_F(DeviceTalk, StartStopAndRestartSequences)
{
    ASSERT_TRUE(Device().StartTalk(0));
    EXPECT_EQ(Names(), (std::vector<std::string>{"CLIENT_StartTalkEx", "CLIENT_RecordStart"}));
    const Json::Value start = OnlyCall("CLIENT_StartTalkEx");
    EXPECT_EQ(start[0].asInt64(), Login());
    // The device object's address is the talk callback's user value.
    EXPECT_EQ(start[2].asUInt64(), Address(&Device()));

    // A second start closes the open talk first.
    QuillnetStandIn::ClearJournal();
    ASSERT_TRUE(Device().StartTalk(0));
    EXPECT_EQ(Names(), (std::vector<std::string>{"CLIENT_RecordStop", "CLIENT_StopTalkEx", "CLIENT_StartTalkEx",
                                                 "CLIENT_RecordStart"}));
    // The closed talk had a handle, and the new one below differs from it.
    const long closed = OnlyCall("CLIENT_StopTalkEx")[0].asInt64();
    EXPECT_NE(closed, 0);

    QuillnetStandIn::ClearJournal();
    EXPECT_TRUE(Device().StopTalk());
    EXPECT_EQ(Names(), (std::vector<std::string>{"CLIENT_RecordStop", "CLIENT_StopTalkEx"}));
    const long second = OnlyCall("CLIENT_StopTalkEx")[0].asInt64();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, closed);

    // Capture that does not start closes the talk again.
    QuillnetStandIn::ClearJournal();
    // Capture fails, so capture and talk are both stopped again, in that order.
    QuillnetStandIn::Script("CLIENT_RecordStart", R"({"result": 0})");
    EXPECT_FALSE(Device().StartTalk(0));
    EXPECT_EQ(Names(), (std::vector<std::string>{"CLIENT_StartTalkEx", "CLIENT_RecordStart", "CLIENT_RecordStop",
                                                 "CLIENT_StopTalkEx"}));
    EXPECT_NE(OnlyCall("CLIENT_StopTalkEx")[0].asInt64(), 0);

    // No talk handle: nothing more happens.
    QuillnetStandIn::ClearJournal();
    // Without a talk handle no capture is started.
    QuillnetStandIn::Script("CLIENT_StartTalkEx", R"({"result": 0})");
    EXPECT_FALSE(Device().StartTalk(0));
    EXPECT_EQ(Names(), std::vector<std::string>{"CLIENT_StartTalkEx"});
}

TEST_F(DeviceTalk, LogoutEndsTheTalkAndItsCapture)
{
    ASSERT_TRUE(Device().StartTalk(0));
    QuillnetStandIn::ClearJournal();
    EXPECT_TRUE(Device().LogoutDevice());
    // Capture, then talk, then the logout itself.
    EXPECT_EQ(Names(), (std::vector<std::string>{"CLIENT_RecordStop", "CLIENT_StopTalkEx", "CLIENT_Logout"}));
    EXPECT_NE(OnlyCall("CLIENT_StopTalkEx")[0].asInt64(), 0);
}

TEST_F(DeviceTalk, AudioOfTheOpenTalkIsPlayedOrSentOthersIgnored)
{
    ASSERT_TRUE(Device().StartTalk(0));
    const Json::Value start = OnlyCall("CLIENT_StartTalkEx");
    // A second talk that is not the device's, with the device's callback and user value.
    auto* startTalk = Foundation::ResolveHostFunction<std::remove_pointer_t<CLIENT_StartTalkEx_fn>>(
        Context(), "Quillnet", "CLIENT_StartTalkEx");
    ASSERT_NE(startTalk, nullptr);
    const long foreign = startTalk(Login(), reinterpret_cast<qn_talk_cb>(start[1].asUInt64()), &Device());
    ASSERT_NE(foreign, 0);

    // Handles are counted up, so the device's own talk is the one just before.
    const long own = foreign - 1;
    const char audio[] = "abcd";
    struct Case {
        long talk;
        int flag;
        const char* expected;
    };
    // For the device's own talk, flag 1 decodes the audio and flag 0 sends it with that handle.
    // Flag 2 and any foreign talk are ignored.
    for (const Case& c : {Case{own, 1, "CLIENT_AudioDec"}, Case{own, 0, "CLIENT_TalkSendData"},
                          Case{own, 2, nullptr}, Case{foreign, 1, nullptr}, Case{foreign, 0, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.talk) + " flag " + std::to_string(c.flag));
        QuillnetStandIn::ClearJournal();
        ASSERT_EQ(QuillnetStandIn::FireTalk(c.talk, audio, 4, c.flag), 0);
        const std::vector<std::string> names = Names();
        if (c.expected == nullptr) {
            EXPECT_TRUE(names.empty());
            continue;
        }
        ASSERT_EQ(names, std::vector<std::string>{c.expected});
        const Json::Value args = OnlyCall(c.expected);
        if (c.flag == 0) {
            EXPECT_EQ(args[0].asInt64(), own);
        }
        // The last argument is the length, 4.
        EXPECT_EQ(args[args.size() - 1].asUInt(), 4u);
    }
    QuillnetStandIn::ClearJournal();
    ASSERT_TRUE(Device().StopTalk());
    // StopTalk closes the device's own talk, not the foreign one.
    EXPECT_EQ(OnlyCall("CLIENT_StopTalkEx")[0].asInt64(), own);
}

// What the fake player functions saw, counted over the whole test.
uint32_t g_keyCalls = 0;
int32_t g_keyPort = 0;
std::string g_key;
int32_t g_errorCalls = 0;
// Answers 1 only for a length above 0.
int32_t FakeSetSecurityKey(int32_t port, const char* key, int32_t length)
{
    ++g_keyCalls;
    g_keyPort = port;
    g_key.assign(key, static_cast<size_t>(length));
    return length > 0 ? 1 : 0;
}
int32_t FakeLastError()
{
    ++g_errorCalls;
    return 0;
}

TEST_F(DeviceStreams, KeyFramesAndThePlayerKey)
{
    EXPECT_TRUE(Device().MakeKeyFrame(2, 1));
    EXPECT_EQ(OnlyCall("CLIENT_MakeKeyFrame"), Parse("[" + std::to_string(Login()) + ", 2, 1]"));
    QuillnetStandIn::Script("CLIENT_MakeKeyFrame", R"({"result": 0})");
    EXPECT_FALSE(Device().MakeKeyFrame(2, 1));

    // Without the player library the key cannot be set.
    EXPECT_FALSE(Device().SetSecurityKey(3, "k", 1));
    // Player functions are looked up under "play", and these fakes stand there from now on.
    Host().SetFunction("play", "PLAY_SetSecurityKey", reinterpret_cast<void*>(&FakeSetSecurityKey));
    Host().SetFunction("play", "PLAY_GetLastErrorEx", reinterpret_cast<void*>(&FakeLastError));
    EXPECT_TRUE(Device().SetSecurityKey(3, "secret", 6));
    EXPECT_EQ(g_keyPort, 3);
    EXPECT_EQ(g_key, "secret");
    // An empty key still reaches the fake, which fails it.
    EXPECT_FALSE(Device().SetSecurityKey(3, "", 0));
    EXPECT_EQ(g_keyCalls, 2u);
    // Two error lookups for the two calls that reached the player library.
    EXPECT_EQ(g_errorCalls, 2);
}

}  // namespace
