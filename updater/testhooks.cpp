/*
 * Test-only hooks, built only with UPDATER_TEST_HOOKS. They let a test see that a point was passed
 * through a marker file, hold the process there until a go file appears, kill it at a chosen
 * install step, or cut one journal append in half. For each append, TestHookAppendBytes must run
 * before TestHookAppendWritten, since the second reads the flag the first sets.
 */
#include "testhooks.h"
#include "foundation/StateFile.h"

#ifdef UPDATER_TEST_HOOKS

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

QString HookFile(const char* point, const QString& suffix)
{
    return QString::fromLocal8Bit(qgetenv("UPDATER_HOOK_DIR")) + QLatin1Char('/') + QLatin1String(point) + suffix;
}

} // namespace

void TestHookPoint(const char* point)
{
    if (qEnvironmentVariableIsEmpty("UPDATER_HOOK_DIR"))
        return;
    // The marker name carries the pid, so two processes passing the same point leave separate
    // files; a failure to write it is ignored.
    const QString marker = HookFile(point, QStringLiteral(".%1").arg(::getpid()));
    std::string why;
    Foundation::ReplaceStateFile(QFile::encodeName(marker).toStdString(), std::string(), &why);
    if (qgetenv("UPDATER_HOOK_PAUSE") != point)
        return;
    const QString go = HookFile(point, QStringLiteral(".go"));
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms and gives up after 120 seconds, so a test that never creates the go file
    // cannot hold the process forever.
    while (!QFile::exists(go) && waited.elapsed() < 120000)
        QThread::msleep(5);
}

void TestHookInstallStep()
{
    static int step = 0;
    const int killAt = qEnvironmentVariableIntValue("UPDATER_HOOK_KILL_AT_STEP");
    // An unset or non-numeric variable reads as 0, which the counter never equals because it
    // starts at 1, so no step is killed.
    if (++step == killAt)
        ::kill(::getpid(), SIGKILL);
}

namespace {
bool g_torn = false;
}

size_t TestHookAppendBytes(size_t size)
{
    static int append = 0;
    g_torn = ++append == qEnvironmentVariableIntValue("UPDATER_HOOK_TEAR_APPEND");
    // Example: with the tear set at append 3, a 41-byte record writes only 20 bytes at that
    // append. The next call clears g_torn again.
    return g_torn ? size / 2 : size;
}

void TestHookAppendWritten()
{
    if (g_torn && !qEnvironmentVariableIsEmpty("UPDATER_HOOK_TEAR_KILLS"))
        ::kill(::getpid(), SIGKILL);
}

int TestHookSettleMs(int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("UPDATER_HOOK_SETTLE_MS", &ok);
    // A negative or unparsable value gives the fallback, while 0 is kept as a setting.
    return ok && value >= 0 ? value : fallback;
}

#endif
