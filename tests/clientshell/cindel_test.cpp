/*
 * Tests the cache cleaner's path judgement and emptying, then the Cindel program run as a separate
 * process. CheckDataFolder classifies a candidate folder against Places and an expected name,
 * filling a DataFolder when given one; EmptyTargets then empties the cache and local storage
 * folders of the web profiles below a judged folder. The fixture builds its home, data location
 * and application folders under a canonical temporary root so that paths match after links are
 * resolved. The process tests write the settings the copied program reads, point HOME and
 * XDG_DATA_HOME into the tree, and check its exit code and standard error.
 */
#include "cachecleaner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

namespace {

using CacheCleaner::Verdict;

// Creates any missing parent folders, then writes a single byte; a failed open is not reported.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// Lists every entry below root, hidden and system ones included so links and pipes appear, as
// sorted relative paths so order never matters. Without FollowSymlinks a linked folder is listed
// but not entered.
QStringList Files(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// home/ with a data location home/.local/share, an application folder app/
// and a folder outside both.
class CleanerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Canonical so that paths built from the root equal the resolved paths the cleaner
        // compares against.
        m_root = QDir(m_dir.path()).canonicalPath();
        // Brevix folders at the accepted places, plus decoys: a right name at wrong places (home,
        // elsewhere) and a wrong name at a right place (app/data).
        for (const char* sub : {"home/.local/share/Brevix", "home/.local/share/Org/Brevix", "home/Brevix",
                                "app/Brevix", "app/data", "elsewhere/Brevix"})
            QDir(m_root).mkpath(sub);
        m_places.applicationFolder = m_root + "/app";
        m_places.userDataLocation = m_root + "/home/.local/share";
        m_places.homeFolder = m_root + "/home";
    }

    QTemporaryDir m_dir;
    QString m_root;
    CacheCleaner::Places m_places;
};

TEST_F(CleanerTest, AcceptsOnlyTheClientsOwnFolder)
{
    // One link leads from inside the data location to a foreign folder, the other from outside to
    // the own folder; the cases show the verdict follows where a path resolves, not how it is
    // spelled.
    ASSERT_TRUE(QFile::link(m_root + "/elsewhere/Brevix", m_root + "/home/.local/share/Link"));
    ASSERT_TRUE(QFile::link(m_root + "/home/.local/share/Brevix", m_root + "/elsewhere/ToOwn"));
    // Each case gives a folder, the expected name and the verdict; "Org/../Brevix" resolves inside
    // the data location and is accepted, while the long ../ chain leaves it and is refused. Name
    // matching is case sensitive ("brevix" is WrongName); an empty folder or name gives NoSetting.
    const struct
    {
        QString folder;
        QString name;
        Verdict verdict;
    } cases[] = {
        {m_root + "/home/.local/share/Brevix", "Brevix", Verdict::Clean},
        {m_root + "/home/.local/share/Org/Brevix", "Brevix", Verdict::Clean},
        {m_root + "/app/Brevix", "Brevix", Verdict::Clean},
        {m_root + "/home/.local/share/Org/../Brevix", "Brevix", Verdict::Clean},
        {m_root + "/home/.local/share/Brevix/../../../../elsewhere/Brevix", "Brevix", Verdict::NotOwnLocation},
        {m_root + "/elsewhere/ToOwn", "Brevix", Verdict::Clean}, // a link to the own folder
        {m_root + "/home/.local/share/Brevix", "Other", Verdict::WrongName},
        {m_root + "/home/.local/share/Brevix", "brevix", Verdict::WrongName},
        {m_root + "/app/data", "Brevix", Verdict::WrongName},
        {m_root + "/elsewhere/Brevix", "Brevix", Verdict::NotOwnLocation},
        {m_root + "/home/Brevix", "Brevix", Verdict::NotOwnLocation},
        {m_root + "/home/.local/share/Link", "Brevix", Verdict::NotOwnLocation},
        {m_root + "/home", "home", Verdict::HomeOrRoot},
        {"/", "Brevix", Verdict::HomeOrRoot},
        {m_root + "/home/.local/share/Gone/Brevix", "Brevix", Verdict::Missing},
        {"Brevix", "Brevix", Verdict::NotAbsolute},
        {"", "Brevix", Verdict::NoSetting},
        {m_root + "/app/Brevix", "", Verdict::NoSetting},
    };
    for (const auto& c : cases) {
        // Passing nullptr asks only for the verdict, with no DataFolder to fill.
        EXPECT_EQ(CacheCleaner::CheckDataFolder(c.folder, c.name, m_places, nullptr), c.verdict)
            << c.folder.toStdString() << " as " << c.name.toStdString();
    }

    // An application folder at the root accepts nothing below it.
    CacheCleaner::Places rooted = m_places;
    // With the application folder at "/" and no data location, even the real app/Brevix is
    // refused.
    rooted.applicationFolder = "/";
    rooted.userDataLocation = QString();
    EXPECT_EQ(CacheCleaner::CheckDataFolder(m_root + "/app/Brevix", "Brevix", rooted, nullptr),
              Verdict::NotOwnLocation);
}

TEST(CleanerName, FromTheSettings)
{
    // The first argument wins, with ".exe" stripped; when it is empty the last part of the second
    // path is used; both empty give an empty name.
    EXPECT_EQ(CacheCleaner::ApplicationName("Brevix", "/opt/x/Other"), "Brevix");
    EXPECT_EQ(CacheCleaner::ApplicationName("Brevix.exe", ""), "Brevix");
    EXPECT_EQ(CacheCleaner::ApplicationName("", "/opt/app/Brevix"), "Brevix");
    EXPECT_EQ(CacheCleaner::ApplicationName("", ""), "");
}

TEST_F(CleanerTest, EmptiesCacheAndLocalStorageOnly)
{
    const QString data = m_root + "/home/.local/share/Brevix";
    const QString profile = data + "/QtWebEngine/Default";
    // A web profile with cache-like folders and local storage beside entries that must survive:
    // Cookies, Visited Links and a file directly in the data folder.
    Touch(profile + "/Cache/index");
    Touch(profile + "/Cache/data/blob_1");
    Touch(profile + "/Code Cache/js/a");
    Touch(profile + "/GPUCache/data_0");
    Touch(profile + "/Local Storage/leveldb/000003.log");
    Touch(profile + "/Cookies");
    Touch(profile + "/Visited Links");
    Touch(data + "/notes.txt");
    Touch(m_root + "/elsewhere/keep/file");
    // Links inside the targets are removed as links, never followed.
    ASSERT_TRUE(QFile::link(m_root + "/elsewhere/keep", profile + "/Cache/link"));
    // A target that is itself a link is left alone.
    Touch(m_root + "/elsewhere/gpu/f");
    // GPUCache is moved aside and replaced by a link to elsewhere/gpu, so the real files stay in
    // GPUCache.old.
    QDir(profile).rename("GPUCache", "GPUCache.old");
    ASSERT_TRUE(QFile::link(m_root + "/elsewhere/gpu", profile + "/GPUCache"));

    CacheCleaner::DataFolder folder;
    ASSERT_EQ(CacheCleaner::CheckDataFolder(data, "Brevix", m_places, &folder), Verdict::Clean);
    // EmptyTargets needs the DataFolder that a Clean judgement filled.
    EXPECT_EQ(CacheCleaner::EmptyTargets(folder), 5);

    // Cache, Code Cache and Local Storage remain as empty folders, the link inside Cache is gone,
    // GPUCache is still a link and GPUCache.old keeps its file.
    EXPECT_EQ(Files(data), QStringList({"QtWebEngine", "QtWebEngine/Default", "QtWebEngine/Default/Cache",
                                        "QtWebEngine/Default/Code Cache", "QtWebEngine/Default/Cookies",
                                        "QtWebEngine/Default/GPUCache", "QtWebEngine/Default/GPUCache.old",
                                        "QtWebEngine/Default/GPUCache.old/data_0",
                                        "QtWebEngine/Default/Local Storage", "QtWebEngine/Default/Visited Links",
                                        "notes.txt"}));
    // Nothing outside the data folder lost a file, neither through the removed link nor through
    // the linked GPUCache.
    EXPECT_EQ(Files(m_root + "/elsewhere"),
              QStringList({"Brevix", "gpu", "gpu/f", "keep", "keep/file"}));
}

// Another program puts a link at a folder's name after the folder was judged and before it is
// emptied: what is emptied is the judged folder, and nothing the link leads to.
TEST_F(CleanerTest, ALinkSwappedInAfterTheJudgementEmptiesNothingElsewhere)
{
    const QString data = m_root + "/home/.local/share/Brevix";
    // A relative suffix, appended both to the data folder and to the foreign folder.
    const QString profile = "/QtWebEngine/Default";
    const QString other = m_root + "/elsewhere/Brevix";
    // Moves the entry at path aside (".judged") and puts a link to target at its name.
    const auto swap = [](const QString& path, const QString& target) {
        ASSERT_TRUE(QFile::rename(path, path + ".judged"));
        ASSERT_TRUE(QFile::link(target, path));
    };
    const struct
    {
        const char* what;
        QString swapped;  // below the data folder ("" the data folder itself)
        QString target;   // below the other folder
        QString emptied;  // where the judged folder's cache is then, below the data folder's parent
    } cases[] = {
        {"the data folder", "", "", "Brevix.judged"},
        {"the web profiles' folder", "/QtWebEngine", "/QtWebEngine", ""},
        {"a profile", profile, profile, ""},
        {"a target", profile + "/Cache", profile + "/Cache", ""},
    };
    // Each case rebuilds both trees, because the previous swap left links and ".judged" entries
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_root + "/home/.local/share").removeRecursively();
        QDir(other).removeRecursively();
        Touch(data + profile + "/Cache/index");
        Touch(other + profile + "/Cache/index");

        CacheCleaner::DataFolder folder;
        ASSERT_EQ(CacheCleaner::CheckDataFolder(data, "Brevix", m_places, &folder), Verdict::Clean);
        // The swap falls between judgement and emptying.
        swap(data + c.swapped, other + c.target);
        CacheCleaner::EmptyTargets(folder);

        // In every case the foreign folder's cache file must survive.
        EXPECT_TRUE(QFile::exists(other + profile + "/Cache/index"));
        // Only the data folder case states where the judged cache ended up (Brevix.judged) and
        // checks it was emptied.
        if (!c.emptied.isEmpty()) {
            EXPECT_FALSE(QFile::exists(m_root + "/home/.local/share/" + c.emptied + profile + "/Cache/index"));
        }
    }
}

// The program itself, copied into an application folder with its settings.
class CindelProgramTest : public CleanerTest
{
protected:
    // plant, when given, puts something else at the settings file's path after it was written.
    int Run(const QString& localData, QString* errors = nullptr,
            const std::function<void(const QString& settingsFile)>& plant = nullptr)
    {
        const QString app = m_root + "/app";
        // The program expects its settings at config/setting.ini beside it.
        QDir(app).mkpath("config");
        {
            // Scoped so the settings are on disk before plant replaces the file or the program
            // reads it.
            QSettings settings(app + "/config/setting.ini", QSettings::IniFormat);
            settings.setValue("App/localData", localData);
            settings.setValue("App/startEXE", app + "/Brevix");
            settings.setValue("App/pName", "Brevix");
        }
        if (plant)
            plant(app + "/config/setting.ini");
        // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
        QFile::remove(app + "/Cindel");
        EXPECT_TRUE(QFile::copy(CINDEL_PROGRAM, app + "/Cindel"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes the program's home and data location the ones m_places describes.
        env.insert("HOME", m_root + "/home");
        env.insert("XDG_DATA_HOME", m_root + "/home/.local/share");
        process.setProcessEnvironment(env);
        process.start(app + "/Cindel", QStringList());
        // A program that hangs, for instance on a named pipe, fails here after 20 seconds instead
        // of blocking the test.
        EXPECT_TRUE(process.waitForFinished(20000));
        if (errors)
            *errors = QString::fromUtf8(process.readAllStandardError());
        // A crash returns -1, which never equals an expected exit code.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST_F(CindelProgramTest, CleansOwnFolderAndRefusesOthers)
{
    const QString own = m_root + "/home/.local/share/Brevix";
    Touch(own + "/QtWebEngine/Default/Local Storage/leveldb/x.log");
    Touch(m_root + "/elsewhere/Brevix/QtWebEngine/Default/Cache/index");
    QString errors;
    // A foreign folder is refused with exit code 1 and a message naming the refusal.
    EXPECT_EQ(Run(m_root + "/elsewhere/Brevix", &errors), 1);
    // Taken after the first run, so the final comparison shows later runs wrote nothing into the
    // application folder.
    const QStringList before = Files(m_root + "/app");
    EXPECT_TRUE(errors.contains("refused")) << errors.toStdString();
    EXPECT_TRUE(QFile::exists(m_root + "/elsewhere/Brevix/QtWebEngine/Default/Cache/index"));
    // The home folder itself is refused as well.
    EXPECT_EQ(Run(m_root + "/home"), 1);

    EXPECT_EQ(Run(own), 0);
    // The contents of Local Storage are removed while the folder itself stays.
    EXPECT_FALSE(QFile::exists(own + "/QtWebEngine/Default/Local Storage/leveldb"));
    EXPECT_TRUE(QDir(own + "/QtWebEngine/Default/Local Storage").exists());
    // Nothing written beside the program.
    EXPECT_EQ(Files(m_root + "/app"), before);
}

// A settings file that is no plain file (a named pipe, a link to settings that name the own
// folder) is reported and never waited on or followed: nothing is cleaned.
TEST_F(CindelProgramTest, ASettingsFileThatIsNotAPlainFileCleansNothing)
{
    const QString own = m_root + "/home/.local/share/Brevix";
    Touch(own + "/QtWebEngine/Default/Cache/index");
    const struct
    {
        const char* what;
        std::function<void(const QString&)> plant;
    } cases[] = {
        {"a named pipe",
         [](const QString& path) {
             QFile::remove(path);
             // Opening a pipe for reading would block until a writer appears, so a reader that
             // waits on it makes Run time out.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
         }},
        {"a link",
         [this](const QString& path) {
             const QString elsewhere = m_root + "/linked-setting.ini";
             QFile::remove(elsewhere);
             // The link leads to a genuine settings file naming the own folder, so only refusing
             // the link keeps the cache intact.
             ASSERT_TRUE(QFile::rename(path, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, path));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's pipe or link before Run writes fresh settings.
        QFile::remove(m_root + "/app/config/setting.ini");
        QString errors;
        EXPECT_EQ(Run(own, &errors, c.plant), 1);
        EXPECT_TRUE(errors.contains("Settings not read")) << errors.toStdString();
        // The cache file being present proves nothing was cleaned.
        EXPECT_TRUE(QFile::exists(own + "/QtWebEngine/Default/Cache/index"));
    }
}

} // namespace
