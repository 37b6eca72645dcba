/*
 * Saves one file for a download request. Start checks the request, opens the target folder and
 * decides how an existing name is treated. It then fills a pending file and commits it under the
 * chosen placing. The pending file is filled in one of three ways: the device writes pieces into
 * its descriptor, the device writes a whole file at its temporary path, or WriteContents decodes
 * the request's base64 text. Nothing lands under its final name until Commit succeeds, and the
 * saved path is built from the name Commit reports. Stop and Start meet through the state: a Stop
 * before Start leaves it finished, and Start then fails.
 */
#include "downloadbyremote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QString>

#include <foundation/FilePlace.h>
#include <foundation/JsonRead.h>

#include "filehelpers.h"
#include "texthelpers.h"
#include "writepolicy.h"

namespace Tolvane {

CDownloadByRemote::CDownloadByRemote(HostContext* context, IDevice* device, const Json::Value& fileInfo,
                                     const std::string& folder, const std::string& fileName, bool byPiece,
                                     bool adjustName)
    : IDownload(device, fileInfo, folder, fileName, false),
      m_context(Foundation::ShareHostContext(context)),
      m_byPiece(byPiece),
      m_adjustName(adjustName)
{
}

CDownloadByRemote::~CDownloadByRemote()
{
    // Marks an unfinished download as finished, so it cannot be started afterwards.
    Stop();
}

bool CDownloadByRemote::Start()
{
    // A download that is already finished fails rather than running twice, including one that Stop
    // marked before it ran.
    if (m_device == nullptr || m_state.load() == StateFinished) {
        SetState(StateFailed);
        return false;
    }
    const Json::Value* path = Foundation::JsonFind(m_fileInfo, "FilePath");
    const Json::Value* contents = Foundation::JsonFind(m_fileInfo, "FileContents");
    // FilePath wins when both are given; FileContents is read only when FilePath is missing or not
    // a string.
    const bool byPath = path != nullptr && path->isString();
    if (!byPath && (contents == nullptr || !contents->isString())) {
        SetState(StateFailed);
        return false;
    }
    const std::string wanted = LocalName(QString::fromStdString(m_fileName));
    // PlainFileName must give a non-empty result and the name must hold no NUL byte; otherwise the
    // folder is never opened.
    if (m_fileName.find('\0') != std::string::npos || PlainFileName(QString::fromStdString(m_fileName)).isEmpty()) {
        qDebug() << "CDownloadByRemote::Start: ERROR: not a plain file name:" << m_fileName.c_str();
        SetState(StateFailed);
        return false;
    }
    PageFolder folder(m_context.get(), QString::fromStdString(m_folder), Foundation::FolderMaking::MakeMissing, wanted);
    if (!folder.IsOpen()) {
        qDebug() << "CDownloadByRemote::Start: ERROR: not one of the user's folders:" << m_folder.c_str();
        SetState(StateFailed);
        return false;
    }
    // An existing file is replaced only when the page asked for that and the user chose that
    // very file; else the file takes the next free name.
    struct stat existing {};
    // fstatat does not follow links, so a symlink or a folder under the wanted name is never
    // replaced; such a name falls through to the next free name.
    const bool replace = !m_adjustName &&
                         ::fstatat(folder.Descriptor(), wanted.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(existing.st_mode) && HostAllowsPageWrite(m_context.get(), folder.PathOf(wanted));
    // A wanted name that does not exist yet, and that the host allows the page to write, is taken
    // exactly.
    const bool chosenNew = !replace && ::fstatat(folder.Descriptor(), wanted.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 &&
                           HostAllowsPageWrite(m_context.get(), folder.PathOf(wanted));
    // Without either permission, the file may land only under a free name, and only in a folder
    // that takes new files.
    if (!replace && !chosenNew && !folder.TakesNewFiles()) {
        qDebug() << "CDownloadByRemote::Start: ERROR: only the chosen file may be written here:" << m_folder.c_str();
        SetState(StateFailed);
        return false;
    }

    Foundation::PendingFile file;
    bool ok = file.Open(folder.Descriptor(), wanted);
    if (ok && byPath) {
        // The device layer fills the file claimed here (pieces through its descriptor, the
        // library's whole file at its name in the folder opened); it is put in place once all
        // of it came.
        const std::string remote = Foundation::JsonStringOrEmpty(*path);
        if (m_byPiece) {
            ok = m_device->DownloadPieceFile(remote.c_str(), file.Descriptor());
        } else {
            // The device writes to the pinned path of the pending file's temporary name, with the
            // remote path converted to the local 8-bit encoding. TakeWrittenFile then adopts what
            // the device wrote.
            const QByteArray local = QFile::encodeName(folder.PinnedPath(file.TempName()));
            ok = m_device->DownloadRemoteFile(Utf8ToLocal8Bit(QByteArray(remote.c_str())).constData(),
                                              local.constData()) &&
                 file.TakeWrittenFile();
        }
    } else if (ok) {
        ok = WriteContents(Foundation::JsonStringOrEmpty(*contents), file.Descriptor());
    }
    std::string placed;
    // With adjustName false and an allowed existing regular file, the placing is Replace. An
    // allowed absent name gets ExactName. Anything else gets NextFreeName.
    const Foundation::Placing placing = replace     ? Foundation::Placing::Replace
                                        : chosenNew ? Foundation::Placing::ExactName
                                                    : Foundation::Placing::NextFreeName;
    // Commit is skipped after a failed fill; on success, placed receives the final name in the
    // folder.
    ok = ok && file.Commit(placing, &placed);
    if (ok) {
        m_progress = 100.0;
        SetSavedPath(folder.PathOf(placed).toStdString());
    }
    SetState(ok ? StateFinished : StateFailed);
    return ok;
}

bool CDownloadByRemote::WriteContents(const std::string& text, int fd)
{
    static const std::string kPrefix = "base64,";
    const std::string::size_type at = text.find(kPrefix);
    // Everything up to and including "base64," is dropped, so a prefix such as
    // "data:image/png;base64," is accepted along with bare base64.
    const std::string encoded = at == std::string::npos ? text : text.substr(at + kPrefix.size());
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(encoded));
    return Foundation::WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool CDownloadByRemote::Stop()
{
    const int state = m_state.load();
    // Finished and failed states are kept, so a later Stop never turns a failed download into a
    // finished one.
    if (state != StateFinished && state != StateFailed) {
        SetState(StateFinished);
    }
    return true;
}

bool CDownloadByRemote::Pause()
{
    return false;
}

bool CDownloadByRemote::Resume()
{
    return false;
}

}  // namespace Tolvane
