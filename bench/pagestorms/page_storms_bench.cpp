// Storms through the demo device's own page in the real Brevix (headless, real modules,
// generated demo device): layout changes with live video in every window, overlays switched
// during layout changes, logout while 16 windows stream (every camera and camera 1's
// sub-stream), logout during seeks, logout with a download being converted to a video file;
// then exit with such a conversion running. Prints, per storm, the longest wait of a
// synchronous page call made meanwhile (time to answer), the logouts answered and their times
// (also when Brevix crashed later), the exit time and the crash dumps.
//
//   taskset -c 0,1 page_storms_bench [rounds] [storm,storm...]     (default 20 rounds, all)
//
// Run it pinned to two cores as above: Brevix and its children inherit the affinity. Storms:
// reloads (page reloads while streaming), layouts, overlays, streamingLogout, seeks,
// conversionLogout, and, only when named, soak: sixteen windows streaming for
// STORMS_SOAK_SECONDS (default 1500) while Brevix's resident memory is printed every minute. BREVIX_E2E_APP_DIR=folder runs another build's programs and modules (to
// measure before and after a change). Plays the demo device the build generated. Ends with 1
// when Brevix crashed (a crash dump or its one-line report was written), posted nothing or
// did not exit cleanly.
#include "benchcounts.h"
#include "brevixrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// BREVIX_E2E_APP_DIR names another build's application folder, to compare builds.
QString AppBin(const char* name)
{
    return qEnvironmentVariable("BREVIX_E2E_APP_DIR", QStringLiteral(BREVIX_APP_DIR)) + QLatin1Char('/')
        + QString::fromLatin1(name);
}

int Median(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray Compact(const Json::Value& value)
{
    return QByteArray::fromStdString(Json::FastWriter().write(value)).trimmed();
}

// The resident memory of a process in MB, or -1.
double ResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? bench::CountArgument(argv[0], argv[1]) : 20;
    QTemporaryDir work;
    const QString devices = work.filePath(QStringLiteral("devices"));
    const QString device = devices + QStringLiteral("/demo");
    const QString save = work.filePath(QStringLiteral("save"));
    QDir().mkpath(save);
    if (!CopyBuiltDemoDevice(devices)) {
        std::fprintf(stderr, "the build's demo device could not be copied\n");
        return 2;
    }
    Json::Value recordings, channels;
    Json::Reader().parse(ReadFile(device + QStringLiteral("/www/recordings.json")).toStdString(), recordings);
    Json::Reader().parse(ReadFile(device + QStringLiteral("/www/channels.json")).toStdString(), channels);
    if (!recordings.isArray() || recordings.empty() || !channels.isArray() || channels.empty()) {
        std::fprintf(stderr, "the demo device lists no recordings or cameras\n");
        return 2;
    }
    // The longest recording, so that its conversion runs for a while.
    Json::Value recording = recordings[0];
    for (const Json::Value& r : recordings) {
        if (r["length"].asDouble() > recording["length"].asDouble())
            recording = r;
    }

    Json::Value config(Json::objectValue);
    config["rounds"] = rounds;
    // STORMS_RELOADS sets the page reloads (a sanitizer build runs fewer).
    config["reloads"] = qEnvironmentVariableIsSet("STORMS_RELOADS") ? qEnvironmentVariableIntValue("STORMS_RELOADS")
                                                                     : std::max(rounds, 10);
    config["channels"] = channels.size();
    config["save"] = save.toStdString();
    config["recording"] = recording;
    if (argc > 2) {
        for (const QString& storm : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')))
            config["storms"].append(storm.toStdString());
    }
    const int soakSeconds =
        qEnvironmentVariableIsSet("STORMS_SOAK_SECONDS") ? qEnvironmentVariableIntValue("STORMS_SOAK_SECONDS") : 1500;
    config["soakSeconds"] = soakSeconds;

    QByteArray page = ReadFile(device + QStringLiteral("/www/index.html"));
    BrevixRun run{QByteArray()};
    page.replace("</body>", "<script>window.STORMS = " + Compact(config)
                                + ";</script>\n<script src=\"/storms.js\"></script>\n</body>");
    run.Server().AddFile("/", page, "text/html; charset=utf-8");
    run.Server().AddFile("/storms.js", ReadFile(QStringLiteral(STORMS_SCRIPT)), "text/javascript");
    for (const char* name : {"recordings.json", "channels.json", "files.json"})
        run.Server().AddFile("/" + QByteArray(name), ReadFile(device + QStringLiteral("/www/") + name),
                             "application/json");
    // The page reports each logout answered here as it happens (?storm=name&ms=time).
    run.Server().AddFile("/logged-out", QByteArray(), "text/plain");
    if (!run.Prepare(AppBin("libSorquin.so"), {QStringLiteral("Quillnet"), QStringLiteral("play"),
                                               QStringLiteral("swscale"), QStringLiteral("Vantrel"),
                                               QStringLiteral("Pravenna")})) {
        std::fprintf(stderr, "the application folder could not be made\n");
        return 2;
    }
    run.SetEnv(QStringLiteral("QUILLNET_DEVICES"), devices);
    if (!run.Start()) {
        std::fprintf(stderr, "Brevix did not start\n");
        return 2;
    }
    // Brevix's resident memory, sampled every 10 s and printed every minute.
    std::vector<double> resident;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        resident.push_back(ResidentMb(run.ProcessId()));
        if (resident.size() % 6 == 0)
            std::printf("%6zu s  Brevix %7.1f MB resident\n", resident.size() * 10, resident.back());
        std::fflush(stdout);
    });
    sampler.start(10000);
    const QList<QByteArray> results = run.WaitForResults((30 * 60 + soakSeconds) * 1000);
    sampler.stop();
    if (!resident.empty()) {
        const auto extremes = std::minmax_element(resident.begin(), resident.end());
        std::printf("Brevix resident memory: %.1f MB at the first sample, %.1f MB at the last, %.1f to %.1f MB\n",
                    resident.front(), resident.back(), *extremes.first, *extremes.second);
    }
    // The logouts answered, by storm, also those of a run that crashed later.
    std::map<std::string, std::vector<int>> logouts;
    for (const QByteArray& request : run.Server().Requests()) {
        const QUrlQuery query(QUrl(QString::fromLatin1(request)).query());
        if (request.startsWith("/logged-out?"))
            logouts[query.queryItemValue(QStringLiteral("storm")).toStdString()].push_back(
                query.queryItemValue(QStringLiteral("ms")).toInt());
    }
    const auto printLogouts = [&logouts] {
        for (const auto& storm : logouts) {
            const std::vector<int>& ms = storm.second;
            std::printf("%-18s logouts answered: %zu, longest %d ms, median %d ms\n", storm.first.c_str(), ms.size(),
                        *std::max_element(ms.begin(), ms.end()), Median(ms));
        }
    };
    if (results.size() != 1) {
        printLogouts();
        std::printf("the page posted nothing; crash dumps: %d\n", run.CrashDumps());
        return 1;
    }
    Json::Value outcome;
    Json::Reader().parse(results.first().toStdString(), outcome);
    if (outcome["storms"].isMember("reloads")) {
        const Json::Value& r = outcome["storms"]["reloads"];
        std::printf("page reloads while streaming: %d, first call unanswered: %d\n", r["reloads"].asInt(),
                    r["unanswered"].asInt());
    }
    std::printf("%-18s %14s %10s  %s\n", "storm", "worst call ms", "total ms", "logout ms");
    for (const std::string& name : outcome["storms"].getMemberNames()) {
        const Json::Value& s = outcome["storms"][name];
        if (name == "reloads")
            continue;
        std::printf("%-18s %14d %10d  %s%s%s\n", name.c_str(), s["worstSyncCallMs"].asInt(), s["totalMs"].asInt(),
                    s.isMember("logoutMs") ? Compact(s["logoutMs"]).constData() : "",
                    s.isMember("windowsStarted") ? ", windows started before each: " : "",
                    s.isMember("windowsStarted") ? Compact(s["windowsStarted"]).constData() : "");
    }
    printLogouts();
    QElapsedTimer exit;
    exit.start();
    // STORMS_EXIT_WAIT_MS: how long the exit may take before it counts as not clean.
    const bool clean = run.Stop(qEnvironmentVariableIsSet("STORMS_EXIT_WAIT_MS")
                                    ? qEnvironmentVariableIntValue("STORMS_EXIT_WAIT_MS")
                                    : 15000);
    std::printf("exit with a conversion running: %lld ms%s\n", static_cast<long long>(exit.elapsed()),
                clean ? "" : " (not clean)");
    const int dumps = run.CrashDumps();
    std::printf("crash dumps: %d\n", dumps);
    for (const Json::Value& line : outcome["log"])
        std::fprintf(stderr, "%s\n", line.asCString());
    return clean && dumps == 0 ? 0 : 1;
}
