// The spreadsheet exporter against a writer that records its calls: the order of the calls,
// rows dropped at the stop, and the exporter refusing rows once it cannot write.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "userfolders.h"

#include <gtest/gtest.h>

#include <IFileOperation.h>

#include "TestHost.h"
#include "excelexporter.h"
#include "searchfixture.h"

namespace {

using searchtest::Compact;
using searchtest::Parse;
using searchtest::WaitFor;

// Records every call as one text; Open can be held until released.
class RecordingWriter : public IFileOperation {
public:
    // The call is recorded before the wait, so a test sees "Open" in Calls while the exporter's
    // worker is still blocked inside it. Once released, it answers the scripted m_openResult.
    bool Open(const std::string& path, const std::string& sheetName) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_calls.push_back("Open " + path + " " + sheetName);
        // The wait releases m_lock while blocked, so Calls and ReleaseOpen still work from the
        // test thread; the predicate stops a spurious wakeup from ending the hold early.
        m_changed.wait(lock, [this] { return !m_holdOpen; });
        return m_openResult;
    }
    bool AppendRow(const std::string& path, const Json::Value& rows) override
    {
        // Compact keeps the JSON on one line, so the record matches expected strings built the
        // same way.
        return Record("AppendRow " + path + " " + Compact(rows));
    }
    bool WriteCells(const std::string& path, const Json::Value& cells) override
    {
        return Record("WriteCells " + path + " " + Compact(cells));
    }
    bool Save(const std::string& path) override { return Record("Save " + path); }
    bool Close(const std::string& path) override { return Record("Close " + path); }

    void SetOpenResult(bool result) { m_openResult = result; }
    void HoldOpen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holdOpen = true;
    }
    void ReleaseOpen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The flag is changed under the lock, so a waiting Open cannot check it and then miss the
        // wakeup; notify_all wakes every held Open.
        m_holdOpen = false;
        m_changed.notify_all();
    }
    std::vector<std::string> Calls()
    {
        // Returns a copy, so the test can read it while the worker keeps appending.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

private:
    // Every call but Open comes here and always answers true, so in these tests only Open can
    // fail.
    bool Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    bool m_openResult = true;
    bool m_holdOpen = false;
};

// Each test gets a fresh host with the temporary folder registered as a user folder and a
// RecordingWriter registered as the IFileOperation host object for the exporter to find.
class ExcelExporter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        testsupport::RegisterUserFolders(m_host.Context(), {m_folder.path()});
        // The raw pointer stays readable after the exporter is gone, because the host keeps its
        // shared pointer until TearDown's ClearObjects.
        m_writer = new RecordingWriter;
        Foundation::CSharedPtr<IFileOperation> writer(m_writer);
        ASSERT_TRUE(Foundation::RegisterHostObject(m_host.Context(), Foundation::TypeName::IFileOperation, writer));
    }
    void TearDown() override { m_host.ClearObjects(); }

    // The "job" folder is not created here; the first test checks that the exporter creates it.
    std::string Folder() const { return m_folder.filePath(QStringLiteral("job")).toStdString(); }
    // This is what GetFilePath reports; Given checks that the writer got a different path.
    std::string Path() const { return Folder() + "/ivs.xls"; }
    // The path the writer was given (in its first call, "Open <path> <sheet>"): the claimed file
    // in the folder as it was judged, not Path(), which a link swapped in could lead elsewhere.
    std::string Given() const
    {
        const std::vector<std::string> calls = m_writer->Calls();
        // Gives an empty path when no Open was recorded, so the expected call lists fail visibly
        // instead of substr reading out of range.
        if (calls.empty() || calls[0].compare(0, 5, "Open ") != 0) {
            return std::string();
        }
        // The path is the text between "Open " (5 characters) and the last space, which comes
        // before the sheet name: "Open /t/job/ivs.xls Results" gives "/t/job/ivs.xls". This relies
        // on the sheet names used here having no spaces.
        const std::string given = calls[0].substr(5, calls[0].rfind(' ') - 5);
        EXPECT_EQ(QFileInfo(QString::fromStdString(given)).fileName(), QStringLiteral("ivs.xls")) << given;
        EXPECT_NE(given, Path());
        return given;
    }

    testsupport::TestHost m_host;
    QTemporaryDir m_folder;
    RecordingWriter* m_writer = nullptr;  // owned by the host
};

// The header row carries a cell format and the column titles; the expected calls show it reaches
// AppendRow unchanged.
const char kHeader[] = R"({"CellFormat": {"Width": 15, "Height": 15, "HAlignment": 0, "VAlignment": 0},
                           "Data": [{"Content": ["Channel", "Time", "Video"]}]})";
const char kRows[] = R"({"Data": [{"Content": ["Gate", "08:00", "file://video/a.rkv"]}]})";

// Each AddRow becomes an AppendRow followed by a Save. AddCell entries are held back and written
// at Stop as one WriteCells in the order they were added, then saved and closed.
TEST_F(ExcelExporter, RowsAreSavedOneByOneAndCellsComeAfterTheStop)
{
    auto exporter = std::make_unique<Tolvane::CExcelExporter>(m_host.Context(), Folder(), "ivs.xls", "Results");
    EXPECT_EQ(exporter->GetFilePath(), Path());
    ASSERT_TRUE(exporter->Start());
    // A second Start is refused while the exporter is running.
    EXPECT_FALSE(exporter->Start());
    EXPECT_TRUE(exporter->AddRow(Parse(kHeader)));
    EXPECT_TRUE(exporter->AddRow(Parse(kRows)));
    EXPECT_TRUE(exporter->AddCell(Parse(R"({"Row": 2, "Col": 3, "Value": "NA"})")));
    EXPECT_TRUE(exporter->AddCell(Parse(R"({"Row": 5, "Col": 1, "Value": "x"})")));
    // Five calls are Open plus two AppendRow/Save pairs. Waiting for them means both rows are
    // written before Stop, which would otherwise drop rows still queued.
    ASSERT_TRUE(WaitFor([&] { return m_writer->Calls().size() == 5; }));
    // The folder is made before the file is opened.
    EXPECT_TRUE(QDir(QString::fromStdString(Folder())).exists());
    EXPECT_TRUE(exporter->Stop());
    exporter.reset();

    const std::string path = Given();
    // The expected cells list their keys as Col, Row, Value rather than in the order they were
    // added, which is how the serialised JSON comes out.
    EXPECT_EQ(m_writer->Calls(), (std::vector<std::string>{
                                     "Open " + path + " Results",
                                     "AppendRow " + path + " " + Compact(Parse(kHeader)),
                                     "Save " + path,
                                     "AppendRow " + path + " " + Compact(Parse(kRows)),
                                     "Save " + path,
                                     "WriteCells " + path +
                                         R"( [{"Col":3,"Row":2,"Value":"NA"},{"Col":1,"Row":5,"Value":"x"}])",
                                     "Save " + path,
                                     "Close " + path,
                                 }));
}

// While Open is held, both rows wait in the queue. Stop drops them but keeps the cell, so after
// the release the writer gets only the cell batch, a Save and a Close.
TEST_F(ExcelExporter, StopDropsQueuedRowsButStillClosesTheFile)
{
    m_writer->HoldOpen();
    auto exporter = std::make_unique<Tolvane::CExcelExporter>(m_host.Context(), Folder(), "ivs.xls", "S");
    ASSERT_TRUE(exporter->Start());
    // Waits until the worker is inside Open, so the rows below queue behind it instead of being
    // written.
    ASSERT_TRUE(WaitFor([&] { return m_writer->Calls().size() == 1; }));
    EXPECT_TRUE(exporter->AddRow(Parse(kHeader)));
    EXPECT_TRUE(exporter->AddRow(Parse(kRows)));
    exporter->AddCell(Parse(R"({"Row": 2, "Col": 1, "Value": "kept"})"));
    // Stop returns true at once, even though the worker is still held in Open.
    EXPECT_TRUE(exporter->Stop());
    // After Stop, new rows are refused.
    EXPECT_FALSE(exporter->AddRow(Parse(kRows)));
    m_writer->ReleaseOpen();
    // The calls are read after reset, and by then they already include Close.
    exporter.reset();

    const std::string path = Given();
    EXPECT_EQ(m_writer->Calls(), (std::vector<std::string>{
                                     "Open " + path + " S",
                                     "WriteCells " + path + R"( [{"Col":1,"Row":2,"Value":"kept"}])",
                                     "Save " + path,
                                     "Close " + path,
                                 }));
}

// Stop before Start succeeds, makes any later Start fail and refuses rows; the writer sees no call
// at all, not even Open.
TEST_F(ExcelExporter, StoppedBeforeStartNeverWrites)
{
    {
        Tolvane::CExcelExporter exporter(m_host.Context(), Folder(), "ivs.xls", "S");
        EXPECT_TRUE(exporter.Stop());
        EXPECT_FALSE(exporter.Start());
        EXPECT_FALSE(exporter.AddRow(Parse(kHeader)));
    }
    EXPECT_TRUE(m_writer->Calls().empty());
}

// These are three ways the file can become unwritable. In each one Start still succeeds, because
// the failure shows up on the worker, and AddRow later turns false. Case by case the writer sees
// no call (nothing registered), only Open (Open answers false), or nothing (the folder fails
// before Open).
TEST_F(ExcelExporter, RowsAreRefusedOnceTheFileCannotBeWritten)
{
    // A plain file where the folder should be.
    const std::string blocked = m_folder.filePath(QStringLiteral("plain")).toStdString();
    {
        // A regular file named "plain" makes creating "plain/sub" as a folder fail.
        QFile file(QString::fromStdString(blocked));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        bool writer;
        bool openResult;
        std::string folder;
        size_t calls;
    };
    const Case cases[] = {
        {"no writer registered", false, true, Folder(), 0},
        {"the writer refuses to open", true, false, Folder(), 1},
        {"the folder cannot be made", true, true, blocked + "/sub", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses its own host so one case's registration does not reach the next; the
        // fixture's writer stays unused here.
        testsupport::TestHost host;
        testsupport::RegisterUserFolders(host.Context(), {m_folder.path()});
        auto* writer = new RecordingWriter;
        writer->SetOpenResult(c.openResult);
        // The shared pointer keeps the writer alive even when it is not registered, so Calls can
        // still be read at the end of the case.
        Foundation::CSharedPtr<IFileOperation> shared(writer);
        if (c.writer) {
            ASSERT_TRUE(Foundation::RegisterHostObject(host.Context(), Foundation::TypeName::IFileOperation, shared));
        }
        {
            Tolvane::CExcelExporter exporter(host.Context(), c.folder, "ivs.xls", "S");
            EXPECT_TRUE(exporter.Start());
            // Rows accepted before the failure is noticed never reach the writer, since the
            // expected counts include no AppendRow.
            EXPECT_TRUE(WaitFor([&] { return !exporter.AddRow(Parse(kRows)); }));
        }
        EXPECT_EQ(writer->Calls().size(), c.calls);
        // Releases the host's reference before the case's host is destroyed.
        host.ClearObjects();
    }
}

// Cells may come from other threads while rows are written and the exporter stops.
TEST_F(ExcelExporter, CellsFromSeveralThreadsAreAllWritten)
{
    auto exporter = std::make_unique<Tolvane::CExcelExporter>(m_host.Context(), Folder(), "ivs.xls", "S");
    ASSERT_TRUE(exporter->Start());
    std::vector<std::thread> threads;
    // Four threads add 100 cells each, so the batch must hold 400 cells. The number of rows
    // written varies with timing, and AddRow and AddCell results are not checked.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                Json::Value cell;
                cell["Row"] = i + 2;
                cell["Col"] = t + 1;
                cell["Value"] = "v";
                exporter->AddCell(cell);
                exporter->AddRow(Parse(kRows));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Destroying the exporter without Stop still writes the cells, saves and closes.
    exporter.reset();
    const std::vector<std::string> calls = m_writer->Calls();
    ASSERT_GE(calls.size(), 4u);
    // Because the row count varies, the batch is found by position: the last three calls are
    // WriteCells, Save and Close, and the earlier ASSERT_GE makes room for Open before them.
    const std::string written = calls[calls.size() - 3];
    ASSERT_EQ(written.rfind("WriteCells ", 0), 0u);
    EXPECT_EQ(Parse(written.substr(written.find('['))).size(), 400u);
}

// A writer still busy after the exporter's deadlines goes on with the sheet it holds: the
// exporter is gone without waiting for it, and nothing of the exporter is reached afterwards.
TEST_F(ExcelExporter, AWriterPastTheDeadlineOutlivesTheExporterSafely)
{
    m_writer->HoldOpen();
    // The last argument is the exporter's deadline, kept short so that reset returns while Open is
    // still held.
    auto exporter = std::make_unique<Tolvane::CExcelExporter>(m_host.Context(), Folder(), "ivs.xls", "Results",
                                                              std::chrono::milliseconds(20));
    ASSERT_TRUE(exporter->Start());
    EXPECT_TRUE(exporter->AddCell(Parse(R"({"Row": 2, "Col": 1, "Value": "x"})")));
    // Makes sure the worker is inside Open before the exporter is destroyed.
    ASSERT_TRUE(WaitFor([&] { return m_writer->Calls().size() == 1; }));  // held in Open
    exporter.reset();
    m_writer->ReleaseOpen();
    // The exporter is already gone here; the other three calls come from the worker going on with
    // the cell it was given before the reset.
    ASSERT_TRUE(WaitFor([&] { return m_writer->Calls().size() == 4; }));
    const std::string path = Given();
    EXPECT_EQ(m_writer->Calls(), (std::vector<std::string>{"Open " + path + " Results",
                                                           "WriteCells " + path + " " +
                                                               Compact(Parse(R"([{"Row": 2, "Col": 1, "Value": "x"}])")),
                                                           "Save " + path, "Close " + path}));
}

}  // namespace
