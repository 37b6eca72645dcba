// Plans "download" jobs of N video files that all carry one save name, in a folder where 100
// of those names are taken already, and prints how long each job took to plan its files (the
// plan names the wanted file without a look at the disk; each file's claim numbers it when
// it is written).
// Usage: job_naming_bench [N ...]   (default 1000 4000 20000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <json/value.h>

#include "TestHost.h"
#include "benchcounts.h"
#include "downloadctrl.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<int> counts = bench::CountsFromArguments(argc, argv, {1000, 4000, 20000});
    testsupport::TestHost host;
    for (int count : counts) {
        QTemporaryDir folder;
        QFile(folder.path() + "/v.rkv").open(QIODevice::WriteOnly);
        for (int i = 1; i < 100; ++i) {
            QFile(folder.path() + QString("/v (%1).rkv").arg(i)).open(QIODevice::WriteOnly);
        }
        Json::Value description(Json::objectValue);
        description["SaveType"].append("video");
        Json::Value item(Json::objectValue);
        item["FilePath"] = "/mnt/rec/v.dav";
        item["SaveName"] = "v.rkv";
        item["StartTime"] = "2024-05-01 08:00:00";
        item["EndTime"] = "2024-05-01 08:01:00";
        for (int i = 0; i < count; ++i) {
            description["FileList"].append(item);
        }
        const auto start = std::chrono::steady_clock::now();
        {
            Tolvane::CDownloadCtrl job(host.Context(), description, folder.path().toStdString());
            const auto planned = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(planned - start).count();
            std::printf("%6d files: job planned in %.3f s, %.1f us per file\n", count, seconds,
                        seconds * 1e6 / count);
        }
    }
    return 0;
}
