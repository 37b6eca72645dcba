// An export run through the real spreadsheet writer module: header and data rows built by a
// formatter reach the file one block at a time, and the cells set during the run replace
// their texts when the exporter stops.

#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include "userfolders.h"
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "exceldataformaterevents.h"
#include "exceldataformaterregistry.h"
#include "excelexporter.h"
#include "excelrowbuilder.h"
#include "searchfixture.h"

namespace {

using searchtest::Parse;
using Rows = std::vector<std::vector<QString>>;

// This is the namespace of the spreadsheet's XML format; ReadSheet ignores elements outside it.
const QString kNamespace = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");

// The cell texts of the saved sheet, read independently of the writer; gaps read empty.
Rows ReadSheet(const QString& path, QString* sheetName = nullptr)
{
    Rows rows;
    QFile file(path);
    // Empty until the first save: the exporter claims the name at once.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return rows;
    }
    QXmlStreamReader xml(&file);
    int column = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.namespaceUri() != kNamespace) {
            continue;
        }
        const QStringRef name = xml.name();
        // The sheet name is read only when the caller asks for it.
        if (name == QLatin1String("Worksheet") && sheetName != nullptr) {
            *sheetName = xml.attributes().value(kNamespace, QStringLiteral("Name")).toString();
        } else if (name == QLatin1String("Row")) {
            rows.emplace_back();
            column = 0;
        } else if (name == QLatin1String("Cell")) {
            const QStringRef index = xml.attributes().value(kNamespace, QStringLiteral("Index"));
            // A Cell with an Index jumps to that 1-based column, and otherwise it takes the next
            // one; for example, cells 1 and 2 and then Index 4 put the third text in column 4.
            column = index.isEmpty() ? column + 1 : index.toInt();
        } else if (name == QLatin1String("Data") && !rows.empty() && column > 0) {
            std::vector<QString>& row = rows.back();
            // Growing the row fills skipped columns with empty strings, so gaps compare as "".
            row.resize(std::max<size_t>(row.size(), static_cast<size_t>(column)));
            row[static_cast<size_t>(column) - 1] = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return rows;
}

class VantrelExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_library.setFileName(QStringLiteral(VANTREL_LIBRARY_PATH));
        ASSERT_TRUE(m_library.load()) << m_library.errorString().toStdString();
        // All three entry points must resolve; InitModule runs before LoadImplObjects, both on the
        // test host's context.
        auto init = reinterpret_cast<void (*)(HostContext*)>(m_library.resolve("InitModule"));
        auto load = reinterpret_cast<bool (*)(HostContext*, const char*)>(m_library.resolve("LoadImplObjects"));
        m_clear = reinterpret_cast<void (*)(void*)>(m_library.resolve("ClearModule"));
        ASSERT_TRUE(init && load && m_clear);
        init(m_host->Context());
        load(m_host->Context(), "");
        // The temporary folder is registered as the user folder, and the export's job folder is
        // made inside it.
        testsupport::RegisterUserFolders(m_host->Context(), {m_folder.path()});
        // The formatter for the "Deposit" type is registered before the test builds its rows.
        Tolvane::RegisterExcelDataFormater("Deposit",
                                           &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForDeposit>);
    }

    void TearDown() override
    {
        // Teardown runs in reverse: the host's objects go first, then the module is cleared, the
        // host's worker stops and the host is dropped. The library is unloaded last, so none of
        // its code runs after it is gone.
        m_host->ClearObjects();
        // m_clear stays null when SetUp stopped before resolving it.
        if (m_clear != nullptr) {
            m_clear(m_host->Context());
        }
        m_host->StopWorker();
        m_host.reset();
        m_library.unload();
    }

    std::unique_ptr<testsupport::TestHost> m_host = std::make_unique<testsupport::TestHost>();
    QLibrary m_library;
    void (*m_clear)(void*) = nullptr;
    QTemporaryDir m_folder;
};

TEST_F(VantrelExport, RowsAndLaterCellsReachTheSheet)
{
    const std::string jobFolder = m_folder.filePath(QStringLiteral("Deposit_20240501080000_20240501090000")).toStdString();
    // The RegionName header has empty text, and the sheet shows "NA" in its place; "Translate"
    // turns the summary key ObjectLeftBehind into the Type text.
    const Json::Value parameters = Parse(R"({
        "AiType": "Deposit", "SaveType": 4, "Rules": {},
        "Translate": {"ObjectLeftBehind": "Left object"},
        "Headers": [{"Key": "SnapLocation", "Value": "Location"}, {"Key": "SnapTime", "Value": "Time"},
                    {"Key": "Type", "Value": "Type"}, {"Key": "RegionName", "Value": ""},
                    {"Key": "VideoName", "Value": "Video"}]})");
    // The last argument maps channel numbers to locations, so channel 0 reads "Gate" and channel 1
    // reads "Yard" in the first column.
    Tolvane::CExcelRowBuilder builder(parameters, jobFolder, "Deposit.xls", Parse(R"({"0": "Gate", "1": "Yard"})"));
    auto exporter = std::make_unique<Tolvane::CExcelExporter>(m_host->Context(), jobFolder, "Deposit.xls", "Deposits");
    // The path is taken before Start, and ReadSheet copes with the file being empty until the
    // first save.
    const QString path = QString::fromStdString(exporter->GetFilePath());

    ASSERT_TRUE(exporter->Start());
    // The header block carries a cell format along with its one row in "Data".
    Json::Value header = Parse(R"({"CellFormat": {"Width": 15, "Height": 15, "HAlignment": 0, "VAlignment": 0}})");
    header["Data"].append(builder.BuildHeaderRow());
    ASSERT_TRUE(exporter->AddRow(header));

    Json::Value block(Json::objectValue);
    for (int channel : {0, 1}) {
        // The two records differ in channel and in the last second of StartTime, and the region
        // name holds XML special characters that must come back unchanged.
        Json::Value record = Parse(R"({"StartTime": "2024-05-01 08:00:0)" + std::to_string(channel) + R"(",
            "SummaryNew": [{"Key": "ObjectLeftBehind", "Value": {"RegionName": "Hall <A&B>"}}]})");
        record["Channel"] = channel;
        // The saved video path appears in the sheet as a file URL.
        record["DownloadInfo"]["Video"]["SavedFileName"] = jobFolder + "/video/" + std::to_string(channel) + ".rkv";
        block["Data"].append(builder.BuildRow(record));
    }
    ASSERT_TRUE(exporter->AddRow(block));
    // Each block is saved as soon as it is written.
    ASSERT_TRUE(searchtest::WaitFor([&] { return ReadSheet(path).size() == 3; }));

    // The video of the second row failed.
    const int column = builder.ColumnOf("VideoName");
    ASSERT_EQ(column, 4);
    Json::Value cell;
    cell["Row"] = 1 + 2;
    cell["Col"] = column + 1;
    cell["Value"] = "NA";
    exporter->AddCell(cell);
    // Destroying the exporter stops it, and the cells added during the run are written then,
    // replacing the video URL of the second data row.
    exporter.reset();

    QString sheetName;
    const Rows rows = ReadSheet(path, &sheetName);
    EXPECT_EQ(sheetName, "Deposits");
    EXPECT_EQ(rows, (Rows{{"Location", "Time", "Type", "NA", "Video"},
                          {"Gate", "2024-05-01 08:00:00", "Left object", "Hall <A&B>",
                           QUrl::fromLocalFile(QString::fromStdString(jobFolder + "/video/0.rkv")).toString()},
                          {"Yard", "2024-05-01 08:00:01", "Left object", "Hall <A&B>", "NA"}}));
}

}  // namespace
