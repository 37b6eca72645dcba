// Every settings file the client reads and writes, with something planted at its name that is
// not a plain settings file: the client reads its defaults, nothing outside the application
// folder changes, the planted entry stays as it was, and nothing waits on a pipe.
#include "aboutinfo.h"
#include "appfolder.h"
#include "downloadmanager.h"
#include "downloadwidget.h"
#include "fakedownloaditem.h"
#include "historyfile.h"
#include "settingsdialog.h"
#include "shellpaths.h"
#include "startupsettings.h"
#include "toptoolbar.h"
#include "custommenu.h"
#include "ttssetting.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Non-default values for every key the client reads: read through a planted entry, they show.
const char kForeignSettings[] =
    "[App]\n"
    "Language=en-us\n"
    "SetupVersion=9.9.9\n"
    "CompatibilityMode=true\n"
    "localData=/elsewhere\n"
    "\n"
    "[Config]\n"
    "GPU_SHOW=true\n"
    "GPU_ENABLE=true\n"
    "TTS=1\n"
    "\n"
    "[History]\n"
    "1\\IP=http://192.0.2.9\n"
    "1\\Time=2026-01-01 00:00:00\n"
    "size=1\n"
    "\n"
    "[downloadmanager]\n"
    "removeDownloadsPolicy=SuccessFullDownload\n"
    "downloadDirectory=/elsewhere\n"
    "\n"
    "[TTS]\n"
    "enable=0\n"
    "rate=7\n"
    "volume=3\n";

// Turns a count into the text compared between runs.
QString Number(qint64 n) { return QString::number(n); }

// What the client shows from one settings file, taken before it writes the file back the way
// it does in use.
struct SettingsUse
{
    const char* name;   // under "config/" of the application folder
    // Returns what the client showed from the file at `path`, taken before the lambda makes the
    // client write the file.
    std::function<QString(const QString& path)> use;
};

// The table is built once and shared across loop passes. Each entry reads first, then triggers the
// client's own write to the same file.
const std::vector<SettingsUse>& Uses()
{
    static const std::vector<SettingsUse> uses = {
        {"history.ini",
         [](const QString& path) {
             const QString seen = Number(ReadHistory(path, -1).size());
             // Adding an entry makes the client write history.ini after reading it.
             AddHistoryEntry(path, {QUrl(QStringLiteral("http://192.0.2.1")), QDateTime::currentDateTime()});
             return seen;
         }},
        {"setting.ini",
         [](const QString& path) {
             const QString seen = StartupSettings::ReadLanguage();
             // These writes locate setting.ini through the application folder, which is why `path`
             // goes unused.
             SaveCacheCleanerSettings(AppFolder::Path(), QStringLiteral("Brevix"), AppFolder::Path() + "/data");
             Settings dialog(false);
             dialog.enableCompatibilityMode(true);
             Q_UNUSED(path);
             return seen;
         }},
        {"baseConfig.ini",
         [](const QString&) {
             Settings dialog(false);
             // The object name finds the GPU box. Its state is captured before enableGPUEncodeMode
             // writes baseConfig.ini.
             const auto* gpu = dialog.findChild<QCheckBox*>(QStringLiteral("EnableGPUBox"));
             const QString seen = QStringLiteral("shown %1 checked %2").arg(!gpu->isHidden()).arg(gpu->isChecked());
             dialog.enableGPUEncodeMode(true);
             return seen;
         }},
        {"version.ini",
         [](const QString&) {
             aboutInfo about(nullptr);
             about.show();
             // The version is read twice: once through StartupSettings and once from the about
             // dialog's text.
             const QString seen = StartupSettings::ReadSetupVersion() + " | " + about.VersionText();
             about.close();
             return seen;
         }},
        {"customCofig.ini",
         [](const QString&) {
             TopToolbar bar(QString(), false, nullptr);
             bar.MenuPushed(true);
             // Pushing the menu builds its rows from customCofig.ini, so the joined row names are
             // what the file decided.
             return bar.Menu()->RowNames().join(QLatin1Char(','));
         }},
        {"downloadmanager.ini",
         [](const QString& path) {
             // A new row takes its folder from the file: the item's own folder by default.
             QDir(AppFolder::Path()).mkpath(QStringLiteral("suggested"));
             auto* item = new FakeDownloadItem(AppFolder::Path() + "/suggested/report.pdf", QUrl());
             const DownloadWidget row(item, path);
             DownloadManager list(path);
             // The seen text joins the remove policy's number and the new row's file relative to
             // the application folder. Read with defaults, the file part is
             // "suggested/report.pdf".
             const QString seen = Number(list.removePolicy()) + " "
                 + QDir(AppFolder::Path()).relativeFilePath(row.file().absoluteFilePath());
             // A policy different from the read one plus save() makes the list write its file.
             list.setRemovePolicy(DownloadManager::Exit);
             list.save();
             return seen;
         }},
        {"ttsSettings.ini",
         [](const QString& path) {
             QString seen;
             {
                 // The dialog is scoped so it is destroyed, and has done its writing, before
                 // `seen` is returned.
                 TTSSetting dialog(path);
                 seen = QStringLiteral("enabled %1 rate %2 volume %3")
                            .arg(dialog.isTTSEnabled())
                            .arg(dialog.findChild<QSlider*>(QStringLiteral("rate"))->value())
                            .arg(dialog.findChild<QSlider*>(QStringLiteral("volume"))->value());
             }   // saves as it goes
             return seen;
         }},
    };
    return uses;
}

// Something planted at the settings file's name; `outside` is a file outside the application
// folder holding kForeignSettings.
struct Plant
{
    const char* what;
    bool pipe;
    // Returns true when the entry was created. The caller asserts on it.
    std::function<bool(const QString& at, const QString& outside)> make;
};

const std::vector<Plant>& Plants()
{
    static const std::vector<Plant> plants = {
        {"a link to a file outside", false,
         [](const QString& at, const QString& outside) {
             // A symbolic link at the settings name pointing at the outside file.
             return ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(at).constData()) == 0;
         }},
        {"a named pipe", true,
         [](const QString& at, const QString&) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
        {"a hard link to a file outside", false,
         [](const QString& at, const QString& outside) {
             // A hard link shares the outside file's inode, so any write through the settings name
             // would change the outside snapshot.
             return ::link(QFile::encodeName(outside).constData(), QFile::encodeName(at).constData()) == 0;
         }},
        {"an oversize file", false,
         [](const QString& at, const QString&) {
             QFile file(at);
             if (!file.open(QIODevice::WriteOnly))
                 return false;
             file.write(kForeignSettings);
             // Each filler line is 1025 bytes and starts with ";", an INI comment. 2049 of them
             // make 2,100,225 bytes, just over 2 MiB, after the foreign values.
             const QByteArray filler = "; " + QByteArray(1022, 'x') + '\n';
             for (int i = 0; i < 2 * 1024 + 1; ++i)
                 file.write(filler);
             return file.flush();
         }},
        {"a folder", false, [](const QString& at, const QString&) { return QDir().mkpath(at); }},
    };
    return plants;
}

// What a path is, without following a link: kind, identity, size, time and content.
std::string Snapshot(const QString& path)
{
    struct stat info;
    // lstat describes a link itself rather than its target. A missing entry reads as "absent".
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    // The S_IFMT bits give the kind, and inode, size and nanosecond mtime catch replacement,
    // rewrites and touches.
    std::string text = std::to_string(info.st_mode & S_IFMT) + " ino " + std::to_string(info.st_ino) + " size "
        + std::to_string(info.st_size) + " mtime " + std::to_string(info.st_mtim.tv_sec) + "."
        + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        // readlink does not terminate the buffer, so only its returned length is used. A failure
        // gives an empty target.
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof(target));
        text += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(info.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
    }
    return text;
}

// Frees whoever waits on the pipe at `path` once `grace` has passed without Stop: a reader gets
// kForeignSettings, a writer gets a reader. Records that it had to.
class PipeWatchdog
{
public:
    PipeWatchdog(const QString& path, std::chrono::seconds grace)
        : m_thread([this, path = QFile::encodeName(path), grace] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // If Stop comes within the grace period, nothing is touched. wait_for releases the
            // mutex while waiting.
            if (m_changed.wait_for(lock, grace, [this] { return m_stopped; }))
                return;
            while (!m_stopped) {
                // The read end is opened first because a non-blocking open for writing on a FIFO
                // fails with no reader present.
                const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    // Writing hands a blocked reader kForeignSettings. The `|| m_freed` keeps an
                    // earlier true.
                    m_freed = ::write(writer, kForeignSettings, sizeof(kForeignSettings) - 1) > 0 || m_freed;
                    ::close(writer);
                }
                if (reader >= 0) {
                    char sink[4096];
                    // Draining takes whatever a blocked writer sent. Any byte read means a writer
                    // was waiting.
                    while (::read(reader, sink, sizeof(sink)) > 0)
                        m_freed = true;
                    ::close(reader);
                }
                // Retries every 50 ms until Stop, releasing the mutex between passes.
                m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stopped; });
            }
        })
    {
    }
    ~PipeWatchdog() { Stop(); }

    // True when someone had to be freed.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        // m_freed is read after join, so the thread no longer writes it.
        return m_freed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_freed = false;
    // Declared last, so the thread starts only after the mutex, condition variable and flags above
    // are initialised.
    std::thread m_thread;
};

// A fresh application folder beside a folder standing for the rest of the system.
class Place
{
public:
    Place()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("app/config"));
        QDir(m_root.path()).mkpath(QStringLiteral("elsewhere"));
        AppFolder::Set(AppPath());
        // Both AppFolder and ShellPaths are pointed at the same folder, so every use reads and
        // writes under it.
        ShellPaths::SetApplicationFolder(AppPath());
        QFile outside(Outside());
        outside.open(QIODevice::WriteOnly);
        // The file is written when `outside` is closed at the end of the constructor, before any
        // plant links to it.
        outside.write(kForeignSettings);
    }
    ~Place()
    {
        AppFolder::Set(QString());
        ShellPaths::SetApplicationFolder(QString());
    }
    QString AppPath() const { return m_root.filePath(QStringLiteral("app")); }
    QString Outside() const { return m_root.filePath(QStringLiteral("elsewhere/settings.ini")); }
    // The path under "config/" where a use reads its file and a plant is made.
    QString Config(const char* name) const { return AppPath() + QStringLiteral("/config/") + QLatin1String(name); }

private:
    QTemporaryDir m_root;
};

class SettingsFilesTest : public ::testing::Test
{
protected:
    // No speech engine: the speech dialog then reads and writes only its file.
    static void SetUpTestSuite()
    {
        s_paths = QCoreApplication::libraryPaths();
        s_noPlugins = new QTemporaryDir;
        // Library paths point at an empty temporary folder, so no plugins load. They are restored
        // after the suite.
        QCoreApplication::setLibraryPaths({s_noPlugins->path()});
    }
    static void TearDownTestSuite()
    {
        QCoreApplication::setLibraryPaths(s_paths);
        delete s_noPlugins;
    }
    static QStringList s_paths;
    static QTemporaryDir* s_noPlugins;
};
QStringList SettingsFilesTest::s_paths;
QTemporaryDir* SettingsFilesTest::s_noPlugins = nullptr;

TEST_F(SettingsFilesTest, PlantedEntriesReadAsDefaultsAndStayAsTheyWere)
{
    for (const SettingsUse& use : Uses()) {
        QString defaults;
        {
            Place place;
            // A pristine folder gives the values each use shows when its file is absent.
            defaults = use.use(place.Config(use.name));
        }
        {
            // The foreign values show when they are the file itself: the table can tell.
            Place place;
            ASSERT_TRUE(QFile::copy(place.Outside(), place.Config(use.name)));
            // Run on a real copy of the foreign file, the use must show something else, or the
            // later equality with defaults would prove nothing.
            ASSERT_NE(use.use(place.Config(use.name)), defaults) << use.name;
        }
        for (const Plant& plant : Plants()) {
            SCOPED_TRACE(std::string(use.name) + " as " + plant.what);
            Place place;
            const QString at = place.Config(use.name);
            ASSERT_TRUE(plant.make(at, place.Outside()));
            const std::string outsideBefore = Snapshot(place.Outside());
            const std::string entryBefore = Snapshot(at);

            std::optional<PipeWatchdog> watchdog;
            if (plant.pipe)
                watchdog.emplace(at, std::chrono::seconds(15));
            const QString seen = use.use(at);
            if (watchdog) {
                // Stop returns true only if the watchdog had to move bytes, meaning the use was
                // blocked on the pipe.
                EXPECT_FALSE(watchdog->Stop()) << "waited on the pipe";
            }

            EXPECT_EQ(seen, defaults);
            EXPECT_EQ(Snapshot(place.Outside()), outsideBefore);
            EXPECT_EQ(Snapshot(at), entryBefore);
            // Hidden and system entries are listed too, so FIFOs and dot-named leftovers are
            // counted. The filter matches ".part" anywhere in a name.
            const QStringList left = QDir(place.AppPath() + "/config").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
            EXPECT_TRUE(left.filter(QStringLiteral(".part")).isEmpty()) << left.join(' ').toStdString();
        }
    }
}

}  // namespace
