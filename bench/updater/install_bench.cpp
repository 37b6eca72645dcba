// CPU time of a journaled install of N one-file modules in one folder, and of the recovery of
// that install killed halfway through putting the files in place.
// Usage: install_bench [count...]   (default: 1000 10000)
#include "benchcounts.h"
#include "fileinstall.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double WallSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString Name(int i)
{
    return QStringLiteral("lib%1.so").arg(i, 6, 10, QLatin1Char('0'));
}

// A program folder with `count` old modules and their new copies in a download folder.
void Prepare(const QString& root, int count)
{
    QDir().mkpath(root + QStringLiteral("/app/config"));
    QDir().mkpath(root + QStringLiteral("/download"));
    for (int i = 0; i < count; ++i) {
        QFile old(root + QStringLiteral("/app/") + Name(i));
        old.open(QIODevice::WriteOnly);
        old.write("old " + QByteArray::number(i));
        QFile fresh(root + QStringLiteral("/download/") + Name(i));
        fresh.open(QIODevice::WriteOnly);
        fresh.write("new " + QByteArray::number(i));
    }
}

bool Install(const QString& root, int count)
{
    const QString app = root + QStringLiteral("/app");
    FileSetInstall install(InstallJournalPath(app));
    for (int i = 0; i < count; ++i) {
        if (!install.Add(root + QStringLiteral("/download/") + Name(i), app + QLatin1Char('/') + Name(i))) {
            std::fprintf(stderr, "%s\n", install.Error().toLocal8Bit().constData());
            return false;
        }
    }
    return install.Commit();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--install") {   // the install that gets killed
        return Install(QString::fromLocal8Bit(argv[2]), bench::CountArgument(argv[0], argv[3])) ? 0 : 1;
    }
    const std::vector<int> counts = bench::CountsFromArguments(argc, argv, {1000, 10000});

    std::printf("%8s %14s %14s %15s %15s\n", "files", "install CPU s", "install wall s", "recovery CPU s", "recovery wall s");
    for (int count : counts) {
        QTemporaryDir installed;
        Prepare(installed.path(), count);
        const double cpu0 = CpuSeconds();
        const double wall0 = WallSeconds();
        if (!Install(installed.path(), count))
            return 1;
        const double installCpu = CpuSeconds() - cpu0;
        const double installWall = WallSeconds() - wall0;

        // Killed after the journal is written whole and half the files are in place (a link
        // and a rename per file), then resolved.
        QTemporaryDir killed;
        Prepare(killed.path(), count);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("UPDATER_HOOK_KILL_AT_STEP"), QString::number(2 * count + 2));
        child.setProcessEnvironment(environment);
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--install"), killed.path(), QString::number(count)});
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::CrashExit) {
            std::fprintf(stderr, "the install was not killed\n");
            return 1;
        }
        const double cpu1 = CpuSeconds();
        const double wall1 = WallSeconds();
        const bool resolved = RecoverInterruptedInstall(killed.path() + QStringLiteral("/app"));
        const double recoveryCpu = CpuSeconds() - cpu1;
        const double recoveryWall = WallSeconds() - wall1;
        if (!resolved)
            return 1;
        std::printf("%8d %14.3f %14.3f %15.3f %15.3f\n", count, installCpu, installWall, recoveryCpu, recoveryWall);
        std::fflush(stdout);
    }
    return 0;
}
