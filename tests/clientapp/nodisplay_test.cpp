// Brevix started where no display can be reached: it says so on standard error and ends with a
// non-zero code, before the toolkit would abort; it leaves no crash dump and no crash report.
// "--version" answers without any display.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Generous: the run ends at once, but the machine may be busy.
constexpr int kRunLimitMs = 120000;

struct Outcome
{
    bool ended = false;
    int code = -1;
    QString out;
    QString err;
    QStringList dumps;  // files in the data folder the crash hook writes to, and a report
};

// Runs the built Brevix with the arguments in an environment of its own: no display unless
// DISPLAY is given, the platform left to the toolkit's default, every data folder under work.
Outcome RunBrevix(const QTemporaryDir& work, const QStringList& arguments, const QString& display)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), work.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    if (!display.isNull())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess brevix;
    brevix.setProcessEnvironment(env);
    brevix.setWorkingDirectory(work.path());
    brevix.start(QStringLiteral(BREVIX_APP_DIR "/Brevix"), arguments);
    Outcome outcome;
    outcome.ended = brevix.waitForFinished(kRunLimitMs);
    if (!outcome.ended) {
        brevix.kill();
        brevix.waitForFinished(kRunLimitMs);
    }
    outcome.code = brevix.exitStatus() == QProcess::NormalExit ? brevix.exitCode() : -1;
    outcome.out = QString::fromLocal8Bit(brevix.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(brevix.readAllStandardError());
    QDir data(work.filePath(QStringLiteral("data/Brevix")));
    outcome.dumps = data.entryList(QDir::Files);
    if (QFile::exists(work.filePath(QStringLiteral("DumpError.txt"))))
        outcome.dumps << QStringLiteral("DumpError.txt");
    return outcome;
}

// A display number no X server serves on this machine.
QString UnservedDisplay()
{
    for (int number = 90; number < 1000; ++number)
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return QStringLiteral(":%1").arg(number);
    return QString();
}

TEST(NoDisplay, EndsWithAMessageAndNoDump)
{
    const QString unserved = UnservedDisplay();
    ASSERT_FALSE(unserved.isEmpty());
    struct Case
    {
        const char* what;
        QString display;  // null: no DISPLAY at all
        QStringList arguments;
        QString said;
    };
    const Case cases[] = {
        {"no DISPLAY", QString(), {QStringLiteral("127.0.0.1:9")}, QStringLiteral("none is set")},
        {"an empty DISPLAY", QStringLiteral(""), {}, QStringLiteral("none is set")},
        {"a display nobody serves", unserved, {QStringLiteral("127.0.0.1:9")},
         QStringLiteral("cannot connect to the display \"%1\"").arg(unserved)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const Outcome outcome = RunBrevix(work, c.arguments, c.display);
        ASSERT_TRUE(outcome.ended);
        EXPECT_NE(outcome.code, 0) << outcome.err.toStdString();
        EXPECT_NE(outcome.code, -1) << "Brevix did not end by itself: " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(c.said)) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.dumps.isEmpty()) << outcome.dumps.join(' ').toStdString();
    }
}

TEST(NoDisplay, VersionNeedsNoDisplay)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const Outcome outcome = RunBrevix(work, {QStringLiteral("--version")}, QString());
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString();
    const QSettings version(QStringLiteral(BREVIX_APP_DIR "/config/version.ini"), QSettings::IniFormat);
    const QString setup = version.value(QStringLiteral("App/SetupVersion")).toString();
    ASSERT_FALSE(setup.isEmpty());
    EXPECT_EQ(outcome.out, QStringLiteral("Brevix %1\n").arg(setup));
    EXPECT_TRUE(outcome.dumps.isEmpty()) << outcome.dumps.join(' ').toStdString();
}

}  // namespace
