#include "downloadfilectrl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <QFileInfo>
#include <QString>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>
#include <foundation/Wait.h>

#include <tolvane/IDeviceMgr.h>

#include "download.h"
#include "downloadbyremote.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "writepolicy.h"

namespace Tolvane {

namespace {

// The file ids of a list; elements that are not whole numbers in range name no file.
std::vector<int> IdsOf(const Json::Value& ids)
{
    std::vector<int> out;
    if (ids.isArray()) {
        for (const Json::Value& id : ids) {
            if (id.isNumeric() && id.isInt()) {
                out.push_back(id.asInt());
            }
        }
    }
    return out;
}

bool Contains(const Json::Value& array, int id)
{
    for (const Json::Value& element : array) {
        if (Foundation::JsonToInt(element) == id) {
            return true;
        }
    }
    return false;
}

// Instead of delete: a piece whose transfer the device would not stop is kept until it has.
void Dispose(IDownload* download)
{
    if (download != nullptr) {
        download->Dispose();
    }
}

bool IsFinal(int state)
{
    return state == IDownload::StateFinished || state == IDownload::StateFailed;
}

// Lays an entry's value over the item, under its name and, when the page sent it so,
// under the lower-case twin the device reads.
void Overlay(Json::Value& item, const Json::Value& entry, const char* name, const char* lowerName)
{
    const Json::Value* value = Foundation::JsonFind(entry, name);
    if (value == nullptr) {
        return;
    }
    const Json::Value text(Foundation::JsonStringOrEmpty(*value));
    item[name] = text;
    if (Foundation::JsonFind(item, lowerName) != nullptr) {
        item[lowerName] = text;
    }
}

}  // namespace

struct CDownloadFileCtrl::Core {
    struct Piece {
        IDownload* download = nullptr;
        bool video = false;
        std::string entry;  // its name in the file's plan ("Video", a picture's key)
    };
    struct Tally {
        int outstanding = 0;
        bool succeeded = false;
    };

    Core(HostContext* context, Json::Value items, int totalCount);

    void WorkLoop();
    void StartFile(int id, const Json::Value& item);
    void SetCurrent(const Piece& piece);
    // Takes the current piece away and disposes of it with the lock released.
    void DeleteCurrent(std::unique_lock<std::recursive_mutex>& lock);
    // Disposes of the pieces handed to the loop, with the lock released.
    void DisposeRetired(std::unique_lock<std::recursive_mutex>& lock);
    // Under the main lock: the piece goes to the loop, which disposes of it.
    void Retire(IDownload* download);
    // Under the tally lock: a piece of the file ended; settles the file with its last piece.
    void PieceEnded(int id, bool succeeded);
    // Under the tally lock: notes where a piece of the file was saved. The video piece's file
    // names the file; another piece's only while the file has no name yet.
    void NoteSavedPath(int id, const Piece& piece);
    void StopAll();
    void OnDownloadFinished(IDownload* download, int state);
    bool Pause(const Json::Value& ids);
    bool Resume(const Json::Value& ids);
    bool Stop(const Json::Value& ids);
    Json::Value GetProgress();
    std::string SavedPathOf(int id);
    std::string SavedPathOf(int id, const std::string& entry);
    bool AddFiles(const Json::Value& items);

    std::shared_ptr<IDevice> m_device;  // the pieces' device, kept until they are gone
    const std::shared_ptr<CCountedPool> m_pool = ShareFileWorkerPool();  // the work loop's
    const Foundation::SharedHostContext m_context;  // shared with the pieces
    // The save folder and the folders below it that pieces write in, kept open while pieces
    // may claim in them; null: not confined.
    bool m_confining = false;
    QString m_confinedTo;  // the save folder normalised
    std::once_flag m_confinedOpen;  // the save folder is opened (made) when a piece first needs it
    std::unique_ptr<Foundation::FoldersBeneath> m_confined;
    // The folder a piece writes in, pinned to the folder judged below the save folder; empty
    // when it lies elsewhere or leads through a link.
    std::string PieceFolder(const QString& folder);
    std::recursive_mutex m_lock;
    CDownloadFileCtrl* m_owner = nullptr;  // makes the pieces; under m_lock and m_tallyLock, null after Shutdown
    int m_lastId = -1;
    std::map<int, Json::Value> m_pausedWaiting;
    std::map<int, Json::Value> m_waiting;
    QSemaphore m_workSignal{0};
    QSemaphore m_pieceDone{0};
    Piece m_current;
    std::list<Piece> m_remaining;
    // A file may hold several: a paused piece stays paused while the file's next one runs.
    std::multimap<int, Piece> m_pausedPieces;
    std::multimap<int, Piece> m_resumedPieces;
    std::vector<IDownload*> m_retired;  // stopped pieces the loop disposes of
    bool m_stop = false;
    bool m_started = false;

    std::mutex m_tallyLock;
    Foundation::CWaitable<int> m_callbacks{0};  // file callbacks under way; raised under m_tallyLock
    FileFinishedCallback m_callback;
    int m_currentId = -1;
    Piece m_reporting;  // the piece whose end the thread waits for
    std::map<int, Tally> m_tallies;
    int m_totalCount;
    Json::Value m_succeeded{Json::arrayValue};
    Json::Value m_failed{Json::arrayValue};
    Json::Value m_deleted{Json::arrayValue};
    struct SavedFile {
        std::string path;  // as claimed on disk
        bool video = false;
    };
    std::map<int, SavedFile> m_savedFiles;  // by file id
    std::map<int, std::map<std::string, std::string>> m_savedPieces;  // by file id, then plan entry

    Foundation::CWaitable<bool> m_loopEnded{false};
};

CDownloadFileCtrl::Core::Core(HostContext* context, Json::Value items, int totalCount)
    : m_context(Foundation::ShareHostContext(context)), m_totalCount(totalCount)
{
    const auto devices = Foundation::QueryHostService<IDeviceMgr>(context, Foundation::TypeName::IDeviceMgr);
    if (devices) {
        m_device = ShareDevice(devices->GetCurrentDevice());
    }
    if (items.isArray()) {
        for (Json::Value& item : items) {
            m_waiting[++m_lastId] = std::move(item);
        }
    }
    m_workSignal.release();
}

CDownloadFileCtrl::CDownloadFileCtrl(HostContext* context, Json::Value items, int totalCount)
    : m_core(std::make_shared<Core>(context, std::move(items), totalCount))
{
    m_core->m_owner = this;
}

CDownloadFileCtrl::~CDownloadFileCtrl()
{
    Shutdown();
}

bool CDownloadFileCtrl::Shutdown(std::chrono::milliseconds deadline)
{
    Core& core = *m_core;
    const auto end = Foundation::CDeadline::In(deadline);
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> lock(core.m_lock);
        core.StopAll();
        core.m_owner = nullptr;  // the loop makes no piece any more
        started = core.m_started;
    }
    {
        // No file callback reaches the job from now on; one under way ends first.
        std::lock_guard<std::mutex> tally(core.m_tallyLock);
        core.m_callback = FileFinishedCallback();
    }
    const bool settled = core.m_callbacks.WaitUntil(end, [](int callbacks) { return callbacks == 0; });
    if (!started) {
        // No loop ever ran: the pieces handed over meanwhile are disposed of here.
        std::unique_lock<std::recursive_mutex> lock(core.m_lock);
        core.DisposeRetired(lock);
        return settled;
    }
    if (core.m_loopEnded.WaitUntil(end, [](bool ended) { return ended; }) && settled) {
        return true;
    }
    TOLVANE_WARN("Tolvane", "Tolvane::CDownloadFileCtrl::Shutdown",
                 "the work loop still waits for the device after the deadline: it ends on its own");
    return false;
}

bool CDownloadFileCtrl::SetFileFinishedCallback(const FileFinishedCallback& callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_core->m_lock);
    std::lock_guard<std::mutex> tally(m_core->m_tallyLock);
    if (m_core->m_owner == nullptr) {
        return false;
    }
    m_core->m_callback = callback;
    return true;
}

bool CDownloadFileCtrl::Start()
{
    std::lock_guard<std::recursive_mutex> lock(m_core->m_lock);
    if (m_core->m_stop) {
        return false;
    }
    if (m_core->m_started) {
        return true;
    }
    // The loop's task holds the core: a loop held in a device call outlives this object.
    m_core->m_started = m_core->m_pool->Start(
        [core = m_core] {
            core->WorkLoop();
            core->m_loopEnded.Change([](bool& ended) { ended = true; });
        },
        "file worker");
    return m_core->m_started;
}

bool CDownloadFileCtrl::AddFiles(const Json::Value& items)
{
    return m_core->AddFiles(items);
}

bool CDownloadFileCtrl::Core::AddFiles(const Json::Value& items)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (static_cast<int>(m_waiting.size()) >= kPendingLimit) {
        return false;
    }
    if (items.isArray()) {
        for (const Json::Value& item : items) {
            m_waiting[++m_lastId] = item;
        }
    }
    m_workSignal.release();
    return true;
}

int CDownloadFileCtrl::WaitingCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_core->m_lock);
    return static_cast<int>(m_core->m_waiting.size());
}

Json::Value CDownloadFileCtrl::WaitingFiles()
{
    std::lock_guard<std::recursive_mutex> lock(m_core->m_lock);
    Json::Value files(Json::arrayValue);
    for (const auto& waiting : m_core->m_waiting) {
        files.append(waiting.second);
    }
    return files;
}

void CDownloadFileCtrl::SetTotalCount(int totalCount)
{
    std::lock_guard<std::mutex> tally(m_core->m_tallyLock);
    m_core->m_totalCount = totalCount;
}

IDownload* CDownloadFileCtrl::MakePiece(bool video, IDevice* device, const Json::Value& item,
                                        const std::string& folder, const std::string& fileName, bool byTime)
{
    if (video) {
        return new CDownloadByPlayback(m_core->m_context.get(), device, item, folder, fileName, byTime);
    }
    return new CDownloadByRemote(m_core->m_context.get(), device, item, folder, fileName, false, true);
}

bool CDownloadFileCtrl::Pause(const Json::Value& ids)
{
    return m_core->Pause(ids);
}

bool CDownloadFileCtrl::Resume(const Json::Value& ids)
{
    return m_core->Resume(ids);
}

bool CDownloadFileCtrl::Stop(const Json::Value& ids)
{
    return m_core->Stop(ids);
}

Json::Value CDownloadFileCtrl::GetProgress()
{
    return m_core->GetProgress();
}

std::string CDownloadFileCtrl::SavedPathOf(int id)
{
    return m_core->SavedPathOf(id);
}

std::string CDownloadFileCtrl::SavedPathOf(int id, const std::string& entry)
{
    return m_core->SavedPathOf(id, entry);
}

void CDownloadFileCtrl::OnDownloadFinished(IDownload* download, int state)
{
    m_core->OnDownloadFinished(download, state);
}

void CDownloadFileCtrl::Core::WorkLoop()
{
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    while (!m_stop) {
        DisposeRetired(lock);
        if (m_stop) {
            break;
        }
        if (m_waiting.empty() && m_resumedPieces.empty()) {
            lock.unlock();
            m_workSignal.acquire();
            lock.lock();
            continue;
        }
        const int waitingId = m_waiting.empty() ? -1 : m_waiting.begin()->first;
        if (!m_resumedPieces.empty() && (waitingId == -1 || m_resumedPieces.begin()->first < waitingId)) {
            const int id = m_resumedPieces.begin()->first;
            const Piece piece = m_resumedPieces.begin()->second;
            m_resumedPieces.erase(m_resumedPieces.begin());
            {
                std::lock_guard<std::mutex> tally(m_tallyLock);
                m_currentId = id;
            }
            if (IsFinal(piece.download->GetState())) {
                // It ended while it was held; settle it without running it again.
                std::lock_guard<std::mutex> tally(m_tallyLock);
                NoteSavedPath(id, piece);
                PieceEnded(id, piece.download->GetState() == IDownload::StateFinished);
                Retire(piece.download);
                continue;
            }
            m_current = piece;
            SetCurrent(piece);
            piece.download->Resume();
            lock.unlock();
            m_pieceDone.acquire();
            lock.lock();
        } else {
            const int id = waitingId;
            const Json::Value item = m_waiting.begin()->second;
            m_waiting.erase(m_waiting.begin());
            StartFile(id, item);
            while (!m_remaining.empty() && !m_stop) {
                const Piece piece = m_remaining.front();
                m_remaining.pop_front();
                m_current = piece;
                SetCurrent(piece);
                // The device's open may take long: the page's calls go on meanwhile (a stop of
                // this piece is made here once the open has returned).
                lock.unlock();
                piece.download->Start();
                m_pieceDone.acquire();
                lock.lock();
                DeleteCurrent(lock);
            }
        }
        DeleteCurrent(lock);
    }
    // Stopped: every piece left is this loop's to dispose of.
    DeleteCurrent(lock);
    for (Piece& piece : m_remaining) {
        Retire(piece.download);
    }
    m_remaining.clear();
    for (auto* pieces : {&m_pausedPieces, &m_resumedPieces}) {
        for (auto& entry : *pieces) {
            Retire(entry.second.download);
        }
        pieces->clear();
    }
    DisposeRetired(lock);
}

void CDownloadFileCtrl::Core::Retire(IDownload* download)
{
    if (download != nullptr) {
        m_retired.push_back(download);
        m_workSignal.release();
    }
}

void CDownloadFileCtrl::Core::DisposeRetired(std::unique_lock<std::recursive_mutex>& lock)
{
    while (!m_retired.empty()) {
        std::vector<IDownload*> retired;
        retired.swap(m_retired);
        lock.unlock();
        for (IDownload* download : retired) {
            Dispose(download);
        }
        lock.lock();
    }
}

void CDownloadFileCtrl::Core::DeleteCurrent(std::unique_lock<std::recursive_mutex>& lock)
{
    if (m_current.download == nullptr) {
        return;
    }
    IDownload* done = m_current.download;
    m_current = Piece();
    SetCurrent(Piece());
    // Nobody else reaches it now; its stop waits for the device and the player, which
    // callers of the worker must not wait for.
    lock.unlock();
    Dispose(done);
    lock.lock();
}

std::string CDownloadFileCtrl::Core::PieceFolder(const QString& folder)
{
    const QString full = NormalisedPath(folder);
    QString relative;
    if (full != m_confinedTo) {
        if (!full.startsWith(m_confinedTo == QLatin1String("/") ? m_confinedTo : m_confinedTo + QLatin1Char('/'))) {
            return std::string();
        }
        relative = full.mid(m_confinedTo == QLatin1String("/") ? 1 : m_confinedTo.size() + 1);
    }
    std::call_once(m_confinedOpen, [this] {
        PageFolder open(m_context.get(), m_confinedTo);
        m_confined = std::make_unique<Foundation::FoldersBeneath>(
            open.TakesNewFiles() ? ::fcntl(open.Descriptor(), F_DUPFD_CLOEXEC, 0) : -1);
    });
    const std::string pinned = m_confined->PinnedPath(LocalName(relative), Foundation::MissingFolders::Make);
    if (pinned.empty()) {
        qDebug() << "CDownloadFileCtrl: refused folder" << folder << "below" << m_confinedTo << ":"
                 << std::strerror(errno);
    }
    return pinned;
}

void CDownloadFileCtrl::ConfineTo(const std::string& saveFolder)
{
    m_core->m_confinedTo = NormalisedPath(QString::fromStdString(saveFolder));
    m_core->m_confining = true;
}

void CDownloadFileCtrl::Core::SetCurrent(const Piece& piece)
{
    std::lock_guard<std::mutex> tally(m_tallyLock);
    m_reporting = piece;
}

void CDownloadFileCtrl::Core::StartFile(int id, const Json::Value& item)
{
    const Json::Value* plan = Foundation::JsonFind(item, "DownloadInfo");
    std::vector<Piece> pieces;
    if (plan != nullptr && plan->isObject()) {
        // Json::Value keeps members in byte order of their names.
        for (const std::string& name : plan->getMemberNames()) {
            const Json::Value& entry = (*plan)[name];
            if (!Foundation::JsonToBool(Foundation::JsonMember(entry, "Needed"))) {
                continue;
            }
            const QFileInfo target(QString::fromStdString(Foundation::JsonStringOrEmpty(
                Foundation::JsonMember(entry, "SavedFileName"))));
            Json::Value pieceItem = item;
            Overlay(pieceItem, entry, "FilePath", "filePath");
            Overlay(pieceItem, entry, "StartTime", "startTime");
            Overlay(pieceItem, entry, "EndTime", "endTime");
            const bool video = QString::fromStdString(name).compare("Video", Qt::CaseInsensitive) == 0;
            Piece piece;
            piece.video = video;
            piece.entry = name;
            if (m_owner == nullptr) {
                break;  // shut down: no piece is made for an owner that went
            }
            std::string folder = target.absolutePath().toStdString();
            std::string fileName = target.fileName().toStdString();
            if (m_confining) {
                folder = PieceFolder(target.absolutePath());
                if (folder.empty()) {
                    fileName.clear();  // fails at once, as a refused target does
                }
            }
            piece.download = m_owner->MakePiece(video, m_device.get(), pieceItem, folder, fileName,
                                                Foundation::JsonToBool(Foundation::JsonMember(entry, "ByTime")));
            if (piece.download == nullptr) {
                continue;
            }
            piece.download->SetStateHandler(IDownload::StateHandler(this, &Core::OnDownloadFinished));
            pieces.push_back(piece);
        }
    }
    std::lock_guard<std::mutex> tally(m_tallyLock);
    m_currentId = id;
    if (pieces.empty()) {
        m_succeeded.append(id);
        return;
    }
    m_tallies[id].outstanding = static_cast<int>(pieces.size());
    m_remaining.assign(pieces.begin(), pieces.end());
}

void CDownloadFileCtrl::Core::OnDownloadFinished(IDownload* download, int state)
{
    if (!IsFinal(state)) {
        return;
    }
    FileFinishedCallback callback;
    CDownloadFileCtrl* owner = nullptr;
    int id = -1;
    bool video = false;
    {
        std::lock_guard<std::mutex> tally(m_tallyLock);
        if (download == nullptr || download != m_reporting.download) {
            return;
        }
        const Piece piece = m_reporting;
        m_reporting = Piece();
        id = m_currentId;
        video = piece.video;
        NoteSavedPath(id, piece);
        PieceEnded(id, state == IDownload::StateFinished);
        if (video && !m_callback.empty()) {
            callback = m_callback;
            owner = m_owner;
            m_callbacks.Change([](int& callbacks) { ++callbacks; });  // Shutdown waits for it
        }
    }
    if (!callback.empty()) {
        callback(owner, id, state == IDownload::StateFinished);
        m_callbacks.Change([](int& callbacks) { --callbacks; });
    }
    m_pieceDone.release();
}

void CDownloadFileCtrl::Core::NoteSavedPath(int id, const Piece& piece)
{
    if (piece.download == nullptr) {
        return;
    }
    const bool video = piece.video;
    const std::string path = piece.download->SavedPath();
    if (path.empty()) {
        m_savedPieces[id].erase(piece.entry);
    } else {
        m_savedPieces[id][piece.entry] = path;
    }
    const auto named = m_savedFiles.find(id);
    if (video && path.empty() && named != m_savedFiles.end() && named->second.video) {
        m_savedFiles.erase(named);  // a failure removed the video piece's file
    } else if (!path.empty() && (video || named == m_savedFiles.end())) {
        m_savedFiles[id] = SavedFile{path, video};
    }
}

std::string CDownloadFileCtrl::Core::SavedPathOf(int id)
{
    std::lock_guard<std::mutex> tally(m_tallyLock);
    const auto found = m_savedFiles.find(id);
    return found != m_savedFiles.end() ? found->second.path : std::string();
}

std::string CDownloadFileCtrl::Core::SavedPathOf(int id, const std::string& entry)
{
    std::lock_guard<std::mutex> tally(m_tallyLock);
    const auto file = m_savedPieces.find(id);
    if (file == m_savedPieces.end()) {
        return std::string();
    }
    const auto found = file->second.find(entry);
    return found != file->second.end() ? found->second : std::string();
}

void CDownloadFileCtrl::Core::PieceEnded(int id, bool succeeded)
{
    auto found = m_tallies.find(id);
    if (found == m_tallies.end()) {
        return;  // the file was stopped: it counts as deleted only
    }
    Tally& tally = found->second;
    tally.succeeded = tally.succeeded || succeeded;
    if (--tally.outstanding > 0) {
        return;
    }
    (tally.succeeded ? m_succeeded : m_failed).append(id);
    m_tallies.erase(found);
}

bool CDownloadFileCtrl::IsEmptyList(const Json::Value& ids)
{
    return ids.isNull() || (ids.isArray() && ids.empty());
}

bool CDownloadFileCtrl::Core::Pause(const Json::Value& ids)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> list;
    if (IsEmptyList(ids)) {
        for (const auto& entry : m_waiting) {
            list.push_back(entry.first);
        }
    } else {
        list = IdsOf(ids);
    }
    for (int id : list) {
        bool pauseCurrent = false;
        {
            std::lock_guard<std::mutex> tally(m_tallyLock);
            pauseCurrent = id == m_currentId && m_current.download != nullptr && m_reporting.download == m_current.download &&
                           !IsFinal(m_current.download->GetState());
            if (pauseCurrent) {
                m_reporting = Piece();  // its reports no longer end the thread's wait
            }
        }
        if (pauseCurrent) {
            m_current.download->Pause();
            m_pausedPieces.emplace(id, m_current);
            m_current = Piece();
            m_pieceDone.release();
        } else if (m_waiting.count(id) != 0) {
            m_pausedWaiting[id] = m_waiting[id];
            m_waiting.erase(id);
        } else {
            const auto range = m_resumedPieces.equal_range(id);
            for (auto it = range.first; it != range.second; ++it) {
                it->second.download->Pause();
                m_pausedPieces.emplace(id, it->second);
            }
            m_resumedPieces.erase(range.first, range.second);
        }
    }
    return true;
}

bool CDownloadFileCtrl::Core::Resume(const Json::Value& ids)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> list;
    if (IsEmptyList(ids)) {
        for (const auto& entry : m_pausedWaiting) {
            list.push_back(entry.first);
        }
        for (const auto& entry : m_pausedPieces) {
            if (list.empty() || list.back() != entry.first) {
                list.push_back(entry.first);
            }
        }
    } else {
        list = IdsOf(ids);
    }
    int currentId = -1;
    {
        std::lock_guard<std::mutex> tally(m_tallyLock);
        currentId = m_currentId;
    }
    for (int id : list) {
        if (id == currentId && m_current.download != nullptr) {
            m_current.download->Resume();
        } else if (m_pausedWaiting.count(id) != 0) {
            m_waiting[id] = m_pausedWaiting[id];
            m_pausedWaiting.erase(id);
        }
        // Every paused piece of the file, also while another of its pieces runs.
        const auto range = m_pausedPieces.equal_range(id);
        for (auto it = range.first; it != range.second; ++it) {
            m_resumedPieces.emplace(id, it->second);
        }
        m_pausedPieces.erase(range.first, range.second);
    }
    m_workSignal.release();
    return true;
}

bool CDownloadFileCtrl::Core::Stop(const Json::Value& ids)
{
    if (IsEmptyList(ids)) {
        StopAll();
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (int id : IdsOf(ids)) {
        bool current = false;
        {
            std::lock_guard<std::mutex> tally(m_tallyLock);
            // Only a file of this job that has not ended counts as deleted, and only once.
            if (id < 0 || id > m_lastId || Contains(m_deleted, id) || Contains(m_succeeded, id) ||
                Contains(m_failed, id)) {
                continue;
            }
            current = id == m_currentId;
            // A stopped file counts as deleted, never as succeeded or failed as well.
            m_tallies.erase(id);
            m_deleted.append(id);
        }
        if (current) {
            // Its pieces not started yet go; the running one is stopped by the loop, which
            // its report no longer concerns.
            for (Piece& piece : m_remaining) {
                Retire(piece.download);
            }
            m_remaining.clear();
            bool waitedFor = false;
            {
                std::lock_guard<std::mutex> tally(m_tallyLock);
                waitedFor = m_current.download != nullptr && m_reporting.download == m_current.download;
                if (waitedFor) {
                    m_reporting = Piece();
                }
            }
            if (waitedFor) {
                m_pieceDone.release();
            }
        }
        m_waiting.erase(id);
        m_pausedWaiting.erase(id);
        for (auto* pieces : {&m_resumedPieces, &m_pausedPieces}) {
            const auto range = pieces->equal_range(id);
            for (auto it = range.first; it != range.second; ++it) {
                Retire(it->second.download);
            }
            pieces->erase(range.first, range.second);
        }
    }
    return true;
}

void CDownloadFileCtrl::Core::StopAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_stop = true;
    m_pausedWaiting.clear();
    m_waiting.clear();
    m_workSignal.release();
    for (Piece& piece : m_remaining) {
        Retire(piece.download);
    }
    m_remaining.clear();
    m_pieceDone.release();
}

Json::Value CDownloadFileCtrl::Core::GetProgress()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Json::Value record(Json::objectValue);
    Json::Value states(Json::arrayValue);
    for (const auto& entry : m_pausedWaiting) {
        Json::Value state(Json::objectValue);
        state["FileId"] = entry.first;
        state["Process"] = 0;
        state["DownloadedSize"] = 0;
        state["State"] = StatePaused;
        states.append(state);
    }
    auto addPieces = [&states](const std::multimap<int, Piece>& pieces, int fileState) {
        for (const auto& entry : pieces) {
            Json::Value state(Json::objectValue);
            state["FileId"] = entry.first;
            state["Process"] = entry.second.download ? entry.second.download->GetProgressPercent() : 0.0;
            state["DownloadedSize"] = entry.second.download ? entry.second.download->GetDownloadedSize() : 0.0;
            state["State"] = fileState;
            states.append(state);
        }
    };
    addPieces(m_pausedPieces, StatePaused);
    addPieces(m_resumedPieces, StateResumed);

    std::lock_guard<std::mutex> tally(m_tallyLock);
    // Pieces under way name their files as soon as they are claimed.
    for (const auto* pieces : {&m_pausedPieces, &m_resumedPieces}) {
        for (const auto& entry : *pieces) {
            NoteSavedPath(entry.first, entry.second);
        }
    }
    if (m_current.download != nullptr && m_currentId >= 0) {
        NoteSavedPath(m_currentId, m_current);
    }
    Json::Value saved(Json::objectValue);
    for (const auto& entry : m_savedFiles) {
        saved[std::to_string(entry.first)] = entry.second.path;
    }
    record["SavedPaths"] = saved;
    record["TotalCount"] = m_totalCount;
    record["SucceededFileIds"] = m_succeeded;
    record["FailedFileIds"] = m_failed;
    record["DeletedFileIds"] = m_deleted;
    record["ProcessingStates"] = states;
    const double done = static_cast<double>(m_succeeded.size() + m_failed.size() + m_deleted.size());
    if (m_totalCount > 0) {
        record["Process"] = done / m_totalCount * 100.0;
    } else {
        // Nothing to fetch: done once nothing waits or runs any more.
        const bool idle = m_waiting.empty() && m_pausedWaiting.empty() && m_pausedPieces.empty() &&
                          m_resumedPieces.empty() && m_current.download == nullptr && m_remaining.empty();
        record["Process"] = idle ? 100.0 : 0.0;
    }
    record["CurrentFileId"] = m_currentId;
    record["CurrentFileProcess"] = m_current.download ? m_current.download->GetProgressPercent() : 0.0;
    record["CurrentFileDownloadedSize"] = m_current.download ? m_current.download->GetDownloadedSize() : 0.0;
    return record;
}

}  // namespace Tolvane
