// The session's end races with the device's streams, on the simulated demo device: a stream
// opening while the session ends, a block held in flight on its way into the caller, a stop the
// library refuses. Whatever the order, the device lets go of what a stream's callbacks reach
// (its hold) only once the library stopped the stream, no callback reaches it after that, and
// no stream is left running. The races are ordered by the stand-in's hooks (an open held before
// it returns, a block or a piece held before it is handed over); the sanitizer passes run them.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <foundation/JsonRead.h>

#include "hookgate.h"
#include "streamsink.h"

namespace {

using devtest::QuillnetStandIn;
using Clock = std::chrono::steady_clock;

// Generous: a loaded machine only makes a correct run slower.
constexpr auto kLong = std::chrono::seconds(30);

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done)
{
    const auto end = Clock::now() + kLong;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What a stream's callbacks reach. Its memory belongs to the test: the hold's release only marks
// it let go, so that a callback after that is counted instead of reaching freed memory.
class TrackedSink {
public:
    bool OnData(const unsigned char*, uint32_t, uint32_t, uint32_t)
    {
        Enter();
        return true;
    }
    void OnPosition(uint32_t, int32_t) { Enter(); }

    // The share the device holds; the sink counts as let go once every share is dropped.
    Tolvane::DeviceStreamHold Hold()
    {
        return Tolvane::DeviceStreamHold(this, [](void* sink) { static_cast<TrackedSink*>(sink)->m_letGo = true; });
    }

    Tolvane::DeviceDataDelegate data{this, &TrackedSink::OnData};
    Tolvane::DevicePosDelegate position{this, &TrackedSink::OnPosition};

    bool LetGo() const { return m_letGo.load(); }
    int Calls() const { return m_calls.load(); }
    int CallsAfterLetGo() const { return m_late.load(); }

private:
    void Enter()
    {
        ++m_calls;
        if (m_letGo.load()) {
            ++m_late;
        }
    }

    std::atomic<bool> m_letGo{false};
    std::atomic<int> m_calls{0};
    std::atomic<int> m_late{0};
};

enum class Stream { Live, Playback, DownloadByFile, Pieces };
// Exit: the device manager's release, which logs out and then lets the device go.
enum class End { Logout, FailedRelogin, Exit };
enum class Race { OpeningWhileEnding, HeldBlock, RefusedStop };

struct Case {
    Stream stream;
    End end;
    Race race;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const kStreams[] = {"Live", "Playback", "DownloadByFile", "Pieces"};
    static const char* const kEnds[] = {"Logout", "FailedRelogin", "Exit"};
    static const char* const kRaces[] = {"OpeningWhileEnding", "HeldBlock", "RefusedStop"};
    return std::string(kStreams[static_cast<int>(info.param.stream)]) + "_" +
           kEnds[static_cast<int>(info.param.end)] + "_" + kRaces[static_cast<int>(info.param.race)];
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (Stream s : {Stream::Live, Stream::Playback, Stream::DownloadByFile, Stream::Pieces}) {
        for (End e : {End::Logout, End::FailedRelogin, End::Exit}) {
            for (Race r : {Race::OpeningWhileEnding, Race::HeldBlock, Race::RefusedStop}) {
                cases.push_back({s, e, r});
            }
        }
    }
    return cases;
}

class StreamRace : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(QuillnetStandIn::Load(&error)) << error;
        ASSERT_TRUE(Foundation::JsonParse(ReadFile(kDemoFolder() + "/device.json"), m_config));
        m_host = std::make_unique<testsupport::TestHost>();
        QuillnetStandIn::FillResolveTable(*m_host);
        QuillnetStandIn::StartSimulated(DEMO_DEVICES_FOLDER);
        QuillnetStandIn::SetStartHook(&testsupport::HookGate::Hook, &opens);
        QuillnetStandIn::SetDataHook(&testsupport::HookGate::Hook, &blocks);
        m_device = std::make_unique<Tolvane::CQuillnetDev>(m_host->Context(), "");
        ASSERT_EQ(m_device->LoginDevice("127.0.0.1", 37777, 0, "admin", "admin123", 0, 0), 0);
        ASSERT_TRUE(m_folder.isValid());
    }

    void TearDown() override
    {
        opens.Release();
        blocks.Release();
        if (m_device) {
            m_device->LogoutDevice();
            m_device.reset();
        }
        QuillnetStandIn::SetStartHook(nullptr, nullptr);
        QuillnetStandIn::SetDataHook(nullptr, nullptr);
        QuillnetStandIn::StartScripted();
        m_host.reset();
    }

    static std::string kDemoFolder() { return std::string(DEMO_DEVICES_FOLDER) + "/demo"; }

    Json::Value RecordInfo() const
    {
        for (const Json::Value& r : m_config["recordings"]) {
            if (r["channel"].asInt() == 3) {
                Json::Value info;
                info["channel"] = 3;
                info["length"] = r["length"];
                info["startTime"] = r["startTime"];
                info["endTime"] = r["endTime"];
                info["filePath"] = r["filePath"];
                info["disk"] = 0;
                info["cluster"] = 0;
                info["recordFileType"] = 0;
                return info;
            }
        }
        ADD_FAILURE() << "no recording of channel 3";
        return Json::Value();
    }

    Tolvane::CQuillnetDev& Device() { return *m_device; }

    // Opens the stream with the sink's hold; 0 when the device refused.
    long Open(Stream stream, TrackedSink& sink)
    {
        switch (stream) {
        case Stream::Live:
            return Device().ConnectRealvideo(3, 2, 0, &sink.data, sink.Hold());
        case Stream::Playback:
            return Device().PlaybackByFile(RecordInfo(), &sink.position, &sink.data, false, sink.Hold());
        case Stream::DownloadByFile:
            return Device().DownloadByFile(RecordInfo(), "", "", &sink.position, &sink.data, sink.Hold());
        case Stream::Pieces:
            break;
        }
        return 0;
    }

    bool Stop(Stream stream, long handle)
    {
        switch (stream) {
        case Stream::Live:
            return Device().StopRealvideo(handle);
        case Stream::Playback:
            return Device().StopPlayBack(handle);
        case Stream::DownloadByFile:
            return Device().StopDownload(handle);
        case Stream::Pieces:
            break;
        }
        return false;
    }

    static const char* StopCall(Stream stream)
    {
        switch (stream) {
        case Stream::Live:
            return "CLIENT_StopRealPlay";
        case Stream::Playback:
            return "CLIENT_StopPlayBack";
        default:
            return "CLIENT_StopDownload";
        }
    }

    void EndSession(End end)
    {
        if (end == End::FailedRelogin) {
            EXPECT_NE(Device().LoginDevice("127.0.0.1", 37777, 0, "admin", "wrong", 0, 0), 0);
        } else {
            EXPECT_TRUE(Device().LogoutDevice());
        }
        EXPECT_FALSE(Device().IsLogin());
    }

    // At exit the device goes once the session ended and no call of it runs any more.
    void LetTheDeviceGo() { m_device.reset(); }
    bool DeviceGone() const { return !m_device; }

    // The caller's claimed file, open for writing (closed by the caller).
    int ClaimedFile()
    {
        const std::string path = (m_folder.path() + "/big.bin").toStdString();
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }

    testsupport::HookGate opens;
    testsupport::HookGate blocks;
    // Outlives the device, which may hold its share until it goes.
    TrackedSink sink;

private:
    Json::Value m_config;
    std::unique_ptr<testsupport::TestHost> m_host;
    std::unique_ptr<Tolvane::CQuillnetDev> m_device;
    QTemporaryDir m_folder;
};

TEST_P(StreamRace, NothingIsLetGoWhileItsStreamCanCallIt)
{
    const Case c = GetParam();
    if (c.stream == Stream::Pieces) {
        // A piece fetch is one call on the caller's thread: nothing of it runs after it
        // returned, there is no stream to stop or to open against the end. What matters is
        // that the end does not wait for a held piece, and the fetch then fails.
        if (c.race != Race::HeldBlock) {
            GTEST_SKIP() << "a piece fetch has no stream";
        }
        if (c.end == End::Exit) {
            GTEST_SKIP() << "the exit of a piece download is the file worker's (ExitTeardown)";
        }
        blocks.Hold();
        const int local = ClaimedFile();
        ASSERT_GE(local, 0);
        std::atomic<int> fetched{-1};
        std::thread fetch([&] { fetched = Device().DownloadPieceFile("/mnt/data/big.bin", local) ? 1 : 0; });
        ASSERT_TRUE(blocks.WaitHeld());
        EndSession(c.end);  // returns with the piece still held
        EXPECT_EQ(fetched.load(), -1) << "the end waited for the held piece";
        blocks.Release();
        fetch.join();
        ::close(local);
        EXPECT_EQ(fetched.load(), 0) << "a fetch of an ended session succeeded";
        EXPECT_EQ(QuillnetStandIn::ActiveStreams(), 0);
        return;
    }

    long handle = 0;
    switch (c.race) {
    case Race::OpeningWhileEnding: {
        // The open is held inside the library, its worker already running, while the session
        // ends on another thread: either the end stops it or it opens on no session.
        opens.Hold();
        std::thread open([&] { handle = Open(c.stream, sink); });
        ASSERT_TRUE(opens.WaitHeld());
        std::thread end([&] { EndSession(c.end); });
        opens.Release();
        open.join();
        end.join();
        break;
    }
    case Race::HeldBlock: {
        // A block is held on its way into the sink while the session ends: the end's stop
        // waits for it, and the sink goes only after.
        handle = Open(c.stream, sink);
        ASSERT_NE(handle, 0);
        ASSERT_TRUE(WaitFor([&] { return sink.Calls() > 0; })) << "no block";
        QuillnetStandIn::ClearJournal();
        blocks.Hold();
        ASSERT_TRUE(blocks.WaitHeld());
        std::thread end([&] { EndSession(c.end); });
        ASSERT_TRUE(WaitFor([&] { return !QuillnetStandIn::CallsOf(StopCall(c.stream)).empty(); }))
            << "the end never stopped the stream";
        EXPECT_FALSE(sink.LetGo()) << "let go while a block is on its way in";
        blocks.Release();
        end.join();
        break;
    }
    case Race::RefusedStop: {
        // The owner's stop is refused and the stream goes on: the device keeps the sink, the
        // owner lets go of its share, and the session's end stops the stream.
        handle = Open(c.stream, sink);
        ASSERT_NE(handle, 0);
        ASSERT_TRUE(WaitFor([&] { return sink.Calls() > 0; })) << "no block";
        QuillnetStandIn::Script(StopCall(c.stream), R"({"result": 0, "running": true})");
        EXPECT_FALSE(Stop(c.stream, handle)) << "a refused stop answered true";
        EXPECT_FALSE(sink.LetGo()) << "let go while its stream runs";
        EXPECT_EQ(Device().OrphanCount(), 1u);
        EndSession(c.end);
        break;
    }
    }
    if (c.end == End::Exit) {
        LetTheDeviceGo();
    }
    // Whatever the order, the stream has ended, and the device let go of the sink only then.
    if (handle != 0 && !DeviceGone()) {
        EXPECT_TRUE(Stop(c.stream, handle)) << "the stream of an ended session did not count as ended";
    }
    EXPECT_EQ(QuillnetStandIn::ActiveStreams(), 0) << "a stream runs on";
    EXPECT_TRUE(sink.LetGo()) << "the device still holds the sink of an ended stream";
    EXPECT_EQ(sink.CallsAfterLetGo(), 0) << "a callback reached the sink after the device let go of it";
    if (!DeviceGone()) {
        EXPECT_EQ(Device().OrphanCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamRace, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
