#include "chosenpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

constexpr qint64 kGrantsFileLimit = 1 << 20;

QString Normalised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The real path of an existing folder, or the cleaned path when it does not exist yet.
QString RealOrClean(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// The grants file's text: regular, no link followed, never waited on, bounded.
QByteArray ReadGrants(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat info {};
    QByteArray text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kGrantsFileLimit) {
        text.resize(static_cast<int>(info.st_size));
        const ssize_t got = ::read(fd, text.data(), static_cast<size_t>(text.size()));
        text.resize(got < 0 ? 0 : static_cast<int>(got));
    }
    ::close(fd);
    return text;
}

class ChosenPathsPolicy : public Foundation::IWritePolicy
{
public:
    bool IsWritable(const std::string& utf8Path) override
    {
        return ChosenPaths::Instance().IsWritable(QString::fromStdString(utf8Path));
    }
    bool MayWriteIn(const std::string& realFolder) override
    {
        return ChosenPaths::Instance().MayWriteIn(QFile::decodeName(QByteArray::fromStdString(realFolder)));
    }
};

}  // namespace

ChosenPaths& ChosenPaths::Instance()
{
    static ChosenPaths paths;
    return paths;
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
    m_grants = grantsFile.isEmpty() ? QString() : Normalised(grantsFile);
    m_files.clear();
    m_folders.clear();
    if (m_grants.isEmpty())
        return;
    // One choice a line: "D <folder>" or "F <file>", absolute paths.
    for (const QByteArray& line : ReadGrants(m_grants).split('\n')) {
        const QString path = QString::fromUtf8(line.mid(2));
        if (line.size() < 3 || line[1] != ' ' || QDir::isRelativePath(path))
            continue;
        if (line[0] == 'D' && QFileInfo(path).isDir())
            m_folders.insert(QFileInfo(path).canonicalFilePath());
        else if (line[0] == 'F')
            m_files.insert(Normalised(path));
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
    const QFileInfo info(m_grants);
    QDir().mkpath(info.absolutePath());
    const int folder = Foundation::OpenFolder(QFile::encodeName(info.absolutePath()).toStdString());
    if (folder < 0)
        return;
    Foundation::PendingFile file;
    if (file.Open(folder, QFile::encodeName(info.fileName()).toStdString()) &&
        file.Write(text.constData(), static_cast<size_t>(text.size())))
        file.Commit(nullptr, false, true);
    ::close(folder);
}

void ChosenPaths::AllowFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_files.insert(Normalised(path));
    SaveLocked();
}

void ChosenPaths::AllowFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_folders.insert(real);
    SaveLocked();
}

bool ChosenPaths::MayWriteIn(const QString& realFolder) const
{
    QMutexLocker lock(&m_mutex);
    std::vector<std::string> roots;
    auto root = [&roots](const QString& folder) {
        if (!folder.isEmpty())
            roots.push_back(QFile::encodeName(RealOrClean(folder)).toStdString());
    };
    if (!m_program.isEmpty()) {
        for (const char* sub : {"/video", "/pictures", "/download"})
            root(m_program + QLatin1String(sub));
    }
    root(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    for (const QString& folder : m_folders)
        root(folder);
    for (const QString& file : m_files)
        root(QFileInfo(file).absolutePath());
    std::vector<std::string> kept;
    if (!m_grants.isEmpty())
        kept.push_back(QFile::encodeName(RealOrClean(QFileInfo(m_grants).absolutePath())).toStdString());
    if (!m_program.isEmpty())
        kept.push_back(QFile::encodeName(m_program + QStringLiteral("/config")).toStdString());
    const Foundation::UserFolderRule rule(QFile::encodeName(m_program).toStdString(), roots, kept);
    return rule.Allows(QFile::encodeName(realFolder).toStdString());
}

bool ChosenPaths::IsWritable(const QString& path) const
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString normalised = Normalised(path);
    struct stat info {};
    const QByteArray local = QFile::encodeName(normalised);
    // Only a regular file or nothing: a link is replaced, never written through; a pipe or a
    // device is never a file the user chose.
    if (::lstat(local.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    const QString parent = QFileInfo(QFileInfo(normalised).absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || !MayWriteIn(parent))
        return false;
    const QString real = parent + QLatin1Char('/') + QFileInfo(normalised).fileName();
    QMutexLocker lock(&m_mutex);
    if (m_files.contains(normalised) || m_files.contains(real))
        return true;
    for (const QString& folder : m_folders) {
        if (parent == folder || parent.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

void ChosenPaths::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_files.clear();
    m_folders.clear();
    SaveLocked();
}

bool RegisterChosenPathsPolicy(HostContext* context)
{
    Foundation::CSharedPtr<Foundation::IWritePolicy> policy(new ChosenPathsPolicy);
    return Foundation::RegisterHostObject(context, Foundation::TypeName::IWritePolicy, policy);
}
