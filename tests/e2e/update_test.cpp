// The update road end to end: the real Brevix on a loopback page whose server also offers a
// newer module; the real checker and installer in the application folder; the upgrade
// question answered through the client's prompt script.
#include "brevixrun.h"
#include "smallfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray kOldModule = "notes of version 1.0\n";

void Write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Processes whose executable is exactly `program` (the application folder's copy of Brevix,
// which only this test runs).
QList<pid_t> ProcessesOf(const QString& program)
{
    const QString exact = QFileInfo(program).canonicalFilePath();
    QList<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (number && QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == exact)
            pids << pid;
    }
    return pids;
}

// Ends the client that the installer started again, by its process id.
void EndRestartedClient(const QString& program)
{
    for (pid_t pid : ProcessesOf(program))
        ::kill(pid, SIGTERM);
    if (!QTest::qWaitFor([&] { return ProcessesOf(program).isEmpty(); }, kExitLimitMs)) {
        for (pid_t pid : ProcessesOf(program))
            ::kill(pid, SIGKILL);
    }
}

class UpdateRoad : public ::testing::Test
{
protected:
    UpdateRoad() : m_run(ReadFile(QStringLiteral(E2E_PAGE))) {}

    ~UpdateRoad() override { EndRestartedClient(m_run.AppFolder() + QStringLiteral("/Brevix")); }

    // The application folder with both updaters, an update configuration and version 1.0 of
    // the module; the page's server offers version 1.1 of it.
    bool Prepare()
    {
        if (!m_run.Prepare(QStringLiteral(E2E_FAKE_SORQUIN)))
            return false;
        const QString app = m_run.AppFolder();
        bool ok = true;
        for (const char* updater : {"Moltern", "Salvent"}) {
            const QString name = QLatin1Char('/') + QLatin1String(updater);
            ok = QFile::copy(QStringLiteral(BREVIX_APP_DIR) + name, app + name) && ok;
        }
        Write(app + QStringLiteral("/config/upgrade.ini"),
              "[App]\nDownloadDir=" + m_run.TempPath(QStringLiteral("download")).toUtf8()
                  + "\nSavedUpgradeConfig=server.ini\nServerUpgradeConfig=upgrade/server.ini\n"
                    "AppVersionConfig=config/version.ini\nSalvent=Salvent\nSavedSetup=setup.bin\nstartEXE=Brevix\n");
        Write(app + QStringLiteral("/config/version.ini"), "[App]\nSetupVersion=1.0.0\n[ModuleVersion]\nwhatsnew.txt=1.0\n");
        Write(app + QStringLiteral("/whatsnew.txt"), kOldModule);

        m_run.Server().SetFile("/upgrade/server.ini",
                               "[App]\nSetupVersion=1.0.0.1\nModuleUpgradePath=modules\nSetupPath=setup/none\n"
                               "[ModuleVersion]\nwhatsnew.txt=1.1\n");
        m_newModule = QByteArray("notes of version 1.1\n") + QByteArray(400000, '.');
        m_run.Server().SetFile("/modules/whatsnew.txt", m_newModule);

        // The client's own data folder, and another application's beside it.
        Write(DataHome() + QStringLiteral("/Brevix/e2e-marker"), "cached");
        Write(DataHome() + QStringLiteral("/Other/keep"), "keep");

        m_run.SetEnv(QStringLiteral("BREVIX_TEST_PROMPTS"), Journal());
        return ok;
    }

    QString DataHome() const { return m_run.TempPath(QStringLiteral("home/XDG_DATA_HOME")); }
    QString Journal() const { return m_run.TempPath(QStringLiteral("prompts.txt")); }
    QString App(const QString& name) const { return m_run.AppFolder() + QLatin1Char('/') + name; }

    QStringList Questions() const
    {
        return QString::fromUtf8(ReadFile(Journal())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString Version() const
    {
        return QSettings(App(QStringLiteral("config/version.ini")), QSettings::IniFormat)
            .value(QStringLiteral("ModuleVersion/whatsnew.txt"))
            .toString();
    }

    // The page posted by the client the installer started again. The first client loads the
    // page while its update check runs and may post it too, before the installer ends it; the
    // installer waits a second after that before it installs and restarts the client, so what
    // was posted by then is the first client's.
    bool RestartedClientLoadedThePage()
    {
        const pid_t first = static_cast<pid_t>(m_run.ProcessId());
        if (!QTest::qWaitFor([&] { return !ProcessesOf(App(QStringLiteral("Brevix"))).contains(first); }, kPageLimitMs))
            return false;
        const int postedByTheFirst = m_run.Server().Results().size();
        return QTest::qWaitFor([&] { return m_run.Server().Results().size() > postedByTheFirst; }, kPageLimitMs);
    }

    BrevixRun m_run;
    SmallFileSystem m_small;   // goes before the run's folder, after the restarted client
    QByteArray m_newModule;
};

TEST_F(UpdateRoad, ModuleUpgradeIsInstalledAndTheClientRestarted)
{
    ASSERT_TRUE(Prepare());
    // Yes to the upgrade; the "downloading" box stays open until the installer ends the client.
    m_run.SetEnv(QStringLiteral("BREVIX_TEST_ANSWERS"), QStringLiteral("Yes,Wait"));
    ASSERT_TRUE(m_run.Start({QStringLiteral("-Hf")}));

    ASSERT_TRUE(RestartedClientLoadedThePage()) << Questions().join('\n').toStdString();
    PageAnswers answers;
    ASSERT_TRUE(SplitAnswers(m_run.Server().Results().last(), answers));
    EXPECT_EQ(answers.count, 5u);

    // Asked once, by the first client; the restarted one found nothing newer.
    const QStringList questions = Questions();
    ASSERT_EQ(questions.size(), 2) << questions.join('\n').toStdString();
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Yes\t"))) << questions[0].toStdString();
    EXPECT_TRUE(questions[1].startsWith(QStringLiteral("Wait\t"))) << questions[1].toStdString();
    EXPECT_NE(questions[0].section(QLatin1Char('\t'), 1), questions[1].section(QLatin1Char('\t'), 1));
    EXPECT_EQ(ReadFile(App(QStringLiteral("whatsnew.txt"))), m_newModule);
    EXPECT_EQ(Version(), QStringLiteral("1.1"));

    // The installer stopped the first client and cleared only its data folder.
    EXPECT_FALSE(QFileInfo::exists(DataHome() + QStringLiteral("/Brevix/e2e-marker")));
    EXPECT_TRUE(QFileInfo::exists(DataHome() + QStringLiteral("/Other/keep")));
    const QSettings settings(App(QStringLiteral("config/setting.ini")), QSettings::IniFormat);
    EXPECT_EQ(QFileInfo(settings.value(QStringLiteral("App/localData")).toString()).canonicalFilePath(),
              QFileInfo(DataHome() + QStringLiteral("/Brevix")).canonicalFilePath());
    EXPECT_EQ(ProcessesOf(App(QStringLiteral("Brevix"))).size(), 1);
}

// The application folder is on a full disk: the install fails, the old module stays whole,
// no version is recorded, and the restarted client asks again (answered No here).
TEST_F(UpdateRoad, FullInstallFolderKeepsTheOldModule)
{
    QString why;
    const qint64 programs = QFileInfo(QStringLiteral(BREVIX_APP_DIR "/Brevix")).size()
        + QFileInfo(QStringLiteral(BREVIX_APP_DIR "/Moltern")).size()
        + QFileInfo(QStringLiteral(BREVIX_APP_DIR "/Salvent")).size();
    if (!m_small.Mount(m_run.AppFolder(), programs + (8 << 20), &why))
        GTEST_SKIP() << "no small file system: " << why.toStdString();
    ASSERT_TRUE(Prepare());
    ASSERT_TRUE(m_small.FillLeaving(192 * 1024));
    m_run.SetEnv(QStringLiteral("BREVIX_TEST_ANSWERS"), QStringLiteral("Yes,Wait,No"));
    ASSERT_TRUE(m_run.Start({QStringLiteral("-Hf")}));

    ASSERT_TRUE(RestartedClientLoadedThePage()) << Questions().join('\n').toStdString();
    const QStringList questions = Questions();
    ASSERT_EQ(questions.size(), 3) << questions.join('\n').toStdString();
    EXPECT_TRUE(questions[2].startsWith(QStringLiteral("No\t"))) << questions[2].toStdString();
    EXPECT_EQ(questions[2].section(QLatin1Char('\t'), 1), questions[0].section(QLatin1Char('\t'), 1));
    EXPECT_EQ(ReadFile(App(QStringLiteral("whatsnew.txt"))), kOldModule);
    EXPECT_EQ(Version(), QStringLiteral("1.0"));
    EXPECT_TRUE(m_run.Server().Requests().contains("/modules/whatsnew.txt"))
        << m_run.Server().Requests().join(' ').toStdString();
}

// An installer killed in the middle of its install left a journal, the module's new file in
// place with the old one's backup beside it, and the version file's replacement not yet renamed.
// There is no checker in the folder, so only the client's own start can put the old set back,
// before it loads anything.
TEST_F(UpdateRoad, ClientStartResolvesAnInterruptedInstall)
{
    ASSERT_TRUE(m_run.Prepare(QStringLiteral(E2E_FAKE_SORQUIN)));
    const QString oldVersions = QStringLiteral("[App]\nSetupVersion=1.0.0\n[ModuleVersion]\nwhatsnew.txt=1.0\n");
    Write(App(QStringLiteral("config/version.ini")), oldVersions.toUtf8());
    Write(App(QStringLiteral("config/.version.ini.Qw3rTy")), "[App]\nSetupVersion=1.0.0.1\n[ModuleVersion]\nwhatsnew.txt=1.1\n");
    Write(App(QStringLiteral("whatsnew.txt")), "notes of version 1.1\n");
    Write(App(QStringLiteral(".whatsnew.txt.AbCdEf.old")), kOldModule);
    const QString journal = QStringLiteral(
        "{\"state\": \"prepared\", \"folders\": [], \"files\": ["
        "{\"destination\": \"%1/whatsnew.txt\", \"existed\": true, \"replacement\": \"%1/.whatsnew.txt.AbCdEf\","
        " \"backup\": \"%1/.whatsnew.txt.AbCdEf.old\"},"
        "{\"destination\": \"%1/config/version.ini\", \"existed\": true, \"replacement\": \"%1/config/.version.ini.Qw3rTy\","
        " \"backup\": \"%1/config/.version.ini.Qw3rTy.old\"}]}").arg(m_run.AppFolder());
    Write(App(QStringLiteral("config/install.journal")), journal.toUtf8());

    ASSERT_TRUE(m_run.Start({QStringLiteral("-Hf")}));
    ASSERT_FALSE(m_run.WaitForResults(90000).isEmpty());
    EXPECT_EQ(ReadFile(App(QStringLiteral("whatsnew.txt"))), kOldModule);
    EXPECT_EQ(ReadFile(App(QStringLiteral("config/version.ini"))), oldVersions.toUtf8());
    for (const char* leftover : {".whatsnew.txt.AbCdEf.old", "config/.version.ini.Qw3rTy", "config/install.journal"})
        EXPECT_FALSE(QFileInfo::exists(App(QLatin1String(leftover)))) << leftover;
    EXPECT_TRUE(m_run.Stop());
}

// A journal that names a file outside the application folder is refused whole: the client's
// start changes nothing, tells the user through its notice box and ends before it loads a
// module or the page.
TEST_F(UpdateRoad, ClientStartRefusesAJournalThatLeadsOutside)
{
    ASSERT_TRUE(m_run.Prepare(QStringLiteral(E2E_FAKE_SORQUIN)));
    m_run.SetEnv(QStringLiteral("BREVIX_TEST_PROMPTS"), Journal());
    const QString victim = m_run.TempPath(QStringLiteral("victim.txt"));
    Write(victim, "the user's");
    Write(App(QStringLiteral("whatsnew.txt")), "notes of version 1.1\n");
    Write(App(QStringLiteral(".whatsnew.txt.AbCdEf.old")), kOldModule);
    const QByteArray journal = "{\"journal\":2,\"state\":\"prepared\",\"entries\":2}\n"
                               "{\"file\":\"whatsnew.txt\",\"tag\":\"AbCdEf\",\"existed\":true}\n"
                               "{\"file\":\"../victim.txt\",\"tag\":\"AbCdEf\",\"existed\":false}\n";
    Write(App(QStringLiteral("config/install.journal")), journal);

    ASSERT_TRUE(m_run.Start({QStringLiteral("-Hf")}));
    EXPECT_TRUE(m_run.WaitForResults(kPageLimitMs).isEmpty());
    const QStringList questions = Questions();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().contains(QStringLiteral("could not be resolved"))) << questions.first().toStdString();
    EXPECT_TRUE(questions.first().contains(QStringLiteral("../victim.txt"))) << questions.first().toStdString();
    EXPECT_TRUE(m_run.Server().Results().isEmpty());
    EXPECT_EQ(ReadFile(victim), QByteArray("the user's"));
    EXPECT_EQ(ReadFile(App(QStringLiteral("whatsnew.txt"))), QByteArray("notes of version 1.1\n"));
    EXPECT_EQ(ReadFile(App(QStringLiteral("config/install.journal"))), journal);
}

// Brevix started while an updater holds the update lock loads nothing: given no time to wait,
// it tells the user that an update is running and ends.
TEST_F(UpdateRoad, ClientStartedDuringAnUpdateEnds)
{
    ASSERT_TRUE(m_run.Prepare(QStringLiteral(E2E_FAKE_SORQUIN)));
    m_run.SetEnv(QStringLiteral("BREVIX_TEST_PROMPTS"), Journal());
    m_run.SetEnv(QStringLiteral("BREVIX_UPDATE_WAIT_MS"), QStringLiteral("0"));
    QDir().mkpath(App(QStringLiteral("config")));
    const int held = ::open(QFile::encodeName(App(QStringLiteral("config/update.lock"))).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(m_run.Start({QStringLiteral("-Hf")}));
    EXPECT_TRUE(m_run.WaitForResults(kPageLimitMs).isEmpty());
    ::close(held);
    const QStringList questions = Questions();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().contains(QStringLiteral("An update is running"))) << questions.first().toStdString();
    EXPECT_TRUE(m_run.Server().Results().isEmpty());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
