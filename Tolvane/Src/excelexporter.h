#pragma once
// Writes one spreadsheet file through the outside spreadsheet writer ("class IFileOperation"):
// rows handed in are queued and written one at a time on a pool thread, each saved at once;
// single cells are applied after the last row, when the exporter is stopped, and the file is
// then saved and closed. A sheet that cannot be opened or saved fails: nothing more is
// written and no partial file is left behind.

#include <chrono>
#include <memory>
#include <string>

#include <json/json.h>

#include <foundation/CountedPool.h>
#include <foundation/HostContext.h>
#include <foundation/WaitBudgets.h>

namespace Tolvane {

class CExcelExporter
{
public:
    // finishDeadline: how long Finish (and so the destructor) waits for the writer.
    CExcelExporter(HostContext* context, const std::string& folder, const std::string& fileName,
                   const std::string& sheetName,
                   std::chrono::milliseconds finishDeadline = Foundation::Budget::kSheetFinish);
    // Stops, waits for the worker to end, at most for the finish deadline; rows not yet
    // written are dropped. A worker still writing keeps the sheet it writes.
    ~CExcelExporter();

    CExcelExporter(const CExcelExporter&) = delete;
    CExcelExporter& operator=(const CExcelExporter&) = delete;

    // Starts the writing worker; false once stopped or already started.
    bool Start();
    // Queues a copy of the row; false once stopped.
    bool AddRow(const Json::Value& row);
    // Adds a cell record {"Row", "Col", "Value"} (both counted from 1, the header is row 1).
    bool AddCell(const Json::Value& cell);
    // Drops the queued rows and lets the worker write the cells, save and close the file.
    bool Stop();
    // folder + "/" + file name.
    std::string GetFilePath() const;
    // Takes no more rows, writes those queued (none after Stop), then the cells, and waits
    // until the file is saved and closed, at most for the finish deadline; false when the
    // sheet failed or the writer did not end in time.
    bool Finish();
    // The sheet could not be written (no writer, no folder, or an open or save failed).
    bool IsFailed() const;

private:
    // Everything the writing worker touches: the worker holds it too, so that a worker that
    // outlived the deadlines never reaches a freed exporter.
    struct Sheet;

    std::shared_ptr<Sheet> m_sheet;
    std::chrono::milliseconds m_finishDeadline;
    // The writing worker; declared last, so it is drained before the members above go.
    Foundation::CCountedPool m_worker{1, "spreadsheet writer"};
};

}  // namespace Tolvane
