// Page writes with many kept choices: N folders chosen (kept in the grants file), then 3000
// "writeFileToDevice" of new files into the last folder chosen, called as the page's queue
// calls them. Prints the time and CPU time per write for each N.
//
//   grants_bench [N ...]   (default 10 1000 10000)

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "benchcounts.h"
#include "chosenpaths.h"
#include "filemethods.h"

namespace {

double CpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<int> counts = bench::CountsFromArguments(argc, argv, {10, 1000, 10000});
    constexpr int kWrites = 3000;
    for (const int count : counts) {
        QTemporaryDir top;
        const QString grants = top.path() + QStringLiteral("/config/chosen-folders");
        QDir().mkpath(top.path() + QStringLiteral("/config"));
        QFile file(grants);
        file.open(QIODevice::WriteOnly);
        QString last;
        for (int i = 0; i < count; ++i) {
            last = top.path() + QStringLiteral("/chosen/f%1").arg(i);
            QDir().mkpath(last);
            file.write("D " + last.toUtf8() + '\n');
        }
        file.close();
        ChosenPaths::Instance().Configure(top.path() + QStringLiteral("/program"), grants);
        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        int written = 0;
        for (int i = 0; i < kWrites; ++i) {
            written += writeFileToDevice((last + QStringLiteral("/w%1.txt").arg(i)).toStdString(), "x", false) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%6d folders chosen: %d writes (%d true) in %.3f s, %.1f us per write, CPU %.1f us per write\n",
                    count, kWrites, written, seconds, seconds * 1e6 / kWrites, (CpuSeconds() - cpu) * 1e6 / kWrites);
        ChosenPaths::Instance().Configure(QString(), QString());
    }
    return 0;
}
