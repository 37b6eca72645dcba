// The "rkv" record transcoder and the transcoder registry, over the fake player's demux slot.

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fakeplayer.h"
#include "smallfs.h"
#include "recordtranscoder.h"
#include "recordtranscoderregistry.h"
#include "rkvrecordtranscoder.h"

namespace livetest {
namespace {

using Tolvane::CRkvRecordTranscoder;
using Tolvane::IRecordTranscoder;
using Tolvane::RecordTranscoderRegistry;

// Reads the file as raw bytes so the content can be compared with the packets sent.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a reset fake player whose functions fill the host's resolve table, one port taken
// from the fake and a temporary folder that is removed afterwards.
class TranscoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path below lies in this folder, so the test cannot go on if it was not created.
        ASSERT_TRUE(m_folder.isValid());
        fakeplayer::Reset();
        fakeplayer::FillResolveTable(m_host);
        int32_t port = 0;
        // A port of the fake, as a play mode would hold it.
        auto getFreePort = reinterpret_cast<int32_t (*)(int32_t*)>(
            m_host.Context()->ResolveFunction("play", "PLAY_GetFreePort"));
        // The port is taken through the function resolved by name from "play", the way the
        // transcoder itself finds the player's functions.
        getFreePort(&port);
        m_port = port;
    }

    // Absolute path of a name inside the temporary folder; the name may include a subfolder.
    std::string Path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }
    // Lists files only, sorted by name, so a recording renamed at stop is found under whatever
    // name it ends with.
    QStringList Files() const { return QDir(m_folder.path()).entryList(QDir::Files, QDir::Name); }

    testsupport::TestHost m_host;
    int32_t m_port = 0;
    QTemporaryDir m_folder;
};

// A factory that makes nothing, used to show that a second registration replaces the first.
IRecordTranscoder* MakeNothing(HostContext*)
{
    return nullptr;
}

TEST(TranscoderRegistryTest, CreatesByTypeAndReplacesOnSecondRegistration)
{
    // No factory is registered for "mp4", so Create answers null.
    EXPECT_EQ(RecordTranscoderRegistry::Create("mp4", nullptr), nullptr);

    ASSERT_TRUE(RecordTranscoderRegistry::Register("rkv", &CRkvRecordTranscoder::Create));
    std::unique_ptr<IRecordTranscoder> made(RecordTranscoderRegistry::Create("rkv", nullptr));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetType(), "rkv");
    EXPECT_FALSE(made->IsRecording());

    // Registering "rkv" again replaces the real factory, so Create now returns MakeNothing's null.
    ASSERT_TRUE(RecordTranscoderRegistry::Register("rkv", &MakeNothing));
    EXPECT_EQ(RecordTranscoderRegistry::Create("rkv", nullptr), nullptr);
    // Puts the real factory back, since the static registry keeps its state for the tests that
    // follow.
    ASSERT_TRUE(RecordTranscoderRegistry::Register("rkv", &CRkvRecordTranscoder::Create));
}

TEST_F(TranscoderTest, RefusedOpenLeavesNoFile)
{
    struct Case {
        const char* what;
        std::string name;
        int32_t installResult;
        bool resolved;
    };
    // Each case blocks Open in a different way; none may leave a file, a running state or an
    // installed callback.
    const Case cases[] = {
        {"empty name", "", 1, true},
        {"player refuses the callback", Path("a.rkv"), 0, true},
        {"player lacks the function", Path("b.rkv"), 1, false},
        {"folder missing", Path("none/c.rkv"), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value the fake's PLAY_SetDemuxCallBack answers; 0 is taken as a refusal.
        fakeplayer::SetDemuxInstallResult(c.installResult);
        if (!c.resolved) {
            // Removes the function from the host so the transcoder cannot resolve it.
            m_host.SetFunction("play", "PLAY_SetDemuxCallBack", nullptr);
        }
        CRkvRecordTranscoder transcoder(m_host.Context());
        EXPECT_FALSE(transcoder.Open(c.name.c_str(), m_port));
        EXPECT_FALSE(transcoder.IsRecording());
        EXPECT_TRUE(Files().isEmpty()) << Files().join(",").toStdString();
        EXPECT_FALSE(fakeplayer::HasDemuxCallBack(m_port));
        // Restores the resolve table and the install result so that only one cause applies in each
        // case.
        fakeplayer::FillResolveTable(m_host);
        fakeplayer::SetDemuxInstallResult(1);
    }
}

TEST_F(TranscoderTest, WritesPacketsVerbatimAndNamesTheFileWithTheStopTime)
{
    CRkvRecordTranscoder transcoder(m_host.Context());
    const std::string name = Path("door-3_20240101120000.rkv");
    ASSERT_TRUE(transcoder.Open(name.c_str(), m_port));
    EXPECT_TRUE(transcoder.IsRecording());

    const std::vector<uint8_t> first = {0x00, 0x51, 0x4b, 0xff, 0x0a, 0x0d};
    const std::vector<uint8_t> second(3000, 0x5a);
    ASSERT_TRUE(fakeplayer::FireDemux(m_port, first));
    ASSERT_TRUE(fakeplayer::FireDemux(m_port, second));

    // The stop time is taken inside Stop, so the names from before and after bracket it; if the
    // second changes during Stop, either name is accepted.
    const QString before = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    EXPECT_TRUE(transcoder.Stop());
    const QString after = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    EXPECT_FALSE(transcoder.IsRecording());
    EXPECT_FALSE(fakeplayer::HasDemuxCallBack(m_port));
    // With the callback removed, the fake has nowhere to deliver the packet and answers false.
    EXPECT_FALSE(fakeplayer::FireDemux(m_port, first));

    const QStringList files = Files();
    ASSERT_EQ(files.size(), 1);
    // The final name inserts "-" and the 14-digit stop time before ".rkv", keeping the start time
    // from the opened name.
    const QString expectedBefore = "door-3_20240101120000-" + before + ".rkv";
    const QString expectedAfter = "door-3_20240101120000-" + after + ".rkv";
    EXPECT_TRUE(files[0] == expectedBefore || files[0] == expectedAfter) << files[0].toStdString();
    std::string expected(first.begin(), first.end());
    expected.append(second.begin(), second.end());
    // The file holds the 6 and the 3000 bytes back to back, in the order they were fired, with
    // nothing added.
    EXPECT_EQ(ReadAll(Path(files[0].toStdString())), expected);

    // Stopping again touches nothing.
    EXPECT_TRUE(transcoder.Stop());
    // A second Stop answers true and renames nothing.
    EXPECT_EQ(Files(), files);
}

TEST_F(TranscoderTest, StopTimeGoesBeforeTheLastRkvOnly)
{
    struct Case {
        std::string name;
        std::string prefix;  // of the final name; the stop time and the rest follow
        std::string rest;
    };
    // The stop time goes only before a trailing ".rkv" matched exactly; any other name keeps its
    // final form unchanged.
    const Case cases[] = {
        {"a.rkv.rkv", "a.rkv-", ".rkv"},
        {"clip.RKV", "clip.RKV", ""},  // the suffix is matched case-sensitively: not renamed
        {"noext", "noext", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        CRkvRecordTranscoder transcoder(m_host.Context());
        ASSERT_TRUE(transcoder.Open(Path(c.name).c_str(), m_port));
        ASSERT_TRUE(transcoder.Stop());
        const QStringList files = Files();
        ASSERT_EQ(files.size(), 1);
        const std::string final = files[0].toStdString();
        if (c.rest.empty()) {
            EXPECT_EQ(final, c.prefix);
        } else {
            // A renamed file is the prefix plus 14 digits plus the rest; for "a.rkv.rkv" that is 6
            // + 14 + 4 = 24 characters.
            ASSERT_EQ(final.size(), c.prefix.size() + 14 + c.rest.size()) << final;
            EXPECT_EQ(final.substr(0, c.prefix.size()), c.prefix);
            EXPECT_EQ(final.substr(final.size() - c.rest.size()), c.rest);
        }
    }
}

TEST_F(TranscoderTest, StopWithoutOpenAndDestructionOfARunningRecording)
{
    {
        CRkvRecordTranscoder never(m_host.Context());
        // Stop on a transcoder that never opened answers true and creates no file.
        EXPECT_TRUE(never.Stop());
        EXPECT_TRUE(Files().isEmpty());
    }
    {
        CRkvRecordTranscoder running(m_host.Context());
        ASSERT_TRUE(running.Open(Path("x.rkv").c_str(), m_port));
        ASSERT_TRUE(fakeplayer::FireDemux(m_port, {1, 2, 3}));
    }
    // Destroying a running transcoder ends it like Stop: the callback is removed and the file is
    // renamed to "x-" plus the stop time, holding the three bytes.
    EXPECT_FALSE(fakeplayer::HasDemuxCallBack(m_port));
    const QStringList files = Files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("x-")) << files[0].toStdString();
    EXPECT_EQ(ReadAll(Path(files[0].toStdString())), std::string("\x01\x02\x03", 3));
}

// A player whose callback removal does not wait: a packet still being handed over while the
// recording stops must neither reach a closed file nor crash.
TEST_F(TranscoderTest, PacketsRacingTheStopNeverReachAFreedFile)
{
    // The fake stops waiting in callback removal, so the feeder's calls can still run while and
    // after Stop closes the file.
    fakeplayer::SetSynchronousRemoval(false);
    // Twenty rounds raise the chance of a packet landing inside the stop.
    for (int round = 0; round < 20; ++round) {
        CRkvRecordTranscoder transcoder(m_host.Context());
        ASSERT_TRUE(transcoder.Open(Path("race.rkv").c_str(), m_port));
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            const std::vector<uint8_t> packet(512, 0x33);
            while (!stop.load()) {
                // Hands the packet straight to the transcoder, as a late library call would.
                CRkvRecordTranscoder::OnDemuxData(m_port, packet.data(), int32_t(packet.size()), nullptr, nullptr,
                                                  &transcoder);
            }
        });
        // Lets the feeder write some packets before the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(transcoder.Stop());
        stop.store(true);
        feeder.join();
        const QStringList files = Files();
        ASSERT_EQ(files.size(), 1);
        const std::string data = ReadAll(Path(files[0].toStdString()));
        // Each packet is either written whole or dropped, so the size is a multiple of 512.
        EXPECT_EQ(data.size() % 512, 0u);
        // Removes this round's file so the next round's listing finds only its own.
        QFile::remove(m_folder.filePath(files[0]));
    }
}

// A recording onto a full disk: the first packet that does not fit ends it, the file keeps
// what was written under its finished name, later packets go nowhere and Stop says the
// recording is not whole.
TEST_F(TranscoderTest, AFullDiskEndsTheRecordingWithAClosedFinishedFile)
{
    SmallFileSystem small;
    QString why;
    const QString folder = m_folder.filePath("small");
    // Without a mountable small filesystem the test is skipped, reporting why.
    if (!small.Mount(folder, 64 * 1024, &why)) {
        GTEST_SKIP() << why.toStdString();
    }
    // Leaves 8 KiB free, so at most about eight 1024-byte packets fit before a write fails.
    ASSERT_TRUE(small.FillLeaving(8 * 1024));
    CRkvRecordTranscoder transcoder(m_host.Context());
    const std::string name = (folder + "/cam-1_20240101120000.rkv").toStdString();
    ASSERT_TRUE(transcoder.Open(name.c_str(), m_port));
    const std::vector<uint8_t> packet(1024, 0x42);
    int sent = 0;
    // The cap of 1000 packets (1 MiB) ends the loop even if the filesystem never fills.
    while (!transcoder.HasFailed() && sent < 1000) {
        ASSERT_TRUE(fakeplayer::FireDemux(m_port, packet));
        ++sent;
    }
    ASSERT_TRUE(transcoder.HasFailed());
    EXPECT_FALSE(transcoder.IsRecording());
    // Fired after the failure, this packet must change neither the file's size nor the listing
    // checked below.
    fakeplayer::FireDemux(m_port, packet);  // a late packet after the failure

    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("cam-1_20240101120000-")) << files[0].toStdString();
    EXPECT_TRUE(files[0].endsWith(".rkv"));
    const qint64 size = QFileInfo(folder + "/" + files[0]).size();
    EXPECT_GT(size, 0);
    EXPECT_EQ(size % 1024, 0) << "only whole packets before the failure";
    // The packet whose write failed is not counted, so the size stays below everything sent.
    EXPECT_LT(size, qint64(sent) * 1024);

    // After a failure Stop answers false, leaving the already finished file as it is.
    EXPECT_FALSE(transcoder.Stop());
    EXPECT_FALSE(fakeplayer::HasDemuxCallBack(m_port));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), files);
}

}  // namespace
}  // namespace livetest
