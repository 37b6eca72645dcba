// The demo device's own page in the real Brevix, headless, with the real
// modules and the generated demo device: one road of the page per test. The
// page is served as the device serves it, with a driver script that works its
// controls and posts what the page showed; the files the road made are checked
// here, and the program must end cleanly afterwards.
#include "brevixrun.h"
#include "demoframes.h"
#include "sheetreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Road
{
    const char* name;
    int runs = 1;  // the road again in a new Brevix each time
};

// The page's own waits end a road that hangs: this limit only covers a road whose every
// step succeeds, however busy the machine.
constexpr int kRoadLimitMs = 600000;

const Road kRoads[] = {
    {"login"}, {"cameras"}, {"live"}, {"playback"}, {"failures"}, {"record"}, {"local"}, {"audio"}, {"download"}, {"intelligent"},
    {"settings"}, {"client"}, {"logouts"}, {"exits", 3},
};

QString AppBin(const char* name)
{
    return QStringLiteral(BREVIX_APP_DIR "/") + QString::fromLatin1(name);
}

QStringList FilesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// A copy of the demo device the build generated, with the rates it keeps for people: its
// downloads are slow enough to be paused by hand.
bool MakeDevice(const QString& devices)
{
    return CopyBuiltDemoDevice(devices);
}

// What the export road's sheet must show for a record the device's search gave, in the
// page's columns: camera, time, event, object (with the page's texts for events and objects).
std::vector<QString> ExpectedRow(const Json::Value& device, const Json::Value& record)
{
    const std::map<std::string, QString> texts = {
        {"LineCrossing", "Line crossing"}, {"Human", "Person"}, {"Vehicle", "Vehicle"}};
    const Json::Value& ivs = record["Summary"]["IVS"];
    const auto text = [&](const Json::Value& value) {
        const auto found = texts.find(value.asString());
        return found != texts.end() ? found->second : QString::fromStdString(value.asString());
    };
    return {QString::fromStdString(device["channels"][record["Channel"].asUInt()]["name"].asString()),
            QString::fromStdString(record["StartTime"].asString()), text(ivs["Rule"]), text(ivs["ObjectType"])};
}

class DemoPage : public ::testing::TestWithParam<Road>
{
protected:
    void RunRoad(const Road& road);
};

TEST_P(DemoPage, Road)
{
    const Road& road = GetParam();
    for (int round = 1; round <= road.runs; ++round) {
        SCOPED_TRACE("run " + std::to_string(round) + " of " + std::to_string(road.runs));
        RunRoad(road);
        if (HasFatalFailure())
            return;
    }
}

void DemoPage::RunRoad(const Road& road)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString devices = work.filePath(QStringLiteral("devices"));
    const QString device = devices + QStringLiteral("/demo");
    const QString save = work.filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save));
    ASSERT_TRUE(MakeDevice(devices));

    BrevixRun run{QByteArray()};
    const QByteArray config = "<script>window.E2E = {road: " + Quoted(QString::fromLatin1(road.name))
        + ", folders: {app: " + Quoted(run.AppFolder()) + ", save: " + Quoted(save) + ", device: "
        + Quoted(device) + "}};</script>";
    ASSERT_TRUE(ServeDemoRoads(run, device, config, QStringLiteral(E2E_DEMO_ROADS)));

    ASSERT_TRUE(run.Prepare(AppBin("libSorquin.so"), {QStringLiteral("Quillnet"), QStringLiteral("play"),
                                                      QStringLiteral("swscale"), QStringLiteral("Vantrel"),
                                                      QStringLiteral("Pravenna")}));
    ASSERT_TRUE(QFile::link(QStringLiteral(E2E_PROBE_MODULE), run.AppFolder() + QStringLiteral("/libHadrune.so")));
    run.SetEnv(QStringLiteral("QUILLNET_DEVICES"), devices);
    if (std::string(road.name) == "local") {
        // A recording kept from an earlier run: Camera 1's first minute in the recordings folder.
        Json::Value deviceJson;
        ASSERT_TRUE(Json::Reader().parse(ReadFile(device + QStringLiteral("/device.json")).toStdString(), deviceJson));
        const QString video = run.AppFolder() + QStringLiteral("/video");
        ASSERT_TRUE(QDir().mkpath(video));
        ASSERT_TRUE(QFile::copy(device + QLatin1Char('/') + QString::fromStdString(deviceJson["recordings"][0]["file"].asString()),
                                video + QStringLiteral("/saved.rkv")));
    }
    ASSERT_TRUE(run.ChooseFolder(save));  // the user chose it in an earlier run
    run.SetEnv(QStringLiteral("E2E_SCREENSHOT_DIR"), QStringLiteral(E2E_SCREENSHOT_DIR));
    // The page's script errors in the test's output.
    run.SetEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false;js.debug=true"));

    ASSERT_TRUE(run.Start());
    const QList<QByteArray> results = run.WaitForResults(kRoadLimitMs);
    ASSERT_EQ(results.size(), 1) << "the page posted nothing; crash dumps: " << run.CrashDumps();
    EXPECT_TRUE(run.Stop()) << "Brevix did not end cleanly";
    EXPECT_EQ(run.CrashDumps(), 0) << "Brevix wrote a crash dump";

    Json::Value outcome;
    ASSERT_TRUE(Json::Reader().parse(results.first().toStdString(), outcome)) << results.first().toStdString();
    std::string events;
    for (const Json::Value& event : outcome["events"])
        events += event.asString() + " ";
    const std::string shown = Styled(outcome["messages"]) + "events: " + events + "\npage log:\n" + outcome["log"].asString();
    ASSERT_GT(outcome["steps"].size(), 1u) << shown;
    for (const Json::Value& step : outcome["steps"])
        EXPECT_TRUE(step["ok"].asBool()) << step["what"].asString() << ": " << step["detail"].asString() << "\n"
                                         << shown;

    for (const std::string& figure : outcome["figures"].getMemberNames())
        std::printf("%s: %s\n", figure.c_str(), outcome["figures"][figure].asString().c_str());

    const std::string name = road.name;
    const QString app = run.AppFolder();
    if (name == "record") {
        const QStringList videos = FilesIn(app + QStringLiteral("/video"), QStringLiteral("road-0_*.rkv"));
        ASSERT_EQ(videos.size(), 1) << videos.join(' ').toStdString();
        EXPECT_GT(QFileInfo(app + QStringLiteral("/video/") + videos.first()).size(), 1000);
        const QStringList pictures = FilesIn(app + QStringLiteral("/pictures"), QStringLiteral("road-0_*.jpg"));
        ASSERT_EQ(pictures.size(), 1) << pictures.join(' ').toStdString();
        const QImage picture(app + QStringLiteral("/pictures/") + pictures.first());
        EXPECT_EQ(picture.size(), QSize(704, 576));
    } else if (name == "download") {
        const QByteArray recording = ReadFile(device + QStringLiteral("/records/ch3-Main-5.qvp"));
        ASSERT_FALSE(recording.isEmpty());
        EXPECT_TRUE(ReadFile(save + QStringLiteral("/ch3_20240501080000.rkv")) == recording) << "by file";
        EXPECT_TRUE(ReadFile(save + QStringLiteral("/ch3_20240501080000_time.rkv")) == recording) << "by time";
        Json::Value deviceJson;
        ASSERT_TRUE(Json::Reader().parse(ReadFile(device + QStringLiteral("/device.json")).toStdString(), deviceJson));
        const QByteArray minute = ReadFile(device + QLatin1Char('/') + QString::fromStdString(deviceJson["recordings"][0]["file"].asString()));
        ASSERT_FALSE(minute.isEmpty());
        EXPECT_TRUE(ReadFile(save + QStringLiteral("/ch0_20240501080000.rkv")) == minute) << "Camera 1's first minute";
        EXPECT_TRUE(ReadFile(save + QStringLiteral("/ch3_20240501080000 (1).rkv")) == recording) << "again";
        // Three downloads, one player program beside them.
        EXPECT_EQ(FilesIn(save, QStringLiteral("Orbisplay*")), QStringList{QStringLiteral("Orbisplay.exe")});
        const QByteArray big = ReadFile(device + QStringLiteral("/files/big.bin"));
        ASSERT_FALSE(big.isEmpty());
        EXPECT_TRUE(ReadFile(save + QStringLiteral("/big.bin")) == big) << "remote file";
    } else if (name == "intelligent") {
        const QStringList jobs = QDir(save).entryList({QStringLiteral("aisearch_*")}, QDir::Dirs);
        ASSERT_EQ(jobs.size(), 1) << "no search folder";
        const QString xls = save + QLatin1Char('/') + jobs.first() + QStringLiteral("/ivs.xls");
        ASSERT_TRUE(QFile::exists(xls)) << "no spreadsheet";
        // The sheet as a spreadsheet program shows it: the page's header, then one row per
        // record of the device's search, every cell from that record.
        Sheet sheet;
        ASSERT_TRUE(ReadSheet(xls, work.path(), sheet)) << "LibreOffice could not read " << xls.toStdString();
        Json::Value deviceJson;
        ASSERT_TRUE(Json::Reader().parse(ReadFile(device + QStringLiteral("/device.json")).toStdString(), deviceJson));
        std::vector<Json::Value> records;
        for (const Json::Value& page : deviceJson["answers"]["mediaFileFind.findNextFile"]["sequence"])
            for (const Json::Value& info : page["params"]["infos"])
                records.push_back(info);
        ASSERT_EQ(records.size(), 5u);
        ASSERT_EQ(sheet.cells.size(), records.size() + 1);
        EXPECT_EQ(sheet.cells[0], (std::vector<QString>{"Camera", "Time", "Event", "Object"}));
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(sheet.cells[i + 1], ExpectedRow(deviceJson, records[i])) << "row " << i + 1 << ": " << Styled(records[i]);
    } else if (name == "playback") {
        // Paused and moved to 08:00:40 of the first recording of camera 1: the window shows
        // the picture of that time (the recording's frame 40 s in) before play resumes.
        Json::Value deviceJson;
        ASSERT_TRUE(Json::Reader().parse(ReadFile(device + QStringLiteral("/device.json")).toStdString(), deviceJson));
        const Json::Value& first = deviceJson["recordings"][0];
        ASSERT_EQ(first["startTime"].asString(), "2024-05-01 08:00:00");
        demodevice::StreamParams recording;
        ASSERT_TRUE(ParamsOf(device + QLatin1Char('/') + QString::fromStdString(first["file"].asString()), &recording));
        // The window keeps its picture at the size it shows where that is smaller.
        const Json::Value& pictures = outcome["pictures"];
        const int at = 40 * recording.fps;
        const std::string expected = FrameHash(recording, at, pictures["paused-seek size"].asString());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(pictures["paused-seek"].asString(), expected)
            << "the window's picture while paused is not the frame of 08:00:40";
        // Then one frame forward and one back: the pictures next to it in turn.
        EXPECT_EQ(pictures["step-forward"].asString(),
                  FrameHash(recording, at + 1, pictures["step-forward size"].asString()))
            << "a step forward from 08:00:40 does not show the next frame";
        EXPECT_EQ(pictures["step-back"].asString(), FrameHash(recording, at, pictures["step-back size"].asString()))
            << "a step back after a step forward does not show the frame before";
        // Paused backwards there, a faster speed keeps that picture; once resumed, the burnt-in
        // frame numbers count down.
        EXPECT_EQ(pictures["paused-faster"].asString(),
                  FrameHash(recording, at, pictures["paused-faster size"].asString()))
            << "a faster speed while paused backwards moved the picture";
        const int reach = 20 * recording.fps;
        const int resumed = FrameNumberOf(recording, pictures["resumed"].asString(),
                                          pictures["resumed size"].asString(), at, reach);
        const int later = FrameNumberOf(recording, pictures["resumed-later"].asString(),
                                        pictures["resumed-later size"].asString(), at, reach);
        std::printf("frames: paused at %d, resumed %d, then %d\n", at, resumed, later);
        ASSERT_GE(resumed, 0) << "the resumed picture is no frame within 20 s of " << at;
        ASSERT_GE(later, 0) << "the later picture is no frame within 20 s of " << at;
        EXPECT_LT(resumed, at) << "resumed forwards from frame " << at;
        EXPECT_LT(later, resumed) << "did not keep going backwards";
    } else if (name == "client") {
        EXPECT_EQ(ReadFile(save + QStringLiteral("/note.txt")).toStdString(), "Note from the demo device\nsecond line\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DemoPage, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
