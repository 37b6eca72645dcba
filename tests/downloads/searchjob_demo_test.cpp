// A search download against the simulated demo device with the real spreadsheet writer: the
// device holds fewer recordings than the page asks for, two of them share channel and span.

#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include "downloadfixture.h"
#include "downloadmanager.h"
#include "exceldataformaterevents.h"
#include "exceldataformaterregistry.h"
#include "quillnetdev.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::ReadFile;

const QString kNamespace = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");

// Cell texts per row of a saved sheet.
std::vector<std::vector<QString>> ReadSheet(const QString& path)
{
    std::vector<std::vector<QString>> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return rows;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.namespaceUri() != kNamespace) {
            continue;
        }
        if (xml.name() == QLatin1String("Row")) {
            rows.emplace_back();
        } else if (xml.name() == QLatin1String("Data") && !rows.empty()) {
            rows.back().push_back(xml.readElementText());
        }
    }
    return rows;
}

class DemoSearchJob : public ::testing::Test {
protected:
    QTemporaryDir m_devices;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(QuillnetStandIn::Load(&error)) << error;
        ASSERT_TRUE(Foundation::JsonParse(ReadFile(m_demo + "/device.json"), m_config));
        ASSERT_TRUE(m_dir.isValid());
        m_vantrel.setFileName(QStringLiteral(VANTREL_LIBRARY_PATH));
        ASSERT_TRUE(m_vantrel.load()) << m_vantrel.errorString().toStdString();
        auto init = reinterpret_cast<void (*)(HostContext*)>(m_vantrel.resolve("InitModule"));
        auto load = reinterpret_cast<bool (*)(HostContext*, const char*)>(m_vantrel.resolve("LoadImplObjects"));
        m_clear = reinterpret_cast<void (*)(void*)>(m_vantrel.resolve("ClearModule"));
        ASSERT_TRUE(init && load && m_clear);
        QuillnetStandIn::FillResolveTable(*m_host);
        init(m_host->Context());
        load(m_host->Context(), "");
        Tolvane::RegisterExcelDataFormater("ivs", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForIVS>);
        ASSERT_TRUE(testsupport::CopyDemoDevice(QStringLiteral(DEMO_DEVICES_FOLDER), m_devices.path(),
                                                [this](Json::Value& config) { ChangeDemo(config); }));
        QuillnetStandIn::StartSimulated(m_devices.path().toStdString().c_str());
        m_device = std::make_unique<Tolvane::CQuillnetDev>(m_host->Context(), "");
        ASSERT_EQ(m_device->LoginDevice("127.0.0.1", 37777, 0, "admin", "admin123", 0, 0), 0);
        ASSERT_TRUE(testsupport::RegisterDeviceMgr(m_host->Context(), m_device.get()));
        dltest::ChooseFolders(m_host->Context(), {}, {m_dir.path()});
    }

    void TearDown() override
    {
        if (m_device) {
            m_device->LogoutDevice();
        }
        m_host->ClearObjects();
        m_device.reset();
        if (m_clear != nullptr) {
            m_clear(m_host->Context());
        }
        m_host->StopWorker();
        QuillnetStandIn::StartScripted();
        m_host.reset();
        m_vantrel.unload();
    }

    virtual void ChangeDemo(Json::Value& config) { testsupport::WithoutDownloadRate(config); }

    const std::string m_demo = std::string(DEMO_DEVICES_FOLDER) + "/demo";
    Json::Value m_config;
    QTemporaryDir m_dir;
    std::unique_ptr<testsupport::TestHost> m_host = std::make_unique<testsupport::TestHost>();
    std::unique_ptr<Tolvane::CQuillnetDev> m_device;
    QLibrary m_vantrel;
    void (*m_clear)(void*) = nullptr;
};

// The job saves the videos and the sheet; with pictures, also each record's object picture,
// linked in a fourth column.
int StartSearch(Tolvane::CDownloadManager& manager, int total, const std::string& folder, bool pictures = false)
{
    Json::Value excel = Parse(R"({"AiType": "ivs", "SheetName": "Results",
        "Headers": [{"Key": "SnapLocation", "Value": "Channel"}, {"Key": "SnapTime", "Value": "Time"},
                    {"Key": "VideoName", "Value": "Video"}]})");
    Json::Value types = Parse(R"({"Type": ["rkv", "xls"]})");
    if (pictures) {
        excel["Headers"].append(Parse(R"({"Key": "ObjectPic", "Value": "Picture"})"));
        types["Type"].append("jpg");
    }
    const Json::Value condition =
        Parse(R"({"StartTime": "2024-05-01 00:00:00", "EndTime": "2024-05-01 23:59:59", "Channels": []})");
    return manager.aiSearchDownload(total, types, folder, excel, condition, Json::Value(Json::arrayValue),
                                    Json::Value(Json::arrayValue));
}

TEST_F(DemoSearchJob, EndsWithWhatTheDeviceHasAndEachRowLinksItsOwnVideo)
{
    const int recordings = static_cast<int>(m_config["recordings"].size());
    ASSERT_GT(recordings, 0);
    Tolvane::CDownloadManager manager(m_host->Context(), "");
    const int token = StartSearch(manager, recordings * 2, m_dir.path().toStdString());
    ASSERT_GE(token, 0);
    bool gone = false;
    Json::Value last;
    for (int tick = 0; tick < 1500 && !gone; ++tick) {
        manager.OnTick(1);
        const Json::Value state = manager.getState(token);
        gone = state.isNull();
        last = gone ? last : state;
        QThread::msleep(20);
    }
    ASSERT_TRUE(gone) << "the job never ended: " << last.toStyledString();
    manager.WaitForBackgroundTasks();

    const QString jobFolder = m_dir.filePath(QStringLiteral("aisearch_20240501000000_20240501235959"));
    const auto rows = ReadSheet(jobFolder + QStringLiteral("/ivs.xls"));
    ASSERT_EQ(static_cast<int>(rows.size()), recordings + 1) << "header and one row per recording";
    std::set<QString> links;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        const QString video = QUrl(rows[i][2]).toLocalFile();
        EXPECT_TRUE(QFile::exists(video)) << rows[i][2].toStdString();
        EXPECT_TRUE(links.insert(video).second) << "two rows link " << video.toStdString();
    }
    // Every video written is linked by its row.
    QDirIterator written(jobFolder + QStringLiteral("/video"), QDir::Files);
    int files = 0;
    for (; written.hasNext(); ++files) {
        EXPECT_EQ(links.count(written.next()), 1u) << written.filePath().toStdString();
    }
    EXPECT_EQ(files, recordings);
}

}  // namespace

namespace {

// Stopped part way: a row links only a video that is there and whole; the others read "NA",
// and no cut-off video is left in the folder.
TEST_F(DemoSearchJob, StoppedPartWayLeavesOnlyWholeVideosLinked)
{
    std::set<std::string> whole;
    for (const Json::Value& recording : m_config["recordings"]) {
        whole.insert(ReadFile(m_demo + "/" + recording["file"].asString()));
    }
    Tolvane::CDownloadManager manager(m_host->Context(), "");
    const int token = StartSearch(manager, static_cast<int>(m_config["recordings"].size()),
                                  m_dir.path().toStdString());
    ASSERT_GE(token, 0);
    const QString videos = m_dir.filePath(QStringLiteral("aisearch_20240501000000_20240501235959/video"));
    bool stopped = false;
    for (int tick = 0; tick < 1500 && !stopped; ++tick) {
        manager.OnTick(1);
        const Json::Value state = manager.getState(token);
        ASSERT_FALSE(state.isNull()) << "ended before it could be stopped";
        // Stopped while a video is on its way.
        if (QDir(videos).entryList(QDir::Files).size() > 0 && state[0]["process"].asInt() < 100) {
            stopped = manager.stopAiSearchDownload(token);
        }
        QThread::msleep(20);
    }
    ASSERT_TRUE(stopped);
    for (int tick = 0; tick < 100 && !manager.getState(token).isNull(); ++tick) {
        manager.OnTick(1);
    }
    ASSERT_TRUE(manager.getState(token).isNull());
    manager.WaitForBackgroundTasks();

    for (const QString& name : QDir(videos).entryList(QDir::Files)) {
        EXPECT_EQ(whole.count(ReadFile((videos + "/" + name).toStdString())), 1u) << name.toStdString() << " is cut off";
    }
    const auto rows = ReadSheet(QFileInfo(videos).absolutePath() + QStringLiteral("/ivs.xls"));
    ASSERT_GT(rows.size(), 1u);
    int linked = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        if (rows[i][2] == QLatin1String("NA")) {
            continue;
        }
        ++linked;
        const std::string video = QUrl(rows[i][2]).toLocalFile().toStdString();
        EXPECT_EQ(whole.count(ReadFile(video)), 1u) << "row " << i << " links " << video;
    }
    EXPECT_LT(linked, static_cast<int>(rows.size()) - 1);
}

}  // namespace

namespace {

// The device sends at a pace that leaves the job's later videos time to be taken.
class PacedDemoSearchJob : public DemoSearchJob {
protected:
    void ChangeDemo(Json::Value& config) override { config["downloadBytesPerSecond"] = 2 * 1024 * 1024; }
};

// Names the job planned are taken by other files before its videos and pictures are written:
// each file is written under the next free name, and its row links the file written, never
// the other file (a picture was linked under its planned name).
TEST_F(PacedDemoSearchJob, ARowLinksItsVideoUnderTheNameItWasWrittenAs)
{
    const int recordings = static_cast<int>(m_config["recordings"].size());
    struct Column {
        const char* what;
        std::size_t index;            // in the sheet's rows
        std::set<std::string> whole;  // what a file it links may hold
        std::vector<std::string> planned;  // the link of each row as first written
        std::set<std::size_t> takenRows;
    };
    Column columns[] = {{"video", 2, {}, {}, {}}, {"picture", 3, {}, {}, {}}};
    for (const Json::Value& recording : m_config["recordings"]) {
        columns[0].whole.insert(ReadFile(m_demo + "/" + recording["file"].asString()));
    }
    for (const std::string& remote : m_config["remoteFiles"].getMemberNames()) {
        columns[1].whole.insert(ReadFile(m_demo + "/" + m_config["remoteFiles"][remote].asString()));
    }
    Tolvane::CDownloadManager manager(m_host->Context(), "");
    const int token = StartSearch(manager, recordings, m_dir.path().toStdString(), true);
    ASSERT_GE(token, 0);
    const QString sheet = m_dir.filePath(QStringLiteral("aisearch_20240501000000_20240501235959/ivs.xls"));
    // As soon as the sheet lists every row, each planned file not yet begun is taken.
    bool listed = false;
    bool gone = false;
    for (int tick = 0; tick < 1500 && !gone; ++tick) {
        manager.OnTick(1);
        gone = manager.getState(token).isNull();
        const auto rows = ReadSheet(sheet);
        if (!listed && static_cast<int>(rows.size()) == recordings + 1) {
            listed = true;
            for (Column& column : columns) {
                for (std::size_t i = 1; i < rows.size(); ++i) {
                    ASSERT_EQ(rows[i].size(), 4u);
                    column.planned.push_back(QUrl(rows[i][column.index]).toLocalFile().toStdString());
                    QDir().mkpath(QFileInfo(QString::fromStdString(column.planned.back())).absolutePath());
                    const int fd =
                        ::open(column.planned.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd >= 0) {
                        EXPECT_EQ(::write(fd, "other", 5), 5);
                        ::close(fd);
                        column.takenRows.insert(i);
                    }
                }
                ASSERT_FALSE(column.takenRows.empty())
                    << "every " << column.what << " was begun before the sheet listed it";
            }
        }
        QThread::msleep(listed ? 20 : 2);
    }
    ASSERT_TRUE(gone) << "the job never ended";
    manager.WaitForBackgroundTasks();

    const auto rows = ReadSheet(sheet);
    ASSERT_EQ(static_cast<int>(rows.size()), recordings + 1);
    // A taken row's file goes to the next free name, which may be another row's plan (two
    // rows of one channel and time share a name): that row moves on too. Every row links a
    // file of its own with a recording (or a picture) in it.
    for (const Column& column : columns) {
        SCOPED_TRACE(column.what);
        std::set<std::string> linked;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 4u);
            const std::string file = QUrl(rows[i][column.index]).toLocalFile().toStdString();
            EXPECT_EQ(column.whole.count(ReadFile(file)), 1u) << "row " << i << " links " << file;
            EXPECT_TRUE(linked.insert(file).second) << "row " << i << " links another row's " << file;
            if (column.takenRows.count(i)) {
                EXPECT_NE(file, column.planned[i - 1]) << "row " << i << " links the file that took its name";
            }
        }
    }
    // The claim alone names the files: each is its wanted name or that name numbered once,
    // the numbers of one name counting on without a gap past the names taken.
    std::map<QString, std::set<int>> numbers;  // by wanted name
    const QRegularExpression numbered(QStringLiteral("^(.*) \\((\\d+)\\)(\\.rkv)$"));
    for (const QString& name : QDir(QFileInfo(sheet).absolutePath() + QStringLiteral("/video")).entryList(QDir::Files)) {
        const QRegularExpressionMatch match = numbered.match(name);
        const QString wanted = match.hasMatch() ? match.captured(1) + match.captured(3) : name;
        EXPECT_FALSE(numbered.match(wanted).hasMatch()) << name.toStdString() << " is numbered twice";
        numbers[wanted].insert(match.hasMatch() ? match.captured(2).toInt() : 0);
    }
    for (const auto& entry : numbers) {
        EXPECT_EQ(*entry.second.rbegin() + 1, static_cast<int>(entry.second.size())) << entry.first.toStdString();
    }
}

}  // namespace
