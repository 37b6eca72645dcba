/*
 * Publishes the download service's host methods and keeps each job in one of two token-keyed
 * tables, waiting or running. A periodic tick reports every job's progress to the page, and it
 * deletes jobs whose state is final. It also moves at most one waiting job into the running table
 * and starts it. Lock order is m_runningLock, then m_waitingLock, then m_tokenLock as the
 * innermost lock. When a video job succeeds, a scan on the shared Background object looks for
 * recordings under its save path and fetches the player program there once. Remote-file downloads
 * run on that Background object too, and they stop between files once its closing flag is set.
 */
#include "downloadmanager.h"

#include <algorithm>
#include <set>

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>
#include <QString>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <tolvane/IDeviceMgr.h>

#include "downloadbyremote.h"
#include "downloadctrl.h"
#include "jsonhelper.h"
#include "logfacade.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;
using LoginHandler = fastdelegate::FastDelegate<void(long)>;

// One counter for the whole process: tokens are never reused while the module is loaded.
std::atomic<int> g_tokenCounter{-1};

// Device-side path of the player fetched beside recordings; only its last component,
// "Orbisplay.exe", is used to name and find the local copy.
constexpr const char kPlayerProgram[] = "/mnt/client/Orbisplay.exe";

// Linear search, used on the token lists m_videoTokens and m_scannedTokens.
bool Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "errorCode" of a search job's record: every file that was not deleted failed; or a sheet
// of the job could not be written.
constexpr int kErrorNothingFetched = 4;
constexpr int kErrorSheetNotWritten = 5;

// States 3 and 5 end a job: OnTick takes a job reporting either out of its table and deletes it.
// Per-file records use the same two numbers for done and failed.
bool IsFinalState(int state)
{
    return state == 3 || state == 5;
}

// Keeps only the name after the last separator, e.g. "/mnt/client/Orbisplay.exe" gives
// "Orbisplay.exe"; used for event file names and default save names.
std::string LastPathComponent(const std::string& text)
{
    return QFileInfo(QString::fromStdString(text)).fileName().toStdString();
}

// Channel numbers of a search: every number an int.
bool ChannelsFit(const Json::Value& channels)
{
    // A non-array passes. Only number elements are checked: one that JsonReadInt rejects fails the
    // whole search, while strings and other elements are let through unchecked here.
    if (channels.isArray()) {
        for (const Json::Value& channel : channels) {
            int number = 0;
            if (Foundation::JsonIsNumber(channel) && !Foundation::JsonReadInt(channel, number)) {
                return false;
            }
        }
    }
    return true;
}

// A string member becomes a one-element array holding it.
Json::Value AsArray(const Json::Value& value)
{
    // Lets callers send either one name or a list: "a.jpg" becomes ["a.jpg"]. Arrays, null and
    // anything else come back unchanged, so a missing member stays null and later counts as zero
    // entries.
    if (value.isString()) {
        Json::Value array(Json::arrayValue);
        array.append(value);
        return array;
    }
    return value;
}

}  // namespace

// The argument is unused. Signal handlers and method objects made here are undone in the
// destructor in the reverse order.
CDownloadManager::CDownloadManager(HostContext* context, const char* /*argument*/)
    : m_context(context), m_tickHandler(this, &CDownloadManager::OnTick),
      m_shared(std::make_shared<Background>(context))
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CDownloadManager::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CDownloadManager::OnImplPreRelease));

    // Each list names a published method's arguments in the order of the member function's
    // parameters, e.g. download(type, fileInfoList, savePath).
    static const char* const kDownload[] = {"type", "fileInfoList", "savePath"};
    static const char* const kTokenFiles[] = {"token", "fileIdList"};
    static const char* const kSearch[] = {"totalNum", "downloadType", "savePath", "param",
                                          "condition", "filelist",     "excludeList"};
    static const char* const kToken[] = {"token"};
    static const char* const kDriver[] = {"driverName"};
    static const char* const kRemote[] = {"downloadInfo"};
    // Every method object is recorded in m_methods so the destructor can delete it after the host
    // registration.
    auto publish = [this](const char* name, Foundation::IComInterface* method) {
        m_methods.push_back(method);
        Foundation::RegisterHostMethod(m_context, name, method);
    };
    publish("download", Foundation::MakeComMethod(this, &CDownloadManager::download, kDownload, true));
    publish("stop", Foundation::MakeComMethod(this, &CDownloadManager::stop, kTokenFiles, true));
    publish("dpause", Foundation::MakeComMethod(this, &CDownloadManager::dpause, kTokenFiles, true));
    publish("dresume", Foundation::MakeComMethod(this, &CDownloadManager::dresume, kTokenFiles, true));
    publish("aiSearchDownload", Foundation::MakeComMethod(this, &CDownloadManager::aiSearchDownload, kSearch, true));
    publish("stopAiSearchDownload",
            Foundation::MakeComMethod(this, &CDownloadManager::stopAiSearchDownload, kToken, true));
    publish("getState", Foundation::MakeComMethod(this, &CDownloadManager::getState, kToken, true));
    publish("getDiskFreeSpace", Foundation::MakeComMethod(this, &CDownloadManager::getDiskFreeSpace, kDriver, true));
    publish("downloadRemoteFile",
            Foundation::MakeComMethod(this, &CDownloadManager::downloadRemoteFile, kRemote, true));
}

// Teardown order matters: signals and the timer go first so no new tick or login event arrives,
// then background work is told to close, then jobs are deleted, and the method objects last.
CDownloadManager::~CDownloadManager()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CDownloadManager::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CDownloadManager::OnImplPreRelease));
    // exchange makes the disconnect happen once, whether or not OnImplPreRelease already
    // disconnected the login signal.
    if (m_loginConnected.exchange(false)) {
        Foundation::DisconnectHostSignal(m_context, "deviceLoginoutSignal",
                                         LoginHandler(this, &CDownloadManager::OnDeviceLoginout));
    }
    {
        // m_timerId is reset under the same lock EnsureTimer reads, so a later AddJob would set a
        // fresh timer rather than use the destroyed one.
        std::lock_guard<std::mutex> lock(m_timerLock);
        if (m_timerId != 0 && m_timer) {
            m_timer->DestroyTimer(m_timerId);
        }
        m_timerId = 0;
    }
    // Remote downloads and scans use this service: they end before it goes (between files), and
    // a job that finishes from now on queues no scan.
    m_shared->closing.store(true);
    m_background.Close();  // a task still running past the deadline keeps what it uses
    DeleteAllJobs();
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

// Host entry point; the object is made by the Foundation factory under its registered type name.
void CDownloadManager::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CDownloadManager>(context, argument, Foundation::TypeName::CDownloadManager);
}

// Each call allocates a new job; the manager owns it from AddJob until DeleteJobs deletes it. It
// is overridable through MakeJob only in name, being a plain member here.
CDownloadCtrl* CDownloadManager::MakeJob(Json::Value description, const std::string& savePath)
{
    return new CDownloadCtrl(m_context, std::move(description), savePath);
}

// The timer service is fetched when the implementation loads; EnsureTimer fetches it lazily if a
// job arrives first. exchange(true) keeps repeated loads from connecting the login signal twice.
void CDownloadManager::OnImplLoaded()
{
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    }
    if (!m_loginConnected.exchange(true)) {
        Foundation::ConnectHostSignal(m_context, "deviceLoginoutSignal",
                                      LoginHandler(this, &CDownloadManager::OnDeviceLoginout));
    }
}

// Mirrors the destructor's first steps without deleting jobs: the timer stops, so waiting jobs
// stay waiting until a new AddJob sets the timer again.
void CDownloadManager::OnImplPreRelease()
{
    m_shared->closing.store(true);  // a remote download under way stops before its next file
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        if (m_timerId != 0 && m_timer) {
            m_timer->DestroyTimer(m_timerId);
        }
        m_timerId = 0;
    }
    if (m_loginConnected.exchange(false)) {
        Foundation::DisconnectHostSignal(m_context, "deviceLoginoutSignal",
                                         LoginHandler(this, &CDownloadManager::OnDeviceLoginout));
    }
}

// Any login or logout, whatever its id, drops every job, waiting and running alike.
void CDownloadManager::OnDeviceLoginout(long /*loginId*/)
{
    DeleteAllJobs();
}

void CDownloadManager::DeleteAllJobs()
{
    std::vector<CDownloadCtrl*> jobs;
    {
        // Same lock order as OnTick (running, then waiting), so the two cannot block each other.
        std::lock_guard<std::mutex> running(m_runningLock);
        std::lock_guard<std::mutex> waiting(m_waitingLock);
        for (auto* table : {&m_running, &m_waiting}) {
            for (auto& entry : *table) {
                jobs.push_back(entry.second);
            }
            table->clear();
        }
    }
    // Out of the tables first: a job ends its worker's thread, which the tick and the
    // page's calls must not wait for.
    DeleteJobs(jobs);
}

// The job's pointer is used after delete only as a map key in m_jobTokens, never dereferenced.
// m_videoTokens and m_scannedTokens keep the token.
void CDownloadManager::DeleteJobs(const std::vector<CDownloadCtrl*>& jobs)
{
    for (CDownloadCtrl* job : jobs) {
        delete job;
        std::lock_guard<std::mutex> tokens(m_tokenLock);
        m_jobTokens.erase(job);
    }
}

// Only one timer is set at a time; a nonzero m_timerId means it already runs. Without a timer
// service no tick runs, so jobs stay in m_waiting, since only the tick starts them.
void CDownloadManager::EnsureTimer()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (m_timerId != 0) {
        return;
    }
    if (!m_timer) {
        m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    }
    if (m_timer) {
        m_timerId = m_timer->SetTimer(m_tickHandler, kTickMs);
    } else {
        qDebug() << "CDownloadManager: no timer service; jobs are not started";
    }
}

// A null job from MakeJob gives -1 and takes no token.
int CDownloadManager::AddJob(CDownloadCtrl* job, bool videoJob)
{
    if (job == nullptr) {
        return -1;
    }
    EnsureTimer();
    std::lock_guard<std::mutex> lock(m_waitingLock);
    // The counter starts at -1, so the first token is 0, then 1, 2 and so on; std::map then orders
    // waiting jobs by arrival.
    const int token = ++g_tokenCounter;
    m_waiting[token] = job;
    {
        std::lock_guard<std::mutex> tokens(m_tokenLock);
        m_jobTokens[job] = token;
        if (videoJob) {
            m_videoTokens.push_back(token);
        }
    }
    // This runs while m_waitingLock is still held, so a tick cannot start the job before its
    // finished handler is set.
    job->SetFinishedHandler(CDownloadCtrl::FinishedHandler(this, &CDownloadManager::OnJobFinished));
    return token;
}

// Type 1 saves "jpg"; any other type saves "video", and type 2 also sets ByTime. Only types 0 and
// 2 count as video jobs for the recording scan, e.g. type 2 gives SaveType ["video"], ByTime true
// and a video token. Returns -1 without a token when fileInfoList fails RecordNumbersFit.
int CDownloadManager::download(int type, const Json::Value& fileInfoList, const std::string& savePath)
{
    if (!CJsonHelper::RecordNumbersFit(fileInfoList)) {
        return -1;  // a file the device could not be asked for as described
    }
    Json::Value description(Json::objectValue);
    description["SaveType"] = Json::Value(Json::arrayValue);
    description["SaveType"].append(type == 1 ? "jpg" : "video");
    description["ByTime"] = type == 2;
    description["FileList"] = fileInfoList;
    return AddJob(MakeJob(std::move(description), savePath), type == 0 || type == 2);
}

// Rejected with -1 before any job is made when the file list or the channel numbers do not fit.
// SaveType is taken as given from downloadType's "Type" member.
int CDownloadManager::aiSearchDownload(int totalNum, const Json::Value& downloadType, const std::string& savePath,
                                       const Json::Value& param, const Json::Value& condition,
                                       Json::Value filelist, const Json::Value& excludeList)
{
    if (!CJsonHelper::RecordNumbersFit(filelist) ||
        !ChannelsFit(Foundation::JsonMember(condition, "Channels"))) {
        return -1;
    }
    Json::Value description(Json::objectValue);
    description["SaveType"] = Foundation::JsonMember(downloadType, "Type");
    description["FileList"] = std::move(filelist);
    description["ExcludeList"] = excludeList;
    description["SearchParam"]["Condition"] = condition;
    description["SearchParam"]["ToTalNum"] = totalNum;
    // A non-object param becomes an empty object, and SubPath is always forced to "aisearch",
    // overriding any given value.
    Json::Value excel = param.isObject() ? param : Json::Value(Json::objectValue);
    excel["SubPath"] = "aisearch";
    description["ExcelParam"] = excel;

    // The video flag is read before description is moved into the job: it is true when any
    // SaveType element is the string "rkv", and false when SaveType is not an array.
    const Json::Value& saveType = description["SaveType"];
    qDebug() << "savetype:" << Foundation::JsonFastText(saveType).c_str();
    bool video = false;
    if (saveType.isArray()) {
        for (const Json::Value& type : saveType) {
            video = video || Foundation::JsonStringOrEmpty(type) == "rkv";
        }
    }
    return AddJob(MakeJob(std::move(description), savePath), video);
}

// The running table is searched first, then the waiting one. Each lock is held only during its own
// lookup and Stop call, never both at once. An unknown token gives false.
bool CDownloadManager::stop(int token, const Json::Value& fileIdList)
{
    {
        std::lock_guard<std::mutex> lock(m_runningLock);
        const auto found = m_running.find(token);
        if (found != m_running.end() && found->second != nullptr) {
            return found->second->Stop(fileIdList);
        }
    }
    std::lock_guard<std::mutex> lock(m_waitingLock);
    const auto found = m_waiting.find(token);
    if (found != m_waiting.end() && found->second != nullptr) {
        return found->second->Stop(fileIdList);
    }
    return false;
}

bool CDownloadManager::stopAiSearchDownload(int token)
{
    // Passes a null file list, so a waiting search job is found as well as a running one.
    return stop(token, Json::Value());
}

// Only running jobs can be paused or resumed; a token still waiting gives false.
bool CDownloadManager::dpause(int token, const Json::Value& fileIdList)
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    const auto found = m_running.find(token);
    return found != m_running.end() && found->second != nullptr && found->second->Pause(fileIdList);
}

bool CDownloadManager::dresume(int token, const Json::Value& fileIdList)
{
    std::lock_guard<std::mutex> lock(m_runningLock);
    const auto found = m_running.find(token);
    return found != m_running.end() && found->second != nullptr && found->second->Resume(fileIdList);
}

Json::Value CDownloadManager::getState(int token)
{
    // result starts null and becomes an array on the first append. The waiting table is searched
    // only when the running one yielded nothing. A search job adds one job record; other jobs add
    // one record per file.
    Json::Value result;
    {
        std::lock_guard<std::mutex> lock(m_runningLock);
        const auto found = m_running.find(token);
        if (found != m_running.end() && found->second != nullptr) {
            AppendJobRecords(token, found->second, result, result);
        }
    }
    if (result.isNull()) {
        std::lock_guard<std::mutex> lock(m_waitingLock);
        const auto found = m_waiting.find(token);
        if (found != m_waiting.end() && found->second != nullptr) {
            AppendJobRecords(token, found->second, result, result);
        }
    }
    return result;
}

// Builds the page's records from the job's progress and returns the job's State. A null entry
// reports 5, which OnTick treats as final, so it is erased from its table.
int CDownloadManager::AppendJobRecords(int token, CDownloadCtrl* job, Json::Value& fileRecords,
                                       Json::Value& jobRecords)
{
    if (job == nullptr) {
        return 5;
    }
    using Foundation::JsonMember;
    using Foundation::JsonToInt;
    const Json::Value progress = job->GetProgress();
    const int state = JsonToInt(JsonMember(progress, "State"));
    const Json::Value succeeded = JsonMember(progress, "SucceededFileIds");
    const Json::Value failed = JsonMember(progress, "FailedFileIds");
    const Json::Value deleted = JsonMember(progress, "DeletedFileIds");
    if (job->IsSearchJob()) {
        Json::Value record(Json::objectValue);
        record["process"] = JsonToInt(JsonMember(progress, "Process"));
        record["token"] = token;
        // Error 4 when every file not deleted failed, e.g. TotalCount 10, 2 deleted, 8 failed;
        // otherwise error 5 when any sheet failed. With neither, the record has no errorCode.
        if (Foundation::JsonMemberCount(failed) ==
            JsonToInt(JsonMember(progress, "TotalCount")) - Foundation::JsonMemberCount(deleted)) {
            record["errorCode"] = kErrorNothingFetched;
        } else if (Foundation::JsonMemberCount(JsonMember(progress, "FailedSheets")) > 0) {
            record["errorCode"] = kErrorSheetNotWritten;
        }
        jobRecords.append(record);
        return state;
    }
    auto idSet = [](const Json::Value& ids) {
        std::set<int> out;
        if (ids.isArray()) {
            for (const Json::Value& id : ids) {
                out.insert(JsonToInt(id));
            }
        }
        return out;
    };
    const std::set<int> succeededIds = idSet(succeeded);
    const std::set<int> failedIds = idSet(failed);
    const std::set<int> deletedIds = idSet(deleted);
    std::map<int, Json::Value> processing;
    const Json::Value states = JsonMember(progress, "ProcessingStates");
    if (states.isArray()) {
        for (const Json::Value& element : states) {
            processing[JsonToInt(JsonMember(element, "FileId"))] = element;
        }
    }
    // With no CurrentFileId the default -1 is used, which matches no id in the 0..total-1 loop, so
    // no file is taken as current.
    const int currentId = JsonToInt(JsonMember(progress, "CurrentFileId"), -1);
    const int total = JsonToInt(JsonMember(progress, "TotalCount"));
    const Json::Value saved = JsonMember(progress, "SavedPaths");
    // Only ids 0 to TotalCount-1 are reported. Progress comes from, in priority order, success
    // (100), the file's processing entry, then the current file's progress, else 0. The state is 3
    // for succeeded or deleted, then the entry's State, 5 for failed, 2 for the current file, else
    // 0, e.g. a failed id with no entry gives state 5 and process 0.
    for (int id = 0; id < total; ++id) {
        const auto element = processing.find(id);
        double process = 0.0;
        int fileState = 0;
        if (succeededIds.count(id) != 0) {
            process = 100.0;
        } else if (element != processing.end()) {
            process = Foundation::JsonToDouble(JsonMember(element->second, "Process"));
        } else if (id == currentId) {
            process = Foundation::JsonToDouble(JsonMember(progress, "CurrentFileProcess"));
        }
        if (succeededIds.count(id) != 0 || deletedIds.count(id) != 0) {
            fileState = 3;
        } else if (element != processing.end()) {
            fileState = JsonToInt(JsonMember(element->second, "State"));
        } else if (failedIds.count(id) != 0) {
            fileState = 5;
        } else if (id == currentId) {
            fileState = 2;
        }
        Json::Value record(Json::objectValue);
        record["token"] = token;
        record["fileId"] = id;
        record["process"] = process;
        record["state"] = fileState;
        // The file as written, which is numbered when the name asked for was taken.
        const std::string path = Foundation::JsonStringOrEmpty(JsonMember(saved, std::to_string(id)));
        if (!path.empty()) {
            record["fileName"] = LastPathComponent(path);
        }
        fileRecords.append(record);
    }
    return state;
}

// Reports every job first, then starts at most one waiting job, the lowest token whose entry is
// not null, while running jobs number fewer than m_maxRunning. Filling N free slots thus takes N
// ticks. A job started here shows up in the next tick's report.
int CDownloadManager::OnTick(uint64_t /*timerId*/)
{
    Json::Value fileRecords(Json::arrayValue);
    Json::Value jobRecords(Json::arrayValue);
    std::vector<CDownloadCtrl*> ended;
    auto report = [&](std::map<int, CDownloadCtrl*>& table) {
        for (auto it = table.begin(); it != table.end();) {
            const int state = AppendJobRecords(it->first, it->second, fileRecords, jobRecords);
            if (IsFinalState(state)) {
                ended.push_back(it->second);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    };
    {
        std::lock_guard<std::mutex> running(m_runningLock);
        report(m_running);
        std::lock_guard<std::mutex> waiting(m_waitingLock);
        report(m_waiting);
        // m_runningLock is still held here, so m_waitingLock nests inside it as in DeleteAllJobs.
        if (static_cast<int>(m_running.size()) < m_maxRunning) {
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                if (it->second == nullptr) {
                    it = m_waiting.erase(it);
                    continue;
                }
                m_running[it->first] = it->second;
                CDownloadCtrl* job = it->second;
                m_waiting.erase(it);
                // Start is called under both table locks, so stop, dpause and getState wait for
                // it.
                job->Start();
                break;
            }
        }
    }
    // Ended jobs are deleted and events sent only after both locks are released, and an event is
    // sent only when it has at least one record.
    DeleteJobs(ended);
    if (!fileRecords.empty()) {
        Foundation::NotifyWebEvent(m_context, "notifyDownloadProcess", fileRecords);
        qDebug() << "CDownloadManager::notifyDownloadProcess:" << Foundation::JsonFastText(fileRecords).c_str();
    }
    if (!jobRecords.empty()) {
        Foundation::NotifyWebEvent(m_context, "notifyDownloadAllProcess", jobRecords);
        qDebug() << "CDownloadManager::notifyDownloadAllProcess:" << Foundation::JsonFastText(jobRecords).c_str();
    }
    return 1;
}

// Only a successful finish of a known video job queues a scan, and only once per token, as tracked
// in m_scannedTokens. The save path is copied into the task so the job itself is not needed later.
void CDownloadManager::OnJobFinished(CDownloadCtrl* job, bool success)
{
    if (!success) {
        return;
    }
    std::lock_guard<std::mutex> tokens(m_tokenLock);
    const auto found = m_jobTokens.find(job);
    if (found == m_jobTokens.end()) {
        return;
    }
    const int token = found->second;
    if (Contains(m_scannedTokens, token) || !Contains(m_videoTokens, token)) {
        return;
    }
    const std::string savePath = job->GetSavePath();
    RunInBackground([savePath](Background& background) { background.ScanForRecordings(savePath); });
    m_scannedTokens.push_back(token);
}

// scanLock lets one scan run at a time, so two finishing jobs cannot fetch the player together.
// Nothing happens when no ".rkv" file lies anywhere under savePath, subfolders included.
void CDownloadManager::Background::ScanForRecordings(const std::string& savePath)
{
    std::lock_guard<std::mutex> scanning(scanLock);
    QDirIterator files(QString::fromStdString(savePath), QStringList() << "*.rkv", QDir::Files,
                       QDirIterator::Subdirectories);
    if (!files.hasNext()) {
        return;
    }
    // The player program goes beside the recordings once, under its own name: already there,
    // it is kept and nothing is fetched.
    const QFileInfo present(QString::fromStdString(savePath) + QLatin1Char('/')
                            + QString::fromStdString(LastPathComponent(kPlayerProgram)));
    // A symlink with the player's name does not count as present, so the fetch still runs.
    if (present.isFile() && !present.isSymLink()) {
        return;
    }
    Json::Value request(Json::objectValue);
    request["filePath"] = kPlayerProgram;
    request["savePath"] = savePath;
    request["byPiece"] = true;
    // The lower-case keys go through the same UpperFirstLetterOfKeys step as downloadRemoteFile's
    // input before RemoteDownload reads them.
    CJsonHelper::UpperFirstLetterOfKeys(request);
    RemoteDownload(request);
}

// Returns true at once; the outcome arrives later as one RemoteFileDownloadResult event per file.
// The request is copied, so the caller's value is not used after the return.
bool CDownloadManager::downloadRemoteFile(const Json::Value& downloadInfo)
{
    Json::Value request = downloadInfo;
    CJsonHelper::UpperFirstLetterOfKeys(request);
    RunInBackground([request](Background& background) { background.RemoteDownload(request); });
    return true;
}

// The task holds m_shared by value, so the Background object and its context outlive the manager
// while a task still runs past Close.
void CDownloadManager::RunInBackground(std::function<void(Background&)> task)
{
    m_background.Start([shared = m_shared, task = std::move(task)] { task(*shared); });
}

// Returns Drain's answer for the given deadline.
bool CDownloadManager::WaitForBackgroundTasks(std::chrono::milliseconds deadline)
{
    return m_background.Drain(deadline);
}

// Runs on the caller's thread, not on the background pool.
void CDownloadManager::RemoteDownload(const Json::Value& request)
{
    m_shared->RemoteDownload(request);
}

// Without a device manager the method returns with no event. A FileContents array takes precedence
// over FilePath; the chosen key names both the sources and the event member.
void CDownloadManager::Background::RemoteDownload(const Json::Value& request)
{
    using Foundation::JsonMember;
    // The device manager, held here, keeps the device while the files are fetched.
    auto devices = Foundation::QueryHostService<IDeviceMgr>(context.get(), Foundation::TypeName::IDeviceMgr);
    if (!devices) {
        return;
    }
    IDevice* device = devices->GetCurrentDevice();
    const std::string savePath = Foundation::JsonStringOrEmpty(JsonMember(request, "SavePath"));
    const bool adjust = Foundation::JsonToBool(JsonMember(request, "AdjustFileNameIfExists"));
    const bool byPiece = Foundation::JsonToBool(JsonMember(request, "ByPiece"));
    const Json::Value saveNames = AsArray(JsonMember(request, "SaveName"));
    const Json::Value contents = JsonMember(request, "FileContents");
    const bool byContents = contents.isArray();
    const char* member = byContents ? "FileContents" : "FilePath";
    const Json::Value sources = byContents ? contents : AsArray(JsonMember(request, "FilePath"));

    Json::Value result(Json::objectValue);
    int succeededCount = 0;
    int failedCount = 0;
    const int total = sources.isArray() ? static_cast<int>(sources.size()) : 0;
    // The closing flag is checked before each file, so a file already begun finishes, and TotalNum
    // still gives the full count.
    for (int i = 0; i < total && !closing.load(); ++i) {
        const std::string text = Foundation::JsonStringOrEmpty(sources[i]);
        std::string name = saveNames.isArray() && i < static_cast<int>(saveNames.size())
                               ? Foundation::JsonStringOrEmpty(saveNames[i])
                               : std::string();
        // A missing or empty SaveName for this index falls back to the source's last path
        // component.
        if (name.empty()) {
            name = LastPathComponent(text);
        }
        Json::Value fileInfo(Json::objectValue);
        fileInfo[member] = sources[i];
        bool ok = false;
        std::string saved;
        {
            CDownloadByRemote remote(context.get(), device, fileInfo, savePath, name, byPiece, adjust);
            ok = remote.Start();
            saved = remote.SavedPath();
        }
        // Each event carries the file it reports (a list of one), never the whole list, and the
        // name it was saved under.
        result[member] = Json::Value(Json::arrayValue);
        // result is reused across files, so counts accumulate and each count changes only on its
        // own outcome. For ok, fail, ok the events carry Successed 1; then Successed 1 and Failed
        // 1; then Successed 2 and Failed 1.
        result[member].append(sources[i]);
        if (ok && !saved.empty()) {
            result["SavedFileName"] = LastPathComponent(saved);
        } else {
            // Removed on failure so a failed file does not carry the previous file's saved name.
            result.removeMember("SavedFileName");
        }
        result["TotalNum"] = total;
        if (ok) {
            result["SuccessedNum"] = ++succeededCount;
        } else {
            result["FailedNum"] = ++failedCount;
        }
        Foundation::NotifyWebEvent(context.get(), "RemoteFileDownloadResult", result);
        qDebug() << "RemoteFileDownloadResult:" << Foundation::JsonFastText(result).c_str();
    }
}

// Gives the free bytes as decimal text, or the fixed text "GetDiskFreeSpaceFailed" for an empty,
// invalid or not-ready path. Callers must tell the two apart by content, since both come back as a
// string.
std::string CDownloadManager::getDiskFreeSpace(const std::string& driverName)
{
    const QStorageInfo storage(QString::fromStdString(driverName));
    if (driverName.empty() || !storage.isValid() || !storage.isReady()) {
        qDebug() << "CDownloadFileCtrl::getDiskFreeSpace: ERROR :call to GetDiskFreeSpaceEx() failed!";
        return "GetDiskFreeSpaceFailed";
    }
    return std::to_string(storage.bytesFree());
}

}  // namespace Tolvane
