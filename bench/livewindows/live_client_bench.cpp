// Brevix itself, as the demo runs without a desktop: the real program in a virtual X display
// (Xvfb, 1280x800, no compositing manager, so the host draws the video), on the demo device's
// page, with the real modules and the generated demo device. The page is driven through three
// phases, each left alone for a while:
//   loaded  the page loaded, nobody logged in;
//   idle    logged in, one window, nothing playing;
//   live    Camera 3 (1920x1080 SVAC at 20 fps) live in that window.
// Per run it prints the CPU of the Brevix process (/proc utime + stime, % of one core) in each
// phase, the web engine's processes and the X server beside it, the decoder alone on the same
// stream (the camera's clip decoded in this program after Brevix ended, as % of one core at the
// stream's frame rate) and the ratio (live - idle) / decoder, also less the simulated device's
// threads (which run in Brevix, in the device library's place); then the median of the runs.
// The decoder alone is measured two ways: back to back ("fast"), and paced, each picture fed at
// its time as the live stream feeds Brevix ("paced"). A thread that sleeps between pictures
// finds caches and core colder at each wake-up, so decoding live costs more per picture than
// back to back; the paced figure is that cost, the like of what Brevix's decoding pays.
//
//   live_client_bench [runs [seconds]]   (default 5 runs, 10 s of measurement per phase)
//   BENCH_THREADS=1 live_client_bench    also prints Brevix's threads in the idle and live
//                                        phases (stderr)
//   taskset -c 0,1 live_client_bench     two cores, as a small machine
//
// The web view draws with the software scene graph, as the end-to-end tests run it; set
// QT_QUICK_BACKEND= (empty) for the toolkit's OpenGL, as the demo script runs it in Xvfb.
// BREVIX_E2E_APP_DIR=folder starts another build's programs (to compare before and after).
#include "brevixrun.h"

#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "benchcounts.h"
#include "decodealone.h"
#include "procstat.h"
#include "virtualdisplay.h"
#include "packetfmt.h"

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr double kSettleSeconds = 3;  // after a phase starts: the page settled, a key frame shown

QString AppDir()
{
    return qEnvironmentVariable("BREVIX_E2E_APP_DIR", QStringLiteral(BREVIX_APP_DIR));
}

// The web view's scene graph: software unless QT_QUICK_BACKEND says otherwise (set empty, the
// toolkit's OpenGL, which in Xvfb is the display's software GL).
QString QuickBackend()
{
    return qEnvironmentVariable("QT_QUICK_BACKEND", QStringLiteral("software"));
}

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double TicksPerSecond()
{
    return double(sysconf(_SC_CLK_TCK));
}

// CPU ticks of Brevix, of its descendants (the web engine's processes) and of the X server.
struct Sample {
    double wall = 0;
    unsigned long long brevix = 0, children = 0, xserver = 0;
};

Sample Take(long brevix, long xserver)
{
    Sample s;
    s.wall = Now();
    ReadStat("/proc/" + std::to_string(brevix) + "/stat", &s.brevix);
    ReadStat("/proc/" + std::to_string(xserver) + "/stat", &s.xserver);
    std::map<long, std::vector<long>> kids;
    std::map<long, unsigned long long> ticks;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const long pid = std::atol(entry->d_name);
            unsigned long long t = 0;
            long parent = 0;
            if (pid > 0 && ReadStat(std::string("/proc/") + entry->d_name + "/stat", &t, &parent)) {
                kids[parent].push_back(pid);
                ticks[pid] = t;
            }
        }
        closedir(dir);
    }
    std::vector<long> open = kids[brevix];
    while (!open.empty()) {
        const long pid = open.back();
        open.pop_back();
        s.children += ticks[pid];
        for (long kid : kids[pid])
            open.push_back(kid);
    }
    return s;
}

// % of one core between two samples.
struct Load {
    double brevix = 0, children = 0, xserver = 0;
    double device = 0;  // of Brevix, the simulated device's threads
};

Load Between(const Sample& a, const Sample& b)
{
    const double seconds = std::max(1e-3, b.wall - a.wall) * TicksPerSecond();
    return Load{100.0 * double(b.brevix - a.brevix) / seconds, 100.0 * double(b.children - a.children) / seconds,
                100.0 * double(b.xserver - a.xserver) / seconds};
}

// Brevix's threads' CPU ticks by thread id, with their names.
std::map<long, std::pair<std::string, unsigned long long>> Threads(long pid)
{
    std::map<long, std::pair<std::string, unsigned long long>> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            unsigned long long t = 0;
            std::string name;
            if (entry->d_name[0] != '.' && ReadStat(folder + "/" + entry->d_name + "/stat", &t, nullptr, &name))
                threads[std::atol(entry->d_name)] = {name, t};
        }
        closedir(dir);
    }
    return threads;
}

void PrintThreads(const char* what, long pid, const std::map<long, std::pair<std::string, unsigned long long>>& before,
                  const std::map<long, std::pair<std::string, unsigned long long>>& after, double seconds)
{
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& t : after) {
        const auto b = before.find(t.first);
        const unsigned long long spent = t.second.second - (b != before.end() ? b->second.second : 0);
        if (spent > 0)
            rows.emplace_back(100.0 * double(spent) / TicksPerSecond() / seconds,
                              t.second.first + (t.first == pid ? " (GUI)" : "") + " " + std::to_string(t.first));
    }
    std::sort(rows.rbegin(), rows.rend());
    std::fprintf(stderr, "%s: Brevix's threads, %% of one core\n", what);
    for (const auto& r : rows)
        std::fprintf(stderr, "  %-32s %6.2f %%\n", r.second.c_str(), r.first);
}

// % of one core spent by the simulated device's threads (named "device") between two readings.
double DeviceShare(const std::map<long, std::pair<std::string, unsigned long long>>& before,
                   const std::map<long, std::pair<std::string, unsigned long long>>& after, double seconds)
{
    unsigned long long spent = 0;
    for (const auto& t : after) {
        if (t.second.first != "device")
            continue;
        const auto b = before.find(t.first);
        spent += t.second.second - (b != before.end() ? b->second.second : 0);
    }
    return 100.0 * double(spent) / TicksPerSecond() / std::max(1e-3, seconds);
}

// The decoder alone on the camera's clip: back to back, decoded over again until it has taken a
// few seconds of CPU, and paced, fed at the stream's own times for `pacedSeconds` as the live
// stream reaches Brevix; % of one core at the stream's frame rate, 0 when it cannot be measured.
struct DecoderFigures {
    double backToBack = 0, paced = 0;
    int frameRate = 0;
};

DecoderFigures DecoderAlone(const QString& clip, double pacedSeconds)
{
    const QByteArray bytes = ReadFile(clip);
    const std::vector<packetfmt::Packet> packets = packetfmt::ParseAll(bytes.constData(), size_t(bytes.size()));
    const std::string library = (AppDir() + QStringLiteral("/libPravenna.so")).toStdString();
    const auto share = [](const livebench::DecodeFigures& f) {
        return f.pictures > 0 && f.frameRate > 0 ? 100.0 * f.cpuSeconds / double(f.pictures) * f.frameRate : 0;
    };
    const livebench::DecodeFigures fast = livebench::DecodeAlone(library, packets, 3.0);
    const livebench::DecodeFigures paced = livebench::DecodeAlone(library, packets, pacedSeconds, true);
    return DecoderFigures{share(fast), share(paced), fast.frameRate};
}

struct RunFigures {
    Load loaded, idle, live;
    DecoderFigures decoder;
    std::string window;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Waits for the page's next post; its parsed note, null when none came.
Json::Value NextNote(BrevixRun& run, int index)
{
    (void)QTest::qWaitFor([&] { return run.Server().Results().size() > index || run.ProcessId() == 0; },
                          kPageLimitMs);
    Json::Value note;
    if (run.Server().Results().size() <= index ||
        !Json::Reader().parse(run.Server().Results()[index].toStdString(), note) || !note.isObject())
        return Json::Value();
    return note;
}

void Spin(double seconds)
{
    QTest::qWait(int(seconds * 1000));
}

bool OneRun(const VirtualDisplay& display, double seconds, RunFigures* figures)
{
    const QString device = AppDir() + QStringLiteral("/devices/demo");
    BrevixRun run{QByteArray()};
    const int phaseMs = int((kSettleSeconds + seconds + 1.5) * 1000);
    const QByteArray config = "<script>window.E2E = {road: \"bench\", phaseMs: " + QByteArray::number(phaseMs) +
                              ", folders: {app: " + Quoted(run.AppFolder()) + ", device: " + Quoted(device) +
                              "}};</script>";
    if (!ServeDemoRoads(run, device, config, QStringLiteral(LIVE_CLIENT_ROAD))) {
        std::printf("the demo page cannot be read (build the demo_device target)\n");
        return false;
    }
    if (!run.Prepare(AppDir() + QStringLiteral("/libSorquin.so"),
                     {QStringLiteral("Quillnet"), QStringLiteral("play"), QStringLiteral("swscale"),
                      QStringLiteral("Pravenna"), QStringLiteral("Vantrel"), QStringLiteral("Hadrune")}))
        return false;
    run.SetEnv(QStringLiteral("QUILLNET_DEVICES"), AppDir() + QStringLiteral("/devices"));
    run.SetEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.SetEnv(QStringLiteral("DISPLAY"), QString::fromStdString(display.Display()));
    if (QuickBackend().isEmpty())
        run.UnsetEnv(QStringLiteral("QT_QUICK_BACKEND"));
    else
        run.SetEnv(QStringLiteral("QT_QUICK_BACKEND"), QuickBackend());
    if (!run.Start())
        return false;
    const long pid = long(run.ProcessId());
    const bool threads = qEnvironmentVariableIsSet("BENCH_THREADS");
    int index = 0;
    for (const char* phase : {"loaded", "idle", "live"}) {
        const Json::Value note = NextNote(run, index++);
        if (note["phase"].asString() != phase) {
            std::printf("the page did not reach the phase \"%s\": %s\n", phase, Styled(note).c_str());
            run.Stop();
            return false;
        }
        if (threads && std::strcmp(phase, "loaded") != 0)
            std::fprintf(stderr, "events the page received before the phase %s: %s", phase,
                         Json::FastWriter().write(note["eventsBefore"]).c_str());
        Spin(kSettleSeconds);
        const auto threads0 = Threads(pid);
        const Sample a = Take(pid, display.Pid());
        Spin(seconds);
        const Sample b = Take(pid, display.Pid());
        const auto threads1 = Threads(pid);
        if (threads && std::strcmp(phase, "loaded") != 0)
            PrintThreads(phase, pid, threads0, threads1, b.wall - a.wall);
        Load load = Between(a, b);
        load.device = DeviceShare(threads0, threads1, b.wall - a.wall);
        if (std::strcmp(phase, "loaded") == 0)
            figures->loaded = load;
        else if (std::strcmp(phase, "idle") == 0)
            figures->idle = load;
        else {
            figures->live = load;
            figures->window = note["window"].isString() ? note["window"].asString() : "?";
        }
    }
    const Json::Value done = NextNote(run, index++);
    if (threads)
        std::fprintf(stderr, "events the page received in the live phase: %s\n",
                     Json::FastWriter().write(done["eventsBefore"]).c_str());
    bool stepsOk = done["phase"].asString() == "done";
    for (const Json::Value& step : done["steps"])
        if (!step["ok"].asBool()) {
            std::printf("step failed: %s: %s\n", step["what"].asString().c_str(), step["detail"].asString().c_str());
            stepsOk = false;
        }
    const bool stopped = run.Stop();
    if (!stepsOk || !stopped) {
        std::printf("%s\n", stepsOk ? "Brevix did not end cleanly" : "the page's steps failed");
        return false;
    }
    figures->decoder = DecoderAlone(device + QStringLiteral("/streams/live-ch2-Main.qvp"), seconds);
    return figures->decoder.backToBack > 0 && figures->decoder.paced > 0;
}

std::string LoadAverage()
{
    double one = 0, five = 0, fifteen = 0;
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = 0;
        std::fclose(f);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? bench::CountArgument(argv[0], argv[1]) : 5;
    const double seconds = argc > 2 ? bench::SecondsArgument(argv[0], argv[2]) : 10.0;
    VirtualDisplay display;
    if (!display.Start("Xvfb", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24")) {
        std::printf("no virtual X display (is Xvfb installed?)\n");
        return 1;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("Brevix in Xvfb (%dx%d, scene graph: %s) on the demo page; Camera 3 live in one window; %d runs, "
                "%.0f s per phase, %d cores; load %s\n",
                kScreenWidth, kScreenHeight, QuickBackend().isEmpty() ? "OpenGL" : qPrintable(QuickBackend()), runs,
                seconds, cores, LoadAverage().c_str());
    std::printf("%% of one core: Brevix (web engine's processes, X server); device: the simulated device's "
                "threads in Brevix while live; client: live-idle less them\n");
    std::printf("%-6s %-22s %-22s %-24s %10s %8s %6s %8s %6s %7s %7s %6s %9s\n", "run", "page loaded",
                "idle (logged in)", "live", "live-idle", "fast", "ratio", "paced", "ratio", "device", "client", "ratio",
                "window");
    std::fflush(stdout);
    std::vector<double> loaded, idle, live, extra, fast, fastRatio, paced, ratio, device, client, clientRatio;
    for (int i = 0; i < runs; ++i) {
        RunFigures f;
        if (!OneRun(display, seconds, &f)) {
            std::printf("run %d failed\n", i + 1);
            continue;
        }
        const double added = f.live.brevix - f.idle.brevix;
        const double own = added - f.live.device;
        char a[64], b[64], c[64];
        std::snprintf(a, sizeof a, "%5.2f (%5.2f, %4.2f)", f.loaded.brevix, f.loaded.children, f.loaded.xserver);
        std::snprintf(b, sizeof b, "%5.2f (%5.2f, %4.2f)", f.idle.brevix, f.idle.children, f.idle.xserver);
        std::snprintf(c, sizeof c, "%6.2f (%5.2f, %5.2f)", f.live.brevix, f.live.children, f.live.xserver);
        std::printf("%-6d %-22s %-22s %-24s %9.2f%% %7.2f%% %6.2f %7.2f%% %6.2f %6.2f%% %6.2f%% %6.2f %9s\n", i + 1, a,
                    b, c, added, f.decoder.backToBack, added / f.decoder.backToBack, f.decoder.paced,
                    added / f.decoder.paced, f.live.device, own, own / f.decoder.paced, f.window.c_str());
        std::fflush(stdout);
        loaded.push_back(f.loaded.brevix);
        idle.push_back(f.idle.brevix);
        live.push_back(f.live.brevix);
        extra.push_back(added);
        fast.push_back(f.decoder.backToBack);
        fastRatio.push_back(added / f.decoder.backToBack);
        paced.push_back(f.decoder.paced);
        ratio.push_back(added / f.decoder.paced);
        device.push_back(f.live.device);
        client.push_back(own);
        clientRatio.push_back(own / f.decoder.paced);
    }
    if (ratio.empty())
        return 1;
    std::printf("median %5.2f %16s %5.2f %16s %6.2f %17s %9.2f%% %7.2f%% %6.2f %7.2f%% %6.2f %6.2f%% %6.2f%% %6.2f\n",
                Median(loaded), "", Median(idle), "", Median(live), "", Median(extra), Median(fast), Median(fastRatio),
                Median(paced), Median(ratio), Median(device), Median(client), Median(clientRatio));
    std::printf("\nlive one 1080p window: %.2f times its decoding paced as live (%.2f times less the simulated "
                "device's threads), %.2f times its decoding back to back (medians of %zu); idle Brevix with the demo "
                "page: %.2f %% of a core (logged in, nothing playing), %.2f %% (page loaded); load %s\n",
                Median(ratio), Median(clientRatio), Median(fastRatio), ratio.size(), Median(idle), Median(loaded),
                LoadAverage().c_str());
    return 0;
}
