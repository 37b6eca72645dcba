#pragma once

#include "demodevicecopy.h"
#include "pageserver.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

QByteArray ReadFile(const QString& path);
// The text as a JSON string, quotes included.
QByteArray Quoted(const QString& text);

std::string Styled(const Json::Value& value);

// The demo device the build generated, copied to <devices>/demo for a test that changes it
// (tests that only read it use the build's own folder), its configuration changed by change;
// false when a file could not be copied.
bool CopyBuiltDemoDevice(const QString& devices, const testsupport::DemoConfigChange& change = {});

// Limits on waits for work that takes CPU time (the web engine starting, a page posting, a
// clean exit): generous, so that a machine whose every core is busy still meets them.
constexpr int kStartLimitMs = 120000;
constexpr int kExitLimitMs = 180000;
constexpr int kPageLimitMs = 300000;

// One run of the real Brevix, headless, from a fresh application folder in a
// temporary folder with its own home, on a page served by the run's server.
class BrevixRun
{
public:
    explicit BrevixRun(const QByteArray& page);
    ~BrevixRun();

    // The application folder with the program, Tolvane, the window module
    // given, settings and translations, plus the named modules of the build
    // (e.g. "Quillnet"); then the page server.
    bool Prepare(const QString& sorquin, const QStringList& modules = {});
    // Prepare() for the demo devices in the folder given, with the modules that play their
    // streams; the window module given journals its pictures to Journal().
    bool PrepareDemoPlay(const QString& sorquin, const QString& devices);

    QString AppFolder() const { return m_temp.filePath(QStringLiteral("app")); }
    QString TempPath(const QString& name) const { return m_temp.filePath(name); }
    QString Journal() const { return TempPath(QStringLiteral("frames.txt")); }
    QString Address() const { return m_server.Address().toString(); }
    void SetEnv(const QString& name, const QString& value) { m_env.insert(name, value); }
    void UnsetEnv(const QString& name) { m_env.remove(name); }
    // Records folder as chosen by the user in an earlier run (the client's grants file), so a
    // page may save there; after Prepare().
    bool ChooseFolder(const QString& folder);
    PageServer& Server() { return m_server; }

    // Starts Brevix on the page's address followed by the arguments.
    bool Start(const QStringList& arguments = {});
    // Waits until the page posted its answers or Brevix ended.
    const QList<QByteArray>& WaitForResults(int timeoutMs);
    // Asks Brevix to end; true when it ended normally with code 0 within the time.
    bool Stop(int waitMs = kExitLimitMs);
    // The crash dumps (in the run's data folder) and one-line crash reports (in the
    // application folder, Brevix's working folder) written so far.
    int CrashDumps() const;
    // Brevix's process id, 0 when it is not running.
    qint64 ProcessId() const { return m_brevix.processId(); }

private:
    QTemporaryDir m_temp;
    PageServer m_server;
    QProcessEnvironment m_env;
    QProcess m_brevix;
};

// The page's answers (a JSON array of reply texts) split into the replies by
// their "id" and the other texts in order; false when not such an array.
struct PageAnswers
{
    std::map<int, std::string> replies;
    std::vector<std::string> others;
    size_t count = 0;
};

bool SplitAnswers(const QByteArray& posted, PageAnswers& answers);

// Serves the demo device's page (device: its folder) with the road kit and the road script
// roadScript run on it, config (a script setting window.E2E) before them, and the page's data
// files. False when the page cannot be read.
bool ServeDemoRoads(BrevixRun& run, const QString& device, const QByteArray& config, const QString& roadScript);
