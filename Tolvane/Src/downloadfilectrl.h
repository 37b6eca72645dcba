#pragma once
// The file worker of one download job: numbers the job's planned file items, fetches them
// one piece at a time on a work loop of its own (one download strategy per needed entry of an
// item's "DownloadInfo", in the byte order of the entry names) and keeps the per-file
// bookkeeping from which the job's progress record is made. The loop runs as a task of the
// module's file-worker pool; every device call of a piece (its open, its stop) is made there.
//
// Locks: the main lock guards the files and pieces and is held while strategies are paused
// and resumed; no device call is made under it. The tally lock guards what strategies report (the current
// piece's identity, the outstanding pieces of each file and the id lists); it is a leaf,
// taken under the main lock or alone from a strategy's report, never the other way round.

#include <chrono>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <string>

#include <QSemaphore>

#include <json/value.h>

#include <foundation/FastDelegate.h>
#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>
#include <foundation/WaitBudgets.h>

#include <tolvane/IDeviceMgr.h>

namespace Tolvane {

class IDownload;

class CDownloadFileCtrl {
public:
    // (worker, file id, success of the video piece)
    using FileFinishedCallback = fastdelegate::FastDelegate<bool(CDownloadFileCtrl* worker, int fileId, bool success)>;

    enum FileState { StateResumed = 2, StatePaused = 4 };
    static constexpr int kPendingLimit = 50;

    CDownloadFileCtrl(HostContext* context, Json::Value items, int totalCount);
    virtual ~CDownloadFileCtrl();
    CDownloadFileCtrl(const CDownloadFileCtrl&) = delete;
    CDownloadFileCtrl& operator=(const CDownloadFileCtrl&) = delete;

    bool SetFileFinishedCallback(const FileFinishedCallback& callback);
    // The files are written only at or below saveFolder (one of the user's folders, as the
    // host's rule judges it when opened here): each piece's folder is opened from it without a
    // link or "..", made there when missing, and that very folder is what the piece writes in.
    // A piece whose folder lies elsewhere fails. Call before Start.
    void ConfineTo(const std::string& saveFolder);
    bool Start();
    // False (the batch is not taken) while kPendingLimit or more files wait.
    bool AddFiles(const Json::Value& items);
    // Ids are whole numbers; an empty array or null means all files. Elements that name no
    // file of the job are ignored, as is a list that is not an array. None of them calls the
    // device: a stopped piece is stopped by the work loop.
    bool Pause(const Json::Value& ids);
    bool Resume(const Json::Value& ids);
    bool Stop(const Json::Value& ids);
    // The progress record; "SavedPaths" maps file ids (as text) to the files as they were claimed
    // on disk, which may carry a number the plan did not.
    Json::Value GetProgress();
    // Where the file was saved; empty while it is not (yet).
    std::string SavedPathOf(int id);
    // Where the piece of the file's plan entry (e.g. "Video", a picture's key) was saved, as
    // claimed; empty while it is not (yet), or when it failed.
    std::string SavedPathOf(int id, const std::string& entry);
    // The total of the job may be set once the number of files is known for certain.
    void SetTotalCount(int totalCount);
    int WaitingCount();
    // The files not begun yet, in their order (a copy).
    Json::Value WaitingFiles();
    // Stops all, lets no piece or file callback reach this object any more and waits for the
    // work loop to end, at most for the deadline; false when it still runs (held in a device
    // call): it then ends on its own, its pieces and bookkeeping being its own. Once the loop
    // has ended the progress record holds the final lists.
    bool Shutdown(std::chrono::milliseconds deadline = Foundation::Budget::kStopGrace);

    void OnDownloadFinished(IDownload* download, int state);

    // True for a list that stands for all files: null or an empty array.
    static bool IsEmptyList(const Json::Value& ids);

protected:
    // Makes the strategy of one plan entry; the worker owns the result. Called on the work
    // loop until Shutdown.
    virtual IDownload* MakePiece(bool video, IDevice* device, const Json::Value& item, const std::string& folder,
                                 const std::string& fileName, bool byTime);

private:
    // Everything the work loop and the pieces' reports use, shared by this object and the
    // loop's task.
    struct Core;
    std::shared_ptr<Core> m_core;
};

}  // namespace Tolvane
