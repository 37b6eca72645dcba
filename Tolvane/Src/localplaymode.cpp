/*
 * Implements the local file play mode. PlayLocalFile opens the file and a player port, configures
 * the port step by step and starts a reader thread. ReadFileProc then feeds the file to the port
 * in fixed-size blocks, and Close stops that reader before releasing the port. Progress is counted
 * as bytes fed minus bytes still waiting in the port's source buffer, and the reader ends when
 * that equals the file size. The playback controls act directly on the port and update m_status
 * only when the player accepts a call.
 */
#include "localplaymode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include <QFile>
#include <QThread>

#include <json/value.h>

#include <foundation/HostCalls.h>

#include "filehelpers.h"
#include "logfacade.h"
#include "playlibrary.h"

namespace Tolvane {

namespace {

constexpr const char kLogModule[] = "Tolvane";
// Pause in milliseconds before retrying a read that returned nothing or a block the player
// refused.
constexpr unsigned long kRetryMs = 5;

}  // namespace

CLocalPlayMode::CLocalPlayMode(HostContext* context, void* windowHandle, bool hardwareDecoding)
    : CPlayMode(context, windowHandle, hardwareDecoding)
{
}

CLocalPlayMode::~CLocalPlayMode()
{
    DisconnectFrameDraw();
    // A mode deleted without Close must leave neither its reader nor its port behind.
    StopReader();
    if (m_port.load() != 0) {
        ReleasePort();
    }
}

bool CLocalPlayMode::PlayLocalFile(const char* path)
{
    // A null or empty path fails before any lock is taken or any state changes.
    if (path == nullptr || *path == '\0') {
        return false;
    }
    TOLVANE_INFO(kLogModule, "Tolvane::CLocalPlayMode::PlayLocalFile", path);
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    StopReader();
    if (m_port.load() != 0) {
        ReleasePort();  // the previous file's port
    }

    // Opened here, not by the reader: a file that cannot be read fails the start.
    QFile* file = OpenRegularFile(path);
    if (file == nullptr) {
        TOLVANE_WARN(kLogModule, "Tolvane::CLocalPlayMode::PlayLocalFile", "open file(fileEntry)filed!");
        return false;
    }

    int32_t port = 0;
    // A port number of 0 counts as no port, even when the call reports success.
    const bool freePort = PLAY_CALL(m_context, PLAY_GetFreePort, &port) != 0 && port != 0;
    // The steps run in order and stop at the first failure, leaving the later steps unapplied.
    const bool opened =
        freePort && PLAY_CALL(m_context, PLAY_OpenStream, port, nullptr, 0, kStreamBufferSize) != 0
        && PLAY_CALL(m_context, PLAY_SetStreamOpenMode, port, PLAY_STREAM_FILE) != 0
        && PLAY_CALL(m_context, PLAY_SetEngine, port, m_engine[0], m_engine[1]) != 0
        && PLAY_CALL(m_context, PLAY_Play, port, WindowHandle()) != 0
        && PLAY_CALL(m_context, PLAY_EnableLargePicAdjustment, port, 1) != 0
        && PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, 1.0f) != 0
        && PLAY_CALL(m_context, PLAY_SetDemuxCallBack, port, &CPlayMode::DemuxCallBack, static_cast<void*>(this)) != 0
        && PLAY_CALL(m_context, PLAY_SetVisibleDecodeCallBack, port, &CPlayMode::VisibleDecodeCallBack,
                     static_cast<void*>(this))
               != 0;
    if (!opened) {
        TOLVANE_WARN(kLogModule, "Tolvane::CLocalPlayMode::PlayLocalFile", "Start LocalPlay failed(" << path << ")!");
        if (freePort) {
            // Callbacks that were set go with the port.
            PLAY_CALL(m_context, PLAY_ReleasePort, port);
        }
        CloseQFile(file);
        return false;
    }

    m_port.store(port);
    ApplyPlayMethod();
    m_fileSize.store(0);
    m_fedBytes.store(0);
    // m_endSize stays -1 until the reader stores the file size.
    m_endSize.store(-1);
    // m_open must be true before the reader starts, because the reader's loops run only while it
    // is true.
    m_open.store(true);
    m_channel.store(0);
    m_speed.store(1.0f);
    m_status.store(StatusPlaying);
    AttachPortCallbacks(port);
    m_path = path;
    // The file is handed over through m_file; the reader takes it and clears the member.
    m_file = file;
    m_reader.Start(fastdelegate::FastDelegate0<>(this, &CLocalPlayMode::ReadFileProc));
    EmitStatus(StatusPlaying);
    return true;
}

int64_t CLocalPlayMode::SourceRemain()
{
    const int32_t remain = PLAY_CALL(m_context, PLAY_GetSourceBufferRemain, m_port.load());
    // A negative result from the library counts as an empty buffer.
    return remain > 0 ? remain : 0;
}

void CLocalPlayMode::ReadFileProc()
{
    // Once moved into a local, the file belongs to the reader alone, and it is closed on every
    // exit path below.
    QFile* file = m_file;
    m_file = nullptr;
    const int64_t size = GetQIODeviceSizeOrError(file);
    m_fileSize.store(size);
    m_endSize.store(size);
    // A nothrow allocation lets a failed allocation end the reader with a warning instead of an
    // exception.
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockSize]);
    if (!block) {
        TOLVANE_WARN(kLogModule, "Tolvane::CLocalPlayMode::ReadFileProc", "malloc buffer failed!");
        CloseQFile(file);
        return;
    }

    Json::Value state(Json::objectValue);
    state["open"] = 1;
    state["playTime"] = 0;
    state["totalTime"] = Json::Int64(size);
    // The web side learns that the file is open, along with its total size, before any data is
    // fed.
    Foundation::NotifyWebEvent(m_context, "ReturnLocalState", state);

    const int32_t port = m_port.load();
    int64_t offset = 0;
    while (m_open.load()) {
        const int64_t read = ReadQFileAt(file, offset, block.get(), kBlockSize);
        // A read that returns nothing, as at the end of the file, is retried after a pause, so the
        // reader keeps waiting until the player has consumed everything.
        if (read <= 0) {
            QThread::msleep(kRetryMs);
        } else {
            bool fed = false;
            // The same block is offered again until the player takes it or the mode is closed.
            while (m_open.load()) {
                if (PLAY_CALL(m_context, PLAY_InputData, port, block.get(), static_cast<int32_t>(read)) != 0) {
                    fed = true;
                    break;
                }
                QThread::msleep(kRetryMs);
            }
            if (!fed) {
                break;  // closed while the player refused the block
            }
            // offset and m_fedBytes advance under the feed lock, which GetPlayedBytes also holds
            // while it subtracts the buffer remainder.
            QMutexLocker lock(&m_feedLock);
            offset += read;
            m_fedBytes.store(offset);
        }
        // The loop ends once everything fed has left the source buffer and that amount equals the
        // file size. A 307200-byte file is fed as two 153600-byte blocks, and the loop stops when
        // SourceRemain reaches 0, because 307200 - 0 equals m_endSize.
        if (m_fedBytes.load() - SourceRemain() == m_endSize.load()) {
            break;
        }
    }
    CloseQFile(file);
    // m_open reads false once the reader has ended, whatever ended it.
    m_open.store(false);
}

void CLocalPlayMode::StopReader()
{
    // Clearing m_open ends both reader loops at their next check, after the current read, feed
    // call or pause; Wait then blocks until the thread has returned.
    m_open.store(false);
    m_reader.Wait();
}

int64_t CLocalPlayMode::GetPlayedBytes()
{
    QMutexLocker lock(&m_feedLock);
    return m_fedBytes.load() - SourceRemain();
}

bool CLocalPlayMode::Pause()
{
    // Pausing a paused mode succeeds without calling the library, and m_status changes only when
    // the library accepts the call.
    if (m_status.load() == StatusPaused) {
        return true;
    }
    if (PLAY_CALL(m_context, PLAY_Pause, m_port.load(), 1) == 0) {
        return false;
    }
    m_status.store(StatusPaused);
    return true;
}

bool CLocalPlayMode::Resume()
{
    const playStatus status = m_status.load();
    if (status == StatusPlaying) {
        return true;
    }
    const int32_t port = m_port.load();
    bool resumed = false;
    // A paused mode is unpaused. Any other status that is not playing, including stepping and a
    // changed speed, starts playback again with PLAY_Play; the result of the large-picture setting
    // is not checked.
    if (status == StatusPaused) {
        resumed = PLAY_CALL(m_context, PLAY_Pause, port, 0) != 0;
    } else {
        resumed = PLAY_CALL(m_context, PLAY_Play, port, WindowHandle()) != 0;
        PLAY_CALL(m_context, PLAY_EnableLargePicAdjustment, port, 1);
    }
    if (resumed) {
        m_status.store(StatusPlaying);
    }
    return resumed;
}

bool CLocalPlayMode::Step()
{
    const int32_t port = m_port.load();
    // Port 0 means no port is open.
    if (port == 0 || PLAY_CALL(m_context, PLAY_OneByOne, port) == 0) {
        return false;
    }
    m_status.store(StatusStepForward);
    return true;
}

bool CLocalPlayMode::SetSpeed(float speed)
{
    // Resume is called first and its result is ignored, so a paused or stepping mode starts
    // playing again before the speed is set.
    Resume();
    if (PLAY_CALL(m_context, PLAY_SetPlaySpeed, m_port.load(), speed) == 0) {
        return false;
    }
    m_speed.store(speed);
    m_status.store(StatusOtherSpeed);
    return true;
}

bool CLocalPlayMode::Close()
{
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    // A second Close returns true without doing anything.
    if (m_status.load() == StatusClosed) {
        return true;
    }
    EmitPictureSize(0, 0);
    EmitClosing();
    // m_endSize is cleared before the reader is stopped.
    m_endSize.store(-1);
    // The reader ends before its port goes back to the library.
    StopReader();
    ReleasePort();
    // The status becomes closed only after the port is released. ClearRemovedPlayerWindows, the
    // status signal and ReturnLocalState with open 0 then follow in that order.
    m_status.store(StatusClosed);
    ClearRemovedPlayerWindows();
    EmitStatus(StatusClosed);
    Json::Value state(Json::objectValue);
    state["open"] = 0;
    Foundation::NotifyWebEvent(m_context, "ReturnLocalState", state);
    Reset();
    return true;
}

}  // namespace Tolvane
