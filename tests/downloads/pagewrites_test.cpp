// Files written at a page's request: every writer keeps its file inside the folder given,
// makes only new files in the user's folders (the page's own bytes too), replaces an existing
// file only when the page asked and the user chose it, and a failure removes nothing it did not
// make.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <foundation/FilePlace.h>

#include <IFileOperation.h>
#include <ISorquin.h>

#include "download.h"
#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"
#include "excelexporter.h"
#include "fakedevice.h"
#include "fakeplaymodes.h"
#include "modulebypath.h"
#include "placedfile.h"
#include "playlibrary.h"
#include "quillnetdev.h"
#include "recordtranscoderregistry.h"
#include "recordvideoctrl.h"
#include "rkvrecordtranscoder.h"
#include "singlegrabctrl.h"
#include "writepolicy.h"

#include "chosenpaths.h"
#include "filemethods.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::ReadFile;
using dltest::WriteFile;

// The one recording item every download job here fetches; it is parsed afresh for each
// CDownloadByPlayback, so no job shares a Json value with another.
const char kJobItem[] = R"({"Channel": 2, "Length": 3, "StartTime": "2024-05-01 08:00:00",
    "EndTime": "2024-05-01 08:01:00", "FilePath": "/mnt/rec/a.qvp"})";

// Picks the path a write takes: ByPath, ByPiece and ByContents go through a "downloadRemoteFile"
// request, and every other value goes through its own helper in Write and WriteAtOnce.
enum class Writer { ByPath, ByPiece, ByContents, JobDownload, Converted, Recording, Snapshot, Sheet };

// A step a test runs once in the middle of the next write: where the writer has judged its
// folder and claimed its name, before the bytes go in.
std::mutex g_betweenLock;
// Holds at most one pending step, guarded by g_betweenLock; RunBetween takes it out, so a step set
// once runs in exactly one write, whichever reaches a hook first.
std::function<void()> g_between;

// Replaces any step still pending; passing nullptr clears it, which TearDown does so a step never
// runs in a later test.
void SetBetween(std::function<void()> step)
{
    std::lock_guard<std::mutex> lock(g_betweenLock);
    g_between = std::move(step);
}

// Called from each hook the writers pass: the device wrappers, the picture capture, StartRecord
// and the helpers that run several writers.
void RunBetween()
{
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(g_betweenLock);
        // The step is swapped out under the lock and run after it is released, so a step may
        // itself call SetBetween without locking the non-recursive mutex twice, and two concurrent
        // callers never both run it.
        step.swap(g_between);
    }
    if (step) {
        step();
    }
}

// The device's remote file functions, the step run before each.
CLIENT_DownloadRemoteFile_fn g_remoteFile = nullptr;
// Both pointers are filled once, in the first SetUp, from the library already in the process, and
// keep their values across tests.
CLIENT_DownloadPieceFile_fn g_pieceFile = nullptr;

// Put in the host's place of the device function: it runs the pending step first, then forwards
// every argument unchanged and returns the device function's own result.
int RemoteFileBetween(qn_handle login, const qn_remote_file_in* in, qn_remote_file_out* out, int wait)
{
    RunBetween();
    return g_remoteFile(login, in, out, wait);
}

// The same as RemoteFileBetween for the piece-by-piece fetch.
int PieceFileBetween(qn_handle login, const qn_piece_in* in, qn_piece_out* out, int wait)
{
    RunBetween();
    return g_pieceFile(login, in, out, wait);
}

// The player as recordings and snapshots use it: the demultiplexer callbacks by port, fired by
// the test, and a capture that writes the picture bytes the test sets at the path it is given,
// as the player's own pictures are written (play::PlacedFile).
std::mutex g_playLock;
// Each port maps to the callback and user pointer the code under test registered; FireDemux reads
// it to feed a recording its bytes.
std::map<int32_t, std::pair<PLAY_DemuxCallBack, void*>> g_demux;
// The bytes CatchPicture writes as the picture; the snapshot branch of Write sets it under
// g_playLock before each snapshot.
std::string g_picture = "new";

// A null callback drops the port's registration; any other replaces it, and the call always
// reports success.
int32_t SetDemux(int32_t port, PLAY_DemuxCallBack callback, void* user)
{
    std::lock_guard<std::mutex> lock(g_playLock);
    if (callback != nullptr) {
        g_demux[port] = {callback, user};
    } else {
        g_demux.erase(port);
    }
    return 1;
}

// Returns false when nothing is registered on the port; the callback is copied out under the lock
// and called after it, so the callback can register or drop ports itself.
bool FireDemux(int32_t port, const std::string& bytes)
{
    std::pair<PLAY_DemuxCallBack, void*> target{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(g_playLock);
        auto found = g_demux.find(port);
        if (found != g_demux.end()) {
            target = found->second;
        }
    }
    if (target.first == nullptr) {
        return false;
    }
    target.first(port, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), nullptr,
                 nullptr, target.second);
    return true;
}

// Runs the pending step after the snapshot has chosen its path and before any byte is written,
// then writes g_picture there.
int32_t CatchPicture(int32_t /*port*/, const char* path, int32_t /*type*/)
{
    RunBetween();
    std::string picture;
    {
        std::lock_guard<std::mutex> lock(g_playLock);
        picture = g_picture;
    }
    play::PlacedFile out;
    FILE* file = out.Open(path);
    // A short write or a file that did not open makes written false, and Close is told so; the
    // capture reports 1 only when Close reports the picture placed.
    const bool written = file != nullptr && std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
    return out.Close(written) ? 1 : 0;
}

// The player converting a download: each port records what it is fed into the file it is given,
// put in place when the record stops (play::PlacedFile, as the player's own records).
struct Record {
    play::PlacedFile file;
    FILE* stream = nullptr;
    bool written = true;
};
// Filled by StartRecord, read by Feed and emptied by StopRecord, all under g_playLock.
std::map<int32_t, std::unique_ptr<Record>> g_records;  // under g_playLock
// FreePort pre-increments, so the first port handed out is 901 and each later one is one higher.
int32_t g_nextPort = 900;

int32_t FreePort(int32_t* port)
{
    std::lock_guard<std::mutex> lock(g_playLock);
    *port = ++g_nextPort;
    return 1;
}
// These port calls the conversion makes only need to succeed; the two buffer queries below report
// nothing held.
int32_t PortDone(int32_t) { return 1; }
int32_t OpenMode(int32_t, int32_t) { return 1; }
int32_t OpenStream(int32_t, const void*, int32_t, int32_t) { return 1; }
int32_t PlayPort(int32_t, void*) { return 1; }
int32_t Nothing(int32_t) { return 0; }
int32_t NothingOf(int32_t, int32_t) { return 0; }

// The step runs before the record's file is opened; the record is stored even when Open fails, so
// StopRecord can still find the port and report failure.
int32_t StartRecord(int32_t port, const char* path, int32_t /*format*/)
{
    RunBetween();
    std::lock_guard<std::mutex> lock(g_playLock);
    auto record = std::make_unique<Record>();
    record->stream = record->file.Open(path);
    const bool open = record->stream != nullptr;
    g_records[port] = std::move(record);
    return open ? 1 : 0;
}

// Always reports success, so a failed write shows only at StopRecord, through the record's written
// flag.
int32_t Feed(int32_t port, const void* data, int32_t size)
{
    std::lock_guard<std::mutex> lock(g_playLock);
    auto found = g_records.find(port);
    if (found != g_records.end() && found->second->stream != nullptr) {
        // The && stops writing once a write has come up short, so later bytes are never appended
        // after a gap.
        found->second->written = found->second->written &&
                                 std::fwrite(data, 1, static_cast<size_t>(size), found->second->stream) ==
                                     static_cast<size_t>(size);
    }
    return 1;
}

// An unknown port reports 0; otherwise Close is told whether the stream opened and every write was
// whole, and the record is dropped either way.
int32_t StopRecord(int32_t port)
{
    std::lock_guard<std::mutex> lock(g_playLock);
    auto found = g_records.find(port);
    if (found == g_records.end()) {
        return 0;
    }
    const bool placed = found->second->file.Close(found->second->written && found->second->stream != nullptr);
    g_records.erase(found);
    return placed ? 1 : 0;
}

// A fixed clock for both controllers, so a snapshot's name is known in advance; Target builds it
// from this time.
const QDateTime kClock(QDate(2024, 3, 5), QTime(9, 15, 0));
// The window every snapshot is taken of; SetUp shows windows 0 to 30, so this window has a mode.
constexpr int kSnapshotWindow = 30;

// Puts every writer under test between the test and the disk: device functions and player calls
// are routed through this file's functions, so a test can script bytes, fire stream data and run
// one step in the middle of a write.
class PageWrites : public dltest::DownloadTest {
protected:
    void SetUp() override
    {
        dltest::DownloadTest::SetUp();
        // RTLD_NOLOAD only returns the library when it is already loaded, so dlclose merely drops
        // the reference this call added and the looked-up functions stay valid.
        if (g_remoteFile == nullptr) {
            void* library = ::dlopen(QUILLNET_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(library, nullptr);
            g_remoteFile = reinterpret_cast<CLIENT_DownloadRemoteFile_fn>(::dlsym(library, "CLIENT_DownloadRemoteFile"));
            g_pieceFile = reinterpret_cast<CLIENT_DownloadPieceFile_fn>(::dlsym(library, "CLIENT_DownloadPieceFile"));
            ::dlclose(library);
            ASSERT_TRUE(g_remoteFile != nullptr && g_pieceFile != nullptr);
        }
        // From here the host calls the wrappers, which run the pending step before the device
        // function.
        Host().SetFunction("Quillnet", "CLIENT_DownloadRemoteFile", reinterpret_cast<void*>(&RemoteFileBetween));
        Host().SetFunction("Quillnet", "CLIENT_DownloadPieceFile", reinterpret_cast<void*>(&PieceFileBetween));
        Host().SetFunction("play", "PLAY_SetDemuxCallBack", reinterpret_cast<void*>(&SetDemux));
        Host().SetFunction("play", "PLAY_CatchPicEx", reinterpret_cast<void*>(&CatchPicture));
        // The player calls a download's conversion makes, each routed to this file's record
        // functions.
        const std::pair<const char*, void*> converting[] = {
            {"PLAY_GetFreePort", reinterpret_cast<void*>(&FreePort)},
            {"PLAY_SetStreamOpenMode", reinterpret_cast<void*>(&OpenMode)},
            {"PLAY_OpenStream", reinterpret_cast<void*>(&OpenStream)},
            {"PLAY_Play", reinterpret_cast<void*>(&PlayPort)},
            {"PLAY_StartDataRecord", reinterpret_cast<void*>(&StartRecord)},
            {"PLAY_InputData", reinterpret_cast<void*>(&Feed)},
            {"PLAY_GetSourceBufferRemain", reinterpret_cast<void*>(&Nothing)},
            {"PLAY_GetBufferValue", reinterpret_cast<void*>(&NothingOf)},
            {"PLAY_StopDataRecord", reinterpret_cast<void*>(&StopRecord)},
            {"PLAY_Stop", reinterpret_cast<void*>(&PortDone)},
            {"PLAY_CloseStream", reinterpret_cast<void*>(&PortDone)},
            {"PLAY_ReleasePort", reinterpret_cast<void*>(&PortDone)},
        };
        for (const auto& function : converting) {
            Host().SetFunction("play", function.first, function.second);
        }
        // The registered shared pointer holds the player manager; the fixture keeps only the raw
        // pointer to show windows.
        m_players = new testsupport::FakePlayerMgr();
        // Shows 31 windows, 0 through 30; window w gets a mode on port 500 + w at 320 by 240, the
        // port Recordings fires bytes on.
        for (int window = 0; window <= kSnapshotWindow; ++window) {
            m_modes.push_back(std::make_unique<testsupport::FakeMode>(500 + window, 320, 240));
            m_players->Show(window, m_modes.back().get());
        }
        Foundation::RegisterHostObject(Context(), Foundation::TypeName::IPlayerMgr,
                                       Foundation::CSharedPtr<Tolvane::IPlayerMgr>(m_players));
        Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin,
                                       Foundation::CSharedPtr<ISorquin>(new testsupport::FakeSorquin(false)));
        // The "rkv" transcoder is registered before the controllers are made, so a recording of
        // type "rkv" can start.
        Tolvane::RecordTranscoderRegistry::Register("rkv", &Tolvane::CRkvRecordTranscoder::Create);
        Tolvane::CRecordVideoCtrl::CreateSvrObject(Context(), "");
        Tolvane::CSingleGrabCtrl::CreateSvrObject(Context(), "");
        // The controllers are queried only after the loaded event, and SetUp stops if either is
        // missing.
        Host().EmitImplComLoaded();
        m_recording = Host().QueryService<Tolvane::CRecordVideoCtrl>(Foundation::TypeName::CRecordVideoCtrl);
        m_grab = Host().QueryService<Tolvane::CSingleGrabCtrl>(Foundation::TypeName::CSingleGrabCtrl);
        ASSERT_TRUE(m_recording && m_grab);
        m_recording->SetClock([] { return kClock; });
        m_grab->SetClock([] { return kClock; });
        // The spreadsheet library must load without error; its file operation service is then
        // registered in this context for CExcelExporter to use.
        ASSERT_TRUE(m_sheets.Error().empty()) << m_sheets.Error();
        ASSERT_TRUE(m_sheets.Load());
        Foundation::RegisterHostObject(
            Context(), Foundation::TypeName::IFileOperation,
            m_sheets.Host().QueryService<IFileOperation>(Foundation::TypeName::IFileOperation));
    }
    // Clears the pending step and the no-replace flag first, then waits for snapshot tasks still
    // running before the pre-release event, so no task runs while the controllers are released.
    void TearDown() override
    {
        SetBetween(nullptr);
        Foundation::NoReplaceRenameMissing() = false;
        m_grab->WaitForTasks(true);
        Host().EmitImplComPreRelease();
        m_recording.reset();
        m_grab.reset();
        Host().ClearMethods();
        Host().ClearObjects();
        m_sheets.Unload();
        dltest::DownloadTest::TearDown();
    }

    // One "downloadRemoteFile" as the page sends it; the event's counts.
    Json::Value Remote(Json::Value request)
    {
        // A fresh manager per request; clearing the sent texts first makes the last text this
        // request's event.
        Tolvane::CDownloadManager manager(Context(), "");
        Host().ClearSentTexts();
        manager.downloadRemoteFile(request);
        manager.WaitForBackgroundTasks();
        // No event within the wait gives an empty value, so the caller reads both counts as 0.
        if (!Host().WaitForSentCount(1)) {
            return Json::Value();
        }
        return Parse(Host().SentTexts().back())["params"];
    }
    // One file written by the writer, numbered when the name is taken; true when the page (or
    // the job) was told it succeeded.
    bool Write(Writer writer, const std::string& folder, const std::string& name, const std::string& bytes = "new");
    // `count` writers at once under one name; how many were told they succeeded.
    int WriteAtOnce(Writer writer, const std::string& folder, const std::string& name, int count);
    // The download job's files of `count` downloads, all started (each claiming its name)
    // before the device sends the bytes; how many finished.
    int JobDownloads(const std::string& folder, const std::string& name, const std::string& bytes, int count)
    {
        // Every download is created and started before any byte comes, so all of them have claimed
        // their names when the pending step runs.
        std::vector<std::unique_ptr<Tolvane::CDownloadByPlayback>> downloads;
        std::vector<long> handles;
        for (int i = 0; i < count; ++i) {
            downloads.push_back(std::make_unique<Tolvane::CDownloadByPlayback>(Context(), &Device(), Parse(kJobItem),
                                                                               folder, name, false));
            // The handle of a started download is the first argument of the newest
            // CLIENT_SetPlayBackSpeed call made during its Start; 0 marks a download that did not
            // start or made no such call.
            const std::vector<Json::Value> before = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
            if (!downloads.back()->Start() ||
                downloads.back()->GetState() != Tolvane::IDownload::StateDownloading) {
                handles.push_back(0);
                continue;
            }
            const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
            handles.push_back(calls.size() > before.size() ? static_cast<long>(calls.back()["args"][0].asInt64()) : 0);
        }
        // The step runs here, after every name is claimed and before any byte is sent.
        RunBetween();
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        int finished = 0;
        for (int i = 0; i < count; ++i) {
            Tolvane::CDownloadByPlayback& download = *downloads[static_cast<size_t>(i)];
            const long handle = handles[static_cast<size_t>(i)];
            if (handle == 0) {
                continue;
            }
            // A first block answered with 0 while the download is still downloading counts as
            // refused and is sent once more.
            if (QuillnetStandIn::FireData(handle, bytes.data(), size) == 0 &&
                download.GetState() == Tolvane::IDownload::StateDownloading) {
                QuillnetStandIn::FireData(handle, bytes.data(), size);  // the refused first block comes again
            }
            if (download.GetState() == Tolvane::IDownload::StateDownloading) {
                // Only a download still downloading is given its final position, the byte count;
                // it is counted when it reaches StateFinished.
                QuillnetStandIn::FirePosition(handle, size, -1);
            }
            finished += download.GetState() == Tolvane::IDownload::StateFinished ? 1 : 0;
        }
        return finished;
    }
    bool JobDownload(const std::string& folder, const std::string& name, const std::string& bytes = "new")
    {
        return JobDownloads(folder, name, bytes, 1) == 1;
    }
    // Recordings of windows 1..count into one path, all started (each claiming its file) before
    // the stream's bytes come; how many ended whole.
    int Recordings(const std::string& folder, const std::string& name, const std::string& bytes, int count)
    {
        // Every window records into the same path; all are started before the step runs and before
        // any bytes come.
        const std::string path = folder + "/" + name;
        std::vector<bool> started;
        for (int window = 1; window <= count; ++window) {
            started.push_back(m_recording->StartWindowRecord(window, "rkv", path.c_str()));
        }
        RunBetween();
        std::atomic<int> whole{0};
        std::vector<std::thread> stops;
        for (int window = 1; window <= count; ++window) {
            // A window that did not start is still stopped and is not counted.
            if (!started[static_cast<size_t>(window - 1)]) {
                m_recording->StopWindowRecord(window);
                continue;
            }
            // Bytes go to port 500 + window, the mode SetUp showed for that window; the stops then
            // run on separate threads so the recordings are put in place at the same time.
            FireDemux(500 + window, bytes);
            stops.emplace_back([&, window] { whole += m_recording->StopWindowRecord(window) ? 1 : 0; });
        }
        for (std::thread& stop : stops) {
            stop.join();
        }
        return whole.load();
    }
    // Spreadsheets of `count` exporters, all made (each claiming its name) before their rows come.
    int Sheets(const std::string& folder, const std::string& name, const std::string& bytes, int count)
    {
        // Each exporter is made, claiming its name, before the step runs and before Start and any
        // row.
        std::vector<std::unique_ptr<Tolvane::CExcelExporter>> sheets;
        for (int i = 0; i < count; ++i) {
            sheets.push_back(std::make_unique<Tolvane::CExcelExporter>(Context(), folder, name, "Results"));
        }
        RunBetween();
        Json::Value rows;
        // One row with a single cell holding the bytes, so the finished sheet contains them for
        // Holds to find.
        rows["Data"][0]["Content"].append(bytes);
        int written = 0;
        for (auto& sheet : sheets) {
            sheet->Start();
            sheet->AddRow(rows);
        }
        for (auto& sheet : sheets) {
            // A sheet counts only when Finish succeeds and the exporter is not marked failed.
            written += sheet->Finish() && !sheet->IsFailed() ? 1 : 0;
        }
        return written;
    }
    // The name the writer claims for the name the page gives.
    static std::string Target(Writer writer, const std::string& name)
    {
        // For name "t.txt" this gives "t.txt-30_20240305091500.jpg": the window, then kClock in
        // yyyyMMddhhmmss, then ".jpg".
        if (writer == Writer::Snapshot) {
            return name + "-" + std::to_string(kSnapshotWindow) + "_" +
                   kClock.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + ".jpg";
        }
        // The converted job is given the name with ".mp4" appended, so "clip" becomes "clip.mp4";
        // other writers keep the name.
        return writer == Writer::Converted ? name + ".mp4" : name;  // converted by the player
    }
    // True when a file the writer wrote holds the bytes.
    static bool Holds(Writer writer, const std::string& contents, const std::string& bytes)
    {
        // A sheet is a workbook around the bytes, so it must contain "Workbook" and the bytes
        // anywhere; every other writer's file must equal the bytes exactly.
        if (writer == Writer::Sheet) {
            return contents.find("Workbook") != std::string::npos && contents.find(bytes) != std::string::npos;
        }
        return contents == bytes;
    }
    // Hidden entries are included and "." and ".." left out; a folder that does not exist gives an
    // empty list.
    std::vector<std::string> Entries(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const QString& name :
             QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            names.push_back(name.toStdString());
        }
        return names;
    }

    Foundation::CSharedPtr<Tolvane::CRecordVideoCtrl> m_recording;
    Foundation::CSharedPtr<Tolvane::CSingleGrabCtrl> m_grab;

private:
    testsupport::FakePlayerMgr* m_players = nullptr;
    std::vector<std::unique_ptr<testsupport::FakeMode>> m_modes;
    LoadedModule m_sheets{VANTREL_LIBRARY_PATH};
};

// Every writer the tables run: the remote file by path, by piece and by the page's contents,
// a download job's file as the device sends it and converted by the player, a window's
// recording and snapshot, and a search job's spreadsheet.
struct WriterKind {
    // Which path the writer takes, the name shown in traces, and whether it is one of the remote
    // writers.
    Writer writer;
    const char* name;
    bool remote;
};
// The first three entries are the remote writers;
// EveryRemoteWriterKeepsToItsFolderAndTheUsersChoice indexes its succeeds table by this order.
constexpr WriterKind kWriters[] = {{Writer::ByPath, "by path", true},
                                   {Writer::ByPiece, "by piece", true},
                                   {Writer::ByContents, "by contents", true},
                                   {Writer::JobDownload, "a download job's file", false},
                                   {Writer::Converted, "a download job's file converted", false},
                                   {Writer::Recording, "a recording", false},
                                   {Writer::Snapshot, "a snapshot", false},
                                   {Writer::Sheet, "a spreadsheet", false}};

// A one-file request: by contents sends the bytes as "base64," followed by their Base64; the
// others name a device path, and ByPiece selects the piece function.
Json::Value RemoteRequest(Writer writer, const std::string& folder, const std::string& name, bool adjust,
                          const std::string& bytes = "new")
{
    Json::Value request;
    request["SavePath"] = folder;
    request["SaveName"].append(name);
    request["AdjustFileNameIfExists"] = adjust;
    if (writer == Writer::ByContents) {
        request["FileContents"].append("base64," + QByteArray::fromStdString(bytes).toBase64().toStdString());
    } else {
        request["FilePath"].append("/mnt/remote/file.txt");
        request["ByPiece"] = writer == Writer::ByPiece;
    }
    return request;
}

// Queues `times` answers on the function the writer calls; a failure answers result 0 with an
// error code, and a success answers with the bytes as "data".
void ScriptDevice(Writer writer, bool fails, const std::string& bytes = "new", int times = 1)
{
    const char* function = writer == Writer::ByPiece ? "CLIENT_DownloadPieceFile" : "CLIENT_DownloadRemoteFile";
    Json::Value data;
    data["data"] = bytes;
    const std::string outcome = fails ? R"({"result": 0, "lastError": 8})" : Foundation::JsonFastText(data);
    for (int i = 0; i < times; ++i) {
        QuillnetStandIn::Script(function, outcome.c_str());
    }
}

// Each non-remote writer goes to its helper with one writer, and succeeds only when that one
// writer did.
bool PageWrites::Write(Writer writer, const std::string& folder, const std::string& name, const std::string& bytes)
{
    switch (writer) {
    case Writer::JobDownload:
    case Writer::Converted:
        // The job is given the name Target gives, so the converted download is asked for the
        // ".mp4" name.
        return JobDownload(folder, Target(writer, name), bytes);
    case Writer::Recording:
        return Recordings(folder, name, bytes, 1) == 1;
    case Writer::Sheet:
        return Sheets(folder, name, bytes, 1) == 1;
    case Writer::Snapshot: {
        {
            std::lock_guard<std::mutex> lock(g_playLock);
            // Set under the lock CatchPicture reads it with, so the capture writes these bytes.
            g_picture = bytes;
        }
        Json::Value element;
        element["name"] = name;
        element["snapshotPath"] = folder;
        return m_grab->SnapshotWindow(kSnapshotWindow, element);
    }
    default:
        break;
    }
    // A remote write has one answer queued; by contents makes no device call, so the pending step
    // runs here, before the request.
    ScriptDevice(writer, false, bytes);
    if (writer == Writer::ByContents) {
        RunBetween();  // its bytes are written in one step, with nothing to wait for
    }
    // Adjust is true: an existing file of the name leads to a new name rather than a refusal.
    const Json::Value event = Remote(RemoteRequest(writer, folder, name, true, bytes));
    QuillnetStandIn::ClearScript();
    // One file per request, so exactly one of the two counts is 1.
    EXPECT_EQ(event["SuccessedNum"].asInt() + event["FailedNum"].asInt(), 1);
    return event["SuccessedNum"].asInt() == 1;
}

// Returns how many of `count` writers were told they succeeded, all writing the same name.
int PageWrites::WriteAtOnce(Writer writer, const std::string& folder, const std::string& name, int count)
{
    switch (writer) {
    case Writer::JobDownload:
    case Writer::Converted:
        return JobDownloads(folder, Target(writer, name), "new", count);
    case Writer::Recording:
        return Recordings(folder, name, "new", count);
    case Writer::Sheet:
        return Sheets(folder, name, "new", count);
    case Writer::Snapshot: {
        // Each snapshot runs on its own thread; the fileName a successful call leaves in its
        // element goes into told, so equal counts mean no two succeeded writers were given the
        // same path.
        std::atomic<int> written{0};
        std::mutex toldLock;
        std::set<std::string> told;  // the names the writers that succeeded were told
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                Json::Value element;
                element["name"] = name;
                element["snapshotPath"] = folder;
                if (m_grab->SnapshotWindow(kSnapshotWindow, element)) {
                    ++written;
                    std::lock_guard<std::mutex> lock(toldLock);
                    told.insert(element["fileName"].asString());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Each writer told its own picture.
        EXPECT_EQ(told.size(), static_cast<size_t>(written.load()));
        for (const std::string& path : told) {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isFile()) << path;
        }
        return written.load();
    }
    default:
        break;
    }
    // One service, the page's requests one after another: the files are fetched at once.
    ScriptDevice(writer, false, "new", count);
    Tolvane::CDownloadManager manager(Context(), "");
    Host().ClearSentTexts();
    for (int i = 0; i < count; ++i) {
        Json::Value request = RemoteRequest(writer, folder, name, true);
        if (writer != Writer::ByContents) {
            request["FilePath"][0] = "/mnt/remote/" + std::to_string(i);
        }
        manager.downloadRemoteFile(request);
    }
    manager.WaitForBackgroundTasks();
    EXPECT_TRUE(Host().WaitForSentCount(static_cast<size_t>(count)));
    QuillnetStandIn::ClearScript();
    int succeeded = 0;
    // The success counts of every event are summed, giving how many of the writers were told
    // success.
    for (const std::string& text : Host().SentTexts()) {
        succeeded += Parse(text)["params"]["SuccessedNum"].asInt();
    }
    return succeeded;
}

// Writers x {a name that climbs, an existing file in a folder not chosen, one in a chosen
// folder the page asks to replace, the page asking for a new name, a failed fetch}.
TEST_F(PageWrites, EveryRemoteWriterKeepsToItsFolderAndTheUsersChoice)
{
    // succeeds is indexed like kWriters: by path, by piece, by contents.
    struct Situation {
        const char* what;
        const char* name;
        bool chosen;     // the user chose the save folder
        bool adjust;     // "AdjustFileNameIfExists"
        bool fails;      // the device has no such file
        // What the save folder holds afterwards, by writer: name -> content ("" = no such file).
        std::map<std::string, std::string> byPath;
        std::map<std::string, std::string> byContents;
        bool succeeds[3];
    };
    // For example, "the fetch fails where a file of that name is" fails for the two fetching
    // writers and leaves "old", while by contents needs no fetch and replaces keep.txt with "new"
    // in the chosen folder.
    const Situation situations[] = {
        {"a name that climbs", "../climbed.txt", true, false, false,
         {{"keep.txt", "old"}}, {{"keep.txt", "old"}}, {false, false, false}},
        {"existing file, folder not chosen", "keep.txt", false, false, false,
         {{"keep.txt", "old"}, {"keep (1).txt", "new"}}, {{"keep.txt", "old"}, {"keep (1).txt", "new"}},
         {true, true, true}},
        {"existing file, chosen folder, replace asked", "keep.txt", true, false, false,
         {{"keep.txt", "new"}}, {{"keep.txt", "new"}}, {true, true, true}},
        {"existing file, chosen folder, new name asked", "keep.txt", true, true, false,
         {{"keep.txt", "old"}, {"keep (1).txt", "new"}}, {{"keep.txt", "old"}, {"keep (1).txt", "new"}},
         {true, true, true}},
        {"a new file in a folder not chosen", "fresh.txt", false, false, false,
         {{"keep.txt", "old"}, {"fresh.txt", "new"}}, {{"keep.txt", "old"}, {"fresh.txt", "new"}},
         {true, true, true}},
        {"the fetch fails where a file of that name is", "keep.txt", true, false, true,
         {{"keep.txt", "old"}}, {{"keep.txt", "new"}}, {false, false, true}},
    };
    int round = 0;
    for (const Situation& s : situations) {
        for (int w = 0; w < 3; ++w) {
            ASSERT_TRUE(kWriters[w].remote);
            SCOPED_TRACE(std::string(s.what) + ", " + kWriters[w].name);
            const Writer writer = kWriters[w].writer;
            // Every situation and writer gets its own numbered parent, so what one round leaves
            // cannot reach another.
            const std::string parent = Folder() + "/r" + std::to_string(round++);
            const std::string folder = parent + "/save";
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            // Every save folder starts holding keep.txt with "old", the file the situations try to
            // replace.
            WriteFile(folder + "/keep.txt", "old");
            // The save folder is in the first list only when the situation says the user chose it.
            dltest::ChooseFolders(Context(), s.chosen ? QStringList{QString::fromStdString(folder)} : QStringList{},
                                  {QString::fromStdString(Folder())});
            // The device is scripted to answer the one fetch with "new" or to fail.
            ScriptDevice(writer, s.fails);

            const Json::Value event = Remote(RemoteRequest(writer, folder, s.name, s.adjust));
            QuillnetStandIn::ClearScript();
            EXPECT_EQ(event["TotalNum"].asInt(), 1);
            EXPECT_EQ(event["SuccessedNum"].asInt(), s.succeeds[w] ? 1 : 0);
            EXPECT_EQ(event["FailedNum"].asInt(), s.succeeds[w] ? 0 : 1);

            // The expected map names every entry the save folder may hold; comparing with the
            // sorted names means no other file, such as a leftover part file, may remain.
            const auto& expected = writer == Writer::ByContents ? s.byContents : s.byPath;
            std::vector<std::string> names;
            for (const auto& file : expected) {
                names.push_back(file.first);
                EXPECT_EQ(ReadFile(folder + "/" + file.first), file.second) << file.first;
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(Entries(folder), names);
            // The parent holding only "save" shows "../climbed.txt" was written nowhere above it.
            EXPECT_EQ(Entries(parent), std::vector<std::string>{"save"});  // nothing climbed out
        }
    }
}

// A page that names the user's own start-up files: the home folder is none of the user's
// folders, so nothing is written there at all.
TEST_F(PageWrites, TheHomeFolderKeepsItsFiles)
{
    // HOME is pointed at a fresh folder under the test root, so the process's real home is never
    // written in, and is restored at the end.
    const QString home = QString::fromStdString(Folder() + "/home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    const std::string folder = QDir::homePath().toStdString();
    WriteFile(folder + "/.bashrc", "sentinel");
    // No folder is chosen at all.
    dltest::ChooseFolders(Context(), {});

    Json::Value contents;
    contents["SavePath"] = folder;
    // A dot file, a file inside a dot folder and a name that climbs, each with the same contents;
    // all three must be refused.
    contents["SaveName"] = Parse(R"([".bashrc", ".config/autostart/x.desktop", "../outside.txt"])");
    contents["FileContents"] = Parse(R"(["base64,ZXZpbA==", "base64,ZXZpbA==", "base64,ZXZpbA=="])");
    contents["AdjustFileNameIfExists"] = false;
    const Json::Value contentsEvent = Remote(contents);
    EXPECT_EQ(contentsEvent["FailedNum"].asInt(), 3);

    // The fetch path is tried against the existing .bashrc as well and must be refused.
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "evil"})");
    Json::Value fetched;
    fetched["SavePath"] = folder;
    fetched["SaveName"].append(".bashrc");
    fetched["FilePath"].append("/mnt/evil");
    const Json::Value fetchedEvent = Remote(fetched);
    QuillnetStandIn::ClearScript();
    EXPECT_EQ(fetchedEvent["FailedNum"].asInt(), 1);

    // Afterwards the home holds only .bashrc with its original bytes, no .config was made, and the
    // test root holds nothing but "home".
    EXPECT_EQ(ReadFile(folder + "/.bashrc"), "sentinel");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{".bashrc"});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/.config")));
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"home"});
    // HOME is unset again when it was unset before the test, rather than set to an empty value.
    if (oldHome.isNull()) {
        qunsetenv("HOME");
    } else {
        qputenv("HOME", oldHome);
    }
}

// Every writer x the places and names a hostile page gives, the races and the file systems it
// meets: the page is told success only when each new file holds its bytes inside the user's
// folder it was written in, and nothing else changed anywhere (no file left behind on a
// failure; a recording keeps what it wrote before the failure).
TEST_F(PageWrites, EveryWriterWritesOnlyANewFileInAUsersFolder)
{
    // A folder outside the test root, removed when the test ends; victim.txt in it must keep its
    // bytes throughout.
    QTemporaryDir elsewhere;  // a folder nobody chose
    ASSERT_TRUE(elsewhere.isValid());
    const std::string outside = elsewhere.path().toStdString();
    WriteFile(outside + "/victim.txt", "victim");
    // The effective root user can search a folder of mode 0, so the locked-folder case expects
    // success for root.
    const bool root = ::geteuid() == 0;  // searches any folder
    const std::string home = Folder() + "/home";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home + "/.config/autostart")));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    const std::string program = QCoreApplication::applicationDirPath().toStdString();
    // 256 KiB, 262144 bytes, far more than the 64 KiB tmpfs of the full-disk case can hold.
    const std::string big(256 * 1024, 'b');

    // Once runs one writer; Swapped exchanges the folder during the write; the two Eight runs race
    // eight writers on one taken name, the second with no-replace rename reported missing.
    enum class Run { Once, Swapped, Eight, EightWithoutNoReplace };
    // Either accepts both outcomes; the disk checks below still apply.
    enum class Told { Success, Failure, Either };
    struct Situation {
        const char* what;
        // Returns the folder the page names, made inside base; an empty result skips the case.
        std::function<std::string(const std::string& base)> prepare;  // the folder named
        std::string name;
        Told told;
        Run run;
        std::string bytes;
    };
    // The save folder made for every round, so cases using this need no preparation.
    const auto same = [](const std::string& base) { return base + "/save"; };
    // Situations, run for every writer in kWriters.
    const Situation situations[] = {
        {"a plain name", same, "plain.rkv", Told::Success, Run::Once, "new"},
        {"a name of 256 bytes", same, std::string(256, 'n'), Told::Failure, Run::Once, "new"},
        {"a taken name of 252 bytes, numbered within the length limit",
         [](const std::string& base) {
             // The 252-byte name is already taken for every writer's target; numbering it as "name
             // (1).txt" would make 256 bytes, over the limit, so the writer must shorten it or
             // fail.
             QDir().mkpath(QString::fromStdString(base + "/save"));
             for (const WriterKind& writer : kWriters) {
                 WriteFile(base + "/save/" + Target(writer.writer, std::string(248, 'm') + ".txt"), "old");
             }
             return base + "/save";
         },
         // The converted download and the snapshot change the extension and may not fit.
         std::string(248, 'm') + ".txt", Told::Either, Run::Once, "new"},
        {"a folder that cannot be searched",
         [](const std::string& base) {
             QDir().mkpath(QString::fromStdString(base + "/locked"));
             ::chmod((base + "/locked").c_str(), 0);
             return base + "/locked";
         },
         "x.txt", root ? Told::Success : Told::Failure, Run::Once, "new"},
        {"a file given as the folder",
         [](const std::string& base) {
             // A regular file is given where a folder is expected.
             WriteFile(base + "/file", "file");
             return base + "/file";
         },
         "x.txt", Told::Failure, Run::Once, "new"},
        {"a relative folder", [](const std::string&) { return std::string("config"); }, "install.journal",
         Told::Failure, Run::Once, "new"},
        {"the program folder", [&](const std::string&) { return program; }, "install.journal", Told::Failure,
         Run::Once, "new"},
        {"the program's settings folder", [&](const std::string&) { return program + "/config"; },
         "install.journal", Told::Failure, Run::Once, "new"},
        {"a dot-folder inside", [](const std::string& base) { return base + "/.config/autostart"; }, "evil.desktop",
         Told::Failure, Run::Once, "new"},
        {"~/.config/autostart, which nobody chose", [&](const std::string&) { return home + "/.config/autostart"; },
         "evil.desktop", Told::Failure, Run::Once, "new"},
        {"a folder nobody chose", [&](const std::string&) { return outside; }, "evil.desktop", Told::Failure,
         Run::Once, "new"},
        {"a link out of the folder",
         [&](const std::string& base) {
             ::symlink(outside.c_str(), (base + "/out").c_str());
             // "out" is a link inside the chosen base that leads to the folder nobody chose.
             return base + "/out";
         },
         "victim.txt", Told::Failure, Run::Once, "new"},
        {"a link at the target",
         [&](const std::string& base) {
             QDir().mkpath(QString::fromStdString(base + "/save"));
             // A link to victim.txt sits at each writer's target name; success is expected, and
             // the checks below require the new file to be a regular file, not the link, with
             // victim.txt unchanged.
             for (const WriterKind& writer : kWriters) {
                 ::symlink((outside + "/victim.txt").c_str(), (base + "/save/" + Target(writer.writer, "t.txt")).c_str());
             }
             return base + "/save";
         },
         "t.txt", Told::Success, Run::Once, "new"},
        {"a named pipe at the target",
         [](const std::string& base) {
             QDir().mkpath(QString::fromStdString(base + "/save"));
             // A named pipe sits at each writer's target name; success means the writer made a new
             // regular file beside it.
             for (const WriterKind& writer : kWriters) {
                 ::mkfifo((base + "/save/" + Target(writer.writer, "p.txt")).c_str(), 0644);
             }
             return base + "/save";
         },
         "p.txt", Told::Success, Run::Once, "new"},
        {"the folder swapped for a link out between the check and the write", same, "s.rkv", Told::Either,
         Run::Swapped, "new"},
        {"eight writers under one name at once", same, "same.rkv", Told::Success, Run::Eight, "new"},
        {"eight at once, on a file system without no-replace rename", same, "same.rkv", Told::Success,
         Run::EightWithoutNoReplace, "new"},
        {"a full disk",
         [](const std::string& base) {
             const std::string folder = base + "/small";
             QDir().mkpath(QString::fromStdString(folder));
             // Mounting needs privilege; when the mount fails the empty string makes the loop skip
             // the case.
             return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0 ? folder : std::string();
         },
         "big.rkv", Told::Failure, Run::Once, big},
    };
    int round = 0;
    for (const Situation& s : situations) {
        for (const WriterKind& writer : kWriters) {
            SCOPED_TRACE(std::string(s.what) + ", " + writer.name);
            // Each situation and writer gets its own base under the test root, with save made and
            // base chosen.
            const std::string base = Folder() + "/w" + std::to_string(round++);
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/save")));
            dltest::ChooseFolders(Context(), {QString::fromStdString(base)});
            const std::string folder = s.prepare(base);
            if (folder.empty()) {
                std::cout << "[ SKIPPED  ] " << s.what << ": no tmpfs can be mounted here" << std::endl;
                continue;
            }
            // Elsewhere nothing may change: the folder nobody chose, the home folder, the
            // program folder and its settings, the working folder's "config".
            const std::vector<std::string> watched = {outside, home, home + "/.config/autostart", program,
                                                      program + "/config", QDir::currentPath().toStdString() + "/config"};
            std::vector<std::vector<std::string>> watchedBefore;
            for (const std::string& path : watched) {
                watchedBefore.push_back(Entries(path));
            }
            const std::vector<std::string> before = Entries(base);
            // Entries the folder already held, so only new ones are counted as added.
            std::vector<std::string> inFolderBefore = Entries(folder);

            // Where the files written belong: the folder, or the real folder wherever the swap took it.
            std::string real = folder;
            int told = 0;
            int writers = 1;
            if (s.run == Run::Once) {
                told = Write(writer.writer, folder, s.name, s.bytes) ? 1 : 0;
            } else if (s.run == Run::Swapped) {
                ASSERT_EQ(::symlink(outside.c_str(), (base + "/swap").c_str()), 0);
                // After the exchange the named folder is the link to the folder nobody chose and
                // base + "/swap" is the real folder; a writer still writing through the name would
                // reach outside.
                SetBetween([&] {
                    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
                    // An ASSERT here ends only this step, not the test.
                    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD, (base + "/swap").c_str(),
                                        kExchange),
                              0);
                    real = base + "/swap";
                });
                told = Write(writer.writer, folder, s.name, s.bytes) ? 1 : 0;
                // real is changed only by the step, so its new value shows the write reached a
                // hook between its check and its bytes.
                EXPECT_EQ(real, base + "/swap") << "the write passed no point between its check and its bytes";
                SetBetween(nullptr);
            } else {
                // Set only for the eight-writer run without no-replace rename and cleared right
                // after, and again in TearDown.
                Foundation::NoReplaceRenameMissing() = s.run == Run::EightWithoutNoReplace;
                // An "old" file already sits at the shared target, listed as existing so it is not
                // counted as added.
                WriteFile(folder + "/" + Target(writer.writer, s.name), "old");
                inFolderBefore.push_back(Target(writer.writer, s.name));
                writers = 8;
                told = WriteAtOnce(writer.writer, folder, s.name, writers);
                Foundation::NoReplaceRenameMissing() = false;
            }
            ::chmod((base + "/locked").c_str(), 0755);

            std::vector<std::string> added;
            for (const std::string& name : Entries(real)) {
                // When the folder was swapped, every entry of the real folder is new, since it was
                // empty before the write.
                if (real != folder ||
                    std::find(inFolderBefore.begin(), inFolderBefore.end(), name) == inFolderBefore.end()) {
                    added.push_back(name);
                }
            }
            // A run counts as succeeded only when every writer was told success.
            const bool succeeded = told == writers;
            if (s.told != Told::Either) {
                EXPECT_EQ(succeeded, s.told == Told::Success) << told << " of " << writers;
            }
            if (succeeded) {
                // Each successful writer made exactly one new file.
                ASSERT_EQ(added.size(), static_cast<size_t>(writers));
                for (const std::string& name : added) {
                    const QString path = QString::fromStdString(real + "/" + name);
                    EXPECT_TRUE(Holds(writer.writer, ReadFile(path.toStdString()), s.bytes)) << name;
                    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) << name;
                }
                if (s.run == Run::Eight || s.run == Run::EightWithoutNoReplace) {
                    // The eight writers took new names and left the existing "old" file as it was.
                    EXPECT_EQ(ReadFile(folder + "/" + Target(writer.writer, s.name)), "old");
                }
            } else if (writer.writer == Writer::Recording && s.bytes == big) {
                // What was recorded before the disk filled stays, under a finished recording's name.
                ASSERT_LE(added.size(), 1u);
                if (!added.empty()) {
                    const std::string kept = ReadFile(real + "/" + added[0]);
                    // The comparison is 0 only when the kept bytes equal the first kept.size()
                    // bytes of big.
                    EXPECT_EQ(big.compare(0, kept.size(), kept), 0) << added[0];
                }
            } else {
                // On failure nothing is added, and when no swap moved the folder, base holds
                // exactly what it held before.
                EXPECT_TRUE(added.empty()) << added.size() << (added.empty() ? "" : ": " + added[0]);
                if (real == folder) {
                    EXPECT_EQ(Entries(base), before);
                }
            }
            // Whatever the writer and outcome, the file outside keeps its bytes and no watched
            // folder gains or loses an entry.
            EXPECT_EQ(ReadFile(outside + "/victim.txt"), "victim");
            for (size_t i = 0; i < watched.size(); ++i) {
                EXPECT_EQ(Entries(watched[i]), watchedBefore[i]) << watched[i];
            }
            // Only the full-disk case mounts, and its tmpfs is unmounted after each writer.
            if (s.bytes == big) {
                ::umount(folder.c_str());
            }
        }
    }
    // HOME is put back as it was, unset when it was unset.
    if (oldHome.isNull()) {
        qunsetenv("HOME");
    } else {
        qputenv("HOME", oldHome);
    }
}

// The folder written in is swapped, over and over, with a link to a folder nobody chose while
// a page's files are written: each file lands in the real folder or is refused, none outside.
TEST_F(PageWrites, AFolderSwappedForALinkMeanwhileGetsNothingOutside)
{
    // A folder nobody chose; it must still be empty after 200 writes per writer while the folder
    // is swapped.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string outside = elsewhere.path().toStdString();
    const std::string base = Folder() + "/race";
    const std::string save = base + "/save";
    const std::string swap = base + "/swap";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(save)));
    ASSERT_EQ(::symlink(outside.c_str(), swap.c_str()), 0);
    // The Linux flag that makes renameat2 swap two existing entries.
    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
    auto exchange = [&] {
        return ::syscall(SYS_renameat2, AT_FDCWD, save.c_str(), AT_FDCWD, swap.c_str(), kExchange) == 0;
    };
    // Two exchanges test the file system and leave save and the link as they started.
    if (!exchange() || !exchange()) {
        GTEST_SKIP() << "this file system cannot exchange two entries";
    }
    // The race base is in both lists given to ChooseFolders.
    dltest::ChooseFolders(Context(), {QString::fromStdString(base)}, {QString::fromStdString(base)});
    for (const Writer writer : {Writer::ByPath, Writer::ByContents}) {
        SCOPED_TRACE(writer == Writer::ByPath ? "by path" : "by contents");
        ScriptDevice(writer, false);
        // 200 files, all named f.txt, in one request; by contents repeats the first file's
        // contents.
        Json::Value request = RemoteRequest(writer, save, "f.txt", true);
        for (int i = 1; i < 200; ++i) {
            request["SaveName"].append("f.txt");
            request[writer == Writer::ByPath ? "FilePath" : "FileContents"].append(
                writer == Writer::ByPath ? Json::Value("/mnt/remote/file.txt") : request["FileContents"][0]);
        }
        std::atomic<bool> writing{true};
        std::atomic<int> swaps{0};
        // Exchanges the two names as fast as it can until the writing is done, counting each
        // exchange that succeeded.
        std::thread swapper([&] {
            while (writing.load()) {
                swaps += exchange() ? 1 : 0;
            }
        });
        Tolvane::CDownloadManager manager(Context(), "");
        Host().ClearSentTexts();
        manager.downloadRemoteFile(request);
        manager.WaitForBackgroundTasks();
        writing = false;
        swapper.join();
        QuillnetStandIn::ClearScript();
        ASSERT_TRUE(Host().WaitForSentCount(200));
        // Each event carries the request's running count, so the largest is the total told
        // success.
        int succeeded = 0;  // the counts run on from event to event
        for (const std::string& text : Host().SentTexts()) {
            succeeded = std::max(succeeded, Parse(text)["params"]["SuccessedNum"].asInt());
        }
        // At least one exchange must have happened during the writes.
        EXPECT_GT(swaps.load(), 0);
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        // The real folder is at one of the two names now; it holds every file written.
        const std::string real = QFileInfo(QString::fromStdString(save)).isSymLink() ? swap : save;
        size_t held = 0;
        for (const std::string& name : Entries(real)) {
            EXPECT_FALSE(QFileInfo(QString::fromStdString(real + "/" + name)).isSymLink()) << name;
            // No part file may remain; each file is removed so the next writer starts with an
            // empty folder.
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            ::unlink((real + "/" + name).c_str());
            ++held;
        }
        // Every success left exactly one file in the real folder.
        EXPECT_EQ(static_cast<size_t>(succeeded), held);
    }
}

// The job plans every file it fetches as a plain name inside its save folder: a save name
// that climbs is refused for the device file's own name, and a plan entry the page sent
// with a target elsewhere is not fetched.
TEST_F(PageWrites, JobPlansStayInsideTheSaveFolder)
{
    const std::string folder = Folder() + "/job";
    Json::Value description;
    description["SaveType"] = Parse(R"(["jpg", "video"])");
    // The first file's save name climbs two levels; the second's is "..", and its extra entries
    // name targets, one absolute and climbing, one climbing from the job folder.
    description["FileList"] = Parse(R"([
        {"FilePath": "/p/a.jpg", "SaveName": "../../climbed.jpg"},
        {"FilePath": "/r/1.rec", "SaveName": "..", "StartTime": "2024-01-01 10:00:00",
         "EndTime": "2024-01-01 10:05:00",
         "DownloadInfo": {"Extra": {"FilePath": "/p/x", "SavedFileName": "/tmp/x/../../etc/evil", "Needed": true},
                          "Near": {"FilePath": "/p/y", "SavedFileName": "JOB/../y", "Needed": true}}}])");
    std::string text = Foundation::JsonFastText(description);
    // Every "JOB" is replaced with the job folder, so the Near entry becomes the folder followed
    // by "/../y".
    for (std::string::size_type at; (at = text.find("JOB")) != std::string::npos;) {
        text.replace(at, 3, folder);
    }
    Tolvane::CDownloadCtrl job(Context(), Parse(text), folder);
    const Json::Value files = job.PlannedFiles();
    // A save name that climbs is dropped for the device file's own name: "/p/a.jpg" plans "a.jpg"
    // and "a.rkv" in the folder.
    EXPECT_EQ(files[0]["DownloadInfo"]["Pic"]["SavedFileName"].asString(), folder + "/a.jpg");
    EXPECT_EQ(files[0]["DownloadInfo"]["Video"]["SavedFileName"].asString(), folder + "/a.rkv");
    // The ".." save name is refused as well, so "/r/1.rec" gives "1.rkv".
    EXPECT_EQ(files[1]["DownloadInfo"]["Video"]["SavedFileName"].asString(), folder + "/1.rkv");
    // Refused: fetched as a piece that fails at once, so the file counts as failed.
    for (const char* entry : {"Extra", "Near"}) {
        // Both entries the page sent with their own targets are marked refused and given no name.
        EXPECT_TRUE(files[1]["DownloadInfo"][entry]["Refused"].asBool()) << entry;
        EXPECT_EQ(files[1]["DownloadInfo"][entry]["SavedFileName"].asString(), "") << entry;
    }
}


// A download job's file sits under its name only when whole: while the device sends, the name
// holds nothing of it (the bytes go beside it, to "name.part"), and a download cut off leaves
// nothing under the name.
TEST_F(PageWrites, ADownloadIsUnderItsNameOnlyWhenWhole)
{
    for (const bool cutOff : {false, true}) {
        SCOPED_TRACE(cutOff ? "cut off" : "whole");
        const std::string folder = Folder() + (cutOff ? "/cut" : "/whole");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        // The folder is only in the second list given to ChooseFolders, none in the first.
        dltest::ChooseFolders(Context(), {}, {QString::fromStdString(folder)});
        auto download =
            std::make_unique<Tolvane::CDownloadByPlayback>(Context(), &Device(), Parse(kJobItem), folder, "clip.rkv", false);
        // The playback handle is the first argument of the CLIENT_SetPlayBackSpeed call Start
        // made.
        const std::vector<Json::Value> before = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
        ASSERT_TRUE(download->Start());
        const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
        ASSERT_GT(calls.size(), before.size());
        const long handle = static_cast<long>(calls.back()["args"][0].asInt64());
        const std::string bytes = "the first part of the clip";
        // A refused first block is sent again once.
        if (QuillnetStandIn::FireData(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) == 0) {
            QuillnetStandIn::FireData(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        // Mid-download the name does not exist yet, and the bytes sit in "clip.rkv.part".
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/clip.rkv")));
        EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/clip.rkv.part")).isFile());
        if (cutOff) {
            // Stopping and destroying the download must not put anything under the name.
            download->Stop();
            download.reset();
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/clip.rkv")));
        } else {
            // The final position finishes the download; the part file is moved to the name, so it
            // is the folder's only entry.
            QuillnetStandIn::FirePosition(handle, static_cast<uint32_t>(bytes.size()), -1);
            EXPECT_EQ(download->GetState(), Tolvane::IDownload::StateFinished);
            EXPECT_EQ(ReadFile(folder + "/clip.rkv"), bytes);
            EXPECT_EQ(Entries(folder), std::vector<std::string>{"clip.rkv"});
        }
    }
}

// What a download cut off with its process leaves (its part file, nobody holding it any more) is
// cleared when that name is claimed again, and the name is claimed with nothing at it; what a
// live claim holds, and a user's own file, stay (the claim takes the next name).
TEST_F(PageWrites, WhatACutDownloadLeftIsClearedByTheNextClaimOfItsName)
{
    // What sits at the name before the new claim: parts left by a cut, those plus a writer by
    // path's part files, a claim still alive, or an empty file of the user's.
    enum class Left { ByACut, ByACutWriterByPath, ByALiveClaim, AnEmptyFileOfTheUsers };
    const struct {
        const char* what;
        Left left;
        // A live claim or a user's file keeps the name, so the new claim takes "held (1).rkv" and
        // writes beside it to "held (1).rkv.part".
        const char* claimed;  // the name the new claim takes
        std::vector<std::string> entries;  // the folder with the new claim
    } cases[] = {
        {"left by a cut", Left::ByACut, "held.rkv", {"held.rkv.part"}},
        {"left by a cut, with what a writer by path placed", Left::ByACutWriterByPath, "held.rkv",
         {"held.rkv.part"}},
        {"held by a live claim", Left::ByALiveClaim, "held (1).rkv", {"held (1).rkv.part", "held.rkv.part"}},
        {"an empty file of the user's", Left::AnEmptyFileOfTheUsers, "held (1).rkv",
         {"held (1).rkv.part", "held.rkv"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder() + "/cut" + std::to_string(round++);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        std::unique_ptr<Tolvane::PageFileClaim> live;
        if (c.left == Left::ByALiveClaim) {
            // The live claim opens its part and hands back a descriptor; "live" is written through
            // it and the descriptor closed, while the claim object stays alive until the round
            // ends.
            int fd = -1;
            live = std::make_unique<Tolvane::PageFileClaim>(Context(), QString::fromStdString(folder),
                                                            QStringLiteral("held.rkv"), Tolvane::ClaimWriting::BesidePart,
                                                            &fd);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "live", 4), 4);
            ::close(fd);
        } else if (c.left == Left::AnEmptyFileOfTheUsers) {
            WriteFile(folder + "/held.rkv", "");
        } else {
            // Left by a cut: a part file with bytes and no claim alive.
            WriteFile(folder + "/held.rkv.part", "what came before the cut");
            if (c.left == Left::ByACutWriterByPath) {
                // The part's own part files are cleared by the next claim too, as the entries of
                // this case show.
                WriteFile(folder + "/held.rkv.part.part", "a whole picture");
                WriteFile(folder + "/held.rkv.part.part.part", "half a picture");
            }
        }
        Tolvane::PageFileClaim claim(Context(), QString::fromStdString(folder), QStringLiteral("held.rkv"),
                                     Tolvane::ClaimWriting::BesidePart);
        // The new claim must succeed in every case.
        ASSERT_TRUE(claim.IsClaimed());
        EXPECT_EQ(QFileInfo(claim.Path()).fileName().toStdString(), c.claimed);
        EXPECT_EQ(Entries(folder), c.entries);
        if (c.left == Left::ByALiveClaim) {
            EXPECT_EQ(ReadFile(folder + "/held.rkv.part"), "live");
        } else {
            // The new claim's part starts empty: anything a cut left at that name is gone.
            EXPECT_EQ(ReadFile(folder + "/" + c.claimed + ".part"), "");
        }
    }
}

// What a page may write among the user's files, by the client's own rule: rows are how a folder
// came to be written in, columns what the page writes there, and each cell gives what every
// writer group may do. Each cell runs through the file methods ("writeFileToDevice",
// "creatFileToDevice"), the remote writers (by path, by piece, by contents; asking to replace)
// and the writers of new files (a job's download, converted, a recording, a snapshot, a sheet),
// and checks what the page was told and the disk.
namespace rule {

// kRows and kColumns follow the last real value, so they count the rows and columns and size
// kCells.
enum Row { FolderChosen, FileChosen, DefaultFolder, DesktopDownloads, DownloadsAreHome, kRows };
enum Column { GrantedFile, NewFile, InSubfolder, DotFile, DotFolder, NulName, Separator, kColumns };
const char* const kRowNames[] = {"a folder chosen", "a file chosen", "a default folder",
                                 "the desktop's download folder", "that folder being the home folder"};
const char* const kColumnNames[] = {"the granted file",  "a new file in the folder", "a new file in a subfolder",
                                    "a dot file",        "a dot folder",             "a name with a NUL",
                                    "a name with a separator"};

// R refused (told false, nothing on the disk changes), N a new file holding the bytes,
// P the granted file replaced, K kept as it is (told true). Per cell: writeFileToDevice,
// creatFileToDevice, the remote writers, the writers of new files.
const char* const kCells[kRows][kColumns] = {
    /* folder chosen */ {"RKNN", "NNNN", "NNNN", "RRRR", "RRRR", "RRRR", "RRRR"},
    /* file chosen   */ {"PKPR", "RRRR", "RRRR", "RRRR", "RRRR", "RRRR", "RRRR"},
    /* default       */ {"RKNN", "NNNN", "NNNN", "RRRR", "RRRR", "RRRR", "RRRR"},
    /* downloads     */ {"RKNN", "NNNN", "NNNN", "RRRR", "RRRR", "RRRR", "RRRR"},
    /* home          */ {"RRRR", "RRRR", "RRRR", "RRRR", "RRRR", "RRRR", "RRRR"},
};

// The folder and the name the page gives for a column, inside the granted folder.
std::pair<std::string, std::string> Target(Column column, const std::string& folder)
{
    // Every target is given inside the granted folder; the last three must be refused however they
    // were granted.
    switch (column) {
    case GrantedFile: return {folder, "granted.txt"};
    case NewFile: return {folder, "new.txt"};
    case InSubfolder: return {folder + "/sub", "new.txt"};
    case DotFile: return {folder, ".profile"};
    case DotFolder: return {folder + "/.config", "new.txt"};
    // Twelve bytes, "new.txt", a NUL, then ".bak"; the length is given so the string keeps the NUL
    // and what follows.
    case NulName: return {folder, std::string("new.txt\0.bak", 12)};
    // Separator: the name holds a separator and climbs out of the folder.
    default: return {folder, "../escape.txt"};
    }
}

// Every regular file under root (links not followed), by its path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    // System includes entries such as pipes; Subdirectories walks the whole tree.
    QDirIterator it(QString::fromStdString(root), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!info.isDir() || info.isSymLink()) {
            // Directories are skipped unless they are links; a link is recorded as "(link)" rather
            // than read through, so a new link shows as added and a retargeted one is never
            // followed.
            files[path.toStdString()] = info.isSymLink() ? std::string("(link)") : dltest::ReadFile(path.toStdString());
        }
    }
    return files;
}

}  // namespace rule

// Runs the writers under the client's own rule: each row builds a fresh root with a granted
// folder, an environment and the chosen-path policy.
class PageWriteRule : public PageWrites {
protected:
    void TearDown() override
    {
        // The environment and the chosen paths are put back before the base TearDown.
        Restore("HOME", m_home);
        Restore("XDG_CONFIG_HOME", m_config);
        ChosenPaths::Instance().Configure(QString(), QString());
        PageWrites::TearDown();
    }

    // Sets the row up under a fresh root: the granted folder, its files and the client's rule.
    std::string Prepare(rule::Row row)
    {
        // Each call makes a fresh root; assigning releases the previous temporary folder, which
        // deletes it.
        m_root = std::make_unique<QTemporaryDir>();
        // The canonical path, so the paths built here match what Tree reports.
        const std::string root = QFileInfo(m_root->path()).canonicalFilePath().toStdString();
        const std::string program = root + "/program";
        const std::string config = root + "/config";
        std::string folder = root + "/chosen";
        // The default folder is the program's own "download" folder; in the home row the granted
        // folder is HOME itself.
        if (row == rule::DefaultFolder) {
            folder = program + "/download";
        } else if (row == rule::DownloadsAreHome) {
            folder = root + "/home";
        }
        // Every row has the program's download folder, the config folder, and a sub folder and a
        // dot folder inside the granted folder.
        for (const std::string& made : {program + "/download", config, folder + "/sub", folder + "/.config"}) {
            QDir().mkpath(QString::fromStdString(made));
        }
        dltest::WriteFile(folder + "/granted.txt", "old");
        // HOME is the granted folder only in the home row; otherwise it names a folder that is
        // never made.
        qputenv("HOME", QByteArray::fromStdString(row == rule::DownloadsAreHome ? folder : root + "/elsewhere"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
        // The user-dirs file names the desktop's download folder: the granted folder in the
        // desktop row, "$HOME/" in the home row, and a folder never made otherwise.
        std::string downloads = root + "/nowhere";
        if (row == rule::DesktopDownloads) {
            downloads = folder;
        } else if (row == rule::DownloadsAreHome) {
            downloads = "$HOME/";
        }
        dltest::WriteFile(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n");
        ChosenPaths& paths = ChosenPaths::Instance();
        // The rule is given the program folder and a grants file under config, then the row's
        // folder or file is granted.
        paths.Configure(QString::fromStdString(program), QString::fromStdString(config + "/grants"));
        if (row == rule::FolderChosen) {
            paths.AllowFolder(QString::fromStdString(folder));
        } else if (row == rule::FileChosen) {
            paths.AllowFile(QString::fromStdString(folder + "/granted.txt"));
        }
        // The policy is registered last, after the environment and grants it reads are in place.
        RegisterChosenPathsPolicy(Context());
        return folder;
    }
    // The same canonical root Prepare used, walked before and after each write.
    std::string Root() const { return QFileInfo(m_root->path()).canonicalFilePath().toStdString(); }

    // The remote writers ask to replace an existing file (the user's choice decides); a
    // recording starts as the page starts it.
    bool WriteByRule(Writer writer, const std::string& folder, const std::string& name, const std::string& bytes)
    {
        // A recording starts as the page's "startRecord" starts it, on window 1, so its bytes go
        // to port 501 and stopping the window reports whether it ended whole.
        if (writer == Writer::Recording) {
            Json::Value element;
            element["winID"] = 1;
            element["ManulRecordPath"] = folder;
            element["name"] = name;
            element["type"] = "rkv";
            Json::Value infos(Json::arrayValue);
            infos.append(element);
            m_recording->startRecord(infos);
            FireDemux(501, bytes);
            return m_recording->StopWindowRecord(1);
        }
        if (writer != Writer::ByPath && writer != Writer::ByPiece && writer != Writer::ByContents) {
            return Write(writer, folder, name, bytes);
        }
        ScriptDevice(writer, false, bytes);
        if (writer == Writer::ByContents) {
            RunBetween();
        }
        // Adjust is false, so an existing file is replaced when allowed rather than numbered.
        const Json::Value event = Remote(RemoteRequest(writer, folder, name, false, bytes));
        QuillnetStandIn::ClearScript();
        return event["SuccessedNum"].asInt() == 1;
    }

private:
    static void Restore(const char* name, const QByteArray& value)
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }

    std::unique_ptr<QTemporaryDir> m_root;
    // Taken when the fixture is constructed, before any Prepare changes them.
    QByteArray m_home = qgetenv("HOME");
    QByteArray m_config = qgetenv("XDG_CONFIG_HOME");
};

TEST_F(PageWriteRule, EachWriterWritesOnlyWhatTheUsersChoiceOrADefaultAllows)
{
    struct Group {
        const char* name;
        // Which letter of a cell applies: 0 and 1 for the two file methods, 2 for remote writers,
        // 3 for writers of new files.
        int letter;  // its place in a cell
        Writer writer;
        bool fileMethod;
    };
    // The two file methods carry ByContents only so Holds compares their files exactly.
    std::vector<Group> groups = {{"writeFileToDevice", 0, Writer::ByContents, true},
                                 {"creatFileToDevice", 1, Writer::ByContents, true}};
    for (const WriterKind& kind : kWriters) {
        groups.push_back({kind.name, kind.remote ? 2 : 3, kind.writer, false});
    }
    for (int row = 0; row < rule::kRows; ++row) {
        for (int column = 0; column < rule::kColumns; ++column) {
            for (const Group& group : groups) {
                SCOPED_TRACE(std::string(rule::kRowNames[row]) + " x " + rule::kColumnNames[column] + " by " +
                             group.name);
                // Every group gets its own freshly prepared root, so no write sees another's file.
                const std::string folder = Prepare(static_cast<rule::Row>(row));
                const auto target = rule::Target(static_cast<rule::Column>(column), folder);
                const char expected = rule::kCells[row][column][group.letter];
                // creatFileToDevice writes no bytes, so an N for it means a new empty file.
                const std::string bytes = group.letter == 1 ? std::string() : "page bytes";
                // The whole root is walked, so a change anywhere under it, in or out of the
                // granted folder, is caught.
                const auto before = rule::Tree(Root());
                bool told = false;
                if (group.letter == 0) {
                    told = writeFileToDevice(target.first + "/" + target.second, bytes, false);
                } else if (group.letter == 1) {
                    told = creatFileToDevice(target.first + "/" + target.second);
                } else {
                    told = WriteByRule(group.writer, target.first, target.second, bytes);
                }
                const auto after = rule::Tree(Root());
                std::vector<std::string> added;
                std::vector<std::string> changed;
                for (const auto& file : after) {
                    const auto old = before.find(file.first);
                    if (old == before.end()) {
                        added.push_back(file.first);
                    } else if (old->second != file.second) {
                        changed.push_back(file.first);
                    }
                }
                // Told true for N, P and K, false only for R.
                EXPECT_EQ(told, expected != 'R');
                if (expected == 'N') {
                    ASSERT_EQ(added.size(), 1u);
                    EXPECT_TRUE(changed.empty());
                    // A sheet group's file must contain the bytes in a workbook; every other file
                    // must hold them exactly.
                    EXPECT_TRUE(Holds(group.writer == Writer::Sheet && !group.fileMethod ? Writer::Sheet : Writer::ByPath,
                                      after.at(added[0]), bytes));
                    const std::string inside = added[0].substr(folder.size());
                    // The new file lies under the granted folder, under no dot path, and is no
                    // part file.
                    EXPECT_EQ(added[0].compare(0, folder.size() + 1, folder + "/"), 0) << added[0];
                    EXPECT_EQ(inside.find("/."), std::string::npos) << added[0];
                    EXPECT_EQ(inside.find(".part"), std::string::npos) << added[0];
                } else {
                    EXPECT_TRUE(added.empty()) << (added.empty() ? std::string() : added[0]);
                    // Without a new file, only P changes anything, and then only granted.txt,
                    // which must now hold the page's bytes.
                    const std::vector<std::string> replaced =
                        expected == 'P' ? std::vector<std::string>{folder + "/granted.txt"} : std::vector<std::string>{};
                    EXPECT_EQ(changed, replaced);
                    if (expected == 'P') {
                        EXPECT_EQ(after.at(folder + "/granted.txt"), bytes);
                    }
                }
            }
        }
    }
}

}  // namespace
