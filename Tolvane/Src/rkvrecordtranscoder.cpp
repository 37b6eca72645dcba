/*
 * Records a player port's demultiplexed stream into a file, one packet at a time. Open claims an
 * empty regular file and installs OnDemuxData as the port's callback, with this object as its user
 * value; each packet then reaches Write, which appends it under m_fileLock. Stop removes the
 * callback and finishes the file under a name carrying the stop time. A failed write finishes the
 * file early on the port thread and leaves m_failed set until the next Open.
 */
#include "rkvrecordtranscoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <foundation/FilePlace.h>

#include "filehelpers.h"
#include "playlibrary.h"
#include "writepolicy.h"

namespace Tolvane {

namespace {

constexpr const char kSuffix[] = ".rkv";

}  // namespace

CRkvRecordTranscoder::CRkvRecordTranscoder(HostContext* context) : m_context(context) {}

CRkvRecordTranscoder::~CRkvRecordTranscoder()
{
    // Stop unhooks the callback before anything here closes the file.
    if (m_recording.load()) {
        Stop();
    }
    // A file left open by a stopped callback slot is still ours to close.
    std::lock_guard<std::mutex> lock(m_fileLock);
    CloseFileLocked();
    m_fileName.clear();
}

bool CRkvRecordTranscoder::CloseFileLocked()
{
    m_file = CloseQFile(m_file);
    // A descriptor of -1 counts as closed, and m_fd is reset either way, so a second call never
    // closes a number another thread may have reused.
    const bool closed = m_fd < 0 || ::close(m_fd) == 0;
    m_fd = -1;
    return closed;
}

IRecordTranscoder* CRkvRecordTranscoder::Create(HostContext* context)
{
    return new CRkvRecordTranscoder(context);
}

bool CRkvRecordTranscoder::Open(const char* fileName, int32_t port)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        return false;
    }
    // A new file, or the empty one the caller claimed: anything else that took the name (a link,
    // a pipe, a file with contents) is left alone.
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat info {};
    auto* file = new QFile(QString::fromLocal8Bit(fileName));
    // QFile borrows the descriptor (DontCloseHandle); m_fd keeps it, and only CloseFileLocked
    // closes it.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 ||
        !file->open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        delete file;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // A file still held from an earlier Open is closed here without the rename that
        // FinishFileLocked does.
        CloseFileLocked();
        m_file = file;
        m_fd = fd;
        m_failed.store(false);
    }
    const bool ok = PLAY_CALL(m_context, PLAY_SetDemuxCallBack, port, &CRkvRecordTranscoder::OnDemuxData,
                              static_cast<void*>(this))
                    != 0;
    m_recording.store(ok);
    if (ok) {
        m_port = port;
        m_fileName = fileName;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        CloseFileLocked();
    }
    // Without the callback nothing would ever be written, so the file opened above is closed and
    // its name removed.
    RemoveFile(fileName);
    return false;
}

bool CRkvRecordTranscoder::Stop()
{
    if (m_recording.load()) {
        // The player waits for a callback in flight; the lock below covers one that does not.
        PLAY_CALL(m_context, PLAY_SetDemuxCallBack, m_port, PLAY_DemuxCallBack(nullptr), nullptr);
        m_recording.store(false);
    }
    std::lock_guard<std::mutex> lock(m_fileLock);
    // With no open file there is nothing to finish, and m_failed alone decides the answer.
    const bool finished = m_file == nullptr || FinishFileLocked();
    return finished && !m_failed.load();
}

bool CRkvRecordTranscoder::FinishFileLocked()
{
    if (m_file == nullptr) {
        return true;
    }
    bool ok = m_file->flush() && m_file->error() == QFileDevice::NoError;
    std::string finalName = m_fileName;
    // The stop time goes before the last ".rkv": "cam1.rkv" becomes "cam1-yyyyMMddhhmmss.rkv" with
    // that moment's digits; a name without the suffix is neither stamped nor renamed.
    const std::string::size_type at = finalName.rfind(kSuffix);
    if (at != std::string::npos) {
        const QByteArray stopTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1();
        finalName.insert(at, "-" + std::string(stopTime.constData(), size_t(stopTime.size())));
        // A new name only: an entry that took it meanwhile is kept (then the next free name).
        const std::string::size_type slash = finalName.rfind('/');
        const int folder = Foundation::OpenFolder(slash == std::string::npos ? std::string(".") : finalName.substr(0, slash));
        const QByteArray current = QFile::encodeName(QFileInfo(QString::fromLocal8Bit(m_fileName.c_str())).fileName());
        std::string placed;
        // With no slash the folder is "." and slash + 1 wraps from npos to 0, so the whole name is
        // the target.
        const bool moved = folder >= 0 && Foundation::PlaceFileAt(folder, current.toStdString(),
                                                                  finalName.substr(slash + 1),
                                                                  Foundation::Naming::NextFree, &placed);
        if (folder >= 0) {
            ::close(folder);
        }
        if (!moved) {
            qDebug() << "CRkvRecordTranscoder: ERROR: the recording keeps its provisional name" << m_fileName.c_str();
            ok = false;
        }
    }
    m_file->close();
    ok = ok && m_file->error() == QFileDevice::NoError;
    // CloseFileLocked runs first so the descriptor is closed even when ok is already false.
    ok = CloseFileLocked() && ok;
    m_fileName.clear();
    return ok;
}

void CRkvRecordTranscoder::OnDemuxData(int32_t /*port*/, const uint8_t* data, int32_t length,
                                       const PLAY_DEMUX_INFO* /*info*/, void* /*reserved*/, void* user)
{
    if (user != nullptr) {
        static_cast<CRkvRecordTranscoder*>(user)->Write(data, length);
    }
}

void CRkvRecordTranscoder::Write(const uint8_t* data, int32_t length)
{
    if (data == nullptr || length <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_fileLock);
    // Checked under the lock, so a packet arriving after Stop or a failure closed the file is
    // dropped.
    if (m_file == nullptr || m_failed.load()) {
        return;
    }
    // Unbuffered, so a full disk shows at the packet that does not fit.
    if (WriteQFile(m_file, reinterpret_cast<const char*>(data), length) != length || !m_file->flush()) {
        qDebug() << "CRkvRecordTranscoder: ERROR: write failed, the recording ends" << m_file->fileName();
        m_failed.store(true);
        // The file is finished at once, on the port thread, so it gets its final name with the
        // packets written so far even if Stop comes much later.
        FinishFileLocked();
    }
}

}  // namespace Tolvane
