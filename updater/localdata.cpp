/*
 * Works out which folder is the client's own local data and prepares its removal.
 * ClientNameFromProgram and DeriveClientDataFolder compute a candidate name and path from plain
 * strings. ClientDataFolder then checks that candidate against the opened data location and
 * program folder. When the folder exists, it leaves a duplicated descriptor of the folder holding
 * it in a ClientDataPlace. ClientDataPlace::Remove later deletes by that descriptor and the stored
 * name, not by path.
 */
#include "localdata.h"

#include <foundation/FilePlace.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString ClientNameFromProgram(const QString& program)
{
    if (program.endsWith(QLatin1Char('/')))
        return QString();   // a folder
    const QString name = QFileInfo(QDir::cleanPath(program)).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 is not a suffix, so ".profile" stays whole, while "a.b.exe" gives "a.b".
    const QString stem = dot <= 0 ? name : name.left(dot);
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String(".."))
        return QString();
    return stem;
}

QString DeriveClientDataFolder(const QString& ownDataFolder, const QString& ownName, const QString& clientName)
{
    // Escaping makes every character of ownName literal, and "$" ties the match to the end of the
    // text, so at most one occurrence, the trailing one, is replaced.
    const QRegularExpression ownTail(QRegularExpression::escape(ownName) + QStringLiteral("$"));
    if (ownName.isEmpty() || clientName.isEmpty() || !ownTail.match(ownDataFolder).hasMatch())
        return QString();   // nothing of ours to translate: no folder to remove
    QString folder = ownDataFolder;
    folder.replace(ownTail, clientName);
    return folder;
}

namespace {

std::string Local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A descriptor closed with the object.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        // A failed open leaves -1, which is never closed.
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

} // namespace

ClientDataPlace::~ClientDataPlace()
{
    if (m_parent >= 0)
        ::close(m_parent);
}

bool ClientDataPlace::Remove() const
{
    // -1 means the folder did not exist when it was judged, so there is nothing to remove.
    if (m_parent < 0)
        return true;
    // A folder that vanished after it was judged still counts as removed.
    return Foundation::RemoveFolderTreeAt(m_parent, Local(m_name)) == 0 || errno == ENOENT;
}

QString ClientDataFolder(const QString& folder, const QString& clientName, const QString& dataHome,
                         const QString& programFolder, QString* why, ClientDataPlace* place)
{
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (folder.trimmed().isEmpty() || QDir::isRelativePath(folder))
        return refuse(QStringLiteral("not an absolute path"));
    if (clientName.isEmpty())
        return refuse(QStringLiteral("the client's name is unknown"));
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        return refuse(QStringLiteral("the user's data location is unknown"));
    const Fd home(Foundation::OpenFolder(Local(dataHome)));
    // Only used in refusal messages; it falls back to the given path when the data location cannot
    // be opened.
    const QString homeShown = home.fd >= 0 ? QFile::decodeName(Foundation::DescriptorPath(home.fd).c_str()) : dataHome;
    const QString clean = QDir::cleanPath(folder);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    const QString name = clean.mid(slash + 1);
    // The deepest folder of the path that exists, opened again from the data location; the
    // rest of the path does not exist yet.
    QString existing = slash == 0 ? QStringLiteral("/") : clean.left(slash);
    QString rest;
    std::string below;
    int found = -1;
    // Climbs until an ancestor opens. For "/d/a/b/Brevix" with "/d/a/b" missing, rest becomes "/b"
    // and existing becomes "/d/a". Any error other than ENOENT, or reaching "/", stops the climb.
    while (home.fd >= 0) {
        found = Foundation::OpenFolderWithin(home.fd, Local(existing), &below);
        if (found >= 0 || errno != ENOENT || existing == QLatin1String("/"))
            break;
        const int up = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(up) + rest;
        existing = up == 0 ? QStringLiteral("/") : existing.left(up);
    }
    const Fd parent(found);
    if (parent.fd < 0 || name.isEmpty() || name == QLatin1String(".."))
        return refuse(QStringLiteral("not inside the user's data location %1").arg(homeShown));
    if (name != clientName)
        return refuse(QStringLiteral("not named after the client %1").arg(clientName));
    struct stat entry {};
    // With a non-empty rest, the folder's parent is missing, so the folder itself cannot exist.
    const bool exists = rest.isEmpty() && ::fstatat(parent.fd, Local(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    // Removing through a link would remove whatever it leads to.
    if (exists && S_ISLNK(entry.st_mode))
        return refuse(QStringLiteral("a link, not a folder"));
    if (!programFolder.isEmpty()) {
        const Fd program(Foundation::OpenFolder(Local(programFolder)));
        const Fd target(exists ? Foundation::OpenChildFolder(parent.fd, Local(name).c_str()) : -1);
        // The first test catches the parent lying within the program folder. The second catches
        // the target holding the program folder, and it runs only when the target exists and
        // opens.
        if (program.fd >= 0
            && (Foundation::FolderLiesWithin(parent.fd, program.fd)
                || (target.fd >= 0 && Foundation::FolderLiesWithin(program.fd, target.fd))))
            return refuse(QStringLiteral("the program folder or part of it"));
    }
    const QString shown = QFile::decodeName(Foundation::DescriptorPath(parent.fd).c_str()) + rest + QLatin1Char('/') + name;
    if (place) {
        // Closing first keeps a reused place from leaking its earlier descriptor.
        if (place->m_parent >= 0)
            ::close(place->m_parent);
        // Duplicated because `parent` closes its own descriptor when this function returns.
        place->m_parent = rest.isEmpty() ? ::fcntl(parent.fd, F_DUPFD_CLOEXEC, 0) : -1;
        place->m_name = name;
    }
    return QDir::cleanPath(shown);
}
