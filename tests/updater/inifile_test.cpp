/*
 * Tests IniFile against QSettings in IniFormat. Each of the two writes a file that the other must
 * read back unchanged. Text values, typed values and whole files are compared byte for byte.
 * Further tests check that a save makes at most one missing folder level, that groups are listed
 * and removed, that anything but a regular file with one name is refused, and that a save stopped
 * by a file size limit leaves the previous file and no temporary file. ReadAll and Write are the
 * shared file helpers.
 */
#include "qstringprint.h"
#include "foundation/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// Gives "<missing>" when the file cannot be opened, so a missing file never compares equal to
// expected empty content.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The gtest ASSERT_ macros only return from this void helper; the calling test goes on after a
// failed write.
void Write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    // A short write counts as a failure, just as a failed open does.
    ASSERT_EQ(file.write(content), content.size());
}

// Keys and values whose text form needs escaping, quoting or sections of their own: the
// files of the client (written by the settings store) and of the updaters are one format.
const struct {
    const char* key;
    const char* value;
} kEntries[] = {
    {"App/DownloadDir", "download"},
    {"App/localData", "/home/user/.local/share/Brevix"},
    {"App/padded", "  both ends  "},
    {"App/separators", "a,b;c=d"},
    {"App/quotes", "say \"hi\" \\ back"},
    {"App/at", "@not a variant"},
    {"App/empty", ""},
    {"App/wide", "\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91 1"},
    {"App/control", "line\nnext\ttab"},
    {"UpgradeModule/plugins/libsub.so", "1.1"},
    {"DownloadFailed/upgrade/server.ini", "http://h:80//upgrade/server.ini"},
    {"Group With Space/key%x", "1"},
    {"topLevel", "2"},
    {"General/inGeneral", "3"},
};

// Round trip in both directions: IniFile must read what QSettings wrote, and QSettings must read
// what IniFile wrote.
TEST(IniFileTest, SameFileFormAsTheSettingsStore)
{
    QTemporaryDir dir;
    const QString byStore = dir.filePath(QStringLiteral("store.ini"));
    const QString byUs = dir.filePath(QStringLiteral("ours.ini"));
    {
        // The scope ends before IniFile reads, so the QSettings destructor has already written the
        // file to disk.
        QSettings store(byStore, QSettings::IniFormat);
        for (const auto& entry : kEntries)
            store.setValue(QString::fromUtf8(entry.key), QString::fromUtf8(entry.value));
        // An integer sits beside the texts, so a value that is not a string is covered too.
        store.setValue(QStringLiteral("App/number"), 1);
    }
    IniFile read(byStore);
    ASSERT_TRUE(read.Load());
    IniFile written(byUs);
    for (const auto& entry : kEntries) {
        const QString key = QString::fromUtf8(entry.key);
        EXPECT_EQ(read.value(key).toString(), QString::fromUtf8(entry.value)) << entry.key;
        written.setValue(key, QString::fromUtf8(entry.value));
    }
    EXPECT_EQ(read.value(QStringLiteral("App/number")).toInt(), 1);
    // A missing key must give an invalid QVariant, not an empty string; App/empty holds an empty
    // string and must stay distinct from it.
    EXPECT_FALSE(read.value(QStringLiteral("App/absent")).isValid());
    written.setValue(QStringLiteral("App/number"), 1);
    ASSERT_TRUE(written.Save());

    const QSettings store(byUs, QSettings::IniFormat);
    for (const auto& entry : kEntries)
        EXPECT_EQ(store.value(QString::fromUtf8(entry.key)).toString(), QString::fromUtf8(entry.value)) << entry.key;
    EXPECT_EQ(store.value(QStringLiteral("App/number")).toInt(), 1);
    // 14 entries plus App/number make 15 keys; any extra or lost key changes the count.
    EXPECT_EQ(store.allKeys().size(), static_cast<int>(std::size(kEntries)) + 1);
}

// Values that are not texts keep the settings store's own forms both ways: what the client
// wrote before (an address, a locale, a window size) reads back as the same value.
TEST(IniFileTest, TypedValuesKeepTheSettingsStoreForms)
{
    const struct {
        const char* key;
        QVariant value;
    } values[] = {
        {"T/url", QUrl(QStringLiteral("http://127.0.0.1/x.bin"))},
        {"T/locale", QLocale(QLocale::Chinese, QLocale::China)},
        {"T/size", QSize(700, 500)},
        {"T/rect", QRect(1, -2, 30, 40)},
        {"T/point", QPoint(-5, 6)},
        {"T/bytes", QByteArray("a\0b\xff,c", 7)},
        {"T/at", QStringLiteral("@Variant(not one)")},
        {"T/flag", true},
        {"T/count", 42},
        {"T/list", QStringList{QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d,e"), QStringLiteral("@f")}},
        {"T/mixed", QVariantList{QStringLiteral("x"), QSize(1, 2)}},
    };
    QTemporaryDir dir;
    const QString byStore = dir.filePath(QStringLiteral("store.ini"));
    const QString byUs = dir.filePath(QStringLiteral("ours.ini"));
    {
        QSettings store(byStore, QSettings::IniFormat);
        for (const auto& entry : values)
            store.setValue(QString::fromLatin1(entry.key), entry.value);
    }
    IniFile read(byStore);
    ASSERT_TRUE(read.Load());
    IniFile written(byUs);
    for (const auto& entry : values) {
        const QString key = QString::fromLatin1(entry.key);
        EXPECT_EQ(read.value(key), entry.value) << entry.key;
        written.setValue(key, entry.value);
    }
    ASSERT_TRUE(written.Save());
    // The file must match the store's file byte for byte, not only in the values read back from
    // it.
    EXPECT_EQ(ReadAll(byUs), ReadAll(byStore));
    const QSettings store(byUs, QSettings::IniFormat);
    for (const auto& entry : values)
        EXPECT_EQ(store.value(QString::fromLatin1(entry.key)), entry.value) << entry.key;

    // A save of another key keeps every value it did not touch, lists included.
    read.setValue(QStringLiteral("Other/key"), 1);
    // Saving over the store's own file after touching one unrelated key must not rewrite any of
    // the other forms.
    ASSERT_TRUE(read.Save());
    const QSettings again(byStore, QSettings::IniFormat);
    for (const auto& entry : values)
        EXPECT_EQ(again.value(QString::fromLatin1(entry.key)), entry.value) << entry.key;
}

// A save makes the missing folder of the file (the "config" of a fresh application folder),
// one level only and never through a link at its name.
TEST(IniFileTest, SaveMakesTheMissingFolderOfTheFileOnly)
{
    QTemporaryDir dir;
    // One missing folder level: Load of a file that does not exist still succeeds, and Save makes
    // "config".
    IniFile fresh(dir.filePath(QStringLiteral("config/setting.ini")));
    ASSERT_TRUE(fresh.Load());
    fresh.setValue(QStringLiteral("App/k"), 1);
    EXPECT_TRUE(fresh.Save());
    // The exact text shows the group header and the key with no extra blank lines or spacing.
    EXPECT_EQ(ReadAll(fresh.Path()), QByteArray("[App]\nk=1\n"));

    IniFile deep(dir.filePath(QStringLiteral("a/b/setting.ini")));
    deep.setValue(QStringLiteral("App/k"), 1);
    EXPECT_FALSE(deep.Save());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a"))));

    QTemporaryDir outside;
    // "linked" is a dangling link to a folder that does not exist; a save through it must not
    // create the folder at its target.
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/gone"), dir.filePath(QStringLiteral("linked"))));
    IniFile linked(dir.filePath(QStringLiteral("linked/setting.ini")));
    linked.setValue(QStringLiteral("App/k"), 1);
    EXPECT_FALSE(linked.Save());
    EXPECT_FALSE(QFileInfo::exists(outside.path() + QStringLiteral("/gone")));
}

TEST(IniFileTest, GroupsAreListedAndRemovedWhole)
{
    IniFile file;
    // The backslash in "plugins\b.so" is read as "/", "[UpgradeModuleX]" is a separate group and
    // not a prefix match, and "; comment" is cut from the value.
    file.Parse("[UpgradeModule]\na.so=1\nplugins\\b.so=2\n[UpgradeModuleX]\nc=3\n[App]\nk=v ; comment\n");
    EXPECT_EQ(file.GroupKeys(QStringLiteral("UpgradeModule")), (QStringList{"a.so", "plugins/b.so"}));
    EXPECT_EQ(file.value(QStringLiteral("App/k")).toString(), QStringLiteral("v"));
    // Parse leaves Changed false; only a later edit such as remove sets it.
    EXPECT_FALSE(file.Changed());
    // Removing the group name drops every key of that group, but UpgradeModuleX keeps its key.
    file.remove(QStringLiteral("UpgradeModule"));
    EXPECT_TRUE(file.Changed());
    EXPECT_TRUE(file.GroupKeys(QStringLiteral("UpgradeModule")).isEmpty());
    EXPECT_EQ(file.value(QStringLiteral("UpgradeModuleX/c")).toString(), QStringLiteral("3"));
}

// What is at a state file's name and is not a regular file with one name of a bounded size is
// neither read nor written, and nothing it leads to changes; reading never waits on a pipe.
TEST(IniFileTest, OnlyARegularFileWithOneNameIsReadOrReplaced)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.ini"));
    const QByteArray outsideText("[App]\nkept=1\n");
    const QString path = dir.filePath(QStringLiteral("config/upgrade.ini"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("config"))));
    const auto plantLink = [&] { return QFile::link(outside, path); };
    const auto plantPipe = [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; };
    const auto plantHardLink = [&] {
        return ::link(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()) == 0;
    };
    const auto plantLarge = [&] {
        QFile file(path);
        // resize makes a 300 MiB file (300 << 20 bytes) without writing that much data.
        return file.open(QIODevice::WriteOnly) && file.resize(300LL << 20);
    };
    const auto plantFolder = [&] { return QDir().mkdir(path); };
    const struct {
        const char* name;
        std::function<bool()> plant;
        const char* why;
    } cases[] = {
        {"link to a file outside", plantLink, "a link"},
        {"named pipe", plantPipe, "a named pipe"},
        {"hard link to a file outside", plantHardLink, "more than one name"},
        {"300 MiB file", plantLarge, "larger than"},
        {"folder", plantFolder, "a folder"},
    };
    // Each case plants one kind of object at the path, then checks that Load refuses it, Save
    // refuses it, and nothing either reaches changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten on every pass, so an earlier case that wrote through a link or hard link
        // cannot hide a later change.
        Write(outside, outsideText);
        ASSERT_TRUE(c.plant());
        // lstat records the object at the name itself, not what a link leads to; the same inode
        // and mode afterwards prove it was not replaced.
        struct stat before;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

        IniFile file(path);
        EXPECT_FALSE(file.Load());
        EXPECT_EQ(file.Status(), IniFile::State::Refused);
        // Each refusal must name its cause; `why` is a fragment of the expected error text.
        EXPECT_TRUE(file.Error().contains(QLatin1String(c.why))) << file.Error().toStdString();
        EXPECT_FALSE(file.value(QStringLiteral("App/kept")).isValid());
        file.setValue(QStringLiteral("App/added"), 2);
        EXPECT_FALSE(file.Save());

        struct stat after;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(ReadAll(outside), outsideText);
        // Hidden and system entries are listed too, so a temporary file left beside the state file
        // would show.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("config"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                           | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("upgrade.ini")});
        // Folders need a recursive removal; links, pipes and files are removed by name.
        if (S_ISDIR(after.st_mode))
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// A write that cannot finish (here a file size limit, as a full disk) leaves the file as it was
// and no temporary file beside it.
TEST(IniFileTest, AFailedSaveKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade.ini"));
    const QByteArray previous("[App]\nSetupVersion=3.1\n");
    Write(path, previous);
    IniFile file(path);
    ASSERT_TRUE(file.Load());
    file.setValue(QStringLiteral("App/ServerURL"), QStringLiteral("http://10.0.0.1:80/"));

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored because by default it ends the process when the size limit is passed;
    // ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 16 bytes cannot hold the new text, which keeps "[App]", SetupVersion and adds the ServerURL
    // line, so the write is cut short.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString why;
    const bool saved16 = file.Save(&why);
    // The limit and the handler are restored right after the save, before any expectation that
    // could stop the test.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved16);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(file.Changed());
    EXPECT_EQ(ReadAll(path), previous);
    // Hidden files are listed too, so a dot-named temporary file would be caught.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("upgrade.ini")});

    ASSERT_TRUE(file.Save(&why)) << why.toStdString();
    IniFile again(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.value(QStringLiteral("App/ServerURL")).toString(), QStringLiteral("http://10.0.0.1:80/"));
    // The successful retry keeps the key that was already in the file as well as the new one.
    EXPECT_EQ(again.value(QStringLiteral("App/SetupVersion")).toString(), QStringLiteral("3.1"));
}

} // namespace
