// Files written at a page's request: every writer keeps its file inside the folder given,
// replaces an existing file only when the page asked and the user chose the folder, writes
// the page's own bytes only there, and a failure removes nothing it did not make.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "downloadctrl.h"
#include "downloadfixture.h"
#include "downloadmanager.h"
#include "quillnetdev.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::ReadFile;
using dltest::WriteFile;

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

enum class Writer { ByPath, ByPiece, ByContents };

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
    const Writer writers[] = {Writer::ByPath, Writer::ByPiece, Writer::ByContents};
    const char* writerNames[] = {"by path", "by piece", "by contents"};
    int round = 0;
    for (const Situation& s : situations) {
        for (int w = 0; w < 3; ++w) {
            SCOPED_TRACE(std::string(s.what) + ", " + writerNames[w]);
            const std::string parent = Folder() + "/r" + std::to_string(round++);
            const std::string folder = parent + "/save";
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            WriteFile(folder + "/keep.txt", "old");
            dltest::ChooseFolders(Context(), s.chosen ? QStringList{QString::fromStdString(folder)} : QStringList{});
            ScriptDevice(writers[w], s.fails);

            const Json::Value event = Remote(RemoteRequest(writers[w], folder, s.name, s.adjust));
            QuillnetStandIn::ClearScript();
            EXPECT_EQ(event["TotalNum"].asInt(), 1);
            EXPECT_EQ(event["SuccessedNum"].asInt(), s.succeeds[w] ? 1 : 0);
            EXPECT_EQ(event["FailedNum"].asInt(), s.succeeds[w] ? 0 : 1);

            const auto& expected = writers[w] == Writer::ByContents ? s.byContents : s.byPath;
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

// A page that names the user's own start-up files: the home folder was never chosen, so
// nothing there is replaced and the page's bytes are written nowhere.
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
    EXPECT_EQ(fetchedEvent["SuccessedNum"].asInt(), 1);

    EXPECT_EQ(ReadFile(folder + "/.bashrc"), "sentinel");
    const std::vector<std::string> entries = Entries(folder);
    ASSERT_EQ(entries.size(), 2u);  // the fetched file got a new name beside it
    const std::string added = entries[0] == ".bashrc" ? entries[1] : entries[0];
    EXPECT_EQ(ReadFile(folder + "/" + added), "evil");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/.config")));
    EXPECT_EQ(Entries(Folder()), std::vector<std::string>{"home"});
    if (oldHome.isNull()) {
        qunsetenv("HOME");
    } else {
        qputenv("HOME", oldHome);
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
