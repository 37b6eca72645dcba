/*
 * Runs one download job described by the page. The constructor reads the description, plans for
 * each record which device files to fetch and where to write them, builds sheet rows for them, and
 * hands the records to a CDownloadFileCtrl worker. A search job that came without records gets
 * them in batches from CAiSearcher through OnSearchResult, which plans, hands over and adds rows
 * the same way. Start writes each sheet's header and first rows and starts the worker and the
 * search; OnFileFinished and End then rewrite link cells to what was actually written, or to NA.
 * Row bookkeeping in m_fileRows is shared across callbacks under m_rowLock, and GetProgress calls
 * End once the worker reports 100.
 */
#include "downloadctrl.h"

#include <QDebug>
#include <QFileInfo>
#include <QString>

#include <foundation/FilePlace.h>
#include <foundation/JsonRead.h>

#include "aisearcher.h"
#include "downloadfilectrl.h"
#include "exceldataformater.h"
#include "excelexporter.h"
#include "excelrowbuilder.h"
#include "filehelpers.h"
#include "jsonhelper.h"
#include "timetext.h"
#include "writepolicy.h"

namespace Tolvane {

namespace {

// Times from the page are read in the first form; the second form, digits only, is what folder
// names and picture labels carry.
constexpr const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";
constexpr const char kCompactTimeFormat[] = "yyyyMMddhhmmss";
// Added on each side of a clip whose start and end are equal, so a single moment becomes a
// 20-second clip.
constexpr int kClipMarginSeconds = 10;

using Foundation::JsonFind;
using Foundation::JsonStringOrEmpty;

// One static null, so MemberOf and Element can return a reference that outlives the call even when
// nothing was found.
const Json::Value& NullValue()
{
    static const Json::Value null;
    return null;
}

// The member, or a null value; never a copy.
const Json::Value& MemberOf(const Json::Value& object, const char* name)
{
    const Json::Value* member = JsonFind(object, name);
    return member != nullptr ? *member : NullValue();
}

std::string Text(const Json::Value& object, const char* name)
{
    return JsonStringOrEmpty(MemberOf(object, name));
}

// Checks both the type and the index: a non-array or an out-of-range index gives the shared null
// instead of touching the array.
const Json::Value& Element(const Json::Value& array, Json::ArrayIndex index)
{
    return array.isArray() && index < array.size() ? array[index] : NullValue();
}

// Accepts a count written in any JSON number form. A non-negative integer is taken as is, a double
// below 2^32 is truncated (7.9 gives 7) and true gives 1. Negatives, strings and anything else
// give 0.
Json::Value::UInt ReadUnsigned(const Json::Value& value)
{
    if (value.isUInt()) {
        return value.asUInt();
    }
    if (value.isInt64() && value.asInt64() >= 0) {
        return static_cast<Json::Value::UInt>(value.asInt64());
    }
    if (value.isDouble() && value.asDouble() >= 0 && value.asDouble() < 4294967296.0) {
        return static_cast<Json::Value::UInt>(value.asDouble());
    }
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    return 0;
}

// "SummaryNew" (object, or array whose first element is used)."Value"."MosaicPicInfo"[0]."GroupID".
std::string GroupOf(const Json::Value& item)
{
    // A pointer, since it moves to the first element when the summary is an array. Any missing
    // step ends in null values, and the group then reads as "0".
    const Json::Value* summary = &MemberOf(item, "SummaryNew");
    if (summary->isArray()) {
        summary = &Element(*summary, 0);
    }
    const Json::Value& info = Element(MemberOf(MemberOf(*summary, "Value"), "MosaicPicInfo"), 0);
    return std::to_string(ReadUnsigned(MemberOf(info, "GroupID")));
}

// The item's "SaveName". Without one: a video takes the last component of its "FilePath"
// (either slash) with the ".rkv" extension, else the clip name of its channel and span; a
// picture takes that component as it is, ".jpg" added when it has no extension.
std::string SaveNameOf(const Json::Value& item, bool video)
{
    // A save name that is not one plain name is refused, and the name is made as without one.
    const std::string saveName = PlainFileName(QString::fromStdString(Text(item, "SaveName"))).toStdString();
    if (!saveName.empty()) {
        return saveName;
    }
    const std::string path = Text(item, "FilePath");
    const std::size_t slash = path.find_last_of("/\\");
    // Only the part after the last slash or backslash counts: "a/b\clip.mp4" gives "clip.mp4", so
    // a video is saved as "clip.rkv".
    const QFileInfo last(QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
    if (video) {
        return last.completeBaseName().isEmpty() ? VideoFileName(item, Json::Value())
                                                 : last.completeBaseName().toStdString() + ".rkv";
    }
    // An empty name is returned empty, and a name that already has an extension, such as
    // "img.png", is kept. A bare "img" becomes "img.jpg".
    if (last.fileName().isEmpty() || !last.suffix().isEmpty()) {
        return last.fileName().toStdString();
    }
    return last.fileName().toStdString() + ".jpg";
}

void CompactLog(const char* prefix, const Json::Value& value)
{
    qDebug() << prefix << Foundation::JsonFastText(value).c_str();
}

}  // namespace

// Without a worker, GetProgress reports Process 100 right away.
CDownloadCtrl::CDownloadCtrl() = default;

// The order matters. The description is made an object and its keys rewritten before any write.
// Every record is then planned and its rows built while the description still owns FileList. Only
// after that is FileList moved into the worker.
CDownloadCtrl::CDownloadCtrl(HostContext* context, Json::Value description, const std::string& saveFolder)
    : m_context(context), m_description(std::move(description)), m_saveFolder(saveFolder), m_jobFolder(saveFolder)
{
    CompactLog("CDownloadCtrl::CDownloadCtrl SearchParam:", MemberOf(m_description, "SearchParam"));
    CompactLog("CDownloadCtrl::CDownloadCtrl ExcelParam:", MemberOf(m_description, "ExcelParam"));
    // The lists by their size: a search answer may hold many thousands of records.
    qDebug() << "CDownloadCtrl::CDownloadCtrl FileList:"
             << Foundation::JsonMemberCount(MemberOf(m_description, "FileList"))
             << "ExcludeList:" << Foundation::JsonMemberCount(MemberOf(m_description, "ExcludeList"));
    // Any non-object description becomes an empty object, so the non-const operator[] writes below
    // always act on an object.
    if (!m_description.isObject()) {
        m_description = Json::Value(Json::objectValue);
    }
    // Every lookup below uses capitalised member names.
    CJsonHelper::UpperFirstLetterOfKeys(m_description);

    m_byTime = Foundation::JsonToBool(MemberOf(m_description, "ByTime"));
    const Json::Value& searchParam = MemberOf(m_description, "SearchParam");
    const Json::Value& condition = MemberOf(searchParam, "Condition");

    const Json::Value& channels = MemberOf(condition, "Channels");
    const Json::Value& channelNames = MemberOf(condition, "ChannelNames");
    // Channel numbers map to names by position. Channels [3, 5] with ChannelNames ["Gate"] give
    // "3" to "Gate" and "5" to "Unknown"; a non-array ChannelNames gives "Unknown" for all.
    for (int i = 0; i < Foundation::JsonMemberCount(channels) && channels.isArray(); ++i) {
        const int number = Foundation::JsonToInt(channels[i]);
        const Json::Value& name = Element(channelNames, static_cast<Json::ArrayIndex>(i));
        m_channelNames[std::to_string(number)] = channelNames.isArray() && i < static_cast<int>(channelNames.size())
                                                     ? JsonStringOrEmpty(name)
                                                     : std::string("Unknown");
    }

    m_saveBits = SaveTypeBitsOf(MemberOf(m_description, "SaveType"));
    // Excluded paths filter only search batches in OnSearchResult. Records already in FileList are
    // planned whatever their path, though the excluded count still lowers the total below.
    const Json::Value& excludeList = MemberOf(m_description, "ExcludeList");
    if (excludeList.isArray()) {
        for (const Json::Value& element : excludeList) {
            m_excludedPaths.insert(Text(element, "FilePath"));
        }
    }
    // Any non-null SearchParam makes this a search job, which decides the job folder, the sheet
    // setup and the video targets.
    m_searchJob = !searchParam.isNull();
    // FileList is forced to an array, so its size, the planning loop and the move to the worker
    // all see one.
    if (!m_description["FileList"].isArray()) {
        m_description["FileList"] = Json::Value(Json::arrayValue);
    }
    int count = static_cast<int>(m_description["FileList"].size());

    if (m_searchJob) {
        // A search runs only when the page sent no records. The expected count then comes from
        // ToTalNum, and the records arrive later through OnSearchResult.
        if (count == 0) {
            count = Foundation::JsonToInt(MemberOf(searchParam, "ToTalNum"));
            m_search = std::make_unique<CAiSearcher>(context, condition, count);
            m_search->SetResultSink(AiSearchResultSink(this, &CDownloadCtrl::OnSearchResult));
        }
        Json::Value& excel = m_description["ExcelParam"];
        if (!excel.isObject()) {
            excel = Json::Value(Json::objectValue);
        }
        // Both times are rewritten to the compact form for the folder name. For example, SubPath
        // "Gate" gives "Gate_<start>_<end>", with backslashes and NUL characters taken out of the
        // sub-path.
        const std::string start = ReformatTimeText(Text(condition, "StartTime"), kTimeFormat, kCompactTimeFormat);
        const std::string end = ReformatTimeText(Text(condition, "EndTime"), kTimeFormat, kCompactTimeFormat);
        // The sub-path names one folder inside the save folder.
        const QString name = QString("%1_%2_%3").arg(CleanFileName(QString::fromStdString(Text(excel, "SubPath")))
                                                         .remove(QLatin1Char('\\'))
                                                         .remove(QChar(0)),
                                                     QString::fromStdString(start), QString::fromStdString(end));
        // Made at once, so a second job for the same span cannot pick the same folder.
        m_jobFolder = ClaimPageFolder(context, QString::fromStdString(m_saveFolder), name).toStdString();

        // A single AiType string and its Headers are wrapped into one-element arrays, so the loop
        // below serves one or many types alike.
        if (excel["AiType"].isString()) {
            const Json::Value type = excel["AiType"];
            const Json::Value headers = excel["Headers"];
            excel["AiType"] = Json::Value(Json::arrayValue);
            excel["AiType"].append(type);
            excel["Headers"] = Json::Value(Json::arrayValue);
            excel["Headers"].append(headers);
        }
        const Json::Value aiTypes = excel["AiType"];
        // Set only when exactly one type is given; PlanFile and BuildRows use only the builder
        // under this key.
        if (aiTypes.isArray() && aiTypes.size() == 1) {
            m_aiTypeKey = JsonStringOrEmpty(aiTypes[0]);
        }
        // Both human types write to the one file name "Human.xls".
        const std::map<std::string, std::string> aliases = {{"HumanTrait", "Human"}, {"HumanImage", "Human"}};
        for (int i = 0; i < Foundation::JsonMemberCount(aiTypes) && aiTypes.isArray(); ++i) {
            // Each type gets its own copy of the sheet parameters, holding its AiType and the
            // Headers at the same index, or null when Headers is shorter.
            Json::Value parameters = excel;
            parameters["AiType"] = aiTypes[i];
            parameters["Headers"] = Element(excel["Headers"], static_cast<Json::ArrayIndex>(i));
            const std::string key = JsonStringOrEmpty(parameters["AiType"]);
            // A type listed twice keeps its first builder and file.
            if (m_builders.count(key) != 0) {
                continue;
            }
            const auto alias = aliases.find(key);
            const std::string fileName =
                PlainFileName(QString::fromStdString((alias != aliases.end() ? alias->second : key) + ".xls"))
                    .toStdString();
            if (fileName.empty()) {
                continue;  // a sheet name that would leave the job's folder
            }
            parameters["SaveType"] = m_saveBits;
            m_builders[key] = std::make_unique<CExcelRowBuilder>(parameters, m_jobFolder, fileName, m_channelNames);
            // Builders exist for every type, so rows and columns are known. A sheet file is
            // written only when the sheet save type was asked for.
            if ((m_saveBits & SaveSheets) != 0) {
                m_exporters[key] =
                    std::make_unique<CExcelExporter>(context, m_jobFolder, fileName, Text(excel, "SheetName"));
            }
        }
    }

    // Planned in place, so BuildRows below and the worker read the finished plans.
    for (Json::Value& item : m_description["FileList"]) {
        PlanFile(item);
    }
    if (m_refusedTargets > 0) {
        qDebug() << "CDownloadCtrl: targets refused outside the save folder:" << m_refusedTargets;
    }
    // The rows are made now; the records then move to the worker, which alone keeps them.
    BuildRows(m_description["FileList"], m_firstRows);
    // For example, ToTalNum 100 with 4 excluded paths makes the worker expect 96 files.
    const int total = count - Foundation::JsonMemberCount(excludeList);
    // Moved, not copied; removeMember then drops the emptied member from the description.
    m_worker = std::make_unique<CDownloadFileCtrl>(context, std::move(m_description["FileList"]), total);
    m_worker->ConfineTo(m_saveFolder);
    m_description.removeMember("FileList");
    m_worker->SetFileFinishedCallback(
        CDownloadFileCtrl::FileFinishedCallback(this, &CDownloadCtrl::OnFileFinished));
}

CDownloadCtrl::~CDownloadCtrl()
{
    Stop(Json::Value());
}

// After a full Stop there is no worker, and the list is empty.
Json::Value CDownloadCtrl::PlannedFiles()
{
    return m_worker ? m_worker->WaitingFiles() : Json::Value(Json::arrayValue);
}

void CDownloadCtrl::SetFinishedHandler(const FinishedHandler& handler)
{
    m_finishedHandler = handler;
}

// Matches the exact lowercase names and ORs their bits: ["jpg", "csv", "mov"] gives SavePictures |
// SaveSheets. Unknown names add nothing, and a non-array gives 0.
int CDownloadCtrl::SaveTypeBitsOf(const Json::Value& saveTypes)
{
    static const std::map<std::string, int> kBits = {
        {"video", SaveVideo}, {"rkv", SaveVideo}, {"jpg", SavePictures}, {"xls", SaveSheets}, {"csv", SaveSheets}};
    int bits = 0;
    if (saveTypes.isArray()) {
        for (const Json::Value& type : saveTypes) {
            const auto found = kBits.find(JsonStringOrEmpty(type));
            bits |= found != kBits.end() ? found->second : 0;
        }
    }
    return bits;
}

// Names the subfolder a search picture goes to. Target picture names, compared without case, go to
// "globalPic", and snapshot names go to "snapPic". A name containing OriginalPicPath or
// MosaicPicPath gets a folder per start time and group, as "OriginalPic/<start>_12". An empty
// label means the entry is not copied.
std::string CDownloadCtrl::PictureLabel(const std::string& entryName, const std::string& start,
                                        const std::string& group)
{
    const QString name = QString::fromStdString(entryName);
    auto matches = [&name](std::initializer_list<const char*> names) {
        for (const char* candidate : names) {
            if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    if (matches({"TargetPic", "FaceTargetPic", "HumanTargetPic"})) {
        return "globalPic";
    }
    if (matches({"FacePic", "HumanPic", "ObjectPic", "PlatePic", "VehiclePic", "Non-MotorVehiclePic"})) {
        return "snapPic";
    }
    if (entryName.find("OriginalPicPath") != std::string::npos) {
        return "OriginalPic/" + start + "_" + group;
    }
    if (entryName.find("MosaicPicPath") != std::string::npos) {
        return "MosaicPic/" + start + "_" + group;
    }
    return std::string();
}

// Non-object records get no plan. The builder sees the record before the entries below are added.
// Every entry is confined to the save folder before duplicates are dropped, so a refused entry
// never cancels its twin.
void CDownloadCtrl::PlanFile(Json::Value& item)
{
    if (!item.isObject()) {
        return;
    }
    const auto builder = m_builders.find(m_aiTypeKey);
    if (builder != m_builders.end()) {
        builder->second->CollectPictures(item);
    }
    if ((m_saveBits & SavePictures) != 0) {
        if (m_searchJob) {
            PlanSearchPictures(item);
        } else if (!Text(item, "FilePath").empty()) {
            Json::Value entry(Json::objectValue);
            entry["FilePath"] = Text(item, "FilePath");
            entry["SavedFileName"] = m_saveFolder + "/" + SaveNameOf(item, false);
            entry["Needed"] = true;
            item["DownloadInfo"]["Pic"] = std::move(entry);
        }
    }
    if ((m_saveBits & SaveVideo) != 0) {
        PlanVideo(item);
    }
    ConfinePlan(item);
    // operator[] adds a null member when the record had no plan; that member is removed again, so
    // such records carry no empty DownloadInfo.
    Json::Value* plan = &item["DownloadInfo"];
    if (plan->isObject()) {
        // A face target and a human target from the same device path are fetched once, and so are
        // their picture copies.
        DropDuplicateTarget(*plan, "FaceTargetPic", "HumanTargetPic");
        DropDuplicateTarget(*plan, "Pic_FaceTargetPic", "Pic_HumanTargetPic");
    } else if (plan->isNull()) {
        item.removeMember("DownloadInfo");
    }
}

// Copies entries already in the page's plan. For example, "FacePic" saved as "x/a.jpg" adds
// "Pic_FacePic" with the same device path and the target "<job folder>/pics/snapPic/a.jpg". A
// record without an object plan gets nothing.
void CDownloadCtrl::PlanSearchPictures(Json::Value& item)
{
    const Json::Value* found = JsonFind(item, "DownloadInfo");
    if (found == nullptr || !found->isObject()) {
        return;
    }
    // The entries added below leave the others where they are (members are kept in a map).
    Json::Value& plan = item["DownloadInfo"];
    const std::string start = ReformatTimeText(Text(item, "StartTime"), kTimeFormat, kCompactTimeFormat);
    const std::string group = GroupOf(item);
    // A snapshot of the names: the entries written here are not planned again.
    for (const std::string& name : plan.getMemberNames()) {
        // Entries that are themselves copies, from the page or an earlier planning, are not copied
        // again.
        if (name.compare(0, 4, "Pic_") == 0) {
            continue;
        }
        const std::string label = PictureLabel(name, start, group);
        if (label.empty()) {
            continue;
        }
        const Json::Value& source = plan[name];
        const std::string saved = Text(source, "SavedFileName");
        const std::string::size_type slash = saved.rfind('/');
        Json::Value entry(Json::objectValue);
        entry["FilePath"] = Text(source, "FilePath");
        entry["SavedFileName"] =
            m_jobFolder + "/pics/" + label + "/" + (slash == std::string::npos ? saved : saved.substr(slash + 1));
        entry["Needed"] = true;
        plan["Pic_" + name] = std::move(entry);
    }
}

void CDownloadCtrl::PlanVideo(Json::Value& item)
{
    std::string start;
    std::string end;
    // A record with only Time gets a span from that moment to itself.
    if (!Text(item, "StartTime").empty()) {
        start = Text(item, "StartTime");
        end = Text(item, "EndTime");
    } else {
        start = end = Text(item, "Time");
    }
    // A zero-length span is widened: a start and end of 12:00:00 become 11:59:50 and 12:00:10.
    if (TimeTextDiffSeconds(start, end, kTimeFormat) == 0 && !start.empty()) {
        start = AddSecondsToTimeText(start, kTimeFormat, -kClipMarginSeconds);
        end = AddSecondsToTimeText(end, kTimeFormat, kClipMarginSeconds);
    }
    Json::Value entry(Json::objectValue);
    entry["FilePath"] = Text(item, "FilePath");
    entry["StartTime"] = start;
    entry["EndTime"] = end;
    // The wanted name: the file's claim, when it is written, takes it or the next free
    // "name (n)", and the row links what was claimed.
    if (m_searchJob) {
        entry["SavedFileName"] = m_jobFolder + "/video/" + VideoFileName(item, m_channelNames);
        entry["ByTime"] = true;
    } else {
        entry["SavedFileName"] = m_saveFolder + "/" + SaveNameOf(item, true);
        entry["ByTime"] = m_byTime;
    }
    entry["Needed"] = true;
    item["DownloadInfo"]["Video"] = std::move(entry);
}

void CDownloadCtrl::ConfinePlan(Json::Value& item)
{
    Json::Value* plan = item.isObject() ? &item["DownloadInfo"] : nullptr;
    if (plan == nullptr || !plan->isObject()) {
        return;
    }
    // The folder's local form is worked out once and reused for every record.
    if (m_confinedTo.empty()) {
        m_confinedTo = LocalName(NormalisedPath(QString::fromStdString(m_saveFolder)));
    }
    for (auto entry = plan->begin(); entry != plan->end(); ++entry) {
        if (!entry->isObject() || !Foundation::JsonToBool(MemberOf(*entry, "Needed"))) {
            continue;
        }
        // Whoever wrote the entry (the page, a formatter, the plan), the file lands as one
        // plain name inside the job's save folder, or is not fetched.
        const QString target = QString::fromStdString(Text(*entry, "SavedFileName"));
        const QString full = NormalisedPath(target);
        const std::string local = LocalName(full);
        // A target is refused when it is the folder itself, lies outside it, or has no plain last
        // component. Subfolders pass, so "<save folder>/pics/snapPic/a.jpg" is kept while "<save
        // folder>" alone is not.
        if (local == m_confinedTo || !Foundation::IsPathWithinFolder(local, m_confinedTo) ||
            PlainFileName(QFileInfo(full).fileName()).isEmpty()) {
            // The first one said, the others counted: a search answer may hold many thousands.
            if (m_refusedTargets++ == 0) {
                qDebug() << "CDownloadCtrl: refused target outside the save folder:" << target;
            }
            // Still fetched as a piece, one that fails at once without a file name: a refused
            // file is a failed file, never one skipped as if it were done.
            (*entry)["SavedFileName"] = std::string();
            (*entry)["Refused"] = true;
        }
    }
}

// Marks the second entry not needed when both name the same device path, compared without case,
// and both are needed. A refused first entry keeps the second, since the first will fail and the
// file would otherwise go unfetched.
void CDownloadCtrl::DropDuplicateTarget(Json::Value& plan, const char* first, const char* second)
{
    const Json::Value* a = JsonFind(plan, first);
    const Json::Value* b = JsonFind(plan, second);
    if (a == nullptr || b == nullptr) {
        return;
    }
    const QString pathA = QString::fromStdString(Text(*a, "FilePath"));
    const QString pathB = QString::fromStdString(Text(*b, "FilePath"));
    if (pathA.compare(pathB, Qt::CaseInsensitive) == 0 && Foundation::JsonToBool(MemberOf(*a, "Needed")) &&
        Foundation::JsonToBool(MemberOf(*b, "Needed")) && b->isObject() &&
        !Foundation::JsonToBool(MemberOf(*a, "Refused"))) {
        plan[second]["Needed"] = false;
    }
}

// Each record gets the next id, counting on from the rows already kept, so ids keep rising across
// batches. A record without a builder or row still takes its id, with an empty FileRow.
void CDownloadCtrl::BuildRows(const Json::Value& records, Json::Value& out)
{
    std::lock_guard<std::mutex> lock(m_rowLock);
    int index = static_cast<int>(m_fileRows.size());
    if (!records.isArray()) {
        return;
    }
    for (const Json::Value& record : records) {
        FileRow fileRow;
        fileRow.key = m_aiTypeKey;
        const auto builder = m_builders.find(m_aiTypeKey);
        if (builder != m_builders.end()) {
            const Json::Value row = builder->second->BuildRow(record);
            if (!row.isNull()) {
                out[m_aiTypeKey]["Data"].append(row);
                // Row numbers count per type across all batches. The link columns are VideoName
                // plus each plain plan entry (not Video, Pic or the Pic_ copies), each with the
                // target it was planned under.
                fileRow.row = m_rowCounters[m_aiTypeKey]++;
                fileRow.links.push_back("VideoName");
                const Json::Value& plan = MemberOf(record, "DownloadInfo");
                fileRow.planned["VideoName"] = Text(MemberOf(plan, "Video"), "SavedFileName");
                if (plan.isObject()) {
                    for (const std::string& name : plan.getMemberNames()) {
                        if (name != "Video" && name != "Pic" && name.compare(0, 4, "Pic_") != 0) {
                            fileRow.links.push_back(name);
                            fileRow.planned[name] = Text(plan[name], "SavedFileName");
                        }
                    }
                }
            }
        }
        m_fileRows[index++] = fileRow;
    }
}

bool CDownloadCtrl::Start()
{
    // Moved out, so the first rows reach the sheets once even if Start runs again.
    const Json::Value rows = std::move(m_firstRows);
    for (auto& exporter : m_exporters) {
        const auto builder = m_builders.find(exporter.first);
        if (builder == m_builders.end()) {
            continue;
        }
        Json::Value block(Json::objectValue);
        // Each sheet opens with a block of fixed cell format holding the builder's header row,
        // before any data rows.
        block["CellFormat"]["Width"] = 15;
        block["CellFormat"]["Height"] = 15;
        block["CellFormat"]["HAlignment"] = 0;
        block["CellFormat"]["VAlignment"] = 0;
        block["Data"].append(builder->second->BuildHeaderRow());
        exporter.second->Start();
        exporter.second->AddRow(block);
        const Json::Value* data = JsonFind(rows, exporter.first);
        if (data != nullptr && !data->isNull()) {
            // No lock is needed here: the search, the other place that records sheets with data,
            // is started only below.
            m_exportersWithData.insert(exporter.second.get());
            exporter.second->AddRow(*data);
        }
    }
    if (m_worker) {
        m_worker->Start();
    }
    if (m_search) {
        m_search->Start();
    }
    m_state = StateRunning;
    return true;
}

// Returns -1 once the job has ended, so the batch is refused for good. Returns 0 while paused or
// when the worker refuses the batch, so it comes again. Returns 1 when the batch is taken.
int CDownloadCtrl::OnSearchResult(CAiSearcher* /*search*/, const Json::Value& records)
{
    const int state = m_state.load();
    if (state == StateEnded) {
        return -1;
    }
    if (state == StatePaused) {
        return 0;
    }
    Json::Value kept(Json::arrayValue);
    if (records.isArray()) {
        for (const Json::Value& record : records) {
            // Records whose FilePath is in the exclude list are dropped before planning.
            if (m_excludedPaths.count(Text(record, "FilePath")) == 0) {
                Json::Value planned = record;  // planned on a copy: a refused batch comes again unplanned
                PlanFile(planned);
                kept.append(planned);
            }
        }
    }
    if (!m_worker || !m_worker->AddFiles(kept)) {
        return 0;  // planned again when the batch comes again
    }
    // Only accepted records count towards the total that SettleSearchTotal sets once the search is
    // done.
    m_delivered += static_cast<int>(kept.size());
    Json::Value rows(Json::objectValue);
    BuildRows(kept, rows);
    for (auto& exporter : m_exporters) {
        const Json::Value* data = JsonFind(rows, exporter.first);
        if (data != nullptr && !data->isNull()) {
            {
                std::lock_guard<std::mutex> lock(m_rowLock);
                m_exportersWithData.insert(exporter.second.get());
            }
            exporter.second->AddRow(*data);
        }
    }
    return 1;
}

bool CDownloadCtrl::OnFileFinished(CDownloadFileCtrl* worker, int fileId, bool success)
{
    // A failed file writes NA into the video column; a fetched one relinks it if the worker saved
    // the video under another name.
    if (!success) {
        SetCellValue(fileId, "VideoName", "NA");
    } else if (worker != nullptr) {
        LinkAsClaimed(fileId, "VideoName", worker->SavedPathOf(fileId, "Video"));
    }
    // The handler hears about every file, failed or not.
    if (!m_finishedHandler.empty()) {
        m_finishedHandler(this, success);
    }
    return true;
}

void CDownloadCtrl::LinkAsClaimed(int fileId, const std::string& column, const std::string& saved)
{
    // Claimed under another name than the wanted one (taken by another file or meanwhile): the
    // row links the file as written.
    std::string planned;
    {
        std::lock_guard<std::mutex> lock(m_rowLock);
        const auto row = m_fileRows.find(fileId);
        if (row != m_fileRows.end()) {
            const auto found = row->second.planned.find(column);
            planned = found != row->second.planned.end() ? found->second : std::string();
        }
    }
    // Only file names are compared: planned "video/a.rkv" claimed as "video/a (1).rkv" rewrites
    // the cell to a link to the claimed file. An unknown row or column, or an empty saved path,
    // leaves the cell as built.
    if (!saved.empty() && !planned.empty() &&
        QFileInfo(QString::fromStdString(saved)).fileName() != QFileInfo(QString::fromStdString(planned)).fileName()) {
        SetCellValue(fileId, column, FileLink(saved));
    }
}

void CDownloadCtrl::LinkPicturesAsClaimed()
{
    // Pairs are gathered under the lock and linked after it, since LinkAsClaimed and SetCellValue
    // take the same non-recursive mutex.
    std::vector<std::pair<int, std::string>> pictures;
    {
        std::lock_guard<std::mutex> lock(m_rowLock);
        for (const auto& row : m_fileRows) {
            for (const auto& planned : row.second.planned) {
                if (planned.first != "VideoName") {
                    pictures.emplace_back(row.first, planned.first);
                }
            }
        }
    }
    for (const auto& picture : pictures) {
        LinkAsClaimed(picture.first, picture.second, m_worker->SavedPathOf(picture.first, picture.second));
    }
}

// Works on a copy of the rows, so SetCellValue can take the lock itself. Every link column of a
// row whose id did not succeed, video and pictures alike, gets NA.
void CDownloadCtrl::MarkUnfinishedRows(const Json::Value& succeededIds)
{
    std::set<int> done;
    for (const Json::Value& id : succeededIds) {
        done.insert(Foundation::JsonToInt(id));
    }
    std::map<int, FileRow> rows;
    {
        std::lock_guard<std::mutex> lock(m_rowLock);
        rows = m_fileRows;
    }
    for (const auto& entry : rows) {
        if (done.count(entry.first) != 0) {
            continue;
        }
        for (const std::string& key : entry.second.links) {
            SetCellValue(entry.first, key, "NA");
        }
    }
}

bool CDownloadCtrl::SetCellValue(int fileId, const std::string& key, const std::string& value)
{
    FileRow fileRow;
    {
        std::lock_guard<std::mutex> lock(m_rowLock);
        const auto found = m_fileRows.find(fileId);
        if (found != m_fileRows.end()) {
            fileRow = found->second;
        }
    }
    const auto exporter = m_exporters.find(fileRow.key);
    const auto builder = m_builders.find(fileRow.key);
    // No cell is written without a sheet and a builder for the row's type, nor for a column the
    // builder does not know (-1).
    if (exporter == m_exporters.end() || builder == m_builders.end()) {
        return false;
    }
    const int column = builder->second->ColumnOf(key);
    if (column == -1) {
        return false;
    }
    Json::Value cell(Json::objectValue);
    // Row 0 of a type becomes sheet row 2, under the header row written in Start, and column index
    // 3 becomes column 4.
    cell["Row"] = fileRow.row + 2;
    cell["Col"] = column + 1;
    cell["Value"] = value;
    exporter->second->AddCell(cell);
    return true;
}

void CDownloadCtrl::SettleSearchTotal()
{
    // The search may deliver fewer records than wanted (the device has fewer, or some were
    // excluded); the job then ends once those are accounted for.
    if (m_totalSettled || !m_search || !m_search->IsFinished() || !m_worker) {
        return;
    }
    // Set once, so later progress calls leave the worker's total alone.
    m_totalSettled = true;
    m_worker->SetTotalCount(m_delivered.load());
}

Json::Value CDownloadCtrl::GetProgress()
{
    Json::Value record(Json::objectValue);
    if (!m_worker) {
        // After a full Stop, the stored record of a non-search job is replayed; otherwise only
        // Process 100 and the state are reported.
        if (m_stoppedRecord.isObject()) {
            record = m_stoppedRecord;
        }
        record["Process"] = 100;
    } else {
        SettleSearchTotal();
        record = m_worker->GetProgress();
        const int state = m_state.load();
        // The first poll that sees 100 ends the job. End sets the state to ended or failed, so
        // later polls do not end it again.
        if (Foundation::JsonToInt(MemberOf(record, "Process")) >= 100 && state != StateEnded &&
            state != StateFailed) {
            End(true);
        }
    }
    // Failed sheets are reported on every poll, both the finished ones and those still open.
    const Json::Value failedSheets = FailedSheets();
    if (!failedSheets.empty()) {
        record["FailedSheets"] = failedSheets;
    }
    record["State"] = m_state.load();
    return record;
}

void CDownloadCtrl::End(bool allRows)
{
    // Ended first, so a batch on its way is refused for good; then the search (whose thread
    // hands batches to the worker) goes before the worker, and the files the worker
    // accounted for decide the rows' links before the sheets are completed.
    m_state = StateEnded;
    m_search.reset();
    bool allFailed = false;
    if (m_worker) {
        m_worker->Shutdown();
        // Links need the worker's saved paths, so they are written after Shutdown. NA marks then
        // follow for rows whose file did not succeed.
        LinkPicturesAsClaimed();
        const Json::Value progress = m_worker->GetProgress();
        MarkUnfinishedRows(MemberOf(progress, "SucceededFileIds"));
        // Every file accounted for and none of them fetched: the job failed.
        allFailed = allRows && MemberOf(progress, "SucceededFileIds").empty() &&
                    !MemberOf(progress, "FailedFileIds").empty();
    }
    FinishSheets(allRows);
    // A failed sheet fails the whole job as well.
    if (!m_failedSheets.empty() || allFailed) {
        m_state = StateFailed;
    }
}

void CDownloadCtrl::FinishSheets(bool allRows)
{
    for (auto& exporter : m_exporters) {
        const std::string path = exporter.second->GetFilePath();
        const bool hadData = m_exportersWithData.count(exporter.second.get()) != 0;
        // A stopped job halts the exporter before finishing; a job whose files are all accounted
        // for finishes its sheets as they are.
        if (!allRows) {
            exporter.second->Stop();
        }
        if (!exporter.second->Finish()) {
            m_failedSheets.append(path);  // the exporter left no partial sheet
        } else if (!hadData) {
            RemoveFile(path.c_str());
        }
        // The exporters are destroyed here, so FailedSheets afterwards reports only
        // m_failedSheets.
        exporter.second.reset();
    }
    m_exporters.clear();
    m_exportersWithData.clear();
}

Json::Value CDownloadCtrl::FailedSheets() const
{
    // Sheets that failed when finished, plus open exporters that already report failure.
    Json::Value failed = m_failedSheets;
    for (const auto& exporter : m_exporters) {
        if (exporter.second->IsFailed()) {
            failed.append(exporter.second->GetFilePath());
        }
    }
    return failed;
}

bool CDownloadCtrl::Pause(const Json::Value& fileIds)
{
    // Only an empty list pauses the job itself, so that OnSearchResult holds batches back. A list
    // of ids pauses just those files.
    if (CDownloadFileCtrl::IsEmptyList(fileIds)) {
        m_state = StatePaused;
    }
    if (m_worker) {
        m_worker->Pause(fileIds);
    }
    return true;
}

bool CDownloadCtrl::Resume(const Json::Value& fileIds)
{
    // Sets the job running for any list, so held batches are taken again.
    m_state = StateRunning;
    if (m_worker) {
        m_worker->Resume(fileIds);
    }
    return true;
}

bool CDownloadCtrl::Stop(const Json::Value& fileIds)
{
    // With ids, only those files stop and the job goes on.
    if (!CDownloadFileCtrl::IsEmptyList(fileIds)) {
        if (m_worker) {
            m_worker->Stop(fileIds);
        }
        return true;
    }
    End(false);
    // Only non-search jobs keep a record for later polls; a search job's polls then report just
    // Process 100 and the state.
    if (m_worker && !m_searchJob) {
        m_stoppedRecord = StoppedRecord(m_worker->GetProgress());
    }
    // The worker and builders are dropped after End, which still used them; GetProgress from here
    // on takes the no-worker path.
    m_worker.reset();
    m_builders.clear();
    return true;
}

Json::Value CDownloadCtrl::StoppedRecord(const Json::Value& progress)
{
    // Every file the worker had not accounted for was stopped: it counts as deleted, so the
    // page hears an end for each one (a transfer whose device ignored the stop included).
    std::set<int> accounted;
    // An unreadable id reads as -1 and so matches no file id.
    for (const char* ids : {"SucceededFileIds", "FailedFileIds", "DeletedFileIds"}) {
        for (const Json::Value& id : MemberOf(progress, ids)) {
            accounted.insert(Foundation::JsonToInt(id, -1));
        }
    }
    Json::Value record(Json::objectValue);
    const int total = Foundation::JsonToInt(MemberOf(progress, "TotalCount"));
    record["TotalCount"] = total;
    record["SucceededFileIds"] = MemberOf(progress, "SucceededFileIds").isArray()
                                     ? MemberOf(progress, "SucceededFileIds")
                                     : Json::Value(Json::arrayValue);
    record["FailedFileIds"] =
        MemberOf(progress, "FailedFileIds").isArray() ? MemberOf(progress, "FailedFileIds") : Json::Value(Json::arrayValue);
    record["DeletedFileIds"] = MemberOf(progress, "DeletedFileIds").isArray() ? MemberOf(progress, "DeletedFileIds")
                                                                               : Json::Value(Json::arrayValue);
    // For example, TotalCount 5 with succeeded [0] and failed [2] adds ids 1, 3 and 4 as deleted.
    for (int id = 0; id < total; ++id) {
        if (accounted.count(id) == 0) {
            record["DeletedFileIds"].append(id);
        }
    }
    if (MemberOf(progress, "SavedPaths").isObject()) {
        record["SavedPaths"] = MemberOf(progress, "SavedPaths");
    }
    record["Process"] = 100;
    // A total of 0 gives null, and GetProgress then reports no more than Process 100.
    return total > 0 ? record : Json::Value();
}

}  // namespace Tolvane
