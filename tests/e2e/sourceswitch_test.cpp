// One window, one source: the demo device's page in the real Brevix, headless, with the real
// modules, starts one source in window 0 and then another (live video, a recording of the
// device, a local file). Every picture the window shows after the change must be a picture
// of the new stream (the encoder's reconstruction, burnt-in clock and all), and "Stop" must
// leave the window empty.
#include "brevixrun.h"
#include "demoframes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "streams.h"

namespace {

struct Road
{
    const char* name;
    const char* before;  // "live", "recording" or "local"
    const char* after;
};

const Road kRoads[] = {
    {"live-recording", "live", "recording"},
    {"recording-live", "recording", "live"},
    {"local-recording", "local", "recording"},
};

QString AppBin(const char* name)
{
    return QStringLiteral(BREVIX_APP_DIR "/") + QString::fromLatin1(name);
}

// Digest and size ("digest WxH", as the page keeps them) of each reconstructed picture of
// the stream's first `frames` pictures (all when 0), at each of the sizes -> "name frame".
void AddPictures(const demodevice::StreamParams& params, const std::string& name, int frames,
                 const std::set<std::pair<int, int>>& sizes, std::map<std::string, std::string>& digests)
{
    const int total = params.seconds * params.fps;
    const int limit = frames > 0 && frames < total ? frames : total;
    const int chunkFrames = demodevice::kSvacChunkGops * params.gop;
    for (int chunk = 0; chunk * chunkFrames < limit; ++chunk) {
        std::vector<svacenc::Yuv> recon;
        ASSERT_TRUE(demodevice::EncodeSvacChunk(params, chunk, nullptr, &recon)) << name << " chunk " << chunk;
        for (size_t i = 0; i < recon.size(); ++i)
            for (const auto& size : sizes)
                digests[RgbHash(recon[i], size.first, size.second) + " " + std::to_string(size.first) + "x"
                        + std::to_string(size.second)] = name + " " + std::to_string(chunk * chunkFrames + int(i));
    }
}

// The stream each digest of the list comes from ("live", "recording", "local"), or the
// digest itself when it is no picture of them.
std::vector<std::string> Sources(const Json::Value& list, const std::map<std::string, std::string>& digests)
{
    std::vector<std::string> sources;
    for (const Json::Value& digest : list) {
        const auto found = digests.find(digest.asString());
        sources.push_back(found != digests.end() ? found->second.substr(0, found->second.find(' '))
                                                 : "unknown " + digest.asString());
    }
    return sources;
}

class SourceSwitch : public ::testing::TestWithParam<Road>
{
};

TEST_P(SourceSwitch, TheWindowShowsTheNewSourceOnlyAndStopLeavesItEmpty)
{
    const Road& road = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString devices = work.filePath(QStringLiteral("devices"));
    const QString device = devices + QStringLiteral("/demo");
    ASSERT_TRUE(CopyBuiltDemoDevice(devices)) << "the demo device";
    Json::Value deviceJson;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(device + QStringLiteral("/device.json")).toStdString(), deviceJson));

    // Live camera 1, camera 1's first recording (from 08:00:00), and camera 2's live stream
    // file played as a local file.
    const QString liveFile = device + QLatin1Char('/') + QString::fromStdString(deviceJson["channels"][0]["streams"]["Main"].asString());
    const QString recordingFile = device + QLatin1Char('/') + QString::fromStdString(deviceJson["recordings"][0]["file"].asString());
    const QString localFile = device + QLatin1Char('/') + QString::fromStdString(deviceJson["channels"][1]["streams"]["Main"].asString());
    ASSERT_EQ(deviceJson["recordings"][0]["startTime"].asString(), "2024-05-01 08:00:00");
    demodevice::StreamParams live, recording, local;
    ASSERT_TRUE(ParamsOf(liveFile, &live));
    ASSERT_TRUE(ParamsOf(recordingFile, &recording));
    ASSERT_TRUE(ParamsOf(localFile, &local));

    BrevixRun run{QByteArray()};
    const QByteArray config = "<script>window.E2E = {road: " + Quoted(QString::fromLatin1(road.name))
        + ", local: " + Quoted(localFile) + "};</script>";
    ASSERT_TRUE(ServeDemoRoads(run, device, config, QStringLiteral(E2E_SOURCE_ROADS)));
    ASSERT_TRUE(run.Prepare(AppBin("libSorquin.so"), {QStringLiteral("Quillnet"), QStringLiteral("play"),
                                                      QStringLiteral("swscale"), QStringLiteral("Pravenna")}));
    ASSERT_TRUE(QFile::link(QStringLiteral(E2E_PROBE_MODULE), run.AppFolder() + QStringLiteral("/libHadrune.so")));
    run.SetEnv(QStringLiteral("QUILLNET_DEVICES"), devices);
    run.SetEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false;js.debug=true"));

    ASSERT_TRUE(run.Start());
    const QList<QByteArray> results = run.WaitForResults(kPageLimitMs);
    ASSERT_EQ(results.size(), 1) << "the page posted nothing";
    EXPECT_TRUE(run.Stop()) << "Brevix did not end cleanly";

    Json::Value outcome;
    ASSERT_TRUE(Json::Reader().parse(results.first().toStdString(), outcome)) << results.first().toStdString();
    const std::string shown = "page log:\n" + outcome["log"].asString();
    ASSERT_GT(outcome["steps"].size(), 1u) << shown;
    for (const Json::Value& step : outcome["steps"])
        EXPECT_TRUE(step["ok"].asBool()) << step["what"].asString() << ": " << step["detail"].asString() << "\n" << shown;

    // The pictures the page kept, told apart by stream: the recording from its start, the
    // live and local streams whole (they loop).
    // A window keeps its pictures at the size it shows where that is smaller.
    std::set<std::pair<int, int>> sizes;
    for (const char* list : {"before", "after"})
        for (const Json::Value& kept : outcome["pictures"][list]) {
            int width = 0, height = 0;
            const std::string text = kept.asString();
            if (std::sscanf(text.c_str() + std::min(text.size(), text.find(' ')), " %dx%d", &width, &height) == 2)
                sizes.insert({width, height});
        }
    std::map<std::string, std::string> digests;
    AddPictures(live, "live", 0, sizes, digests);
    AddPictures(recording, "recording", 20 * recording.fps, sizes, digests);
    AddPictures(local, "local", 0, sizes, digests);
    const std::vector<std::string> before = Sources(outcome["pictures"]["before"], digests);
    const std::vector<std::string> after = Sources(outcome["pictures"]["after"], digests);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(before, std::vector<std::string>(before.size(), road.before)) << "before the change";
    EXPECT_EQ(after, std::vector<std::string>(after.size(), road.after)) << "after the change, only the new source";
}

INSTANTIATE_TEST_SUITE_P(Roads, SourceSwitch, ::testing::ValuesIn(kRoads), [](const ::testing::TestParamInfo<Road>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
