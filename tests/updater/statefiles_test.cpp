#include "qstringprint.h"
#include "httpserver.h"
#include "programfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

// Every file the updaters and the client's start share, planted as something that is not that
// file: each program ends in time, tells the truth in its exit code and output, changes
// nothing outside the program folder, and leaves a client running in the program folder.
namespace {

enum class Program { Moltern, Salvent, ClientStart };
enum class StateFile { UpgradeIni, VersionIni, SettingIni, SavedServerConfig, Lock };
enum class Plant { LinkOutside, NamedPipe, HardLinkOutside, Huge, Folder, FullDisk };

const char* ProgramName(Program program)
{
    switch (program) {
    case Program::Moltern: return "Moltern";
    case Program::Salvent: return "Salvent";
    case Program::ClientStart: return "ClientStart";
    }
    return "";
}

const char* FilePath(StateFile file)
{
    switch (file) {
    case StateFile::UpgradeIni: return "config/upgrade.ini";
    case StateFile::VersionIni: return "config/version.ini";
    case StateFile::SettingIni: return "config/setting.ini";
    case StateFile::SavedServerConfig: return "download/server.ini";
    case StateFile::Lock: return "config/update.lock";
    }
    return "";
}

const char* PlantName(Plant plant)
{
    switch (plant) {
    case Plant::LinkOutside: return "LinkOutside";
    case Plant::NamedPipe: return "NamedPipe";
    case Plant::HardLinkOutside: return "HardLinkOutside";
    case Plant::Huge: return "Huge";
    case Plant::Folder: return "Folder";
    case Plant::FullDisk: return "FullDisk";
    }
    return "";
}

// What a run must end with: its exit code as the parent sees it, a line its standard error
// must hold, and whether the client was restarted by it (else the one running goes on).
struct Outcome {
    int exitCode;
    const char* says;
    bool clientRestarted;
};

// Moltern: 1 (a module to replace) when the check can go on; Salvent: 2 (the second module
// installed, the first one not found); the client's start: 0 (it goes on).
const Outcome kMolternFinds{1, "", false};
const Outcome kSalventInstalls{2, "Module libfirst.so not installed: not all of its files arrived", true};
const Outcome kClientGoesOn{0, "", false};

Outcome Expected(Program program, StateFile file, Plant plant)
{
    const bool refusedKind = plant != Plant::FullDisk;
    // The lock file: what is not a regular file is replaced by one; a second name makes it
    // unusable; a large regular file with one name is the lock.
    if (file == StateFile::Lock && refusedKind) {
        if (plant == Plant::HardLinkOutside) {
            switch (program) {
            case Program::Moltern: return {255, "Could not use the update lock", false};
            case Program::Salvent: return {5, "Could not use the update lock", false};
            case Program::ClientStart: return {0, "The update lock cannot be used", false};
            }
        }
        const char* replaced = plant == Plant::Huge ? "" : "not a lock file; it is replaced";
        switch (program) {
        case Program::Moltern: return {1, replaced, false};
        case Program::Salvent: return {2, replaced, true};
        case Program::ClientStart: return {0, replaced, false};
        }
    }
    if (!refusedKind) {
        switch (program) {
        case Program::Moltern: return {255, "The findings could not be recorded", false};
        case Program::Salvent: return {3, "Nothing to install; the client keeps running", false};
        case Program::ClientStart: return {0, "Could not record the holder", false};
        }
    }
    switch (program) {
    case Program::Moltern:
        switch (file) {
        case StateFile::UpgradeIni: return {4, "Could not read the update configuration", false};
        case StateFile::VersionIni: return {4, "Could not read the version file", false};
        case StateFile::SettingIni: return kMolternFinds;
        case StateFile::SavedServerConfig:
            // The download puts a file of its own in place of a regular file or a link, never of
            // a folder or a pipe, and names what is in the way.
            if (plant == Plant::Folder) {
                return {255, "a folder is in the way", false};
            }
            return plant == Plant::NamedPipe ? Outcome{255, "a named pipe is in the way", false} : kMolternFinds;
        case StateFile::Lock: break;
        }
        break;
    case Program::Salvent:
        switch (file) {
        case StateFile::UpgradeIni: return {8, "Could not read the update configuration", false};
        case StateFile::VersionIni:
        case StateFile::SavedServerConfig: return {8, "nothing is installed", false};
        case StateFile::SettingIni: return {2, "No local data is removed", true};
        case StateFile::Lock: break;
        }
        break;
    case Program::ClientStart:
        switch (file) {
        case StateFile::VersionIni:
        case StateFile::SettingIni: return {0, "Settings not read", false};
        default: return kClientGoesOn;
        }
    }
    return {-100, "", false};
}

const char kVersionIni[] = "[App]\nSetupVersion=3.1.0.0\n[ModuleVersion]\nlibfirst.so=1.0\nlibsecond.so=1.0\n";
const char kServerIni[] =
    "[App]\nSetupVersion=3.1.2.0\nModuleUpgradePath=modules\nSetupPath=setup/full.bin\n"
    "[ModuleVersion]\nlibfirst.so=2.0\nlibsecond.so=2.0\n";
const QByteArray kVictim("[App]\nSetupVersion=9.9\nDownloadDir=/\n");

using Cell = std::tuple<Program, StateFile, Plant>;

// A program folder with two modules to install (the first one not on the server), a running
// client and, outside the program folder, a file a planted link could lead to.
class UpdateFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_client = m_folder.UniqueName(QStringLiteral("fakecli"));
        m_folder.InstallHelper(QStringLiteral(FAKE_CLIENT_PATH), m_client);
        m_folder.InstallHelper(QStringLiteral(CLIENT_START_PATH), QStringLiteral("clientstart"));
        WriteUpgradeIni();
        m_folder.WriteFile(QStringLiteral("config/version.ini"), kVersionIni);
        m_folder.WriteFile(QStringLiteral("config/setting.ini"), "[App]\nlocalData=\nLanguage=en-us\n");
        m_folder.WriteFile(QStringLiteral("download/server.ini"), kServerIni);
        m_folder.WriteFile(QStringLiteral("libfirst.so"), "old first");
        m_folder.WriteFile(QStringLiteral("libsecond.so"), "old second");
        m_server.SetFile(QStringLiteral("/upgrade/server.ini"), kServerIni);
        m_server.SetFile(QStringLiteral("/modules/libsecond.so"), "new second");   // libfirst.so: 404
        m_folder.SetDataTimeoutMs(1000);

        m_outside = m_folder.Root() + QStringLiteral("/outside");
        QDir().mkpath(m_outside);
        QFile victim(Victim());
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write(kVictim);
        victim.close();

        m_running.setWorkingDirectory(m_folder.App());
        m_running.start(m_folder.Path(m_client), QStringList());
        ASSERT_TRUE(m_running.waitForStarted());
        ASSERT_TRUE(m_folder.WaitForMarker(m_folder.App(), m_client, 0, 5000));
        m_firstPid = static_cast<pid_t>(m_running.processId());
    }

    // An install whose module answer is not one whole file: nothing installed or recorded, the
    // client runs on; `told` is in what it reports.
    void ExpectInstallChangesNothing(const char* told)
    {
        const ProgramFolder::Run install = m_folder.RunProgram(QStringLiteral("Salvent"), {});
        EXPECT_EQ(install.exitCode, 3) << install.errorOutput.toStdString();
        EXPECT_TRUE(install.errorOutput.contains(told)) << install.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libsecond.so")), QByteArray("old second"));
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("config/version.ini")), QByteArray(kVersionIni));
        EXPECT_FALSE(m_folder.Exists(QStringLiteral("download/libsecond.so")));
        EXPECT_EQ(m_running.state(), QProcess::Running);
    }

    // A check whose server configuration is not one whole file: it fails and keeps neither that
    // configuration nor what it would offer; the findings are written back for the next install.
    void ExpectCheckKeepsNothing()
    {
        const ProgramFolder::Run check = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()});
        EXPECT_EQ(check.exitCode, 255) << check.errorOutput.toStdString();
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("download/server.ini")), QByteArray(kServerIni));
        EXPECT_EQ(m_folder.IniValue(QStringLiteral("config/upgrade.ini"), QStringLiteral("UpgradeModule/libsecond.so")),
                  QStringLiteral("<absent>"));
        WriteUpgradeIni();
    }

    void WriteUpgradeIni()
    {
        m_folder.WriteFile(QStringLiteral("config/upgrade.ini"),
                           QStringLiteral("[App]\nDownloadDir=download\nSavedUpgradeConfig=server.ini\n"
                                          "ServerUpgradeConfig=upgrade/server.ini\nAppVersionConfig=config/version.ini\n"
                                          "Salvent=Salvent\nSavedSetup=setup.bin\nstartEXE=%1\nServerURL=%2\n"
                                          "isFullUpgrade=0\nrebootAppRequired=0\n"
                                          "[UpgradeModule]\nlibfirst.so=2.0\nlibsecond.so=2.0\n")
                               .arg(m_client, m_server.BaseUrl())
                               .toUtf8());
    }

    void TearDown() override
    {
        m_running.kill();
        m_running.waitForFinished(5000);
        for (pid_t pid : m_folder.MarkerPids(m_folder.App(), m_client))
            if (pid != m_firstPid)
                ::kill(pid, SIGKILL);
    }

    QString Victim() const { return m_outside + QStringLiteral("/victim.ini"); }

    bool PlantAt(const QString& relative, Plant plant)
    {
        const QString path = m_folder.Path(relative);
        const QByteArray name = QFile::encodeName(path);
        if (plant == Plant::FullDisk) {   // the files stay as they are; no write may grow one
            m_folder.LimitFileSize(0);
            return true;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        switch (plant) {
        case Plant::LinkOutside: return QFile::link(Victim(), path);
        case Plant::NamedPipe: return ::mkfifo(name.constData(), 0644) == 0;
        case Plant::HardLinkOutside: return ::link(QFile::encodeName(Victim()).constData(), name.constData()) == 0;
        case Plant::Huge: {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.resize(300LL << 20);   // sparse
        }
        case Plant::Folder: return QDir().mkdir(path);
        case Plant::FullDisk: break;
        }
        return false;
    }

    // Every entry outside the program folder, with what it holds.
    QMap<QString, QByteArray> Outside() const
    {
        QMap<QString, QByteArray> entries;
        for (const QFileInfo& info : QDir(m_outside).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QFile file(info.filePath());
            entries.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unread>"));
        }
        return entries;
    }

    bool ClientRestartedInTheProgramFolder()
    {
        if (!m_folder.WaitForMarker(m_folder.App(), m_client, m_firstPid, 10000))
            return false;
        for (pid_t pid : m_folder.MarkerPids(m_folder.App(), m_client))
            if (pid != m_firstPid)
                return m_folder.MarkerLines(m_folder.App(), m_client, pid).value(1)
                    == QFileInfo(m_folder.App()).canonicalFilePath() && ProgramFolder::IsRunning(pid);
        return false;
    }

    LoopbackHttpServer m_server;
    ProgramFolder m_folder;
    QString m_client;
    QString m_outside;
    QProcess m_running;
    pid_t m_firstPid = 0;
};

class StateFileTest : public UpdateFolderTest, public ::testing::WithParamInterface<Cell> {};

TEST_P(StateFileTest, NothingOutsideChangesAndEveryProgramTellsTheTruth)
{
    const Program program = std::get<0>(GetParam());
    const StateFile file = std::get<1>(GetParam());
    const Plant plant = std::get<2>(GetParam());
    const Outcome expected = Expected(program, file, plant);
    ASSERT_TRUE(PlantAt(QLatin1String(FilePath(file)), plant));
    const QMap<QString, QByteArray> outsideBefore = Outside();

    QElapsedTimer took;
    took.start();
    ProgramFolder::Run run;
    switch (program) {
    case Program::Moltern: run = m_folder.RunProgram(QStringLiteral("Moltern"), {m_server.BaseUrl()}); break;
    case Program::Salvent: run = m_folder.RunProgram(QStringLiteral("Salvent"), {}); break;
    case Program::ClientStart: run = m_folder.RunProgram(QStringLiteral("clientstart"), {}); break;
    }
    const std::string output = run.errorOutput.toStdString();
    ASSERT_TRUE(run.finished) << output;
    EXPECT_FALSE(run.crashed) << output;
    EXPECT_LT(took.elapsed(), 30000) << output;
    EXPECT_EQ(run.exitCode, expected.exitCode) << output;
    EXPECT_TRUE(run.errorOutput.contains(expected.says)) << "expected \"" << expected.says << "\" in:\n" << output;

    EXPECT_EQ(Outside(), outsideBefore);
    QFile victim(Victim());
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), kVictim);

    if (expected.clientRestarted) {
        EXPECT_TRUE(ClientRestartedInTheProgramFolder()) << output;
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libsecond.so")), QByteArray("new second"));
    } else {
        EXPECT_EQ(m_running.state(), QProcess::Running) << output;
        EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libsecond.so")), QByteArray("old second"));
    }
    EXPECT_EQ(m_folder.ReadFile(QStringLiteral("libfirst.so")), QByteArray("old first"));
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info)
{
    static const char* const files[] = {"UpgradeIni", "VersionIni", "SettingIni", "SavedServerConfig", "Lock"};
    return std::string(ProgramName(std::get<0>(info.param))) + "_" + files[static_cast<int>(std::get<1>(info.param))]
        + "_" + PlantName(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, StateFileTest,
    ::testing::Combine(::testing::Values(Program::Moltern, Program::Salvent, Program::ClientStart),
                       ::testing::Values(StateFile::UpgradeIni, StateFile::VersionIni, StateFile::SettingIni,
                                         StateFile::SavedServerConfig, StateFile::Lock),
                       ::testing::Values(Plant::LinkOutside, Plant::NamedPipe, Plant::HardLinkOutside, Plant::Huge,
                                         Plant::Folder, Plant::FullDisk)),
    CellName);

// Answers cut where HTTP gives no end: inside a chunked answer at each of its boundaries,
// short of the Content-Length, or reset. The install never puts such a file in place or records
// its version, and the check never keeps a cut server configuration or what it would offer.
TEST_F(UpdateFolderTest, CutAnswersAreNeverInstalledOrRecorded)
{
    const QByteArray chunkedHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunked = "4\r\nnew \r\n6\r\nsecond\r\n0\r\n\r\n";
    struct Cut {
        QString name;
        QByteArray head;
        QByteArray body;   // as sent, cut
        HttpRoute::Mode end;
    };
    QList<Cut> cuts;
    for (const int at : {0, 1, 3, 5, 7, 9, 10, 14, 18, 20, 23, 24})
        cuts.append({QStringLiteral("chunked cut after %1 bytes").arg(at), chunkedHead, chunked.left(at),
                     HttpRoute::Mode::Raw});
    cuts.append({QStringLiteral("chunked reset inside a chunk"), chunkedHead, chunked.left(14), HttpRoute::Mode::RawReset});
    const QByteArray lengthHead("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    cuts.append({QStringLiteral("Content-Length short"), lengthHead, "new secon", HttpRoute::Mode::Raw});
    cuts.append({QStringLiteral("reset short of the length"), lengthHead, "new", HttpRoute::Mode::RawReset});

    const QByteArray newerServerIni = QByteArray(kServerIni).replace("libsecond.so=2.0", "libsecond.so=2.5");
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name.toStdString());
        // The install: the second module arrives cut, the first not at all.
        m_server.SetRoute(QStringLiteral("/modules/libsecond.so"), {200, cut.head + cut.body, cut.end});
        ExpectInstallChangesNothing("Nothing to install; the client keeps running");

        // The check: the server configuration arrives cut.
        QByteArray serverBody = newerServerIni;
        if (cut.head.startsWith("HTTP/1.1 200 OK\r\nTransfer")) {
            serverBody = QByteArray::number(newerServerIni.size(), 16) + "\r\n" + newerServerIni + "\r\n0\r\n\r\n";
            serverBody = serverBody.left(cut.body.size() * serverBody.size() / chunked.size());
        } else {
            serverBody = newerServerIni.left(newerServerIni.size() / 2);
        }
        const QByteArray head = cut.head.startsWith("HTTP/1.1 200 OK\r\nTransfer")
            ? cut.head
            : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(newerServerIni.size()) + "\r\n\r\n";
        m_server.SetRoute(QStringLiteral("/upgrade/server.ini"), {200, head + serverBody, cut.end});
        ExpectCheckKeepsNothing();
    }
}

// Answers that are not one whole file as HTTP tells it: partial or empty, or framed in a way
// that can be read two ways or breaks the grammar. The install never puts such a file in place
// or records its version, and the check never keeps such a server configuration.
TEST_F(UpdateFolderTest, AnswersThatAreNotOneWholeFileAreNeverInstalledOrRecorded)
{
    const auto n = [](const QByteArray& body) { return QByteArray::number(body.size()); };
    const auto chunk = [](const QByteArray& size, const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    const auto ok = [n](const QByteArray& head, const QByteArray& body) {
        return head + "\r\nContent-Length: " + n(body) + "\r\n\r\n" + body;
    };
    const QList<QPair<const char*, std::function<QByteArray(const QByteArray&)>>> rows = {
        {"206 with a range", [n](const QByteArray& b) {
             return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/" + n(b) + "\r\nContent-Length: 5\r\n\r\n"
                 + b.left(5);
         }},
        {"204", [](const QByteArray&) { return QByteArray("HTTP/1.1 204 No Content\r\n\r\n"); }},
        {"two differing lengths", [n](const QByteArray& b) {
             return "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: " + n(b) + "\r\n\r\n" + b;
         }},
        {"a folded line before the length", [n](const QByteArray& b) {
             return "HTTP/1.1 200 OK\r\nX-A:\r\n Content-Length: 3\r\nContent-Length: " + n(b) + "\r\n\r\n" + b;
         }},
        {"Transfer-Encoding twice", [](const QByteArray& b) {
             return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n"
                 + QByteArray::number(b.size(), 16) + "\r\n" + b + "\r\n0\r\n\r\n";
         }},
        {"Content-Encoding twice", [ok](const QByteArray& b) {
             return ok("HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Encoding: identity", b);
         }},
        {"status 2000", [ok](const QByteArray& b) { return ok("HTTP/1.1 2000 OK", b); }},
        {"status 200x", [ok](const QByteArray& b) { return ok("HTTP/1.1 200x OK", b); }},
        {"HTTP/1.9", [ok](const QByteArray& b) { return ok("HTTP/1.9 200 OK", b); }},
        {"length +N", [n](const QByteArray& b) { return "HTTP/1.1 200 OK\r\nContent-Length: +" + n(b) + "\r\n\r\n" + b; }},
        {"length 0xN", [](const QByteArray& b) {
             return "HTTP/1.1 200 OK\r\nContent-Length: 0x" + QByteArray::number(b.size(), 16) + "\r\n\r\n" + b;
         }},
        {"chunk size 0xN", [chunk](const QByteArray& b) { return chunk("0x" + QByteArray::number(b.size(), 16), b); }},
        {"chunk size +N", [chunk](const QByteArray& b) { return chunk("+" + QByteArray::number(b.size(), 16), b); }},
    };
    const QByteArray newerServerIni = QByteArray(kServerIni).replace("libsecond.so=2.0", "libsecond.so=2.5");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        m_server.SetRoute(QStringLiteral("/modules/libsecond.so"), {200, row.second("new second"), HttpRoute::Mode::Raw});
        ExpectInstallChangesNothing("Download of");

        m_server.SetRoute(QStringLiteral("/upgrade/server.ini"), {200, row.second(newerServerIni), HttpRoute::Mode::Raw});
        ExpectCheckKeepsNothing();
    }
}

} // namespace
