// Walking the program folder's folders without following a link.
#include "installparts.h"

#include <QFile>

namespace InstallParts {

// Writes a folder's entries (renames, removals) to the disk.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Exists(int folder, const QByteArray& name, struct stat* info)
{
    return ::fstatat(folder, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace InstallParts
