// Starts the real Brevix (headless, its own application folder and home) on a page that
// sends one request as soon as its script runs, and prints, per phase of the start, the wall
// time since the process started and the CPU time spent so far by Brevix itself and by its
// children (the web engine's processes, the update check): the median of the runs, and the
// part each phase adds.
//
//   startup_bench [runs]        (default 5)
//   taskset -c 0,1 startup_bench    two cores, as a small machine
//
// BREVIX_E2E_APP_DIR=folder starts another build's programs (to compare before and after).
#include "benchcounts.h"
#include "brevixrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

QString AppBin(const char* name)
{
    return qEnvironmentVariable("BREVIX_E2E_APP_DIR", QStringLiteral(BREVIX_APP_DIR)) + QLatin1Char('/')
        + QString::fromLatin1(name);
}

const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>start</title></head><body>
<script>
window.nativeBridge.onmessage = function (text) {
    var request = new XMLHttpRequest();
    request.open('POST', '/results');
    request.setRequestHeader('Content-Type', 'application/json');
    request.send(JSON.stringify([text]));
};
window.nativeBridge.request(JSON.stringify({method: 'startupProbe', params: {}, id: 1}));
</script></body></html>)";

// The phases Brevix marks, in the order they come; the update check's answer comes beside them
// (the page does not wait for it), so it is printed on its own.
const char* const kPhases[] = {"main", "application", "settings", "window-frame", "web-engine-and-profile", "main-window",
                               "page-requested", "modules", "bridge", "first-answer"};
const char kBeside[] = "update-check";

struct Mark {
    double wall = 0, cpu = 0, children = 0;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start: Brevix's marks by phase, empty when the page was not answered.
std::map<std::string, Mark> OneRun()
{
    BrevixRun run{QByteArray(kPage)};
    if (!run.Prepare(AppBin("libSorquin.so")))
        return {};
    run.SetEnv(QStringLiteral("BREVIX_STARTUP_TRACE"), QStringLiteral("1"));
    // Brevix's standard error comes out on this program's: caught in a file for the run.
    QTemporaryDir temp;
    const QString log = temp.filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(log.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0)
        return {};
    dup2(file, 2);
    close(file);
    const bool started = run.Start();
    const bool answered = started && !run.WaitForResults(kPageLimitMs).isEmpty();
    if (started)
        run.Stop();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::map<std::string, Mark> marks;
    if (!answered)
        return marks;
    QFile text(log);
    if (!text.open(QIODevice::ReadOnly))
        return marks;
    for (const QByteArray& line : text.readAll().split('\n')) {
        char phase[64] = "";
        Mark mark;
        if (std::sscanf(line.constData(), "brevix-startup %63s %lf %lf %lf", phase, &mark.wall, &mark.cpu,
                        &mark.children) == 4)
            marks[phase] = mark;
    }
    return marks;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? bench::CountArgument(argv[0], argv[1]) : 5;
    std::map<std::string, std::vector<Mark>> all;
    int answered = 0;
    for (int i = 0; i < runs; ++i) {
        const std::map<std::string, Mark> marks = OneRun();
        if (marks.empty()) {
            std::printf("run %d: the page got no answer\n", i + 1);
            continue;
        }
        ++answered;
        for (const auto& entry : marks)
            all[entry.first].push_back(entry.second);
    }
    if (answered == 0)
        return 1;
    std::printf("Brevix start-up, median of %d runs: ms since the process started, and what the phase added\n",
                answered);
    std::printf("%-24s %9s %9s %9s   %9s %9s %9s\n", "phase (reached)", "wall", "cpu", "children", "+wall",
                "+cpu", "+children");
    // In the order the phases were reached (the window's construction may request the page).
    std::vector<std::pair<Mark, const char*>> reached;
    for (const char* phase : kPhases) {
        auto found = all.find(phase);
        if (found == all.end()) {
            std::printf("%-24s %9s\n", phase, "-");
            continue;
        }
        std::vector<double> wall, cpu, children;
        for (const Mark& m : found->second) {
            wall.push_back(m.wall);
            cpu.push_back(m.cpu);
            children.push_back(m.children);
        }
        reached.push_back({Mark{Median(wall), Median(cpu), Median(children)}, phase});
    }
    std::stable_sort(reached.begin(), reached.end(),
                     [](const auto& a, const auto& b) { return a.first.wall < b.first.wall; });
    Mark before;
    for (const auto& entry : reached) {
        const Mark& now = entry.first;
        std::printf("%-24s %9.0f %9.0f %9.0f   %9.0f %9.0f %9.0f\n", entry.second, now.wall, now.cpu, now.children,
                    now.wall - before.wall, now.cpu - before.cpu, now.children - before.children);
        before = now;
    }
    auto check = all.find(kBeside);
    if (check != all.end()) {
        std::vector<double> wall, cpu, children;
        for (const Mark& m : check->second) {
            wall.push_back(m.wall);
            cpu.push_back(m.cpu);
            children.push_back(m.children);
        }
        std::printf("%-24s %9.0f %9.0f %9.0f   (its answer, beside the phases above)\n", kBeside, Median(wall),
                    Median(cpu), Median(children));
    }
    return 0;
}
