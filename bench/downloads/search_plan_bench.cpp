// "aiSearchDownload" with a device search answer of N records, called as the page's queue
// calls it (the client's own write rule, the real spreadsheet writer): prints the time and the
// CPU time of the call, per record. The job is stopped once the call returned.
//
//   search_plan_bench [N ...]   (default 1000 10000 100000)

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <foundation/JsonRead.h>

#include "benchcounts.h"
#include "chosenpaths.h"
#include "downloadmanager.h"
#include "exceldataformaterevents.h"
#include "exceldataformaterregistry.h"
#include "modulebypath.h"

namespace {

double CpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Json::Value Parse(const char* text)
{
    Json::Value value;
    Foundation::JsonParse(text, value);
    return value;
}

// Records as a device's intelligent search answers them: a span, a channel, a recording and
// two pictures each.
Json::Value Records(int count)
{
    Json::Value records(Json::arrayValue);
    const Json::Value shape = Parse(R"({"Channel": 1, "EndTime": "2024-05-01 08:00:10", "FilePath": "/mnt/rec/a.rkv",
        "SummaryNew": [{"Value": {"MosaicPicInfo": [{"GroupID": 7}]}}],
        "DownloadInfo": {"FacePic": {"FilePath": "/mnt/pic/f.jpg", "SavedFileName": "x/f.jpg", "Needed": true},
                         "FaceTargetPic": {"FilePath": "/mnt/pic/g.jpg", "SavedFileName": "x/g.jpg", "Needed": true}}})");
    for (int i = 0; i < count; ++i) {
        Json::Value record = shape;
        record["StartTime"] = "2024-05-01 08:" + std::to_string(10 + i % 50) + ":00";
        record["FilePath"] = "/mnt/rec/r" + std::to_string(i) + ".rkv";
        record["DownloadInfo"]["FacePic"]["FilePath"] = "/mnt/pic/f" + std::to_string(i) + ".jpg";
        records.append(record);
    }
    return records;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<int> counts = bench::CountsFromArguments(argc, argv, {1000, 10000, 100000});
    LoadedModule vantrel(VANTREL_LIBRARY_PATH);
    if (!vantrel.Load()) {
        std::fprintf(stderr, "the spreadsheet module did not load: %s\n", vantrel.Error().c_str());
        return 1;
    }
    Tolvane::RegisterExcelDataFormater("ivs", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForIVS>);
    QTemporaryDir top;
    const QString save = top.path() + QStringLiteral("/save");
    QDir().mkpath(save);
    ChosenPaths::Instance().Configure(top.path() + QStringLiteral("/program"), top.path() + QStringLiteral("/grants"));
    ChosenPaths::Instance().AllowFolder(save);
    RegisterChosenPathsPolicy(vantrel.Context());
    const Json::Value excel = Parse(R"({"AiType": "ivs", "SheetName": "Results",
        "Headers": [{"Key": "SnapLocation", "Value": "Channel"}, {"Key": "SnapTime", "Value": "Time"},
                    {"Key": "VideoName", "Value": "Video"}, {"Key": "FacePic", "Value": "Face"}]})");
    const Json::Value condition = Parse(R"({"StartTime": "2024-05-01 00:00:00", "EndTime": "2024-05-01 23:59:59",
        "Channels": [1], "ChannelNames": ["Gate"]})");
    for (const int count : counts) {
        // The list as the page's call converts it from the request: its own, handed over.
        Json::Value records = Records(count);
        Tolvane::CDownloadManager manager(vantrel.Context(), "");
        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        const int token = manager.aiSearchDownload(count, Parse(R"({"Type": ["rkv", "jpg", "xls"]})"),
                                                   save.toStdString(), excel, condition, std::move(records),
                                                   Json::Value(Json::arrayValue));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = CpuSeconds() - cpu;
        std::printf("%7d records: token %d, call %.3f s, %.1f us per record, CPU %.1f us per record\n", count, token,
                    seconds, seconds * 1e6 / count, used * 1e6 / count);
        manager.stopAiSearchDownload(token);
        manager.WaitForBackgroundTasks();
    }
    return 0;
}
