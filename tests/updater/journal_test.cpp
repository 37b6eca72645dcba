// The install journal is a file anyone who may write the config folder can replace. Whatever
// it holds, the client's start, Moltern and Salvent change nothing outside the program folder,
// and change nothing at all unless every path in it lies below the program folder with no link
// on the way and names derived from its destinations; a refused journal stays and is reported.
#include "qstringprint.h"
#include "programfolder.h"

#include "fileinstall.h"
#include "updatelock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

constexpr off_t kWholeContentLimit = 1 << 20;

// Every entry below `folder`, links not followed: its kind, and a file's content.
QMap<QString, QByteArray> Tree(const QString& folder, const QStringList& skip = {})
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        bool skipped = false;
        for (const QString& prefix : skip)
            skipped = skipped || relative == prefix || relative.startsWith(prefix + QLatin1Char('/'));
        if (skipped)
            continue;
        struct stat info;
        ::lstat(QFile::encodeName(path).constData(), &info);
        if (S_ISLNK(info.st_mode)) {
            tree.insert(relative, "link to " + QFile::encodeName(QFile::symLinkTarget(path)));
        } else if (S_ISDIR(info.st_mode)) {
            tree.insert(relative, "folder");
        } else if (S_ISFIFO(info.st_mode)) {
            tree.insert(relative, "pipe");
        } else if (info.st_size > kWholeContentLimit) {
            // A big file (the planted 300 MiB journal) is known by what any write changes: read
            // whole, before and after every run, it made the test's time the disk's.
            tree.insert(relative, QByteArray("big file ") + QByteArray::number(qint64(info.st_size)) + ' ' +
                                      QByteArray::number(qint64(info.st_ino)) + ' ' +
                                      QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
                                      QByteArray::number(qint64(info.st_mtim.tv_nsec)));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            tree.insert(relative, "file " + file.readAll());
        }
    }
    return tree;
}

void Write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

QByteArray Line(const QString& json)
{
    return json.toUtf8() + '\n';
}

QByteArray Prepared(const QList<QByteArray>& records)
{
    QByteArray text = Line(QStringLiteral("{\"journal\":2,\"state\":\"prepared\",\"entries\":%1}").arg(records.size()));
    for (const QByteArray& record : records)
        text += record;
    return text;
}

QByteArray FileRecord(const QString& file, const char* tag, bool existed)
{
    return Line(QStringLiteral("{\"file\":\"%1\",\"tag\":\"%2\",\"existed\":%3}")
                    .arg(file, QLatin1String(tag), existed ? QStringLiteral("true") : QStringLiteral("false")));
}

class InstallJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_outside = m_folder.Root() + QStringLiteral("/outside");
        m_folder.UseTestBuilds();
    }

    // A program folder left by an installer killed after it put the new libA.so in place, its
    // old copy kept as the backup; beside it, outside, a tree shaped like one it could act on.
    void Prepare()
    {
        QDir(m_folder.App() + QStringLiteral("/config")).removeRecursively();
        for (const QString& name : {QStringLiteral("libA.so"), QStringLiteral(".libA.so.Tag123.old"),
                                    QStringLiteral(".libA.so.Tag123"), QStringLiteral("linked")})
            ::unlink(QFile::encodeName(m_folder.Path(name)).constData());
        QDir(m_outside).removeRecursively();
        Write(m_folder.Path(QStringLiteral("libA.so")), "A 2.0");
        Write(m_folder.Path(QStringLiteral(".libA.so.Tag123.old")), "A 1.0");
        Write(m_folder.Path(QStringLiteral("config/version.ini")), "[ModuleVersion]\nlibA.so=1.0\n");
        Write(m_outside + QStringLiteral("/victim.txt"), "the user's");
        Write(m_outside + QStringLiteral("/.victim.txt.Tag123.old"), "a file of the user's");
        Write(m_outside + QStringLiteral("/.victim.txt.Tag123"), "another file of the user's");
        Write(m_outside + QStringLiteral("/install.journal"), Prepared({FileRecord(QStringLiteral("libA.so"), "Tag123", true)}));
        QDir().mkpath(m_outside + QStringLiteral("/empty"));
        ASSERT_TRUE(QFile::link(m_outside, m_folder.Path(QStringLiteral("linked"))));
    }

    QString JournalPath() const { return m_folder.Path(QStringLiteral("config/install.journal")); }

    // Both trees as they are, but for what the lock holder writes.
    QMap<QString, QByteArray> Snapshot() const
    {
        QMap<QString, QByteArray> tree = Tree(m_folder.App(), {QStringLiteral("config/update.lock"), QStringLiteral("Moltern"),
                                                               QStringLiteral("Salvent")});
        const QMap<QString, QByteArray> outside = Tree(m_outside);
        for (auto it = outside.cbegin(); it != outside.cend(); ++it)
            tree.insert(QStringLiteral("<outside>/") + it.key(), it.value());
        return tree;
    }

    // The three programs that resolve a journal: what each told.
    struct Runner {
        const char* name;
        std::function<QByteArray(InstallJournalTest&)> run;
        int refusedExit;   // the exit code of a program that refuses
        bool marksReads;   // a test build: leaves the "journal-read" marker when it reads the journal
    };
    static const std::vector<Runner>& Runners()
    {
        static const std::vector<Runner> runners = {
            {"client's start",
             [](InstallJournalTest& test) {
                 const StartCheck check = CheckInstallAtStart(test.m_folder.App(), 0);
                 return (check.state == StartCheck::Unresolved ? QByteArray("unresolved ") : QByteArray("ready "))
                     + check.message.toUtf8();
             },
             0, false},
            {"Moltern",
             [](InstallJournalTest& test) {
                 const ProgramFolder::Run run = test.m_folder.RunProgram(QStringLiteral("Moltern"), {QStringLiteral("127.0.0.1:9")});
                 EXPECT_TRUE(run.finished);
                 return QByteArray::number(static_cast<int8_t>(run.exitCode)) + ' ' + run.errorOutput;
             },
             -1, true},
            {"Salvent",
             [](InstallJournalTest& test) {
                 const ProgramFolder::Run run = test.m_folder.RunProgram(QStringLiteral("Salvent"), {});
                 EXPECT_TRUE(run.finished);
                 return QByteArray::number(run.exitCode) + ' ' + run.errorOutput;
             },
             6, true},
        };
        return runners;
    }

    // Runs the journal `install` puts in place through `runner`: nothing may change and the
    // journal stays, reported. `unread`: refused before a byte of it is read (by what it is or
    // by its size), which the test builds show by leaving no "journal-read" marker.
    void ExpectRefused(const Runner& runner, const std::string& name, const std::function<void()>& install,
                       bool unread = false)
    {
        Prepare();
        install();
        const QMap<QString, QByteArray> before = Snapshot();
        for (const QString& marker : QDir(m_folder.HookDir()).entryList({QStringLiteral("journal-read.*")}, QDir::Files))
            QFile::remove(m_folder.HookDir() + QLatin1Char('/') + marker);
        const QByteArray told = runner.run(*this);
        if (runner.marksReads) {
            const bool read = !m_folder.HookMarkers(QStringLiteral("journal-read")).isEmpty();
            EXPECT_EQ(read, !unread) << runner.name << ", " << name << (read ? ": read" : ": not read");
        }
        EXPECT_EQ(Snapshot(), before) << runner.name << ", " << name << ": " << told.toStdString();
        struct stat info;
        EXPECT_EQ(::lstat(QFile::encodeName(JournalPath()).constData(), &info), 0) << runner.name << ", " << name;
        EXPECT_TRUE(told.startsWith(runner.refusedExit == 0 ? QByteArray("unresolved ") : QByteArray::number(runner.refusedExit) + ' '))
            << runner.name << ", " << name << ": " << told.toStdString();
        EXPECT_TRUE(told.contains("journal")) << runner.name << ", " << name << ": " << told.toStdString();
    }

    ProgramFolder m_folder;
    QString m_outside;
};

// Journals that point outside the program folder, through a link, at names not derived from
// their destinations, or that are no journal at all.
TEST_F(InstallJournalTest, RefusedJournalsChangeNothing)
{
    const QString app = m_folder.App();
    const QString outside = QStringLiteral("%1/outside").arg(m_folder.Root());
    auto text = [this](const QByteArray& content) { return [this, content] { Write(JournalPath(), content); }; };
    const struct {
        const char* name;
        std::function<void()> install;
        bool unread = false;   // refused before a byte is read
    } cases[] = {
        {"a file above the program folder", text(Prepared({FileRecord(QStringLiteral("../outside/victim.txt"), "Tag123", false)}))},
        {"a dot-dot inside the path", text(Prepared({FileRecord(QStringLiteral("config/../../outside/victim.txt"), "Tag123", true)}))},
        {"an absolute path", text(Prepared({FileRecord(outside + QStringLiteral("/victim.txt"), "Tag123", true)}))},
        {"a link on the way", text(Prepared({FileRecord(QStringLiteral("libA.so"), "Tag123", true),
                                             FileRecord(QStringLiteral("linked/victim.txt"), "Tag123", true)}))},
        {"a folder through a link", text(Prepared({Line(QStringLiteral("{\"folder\":\"linked/empty\"}"))}))},
        {"a folder above the program folder", text(Prepared({Line(QStringLiteral("{\"folder\":\"../outside/empty\"}"))}))},
        {"a tag that is a path", text(Prepared({FileRecord(QStringLiteral("libA.so"), "../../outside/x", true)}))},
        {"the update lock as a destination", text(Prepared({FileRecord(QStringLiteral("config/update.lock"), "Tag123", false)}))},
        {"an earlier version's journal naming a replacement elsewhere",
         text(QStringLiteral("{\"state\":\"prepared\",\"folders\":[],\"files\":[{\"destination\":\"%1/libA.so\",\"existed\":true,"
                             "\"replacement\":\"%2/.victim.txt.Tag123\",\"backup\":\"%2/.victim.txt.Tag123.old\"}]}")
                  .arg(app, outside)
                  .toUtf8())},
        {"an earlier version's journal naming a file outside",
         text(QStringLiteral("{\"state\":\"prepared\",\"folders\":[\"%2/empty\"],\"files\":[{\"destination\":\"%2/victim.txt\","
                             "\"existed\":false,\"replacement\":\"%2/.victim.txt.Tag123\",\"backup\":\"%2/.victim.txt.Tag123.old\"}]}")
                  .arg(outside)
                  .toUtf8())},
        {"garbage", text(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))},
        {"an unknown state", text(Line(QStringLiteral("{\"journal\":2,\"state\":\"undone\",\"entries\":0}")))},
        {"a named pipe", [this] { ASSERT_EQ(::mkfifo(QFile::encodeName(JournalPath()).constData(), 0644), 0); }, true},
        {"a folder", [this] { ASSERT_TRUE(QDir().mkpath(JournalPath())); }, true},
        {"a 300 MiB file",
         [this] {
             QFile file(JournalPath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(Line(QStringLiteral("{\"journal\":2,\"state\":\"prepared\",\"entries\":0}")));
             ASSERT_TRUE(file.resize(300LL << 20));   // sparse
         },
         true},
        {"a dangling link", [this] { ASSERT_TRUE(QFile::link(m_outside + QStringLiteral("/none"), JournalPath())); }, true},
        {"a link to a journal outside",
         [this] { ASSERT_TRUE(QFile::link(m_outside + QStringLiteral("/install.journal"), JournalPath())); }, true},
        {"a second name of a journal outside",
         [this] {
             ASSERT_EQ(::link(QFile::encodeName(m_outside + QStringLiteral("/install.journal")).constData(),
                              QFile::encodeName(JournalPath()).constData()),
                       0);
         },
         true},
    };
    for (const Runner& runner : Runners()) {
        for (const auto& c : cases) {
            ExpectRefused(
                runner, c.name,
                [&] {
                    QDir().mkpath(m_folder.Path(QStringLiteral("config")));
                    c.install();
                },
                c.unread);
        }
    }
}

// A journal cut at any length is refused whole; the journal in full is obeyed (the old libA.so
// comes back), so the refusals are not of a journal that could never be read.
TEST_F(InstallJournalTest, CutJournalsAreRefused)
{
    const QByteArray whole = Prepared({FileRecord(QStringLiteral("libA.so"), "Tag123", true),
                                       Line(QStringLiteral("{\"folder\":\"newfolder\"}"))});
    // Every length through the client's start; through the programs at each line's end and
    // middle.
    QList<int> programLengths;
    for (int i = 0; i < whole.size(); ++i) {
        if (whole[i] == '\n' || (i > 0 && whole[i - 1] == '\n'))
            programLengths << i << i + 1;
    }
    programLengths << whole.size() / 2 << 0;
    for (const Runner& runner : Runners()) {
        for (int length = 0; length < whole.size(); ++length) {
            if (runner.refusedExit != 0 && !programLengths.contains(length))
                continue;
            ExpectRefused(runner, "cut at " + std::to_string(length),
                          [&] { Write(JournalPath(), whole.left(length)); });
        }
        Prepare();
        Write(JournalPath(), whole);
        const QByteArray told = runner.run(*this);
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 1.0")) << runner.name << told.toStdString();
        EXPECT_FALSE(m_folder.Exists(QStringLiteral(".libA.so.Tag123.old"))) << runner.name;
        EXPECT_FALSE(QFileInfo::exists(JournalPath())) << runner.name;
        EXPECT_TRUE(told.contains("the previous files are back")) << runner.name << told.toStdString();
    }
}

// A staging journal whose last record was cut while it was appended: nothing that record names
// was made, so the install is resolved as not begun (the staged copy of the record before it
// goes). A rewrite of the journal cut short leaves its temporary file: it goes too, with a
// journal or without one.
TEST_F(InstallJournalTest, TornStagingRecordAndCutRewriteAreCleared)
{
    const QByteArray staging = Line(QStringLiteral("{\"journal\":2,\"state\":\"staging\"}"))
        + FileRecord(QStringLiteral("libA.so"), "Tag123", true);
    for (const Runner& runner : Runners()) {
        for (const bool withJournal : {true, false}) {
            SCOPED_TRACE(std::string(runner.name) + (withJournal ? ", torn journal" : ", no journal"));
            Prepare();
            ::unlink(QFile::encodeName(m_folder.Path(QStringLiteral(".libA.so.Tag123.old"))).constData());
            Write(m_folder.Path(QStringLiteral("libA.so")), "A 1.0");
            ::unlink(QFile::encodeName(JournalPath()).constData());
            if (withJournal) {
                Write(m_folder.Path(QStringLiteral(".libA.so.Tag123")), "A 2.0");
                Write(JournalPath(), staging + "{\"file\":\"libB.so\",\"ta");
            }
            Write(JournalPath() + QStringLiteral(".part"), staging);
            Write(m_folder.Path(QStringLiteral("config/install.journal (1).part")), staging);

            const QByteArray told = runner.run(*this);
            EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 1.0")) << told.toStdString();
            EXPECT_FALSE(m_folder.Exists(QStringLiteral(".libA.so.Tag123"))) << told.toStdString();
            EXPECT_EQ(QDir(m_folder.Path(QStringLiteral("config"))).entryList({QStringLiteral("install.journal*")},
                                                                              QDir::Files | QDir::Hidden),
                      QStringList())
                << told.toStdString();
            if (withJournal) {
                EXPECT_TRUE(told.contains("the previous files are back")) << told.toStdString();
            }
        }
    }
}

// A step of the resolution that fails (the old file cannot go back: a folder took its place)
// keeps the journal and says what is left, while the steps that could be done are done; once
// the folder is gone, the next start completes it.
TEST_F(InstallJournalTest, FailedStepKeepsTheJournal)
{
    Prepare();
    Write(m_folder.Path(QStringLiteral("plugins/.libB.so.Tag456.old")), "B 1.0");
    Write(m_folder.Path(QStringLiteral("plugins/libB.so/inside")), "in the way");
    Write(JournalPath(), Prepared({FileRecord(QStringLiteral("libA.so"), "Tag123", true),
                                   FileRecord(QStringLiteral("plugins/libB.so"), "Tag456", true)}));
    const ProgramFolder::Run run = m_folder.RunProgram(QStringLiteral("Salvent"), {});
    EXPECT_EQ(run.exitCode, 6) << run.errorOutput.toStdString();
    EXPECT_TRUE(run.errorOutput.contains("plugins/libB.so: the new file stays")) << run.errorOutput.toStdString();
    EXPECT_FALSE(run.errorOutput.contains("the previous files are back")) << run.errorOutput.toStdString();
    EXPECT_TRUE(QFileInfo::exists(JournalPath()));
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libA.so")), QByteArray("A 1.0"));

    QDir(m_folder.Path(QStringLiteral("plugins/libB.so"))).removeRecursively();
    const StartCheck start = CheckInstallAtStart(m_folder.App(), 0);
    EXPECT_EQ(start.state, StartCheck::Ready) << start.message.toStdString();
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("plugins/libB.so")), QByteArray("B 1.0"));
    EXPECT_FALSE(QFileInfo::exists(JournalPath()));
}

} // namespace
