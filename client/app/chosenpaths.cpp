#include "chosenpaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/StateFile.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

std::string Local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The real path of an existing folder, or the cleaned path when it does not exist yet.
QString RealOrClean(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// A file's path with its folder's links resolved: absolute and normalised; empty when the
// folder does not exist or the path holds a NUL.
QString RealFilePath(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)) || QDir::isRelativePath(path))
        return QString();
    const QFileInfo info(QDir::cleanPath(path));
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || info.fileName().isEmpty())
        return QString();
    return (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + info.fileName();
}

// The home folder, "/" and every folder above the home folder are never granted whole: each
// holds the user's whole home (and the other users' homes beside it).
bool IsGrantableFolder(const QString& real)
{
    if (real.isEmpty() || !Foundation::IsNormalisedAbsolute(Local(real)))
        return false;
    const std::string folder = Local(real);
    for (const QString& home : {RealOrClean(QDir::homePath()), QDir::cleanPath(QDir::homePath())}) {
        if (Foundation::IsPathWithinFolder(Local(home), folder))
            return false;
    }
    return folder != "/";
}

// The grants file's text, read as a state file (regular, one name, no link followed, never
// waited on, bounded). Absent: empty. Anything else is refused with *why.
Foundation::StateRead ReadGrants(const QString& path, QByteArray* text, QString* why)
{
    std::string content;
    std::string reason;
    const Foundation::StateRead read = Foundation::ReadStateFile(Local(path), Foundation::kStateFileLimit, &content, &reason);
    *text = QByteArray::fromStdString(content);
    *why = path + QStringLiteral(": ") + QString::fromLocal8Bit(reason.c_str());
    return read;
}

void Report(const char* what, const QString& why)
{
    std::fprintf(stderr, "%s: %s\n", what, why.toLocal8Bit().constData());
    std::fflush(stderr);
}

class ChosenPathsPolicy : public Foundation::IWritePolicy
{
public:
    bool IsWritable(const std::string& utf8Path) override
    {
        if (utf8Path.find('\0') != std::string::npos)
            return false;
        return ChosenPaths::Instance().IsWritable(QString::fromStdString(utf8Path));
    }
    bool MayWriteIn(const std::string& realFolder) override
    {
        if (realFolder.find('\0') != std::string::npos)
            return false;
        return ChosenPaths::Instance().MayWriteIn(QFile::decodeName(QByteArray::fromStdString(realFolder)));
    }
};

}  // namespace

ChosenPaths& ChosenPaths::Instance()
{
    static ChosenPaths paths;
    return paths;
}

Foundation::IWritePolicy* ChosenPaths::Policy()
{
    static ChosenPathsPolicy policy;
    return &policy;
}

QString ChosenPaths::DefaultGrantsFile()
{
    // Not in the data folder, which the installer and the cache cleaner empty.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/chosen-folders");
}

void ChosenPaths::Configure(const QString& programFolder, const QString& grantsFile)
{
    QMutexLocker lock(&m_mutex);
    m_program = programFolder.isEmpty() ? QString() : RealOrClean(programFolder);
    m_grants = grantsFile.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(grantsFile).absoluteFilePath());
    m_files.clear();
    m_folders.clear();
    m_resolved = false;
    m_grantsRefused.clear();
    if (m_grants.isEmpty())
        return;
    QByteArray text;
    QString why;
    if (ReadGrants(m_grants, &text, &why) == Foundation::StateRead::Refused) {
        // Not read, so never replaced: the choices it may hold are not lost by the next one.
        m_grantsRefused = why;
        Report("Chosen folders not read", why);
        return;
    }
    // One choice a line: "D <folder>" or "F <file>", each path exactly as it was kept (absolute,
    // normalised, links resolved); any other line grants nothing.
    for (const QByteArray& line : text.split('\n')) {
        if (line.size() < 3 || line[1] != ' ' || line.contains('\0'))
            continue;
        const QString path = QString::fromUtf8(line.mid(2));
        if (path.toUtf8() != line.mid(2) || !Foundation::IsNormalisedAbsolute(Local(path)))
            continue;
        if (line[0] == 'D' && IsGrantableFolder(path) && QFileInfo(path).canonicalFilePath() == path)
            m_folders.insert(path);
        else if (line[0] == 'F' && RealFilePath(path) == path)
            m_files.insert(path);
    }
}

void ChosenPaths::SaveLocked() const
{
    if (m_grants.isEmpty())
        return;
    QByteArray text;
    for (const QString& folder : m_folders)
        text += "D " + folder.toUtf8() + '\n';
    for (const QString& file : m_files)
        text += "F " + file.toUtf8() + '\n';
    if (!m_grantsRefused.isEmpty()) {
        Report("Chosen folders not kept", m_grantsRefused + QStringLiteral("; the file is left as it is"));
        return;
    }
    // The folders on the way are made below the deepest existing one, never through a link.
    const int folder = Foundation::OpenOrMakeFolder(Local(QFileInfo(m_grants).absolutePath()),
                                                    [](const std::string&) { return true; });
    std::string why = folder < 0 ? std::strerror(errno) : std::string();
    const bool saved =
        folder >= 0 && Foundation::ReplaceStateFileAt(folder, Local(QFileInfo(m_grants).fileName()), text.toStdString(), &why);
    if (folder >= 0)
        ::close(folder);
    if (!saved)
        Report("Chosen folders not kept", m_grants + QStringLiteral(": ") + QString::fromLocal8Bit(why.c_str()));
}

void ChosenPaths::AllowFile(const QString& path)
{
    const QString real = RealFilePath(path);
    if (real.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_files.insert(real);
    m_resolved = false;
    SaveLocked();
}

void ChosenPaths::AllowFolder(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!IsGrantableFolder(real))
        return;
    QMutexLocker lock(&m_mutex);
    m_folders.insert(real);
    m_resolved = false;
    SaveLocked();
}

void ChosenPaths::ResolveLocked() const
{
    if (m_resolved)
        return;
    std::vector<std::string> roots;
    m_kept.clear();
    m_fileSet.clear();
    auto root = [&roots](const QString& folder) {
        if (!folder.isEmpty())
            roots.push_back(Local(RealOrClean(folder)));
    };
    if (!m_program.isEmpty()) {
        for (const char* sub : {"/video", "/pictures", "/download"})
            root(m_program + QLatin1String(sub));
    }
    // The desktop's download folder, unless it is the home folder, "/" or a folder above home.
    const QString downloads = RealOrClean(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    if (IsGrantableFolder(downloads))
        root(downloads);
    for (const QString& folder : m_folders)
        root(folder);
    for (const QString& file : m_files)
        m_fileSet.insert(QFile::encodeName(file));
    if (!m_grants.isEmpty())
        m_kept.push_back(Local(RealOrClean(QFileInfo(m_grants).absolutePath())));
    if (!m_program.isEmpty())
        m_kept.push_back(Local(m_program + QStringLiteral("/config")));
    m_rule = Foundation::UserFolderRule(Local(m_program), roots, m_kept);
    m_resolved = true;
}

bool ChosenPaths::MayWriteIn(const QString& realFolder) const
{
    QMutexLocker lock(&m_mutex);
    ResolveLocked();
    return m_rule.Allows(Local(realFolder));
}

bool ChosenPaths::IsWritable(const QString& path) const
{
    const QString real = RealFilePath(path);
    if (real.isEmpty())
        return false;
    const QFileInfo info(real);
    const std::string local = Local(real);
    if (!Foundation::IsPageFileName(Local(info.fileName())))
        return false;
    // Only a regular file or nothing: a link, a pipe or a device is never a file the user chose.
    struct stat status {};
    if (::lstat(local.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return false;
    QMutexLocker lock(&m_mutex);
    ResolveLocked();
    if (!m_fileSet.contains(QFile::encodeName(real)))
        return false;
    // Its folder may hold no dot name and is none kept for the program.
    const std::string parent = Local(info.absolutePath());
    return Foundation::UserFolderRule(Local(m_program), {parent}, m_kept).Allows(parent);
}

void ChosenPaths::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_files.clear();
    m_folders.clear();
    m_resolved = false;
    SaveLocked();
}

bool RegisterChosenPathsPolicy(HostContext* context)
{
    Foundation::CSharedPtr<Foundation::IWritePolicy> policy(new ChosenPathsPolicy);
    return Foundation::RegisterHostObject(context, Foundation::TypeName::IWritePolicy, policy);
}
