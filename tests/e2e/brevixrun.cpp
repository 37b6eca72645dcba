/*
 * Sets up and drives one run of the Brevix program for end-to-end tests, and its results come back
 * through a local page server. Prepare builds the application folder by copying the program and
 * linking the libraries it loads, gives each home and XDG variable its own folder, and starts the
 * server. Start then launches the copied program with the server's address. WaitForResults waits
 * until the page posts results or the program exits, and Stop or the destructor ends the program.
 * Prepare has to come first, because Start runs the program from the folder that Prepare filled.
 */
#include "brevixrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// A file that cannot be opened gives an empty array, so callers cannot tell a missing file from an
// empty one.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Styled(const Json::Value& value)
{
    return Json::StyledWriter().write(value);
}

// The copy always comes from the built devices folder, even when Prepare takes its program from
// BREVIX_E2E_APP_DIR.
bool CopyBuiltDemoDevice(const QString& devices, const testsupport::DemoConfigChange& change)
{
    return testsupport::CopyDemoDevice(QStringLiteral(BREVIX_APP_DIR "/devices"), devices, change);
}

BrevixRun::BrevixRun(const QByteArray& page)
    : m_server(page), m_env(QProcessEnvironment::systemEnvironment())
{
    // What the test pages and the road scripts share.
    m_server.AddFile("/roadkit.js", ReadFile(QStringLiteral(E2E_ROAD_KIT)), "text/javascript");
    // The offscreen platform and software rendering let the program run without a display or GPU.
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    m_env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false"));
    // BREVIX_E2E_KEEP=1 keeps the run's folder (its crash dumps) for a look afterwards.
    if (qEnvironmentVariableIntValue("BREVIX_E2E_KEEP") == 1) {
        m_temp.setAutoRemove(false);
        qInfo("the run's folder is kept: %s", qPrintable(m_temp.path()));
    }
}

BrevixRun::~BrevixRun()
{
    // The destructor kills rather than terminates, so that a program still running never outlives
    // its test; it waits at most kExitLimitMs.
    if (m_brevix.state() != QProcess::NotRunning) {
        m_brevix.kill();
        m_brevix.waitForFinished(kExitLimitMs);
    }
}

bool BrevixRun::Prepare(const QString& sorquin, const QStringList& modules)
{
    if (!m_temp.isValid())
        return false;
    // Another build's application folder may stand in (benchmarks compare builds).
    const QString bin = qEnvironmentVariable("BREVIX_E2E_APP_DIR", QStringLiteral(BREVIX_APP_DIR));
    const QString folder = AppFolder();
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("config")) || !dir.mkpath(QStringLiteral("language")))
        return false;
    // Copied, so that the program's own folder is this one.
    if (!QFile::copy(bin + QStringLiteral("/Brevix"), folder + QStringLiteral("/Brevix")))
        return false;
    QFile::setPermissions(folder + QStringLiteral("/Brevix"), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    // Each step ends with "&& ok" after the call, so every link and copy is still tried after an
    // earlier one fails, and ok tells only whether all of them worked.
    bool ok = QFile::link(sorquin, folder + QStringLiteral("/libSorquin.so"));
    // The library the program links, found beside it as in the application folder.
    ok = QFile::link(bin + QStringLiteral("/libbrowser.so"), folder + QStringLiteral("/libbrowser.so")) && ok;
    // Tolvane is always linked, followed by the caller's modules, each as lib<name>.so.
    for (const QString& module : QStringList{QStringLiteral("Tolvane")} + modules) {
        const QString name = QStringLiteral("/lib") + module + QStringLiteral(".so");
        ok = QFile::link(bin + name, folder + name) && ok;
    }
    ok = QFile::copy(bin + QStringLiteral("/config/version.ini"), folder + QStringLiteral("/config/version.ini")) && ok;
    // The client's texts and the toolkit's, as the build made them.
    for (const QString& language : QDir(bin + QStringLiteral("/language")).entryList({QStringLiteral("*.qm")}, QDir::Files))
        ok = QFile::copy(bin + QStringLiteral("/language/") + language, folder + QStringLiteral("/language/") + language)
            && ok;

    // Each variable points at its own owner-only folder under home/, so the program's settings,
    // caches and crash dumps stay inside the run.
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = m_temp.filePath(QStringLiteral("home/") + variable);
        ok = QDir().mkpath(path) && ok;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert(QString::fromLatin1(variable), path);
    }
    // The server is started only if every earlier step worked.
    return ok && m_server.Start();
}

bool BrevixRun::ChooseFolder(const QString& folder)
{
    const QString settings = m_temp.filePath(QStringLiteral("home/XDG_CONFIG_HOME/Brevix"));
    QFile grants(settings + QStringLiteral("/chosen-folders"));
    // The folder must exist before canonicalFilePath is called, because that call gives an empty
    // path for a missing folder; this is why mkpath comes first in the chain.
    return QDir().mkpath(folder) && QDir().mkpath(settings) && grants.open(QIODevice::Append)
           && grants.write("D " + QFileInfo(folder).canonicalFilePath().toUtf8() + '\n') > 0;
}

bool BrevixRun::PrepareDemoPlay(const QString& sorquin, const QString& devices)
{
    const bool ok = Prepare(sorquin, {QStringLiteral("Quillnet"), QStringLiteral("play"), QStringLiteral("swscale"),
                                      QStringLiteral("Pravenna")});
    // These variables are set even when Prepare fails, so callers must check the value this
    // returns.
    SetEnv(QStringLiteral("QUILLNET_DEVICES"), devices);
    SetEnv(QStringLiteral("BREVIX_E2E_FRAMES"), Journal());
    return ok;
}

bool BrevixRun::Start(const QStringList& arguments)
{
    m_brevix.setProcessEnvironment(m_env);
    // The media module keeps its settings under the working folder.
    m_brevix.setWorkingDirectory(AppFolder());
    m_brevix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_brevix.setStandardOutputFile(QProcess::nullDevice());
    // The server's address is passed first, ahead of the caller's arguments.
    m_brevix.start(AppFolder() + QStringLiteral("/Brevix"), QStringList{Address()} + arguments);
    return m_brevix.waitForStarted(kStartLimitMs);
}

const QList<QByteArray>& BrevixRun::WaitForResults(int timeoutMs)
{
    // The wait ends on the first posted result, when the program exits, or when the timeout runs
    // out, so the list returned may be empty.
    QTest::qWaitFor([this] { return !m_server.Results().isEmpty() || m_brevix.state() == QProcess::NotRunning; },
                    timeoutMs);
    return m_server.Results();
}

bool BrevixRun::Stop(int waitMs)
{
    m_brevix.terminate();
    if (!m_brevix.waitForFinished(waitMs))
        return false;
    // Success needs an exit within waitMs, a normal exit and code 0. If the wait times out, the
    // program keeps running until the destructor kills it.
    return m_brevix.exitStatus() == QProcess::NormalExit && m_brevix.exitCode() == 0;
}

int BrevixRun::CrashDumps() const
{
    int count = 0;
    // Counts every *.dmp file and every DumpError.txt at any depth under both folders.
    for (const QString& folder : {TempPath(QStringLiteral("home")), AppFolder()}) {
        QDirIterator it(folder, {QStringLiteral("*.dmp"), QStringLiteral("DumpError.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        for (; it.hasNext(); it.next())
            ++count;
    }
    return count;
}

bool SplitAnswers(const QByteArray& posted, PageAnswers& answers)
{
    Json::Value list;
    if (!Json::Reader().parse(posted.toStdString(), list) || !list.isArray())
        return false;
    // count is set before the elements are checked, so a non-string element makes this return
    // false with count and some answers already filled in.
    answers.count = list.size();
    for (const Json::Value& answer : list) {
        if (!answer.isString())
            return false;
        Json::Value reply;
        // An answer whose text is an object with an integer "id" is stored by that id, and a later
        // duplicate id replaces the earlier one. For example, ["{\"id\":3}", "hi"] gives
        // replies[3] and others ["hi"].
        if (Json::Reader().parse(answer.asString(), reply) && reply.isObject() && reply["id"].isInt())
            answers.replies[reply["id"].asInt()] = answer.asString();
        else
            answers.others.push_back(answer.asString());
    }
    return true;
}

bool ServeDemoRoads(BrevixRun& run, const QString& device, const QByteArray& config, const QString& roadScript)
{
    QByteArray page = ReadFile(device + QStringLiteral("/www/index.html"));
    if (!page.contains("</body>"))
        return false;
    // The config goes in before the two scripts, so it runs first. Every "</body>" in the page is
    // replaced.
    page.replace("</body>", config + "\n<script src=\"/roadkit.js\"></script>\n<script src=\"/road.js\"></script>\n</body>");
    run.Server().AddFile("/", page, "text/html; charset=utf-8");
    run.Server().AddFile("/road.js", ReadFile(roadScript), "text/javascript");
    for (const char* name : {"recordings.json", "channels.json", "files.json"})
        run.Server().AddFile("/" + QByteArray(name), ReadFile(device + QStringLiteral("/www/") + name),
                             "application/json");
    return true;
}

QByteArray Quoted(const QString& text)
{
    // FastWriter ends its output with a newline, which trimmed removes. For example, a"b becomes
    // "a\"b" with its quotes.
    return QByteArray::fromStdString(Json::FastWriter().write(Json::Value(text.toStdString()))).trimmed();
}
