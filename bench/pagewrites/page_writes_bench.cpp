// Synchronous page writes against synchronous "getAppArgs" through the client's bridge, in one
// run: N requests of each kind are sent as a page sends them (one after another, without
// waiting), and the time until the last answer came is printed, with the process's CPU time,
// the longest the GUI thread was held by one request, and the ratio (target: at most 3).
//
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 page_writes_bench [N]   (default 3000)
#include "chosenpaths.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace {

double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    double longestCallMs = 0;
    int answered = 0;
};

// Sends count requests made by request(i), then waits for their answers (at most 120 s).
template <class Request>
Figures Run(WindowFixture& fixture, int count, Request request)
{
    Figures figures;
    const int before = fixture.Replies().size();
    const double cpu = CpuSeconds();
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer call;
        call.start();
        fixture.Window().Bridge()->RPCcall(fixture.Window().Browser(), request(i));
        figures.longestCallMs = std::max(figures.longestCallMs, call.nsecsElapsed() / 1e6);
    }
    while (fixture.Replies().size() - before < count && total.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.seconds = total.nsecsElapsed() / 1e9;
    figures.cpu = CpuSeconds() - cpu;
    figures.answered = fixture.Replies().size() - before;
    return figures;
}

void Print(const char* what, const Figures& figures)
{
    std::printf("%-22s %6d answered  %8.3f s  cpu %7.3f s  longest GUI hold %7.3f ms\n", what, figures.answered,
                figures.seconds, figures.cpu, figures.longestCallMs);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;

    WindowFixture fixture;
    fixture.LoadBlank();
    QTemporaryDir folder;
    ChosenPaths::Instance().AllowFolder(folder.path());

    const auto text = [](const Json::Value& request) {
        return QString::fromStdString(Json::FastWriter().write(request));
    };
    const Figures args = Run(fixture, count, [&](int i) {
        Json::Value request;
        request["method"] = "getAppArgs";
        request["params"] = Json::Value(Json::objectValue);
        request["id"] = i;
        return text(request);
    });
    const Figures writes = Run(fixture, count, [&](int i) {
        Json::Value request;
        request["method"] = "writeFileToDevice";
        request["params"]["fileName"] = folder.filePath(QStringLiteral("w%1.txt").arg(i)).toStdString();
        request["params"]["item"] = "a line the page writes\n";
        request["params"]["append"] = false;
        request["id"] = i;
        return text(request);
    });
    const Figures creates = Run(fixture, count, [&](int i) {
        Json::Value request;
        request["method"] = "creatFileToDevice";
        request["params"]["fileName"] = folder.filePath(QStringLiteral("c%1.txt").arg(i)).toStdString();
        request["id"] = i;
        return text(request);
    });
    Print("getAppArgs", args);
    Print("writeFileToDevice", writes);
    Print("creatFileToDevice", creates);
    std::printf("ratio writes/getAppArgs %.2f, creates/getAppArgs %.2f (target <= 3)\n", writes.seconds / args.seconds,
                creates.seconds / args.seconds);
    ChosenPaths::Instance().Clear();
    return writes.answered == count && creates.answered == count ? 0 : 1;
}
