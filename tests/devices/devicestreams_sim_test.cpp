// The device object against the simulated demo device: live video, playback by file and by
// time, a download by file and a file fetched piece by piece bring the device's own bytes, in
// order, and transfers end with the position (total, -1).

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <foundation/JsonRead.h>

#include "packetfmt.h"
#include "streamsink.h"

namespace {

using devtest::QuillnetStandIn;
using devtest::StreamSink;

// DEMO_DEVICES_FOLDER comes from the build. The demo device's description and files lie under its
// "demo" folder.
const std::string kDemoFolder = std::string(DEMO_DEVICES_FOLDER) + "/demo";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// iterators then meet at once.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the blocks together in order, for comparison with the file's bytes.
std::string Joined(const std::vector<std::vector<uint8_t>>& blocks)
{
    std::string all;
    for (const std::vector<uint8_t>& block : blocks) {
        all.append(block.begin(), block.end());
    }
    return all;
}

class DemoDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // On failure the reason is in "error" and is printed.
        ASSERT_TRUE(QuillnetStandIn::Load(&error)) << error;
        ASSERT_TRUE(Foundation::JsonParse(ReadFile(kDemoFolder + "/device.json"), m_config))
            << "no demo device in " << kDemoFolder;
        m_host = std::make_unique<testsupport::TestHost>();
        // Filled before the device object is made from the host's context.
        QuillnetStandIn::FillResolveTable(*m_host);
        QuillnetStandIn::StartSimulated(DEMO_DEVICES_FOLDER);
        m_device = std::make_unique<Tolvane::CQuillnetDev>(m_host->Context(), "");
        // Logs in to the simulated device on the local address. 0 is success.
        ASSERT_EQ(m_device->LoginDevice("127.0.0.1", 37777, 0, "admin", "admin123", 0, 0), 0);
        ASSERT_TRUE(m_device->IsLogin());
    }

    void TearDown() override
    {
        // The device may be null when SetUp stopped before making it.
        if (m_device) {
            m_device->LogoutDevice();
            m_device.reset();
        }
        // Later tests expect scripted outcomes again, not the simulation.
        QuillnetStandIn::StartScripted();
        m_host.reset();
    }

    Tolvane::CQuillnetDev& Device() { return *m_device; }

    // The recording of channel 3 as the page describes it, and its bytes.
    Json::Value Recording() const
    {
        // The first recording of channel 3. ADD_FAILURE does not stop the test, and a null value
        // is returned, so lookups in it give null members.
        for (const Json::Value& r : m_config["recordings"]) {
            if (r["channel"].asInt() == 3) {
                return r;
            }
        }
        ADD_FAILURE() << "no recording of channel 3";
        return Json::Value();
    }
    // A path relative to the demo folder, the file the device plays as the live main stream of
    // channel 3.
    std::string LiveFile() const { return m_config["channels"][3]["streams"]["Main"].asString(); }
    std::string RecordingBytes() const { return ReadFile(kDemoFolder + "/" + Recording()["file"].asString()); }

    // The file info the page sends for playback or download by file: channel 3, the recording's
    // fields copied over, disk and cluster 0.
    Json::Value FileInfo() const
    {
        const Json::Value r = Recording();
        Json::Value info;
        info["channel"] = 3;
        info["length"] = r["length"];
        info["startTime"] = r["startTime"];
        info["endTime"] = r["endTime"];
        info["filePath"] = r["filePath"];
        info["disk"] = 0;
        info["cluster"] = 0;
        return info;
    }

    // By time only the channel, stream type and times are needed.
    Json::Value TimeInfo() const
    {
        const Json::Value r = Recording();
        Json::Value info;
        info["channel"] = 3;
        info["streamType"] = "Main";
        info["startTime"] = r["startTime"];
        info["endTime"] = r["endTime"];
        return info;
    }

    // Every block is one whole packet of the recording, the blocks are the recording in
    // order, and the last position is (its size, -1).
    void ExpectWholeRecording(StreamSink& sink)
    {
        ASSERT_TRUE(sink.WaitForEnd());
        const std::string bytes = RecordingBytes();
        const std::vector<std::vector<uint8_t>> blocks = sink.Blocks();
        // The recording split into packets. More than one packet makes the order check meaningful.
        const std::vector<packetfmt::Packet> packets = packetfmt::ParseAll(bytes.data(), bytes.size());
        ASSERT_GT(packets.size(), 1u);
        // As many blocks as packets: each data callback carries exactly one whole packet.
        ASSERT_EQ(blocks.size(), packets.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i], packets[i].bytes) << "block " << i;
        }
        EXPECT_EQ(Joined(blocks), bytes);
        const std::vector<std::pair<uint32_t, int32_t>> positions = sink.Positions();
        // Only the last position has -1 as its second value. Every earlier one carries the total
        // size and a position of 0 or more.
        EXPECT_EQ(positions.back(), std::make_pair(static_cast<uint32_t>(bytes.size()), -1));
        for (size_t i = 0; i + 1 < positions.size(); ++i) {
            EXPECT_EQ(positions[i].first, bytes.size());
            EXPECT_GE(positions[i].second, 0);
        }
    }

private:
    Json::Value m_config;
    std::unique_ptr<testsupport::TestHost> m_host;
    std::unique_ptr<Tolvane::CQuillnetDev> m_device;
};

TEST_F(DemoDevice, PlaybackByFileAndByTimeBringTheRecordingInOrder)
{
    for (bool byTime : {false, true}) {
        SCOPED_TRACE(byTime ? "by time" : "by file");
        // The third block is refused once: it must come again, in its place.
        StreamSink sink({2});
        // The fourth argument chooses time or file, and the last, false, is the reverse flag.
        const long handle =
            Device().Playback(byTime ? TimeInfo() : FileInfo(), &sink.Position(), &sink.Data(), byTime, false);
        ASSERT_NE(handle, 0);
        // 6 is the highest step that is sent, as HandleZeroAndOutOfRangeSpeedsNeverReachTheLibrary
        // shows.
        EXPECT_TRUE(Device().SetPlayBackSpeed(handle, 6));
        ExpectWholeRecording(sink);
        // Exactly one refusal, yet the whole recording arrived in order, so the refused block was
        // delivered again and not dropped.
        EXPECT_EQ(sink.Refused(), 1);
        EXPECT_TRUE(Device().StopPlayBack(handle));
    }
}

TEST_F(DemoDevice, DownloadByFileBringsTheRecordingInOrder)
{
    StreamSink sink;
    Json::Value info = FileInfo();
    // Type 0 keeps the time check, which the recording's own start and end pass. The empty folder
    // and name are accepted.
    info["recordFileType"] = 0;
    const long handle = Device().DownloadByFile(info, "", "", &sink.Position(), &sink.Data());
    ASSERT_NE(handle, 0);
    ExpectWholeRecording(sink);
    EXPECT_TRUE(Device().StopDownload(handle));
}

TEST_F(DemoDevice, LiveVideoBringsTheChannelsPacketsInOrder)
{
    const std::string bytes = ReadFile(kDemoFolder + "/" + LiveFile());
    const std::vector<packetfmt::Packet> packets = packetfmt::ParseAll(bytes.data(), bytes.size());
    // More than four packets, so the four blocks waited for below can show their order.
    ASSERT_GT(packets.size(), 4u);

    StreamSink sink;
    // A live stream of channel 3. 0 means failure.
    const long real = Device().ConnectRealvideo(3, 2, 0, &sink.Data());
    ASSERT_NE(real, 0);
    // Waits for at least four blocks before stopping.
    ASSERT_TRUE(sink.WaitForBlocks(4));
    EXPECT_TRUE(Device().StopRealvideo(real));
    // The flux of the stopped handle can still be asked and is not -1.
    EXPECT_GT(Device().GetStatiscFlux(real), -1);

    // Live packets are stamped anew by the device; their pictures follow the stream's order.
    const std::vector<std::vector<uint8_t>> blocks = sink.Blocks();
    std::vector<packetfmt::Packet> received;
    for (const std::vector<uint8_t>& block : blocks) {
        const std::vector<packetfmt::Packet> one = packetfmt::ParseAll(block.data(), block.size());
        ASSERT_EQ(one.size(), 1u);
        received.push_back(one[0]);
    }
    // packets.size() marks "not found". The first block can be any packet of the stream, so it is
    // found by its payload.
    size_t start = packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].payload == received[0].payload) {
            start = i;
            break;
        }
    }
    ASSERT_LT(start, packets.size());
    for (size_t i = 0; i < received.size(); ++i) {
        // The modulo lets the expected order wrap from the last packet of the file back to the
        // first.
        EXPECT_EQ(received[i].payload, packets[(start + i) % packets.size()].payload) << "block " << i;
        if (i > 0) {
            // Timestamps rise strictly even across a wrap, because the device stamps each packet
            // anew.
            EXPECT_GT(received[i].info.timestampMs, received[i - 1].info.timestampMs);
        }
    }
}

TEST_F(DemoDevice, FileFetchedPieceByPieceIsTheDevicesFile)
{
    QTemporaryDir folder;
    const std::string local = (folder.path() + "/big.bin").toStdString();
    // Only this download's calls are counted below.
    QuillnetStandIn::ClearJournal();
    // O_EXCL makes sure the file is new. The descriptor stays the caller's and is closed here
    // after the call.
    const int claimed = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);  // by the caller
    ASSERT_GE(claimed, 0);
    EXPECT_TRUE(Device().DownloadPieceFile("/mnt/data/big.bin", claimed));
    ::close(claimed);
    const std::string expected = ReadFile(kDemoFolder + "/files/big.bin");
    ASSERT_EQ(expected.size(), 70000u);
    EXPECT_EQ(ReadFile(local), expected);
    // At 32768 bytes a piece, the size asked for in the scripted tests, 70000 bytes take three
    // calls: 32768, 32768 and 4464.
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DownloadPieceFile").size(), 3u);

    // A file the device does not have fails.
    const std::string missing = (folder.path() + "/none.bin").toStdString();
    const int none = ::open(missing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(none, 0);
    // False for a file the device lacks. The caller's new file is left where it is.
    EXPECT_FALSE(Device().DownloadPieceFile("/mnt/data/none.bin", none));
    ::close(none);
}

}  // namespace
