#include "downloadbyremote.h"

#include <stdio.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <foundation/JsonRead.h>

#include "filehelpers.h"
#include "texthelpers.h"
#include "writepolicy.h"

namespace Tolvane {

CDownloadByRemote::CDownloadByRemote(HostContext* context, IDevice* device, const Json::Value& fileInfo,
                                     const std::string& folder, const std::string& fileName, bool byPiece,
                                     bool adjustName)
    : IDownload(device, fileInfo, folder, fileName, false),
      m_context(context),
      m_byPiece(byPiece),
      m_adjustName(adjustName)
{
}

CDownloadByRemote::~CDownloadByRemote()
{
    Stop();
}

bool CDownloadByRemote::Start()
{
    if (m_device == nullptr || m_state.load() == StateFinished) {
        SetState(StateFailed);
        return false;
    }
    const Json::Value* path = Foundation::JsonFind(m_fileInfo, "FilePath");
    const Json::Value* contents = Foundation::JsonFind(m_fileInfo, "FileContents");
    const bool byPath = path != nullptr && path->isString();
    if (!byPath && (contents == nullptr || !contents->isString())) {
        SetState(StateFailed);
        return false;
    }
    const QString folder = QString::fromStdString(m_folder);
    if (PlainFileName(QString::fromStdString(m_fileName)).isEmpty()) {
        qDebug() << "CDownloadByRemote::Start: ERROR: not a plain file name:" << m_fileName.c_str();
        SetState(StateFailed);
        return false;
    }
    if (!MakePath(m_folder.c_str())) {
        qDebug() << "CDownloadByRemote::Start: ERROR: MakeDir failed!" << "path:" << m_folder.c_str();
        SetState(StateFailed);
        return false;
    }
    bool replaces = false;
    const QString local =
        PageSaveTarget(m_context, folder, QString::fromStdString(m_fileName), !m_adjustName, &replaces);
    if (local.isEmpty()) {
        SetState(StateFailed);
        return false;
    }

    bool ok = false;
    if (byPath) {
        // The device layer writes a temporary file of its own and puts it in place only when
        // the whole file came: a failure leaves the local file as it was, so nothing is removed.
        const std::string remote = Foundation::JsonStringOrEmpty(*path);
        const QByteArray localUtf8 = local.toUtf8();
        if (m_byPiece) {
            ok = m_device->DownloadPieceFile(remote.c_str(), localUtf8.constData());
        } else {
            ok = m_device->DownloadRemoteFile(Utf8ToLocal8Bit(QByteArray(remote.c_str())).constData(),
                                              Utf8ToLocal8Bit(localUtf8).constData());
        }
    } else if (HostAllowsPageWrite(m_context, local)) {
        // Written whole beside the target and renamed into place, so a failure leaves no
        // partial file and whatever was there (a file, a link, a named pipe) is never opened.
        ok = WriteContents(Foundation::JsonStringOrEmpty(*contents), local, replaces);
    } else {
        qDebug() << "CDownloadByRemote::Start: ERROR: the page's bytes go only where the user chose:" << local;
    }
    if (ok) {
        m_progress = 100.0;
        m_savedPath = local;
    }
    SetState(ok ? StateFinished : StateFailed);
    return ok;
}

bool CDownloadByRemote::WriteContents(const std::string& text, const QString& localPath, bool replace)
{
    static const std::string kPrefix = "base64,";
    const std::string::size_type at = text.find(kPrefix);
    const std::string encoded = at == std::string::npos ? text : text.substr(at + kPrefix.size());
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(encoded));
    QTemporaryFile file(localPath + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return false;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0 &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    file.close();
    // A new name stays new: an entry that took it meanwhile is kept and the write fails.
    if (!written || file.error() != QFileDevice::NoError || !RenameInto(file.fileName(), localPath, replace)) {
        return false;  // the temporary file goes with the object
    }
    file.setAutoRemove(false);
    return true;
}

bool CDownloadByRemote::Stop()
{
    const int state = m_state.load();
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
