#include "chosenpaths.h"

#include <sys/stat.h>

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

// The home folder and "/" are never granted whole.
bool IsGrantableFolder(const QString& real)
{
    const QString home = RealOrClean(QDir::homePath());
    return !real.isEmpty() && real != QLatin1String("/") && real != home &&
           Foundation::IsNormalisedAbsolute(Local(real));
}

// The grants file's text: read as a state file (regular, one name, no link followed, never
// waited on, bounded); empty when it is anything else.
QByteArray ReadGrants(const QString& path)
{
    std::string content;
    std::string why;
    if (Foundation::ReadStateFile(Local(path), Foundation::kStateFileLimit, &content, &why) != Foundation::StateRead::Read)
        return QByteArray();
    return QByteArray::fromStdString(content);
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
    if (m_grants.isEmpty())
        return;
    // One choice a line: "D <folder>" or "F <file>", each path exactly as it was kept (absolute,
    // normalised, links resolved); any other line grants nothing.
    for (const QByteArray& line : ReadGrants(m_grants).split('\n')) {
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
    QDir().mkpath(QFileInfo(m_grants).absolutePath());
    std::string why;
    Foundation::ReplaceStateFile(Local(m_grants), text.toStdString(), &why);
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
    // The desktop's download folder, unless it is the home folder itself (or "/").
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
