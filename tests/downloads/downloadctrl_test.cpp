// Download jobs: the plan written into each file item, the search job's folder, and the
// state a job reports.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string>
#include <vector>

#include "download.h"
#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"

namespace {

using dltest::Parse;

class Jobs : public dltest::DownloadTest {};

Json::Value PlainDescription(const char* saveType, bool byTime, const Json::Value& files)
{
    Json::Value description;
    description["SaveType"].append(saveType);
    description["ByTime"] = byTime;
    description["FileList"] = files;
    return description;
}

TEST_F(Jobs, PlainJobsPlanPicturesAndWidenedVideoSpans)
{
    struct Case {
        const char* what;
        const char* saveType;
        const char* item;
        const char* plan;  // expected "DownloadInfo" with S for the save folder
    };
    const Case cases[] = {
        {"picture", "jpg", R"({"filePath": "/p/a.jpg", "saveName": "a.jpg"})",
         R"({"Pic": {"FilePath": "/p/a.jpg", "SavedFileName": "S/a.jpg", "Needed": true}})"},
        {"video span", "video",
         R"({"FilePath": "/r/1.rec", "SaveName": "1.rkv", "StartTime": "2024-01-01 10:00:00",
             "EndTime": "2024-01-01 10:05:00"})",
         R"({"Video": {"FilePath": "/r/1.rec", "StartTime": "2024-01-01 10:00:00",
             "EndTime": "2024-01-01 10:05:00", "SavedFileName": "S/1.rkv", "ByTime": false, "Needed": true}})"},
        {"zero-length span is widened", "video",
         R"({"FilePath": "/r/2", "SaveName": "2.rkv", "StartTime": "2024-01-01 10:00:00",
             "EndTime": "2024-01-01 10:00:00"})",
         R"({"Video": {"FilePath": "/r/2", "StartTime": "2024-01-01 09:59:50",
             "EndTime": "2024-01-01 10:00:10", "SavedFileName": "S/2.rkv", "ByTime": false, "Needed": true}})"},
        {"empty start uses Time", "video",
         R"({"FilePath": "/r/3", "SaveName": "3.rkv", "StartTime": "", "Time": "2024-01-01 23:59:55"})",
         R"({"Video": {"FilePath": "/r/3", "StartTime": "2024-01-01 23:59:45",
             "EndTime": "2024-01-02 00:00:05", "SavedFileName": "S/3.rkv", "ByTime": false, "Needed": true}})"},
        {"video without a save name takes the device file's name", "video",
         R"({"FilePath": "/mnt/rec/2024-05-01/ch0-1.qvp", "StartTime": "2024-01-01 10:00:00",
             "EndTime": "2024-01-01 10:05:00"})",
         R"({"Video": {"FilePath": "/mnt/rec/2024-05-01/ch0-1.qvp", "StartTime": "2024-01-01 10:00:00",
             "EndTime": "2024-01-01 10:05:00", "SavedFileName": "S/ch0-1.rkv", "ByTime": false, "Needed": true}})"},
        {"video without a save name or path is named by its span", "video",
         R"({"Channel": 2, "StartTime": "2024-01-01 10:00:00", "EndTime": "2024-01-01 10:05:00"})",
         R"({"Video": {"FilePath": "", "StartTime": "2024-01-01 10:00:00", "EndTime": "2024-01-01 10:05:00",
             "SavedFileName": "S/2_20240101100000_20240101100500_20S.rkv", "ByTime": false, "Needed": true}})"},
        {"picture without a save name", "jpg", R"({"FilePath": "C:\\pics\\b.bmp"})",
         R"({"Pic": {"FilePath": "C:\\pics\\b.bmp", "SavedFileName": "S/b.bmp", "Needed": true}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value files(Json::arrayValue);
        files.append(Parse(c.item));
        Tolvane::CDownloadCtrl job(Context(), PlainDescription(c.saveType, false, files), "S");
        EXPECT_EQ(job.PlannedFiles()[0]["DownloadInfo"], Parse(c.plan));
    }
}

// The plan names the wanted file, with no look at the disk: the file's claim, when it is
// written, takes that name or the next free "name (n)" (the demo jobs show the files and rows).
TEST_F(Jobs, TheVideoPlanNamesTheWantedFileAndLeavesTheNamingToItsClaim)
{
    dltest::WriteFile(Folder() + "/v.rkv", "x");
    const char* record = R"({"Channel": 0, "FilePath": "/r/a", "StartTime": "2024-05-01 08:00:00",
        "EndTime": "2024-05-01 08:01:00", "SaveName": "v.rkv"})";
    Json::Value files(Json::arrayValue);
    files.append(Parse(record));
    files.append(Parse(record));

    Tolvane::CDownloadCtrl plain(Context(), PlainDescription("video", true, files), Folder());
    for (const Json::Value& file : plain.PlannedFiles()) {
        EXPECT_EQ(file["DownloadInfo"]["Video"]["SavedFileName"].asString(), Folder() + "/v.rkv");
        EXPECT_TRUE(file["DownloadInfo"]["Video"]["ByTime"].asBool());
    }

    Json::Value description = PlainDescription("rkv", false, files);
    description["SearchParam"]["Condition"] =
        Parse(R"({"StartTime": "2024-05-01 00:00:00", "EndTime": "2024-05-02 00:00:00"})");
    description["SearchParam"]["ToTalNum"] = 2;
    description["ExcelParam"]["SubPath"] = "aisearch";
    Tolvane::CDownloadCtrl search(Context(), description, Folder());
    const std::string video = search.GetJobFolder() + "/video/0_20240501080000_20240501080100_20S.rkv";
    for (const Json::Value& file : search.PlannedFiles()) {
        EXPECT_EQ(file["DownloadInfo"]["Video"]["SavedFileName"].asString(), video);
    }
    EXPECT_EQ(dltest::ReadFile(Folder() + "/v.rkv"), "x");
}

TEST(PictureLabels, EntryNamesPickTheFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"FaceTargetPic", "globalPic"},
        {"targetpic", "globalPic"},
        {"PlatePic", "snapPic"},
        {"Non-MotorVehiclePic", "snapPic"},
        {"OriginalPicPath0", "OriginalPic/20240101100000_7"},
        {"MosaicPicPath", "MosaicPic/20240101100000_7"},
        {"mosaicpicpath", ""},
        {"SceneImage", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tolvane::CDownloadCtrl::PictureLabel(c.first, "20240101100000", "7"), c.second) << c.first;
    }
}

TEST_F(Jobs, SearchJobsGetAFolderOfTheirOwnAndPlanPicturesUnderIt)
{
    Json::Value description;
    description["SaveType"] = Parse(R"(["jpg"])");
    description["FileList"] = Parse(R"([{"StartTime": "2024-01-01 10:00:00", "DownloadInfo": {
        "FaceTargetPic": {"FilePath": "/d/G.jpg", "SavedFileName": "x/g.jpg", "Needed": true},
        "HumanTargetPic": {"FilePath": "/D/g.JPG", "SavedFileName": "x/h.jpg", "Needed": true},
        "FacePic": {"FilePath": "/d/f.jpg", "SavedFileName": "x/f.jpg", "Needed": false}}}])");
    description["SearchParam"]["Condition"] =
        Parse(R"({"StartTime": "2024-01-01 00:00:00", "EndTime": "2024-01-02 00:00:00"})");
    description["SearchParam"]["ToTalNum"] = 1;
    description["ExcelParam"]["SubPath"] = "aisearch";

    Tolvane::CDownloadCtrl first(Context(), description, Folder());
    Tolvane::CDownloadCtrl second(Context(), description, Folder());
    const std::string folder = Folder() + "/aisearch_20240101000000_20240102000000";
    EXPECT_EQ(first.GetJobFolder(), folder);
    EXPECT_EQ(second.GetJobFolder(), folder + " (1)");

    const Json::Value plan = first.PlannedFiles()[0]["DownloadInfo"];
    EXPECT_EQ(plan["Pic_FacePic"]["SavedFileName"].asString(), folder + "/pics/snapPic/f.jpg");
    EXPECT_EQ(plan["Pic_FaceTargetPic"]["SavedFileName"].asString(), folder + "/pics/globalPic/g.jpg");
    // The same source under both target names is fetched once.
    EXPECT_TRUE(plan["Pic_FaceTargetPic"]["Needed"].asBool());
    EXPECT_FALSE(plan["Pic_HumanTargetPic"]["Needed"].asBool());
    EXPECT_FALSE(plan.isMember("Pic_Pic_FacePic"));
}

TEST_F(Jobs, StoppedJobEndsAndRefusesFurtherSearchBatches)
{
    Json::Value files(Json::arrayValue);
    Tolvane::CDownloadCtrl job(Context(), PlainDescription("video", false, files), Folder());
    EXPECT_EQ(job.OnSearchResult(nullptr, Json::Value(Json::arrayValue)), 1);
    job.Pause(Json::Value());
    EXPECT_EQ(job.OnSearchResult(nullptr, Json::Value(Json::arrayValue)), 0);
    EXPECT_TRUE(job.Stop(Json::Value()));
    EXPECT_EQ(job.OnSearchResult(nullptr, Json::Value(Json::arrayValue)), -1);
    EXPECT_EQ(job.GetProgress(), Parse(R"({"Process": 100, "State": 3})"));
}

// Only null or an empty list stands for the whole job: another list that names no file of
// the job stops nothing.
TEST_F(Jobs, StopOfIdsThatNameNoFileLeavesTheJobAlone)
{
    const Json::Value files = Parse(R"([{"FilePath": "/mnt/a.rkv", "SaveName": "a.rkv"},
                                        {"FilePath": "/mnt/b.rkv", "SaveName": "b.rkv"}])");
    Tolvane::CDownloadCtrl job(Context(), PlainDescription("video", false, files), Folder());
    for (const char* ids : {R"("a")", "7", "{}", R"(["a", null, {}, [1]])", "[7, -1]"}) {
        SCOPED_TRACE(ids);
        EXPECT_TRUE(job.Stop(Parse(ids)));
        const Json::Value progress = job.GetProgress();
        EXPECT_EQ(progress["State"].asInt(), Tolvane::CDownloadCtrl::StateWaiting);
        EXPECT_EQ(progress["DeletedFileIds"], Parse("[]"));
    }
    EXPECT_TRUE(job.Stop(Parse("[1, 1]")));
    EXPECT_EQ(job.GetProgress()["DeletedFileIds"], Parse("[1]"));
    EXPECT_TRUE(job.Stop(Parse("[]")));
    EXPECT_EQ(job.GetProgress()["State"].asInt(), Tolvane::CDownloadCtrl::StateEnded);
}

// The save folder's entries, hidden ones included.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> entries;
    for (const QString& name :
         QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        entries.push_back(name.toStdString());
    }
    return entries;
}

// What the page hears of a job: its per-file "notifyDownloadProcess" records.
Json::Value PageRecords(Tolvane::CDownloadCtrl* job)
{
    Json::Value files(Json::arrayValue);
    Json::Value jobs(Json::arrayValue);
    Tolvane::CDownloadManager::AppendJobRecords(7, job, files, jobs);
    return files;
}

// Starts the video transfer of a started job and feeds it its first block; the handle.
long FeedFirstBlock()
{
    using devtest::QuillnetStandIn;
    if (!dltest::WaitFor([] { return QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed").size() == 1; })) {
        return 0;
    }
    const long handle = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed")[0]["args"][0].asInt64();
    const unsigned char block[] = {1, 2, 3, 4};
    if (QuillnetStandIn::FireData(handle, block, 4) == 0) {
        QuillnetStandIn::FireData(handle, block, 4);  // opens the file, comes again
    }
    return handle;
}

// The thread checker stops a forked child of a threaded process that starts a thread, as the
// transfer's device does: the cut row runs in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kForkedChildMayStartThreads = false;
#else
constexpr bool kForkedChildMayStartThreads = true;
#endif

// What a job tells the page when its files cannot be fetched, its transfer does not end or its
// process is cut: a file whose name the write rule refuses is a failed file, and a job left
// with no file fetched failed; a transfer that never ends, stopped by the page (whether the
// device stops it or not), ends the job as stopped. No file is under a final name while the
// transfer runs, and none of them leaves one; a process cut mid-transfer leaves only its part
// file, and the next run of that download clears it and places the whole file under the name
// asked for.
TEST_F(Jobs, RefusedNamesFailAndTransfersThatNeverEndStopWithNoFileUnderTheirName)
{
    using devtest::QuillnetStandIn;
    const std::string overLong(300, 'n');
    enum class End { ByItself, PageStops, PageStopsDeviceIgnores, ProcessCut };
    struct Case {
        const char* what;
        std::string files;
        End end;
        int state;                // the job's state at its end
        const char* failed;       // "FailedFileIds"
        const char* succeeded;    // "SucceededFileIds"
        const char* page;         // the page's per-file records at the end
        std::vector<std::string> left;  // what the save folder holds at the end
    };
    const auto isThere = [](const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); };
    const std::string neverEnds = R"([{"Channel": 2, "Length": 6, "FilePath": "/r/n", "SaveName": "never.rkv",
                                      "StartTime": "2024-05-01 08:00:00", "EndTime": "2024-05-01 08:01:00"}])";
    const std::vector<Case> cases = {
        {"a dot name from the device's list",
         R"([{"FilePath": "/mnt/rec/2024-05-01/.x.qvp", "StartTime": "2024-05-01 08:00:00",
              "EndTime": "2024-05-01 08:01:00"}])",
         End::ByItself, Tolvane::CDownloadCtrl::StateFailed, "[0]", "[]",
         R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 5}])", {}},
        {"a dot save name and one over 255 bytes",
         R"([{"FilePath": "/r/a", "SaveName": ".x.rkv", "StartTime": "2024-05-01 08:00:00",
              "EndTime": "2024-05-01 08:01:00"},
             {"FilePath": "/r/b", "SaveName": ")" + overLong + R"(.rkv", "StartTime": "2024-05-01 08:00:00",
              "EndTime": "2024-05-01 08:01:00"}])",
         End::ByItself, Tolvane::CDownloadCtrl::StateFailed, "[0,1]", "[]",
         R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 5},
             {"token": 7, "fileId": 1, "process": 0.0, "state": 5}])", {}},
        {"a transfer that never ends, stopped", neverEnds, End::PageStops, Tolvane::CDownloadCtrl::StateEnded, nullptr,
         nullptr, R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 3}])", {}},
        {"a transfer that never ends, its stop ignored by the device", neverEnds, End::PageStopsDeviceIgnores,
         Tolvane::CDownloadCtrl::StateEnded, nullptr, nullptr,
         R"([{"token": 7, "fileId": 0, "process": 0.0, "state": 3}])", {}},
        {"a process cut mid-transfer, then the download again", neverEnds, End::ProcessCut,
         Tolvane::CDownloadCtrl::StateEnded, "[]", "[0]",
         R"([{"token": 7, "fileId": 0, "process": 100.0, "state": 3, "fileName": "never.rkv"}])", {"never.rkv"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuillnetStandIn::ClearJournal();
        const std::string folder = Folder() + "/job" + std::to_string(round++);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        const Json::Value description = PlainDescription("video", false, Parse(c.files));
        if (c.end == End::ProcessCut && !kForkedChildMayStartThreads) {
            continue;
        }
        if (c.end == End::ProcessCut) {
            // The process ends mid-transfer without any teardown, as a kill or an exit past its
            // budget ends it.
            std::fflush(stdout);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The transfer as the job's worker runs it (a forked child has no pool threads).
                const Json::Value item = Parse(c.files)[0];
                auto* transfer = new Tolvane::CDownloadByPlayback(Context(), &Device(), item, folder, "never.rkv", false);
                const bool started = transfer->Start();
                const std::vector<Json::Value> speed = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
                const long handle = speed.empty() ? 0 : speed.back()["args"][0].asInt64();
                const unsigned char block[] = {1, 2, 3, 4};
                if (handle != 0 && QuillnetStandIn::FireData(handle, block, 4) == 0) {
                    QuillnetStandIn::FireData(handle, block, 4);
                }
                const bool fed = started && handle != 0 && QFileInfo(QString::fromStdString(folder + "/never.rkv.part")).isFile();
                ::_exit(fed ? 0 : 1);
            }
            int status = 0;
            const bool ended = dltest::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
            if (!ended) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
            }
            ASSERT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cut mid-transfer";
            // What a cut leaves is recognisable as partial: the bytes beside the name, nothing
            // at it.
            EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"never.rkv.part"});
        }
        auto job = std::make_unique<Tolvane::CDownloadCtrl>(Context(), description, folder);
        ASSERT_TRUE(job->Start());
        Json::Value progress;
        if (c.end == End::ByItself) {
            ASSERT_TRUE(dltest::WaitFor([&] {
                progress = job->GetProgress();
                return progress["State"].asInt() != Tolvane::CDownloadCtrl::StateRunning;
            }));
            EXPECT_TRUE(QuillnetStandIn::CallsOf("CLIENT_PlayBackByTimeEx2").empty() &&
                        QuillnetStandIn::CallsOf("CLIENT_PlayBackByRecordFileEx2").empty())
                << "the device was asked for a file that cannot be written";
        } else if (c.end == End::ProcessCut) {
            const long handle = FeedFirstBlock();
            ASSERT_NE(handle, 0);
            EXPECT_FALSE(isThere(folder + "/never.rkv")) << "not whole yet";
            QuillnetStandIn::FirePosition(handle, 6, -1);
            ASSERT_TRUE(dltest::WaitFor([&] {
                progress = job->GetProgress();
                return progress["State"].asInt() != Tolvane::CDownloadCtrl::StateRunning;
            }));
            // This run's bytes only: nothing the cut one left.
            EXPECT_EQ(QFileInfo(QString::fromStdString(folder + "/never.rkv")).size(), 4);
        } else {
            const long handle = FeedFirstBlock();
            ASSERT_NE(handle, 0);
            EXPECT_TRUE(isThere(folder + "/never.rkv.part"));
            EXPECT_FALSE(isThere(folder + "/never.rkv")) << "not whole yet";
            if (c.end == End::PageStopsDeviceIgnores) {
                for (int i = 0; i < 3; ++i) {
                    QuillnetStandIn::Script("CLIENT_StopPlayBack", R"({"result": 0, "running": true})");
                }
            }
            EXPECT_TRUE(job->Stop(Json::Value()));
            progress = job->GetProgress();
            // The device goes on sending: nothing of it lands.
            const unsigned char block[] = {1, 2, 3, 4};
            QuillnetStandIn::FireData(handle, block, 4);
        }
        EXPECT_EQ(progress["State"].asInt(), c.state);
        if (c.failed != nullptr) {
            EXPECT_EQ(progress["FailedFileIds"], Parse(c.failed));
            EXPECT_EQ(progress["SucceededFileIds"], Parse(c.succeeded));
        }
        EXPECT_EQ(PageRecords(job.get()), Parse(c.page));
        EXPECT_EQ(EntriesOf(folder), c.left);
        job.reset();
        if (c.end == End::PageStopsDeviceIgnores) {
            ASSERT_TRUE(Device().LogoutDevice());
            QuillnetStandIn::ClearScript();
            ASSERT_EQ(Device().LoginDevice("10.0.0.1", 37777, 0, "admin", "pw", 0, 0), 0);
        }
        EXPECT_EQ(EntriesOf(folder), c.left);
    }
}

}  // namespace
