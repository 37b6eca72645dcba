#pragma once

#include <QString>

// Decides whether a data folder named in the client's settings is the
// client's own, and empties its web cache and local storage.
namespace CacheCleaner {

enum class Verdict {
    Clean,          // the folder is the client's own
    NoSetting,      // no folder or no application name in the settings
    NotAbsolute,    // a relative path
    Missing,        // the folder does not exist: nothing to clean
    HomeOrRoot,     // the user's home folder or the file-system root
    WrongName,      // not named after the application
    NotOwnLocation, // not under the user's data location or the application folder
};

struct Places
{
    QString applicationFolder; // the folder of the client and of this program
    QString userDataLocation;  // the user's writable data location
    QString homeFolder;
};

// The data folder as judged: open, and closed with the object. What is emptied is this very
// folder, whatever is put at its name afterwards.
class DataFolder
{
public:
    DataFolder() = default;
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    int Descriptor() const { return m_fd; }
    // Where it was when judged, for messages.
    const QString& Path() const { return m_path; }

private:
    friend Verdict CheckDataFolder(const QString&, const QString&, const Places&, DataFolder*);
    int m_fd = -1;
    QString m_path;
};

// The application name as the settings give it: "App/pName" without a
// trailing ".exe", else the file name of "App/startEXE" without it.
QString ApplicationName(const QString& pName, const QString& startExe);

// The folder is looked at where it really lies (links and ".." in localData resolved), and
// taken only when that is strictly below the user's data location or the application folder:
// then it is opened again from there, never through a link. On Clean, folder (when given)
// holds it.
Verdict CheckDataFolder(const QString& localData, const QString& applicationName, const Places& places,
                        DataFolder* folder);

// Empties every target folder of the judged data folder through descriptors: a link on the
// way (the web profiles' folder, a profile, a target) is left alone, a link inside a target is
// removed as a link. Returns the number of entries removed.
int EmptyTargets(const DataFolder& folder);

const char* VerdictText(Verdict verdict);

} // namespace CacheCleaner
