// The download service: tokens, the once-a-second scheduling of at most four jobs, the page
// records made from progress records, remote downloads with their events, disk space, and a
// real download from the simulated demo device.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"
#include "quillnetdev.h"
#include "quillnetsdk.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::ReadFile;

// A job whose progress record the test sets.
class ScriptedJob : public Tolvane::CDownloadCtrl {
public:
    explicit ScriptedJob(bool search) : m_search(search) {}
    bool Start() override
    {
        started = true;
        return true;
    }
    Json::Value GetProgress() override { return progress; }
    bool Stop(const Json::Value&) override
    {
        progress["State"] = 3;
        return true;
    }
    bool IsSearch() const { return m_search; }

    bool started = false;
    Json::Value progress = Parse(R"({"TotalCount": 1, "State": 0})");

private:
    bool m_search;
};

class ScriptedManager : public Tolvane::CDownloadManager {
public:
    explicit ScriptedManager(HostContext* context) : CDownloadManager(context, "") {}
    std::vector<ScriptedJob*> jobs;

protected:
    Tolvane::CDownloadCtrl* MakeJob(Json::Value, const std::string&) override
    {
        jobs.push_back(new ScriptedJob(false));
        return jobs.back();
    }
};

// A video job whose last file ends as the job is deleted, as when its worker ends with it.
class EndingJob : public Tolvane::CDownloadCtrl {
public:
    EndingJob(HostContext* context, const std::string& folder) : CDownloadCtrl(context, Json::Value(), folder) {}
    ~EndingJob() override { OnFileFinished(nullptr, 0, true); }
    bool Start() override { return true; }
};

class EndingJobManager : public Tolvane::CDownloadManager {
public:
    explicit EndingJobManager(HostContext* context) : CDownloadManager(context, ""), m_context(context) {}

protected:
    Tolvane::CDownloadCtrl* MakeJob(Json::Value, const std::string& savePath) override
    {
        return new EndingJob(m_context, savePath);
    }

private:
    HostContext* m_context;
};

// A video job whose file the test finishes.
class FinishingJob : public Tolvane::CDownloadCtrl {
public:
    FinishingJob(HostContext* context, const std::string& folder) : CDownloadCtrl(context, Json::Value(), folder) {}
    bool Start() override { return true; }
    void Finish() { OnFileFinished(nullptr, 0, true); }
};

class FinishingJobManager : public Tolvane::CDownloadManager {
public:
    explicit FinishingJobManager(HostContext* context) : CDownloadManager(context, ""), m_context(context) {}
    std::vector<FinishingJob*> jobs;

protected:
    Tolvane::CDownloadCtrl* MakeJob(Json::Value, const std::string& savePath) override
    {
        jobs.push_back(new FinishingJob(m_context, savePath));
        return jobs.back();
    }

private:
    HostContext* m_context;
};

class Service : public dltest::DownloadTest {};

TEST(JobRecords, ProgressRecordsBecomePerFileRecords)
{
    struct Case {
        const char* what;
        const char* progress;
        const char* records;
    };
    const Case cases[] = {
        {"succeeded, current and waiting",
         R"({"TotalCount": 3, "SucceededFileIds": [1], "FailedFileIds": [], "DeletedFileIds": [],
             "ProcessingStates": [], "CurrentFileId": 2, "CurrentFileProcess": 40.5, "State": 2})",
         R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 0},
             {"token": 7, "fileId": 1, "process": 100.0, "state": 3},
             {"token": 7, "fileId": 2, "process": 40.5, "state": 2}])"},
        {"failed, deleted and paused",
         R"({"TotalCount": 3, "SucceededFileIds": [], "FailedFileIds": [0], "DeletedFileIds": [1],
             "ProcessingStates": [{"FileId": 2, "Process": 12.0, "DownloadedSize": 9, "State": 4}],
             "CurrentFileId": -1, "State": 2})",
         R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 5},
             {"token": 7, "fileId": 1, "process": 0.0, "state": 3},
             {"token": 7, "fileId": 2, "process": 12.0, "state": 4}])"},
        {"saved under a numbered name, and one not claimed yet",
         R"({"TotalCount": 2, "SucceededFileIds": [0], "FailedFileIds": [], "DeletedFileIds": [],
             "ProcessingStates": [], "CurrentFileId": 1, "CurrentFileProcess": 0.0, "State": 2,
             "SavedPaths": {"0": "/save/v (1).rkv"}})",
         R"([{"token": 7, "fileId": 0, "process": 100.0, "state": 3, "fileName": "v (1).rkv"},
             {"token": 7, "fileId": 1, "process": 0.0, "state": 2}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedJob job(false);
        job.progress = Parse(c.progress);
        Json::Value files(Json::arrayValue);
        Json::Value whole(Json::arrayValue);
        EXPECT_EQ(Tolvane::CDownloadManager::AppendJobRecords(7, &job, files, whole), 2);
        EXPECT_EQ(files, Parse(c.records));
        EXPECT_TRUE(whole.empty());
    }
}

// A file described with a number its device record cannot hold refuses the whole call: it
// would otherwise be read as 0 (camera 0's recording, disk 0, no length).
TEST_F(Service, NumbersOutOfTheirFieldsRangeRefuseTheCall)
{
    const struct {
        const char* what;
        const char* file;     // one element of the file list
        const char* channels;  // the search's channels
        bool accepted;
    } cases[] = {
        {"all in range", R"({"channel": 3, "disk": 1, "cluster": 7, "length": 4294967295})", "[0, 3]", true},
        {"channel 2^32", R"({"channel": 4294967296})", "[0]", false},
        {"Channel -2^31 - 1", R"({"Channel": -2147483649})", "[0]", false},
        {"disk 2^31", R"({"channel": 1, "disk": 2147483648})", "[0]", false},
        {"cluster 1e300", R"({"channel": 1, "cluster": 1e300})", "[0]", false},
        {"length 2^32", R"({"channel": 1, "length": 4294967296})", "[0]", false},
        {"Length -1", R"({"channel": 1, "Length": -1})", "[0]", false},
        {"a search channel 2^32", R"({"channel": 1})", "[0, 4294967296]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedManager manager(Context());
        Json::Value files(Json::arrayValue);
        files.append(Parse(R"({"channel": 0})"));
        files.append(Parse(c.file));
        const bool plain = std::string(c.channels) == "[0]";
        if (plain) {
            EXPECT_EQ(manager.download(0, files, Folder()) >= 0, c.accepted);
        }
        Json::Value condition;
        condition["Channels"] = Parse(c.channels);
        EXPECT_EQ(manager.aiSearchDownload(1, Parse(R"({"Type": ["xls"]})"), Folder(), Json::Value(), condition,
                                           plain ? files : Json::Value(Json::arrayValue), Json::Value()) >= 0,
                  c.accepted);
        EXPECT_EQ(manager.jobs.size(), c.accepted ? (plain ? 2u : 1u) : 0u);
    }
}

TEST_F(Service, FiveJobsStartOnePerTickAndEndedJobsAreReportedOnceMore)
{
    ScriptedManager manager(Context());
    std::vector<int> tokens;
    for (int i = 0; i < 5; ++i) {
        tokens.push_back(manager.download(0, Json::Value(Json::arrayValue), Folder()));
    }
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(tokens[i], tokens[i - 1] + 1);
    }
    EXPECT_FALSE(manager.dpause(tokens[0], Json::Value()));  // waiting jobs cannot be paused
    for (int tick = 0; tick < 4; ++tick) {
        manager.OnTick(1);
        EXPECT_TRUE(manager.jobs[tick]->started);
    }
    manager.OnTick(1);
    EXPECT_FALSE(manager.jobs[4]->started);
    EXPECT_TRUE(manager.dpause(tokens[0], Json::Value()));  // running now

    Host().ClearSentTexts();
    manager.jobs[1]->progress = Parse(R"({"TotalCount": 1, "SucceededFileIds": [0], "State": 3})");
    manager.OnTick(1);  // reported with its final state, removed, and the fifth starts
    EXPECT_TRUE(manager.jobs[4]->started);
    EXPECT_TRUE(manager.getState(tokens[1]).isNull());
    ASSERT_FALSE(Host().SentTexts().empty());
    const Json::Value event = Parse(Host().SentTexts().back());
    EXPECT_EQ(event["event"].asString(), "notifyDownloadProcess");
    EXPECT_EQ(event["params"][1], Parse(R"({"token": )" + std::to_string(tokens[1]) +
                                        R"(, "fileId": 0, "process": 100.0, "state": 3})"));

    EXPECT_TRUE(manager.stop(tokens[4], Json::Value()));
    EXPECT_FALSE(manager.stop(tokens[1], Json::Value()));
    EXPECT_EQ(manager.getState(tokens[4])[0]["state"].asInt(), 0);
}

TEST_F(Service, RemoteDownloadReportsEachFile)
{
    Tolvane::CDownloadManager manager(Context(), "");
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "one"})");
    Json::Value request;
    request["filePath"] = "/mnt/pic/a.jpg";
    request["savePath"] = Folder() + "/remote";
    EXPECT_TRUE(manager.downloadRemoteFile(request));
    manager.WaitForBackgroundTasks();
    ASSERT_TRUE(Host().WaitForSentCount(1));
    EXPECT_EQ(Parse(Host().SentTexts().back())["params"],
              Parse(R"({"FilePath": ["/mnt/pic/a.jpg"], "TotalNum": 1, "SuccessedNum": 1, "SavedFileName": "a.jpg"})"));
    EXPECT_EQ(ReadFile(Folder() + "/remote/a.jpg"), "one");
    // The same file again: the event names the numbered file it was saved as.
    Host().ClearSentTexts();
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "one"})");
    manager.downloadRemoteFile(request);
    manager.WaitForBackgroundTasks();
    ASSERT_TRUE(Host().WaitForSentCount(1));
    EXPECT_EQ(Parse(Host().SentTexts().back())["params"]["SavedFileName"].asString(), "a (1).jpg");
    EXPECT_EQ(ReadFile(Folder() + "/remote/a (1).jpg"), "one");

    // Two contents, the second not decodable into a file name that can be written.
    dltest::ChooseFolders(Context(), {QString::fromStdString(Folder())});
    Host().ClearSentTexts();
    Json::Value contents;
    contents["SavePath"] = Folder() + "/remote";
    contents["FileContents"] = Parse(R"(["base64,aGk=", "aGk="])");
    contents["SaveName"] = Parse(R"(["hi.txt", "missing/x.txt"])");
    manager.downloadRemoteFile(contents);
    manager.WaitForBackgroundTasks();
    ASSERT_TRUE(Host().WaitForSentCount(2));
    EXPECT_EQ(Parse(Host().SentTexts()[1])["params"]["SuccessedNum"].asInt(), 1);
    EXPECT_EQ(Parse(Host().SentTexts()[1])["params"]["FailedNum"].asInt(), 1);
    EXPECT_EQ(ReadFile(Folder() + "/remote/hi.txt"), "hi");

    // An array under a lower-case name is not read: nothing is fetched and nothing reported.
    Host().ClearSentTexts();
    Json::Value lower;
    lower["filePath"] = Parse(R"(["/a"])");
    manager.downloadRemoteFile(lower);
    manager.WaitForBackgroundTasks();
    EXPECT_TRUE(Host().SentTexts().empty());
}

// n files in one request: n events, each naming only the file it reports, so what is sent
// grows with n and not with n squared; and a service that closes stops between files.
TEST_F(Service, EachRemoteFileEventCarriesItsOwnFile)
{
    const std::string folder = Folder() + "/remote";
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "x"})");
    Json::Value request;
    request["SavePath"] = folder;
    const std::string padding(2000, 'p');
    for (int i = 0; i < 60; ++i) {
        request["FilePath"].append("/mnt/" + padding + "/f" + std::to_string(i));
    }
    {
        Tolvane::CDownloadManager manager(Context(), "");
        Host().ClearSentTexts();
        manager.downloadRemoteFile(request);
        manager.WaitForBackgroundTasks();
    }
    QuillnetStandIn::ClearScript();
    ASSERT_EQ(Host().SentTexts().size(), 60u);
    for (int i = 0; i < 60; ++i) {
        const std::string text = Host().SentTexts()[i];
        const Json::Value params = Parse(text)["params"];
        EXPECT_EQ(params["FilePath"], Parse("[\"/mnt/" + padding + "/f" + std::to_string(i) + "\"]"));
        EXPECT_EQ(params["SuccessedNum"].asInt(), i + 1);
        EXPECT_LT(text.size(), padding.size() + 300);
    }

    // Many files, and the service goes at once: it stops before the list is through.
    Json::Value many;
    many["SavePath"] = folder;
    for (int i = 0; i < 20000; ++i) {
        many["FilePath"].append("/mnt/g" + std::to_string(i));
    }
    Host().ClearSentTexts();
    {
        Tolvane::CDownloadManager manager(Context(), "");
        manager.downloadRemoteFile(many);
    }
    EXPECT_LT(Host().SentTexts().size(), 20000u);
}

// The page's receiver hangs while a remote download reports its first file: the service's
// destruction gives up on that task at its deadline and returns; the task, let go later, goes
// on with what it shares with the service (it stops before its next file) and reaches nothing
// of the service that went (the sanitizer pass runs this program).
TEST_F(Service, ADestructionGivesUpOnARemoteDownloadThatHangsAndLeavesItWhatItUses)
{
    struct Receiver {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = true;
        int held = 0;
        int received = 0;
        void Send(const char*)
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++received;
            if (holding) {
                ++held;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(120), [this] { return !holding; });
            }
        }
    } receiver;
    const auto send = Context()->SendToWeb;
    Context()->SendToWeb = HostContext::Slot<void(const char*)>(&receiver, &Receiver::Send);
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "one"})");
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "two"})");
    Json::Value request;
    request["SavePath"] = Folder() + "/remote";
    request["FilePath"] = Parse(R"(["/mnt/a.jpg", "/mnt/b.jpg"])");

    // The task holds the device manager while it runs: its count shows when the task has ended.
    const auto devices = Host().QueryService<Tolvane::IDeviceMgr>(Foundation::TypeName::IDeviceMgr);
    const auto idle = devices.use_count();
    auto manager = std::make_unique<Tolvane::CDownloadManager>(Context(), "");
    ASSERT_TRUE(manager->downloadRemoteFile(request));
    {
        std::unique_lock<std::mutex> lock(receiver.mutex);
        ASSERT_TRUE(receiver.changed.wait_for(lock, std::chrono::seconds(30), [&] { return receiver.held == 1; }));
    }
    EXPECT_FALSE(manager->WaitForBackgroundTasks(std::chrono::milliseconds(50)));
    std::atomic<bool> gone{false};
    std::thread destroying([&] {
        manager.reset();
        gone = true;
    });
    // Its deadline is a few seconds; a destruction that waits for the task never returns.
    const bool gaveUp = dltest::WaitFor([&] { return gone.load(); });
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        receiver.holding = false;
    }
    receiver.changed.notify_all();
    destroying.join();
    EXPECT_TRUE(gaveUp) << "the destruction waited for a task that does not return";
    // Let go, the task ends on its own: it fetches no second file for a service that is gone.
    EXPECT_TRUE(dltest::WaitFor([&] { return devices.use_count() == idle; }));
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DownloadRemoteFile").size(), 1u);
    Context()->SendToWeb = send;
    QuillnetStandIn::ClearScript();
}

// A piece of a remote file the device holds back until the test lets it go.
struct HeldPiece {
    static CLIENT_DownloadPieceFile_fn original;
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool holding;
    static int held;

    static int Call(qn_handle login, const qn_piece_in* in, qn_piece_out* out, int waitMs)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (holding) {
                ++held;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(120), [] { return !holding; });
            }
        }
        return original(login, in, out, waitMs);
    }
    static void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
};
CLIENT_DownloadPieceFile_fn HeldPiece::original = nullptr;
std::mutex HeldPiece::mutex;
std::condition_variable HeldPiece::changed;
bool HeldPiece::holding = true;
int HeldPiece::held = 0;

// The host's record lives on a page of its own, made unreadable once the host lets it go (the
// service that received it is gone). A remote download by pieces that the device held past
// the service's deadline then fetches its piece, writes its file and reports it: all through
// what it holds itself, never through the record the host let go (a read of the page kills the
// test program).
TEST_F(Service, ARemoteDownloadPastItsDeadlineNeverReadsTheRecordItsHostLetGo)
{
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_GE(pageSize, sizeof(HostContext));
    void* page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    HostContext* record = new (page) HostContext(*Context());

    HeldPiece::original = Foundation::ResolveHostFunction<std::remove_pointer_t<CLIENT_DownloadPieceFile_fn>>(
        Context(), "Quillnet", "CLIENT_DownloadPieceFile");
    ASSERT_NE(HeldPiece::original, nullptr);
    Host().SetFunction("Quillnet", "CLIENT_DownloadPieceFile", reinterpret_cast<void*>(&HeldPiece::Call));
    QuillnetStandIn::Script("CLIENT_DownloadPieceFile", R"({"data": "piece"})");
    Json::Value request;
    request["SavePath"] = Folder() + "/remote";
    request["FilePath"] = Parse(R"(["/mnt/a.bin"])");
    request["ByPiece"] = true;

    const auto devices = Host().QueryService<Tolvane::IDeviceMgr>(Foundation::TypeName::IDeviceMgr);
    const auto idle = devices.use_count();
    Host().ClearSentTexts();
    auto manager = std::make_unique<Tolvane::CDownloadManager>(record, "");
    ASSERT_TRUE(manager->downloadRemoteFile(request));
    {
        std::unique_lock<std::mutex> lock(HeldPiece::mutex);
        ASSERT_TRUE(HeldPiece::changed.wait_for(lock, std::chrono::seconds(30), [] { return HeldPiece::held == 1; }));
    }
    // The service gives up on the task at its deadline; then the host lets its record go.
    manager.reset();
    record->~HostContext();
    ASSERT_EQ(mprotect(page, pageSize, PROT_NONE), 0);

    HeldPiece::Release();
    EXPECT_TRUE(dltest::WaitFor([&] { return devices.use_count() == idle; })) << "the task never ended";
    ASSERT_TRUE(Host().WaitForSentCount(1));
    EXPECT_EQ(Parse(Host().SentTexts().back())["event"], "RemoteFileDownloadResult");
    EXPECT_EQ(ReadFile(Folder() + "/remote/a.bin"), "piece");

    munmap(page, pageSize);
    Host().SetFunction("Quillnet", "CLIENT_DownloadPieceFile", reinterpret_cast<void*>(HeldPiece::original));
    QuillnetStandIn::ClearScript();
}

// A video job that ends asks for a scan of its folder for recordings; one that ends while
// the service is being destroyed gets none from the service that is going.
TEST_F(Service, AJobEndingAsTheServiceGoesStartsNoScan)
{
    QFile recording(QString::fromStdString(Folder() + "/a.rkv"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.write("rkv");
    recording.close();
    {
        EndingJobManager manager(Context());
        ASSERT_GE(manager.download(0, Json::Value(Json::arrayValue), Folder()), 0);
        Host().ClearSentTexts();
    }
    for (const std::string& text : Host().SentTexts()) {
        EXPECT_EQ(text.find("RemoteFileDownloadResult"), std::string::npos) << text;
    }
}

// Each finished recording download brings the device's player program beside it, under its
// own name: once there, it is kept and not fetched again.
TEST_F(Service, ThePlayerProgramIsFetchedOnceBesideTheRecordings)
{
    QFile recording(QString::fromStdString(Folder() + "/a.rkv"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.write("rkv");
    recording.close();
    QuillnetStandIn::Script("CLIENT_DownloadPieceFile", R"({"data": "player"})");
    FinishingJobManager manager(Context());
    Host().ClearSentTexts();
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(manager.download(0, Json::Value(Json::arrayValue), Folder()), 0);
        manager.jobs.back()->Finish();
        manager.WaitForBackgroundTasks();
    }
    int fetched = 0;
    for (const std::string& text : Host().SentTexts()) {
        fetched += text.find("RemoteFileDownloadResult") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(QDir(QString::fromStdString(Folder())).entryList(QDir::Files, QDir::Name),
              QStringList({QStringLiteral("Orbisplay.exe"), QStringLiteral("a.rkv")}));
    EXPECT_EQ(ReadFile(Folder() + "/Orbisplay.exe"), "player");
}

TEST_F(Service, DiskFreeSpaceIsDigitsOrTheFailureText)
{
    Tolvane::CDownloadManager manager(Context(), "");
    const std::string free = manager.getDiskFreeSpace(Folder());
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(free.find_first_not_of("0123456789"), std::string::npos) << free;
    EXPECT_EQ(manager.getDiskFreeSpace(""), "GetDiskFreeSpaceFailed");
}

// A video downloaded from the simulated demo device lands byte for byte; a second job of the
// same file into the same folder writes "demo (1).rkv", and its row and events name that file.
TEST(DemoDownload, RecordingLandsByteIdenticalUnderTheNameItWasSavedAs)
{
    std::string error;
    ASSERT_TRUE(QuillnetStandIn::Load(&error)) << error;
    const std::string demo = std::string(DEMO_DEVICES_FOLDER) + "/demo";
    Json::Value config;
    ASSERT_TRUE(Foundation::JsonParse(ReadFile(demo + "/device.json"), config));
    Json::Value recording;
    for (const Json::Value& r : config["recordings"]) {
        if (r["channel"].asInt() == 3) {
            recording = r;
        }
    }
    ASSERT_FALSE(recording.isNull());

    QTemporaryDir dir;
    QTemporaryDir devices;
    auto host = std::make_unique<testsupport::TestHost>();
    QuillnetStandIn::FillResolveTable(*host);
    ASSERT_TRUE(testsupport::CopyDemoDevice(QStringLiteral(DEMO_DEVICES_FOLDER), devices.path(),
                                            testsupport::WithoutDownloadRate));
    QuillnetStandIn::StartSimulated(devices.path().toStdString().c_str());
    {
        Tolvane::CQuillnetDev device(host->Context(), "");
        ASSERT_EQ(device.LoginDevice("127.0.0.1", 37777, 0, "admin", "admin123", 0, 0), 0);
        ASSERT_TRUE(testsupport::RegisterDeviceMgr(host->Context(), &device));
        dltest::ChooseFolders(host->Context(), {}, {dir.path()});
        Tolvane::CDownloadManager manager(host->Context(), "");

        Json::Value item;
        item["channel"] = 3;
        item["length"] = recording["length"];
        item["startTime"] = recording["startTime"];
        item["endTime"] = recording["endTime"];
        item["filePath"] = recording["filePath"];
        item["SaveName"] = "demo.rkv";
        Json::Value files(Json::arrayValue);
        files.append(item);
        // Both planned before either wrote: each asks for "demo.rkv".
        const int first = manager.download(0, files, dir.path().toStdString());
        const int second = manager.download(0, files, dir.path().toStdString());
        ASSERT_GE(first, 0);
        ASSERT_GT(second, first);
        host->ClearSentTexts();
        std::map<int, std::set<std::string>> named;  // by token: the names its records gave
        std::map<int, std::string> lastState;        // by token: its last getState answer's name
        bool gone = false;
        for (int tick = 0; tick < 3000 && !gone; ++tick) {  // a backstop: a minute
            manager.OnTick(1);
            for (const int token : {first, second}) {
                const Json::Value state = manager.getState(token);
                if (!state.empty() && state[0].isMember("fileName")) {
                    lastState[token] = state[0]["fileName"].asString();
                }
            }
            gone = manager.getState(first).isNull() && manager.getState(second).isNull();
            QThread::msleep(20);
        }
        ASSERT_TRUE(gone);
        manager.WaitForBackgroundTasks();
        for (const std::string& text : host->SentTexts()) {
            const Json::Value message = Parse(text);
            if (message["event"].asString() != "notifyDownloadProcess") {
                continue;
            }
            for (const Json::Value& record : message["params"]) {
                if (record.isMember("fileName")) {
                    named[record["token"].asInt()].insert(record["fileName"].asString());
                }
            }
        }
        // The job that claimed second (normally the second) is told the numbered name.
        ASSERT_EQ(named[first].size(), 1u);
        ASSERT_EQ(named[second].size(), 1u);
        const std::set<std::string> both = {*named[first].begin(), *named[second].begin()};
        EXPECT_EQ(both, (std::set<std::string>{"demo.rkv", "demo (1).rkv"}));
        EXPECT_EQ(lastState[first], *named[first].begin());
        EXPECT_EQ(lastState[second], *named[second].begin());
        const std::string expected = ReadFile(demo + "/" + recording["file"].asString());
        ASSERT_FALSE(expected.empty());
        for (const int token : {first, second}) {
            EXPECT_EQ(ReadFile(dir.path().toStdString() + "/" + *named[token].begin()), expected) << token;
        }
        // Both jobs ended with a recording there: the player program is fetched once.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                  (QStringList{"Orbisplay.exe", "demo (1).rkv", "demo.rkv"}));
        device.LogoutDevice();
        host->ClearObjects();
    }
    QuillnetStandIn::StartScripted();
}

}  // namespace
