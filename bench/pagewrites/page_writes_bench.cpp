// Synchronous page writes against synchronous "getAppArgs" in the real Brevix (headless), in
// one run, through the page's own transport: 3000 of each sent at once by the page, timed until
// the last answer came. Prints the times, the answers that said true, the runner's CPU time and
// the ratio (target: at most 3).
//
//   page_writes_bench        (QTWEBENGINE_DISABLE_SANDBOX=1 when run as root)
#include "brevixrun.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <json/json.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir save;
    QByteArray page = ReadFile(QStringLiteral(WRITES_PAGE));
    page.replace("SAVE_FOLDER", save.path().toUtf8());
    BrevixRun run(page);
    if (!run.Prepare(QStringLiteral(E2E_FAKE_SORQUIN)) || !run.ChooseFolder(save.path()) ||
        !run.Start({QStringLiteral("-Hf")})) {
        std::fprintf(stderr, "Brevix did not start\n");
        return 1;
    }
    const QList<QByteArray> results = run.WaitForResults(kPageLimitMs);
    run.Stop();
    Json::Value figures;
    if (results.isEmpty() || !Json::Reader().parse(results.first().toStdString(), figures) || figures.size() != 3) {
        std::fprintf(stderr, "the page posted nothing\n");
        return 1;
    }
    const char* names[] = {"getAppArgs", "writeFileToDevice", "creatFileToDevice"};
    for (Json::ArrayIndex i = 0; i < 3; ++i)
        std::printf("%-18s 3000 sent at once: %8.1f ms, %d answered true\n", names[i], figures[i][0].asDouble(),
                    figures[i][1].asInt());
    const double args = figures[0][0].asDouble();
    std::printf("ratio writes/getAppArgs %.2f, creates/getAppArgs %.2f (target <= 3)\n",
                figures[1][0].asDouble() / args, figures[2][0].asDouble() / args);
    return 0;
}
