#include "excelexporter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <QDebug>

#include <IFileOperation.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/SharedPtr.h>
#include <foundation/TypeNames.h>

#include "filehelpers.h"
#include "writepolicy.h"

namespace Tolvane {

struct CExcelExporter::Sheet {
    Foundation::CSharedPtr<IFileOperation> writer;
    std::mutex queueLock;  // the queue and the flags; held across each row's write
    std::condition_variable rowsAvailable;  // rows queued, or the sheet stopped or closing
    std::deque<Json::Value> rows;
    bool stopped = false;
    bool started = false;
    bool closing = false;
    std::atomic<bool> failed{false};
    std::string folder;
    // The claimed file, its folder held open while the sheet is written; null when none could
    // be claimed. The writer is given its pinned path, the page is told its path.
    std::unique_ptr<PageFileClaim> claim;
    std::string fileName;
    std::string sheetName;
    std::mutex cellsLock;
    Json::Value cells;

    std::string FilePath() const { return claim ? claim->Path().toStdString() : folder + "/" + fileName; }
    std::string WriterPath() const { return claim ? claim->PinnedPath().toStdString() : FilePath(); }
    void Work();
    void MarkStopped();
    // Ends a sheet that could not be written: no more rows, and no partial file.
    void Fail(const std::string& target, bool opened);
};

CExcelExporter::CExcelExporter(HostContext* context, const std::string& folder, const std::string& fileName,
                               const std::string& sheetName, std::chrono::milliseconds finishDeadline)
    : m_sheet(std::make_shared<Sheet>()), m_finishDeadline(finishDeadline)
{
    m_sheet->folder = folder;
    m_sheet->fileName = fileName;
    m_sheet->sheetName = sheetName;
    m_sheet->writer = Foundation::QueryHostService<IFileOperation>(context, Foundation::TypeName::IFileOperation);
    // Claimed at once in one of the user's folders, so two sheets never share a name; the
    // writer replaces the claim at each save.
    auto claim =
        std::make_unique<PageFileClaim>(context, QString::fromStdString(folder), QString::fromStdString(fileName),
                                        ClaimWriting::InPlace);
    if (claim->IsClaimed()) {
        m_sheet->claim = std::move(claim);
    }
}

CExcelExporter::~CExcelExporter()
{
    Stop();
    Finish();
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_sheet->queueLock);
        started = m_sheet->started;
    }
    if (m_worker.Counted() != 0) {
        // Past the deadline the worker goes on with the sheet (and its writer) it holds; the
        // pool logs it and waits no longer.
        m_worker.Close(std::chrono::milliseconds(0));
    }
    if (!started && m_sheet->claim) {
        m_sheet->claim->Remove();  // the empty claim of a sheet never written
    }
}

bool CExcelExporter::IsFailed() const
{
    return m_sheet->failed.load();
}

bool CExcelExporter::Finish()
{
    Sheet& sheet = *m_sheet;
    {
        std::lock_guard<std::mutex> lock(sheet.queueLock);
        sheet.closing = true;
    }
    sheet.rowsAvailable.notify_all();
    // The writer is the pool's one task: once it is counted no more, its last use of the
    // writer is over.
    if (!m_worker.Drain(m_finishDeadline, false)) {
        qWarning() << "CExcelExporter::Finish: the sheet's writer did not end in time";
        return false;
    }
    return !sheet.failed.load();
}

bool CExcelExporter::Start()
{
    std::lock_guard<std::mutex> lock(m_sheet->queueLock);
    if (m_sheet->stopped || m_sheet->started) {
        return false;
    }
    m_sheet->started = true;
    const bool queued = m_worker.Start([sheet = m_sheet] { sheet->Work(); }, "spreadsheet writer");
    if (!queued) {
        m_sheet->started = false;
    }
    return queued;
}

bool CExcelExporter::AddRow(const Json::Value& row)
{
    {
        std::lock_guard<std::mutex> lock(m_sheet->queueLock);
        if (m_sheet->stopped || m_sheet->closing) {
            return false;
        }
        m_sheet->rows.push_back(row);
    }
    m_sheet->rowsAvailable.notify_one();
    return true;
}

bool CExcelExporter::AddCell(const Json::Value& cell)
{
    std::lock_guard<std::mutex> lock(m_sheet->cellsLock);
    if (!m_sheet->cells.isArray()) {
        m_sheet->cells = Json::Value(Json::arrayValue);
    }
    m_sheet->cells.append(cell);
    return true;
}

bool CExcelExporter::Stop()
{
    m_sheet->MarkStopped();
    m_sheet->rowsAvailable.notify_all();
    return true;
}

std::string CExcelExporter::GetFilePath() const
{
    return m_sheet->FilePath();
}

void CExcelExporter::Sheet::MarkStopped()
{
    std::lock_guard<std::mutex> lock(queueLock);
    stopped = true;
    rows.clear();
}

void CExcelExporter::Sheet::Fail(const std::string& target, bool opened)
{
    qDebug() << "CExcelExporter::Worker: ERROR: the sheet cannot be written:" << QString::fromStdString(FilePath());
    failed.store(true);
    MarkStopped();
    if (opened) {
        writer->Close(target);
    }
    // A sheet that lacks rows the job reported is worth nothing; so is an empty claim.
    if (claim) {
        claim->Remove();
    }
}

void CExcelExporter::Sheet::Work()
{
    const std::string target = WriterPath();
    if (!claim || !writer || !writer->Open(target, sheetName)) {
        Fail(target, false);
        return;
    }
    for (;;) {
        std::unique_lock<std::mutex> lock(queueLock);
        if (rows.empty() && !stopped && !closing) {
            // Waiting for rows may last as long as the job, on the exporter's own thread.
            rowsAvailable.wait(lock, [this] { return stopped || closing || !rows.empty(); });
        }
        if (stopped || rows.empty()) {
            break;  // stopped (queued rows are dropped), or closing with every row written
        }
        const Json::Value row = std::move(rows.front());
        rows.pop_front();
        writer->AppendRow(target, row);
        if (!writer->Save(target)) {
            lock.unlock();
            Fail(target, true);
            return;
        }
    }

    Json::Value written;
    {
        std::lock_guard<std::mutex> lock(cellsLock);
        written.swap(cells);
        cells = Json::Value(Json::arrayValue);
    }
    if (!written.isArray()) {
        written = Json::Value(Json::arrayValue);
    }
    qDebug().noquote() << "CExcelExporter::Worker: cells:"
                       << QString::fromStdString(Foundation::JsonFastText(written)).trimmed();
    writer->WriteCells(target, written);
    if (!writer->Save(target)) {
        Fail(target, true);
        return;
    }
    if (!writer->Close(target)) {
        Fail(target, false);
        claim->Remove();  // closed all the same; what it left is incomplete
        return;
    }
    MarkStopped();
}

}  // namespace Tolvane
