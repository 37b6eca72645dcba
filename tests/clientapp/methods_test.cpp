/*
 * Tests the methods a page calls on the client, sent through WindowFixture::Result by name with
 * JSON parameters, and the ChosenPaths rules that decide where a page may write. PresetChooser
 * takes the file dialogs' place for its lifetime, answering with a preset path and keeping where
 * each dialog started; UrlCatcher takes over opening http and https addresses. A path becomes
 * writable only through the user's choices: a file chosen for saving, a folder chosen, or a line
 * of the grants file read by Configure. ClientMethods clears the choices before and after each
 * test, and tests that point ChosenPaths at temporary folders point it back at the app folder and
 * default grants file at their end.
 */
#include "chosenpaths.h"
#include "filechooser.h"
#include "speechservice.h"
#include "ttssetting.h"
#include "windowfixture.h"

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>
#include <registmodule.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTextToSpeech>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Answers the file dialogs with preset paths and keeps where each started.
class PresetChooser : public IFileChooser, public QObject
{
public:
    // Dialogs go to this object only while it lives; its destructor sets the current chooser back
    // to none.
    PresetChooser() { FileChoosers::SetCurrent(this); }
    ~PresetChooser() override { FileChoosers::SetCurrent(nullptr); }

    QString ChooseDir(QWidget*, const QString&, const QString& start) override
    {
        starts << start;
        return answer;
    }
    QString ChooseFile(QWidget*, const QString&, const QString& start, const QString&) override
    {
        starts << start;
        return answer;
    }
    // Keeps the proposed path, folder and name together, which is what
    // TheProposedSaveNameNeverLeavesTheSaveFolder compares.
    QString SaveFile(QWidget*, const QString&, const QString& proposed, const QString&) override
    {
        starts << proposed;
        return answer;
    }

    // An empty answer stands for a cancelled dialog.
    QString answer;
    QStringList starts;
};

// Takes the desktop's URL opening for http and https.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher()
    {
        // The handler is called by slot name, which needs Q_OBJECT and the moc file included at
        // the end.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }
};

Json::Value Params(const char* text)
{
    Json::Value value;
    // The parse result is not checked; every text passed here is a fixed literal.
    Json::Reader().parse(text, value);
    return value;
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    // "(missing)" keeps an unreadable or absent file apart from an empty one in comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class ClientMethods : public ::testing::Test
{
protected:
    // The page is loaded fresh for every test, with no choices left from an earlier one.
    void SetUp() override
    {
        ChosenPaths::Instance().Clear();
        m_fixture.LoadBlank();
    }
    void TearDown() override { ChosenPaths::Instance().Clear(); }

    // Builds the writeFileToDevice call: "append" true adds to the file, false replaces its
    // content; the tests expect true only when the write took place.
    Json::Value Write(const QString& path, const char* item, bool append)
    {
        Json::Value params(Json::objectValue);
        params["fileName"] = path.toStdString();
        params["item"] = item;
        params["append"] = append;
        return m_fixture.Result("writeFileToDevice", params);
    }

    WindowFixture m_fixture;
};

TEST_F(ClientMethods, AppArgsComeBackUnchanged)
{
    const Json::Value args = m_fixture.Result("getAppArgs", Json::Value(Json::objectValue));
    EXPECT_EQ(args, Params(R"({"ip":"","Hf":true})"));
}

TEST_F(ClientMethods, BackgroundColourIsRedInTheLowByte)
{
    struct Case
    {
        int color;
        bool async;
        const char* style;
    };
    // The colour is read as 0xBBGGRR: 0x0A141E gives red 0x1E = 30, green 0x14 = 20, blue 0x0A =
    // 10, hence rgb(30,20,10), and 255 is pure red; 0 brings back the background image instead.
    for (const Case& c : {Case{255, false, "QWidget{background:rgb(255,0,0);}"},
                          Case{0x0A141E, true, "QWidget{background:rgb(30,20,10);}"},
                          Case{0, false, "QWidget{background-image:url(:/toolbaricon/background.png);}"}}) {
        Json::Value params(Json::objectValue);
        params["color"] = c.color;
        EXPECT_EQ(m_fixture.Result("setBackgroundColor", params, c.async), Json::Value(true)) << c.color;
        EXPECT_EQ(m_fixture.Window().BackgroundWidget()->styleSheet(), QString::fromLatin1(c.style));
    }
}

TEST_F(ClientMethods, FilesAreWrittenOnlyWhereTheUserChose)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));
    const QString other = dir.filePath(QStringLiteral("other.txt"));

    // Before any choice nothing is granted, and the refused write creates no file.
    EXPECT_EQ(Write(chosen, "x", false), Json::Value(false));
    EXPECT_FALSE(QFile::exists(chosen));

    chooser.answer = chosen;
    // The save dialog's answer comes back to the page and grants that one file for writing.
    EXPECT_EQ(m_fixture.Result("FSSaveFile", Params(R"({"fileName":"chosen.txt","ext":""})")),
              Json::Value(chosen.toStdString()));
    EXPECT_EQ(Write(chosen, "first", false), Json::Value(true));
    EXPECT_EQ(Write(chosen, " second", true), Json::Value(true));
    // An append adds to the content; a write without append replaces it, as the next two lines
    // show.
    EXPECT_EQ(Content(chosen), QByteArray("first second"));
    EXPECT_EQ(Write(chosen, "new", false), Json::Value(true));
    EXPECT_EQ(Content(chosen), QByteArray("new"));

    Json::Value create(Json::objectValue);
    create["fileName"] = chosen.toStdString();
    // Creating a file that already exists answers true and leaves its content as it was.
    EXPECT_EQ(m_fixture.Result("creatFileToDevice", create), Json::Value(true));
    EXPECT_EQ(Content(chosen), QByteArray("new"));

    // The chosen file grants that file only: nothing new beside it, nothing elsewhere.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("other.txt"));
    // Refused in turn: a file in another folder, a file there reached through "sub/..", and the
    // client's own settings file.
    for (const QString& refused : {outside, elsewhere.filePath(QStringLiteral("sub/../other.txt")),
                                   AppFolder::SettingsFile(QStringLiteral("setting"))}) {
        EXPECT_EQ(Write(refused, "x", false), Json::Value(false)) << refused.toStdString();
        create["fileName"] = refused.toStdString();
        EXPECT_EQ(m_fixture.Result("creatFileToDevice", create), Json::Value(false));
    }
    EXPECT_FALSE(QFile::exists(outside));
    // A file beside the chosen one, in the same folder, stays refused.
    EXPECT_EQ(Write(other, "beside", false), Json::Value(false));
    EXPECT_FALSE(QFile::exists(other));
}

// An append that fails part way (a full disk, a size limit) is taken back: the chosen file
// keeps its length and content, and the page is told false.
TEST_F(ClientMethods, AFailedAppendLeavesTheChosenFileAsItWas)
{
    enum class Limit { FullDisk, SizeLimit };
    PresetChooser chooser;
    // The appended 12 KiB is more than the 8 KiB either limit leaves, so the append must fail part
    // way.
    const QByteArray original("sixteen bytes..\n");
    const std::string text(12 * 1024, 'p');
    for (const Limit limit : {Limit::FullDisk, Limit::SizeLimit}) {
        SCOPED_TRACE(limit == Limit::FullDisk ? "full disk" : "size limit");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        bool mounted = false;
        if (limit == Limit::FullDisk) {
            // A small file system of its own: only root may make one.
            mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") == 0;
            if (!mounted) {
                std::printf("full disk: not run (no file system of its own can be made here)\n");
                // Without that file system the full-disk case is skipped with a note printed, and
                // only the size-limit case runs.
                continue;
            }
        }
        const QString chosen = folder + QStringLiteral("/chosen.txt");
        chooser.answer = chosen;
        // Grants the chosen file; the reply is not needed here.
        m_fixture.Result("FSSaveFile", Params(R"({"fileName":"chosen.txt","ext":""})"));
        ASSERT_EQ(Write(chosen, original.constData(), false), Json::Value(true));
        Json::Value appended;
        if (limit == Limit::FullDisk) {
            // Filled up but for 8 KiB: the append starts and then finds the disk full.
            const QByteArray filler = QFile::encodeName(folder + QStringLiteral("/filler"));
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'f');
            // Writes 4 KiB blocks until write no longer writes anything, that is until the 64 KiB
            // file system is full.
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            struct stat info {};
            ASSERT_EQ(::fstat(fd, &info), 0);
            // Shortening the filler by 8192 bytes frees about that much room for the append.
            ASSERT_EQ(::ftruncate(fd, info.st_size - 8192), 0);
            ::close(fd);
            appended = Write(chosen, text.c_str(), true);
        } else {
            // The process may make no file larger than 8 KiB while the append runs.
            struct rlimit before {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            // Ignoring SIGXFSZ makes a write over the limit fail with an error instead of ending
            // the test process.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = before;
            // Only the soft limit is lowered, so the earlier limit can be set back right after the
            // append.
            small.rlim_cur = 8192;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            appended = Write(chosen, text.c_str(), true);
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        }
        EXPECT_EQ(appended, Json::Value(false));
        // Both limits must leave the file exactly as first written, 16 bytes, not followed by any
        // part of the text.
        EXPECT_EQ(Content(chosen), original);
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
}

// The page proposes the name of a file to save; the dialog opens in the save-file folder with
// a bare name only, whatever the page sent.
TEST_F(ClientMethods, TheProposedSaveNameNeverLeavesTheSaveFolder)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    // This first save sets the save folder to the temporary folder that the answered file is in.
    chooser.answer = dir.filePath(QStringLiteral("first.txt"));
    m_fixture.Result("FSSaveFile", Params(R"({"fileName":"first.txt","ext":""})"));
    const QString folder = QFileInfo(chooser.answer).absolutePath();
    chooser.answer.clear();  // cancelled from here on

    struct Case
    {
        std::string proposed;
        QString name;  // what the dialog offers
    };
    // Only a bare, ordinary name is offered: a separator of either kind, a parent step, an
    // absolute path, a leading dot or an embedded NUL leaves the name empty, so the dialog starts
    // at the folder followed by "/". The length 15 keeps the bytes after the NUL in the string.
    const Case cases[] = {
        {"report.xls", QStringLiteral("report.xls")},
        {"../../elsewhere/evil.sh", QString()},
        {"/etc/evil.sh", QString()},
        {"sub/evil.sh", QString()},
        {"sub\\evil.sh", QString()},
        {"..", QString()},
        {".bashrc", QString()},
        {std::string("ok.txt\0/../../x", 15), QString()},
    };
    for (const Case& c : cases) {
        Json::Value params(Json::objectValue);
        params["fileName"] = c.proposed;
        params["ext"] = "";
        EXPECT_EQ(m_fixture.Result("FSSaveFile", params), Json::Value("")) << c.proposed;
        // Each call must have opened the dialog, even when the proposed name was discarded.
        ASSERT_FALSE(chooser.starts.isEmpty());
        EXPECT_EQ(chooser.starts.last(), folder + QLatin1Char('/') + c.name) << c.proposed;
    }
}

// The grants file is read strictly: a damaged or widened line grants nothing, a sound one
// comes back after a restart.
TEST_F(ClientMethods, TheGrantsFileGrantsOnlyWhatItHoldsExactly)
{
    QTemporaryDir program, grants, kept;
    ASSERT_TRUE(QDir(kept.path()).mkpath(QStringLiteral("sub")));
    // Canonical, with links resolved, since only a line naming the folder in exactly this form
    // grants it.
    const QString folder = QFileInfo(kept.path()).canonicalFilePath();
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QString grantsFile = grants.filePath(QStringLiteral("chosen-folders"));
    struct Case
    {
        QByteArray line;
        QString asked;  // a folder asked about
        bool grants;
    };
    // The NUL case is built with an explicit length of 4 so that the NUL stays in the line,
    // between "D /" and the folder.
    const Case cases[] = {
        {"D " + folder.toUtf8(), folder, true},
        {"D " + folder.toUtf8() + "/", folder, false},
        {"D " + folder.toUtf8() + "/sub/..", folder, false},
        {"D " + folder.toUtf8() + "/./sub", folder + QStringLiteral("/sub"), false},
        {QByteArray("D /\0", 4) + folder.toUtf8(), QStringLiteral("/tmp"), false},
        {QByteArray("D /"), QStringLiteral("/tmp"), false},
        {"D " + home.toUtf8(), home, false},
        {"D relative/path", folder, false},
        {"F " + folder.toUtf8() + "/file.txt", folder, false},  // a file grants no folder
    };
    for (const Case& c : cases) {
        QFile file(grantsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.line + '\n');
        file.close();
        // Configure reads the grants file again, standing for a start of the client with that
        // file.
        ChosenPaths::Instance().Configure(program.path(), grantsFile);
        EXPECT_EQ(ChosenPaths::Instance().MayWriteIn(c.asked), c.grants) << c.line.toStdString();
    }
    // Points the shared ChosenPaths back at the client's own folder and grants file for the tests
    // that follow.
    ChosenPaths::Instance().Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
}

// Only a plain file with one name is taken as the grants file: one that is a link, or a second
// name of a file elsewhere, grants nothing, even when what it reaches holds a sound grant.
TEST_F(ClientMethods, AGrantsFileThatIsNotAPlainFileWithOneNameGrantsNothing)
{
    QTemporaryDir program, grants, elsewhere, kept;
    const QString folder = QFileInfo(kept.path()).canonicalFilePath();
    const QString grantsFile = grants.filePath(QStringLiteral("chosen-folders"));
    const QString other = elsewhere.filePath(QStringLiteral("grants"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("D " + folder.toUtf8() + '\n');
    file.close();
    // The same content reaches the grants name three ways; only the copy, a plain file with one
    // name, grants. The hard link gives the file a second name, so its link count is two.
    const struct
    {
        const char* name;
        std::function<bool()> place;
        bool grants;
    } cases[] = {
        {"a copy", [&] { return QFile::copy(other, grantsFile); }, true},
        {"a link", [&] { return QFile::link(other, grantsFile); }, false},
        {"a second name",
         [&] { return ::link(QFile::encodeName(other).constData(), QFile::encodeName(grantsFile).constData()) == 0; },
         false},
    };
    for (const auto& c : cases) {
        // Removed first, since copy and both kinds of link fail when the name already exists.
        QFile::remove(grantsFile);
        ASSERT_TRUE(c.place()) << c.name;
        ChosenPaths::Instance().Configure(program.path(), grantsFile);
        EXPECT_EQ(ChosenPaths::Instance().MayWriteIn(folder), c.grants) << c.name;
    }
    ChosenPaths::Instance().Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
}

// Neither the home folder nor "/" nor any folder above the home folder is ever a root, however
// it would become one: as the desktop's download folder, as a folder chosen, as a grants line.
// A folder beside the home folder (another user's home) is reached through none of them.
TEST_F(ClientMethods, NoFolderHoldingTheHomeFolderIsEverARoot)
{
    PresetChooser chooser;
    QTemporaryDir top, program, grants;
    // Canonical, so the fake home and its neighbours match the resolved paths the checks use.
    const QString users = QFileInfo(top.path()).canonicalFilePath() + QStringLiteral("/users");
    const QString home = users + QStringLiteral("/me");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/bin")));
    ASSERT_TRUE(QDir().mkpath(users + QStringLiteral("/other")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.qttest/config")));
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points into the temporary folder, so home, its parent and its grandparent are all
    // folders the test made; it is set back at the end.
    qputenv("HOME", QFile::encodeName(home));
    const QString grantsFile = grants.filePath(QStringLiteral("chosen-folders"));
    enum class Way { DownloadFolder, ChosenFolder, GrantsLine };
    const struct
    {
        const char* what;
        Way way;
        QString folder;
    } cases[] = {
        {"home's parent as the download folder", Way::DownloadFolder, QStringLiteral("$HOME/..")},
        {"home's grandparent as the download folder", Way::DownloadFolder, QStringLiteral("$HOME/../..")},
        {"home's parent chosen", Way::ChosenFolder, users},
        {"home chosen", Way::ChosenFolder, home},
        {"home's parent as a grants line", Way::GrantsLine, users},
        {"home's grandparent as a grants line", Way::GrantsLine, QFileInfo(users).path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The desktop's folders as the user set them (where the tests' settings are read).
        QFile dirs(home + QStringLiteral("/.qttest/config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Only the download-folder cases write a line; in the others the file is empty and sets no
        // download folder.
        if (c.way == Way::DownloadFolder)
            dirs.write("XDG_DOWNLOAD_DIR=\"" + c.folder.toUtf8() + "\"\n");
        dirs.close();
        QFile file(grantsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (c.way == Way::GrantsLine)
            file.write("D " + c.folder.toUtf8() + '\n');
        file.close();
        ChosenPaths::Instance().Configure(program.path(), grantsFile);
        if (c.way == Way::ChosenFolder) {
            chooser.answer = c.folder;
            m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
        }
        // Every way must leave all four refused: the folder holding home, home and a folder inside
        // it, and the other user's home beside it.
        for (const QString& asked : {users, home, home + QStringLiteral("/bin"), users + QStringLiteral("/other")})
            EXPECT_FALSE(ChosenPaths::Instance().MayWriteIn(asked)) << asked.toStdString();
        EXPECT_EQ(Write(home + QStringLiteral("/new.txt"), "x", false), Json::Value(false));
        EXPECT_FALSE(QFile::exists(home + QStringLiteral("/new.txt")));
        // Clears the session's choices so the next case starts with none.
        ChosenPaths::Instance().Clear();
    }
    qputenv("HOME", oldHome);
    ChosenPaths::Instance().Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
}

// A grants file the strict reader refuses (a link, one too large) grants nothing, and a choice
// made afterwards never replaces it: the earlier grants it may hold and the user's link stay.
// The choice holds for the session.
TEST_F(ClientMethods, ARefusedGrantsFileIsNeverReplacedByTheNextChoice)
{
    PresetChooser chooser;
    QTemporaryDir program, grants, elsewhere, earlier, chosen;
    const QString grantsFile = grants.filePath(QStringLiteral("chosen-folders"));
    const QString target = elsewhere.filePath(QStringLiteral("grants"));
    // The line a grant would need, made from the canonical path, so a refusal comes from the
    // file's form and not from its text.
    const QByteArray earlierLine = "D " + QFileInfo(earlier.path()).canonicalFilePath().toUtf8() + '\n';
    const struct
    {
        const char* what;
        std::function<bool()> place;
    } cases[] = {
        {"a link",
         [&] {
             QFile file(target);
             // The comma closes the file, flushing the line, before the link to it is made.
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(earlierLine) > 0 &&
                    (file.close(), QFile::link(target, grantsFile));
         }},
        {"larger than the bound",
         [&] {
             QFile file(grantsFile);
             // The earlier line followed by 1 MiB plus one byte of newlines.
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(earlierLine) > 0 &&
                    file.write(QByteArray((1 << 20) + 1, '\n')) > 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(grantsFile);
        ASSERT_TRUE(c.place());
        // In the link case this reads through the link, so it holds the target's content.
        const QByteArray before = Content(grantsFile);
        ChosenPaths::Instance().Configure(program.path(), grantsFile);
        EXPECT_FALSE(ChosenPaths::Instance().MayWriteIn(QFileInfo(earlier.path()).canonicalFilePath()));
        chooser.answer = chosen.path();
        m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
        // The choice still grants for the session, though the grants file was left alone.
        EXPECT_TRUE(ChosenPaths::Instance().MayWriteIn(QFileInfo(chosen.path()).canonicalFilePath()));
        EXPECT_EQ(Content(grantsFile), before);
        // The link must still be a link, not a file written in its place.
        EXPECT_EQ(QFileInfo(grantsFile).isSymLink(), std::string(c.what) == "a link");
        EXPECT_EQ(Content(target), earlierLine);  // what the link reaches, untouched
    }
    QFile::remove(grantsFile);
    ChosenPaths::Instance().Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
}

TEST_F(ClientMethods, AChosenFolderAllowsTheFilesInside)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("a/b"));
    chooser.answer = dir.filePath(QStringLiteral("a/b"));
    EXPECT_EQ(m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue)),
              Json::Value(chooser.answer.toStdString()));

    // Inside the chosen folder a new file may be written; a path climbing out with "..", the
    // folder itself and a link inside it pointing out are refused.
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("a/b/log.txt")), "in", false), Json::Value(true));
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("a/b/../escape.txt")), "out", false), Json::Value(false));
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("a/b")), "dir", false), Json::Value(false));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("a/outside.txt")), dir.filePath(QStringLiteral("a/b/link.txt"))));
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("a/b/link.txt")), "via link", false), Json::Value(false));
    // The link's target did not exist, and the refused write did not create it.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a/outside.txt"))));

    // The next folder dialog opens in the chosen folder's parent; a cancelled
    // one answers "" and changes nothing.
    chooser.answer.clear();
    EXPECT_EQ(m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue), true), Json::Value(""));
    EXPECT_EQ(chooser.starts.last(), dir.filePath(QStringLiteral("a")));
}

// A dialog never opens in a folder that is gone (a fresh machine has no desktop folder; a
// remembered folder may be removed): it opens in the home folder instead.
TEST_F(ClientMethods, DialogsOpenInAFolderThatExists)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("a/b"));
    chooser.answer = dir.filePath(QStringLiteral("a/b/file.txt"));
    // Creates the file the answer names, so the choose-file dialog answers with an existing file.
    QFile(chooser.answer).open(QIODevice::WriteOnly);
    m_fixture.Result("FSChooseFile", Params(R"({"ext": ""})"));
    m_fixture.Result("FSSaveFile", Params(R"({"fileName": "x.txt", "ext": ""})"));
    chooser.answer = dir.filePath(QStringLiteral("a/b"));
    m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
    chooser.answer.clear();
    // Removing "a" takes away every folder the three dialogs could remember.
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("a"))).removeRecursively());
    // Cleared so that only the three dialogs below are counted.
    chooser.starts.clear();
    m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
    m_fixture.Result("FSChooseFile", Params(R"({"ext": ""})"));
    m_fixture.Result("FSSaveFile", Params(R"({"fileName": "x.txt", "ext": ""})"));
    ASSERT_EQ(chooser.starts.size(), 3);
    EXPECT_EQ(chooser.starts[0], QDir::homePath());
    EXPECT_EQ(chooser.starts[1], QDir::homePath());
    // The save dialog starts with the proposed name joined to the home folder.
    EXPECT_EQ(chooser.starts[2], QDir::homePath() + QStringLiteral("/x.txt"));
}

// "FSChooseFile" with a folder opens there while it names a folder by an absolute path;
// anything else leaves the dialog where it would open without one.
TEST_F(ClientMethods, TheOpenDialogStartsInTheFolderThePageNames)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("video"));
    const QString video = dir.filePath(QStringLiteral("video"));
    QFile(dir.filePath(QStringLiteral("plain.txt"))).open(QIODevice::WriteOnly);
    struct Case {
        QString folder;
        QString start;
    };
    // A trailing slash and "video/../video" still name the video folder; an empty, relative,
    // missing or non-folder path falls back to the home folder, where the dialog opens without
    // one.
    const Case cases[] = {
        {video, video},
        {video + QStringLiteral("/"), video},
        {dir.filePath(QStringLiteral("video/../video")), video},
        {QString(), QDir::homePath()},
        {QStringLiteral("video"), QDir::homePath()},
        {dir.filePath(QStringLiteral("missing")), QDir::homePath()},
        {dir.filePath(QStringLiteral("plain.txt")), QDir::homePath()},
    };
    for (const Case& c : cases) {
        chooser.starts.clear();
        Json::Value params(Json::objectValue);
        params["ext"] = "Recordings (*.rkv)";
        params["folder"] = c.folder.toStdString();
        EXPECT_EQ(m_fixture.Result("FSChooseFile", params), Json::Value("")) << c.folder.toStdString();
        ASSERT_EQ(chooser.starts.size(), 1) << c.folder.toStdString();
        EXPECT_EQ(chooser.starts[0], c.start) << c.folder.toStdString();
    }
}

// The modules ask the same rule through the host context: a chosen folder takes new files,
// and only a file chosen for saving may be replaced, for them too.
TEST_F(ClientMethods, ModulesReachTheChosenPathsThroughTheHost)
{
    // The write policy the modules use, found in the bridge's context by its type name.
    auto policy = Foundation::QueryHostService<Foundation::IWritePolicy>(m_fixture.Window().Bridge()->Context(),
                                                                         Foundation::TypeName::IWritePolicy);
    ASSERT_TRUE(policy);
    PresetChooser chooser;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("chosen"));
    const std::string inside = dir.filePath(QStringLiteral("chosen/x.txt")).toStdString();
    EXPECT_FALSE(policy->IsWritable(inside));
    chooser.answer = dir.filePath(QStringLiteral("chosen"));
    m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
    const std::string real = QFileInfo(dir.filePath(QStringLiteral("chosen"))).canonicalFilePath().toStdString();
    EXPECT_TRUE(policy->MayWriteIn(real));
    // The chosen folder admits new files, yet IsWritable stays false for a given file until that
    // file itself is chosen for saving.
    EXPECT_FALSE(policy->IsWritable(inside));
    chooser.answer = QString::fromStdString(inside);
    m_fixture.Result("FSSaveFile", Params(R"({"fileName":"x.txt","ext":""})"));
    EXPECT_TRUE(policy->IsWritable(inside));
    // The grant is that one file: its neighbour, the same name reached through "..", and a file in
    // the home folder are refused.
    EXPECT_FALSE(policy->IsWritable(dir.filePath(QStringLiteral("chosen/y.txt")).toStdString()));
    EXPECT_FALSE(policy->IsWritable(dir.filePath(QStringLiteral("chosen/../x.txt")).toStdString()));
    EXPECT_FALSE(policy->IsWritable(QDir::homePath().toStdString() + "/.bashrc"));
}

// A file chosen to be opened is read, never written: the page cannot truncate it.
TEST_F(ClientMethods, AFileChosenForOpeningGrantsNoWriting)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    const QString opened = dir.filePath(QStringLiteral("recording.rkv"));
    {
        QFile file(opened);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("user data");
    }
    chooser.answer = opened;
    EXPECT_EQ(m_fixture.Result("FSChooseFile", Params(R"({"ext":""})")), Json::Value(opened.toStdString()));
    // An empty write without append would still cut the file to nothing; it is refused and the
    // content stays.
    EXPECT_EQ(Write(opened, "", false), Json::Value(false));
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("beside.txt")), "x", false), Json::Value(false));
    EXPECT_EQ(Content(opened), QByteArray("user data"));
}

// A named pipe, a link or a folder where the page's file is: refused at once, nothing waits.
TEST_F(ClientMethods, OnlyRegularFilesAreWrittenAndNothingBlocks)
{
    PresetChooser chooser;
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.txt"));
    // A FIFO: opening it for writing with no reader would block, so a write that opened it would
    // stall the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    // A dangling link: target.txt does not exist, and must still not exist at the end.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target.txt")), dir.filePath(QStringLiteral("link.txt"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // The whole temporary folder is chosen, so only the kind of file can refuse these paths.
    chooser.answer = dir.path();
    m_fixture.Result("FSChooseDir", Json::Value(Json::objectValue));
    for (const char* name : {"pipe.txt", "link.txt", "sub"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        for (const bool append : {false, true})
            EXPECT_EQ(Write(path, "x", append), Json::Value(false)) << name;
        Json::Value create(Json::objectValue);
        create["fileName"] = path.toStdString();
        EXPECT_EQ(m_fixture.Result("creatFileToDevice", create), Json::Value(false)) << name;
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("target.txt"))));
    // A plain new file in the same folder is still accepted.
    EXPECT_EQ(Write(dir.filePath(QStringLiteral("new.txt")), "new", false), Json::Value(true));
    EXPECT_EQ(Content(dir.filePath(QStringLiteral("new.txt"))), QByteArray("new"));
}

// Where a page may create files, by the client's rule over its program folder, the grants
// file and the user's choices; a choice survives a restart (the grants file read again).
TEST_F(ClientMethods, PagesWriteOnlyInTheUsersFolders)
{
    QTemporaryDir program, home, chosen, grants;
    const QString grantsFile = grants.filePath(QStringLiteral("settings/chosen-folders"));
    // Of these subfolders only video, pictures and download, with what lies below it, take files.
    for (const char* sub : {"video", "pictures", "download/a", "config", "language", "res"})
        ASSERT_TRUE(QDir(program.path()).mkpath(QString::fromLatin1(sub)));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".config/autostart")));
    ASSERT_TRUE(QDir(chosen.path()).mkpath(QStringLiteral("deeper/.hidden")));
    // A link inside the chosen folder that leads to the fake home.
    ASSERT_TRUE(QFile::link(home.path(), chosen.filePath(QStringLiteral("tohome"))));

    ChosenPaths& paths = ChosenPaths::Instance();
    paths.Configure(program.path(), grantsFile);
    paths.AllowFolder(chosen.path());
    paths.AllowFolder(grants.path());  // holds the grants file: still never writable
    paths.AllowFolder(program.path());  // the program folder: only its three subfolders
    // Configure reads the grants file back, so the cases below test what the choices left in it.
    paths.Configure(program.path(), grantsFile);  // a restart

    struct Case
    {
        QString folder;
        bool allowed;
    };
    // Canonical paths, so "tohome" becomes the home folder it leads to.
    const auto real = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
    const Case cases[] = {
        {real(program.filePath(QStringLiteral("video"))), true},
        {real(program.filePath(QStringLiteral("pictures"))), true},
        {real(program.filePath(QStringLiteral("download/a"))), true},
        {real(program.path()), false},
        {real(program.filePath(QStringLiteral("config"))), false},
        {real(program.filePath(QStringLiteral("language"))), false},
        {real(chosen.path()), true},
        {real(chosen.filePath(QStringLiteral("deeper"))), true},
        {real(chosen.filePath(QStringLiteral("deeper/.hidden"))), false},
        {real(chosen.filePath(QStringLiteral("tohome"))), false},  // resolved: the home folder
        {real(home.filePath(QStringLiteral(".config/autostart"))), false},
        {real(grants.path()), true},  // chosen; the grants file is in its "settings"
        {real(grants.path()) + QStringLiteral("/settings"), false},
        {QStringLiteral("config"), false},
        {QStringLiteral("/"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths.MayWriteIn(c.folder), c.allowed) << c.folder.toStdString();
    paths.Clear();
    paths.Configure(AppFolder::Path(), ChosenPaths::DefaultGrantsFile());
}

TEST_F(ClientMethods, OnlyWebAddressesOpenInTheBrowser)
{
    UrlCatcher catcher;
    struct Case
    {
        const char* url;
        bool opened;
    };
    // Only http and https reach the catcher, two of the five; file, javascript and empty addresses
    // answer false.
    for (const Case& c : {Case{"http://10.0.0.5/help", true}, Case{"https://10.0.0.5", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"", false}}) {
        Json::Value params(Json::objectValue);
        params["url"] = c.url;
        EXPECT_EQ(m_fixture.Result("openUrlByBrowser", params, true), Json::Value(c.opened)) << c.url;
    }
    EXPECT_EQ(catcher.opened.size(), 2);
}

TEST_F(ClientMethods, SpeechFollowsTheSpeechSettings)
{
    // The expected answers depend on whether the flite engine is present: speech is switched on
    // only when it is, and "say" answers true only then.
    const bool flite = QTextToSpeech::availableEngines().contains(QStringLiteral("flite"));
    {
        QSettings settings(AppFolder::SettingsFile(QStringLiteral("ttsSettings")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("TTS/engine"), QStringLiteral("flite"));
        settings.setValue(QStringLiteral("TTS/enable"), flite ? int(Qt::Checked) : int(Qt::Unchecked));
    }
    // Spoken when speech is on and the settings are closed; never while they are open.
    EXPECT_EQ(m_fixture.Result("say", Params(R"({"text":"hello"})")), Json::Value(flite));
    EXPECT_EQ(m_fixture.Result("say", Params(R"({"text":"hello","seconds":3})"), true), Json::Value(flite));
    // stopSay answers the string "null", not a JSON null.
    EXPECT_EQ(m_fixture.Result("stopSay", Json::Value(Json::objectValue)), Json::Value("null"));
    m_fixture.Window().ShowTTSSettings();
    EXPECT_EQ(m_fixture.Result("say", Params(R"({"text":"hello"})")), Json::Value(false));
    EXPECT_EQ(m_fixture.Result("say", Params(R"({"text":"hello","seconds":0})")), Json::Value(false));
    // Closes the settings dialog the previous call opened.
    m_fixture.Window().Speech()->existingDialog()->close();

    // A "seconds" given as a string matches no form of the method: the call gets no reply value,
    // and the page is told the method does not exist.
    EXPECT_EQ(m_fixture.Result("say", Params(R"({"text":"hello","seconds":"3"})")), Json::Value("no reply"));
    EXPECT_TRUE(m_fixture.Replies().last().startsWith(QStringLiteral("Method not exist:")));
}

TEST(MainWindowStart, GeometryFromTheCommandLine)
{
    struct Case
    {
        const char* position;
        const char* width;
        QRect geometry;
    };
    // The position text "[x,y,w,h]" sets the geometry; a width that is not a number falls back to
    // 800 by 600 at 50,50.
    for (const Case& c : {Case{"[10,20,1024,768]", nullptr, QRect(10, 20, 1024, 768)},
                          Case{nullptr, "abc", QRect(50, 50, 800, 600)}}) {
        QTemporaryDir folder;
        // The app folder is a fresh temporary folder for each case and is set back to empty
        // afterwards.
        AppFolder::Set(folder.path());
        Json::Value args(Json::objectValue);
        args["ip"] = "";
        args["Hf"] = true;
        if (c.position != nullptr)
            args["position"] = c.position;
        if (c.width != nullptr)
            args["width"] = c.width;
        MainWindow window(QString(), true, 4, args);
        EXPECT_EQ(window.geometry(), c.geometry);
        // The keys the updaters read are written at every start.
        QSettings settings(AppFolder::SettingsFile(QStringLiteral("setting")), QSettings::IniFormat);
        // startEXE must be the app folder joined with pName, both read from the same settings
        // file.
        EXPECT_EQ(settings.value(QStringLiteral("App/startEXE")).toString(),
                  folder.path() + QLatin1Char('/') + settings.value(QStringLiteral("App/pName")).toString());
        AppFolder::Set(QString());
    }
}

TEST(MainWindowStart, CompatibilityModeTurnsGpuDecodingOff)
{
    WindowFixture fixture;
    QSettings config(AppFolder::SettingsFile(QStringLiteral("baseConfig")), QSettings::IniFormat);
    // GPU decoding is switched on and saved before the page loads.
    config.setValue(QStringLiteral("Config/GPU_ENABLE"), true);
    config.sync();
    fixture.LoadBlank();
    // Syncing again reads back what the window wrote meanwhile, so the value checked is the stored
    // one.
    config.sync();
    EXPECT_FALSE(config.value(QStringLiteral("Config/GPU_ENABLE")).toBool());
}

}  // namespace

#include "methods_test.moc"
