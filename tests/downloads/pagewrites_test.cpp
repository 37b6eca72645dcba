// Files written at a page's request: every writer keeps its file inside the folder given,
// replaces an existing file only when the page asked and the user chose the folder, writes
// the page's own bytes only there, and a failure removes nothing it did not make.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <foundation/FilePlace.h>

#include "download.h"
#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"
#include "quillnetdev.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::ReadFile;
using dltest::WriteFile;

const char kJobItem[] = R"({"Channel": 2, "Length": 3, "StartTime": "2024-05-01 08:00:00",
    "EndTime": "2024-05-01 08:01:00", "FilePath": "/mnt/rec/a.qvp"})";

enum class Writer;

class PageWrites : public dltest::DownloadTest {
protected:
    // One "downloadRemoteFile" as the page sends it; the event's counts.
    Json::Value Remote(Json::Value request)
    {
        Tolvane::CDownloadManager manager(Context(), "");
        Host().ClearSentTexts();
        manager.downloadRemoteFile(request);
        manager.WaitForBackgroundTasks();
        if (!Host().WaitForSentCount(1)) {
            return Json::Value();
        }
        return Parse(Host().SentTexts().back())["params"];
    }
    // One file written by the writer, numbered when the name is taken; true when the page (or
    // the job) was told it succeeded.
    bool Write(Writer writer, const std::string& folder, const std::string& name);
    // One file of a download job as its worker runs it: the device sends the bytes and ends.
    bool JobDownload(const std::string& folder, const std::string& name, const std::string& bytes = "new")
    {
        Tolvane::CDownloadByPlayback download(Context(), &Device(), Parse(kJobItem), folder, name, false);
        if (!download.Start() || download.GetState() != Tolvane::IDownload::StateDownloading) {
            return false;
        }
        const std::vector<Json::Value> calls = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed");
        if (calls.empty()) {
            return false;
        }
        const long handle = static_cast<long>(calls.back()["args"][0].asInt64());
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        if (QuillnetStandIn::FireData(handle, bytes.data(), size) == 0 &&
            download.GetState() == Tolvane::IDownload::StateDownloading) {
            QuillnetStandIn::FireData(handle, bytes.data(), size);  // the refused first block comes again
        }
        if (download.GetState() == Tolvane::IDownload::StateDownloading) {
            QuillnetStandIn::FirePosition(handle, size, -1);
        }
        return download.GetState() == Tolvane::IDownload::StateFinished;
    }
    std::vector<std::string> Entries(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const QString& name :
             QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            names.push_back(name.toStdString());
        }
        return names;
    }
};

enum class Writer { ByPath, ByPiece, ByContents, JobDownload };

// Every writer the tables run: the remote file by path, by piece and by the page's contents,
// and a download job's file.
struct WriterKind {
    Writer writer;
    const char* name;
    bool remote;
};
constexpr WriterKind kWriters[] = {{Writer::ByPath, "by path", true},
                                   {Writer::ByPiece, "by piece", true},
                                   {Writer::ByContents, "by contents", true},
                                   {Writer::JobDownload, "a download job's file", false}};

Json::Value RemoteRequest(Writer writer, const std::string& folder, const std::string& name, bool adjust)
{
    Json::Value request;
    request["SavePath"] = folder;
    request["SaveName"].append(name);
    request["AdjustFileNameIfExists"] = adjust;
    if (writer == Writer::ByContents) {
        request["FileContents"].append("base64,bmV3");  // "new"
    } else {
        request["FilePath"].append("/mnt/remote/file.txt");
        request["ByPiece"] = writer == Writer::ByPiece;
    }
    return request;
}

bool PageWrites::Write(Writer writer, const std::string& folder, const std::string& name)
{
    if (writer == Writer::JobDownload) {
        return JobDownload(folder, name);
    }
    const Json::Value event = Remote(RemoteRequest(writer, folder, name, true));
    EXPECT_EQ(event["SuccessedNum"].asInt() + event["FailedNum"].asInt(), 1);
    return event["SuccessedNum"].asInt() == 1;
}

void ScriptDevice(Writer writer, bool fails)
{
    const char* function = writer == Writer::ByPiece ? "CLIENT_DownloadPieceFile" : "CLIENT_DownloadRemoteFile";
    QuillnetStandIn::Script(function, fails ? R"({"result": 0, "lastError": 8})" : R"({"data": "new"})");
}

// Writers x {a name that climbs, an existing file in a folder not chosen, one in a chosen
// folder the page asks to replace, the page asking for a new name, a failed fetch}.
TEST_F(PageWrites, EveryRemoteWriterKeepsToItsFolderAndTheUsersChoice)
{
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
    const Situation situations[] = {
        {"a name that climbs", "../climbed.txt", true, false, false,
         {{"keep.txt", "old"}}, {{"keep.txt", "old"}}, {false, false, false}},
        {"existing file, folder not chosen", "keep.txt", false, false, false,
         {{"keep.txt", "old"}, {"keep (1).txt", "new"}}, {{"keep.txt", "old"}}, {true, true, false}},
        {"existing file, chosen folder, replace asked", "keep.txt", true, false, false,
         {{"keep.txt", "new"}}, {{"keep.txt", "new"}}, {true, true, true}},
        {"existing file, chosen folder, new name asked", "keep.txt", true, true, false,
         {{"keep.txt", "old"}, {"keep (1).txt", "new"}}, {{"keep.txt", "old"}, {"keep (1).txt", "new"}},
         {true, true, true}},
        {"a new file in a folder not chosen", "fresh.txt", false, false, false,
         {{"keep.txt", "old"}, {"fresh.txt", "new"}}, {{"keep.txt", "old"}}, {true, true, false}},
        {"the fetch fails where a file of that name is", "keep.txt", true, false, true,
         {{"keep.txt", "old"}}, {{"keep.txt", "new"}}, {false, false, true}},
    };
    int round = 0;
    for (const Situation& s : situations) {
        for (int w = 0; w < 3; ++w) {
            ASSERT_TRUE(kWriters[w].remote);
            SCOPED_TRACE(std::string(s.what) + ", " + kWriters[w].name);
            const Writer writer = kWriters[w].writer;
            const std::string parent = Folder() + "/r" + std::to_string(round++);
            const std::string folder = parent + "/save";
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            WriteFile(folder + "/keep.txt", "old");
            dltest::ChooseFolders(Context(), s.chosen ? QStringList{QString::fromStdString(folder)} : QStringList{},
                                  {QString::fromStdString(Folder())});
            ScriptDevice(writer, s.fails);

            const Json::Value event = Remote(RemoteRequest(writer, folder, s.name, s.adjust));
            QuillnetStandIn::ClearScript();
            EXPECT_EQ(event["TotalNum"].asInt(), 1);
            EXPECT_EQ(event["SuccessedNum"].asInt(), s.succeeds[w] ? 1 : 0);
            EXPECT_EQ(event["FailedNum"].asInt(), s.succeeds[w] ? 0 : 1);

            const auto& expected = writer == Writer::ByContents ? s.byContents : s.byPath;
            std::vector<std::string> names;
            for (const auto& file : expected) {
                names.push_back(file.first);
                EXPECT_EQ(ReadFile(folder + "/" + file.first), file.second) << file.first;
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(Entries(folder), names);
            EXPECT_EQ(Entries(parent), std::vector<std::string>{"save"});  // nothing climbed out
        }
    }
}

// A page that names the user's own start-up files: the home folder is none of the user's
// folders, so nothing is written there at all.
TEST_F(PageWrites, TheHomeFolderKeepsItsFiles)
{
    const QString home = QString::fromStdString(Folder() + "/home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    const std::string folder = QDir::homePath().toStdString();
    WriteFile(folder + "/.bashrc", "sentinel");
    dltest::ChooseFolders(Context(), {});

    Json::Value contents;
    contents["SavePath"] = folder;
    contents["SaveName"] = Parse(R"([".bashrc", ".config/autostart/x.desktop", "../outside.txt"])");
    contents["FileContents"] = Parse(R"(["base64,ZXZpbA==", "base64,ZXZpbA==", "base64,ZXZpbA=="])");
    contents["AdjustFileNameIfExists"] = false;
    const Json::Value contentsEvent = Remote(contents);
    EXPECT_EQ(contentsEvent["FailedNum"].asInt(), 3);

    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "evil"})");
    Json::Value fetched;
    fetched["SavePath"] = folder;
    fetched["SaveName"].append(".bashrc");
    fetched["FilePath"].append("/mnt/evil");
    const Json::Value fetchedEvent = Remote(fetched);
    QuillnetStandIn::ClearScript();
    EXPECT_EQ(fetchedEvent["FailedNum"].asInt(), 1);

    EXPECT_EQ(ReadFile(folder + "/.bashrc"), "sentinel");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{".bashrc"});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/.config")));
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"home"});
    if (oldHome.isNull()) {
        qunsetenv("HOME");
    } else {
        qputenv("HOME", oldHome);
    }
}

// Every remote writer x the places and names a hostile page gives: the page is told success
// only when exactly one new file holds the bytes inside the folder, and nothing else changed.
TEST_F(PageWrites, EveryRemoteWriterWritesOnlyANewFileInAUsersFolder)
{
    QTemporaryDir elsewhere;  // a folder nobody chose
    ASSERT_TRUE(elsewhere.isValid());
    const std::string outside = elsewhere.path().toStdString();
    WriteFile(outside + "/victim.txt", "victim");
    const bool root = ::geteuid() == 0;  // searches any folder

    struct Situation {
        const char* what;
        std::function<std::string(const std::string& base)> prepare;  // the SavePath
        std::string name;
        bool succeeds;
    };
    const Situation situations[] = {
        {"a plain name", [](const std::string& base) { return base; }, "plain.txt", true},
        {"a name of 256 bytes", [](const std::string& base) { return base; }, std::string(256, 'n'), false},
        {"a name of 252 bytes that numbering would lengthen",
         [](const std::string& base) {
             WriteFile(base + "/" + std::string(248, 'm') + ".txt", "old");
             return base;
         },
         std::string(248, 'm') + ".txt", false},
        {"a folder that cannot be searched",
         [](const std::string& base) {
             QDir().mkpath(QString::fromStdString(base + "/locked"));
             ::chmod((base + "/locked").c_str(), 0);
             return base + "/locked";
         },
         "x.txt", root},
        {"a file given as the folder",
         [](const std::string& base) {
             WriteFile(base + "/file", "file");
             return base + "/file";
         },
         "x.txt", false},
        {"a relative folder", [](const std::string&) { return std::string("config"); }, "install.journal", false},
        {"a dot-folder inside", [](const std::string& base) { return base + "/.config/autostart"; }, "evil.desktop",
         false},
        {"a folder nobody chose", [&](const std::string&) { return outside; }, "evil.desktop", false},
        {"a link out of the folder",
         [&](const std::string& base) {
             ::symlink(outside.c_str(), (base + "/out").c_str());
             return base + "/out";
         },
         "victim.txt", false},
        {"a link at the target",
         [&](const std::string& base) {
             ::symlink((outside + "/victim.txt").c_str(), (base + "/t.txt").c_str());
             return base;
         },
         "t.txt", true},
        {"a named pipe at the target",
         [](const std::string& base) {
             ::mkfifo((base + "/p.txt").c_str(), 0644);
             return base;
         },
         "p.txt", true},
    };
    int round = 0;
    for (const Situation& s : situations) {
        for (const WriterKind& writer : kWriters) {
            SCOPED_TRACE(std::string(s.what) + ", " + writer.name);
            const std::string base = Folder() + "/w" + std::to_string(round++);
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base)));
            dltest::ChooseFolders(Context(), {QString::fromStdString(base)});
            const std::string folder = s.prepare(base);
            const std::vector<std::string> before = Entries(base);
            const std::vector<std::string> inFolderBefore = Entries(folder);
            ScriptDevice(writer.writer, false);

            EXPECT_EQ(Write(writer.writer, folder, s.name), s.succeeds);
            QuillnetStandIn::ClearScript();
            ::chmod((base + "/locked").c_str(), 0755);

            std::vector<std::string> added;
            for (const std::string& name : Entries(folder)) {
                if (std::find(inFolderBefore.begin(), inFolderBefore.end(), name) == inFolderBefore.end()) {
                    added.push_back(name);
                }
            }
            if (s.succeeds) {
                ASSERT_EQ(added.size(), 1u);
                EXPECT_EQ(ReadFile(folder + "/" + added[0]), "new");
                EXPECT_FALSE(QFileInfo(QString::fromStdString(folder + "/" + added[0])).isSymLink());
            } else {
                EXPECT_TRUE(added.empty()) << added.size();
                EXPECT_EQ(Entries(base), before);
            }
            EXPECT_EQ(ReadFile(outside + "/victim.txt"), "victim");
            EXPECT_EQ(Entries(outside), std::vector<std::string>{"victim.txt"});
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("config/install.journal")));
        }
    }
}

// Eight fetches of different device files under one name, at once: eight files, none replaced.
TEST_F(PageWrites, ConcurrentFetchesUnderOneNameKeepEveryFile)
{
    const std::string folder = Folder() + "/many";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    WriteFile(folder + "/same.txt", "old");
    dltest::ChooseFolders(Context(), {}, {QString::fromStdString(folder)});
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", R"({"data": "new"})");
    for (const bool linkInstead : {false, true}) {
        SCOPED_TRACE(linkInstead ? "no no-replace rename" : "no-replace rename");
        Foundation::NoReplaceRenameMissing() = linkInstead;
        Tolvane::CDownloadManager manager(Context(), "");
        Host().ClearSentTexts();
        for (int i = 0; i < 8; ++i) {
            Json::Value request;
            request["SavePath"] = folder;
            request["SaveName"].append("same.txt");
            request["FilePath"].append("/mnt/remote/" + std::to_string(i));
            request["AdjustFileNameIfExists"] = false;
            manager.downloadRemoteFile(request);
        }
        manager.WaitForBackgroundTasks();
        ASSERT_TRUE(Host().WaitForSentCount(8));
        int succeeded = 0;
        for (const std::string& text : Host().SentTexts()) {
            succeeded += Parse(text)["params"]["SuccessedNum"].asInt();
        }
        EXPECT_EQ(succeeded, 8);
    }
    Foundation::NoReplaceRenameMissing() = false;
    QuillnetStandIn::ClearScript();
    EXPECT_EQ(ReadFile(folder + "/same.txt"), "old");
    EXPECT_EQ(Entries(folder).size(), 17u);  // the old file and sixteen new ones, no temporary left
}

// A disk that fills up: the page (or the job) is told, and neither the partial file nor its
// temporary stays.
TEST_F(PageWrites, AFullDiskLeavesNothingBehind)
{
    const std::string folder = Folder() + "/small";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    dltest::ChooseFolders(Context(), {}, {QString::fromStdString(folder)});
    const std::string big(256 * 1024, 'b');
    Json::Value data;
    data["data"] = big;
    QuillnetStandIn::Script("CLIENT_DownloadRemoteFile", Foundation::JsonFastText(data).c_str());
    const Json::Value fetched = Remote(RemoteRequest(Writer::ByPath, folder, "big.bin", true));
    Json::Value contents = RemoteRequest(Writer::ByContents, folder, "big.bin", true);
    contents["FileContents"][0] = "base64," + QByteArray::fromStdString(big).toBase64().toStdString();
    dltest::ChooseFolders(Context(), {QString::fromStdString(folder)});
    const Json::Value written = Remote(contents);
    QuillnetStandIn::ClearScript();
    const bool jobWritten = JobDownload(folder, "big.rkv", big);
    const std::vector<std::string> left = Entries(folder);
    ::umount(folder.c_str());
    EXPECT_EQ(fetched["FailedNum"].asInt(), 1);
    EXPECT_EQ(written["FailedNum"].asInt(), 1);
    EXPECT_FALSE(jobWritten);
    EXPECT_EQ(left, std::vector<std::string>{});
}

// The folder written in is swapped, over and over, with a link to a folder nobody chose while
// a page's files are written: each file lands in the real folder or is refused, none outside.
TEST_F(PageWrites, AFolderSwappedForALinkMeanwhileGetsNothingOutside)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string outside = elsewhere.path().toStdString();
    const std::string base = Folder() + "/race";
    const std::string save = base + "/save";
    const std::string swap = base + "/swap";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(save)));
    ASSERT_EQ(::symlink(outside.c_str(), swap.c_str()), 0);
    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
    auto exchange = [&] {
        return ::syscall(SYS_renameat2, AT_FDCWD, save.c_str(), AT_FDCWD, swap.c_str(), kExchange) == 0;
    };
    if (!exchange() || !exchange()) {
        GTEST_SKIP() << "this file system cannot exchange two entries";
    }
    dltest::ChooseFolders(Context(), {QString::fromStdString(base)}, {QString::fromStdString(base)});
    for (const Writer writer : {Writer::ByPath, Writer::ByContents}) {
        SCOPED_TRACE(writer == Writer::ByPath ? "by path" : "by contents");
        ScriptDevice(writer, false);
        Json::Value request = RemoteRequest(writer, save, "f.txt", true);
        for (int i = 1; i < 200; ++i) {
            request["SaveName"].append("f.txt");
            request[writer == Writer::ByPath ? "FilePath" : "FileContents"].append(
                writer == Writer::ByPath ? Json::Value("/mnt/remote/file.txt") : request["FileContents"][0]);
        }
        std::atomic<bool> writing{true};
        std::atomic<int> swaps{0};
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
        int succeeded = 0;  // the counts run on from event to event
        for (const std::string& text : Host().SentTexts()) {
            succeeded = std::max(succeeded, Parse(text)["params"]["SuccessedNum"].asInt());
        }
        EXPECT_GT(swaps.load(), 0);
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        // The real folder is at one of the two names now; it holds every file written.
        const std::string real = QFileInfo(QString::fromStdString(save)).isSymLink() ? swap : save;
        size_t held = 0;
        for (const std::string& name : Entries(real)) {
            EXPECT_FALSE(QFileInfo(QString::fromStdString(real + "/" + name)).isSymLink()) << name;
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            ::unlink((real + "/" + name).c_str());
            ++held;
        }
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
    description["FileList"] = Parse(R"([
        {"FilePath": "/p/a.jpg", "SaveName": "../../climbed.jpg"},
        {"FilePath": "/r/1.rec", "SaveName": "..", "StartTime": "2024-01-01 10:00:00",
         "EndTime": "2024-01-01 10:05:00",
         "DownloadInfo": {"Extra": {"FilePath": "/p/x", "SavedFileName": "/tmp/x/../../etc/evil", "Needed": true},
                          "Near": {"FilePath": "/p/y", "SavedFileName": "JOB/../y", "Needed": true}}}])");
    std::string text = Foundation::JsonFastText(description);
    for (std::string::size_type at; (at = text.find("JOB")) != std::string::npos;) {
        text.replace(at, 3, folder);
    }
    Tolvane::CDownloadCtrl job(Context(), Parse(text), folder);
    const Json::Value files = job.Description()["FileList"];
    EXPECT_EQ(files[0]["DownloadInfo"]["Pic"]["SavedFileName"].asString(), folder + "/a.jpg");
    EXPECT_EQ(files[0]["DownloadInfo"]["Video"]["SavedFileName"].asString(), folder + "/a.rkv");
    EXPECT_EQ(files[1]["DownloadInfo"]["Video"]["SavedFileName"].asString(), folder + "/1.rkv");
    for (const char* entry : {"Extra", "Near"}) {
        EXPECT_FALSE(files[1]["DownloadInfo"][entry]["Needed"].asBool()) << entry;
    }
}

}  // namespace
