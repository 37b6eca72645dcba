/*
 * Decides whether the data folder named in the settings may be emptied, and empties its web caches
 * through open descriptors rather than paths. CheckDataFolder runs its checks in order: text
 * checks first, then opening the folder and reading where it really lies, then rejecting root,
 * home or a wrong final name. Last, it reopens the folder from the user data location or the
 * application folder and checks the name again. On Clean the reopened descriptor moves into the
 * DataFolder, from which EmptyTargets walks QtWebEngine, each profile and the four targets.
 */
#include "cachecleaner.h"

#include <foundation/FilePlace.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace CacheCleaner {

namespace {

// Per web profile (under "QtWebEngine/<profile>/"): the web cache and the
// pages' local storage.
const char* const kProfileTargets[] = {"Cache", "Code Cache", "GPUCache", "Local Storage"};

// Converts to the local 8-bit file-name encoding that the POSIX calls take.
std::string Local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A descriptor closed with the object.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor out and leaves -1, so the destructor no longer closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Compares device and inode, so home is matched however the path is spelled. stat follows links,
// and an empty path never matches.
bool SameFolder(int fd, const QString& path)
{
    struct stat a {};
    struct stat b {};
    return !path.isEmpty() && ::fstat(fd, &a) == 0 && ::stat(QFile::encodeName(path).constData(), &b) == 0
        && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder at localData opened again from root, when it lies strictly below it (root not
// being the file-system root); -1 otherwise. *relative gets its path below root.
int OpenStrictlyBelow(const QString& root, const QString& localData, std::string* relative)
{
    if (root.isEmpty())
        return -1;
    const Fd rootFd(Foundation::OpenFolder(Local(root)));
    // A root that resolves to "/" is refused, as every folder would lie below it.
    if (rootFd.get() < 0 || Foundation::DescriptorPath(rootFd.get()) == "/")
        return -1;
    Fd fd(Foundation::OpenFolderWithin(rootFd.get(), Local(localData), relative));
    // An empty relative path means localData is root itself, which is not strictly below it and so
    // is refused.
    return fd.get() >= 0 && !relative->empty() ? fd.release() : -1;
}

} // namespace

DataFolder::~DataFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString ApplicationName(const QString& pName, const QString& startExe)
{
    QString name = pName.trimmed();
    if (name.isEmpty())
        name = QFileInfo(startExe.trimmed()).fileName();
    // Example: a start program "/opt/client/App.exe" gives "App"; the suffix is removed whatever
    // its case.
    if (name.endsWith(".exe", Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

Verdict CheckDataFolder(const QString& localData, const QString& applicationName, const Places& places,
                        DataFolder* folder)
{
    if (localData.trimmed().isEmpty() || applicationName.isEmpty())
        return Verdict::NoSetting;
    if (!QDir::isAbsolutePath(localData))
        return Verdict::NotAbsolute;
    const Fd named(Foundation::OpenFolder(Local(localData)));
    const std::string real = named.get() >= 0 ? Foundation::DescriptorPath(named.get()) : std::string();
    if (real.empty())
        return Verdict::Missing;
    if (real == "/" || SameFolder(named.get(), places.homeFolder))
        return Verdict::HomeOrRoot;
    // The name compared is that of the resolved folder, case-sensitively, so a link named after
    // the application that points elsewhere fails here.
    if (QFileInfo(QFile::decodeName(real.c_str())).fileName() != applicationName)
        return Verdict::WrongName;
    std::string relative;
    // The user data location is tried first; the application folder is tried only when the folder
    // is not strictly below the former.
    int below = OpenStrictlyBelow(places.userDataLocation, localData, &relative);
    if (below < 0)
        below = OpenStrictlyBelow(places.applicationFolder, localData, &relative);
    Fd opened(below);
    // Its name checked again as opened: something else may have been moved there meanwhile.
    if (opened.get() < 0 || QFileInfo(QFile::decodeName(relative.c_str())).fileName() != applicationName)
        return Verdict::NotOwnLocation;
    if (folder) {
        // A descriptor already held by folder is closed before it is replaced, so reusing a
        // DataFolder does not leak one.
        if (folder->m_fd >= 0)
            ::close(folder->m_fd);
        folder->m_fd = opened.release();
        folder->m_path = QFile::decodeName(Foundation::DescriptorPath(folder->m_fd).c_str());
    }
    return Verdict::Clean;
}

int EmptyTargets(const DataFolder& folder)
{
    if (folder.Descriptor() < 0)
        return 0;
    const Fd engine(Foundation::OpenFolderBeneath(folder.Descriptor(), "QtWebEngine"));
    if (engine.get() < 0)
        return 0;
    std::vector<std::string> profiles;
    // openat on "." gives a second descriptor for fdopendir to own, so closedir leaves engine's
    // open. All names are collected before any profile is opened.
    if (DIR* dir = ::fdopendir(::openat(engine.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                profiles.push_back(name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const std::string& name : profiles) {
        const Fd profile(Foundation::OpenChildFolder(engine.get(), name.c_str()));
        if (profile.get() < 0)
            continue;   // a link or a file
        // Targets that are missing or are not plain folders are skipped; removed sums what
        // EmptyFolderAt reports for each.
        for (const char* target : kProfileTargets) {
            const Fd emptied(Foundation::OpenChildFolder(profile.get(), target));
            if (emptied.get() >= 0)
                removed += Foundation::EmptyFolderAt(emptied.get());
        }
    }
    return removed;
}

const char* VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Clean:
        return "the client's own data folder";
    case Verdict::NoSetting:
        return "no data folder or application name in the settings";
    case Verdict::NotAbsolute:
        return "the data folder is not an absolute path";
    case Verdict::Missing:
        return "the data folder does not exist";
    case Verdict::HomeOrRoot:
        return "the data folder is a home or root folder";
    case Verdict::WrongName:
        return "the data folder is not named after the application";
    case Verdict::NotOwnLocation:
        return "the data folder is neither under the user's data location nor under the application folder";
    }
    return "";
}

} // namespace CacheCleaner
