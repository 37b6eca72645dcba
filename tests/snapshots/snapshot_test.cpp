// Snapshots against recording fakes: file names and folders, formats, series through a
// hand-fired timer, failures, host-draws mode and the inline picture.

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "fakes.h"

namespace snaptest {
namespace {

// Splits a file name into name, window, 14-digit time and extension; the greedy first group keeps
// hyphens in the name, because only the last "-digits_" is split off.
const QRegularExpression kStamped(QStringLiteral("^(.*)-(\\d+)_(\\d{14})\\.(\\w+)$"));

QStringList FilesIn(const QString& folder)
{
    // Files only, sorted by name; a folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The text as a JSON string literal.
std::string Quoted(const QString& text)
{
    // The JSON writer escapes quotes and backslashes in the path; every trailing newline is
    // removed so the literal can be spliced into request text.
    std::string literal = Foundation::JsonFastText(Json::Value(text.toStdString()));
    while (!literal.empty() && literal.back() == '\n') {
        literal.pop_back();
    }
    return literal;
}

// The picture behind a "data:image/png;base64," answer.
QImage DataUrlPicture(const std::string& answer)
{
    const std::string prefix = "data:image/png;base64,";
    // Any other answer, the empty failure answer included, gives a null image.
    if (answer.compare(0, prefix.size(), prefix) != 0) {
        return QImage();
    }
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(answer.substr(prefix.size()))));
}

bool NearColour(QRgb a, uint32_t b)
{
    // Each of red, green and blue must be within 39, which allows for JPEG or PNG coding and
    // scaling; alpha is ignored.
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 && std::abs(qBlue(a) - qBlue(b)) < 40;
}

TEST_F(SnapTest, FileNameHoldsTheCleanedNameTheWindowAndTheTime)
{
    Load();
    struct Case {
        const char* nameMember;  // JSON text of "name", or null for none
        const char* expected;
    };
    // Slash, colon, star, question mark, quote, angle brackets and bar are removed ("a/b:c" gives
    // "abc"), a backslash is kept, an empty name stays empty, and a missing or non-string name
    // gives "Unknown".
    const Case cases[] = {
        {R"("gate")", "gate"},
        {R"("a/b:c")", "abc"},
        {R"("x*y?z\"<w>|v")", "xyzwv"},
        {R"("back\\slash")", "back\\slash"},
        {R"("")", ""},
        {nullptr, "Unknown"},
        {"17", "Unknown"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, named by its index, so that each folder holds exactly one
        // file.
        const QString folder = Folder() + "/" + QString::number(&c - cases);
        std::string element = "{\"winID\":3,\"ManulSnapNum\":1,\"ManulSnapPath\":" + Quoted(folder);
        if (c.nameMember != nullptr) {
            element += std::string(",\"name\":") + c.nameMember;
        }
        element += "}";
        // The times are fixed-width yyyyMMddhhmmss strings, so plain string comparison orders
        // them, and the name's stamp must lie between the two.
        const QString before = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
        EXPECT_EQ(CallSnapshot("[" + element + "]"), Json::Value(true));
        const QString after = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");

        const QStringList files = FilesIn(folder);
        ASSERT_EQ(files.size(), 1) << element;
        const QRegularExpressionMatch match = kStamped.match(files[0]);
        ASSERT_TRUE(match.hasMatch()) << files[0].toStdString();
        EXPECT_EQ(match.captured(1).toStdString(), c.expected) << element;
        EXPECT_EQ(match.captured(2), "3");
        EXPECT_GE(match.captured(3), before);
        EXPECT_LE(match.captured(3), after);
        EXPECT_EQ(match.captured(4), "jpg");
        // The fake port's 64x48 picture, decoded as a real image.
        EXPECT_TRUE(QImage(folder + "/" + files[0]).size() == QSize(64, 48)) << "a JPEG picture of the port";
    }
    const std::vector<fakeplay::Capture> captures = fakeplay::Captures();
    ASSERT_EQ(captures.size(), std::size(cases));
    for (const fakeplay::Capture& capture : captures) {
        // As these checks show, window 3 is served by port 7; window 4 uses port 8 further down.
        EXPECT_EQ(capture.port, 7);
        EXPECT_EQ(capture.type, PLAY_PIC_JPEG);
    }
}

TEST_F(SnapTest, FolderComesFromTheElementThenTheSettingsThenTheProgramFolder)
{
    // Set before Load, so the service has the settings path when it starts.
    customer->strings["ManulSnapPath"] = (Folder() + "/settings/deep").toStdString();
    Load();

    // The element's own path wins over the settings, and its missing parent folders are created.
    EXPECT_EQ(CallSnapshot("[{\"winID\":3,\"name\":\"e\",\"ManulSnapPath\":" + Quoted(Folder() + "/own/a/b") + "}]"),
              Json::Value(true));
    EXPECT_EQ(FilesIn(Folder() + "/own/a/b").size(), 1) << "missing folders are made";

    // Without a path in the element, the settings' path is used.
    EXPECT_EQ(CallSnapshot(R"([{"winID":3,"name":"s"}])"), Json::Value(true));
    EXPECT_EQ(FilesIn(Folder() + "/settings/deep").size(), 1);

    // An empty folder, from the page or the settings, means the program's "pictures". Other test
    // programs of the folder may write there meanwhile: only this test's name is counted and
    // removed.
    const QString pictures = QCoreApplication::applicationDirPath() + "/pictures";
    // The name, window 3 and the separator that comes before the time.
    const QString ownName = QStringLiteral("snaptest-default-3_");
    auto own = [&] {
        QStringList files;
        for (const QString& file : FilesIn(pictures)) {
            if (file.startsWith(ownName)) {
                files << file;
            }
        }
        return files;
    };
    // Files already there are noted, so only the new one is counted.
    const QStringList earlier = own();
    EXPECT_EQ(CallSnapshot(R"([{"winID":3,"name":"snaptest-default","ManulSnapPath":""}])"), Json::Value(true));
    QStringList made;
    for (const QString& file : own()) {
        if (!earlier.contains(file)) {
            made << file;
        }
        // All of this test's files, old and new, are removed so none pile up over runs.
        QFile::remove(pictures + "/" + file);
    }
    // rmdir fails on a folder that still holds other programs' files, and those are left alone.
    QDir().rmdir(pictures);  // only when empty
    EXPECT_EQ(made.size(), 1);
}

TEST_F(SnapTest, FormatIndexChoosesTheExtensionAndPictureType)
{
    Load();
    struct Case {
        Json::Value format;
        const char* ext;
        int32_t type;
    };
    // 0 gives jpg, 1 a tiff name but a JPEG capture, 2 and any other number (5, -1) bmp, and a
    // string "2" or no format at all jpg.
    const Case cases[] = {
        {0, "jpg", PLAY_PIC_JPEG},  {1, "tiff", PLAY_PIC_JPEG}, {2, "bmp", PLAY_PIC_BMP},
        {5, "bmp", PLAY_PIC_BMP},   {-1, "bmp", PLAY_PIC_BMP},  {Json::Value("2"), "jpg", PLAY_PIC_JPEG},
        {Json::Value(), "jpg", PLAY_PIC_JPEG},
    };
    for (const Case& c : cases) {
        const QString folder = Folder() + "/" + QString::number(&c - cases);
        Json::Value element(Json::objectValue);
        element["name"] = "f";
        // SnapshotWindow reads its folder from snapshotPath, while the snapshot method reads
        // ManulSnapPath.
        element["snapshotPath"] = folder.toStdString();
        if (!c.format.isNull()) {
            element["format"] = c.format;
        }
        ASSERT_TRUE(grab->SnapshotWindow(3, element)) << c.format;
        // The element comes back rewritten, with the extension text as its format and a width and
        // height of 0.
        EXPECT_EQ(element["format"], Json::Value(c.ext));
        EXPECT_EQ(element["width"], Json::Value(0));
        EXPECT_EQ(element["height"], Json::Value(0));
        const std::string fileName = Foundation::JsonStringOrEmpty(element["fileName"]);
        EXPECT_EQ(QFileInfo(QString::fromStdString(fileName)).suffix().toStdString(), c.ext);
        EXPECT_EQ(QFileInfo(QString::fromStdString(fileName)).path(), folder);
        ASSERT_FALSE(fakeplay::Captures().empty());
        EXPECT_EQ(fakeplay::Captures().back().type, c.type) << c.format;
        // The capture writes beside the reserved name, in the folder as it was judged; the whole
        // picture goes under the name.
        EXPECT_EQ(QFileInfo(QString::fromStdString(fakeplay::Captures().back().path)).fileName(),
                  QFileInfo(QString::fromStdString(fileName)).fileName() + ".part.part");
    }

    // The page cannot choose: "snapshot" always makes "jpg" pictures.
    EXPECT_EQ(CallSnapshot("[{\"winID\":4,\"name\":\"p\",\"format\":2,\"ManulSnapPath\":" + Quoted(Folder() + "/page")
                           + "}]"),
              Json::Value(true));
    const QStringList files = FilesIn(Folder() + "/page");
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(".jpg"));
    // Window 4 maps to port 8, and the "format" member is ignored on this path.
    EXPECT_EQ(fakeplay::Captures().back().port, 8);
    EXPECT_EQ(fakeplay::Captures().back().type, PLAY_PIC_JPEG);
}

TEST_F(SnapTest, PicturesOfOneSecondAreKeptApart)
{
    Load();
    Json::Value element(Json::objectValue);
    element["name"] = "burst";
    element["snapshotPath"] = Folder().toStdString();
    for (int i = 0; i < 3; ++i) {
        // A fresh copy each time, because SnapshotWindow writes into the element it is given.
        Json::Value copy = element;
        ASSERT_TRUE(grab->SnapshotWindow(3, copy));
    }
    const QStringList files = FilesIn(Folder());
    // Three pictures taken within one second share the 14-digit time, yet they must still end up
    // as three separate, non-empty files.
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    for (const QString& file : files) {
        EXPECT_EQ(QFileInfo(Folder() + "/" + file).size() > 0, true) << file.toStdString();
    }
}

TEST_F(SnapTest, FailedPicturesAnswerFalseAndLeaveNoFile)
{
    Load();
    // A file where the folder should be.
    QFile blocker(Folder() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A mode of size 0x0 on port 9 stands for a window that has no picture yet.
    FakeMode noPicture(9, 0, 0);
    players->Show(5, &noPicture);

    struct Case {
        const char* what;
        int winID;
        QString folder;
        int32_t captureResult;
    };
    const Case cases[] = {
        {"window without a mode", 1, Folder() + "/a", 1},
        {"mode without a picture yet", 5, Folder() + "/b", 1},
        {"capture fails", 3, Folder() + "/c", 0},
        {"folder cannot be made", 3, Folder() + "/blocker/sub", 1},
    };
    for (const Case& c : cases) {
        // Only the "capture fails" case sets the library to fail.
        fakeplay::SetCaptureResult(c.captureResult);
        Json::Value element(Json::objectValue);
        element["name"] = "x";
        element["snapshotPath"] = c.folder.toStdString();
        EXPECT_FALSE(grab->SnapshotWindow(c.winID, element)) << c.what;
        // A folder that was never made also lists empty, so this holds for every case.
        EXPECT_TRUE(FilesIn(c.folder).isEmpty()) << c.what;
    }
    // Only the failing capture reached the library.
    ASSERT_EQ(fakeplay::Captures().size(), 1u);
    // The missing mode, the missing picture and the folder failure all stop before any capture is
    // made.
    EXPECT_EQ(fakeplay::Captures()[0].port, 7);
}

TEST_F(SnapTest, WithoutThePlayerFunctionFileSnapshotsFail)
{
    // Removed before Load, so the service starts without the capture function.
    Host().SetFunction("play", "PLAY_CatchPicEx", nullptr);
    Load();
    Json::Value element(Json::objectValue);
    element["snapshotPath"] = Folder().toStdString();
    EXPECT_FALSE(grab->SnapshotWindow(3, element));
    EXPECT_TRUE(FilesIn(Folder()).isEmpty());
}

class NoWindowModuleTest : public SnapTest {
protected:
    // The fixture is then set up without the window module.
    bool WithWindowModule() const override { return false; }
};

TEST_F(NoWindowModuleTest, FileSnapshotsFailButInlinePicturesWork)
{
    Load();
    // The answer is not checked here, only that nothing was written or captured.
    CallSnapshot("[{\"winID\":3,\"ManulSnapPath\":" + Quoted(Folder()) + "}]");
    EXPECT_TRUE(FilesIn(Folder()).isEmpty());
    EXPECT_TRUE(fakeplay::Captures().empty());
    EXPECT_FALSE(DataUrlPicture(grab->snapshotEx(3)).isNull());
}

TEST_F(SnapTest, SeriesTakesItsPicturesAtTheIntervalAndEndsItself)
{
    Load();
    // A series of three pictures, two seconds apart.
    const std::string infos = "[{\"winID\":3,\"name\":\"s\",\"ManulSnapNum\":3,\"ManulSnapInterval\":2,"
                              "\"ManulSnapPath\":" + Quoted(Folder()) + "}]";
    EXPECT_EQ(CallSnapshot(infos), Json::Value(true));
    // The first picture is taken during the call; the timer handles the rest.
    EXPECT_EQ(FilesIn(Folder()).size(), 1) << "the first picture at once";
    const uint64_t id = timer->LastId();
    ASSERT_NE(id, 0u);
    // 2 seconds become 2000 ms.
    EXPECT_EQ(timer->IntervalOf(id), 2000);

    // A result of 1 keeps the timer running, -1 ends it after the third picture, and once it has
    // ended the fake timer answers -99.
    EXPECT_EQ(timer->Fire(id), 1);
    // Timer pictures are taken on tasks, so they are waited for before the files are counted.
    grab->WaitForTasks();
    EXPECT_EQ(FilesIn(Folder()).size(), 2);
    EXPECT_EQ(timer->Fire(id), -1) << "the third picture ends the series";
    grab->WaitForTasks();
    EXPECT_EQ(FilesIn(Folder()).size(), 3);
    EXPECT_EQ(timer->Fire(id), -99);
    EXPECT_EQ(fakeplay::Captures().size(), 3u);
    // An id the service does not know answers -1, which ends that timer.
    EXPECT_EQ(grab->OnSnapshotTimer(12345), -1) << "an unknown timer ends";
}

// A timer re-armed with no interval runs again at once: a series keeps a second between
// its pictures whatever interval it is given, from the page or from the settings.
TEST_F(SnapTest, SeriesIntervalOfZeroOrBelowBecomesOneSecond)
{
    // Settings with a count of 2 and an interval of 0.
    customer->ints["ManulSnapNum"] = 2;
    customer->ints["ManulSnapInterval"] = 0;
    Load();
    // 0, -3, a non-number, and a missing member that falls back to the settings' 0 must each give
    // 1000 ms.
    const char* intervals[] = {"0", "-3", "\"x\"", nullptr};
    for (const char* interval : intervals) {
        const std::string member = interval != nullptr ? std::string(",\"ManulSnapInterval\":") + interval : "";
        CallSnapshot("[{\"winID\":3,\"ManulSnapNum\":2" + member + ",\"ManulSnapPath\":" + Quoted(Folder()) + "}]");
        const uint64_t id = timer->LastId();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(timer->IntervalOf(id), 1000) << (interval != nullptr ? interval : "from the settings");
    }
    // Waits for each series' first picture task to finish before teardown.
    grab->WaitForTasks();
}

TEST_F(SnapTest, NewRequestEndsTheRunningSeriesOfItsWindowOnly)
{
    Load();
    const std::string series = ",\"ManulSnapNum\":5,\"ManulSnapInterval\":1,\"ManulSnapPath\":" + Quoted(Folder()) + "}";
    // Two elements in one call make two timers with consecutive ids: window 3's first, then window
    // 4's.
    CallSnapshot("[{\"winID\":3,\"name\":\"one\"" + series + ",{\"winID\":4,\"name\":\"four\"" + series + "]");
    const uint64_t first3 = timer->LastId() - 1;
    const uint64_t first4 = timer->LastId();
    // The new request for window 3 destroys only window 3's old timer.
    CallSnapshot("[{\"winID\":3,\"name\":\"two\"" + series + "]");
    const uint64_t second3 = timer->LastId();

    EXPECT_EQ(timer->destroyed, std::vector<uint64_t>{first3});
    EXPECT_EQ(grab->OnSnapshotTimer(first3), -1) << "the old series is forgotten";
    EXPECT_EQ(timer->Fire(first4), 1);
    EXPECT_EQ(timer->Fire(second3), 1);
    grab->WaitForTasks();
    // "one" keeps only its first picture, while "two" and "four" each get their first picture plus
    // one fired picture.
    int one = 0, two = 0, four = 0;
    for (const QString& file : FilesIn(Folder())) {
        one += file.startsWith("one-") ? 1 : 0;
        two += file.startsWith("two-") ? 1 : 0;
        four += file.startsWith("four-") ? 1 : 0;
    }
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 2);
    EXPECT_EQ(four, 2);
}

// A number the field cannot hold refuses the call before any picture is taken: it would
// otherwise read as 0 (window 0, one picture, no interval).
TEST_F(SnapTest, NumbersOutOfTheirFieldsRangeRefuseTheCall)
{
    Load();
    // One past the 32-bit range, two past it, one below the smallest 32-bit int, and a double far
    // too large for an int.
    const char* members[] = {R"("winID":4294967296)", R"("ManulSnapNum":4294967298)",
                             R"("ManulSnapInterval":-2147483649)", R"("format":1e300)"};
    for (const char* member : members) {
        const QString folder = Folder() + "/" + QString::number(&member - members);
        const std::string fitting = "{\"winID\":3,\"ManulSnapPath\":" + Quoted(folder) + "}";
        // A fitting element comes first; it too must take no picture, because the whole call is
        // refused.
        const std::string infos = "[" + fitting + ",{\"winID\":3," + member + ",\"ManulSnapPath\":" + Quoted(folder) + "}]";
        EXPECT_EQ(CallSnapshot(infos), Json::Value(false)) << member;
        grab->WaitForTasks();
        EXPECT_TRUE(FilesIn(folder).isEmpty()) << member;
    }
    // Not one timer or capture in any of the cases.
    EXPECT_EQ(timer->LastId(), 0u);
    EXPECT_TRUE(fakeplay::Captures().empty());
}

TEST_F(SnapTest, CountOfOneOrLessTakesOnePictureWithoutTimer)
{
    // Settings asking for four pictures three seconds apart.
    customer->ints["ManulSnapNum"] = 4;
    customer->ints["ManulSnapInterval"] = 3;
    Load();
    // A count of 0, 1 or -2 in the element overrides the settings' 4: one picture and no timer.
    const char* counts[] = {"0", "1", "-2"};
    for (const char* count : counts) {
        const QString folder = Folder() + "/" + count;
        CallSnapshot(std::string("[{\"winID\":3,\"ManulSnapNum\":") + count + ",\"ManulSnapPath\":" + Quoted(folder) + "}]");
        EXPECT_EQ(FilesIn(folder).size(), 1) << count;
    }
    EXPECT_EQ(timer->LastId(), 0u);

    // Without a count of its own the element takes the settings' count and interval.
    CallSnapshot("[{\"winID\":3,\"ManulSnapPath\":" + Quoted(Folder() + "/settings") + "}]");
    // The fake numbers its timers from 1; the settings' 3 seconds become 3000 ms.
    ASSERT_EQ(timer->LastId(), 1u);
    EXPECT_EQ(timer->IntervalOf(1), 3000);
}

TEST_F(SnapTest, MalformedInfosAnswerTrueAndTakeNothing)
{
    Load();
    // Not an array, an empty array, elements that are not objects, a string or fractional winID,
    // and no winID at all.
    const std::string cases[] = {
        "null",
        "\"pictures\"",
        "{\"winID\":3,\"name\":\"object\"}",
        "[]",
        "[3, \"x\", null, []]",
        "[{\"winID\":\"3\"}]",
        "[{\"winID\":3.5}]",
        "[{\"name\":\"nowindow\"}]",
    };
    for (const std::string& infos : cases) {
        EXPECT_EQ(CallSnapshot(infos), Json::Value(true)) << infos;
    }
    EXPECT_TRUE(fakeplay::Captures().empty());
    EXPECT_EQ(timer->LastId(), 0u);
    // "infos" must be present: the method takes exactly one parameter.
    EXPECT_NE(Host().CallMethod("snapshot", "{}").find("Method not exist"), std::string::npos);
}

TEST_F(SnapTest, HostDrawsModeTakesPicturesFromTheWindowModule)
{
    // Set before Load, so the service starts in host-draws mode.
    Context()->SetCompatibilityFlag(1);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    // The fake module holds a 40x30 cyan picture for window 3.
    sorquin->SetPicture(3, picture);
    Load();

    CallSnapshot("[{\"winID\":3,\"name\":\"host\",\"ManulSnapPath\":" + Quoted(Folder()) + "}]");
    // Each entry is the window and the element handed to the module.
    const auto saved = sorquin->Saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, 3);
    const Json::Value& element = saved[0].second;
    EXPECT_EQ(element["format"], Json::Value("jpg"));
    EXPECT_EQ(element["quality"], Json::Value(100));
    EXPECT_EQ(element["snapshotPath"], Json::Value(Folder().toStdString()));
    EXPECT_EQ(element["width"], Json::Value(0));
    EXPECT_EQ(element["height"], Json::Value(0));
    const QStringList files = FilesIn(Folder());
    ASSERT_EQ(files.size(), 1);
    // The module writes beside the reserved name; the whole picture goes under the name.
    EXPECT_EQ(QFileInfo(QString::fromStdString(element["fileName"].asString())).fileName(), files[0] + ".part.part");
    // The saved file is the module's 40x30 picture, and the player library is not used at all.
    EXPECT_EQ(QImage(Folder() + "/" + files[0]).size(), QSize(40, 30));
    EXPECT_TRUE(fakeplay::Captures().empty());

    // A window without a picture: nothing written, nothing left behind.
    Json::Value other(Json::objectValue);
    other["snapshotPath"] = (Folder() + "/none").toStdString();
    // Window 4 has no picture in the module.
    EXPECT_FALSE(grab->SnapshotWindow(4, other));
    EXPECT_TRUE(FilesIn(Folder() + "/none").isEmpty());

    // Inline pictures come from the module as well: the fake's fixed answer for window 3 and an
    // empty answer for window 4.
    EXPECT_EQ(grab->snapshotEx(3), "data:image/png;base64,AAAA");
    EXPECT_EQ(grab->snapshotEx(4), "");
    EXPECT_EQ(sorquin->dataRequests, (std::vector<int>{3, 4}));
}

// QDir::tempPath() is a folder of the test's own while this lives.
struct OwnTempFolder {
    QTemporaryDir dir;
    // Initialised in declaration order: dir is created under the shared temporary folder before
    // the constructor changes TMPDIR.
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray shared = qgetenv("TMPDIR");
    OwnTempFolder() { qputenv("TMPDIR", QFile::encodeName(dir.path())); }
    // Puts back the earlier TMPDIR, or removes it if it was not set before.
    ~OwnTempFolder()
    {
        if (wasSet) {
            qputenv("TMPDIR", shared);
        } else {
            qunsetenv("TMPDIR");
        }
    }
};

TEST_F(SnapTest, InlinePictureIsScaledToTheWindow)
{
    // A temporary folder of its own: tests running beside this one pass their pictures
    // through the shared one.
    const OwnTempFolder temp;
    ASSERT_TRUE(temp.dir.isValid());
    QWidget widget;
    widget.resize(200, 100);
    // Window 4 gets a 200x100 widget; window 3 has none.
    sorquin->SetWidget(4, &widget);
    Load();

    struct Case {
        int winID;
        QSize size;
        uint32_t colour;
    };
    const Case cases[] = {
        {3, QSize(320, 240), fakeplay::PortColour(7)},  // the frame's size
        {4, QSize(200, 100), fakeplay::PortColour(8)},  // the window widget's size
    };
    for (const Case& c : cases) {
        // Goes through the host's method call, so the data URL is found under "result".
        const std::string reply = Host().CallMethod("snapshotEx", "{\"winID\":" + std::to_string(c.winID) + "}");
        Json::Value parsed;
        ASSERT_TRUE(Foundation::JsonParse(reply, parsed));
        const QImage picture = DataUrlPicture(Foundation::JsonStringOrEmpty(parsed["result"]));
        ASSERT_FALSE(picture.isNull()) << reply.substr(0, 80);
        EXPECT_EQ(picture.size(), c.size);
        // The centre pixel must show the colour of the window's own port.
        EXPECT_TRUE(NearColour(picture.pixel(c.size.width() / 2, c.size.height() / 2), c.colour));
    }
    // No "snapPic_temp" files may be left behind, and tempPath must show that the changed TMPDIR
    // took effect.
    EXPECT_TRUE(QDir::temp().entryList({"snapPic_temp*"}, QDir::Files).isEmpty()) << "no temporary file is left";
    EXPECT_EQ(QDir::tempPath(), temp.dir.path());
}

TEST_F(SnapTest, InlinePictureFailuresAnswerEmpty)
{
    FakeMode noPicture(9, 0, 0);
    players->Show(5, &noPicture);
    Load();
    EXPECT_EQ(grab->snapshotEx(1), "") << "no mode";
    EXPECT_EQ(grab->snapshotEx(5), "") << "no picture yet";
    fakeplay::SetCaptureResult(0);
    EXPECT_EQ(grab->snapshotEx(3), "") << "capture fails";
    // Only the failing capture reached the library; the missing mode and the missing picture
    // stopped before it.
    EXPECT_EQ(fakeplay::Captures().size(), 1u);
    // Removed after Load, and the call still fails, so the service looks the function up on each
    // call.
    Host().SetFunction("play", "PLAY_CatchPicEx", nullptr);
    EXPECT_EQ(grab->snapshotEx(3), "") << "no player function";
}

TEST_F(SnapTest, ConcurrentInlinePicturesEachGetTheirOwnWindow)
{
    Load();
    std::atomic<int> wrong{0};
    std::atomic<int> empty{0};
    // Each thread asks for its own window 15 times; a picture in the other port's colour counts as
    // wrong.
    auto run = [&](int winID, uint32_t colour) {
        for (int i = 0; i < 15; ++i) {
            const QImage picture = DataUrlPicture(grab->snapshotEx(winID));
            if (picture.isNull()) {
                ++empty;
            } else if (!NearColour(picture.pixel(5, 5), colour)) {
                ++wrong;
            }
        }
    };
    std::thread a(run, 3, fakeplay::PortColour(7));
    std::thread b(run, 4, fakeplay::PortColour(8));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(empty.load(), 0);
}

// A picture task that cannot go on (here: the player manager's mutex is held elsewhere) does
// not hold the service's end for ever: the destruction gives up on it at its deadline, and
// the task, let go later, takes its picture with its own copy of what it uses, reaching
// nothing of the service that went (the sanitizer pass runs this program).
TEST_F(SnapTest, TheServiceGoesPastAPictureTaskThatHangsAndLeavesItWhatItUses)
{
    Load();
    // Polls every 5 ms for up to 60 seconds and answers false when time runs out.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    // Held here too, to see when the task has let go of its copy.
    const auto playerMgr = Host().QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    QMutex* managerMutex = playerMgr->GetMutex();
    // Locked before the request, so the picture task blocks on it.
    managerMutex->lock();
    Host().CallMethod("snapshot", "{\"infos\":[{\"winID\":3,\"name\":\"held\",\"ManulSnapPath\":" + Quoted(Folder())
                                      + "}]}");
    // With a 50 ms deadline the wait must fail, since the task is stuck.
    EXPECT_FALSE(grab->WaitForTasks(false, std::chrono::milliseconds(50)));

    std::atomic<bool> gone{false};
    // Destruction runs on its own thread, so this thread can see it finish while the mutex is
    // still held.
    std::thread destroying([&] {
        Host().EmitImplComPreRelease();
        grab.reset();
        Host().ClearMethods();
        Host().ClearObjects();
        gone = true;
    });
    // gone must turn true while the mutex is still locked, which shows the destruction gave up on
    // the stuck task.
    const bool gaveUp = waitFor([&] { return gone.load(); });
    // Unlocked only afterwards, so the task goes on after the service is gone.
    managerMutex->unlock();
    destroying.join();
    EXPECT_TRUE(gaveUp) << "the destruction waited for a task that does not return";
    EXPECT_TRUE(waitFor([] { return fakeplay::Captures().size() == 1; })) << "the task let go took no picture";
    // The host outlives the task (as the program's host does).
    EXPECT_TRUE(waitFor([&] { return playerMgr.use_count() == 1; }));
}

}  // namespace
}  // namespace snaptest
