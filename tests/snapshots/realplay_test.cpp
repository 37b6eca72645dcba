// Snapshots and the watermark check on the player library itself, fed with packet streams
// that the tests write.

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <packetfmt.h>

#include "TestHost.h"
#include "fakes.h"
#include "userfolders.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "watermark.h"

namespace snaptest {
namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 16;

// The host serves these names to the service from the real library in SetUp; the watermark test
// then swaps PLAY_InputData for the wrapper below.
const char* const kPlayFunctions[] = {
    "PLAY_CatchPicEx", "PLAY_SetStreamOpenMode", "PLAY_OpenStream", "PLAY_SetDisplayCallBack",
    "PLAY_SetDecCallBack", "PLAY_Play", "PLAY_SetWaterMarkCallBackEx", "PLAY_InputData",
    "PLAY_Stop", "PLAY_CloseStream",
};

// A stream of flat I420 pictures, 25 per second.
std::vector<uint8_t> MakeStream(int frames)
{
    // Each frame becomes one key video packet appended to the same vector, so the stream is its
    // packets back to back.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) {
        packetfmt::PacketInfo info;
        info.kind = packetfmt::kVideo;
        info.encoding = packetfmt::kEncI420;
        info.key = true;
        info.width = kWidth;
        info.height = kHeight;
        info.frameRate = 25;
        // Sequence numbers count from 0 and timestamps step 40 ms per frame (1000 / 25 at 25
        // frames per second): frame 3 lies 120 ms after frame 0.
        info.sequence = uint32_t(i);
        info.timestampMs = 1700000000000 + int64_t(i) * 40;
        // The whole I420 picture starts at 128, so both chroma planes stay at that value; for
        // 32x16 that is 512 * 3 / 2 = 768 bytes.
        std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
        // Only the luma plane changes with the frame, to 60 + i, so frames differ: frame 0 is 60
        // and frame 4 is 64.
        std::fill(picture.begin(), picture.begin() + kWidth * kHeight, uint8_t(60 + i));
        // EXPECT rather than ASSERT, since the function returns a value: a failed append is
        // reported and the loop goes on.
        EXPECT_TRUE(packetfmt::AppendPacket(info, picture.data(), picture.size(), bytes));
    }
    return bytes;
}

template <class Fn>
Fn Symbol(void* library, const char* name)
{
    // A name the library lacks gives a null pointer, which callers must not call.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// The player library's real functions; PLAY_InputData is wrapped so that the library
// reports a watermark text and a fault on the feeding thread once a check is fed.
struct Library {
    // Opened once per process, because SetUp opens it only while null; it is kept across tests and
    // not closed here.
    void* handle = nullptr;
    // The library's own input function, which the wrapper forwards to and ShowStream calls
    // directly.
    decltype(&PLAY_InputData) input = nullptr;
    decltype(&PTEST_FireWaterMark) fire = nullptr;
    // Makes the wrapper report only once; SetUp and each watermark round set it back to false.
    bool fired = false;
};
// Global because the extern "C" wrapper gets no context pointer of its own.
Library g_play;

extern "C" int32_t InputReportingWaterMark(int32_t port, const void* data, int32_t size)
{
    // Only the fixed port triggers the reports, and only on the first input after fired was
    // cleared.
    if (port == PLAY_FIXED_PORT && !g_play.fired) {
        g_play.fired = true;
        // The test below expects these two reports as waterMark "REALMARK" with waterMarkNo 1,
        // then errType 4 with errNo 1 and a non-empty time.
        g_play.fire(port, "REALMARK", 8, 1, 0, 0);
        g_play.fire(port, "", 0, 4, 0, 1700000000);
    }
    // The reports go out before the data is passed on, so they arrive while the check is still
    // feeding.
    return g_play.input(port, data, size);
}

class RealPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (g_play.handle == nullptr) {
            // RTLD_NOW resolves every symbol at load, so a missing dependency fails here instead
            // of in the middle of a test.
            g_play.handle = dlopen(PLAY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        }
        // dlerror gives the loader's reason when the open failed.
        ASSERT_NE(g_play.handle, nullptr) << dlerror();
        g_play.input = Symbol<decltype(&PLAY_InputData)>(g_play.handle, "PLAY_InputData");
        g_play.fire = Symbol<decltype(&PTEST_FireWaterMark)>(g_play.handle, "PTEST_FireWaterMark");
        g_play.fired = false;
        m_host = std::make_unique<testsupport::TestHost>();
        // The logger is bound to this test's host; TearDown removes it before the host is
        // destroyed.
        Tolvane::SetUpModuleLogger(m_host->Context());
        for (const char* name : kPlayFunctions) {
            m_host->SetFunction("play", name, dlsym(g_play.handle, name));
        }
    }

    void TearDown() override
    {
        // Pending module tasks are drained first, so none of them runs against a host whose
        // methods and objects have already been cleared.
        Tolvane::DrainModuleTasks();
        m_host->EmitImplComPreRelease();
        m_host->ClearMethods();
        m_host->ClearObjects();
        Tolvane::SetModuleLogger(nullptr);
        m_host.reset();
    }

    template <class Fn>
    Fn Play(const char* name)
    {
        return Symbol<Fn>(g_play.handle, name);
    }

    // A port of its own showing the stream's first pictures.
    int32_t ShowStream()
    {
        // The port is opened in file-stream mode with a 1 << 20 = 1048576 byte buffer and started
        // before any data is fed.
        int32_t port = 0;
        EXPECT_NE(Play<decltype(&PLAY_GetFreePort)>("PLAY_GetFreePort")(&port), 0);
        EXPECT_NE(Play<decltype(&PLAY_SetStreamOpenMode)>("PLAY_SetStreamOpenMode")(port, PLAY_STREAM_FILE), 0);
        EXPECT_NE(Play<decltype(&PLAY_OpenStream)>("PLAY_OpenStream")(port, nullptr, 0, 1 << 20), 0);
        EXPECT_NE(Play<decltype(&PLAY_Play)>("PLAY_Play")(port, nullptr), 0);
        const std::vector<uint8_t> stream = MakeStream(5);
        // The unwrapped input, so no watermark reports are raised for this port.
        EXPECT_NE(g_play.input(port, stream.data(), int32_t(stream.size())), 0);
        auto stats = Play<decltype(&PTEST_GetPortStats)>("PTEST_GetPortStats");
        PTEST_PORT_STATS shown{};
        // Polls every 2 ms for up to 2500 rounds, about five seconds of sleeping, and stops at the
        // first shown frame.
        for (int i = 0; i < 2500 && shown.shownFrames == 0; ++i) {
            stats(port, &shown);
            QThread::msleep(2);
        }
        EXPECT_GT(shown.shownFrames, 0);
        // The port is returned even when nothing was shown, so the caller can still close it.
        return port;
    }
    void ClosePort(int32_t port)
    {
        // Stops, closes and releases the port, in the reverse order of ShowStream's opening.
        Play<decltype(&PLAY_Stop)>("PLAY_Stop")(port);
        Play<decltype(&PLAY_CloseStream)>("PLAY_CloseStream")(port);
        Play<decltype(&PLAY_ReleasePort)>("PLAY_ReleasePort")(port);
    }

    testsupport::TestHost& Host() { return *m_host; }
    QString Folder() const { return m_folder.path(); }

private:
    // Declared before m_host, so it is destroyed after the host.
    QTemporaryDir m_folder;
    std::unique_ptr<testsupport::TestHost> m_host;
};

TEST_F(RealPlayTest, SnapshotsOfAPlayingPortArePictures)
{
    const int32_t port = ShowStream();
    // Ties window 2 to the real port at 32x16; mode is a local, so the service is released before
    // the test ends.
    FakeMode mode(port, kWidth, kHeight);
    auto* players = new FakePlayerMgr();
    players->Show(2, &mode);
    Foundation::RegisterHostObject(Host().Context(), Foundation::TypeName::IPlayerMgr,
                                   Foundation::CSharedPtr<Tolvane::IPlayerMgr>(players));
    Foundation::RegisterHostObject(Host().Context(), Foundation::TypeName::ISorquin,
                                   Foundation::CSharedPtr<ISorquin>(new RecordingSorquin()));
    testsupport::RegisterUserFolders(Host().Context(), {Folder()});
    // The service is created only after its player manager, window module and folders are
    // registered.
    Tolvane::CSingleGrabCtrl::CreateSvrObject(Host().Context(), "");
    Host().EmitImplComLoaded();
    auto grab = Host().QueryService<Tolvane::CSingleGrabCtrl>(Foundation::TypeName::CSingleGrabCtrl);
    ASSERT_TRUE(grab);

    Json::Value element(Json::objectValue);
    element["name"] = "real";
    element["snapshotPath"] = Folder().toStdString();
    // Format 0 must give a JPG file and 2 a BMP file.
    for (int format : {0, 2}) {
        Json::Value copy = element;
        copy["format"] = format;
        ASSERT_TRUE(grab->SnapshotWindow(2, copy));
        // SnapshotWindow writes the file it made back into the element, so the name is read from
        // the copy.
        const QString fileName = QString::fromStdString(Foundation::JsonStringOrEmpty(copy["fileName"]));
        QImage picture;
        ASSERT_TRUE(picture.load(fileName, format == 2 ? "BMP" : "JPG")) << fileName.toStdString();
        // A 32x16 size shows the picture came from the decoded stream.
        EXPECT_EQ(picture.size(), QSize(kWidth, kHeight));
    }

    const std::string inline_ = grab->snapshotEx(2);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(inline_.compare(0, prefix.size(), prefix), 0);
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(inline_.substr(prefix.size()))));
    EXPECT_EQ(picture.size(), QSize(kWidth, kHeight));

    // The service and the host's entries go before the port is closed, so nothing still uses the
    // port when it shuts.
    grab.reset();
    Host().ClearMethods();
    Host().ClearObjects();
    ClosePort(port);
}

TEST_F(RealPlayTest, WatermarkCheckReadsAPacketFileToItsEnd)
{
    // Swapped in before the service is created, so the check's feeding passes through the wrapper.
    Host().SetFunction("play", "PLAY_InputData", reinterpret_cast<void*>(&InputReportingWaterMark));
    Tolvane::CWatermark::CreateSvrObject(Host().Context(), "");
    auto check = Host().QueryService<Tolvane::CWatermark>(Foundation::TypeName::CWatermark);
    ASSERT_TRUE(check);

    const QString path = Folder() + "/recording.rkv";
    {
        // The file closes at the end of this block, so all 30 frames are on disk before any check
        // reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::vector<uint8_t> stream = MakeStream(30);
        file.write(reinterpret_cast<const char*>(stream.data()), qint64(stream.size()));
    }
    // Twice: the fixed port opens again after a check.
    for (int round = 0; round < 2; ++round) {
        // Each round clears the sent texts and re-arms the wrapper, so it sees only its own
        // reports.
        Host().ClearSentTexts();
        g_play.fired = false;
        const std::string reply =
            Host().CallMethod("StartVerifyWatermark", "{\"fullPath\":\"" + path.toStdString() + "\"}");
        Json::Value answer;
        ASSERT_TRUE(Foundation::JsonParse(reply, answer));
        Json::Value started(Json::objectValue);
        // The call must answer at once with result 1 and null params; the check itself runs on
        // afterwards.
        started["result"] = 1;
        started["params"] = Json::Value();
        EXPECT_EQ(answer["result"], started) << reply;
        // The events are read only after the check has finished.
        check->WaitForCheck();

        std::vector<Json::Value> positions;
        std::vector<Json::Value> infos;
        // Texts whose event is WaterMarkPos are progress; every other event counts as a report.
        for (const std::string& text : Host().SentTexts()) {
            Json::Value event;
            ASSERT_TRUE(Foundation::JsonParse(text, event));
            (event["event"] == "WaterMarkPos" ? positions : infos).push_back(event["params"]);
        }
        ASSERT_FALSE(positions.empty());
        // Progress must run from 0 to 100 and end with status 1.
        EXPECT_EQ(positions.front()["pos"], Json::Value(0));
        EXPECT_EQ(positions.back()["pos"], Json::Value(100));
        EXPECT_EQ(positions.back()["status"], Json::Value(1));
        // Two reports in the second round as well show that the port opened again and the wrapper
        // fired again.
        ASSERT_EQ(infos.size(), 2u) << "round " << round;
        EXPECT_EQ(infos[0]["waterMark"], Json::Value("REALMARK"));
        EXPECT_EQ(infos[0]["waterMarkNo"], Json::Value(1));
        EXPECT_EQ(infos[1]["errType"], Json::Value(4));
        EXPECT_EQ(infos[1]["errNo"], Json::Value(1));
        EXPECT_FALSE(infos[1]["time"].asString().empty());
    }
    check.reset();
}

}  // namespace
}  // namespace snaptest
