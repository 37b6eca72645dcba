// Live stream, remote playback, downloads, talk, key frames and the player key of the
// device object. Data and progress come back on the library's threads through the
// callbacks below, which hand them to the caller's delegates.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <QDebug>
#include <QFile>
#include <QString>

#include <foundation/FilePlace.h>
#include <foundation/JsonRead.h>

#include <play/playsdk.h>

#include "logfacade.h"
#include "jsonhelper.h"
#include "quillnetdev.h"
#include "quillnetsdk.h"
#include "timetext.h"

namespace Tolvane {

namespace {

// Module name under which the host context finds the player library's functions for
// SetSecurityKey.
constexpr const char kPlayModule[] = "play";

// The library waits this long for the first data of a playback.
constexpr int32_t kPlaybackWaitMs = 10000;
// Wait limits handed to analysed playback, remote file download and each piece request; kPieceSize
// is both the piece length asked for and the buffer each piece lands in.
constexpr int kSecondaryAnalyseWaitMs = 5000;
constexpr int kRemoteFileWaitMs = 4000;
constexpr int kPieceWaitMs = 5000;
constexpr uint32_t kPieceSize = 32768;

// SetPlayBackSpeed refuses any step outside -4..6 before it reaches the library: -4 and 6 pass, -5
// and 7 do not.
constexpr int kMinSpeedStep = -4;
constexpr int kMaxSpeedStep = 6;

// Record-file type whose times are not checked before a download.
constexpr int kRecordTypeUnchecked = 4;

// The library's last error, cut to the bits kErrorCodeMask keeps; used only for logging.
uint32_t LastError(HostContext* context)
{
    return QUILLNET_CALL(context, CLIENT_GetLastError) & QuillnetSdk::kErrorCodeMask;
}

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// Compact JSON text of a file information, trimmed, for the error logs.
QString JsonText(const Json::Value& value)
{
    return QString::fromStdString(Foundation::JsonFastText(value)).trimmed();
}

// ---- library callbacks; the user value is the caller's delegate ----

void OnRealData(qn_handle, uint32_t, const uint8_t* buffer, uint32_t size, void* user)
{
    // The user value is the delegate given with the data callback; an empty delegate drops the
    // block, the delegate's answer is ignored, and both trailing arguments are always 0.
    auto* delegate = static_cast<DeviceDataDelegate*>(user);
    if (delegate != nullptr && !delegate->empty()) {
        (*delegate)(buffer, size, 0, 0);
    }
}

// 0 tells the library the block was not taken; it comes again later.
int OnData(qn_handle, uint32_t dataType, const uint8_t* buffer, uint32_t size, void* user)
{
    // A null user value acknowledges the block with 1 so the library does not keep offering it;
    // otherwise the delegate's bool decides, with the library's data type as the fourth argument.
    auto* delegate = static_cast<DeviceDataDelegate*>(user);
    if (delegate == nullptr) {
        return 1;
    }
    if (delegate->empty()) {
        return 0;
    }
    return (*delegate)(buffer, size, 0, dataType) ? 1 : 0;
}

// The total is handed on as the integer it is.
void OnPosition(qn_handle, uint32_t total, int32_t done, void* user)
{
    // Null and empty delegates drop the progress; otherwise total and done pass through unchanged.
    auto* delegate = static_cast<DevicePosDelegate*>(user);
    if (delegate != nullptr && !delegate->empty()) {
        (*delegate)(total, done);
    }
}

// Download-by-time progress drops its extra value and record file and goes through OnPosition.
void OnTimePosition(qn_handle handle, uint32_t total, int32_t done, int32_t, qn_record_file, void* user)
{
    OnPosition(handle, total, done, user);
}

// ---- file information ----

bool IsSignedInteger(const Json::Value* value)
{
    // Only JSON integers that fit an int pass: a uint above INT_MAX fails isInt, and a real such
    // as 3.0 fails the type test.
    return value != nullptr && (value->type() == Json::intValue || value->type() == Json::uintValue) &&
           value->isInt();
}

bool IsText(const Json::Value* value)
{
    return value != nullptr && value->isString();
}

// "channel", "length", "startTime" and "endTime" as playback by file needs them.
bool HasFileKeys(const Json::Value& info)
{
    // "length" may be any number or a bool, which ToUInt32 later reads as 1 or 0; "filePath",
    // "disk" and "cluster" are not required.
    const Json::Value* length = Foundation::JsonFind(info, "length");
    return IsSignedInteger(Foundation::JsonFind(info, "channel")) && length != nullptr &&
           (length->isNumeric() || length->isBool()) && IsText(Foundation::JsonFind(info, "startTime")) &&
           IsText(Foundation::JsonFind(info, "endTime")) && CJsonHelper::RecordNumbersFit(info);
}

bool HasTimeKeys(const Json::Value& info)
{
    // By time needs "streamType" as text but no "length", unlike by file.
    return IsSignedInteger(Foundation::JsonFind(info, "channel")) &&
           IsText(Foundation::JsonFind(info, "streamType")) && IsText(Foundation::JsonFind(info, "startTime")) &&
           IsText(Foundation::JsonFind(info, "endTime"));
}

uint32_t ToUInt32(const Json::Value& value)
{
    // Anything JsonReadUInt32 cannot read, a negative number or text, becomes 0 instead of
    // failing.
    if (value.isBool()) {
        return value.asBool() ? 1u : 0u;
    }
    uint32_t number = 0;
    return Foundation::JsonReadUInt32(value, number) ? number : 0u;
}

// Fills the record from the text; a text that does not read leaves it all zero.
bool ReadTime(const Json::Value& info, const char* key, qn_time& time)
{
    // MakeRecordFile ignores the answer, so an unreadable start or end reaches the library as
    // zeros; DownloadByFile is the only caller here that checks it.
    DeviceTimeFields fields{};
    const bool valid = ParseDeviceTimeText(fields, Foundation::JsonCStringOrEmpty(Foundation::JsonMember(info, key)));
    time = qn_time{fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second};
    return valid;
}

qn_record_file MakeRecordFile(const Json::Value& info, uint8_t type)
{
    // Zero-filled, so the path copy below, bounded to one byte less than the array, always leaves
    // a terminating zero; a longer path is cut.
    qn_record_file record{};
    record.channel = Foundation::JsonToInt(Foundation::JsonMember(info, "channel"));
    const std::string path = Foundation::JsonStringOrEmpty(Foundation::JsonMember(info, "filePath"));
    std::memcpy(record.path, path.data(), std::min(path.size(), sizeof(record.path) - 1));
    record.length = ToUInt32(Foundation::JsonMember(info, "length"));
    ReadTime(info, "startTime", record.start);
    ReadTime(info, "endTime", record.end);
    record.disk = Foundation::JsonToInt(Foundation::JsonMember(info, "disk"));
    record.cluster = Foundation::JsonToInt(Foundation::JsonMember(info, "cluster"));
    record.type = type;
    return record;
}

// 1 "Main", 2-4 "Extra1"-"Extra3", any other 0.
int32_t StreamNumber(const std::string& streamType)
{
    // Exact, case-sensitive match: "main" or "Extra4" gives 0.
    static const char* const kNames[] = {"Main", "Extra1", "Extra2", "Extra3"};
    for (int32_t i = 0; i < 4; ++i) {
        if (streamType == kNames[i]) {
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

// ---- live ----

long CQuillnetDev::ConnectRealvideo(int channel, int streamType, int protocol, DeviceDataDelegate* data,
                                    DeviceStreamHold hold)
{
    TOLVANE_INFO("Tolvane", "Tolvane::CQuillnetDev::ConnectRealvideo",
                 "ch:" << channel << " stream:" << streamType << " Protocol:" << protocol);
    // Every live connect overwrites the protocol word, even one that then fails.
    m_protocol.store(protocol);
    bool delivering = false;
    // The open lambda gets the session's login handle; delivering records whether the data
    // callback took, since a stream can open and still deliver nothing.
    const long real = m_streams.Open(
        CSessionStreams::Kind::Live,
        [&](long login) {
            // No window is given: the data comes only through OnRealData.
            const long opened = QUILLNET_CALL(m_context, CLIENT_RealPlayEx, login, channel, nullptr, streamType);
            delivering = opened != 0 && QUILLNET_CALL(m_context, CLIENT_SetRealDataCallBack, opened, &OnRealData,
                                                      static_cast<void*>(data)) != 0;
            return opened;
        },
        std::move(hold), LibraryStopCall());
    if (real == 0) {
        return 0;
    }
    if (delivering) {
        return real;
    }
    // Opened but without a data callback: the stream is stopped through the session so that its
    // hold goes, and the caller gets 0.
    qDebug() << "CQuillnetDev::ConnectRealvideo: ERROR: CLIENT_SetRealDataCallBack errorCode:" << LastError(m_context);
    StopRealvideo(real);
    return 0;
}

// Success tests differ by kind: the live stop must answer exactly 1, the playback and download
// stops any nonzero value.
bool CQuillnetDev::LibraryStop(CSessionStreams::Kind kind, long handle)
{
    switch (kind) {
    case CSessionStreams::Kind::Live:
        return QUILLNET_CALL(m_context, CLIENT_StopRealPlay, handle) == 1;
    case CSessionStreams::Kind::Playback:
        return QUILLNET_CALL(m_context, CLIENT_StopPlayBack, handle) != 0;
    case CSessionStreams::Kind::Download:
        return QUILLNET_CALL(m_context, CLIENT_StopDownload, handle) != 0;
    }
    // Reached only for a kind value outside the three cases.
    return false;
}

// The stop call captures this, so it must not outlive the device; every Open, Stop and FinishEnd
// here is handed a fresh one.
CSessionStreams::StopCall CQuillnetDev::LibraryStopCall()
{
    return [this](CSessionStreams::Kind kind, long stream) { return LibraryStop(kind, stream); };
}

bool CQuillnetDev::StopStream(CSessionStreams::Kind kind, long handle)
{
    // Handle 0 is refused without touching the session; otherwise the session's Stop runs the
    // library stop for that kind.
    return handle != 0 && m_streams.Stop(handle, kind, LibraryStopCall());
}

bool CQuillnetDev::StopRealvideo(long realHandle)
{
    return StopStream(CSessionStreams::Kind::Live, realHandle);
}

long CQuillnetDev::GetStatiscFlux(long realHandle)
{
    // The flux query uses the current login handle, which is 0 once a logout has taken the
    // session.
    if (realHandle == 0) {
        return 0;
    }
    return QUILLNET_CALL(m_context, CLIENT_GetStatiscFlux, GetLoginHandle(), realHandle);
}

// ---- playback ----

long CQuillnetDev::Playback(const Json::Value& fileInfo, DevicePosDelegate* pos, DeviceDataDelegate* data,
                            bool byTime, bool reverse, DeviceStreamHold hold)
{
    // The hold moves into whichever variant runs.
    return byTime ? PlaybackByTime(fileInfo, pos, data, reverse, std::move(hold))
                  : PlaybackByFile(fileInfo, pos, data, reverse, std::move(hold));
}

namespace {

long PlaybackBySecondaryAnalyse(HostContext* context, long login, const Json::Value& fileInfo,
                                const qn_record_file& record, DevicePosDelegate* pos, DeviceDataDelegate* data,
                                bool reverse)
{
    // Analysed playback is chosen when the file information has "AnalysisTask"; it gets the
    // record's channel and times, the same position and data callbacks, and the task number read
    // from "AnalysisTask".
    qn_analyse_playback_in in{};
    in.size = sizeof(in);
    in.channel = record.channel;
    in.start = record.start;
    in.end = record.end;
    in.position_cb = &OnPosition;
    in.position_user = pos;
    in.data_cb = &OnData;
    in.data_user = data;
    in.reverse = reverse ? 1 : 0;
    in.task = Foundation::JsonToInt(Foundation::JsonMember(fileInfo, "AnalysisTask"));
    qn_analyse_playback_out out{};
    out.size = sizeof(out);
    return QUILLNET_CALL(context, CLIENT_PlayBackBySecondaryAnalyse, login, &in, &out, kSecondaryAnalyseWaitMs);
}

}  // namespace

long CQuillnetDev::PlaybackByFile(const Json::Value& fileInfo, DevicePosDelegate* pos, DeviceDataDelegate* data,
                                  bool reverse, DeviceStreamHold hold)
{
    // Checked before Open, so a bad file information takes no session slot and no library handle.
    if (!HasFileKeys(fileInfo)) {
        qDebug().noquote() << "CQuillnetDev::PlaybackByFile: ERROR: jFileInfo invalid!"
                           << "jFileInfo:" << JsonText(fileInfo);
        return 0;
    }
    // Record type 0 for playback; the record lives in this frame and the open lambda reaches it by
    // reference.
    const qn_record_file record = MakeRecordFile(fileInfo, 0);
    const auto open = [&](long login) -> long {
        if (Foundation::JsonFind(fileInfo, "AnalysisTask") != nullptr) {
            return PlaybackBySecondaryAnalyse(m_context, login, fileInfo, record, pos, data, reverse);
        }
        qn_playback_file_in in{};
        // The library is given the record's address, not a copy of its fields.
        in.file = &record;
        in.window = nullptr;
        in.position_cb = &OnPosition;
        in.position_user = pos;
        in.data_cb = &OnData;
        in.data_user = data;
        in.reverse = reverse ? 1 : 0;
        in.wait_ms = kPlaybackWaitMs;
        qn_playback_out out{};
        return QUILLNET_CALL(m_context, CLIENT_PlayBackByRecordFileEx2, login, &in, &out);
    };
    const long handle = m_streams.Open(CSessionStreams::Kind::Playback, open, std::move(hold), LibraryStopCall());
    if (handle == 0) {
        // The log names the record-file call even when the analysed open is the one that failed.
        qDebug() << "CQuillnetDev::PlaybackByFile: ERROR: CLIENT_PlayBackByRecordFileEx2 errorCode:"
                 << LastError(m_context);
    }
    return handle;
}

long CQuillnetDev::PlaybackByTime(const Json::Value& fileInfo, DevicePosDelegate* pos, DeviceDataDelegate* data,
                                  bool reverse, DeviceStreamHold hold)
{
    if (!HasTimeKeys(fileInfo)) {
        qDebug().noquote() << "CQuillnetDev::PlaybackByTime: ERROR: jFileInfo invalid!"
                           << "jFileInfo:" << JsonText(fileInfo);
        return 0;
    }
    const qn_record_file record = MakeRecordFile(fileInfo, 0);
    // Unknown names give 0; stream is not const because CLIENT_SetDeviceMode takes its address.
    int32_t stream = StreamNumber(Foundation::JsonStringOrEmpty(Foundation::JsonMember(fileInfo, "streamType")));
    const auto open = [&](long login) -> long {
        // The stream mode is set on the login before every by-time open, the analysed one
        // included, and its answer is not checked.
        QUILLNET_CALL(m_context, CLIENT_SetDeviceMode, login, QN_MODE_PLAYBACK_STREAM,
                      static_cast<void*>(&stream));
        if (Foundation::JsonFind(fileInfo, "AnalysisTask") != nullptr) {
            return PlaybackBySecondaryAnalyse(m_context, login, fileInfo, record, pos, data, reverse);
        }
        qn_playback_time_in in{};
        in.start = record.start;
        in.end = record.end;
        in.window = nullptr;
        in.position_cb = &OnPosition;
        in.position_user = pos;
        in.data_cb = &OnData;
        in.data_user = data;
        in.reverse = reverse ? 1 : 0;
        in.wait_ms = kPlaybackWaitMs;
        qn_playback_out out{};
        return QUILLNET_CALL(m_context, CLIENT_PlayBackByTimeEx2, login, record.channel, &in, &out);
    };
    const long handle = m_streams.Open(CSessionStreams::Kind::Playback, open, std::move(hold), LibraryStopCall());
    if (handle == 0) {
        qDebug() << "CQuillnetDev::PlaybackByTime: ERROR: CLIENT_PlayBackByTimeEx2 errorCode:"
                 << LastError(m_context);
    }
    return handle;
}

bool CQuillnetDev::StopPlayBack(long playHandle)
{
    return StopStream(CSessionStreams::Kind::Playback, playHandle);
}

bool CQuillnetDev::PausePlayBack(long playHandle, bool pause)
{
    // Pause, seek and direction go straight to the library with the caller's handle, without the
    // session's streams; only handle 0 is refused here.
    return playHandle != 0 && QUILLNET_CALL(m_context, CLIENT_PausePlayBack, playHandle, pause ? 1 : 0) != 0;
}

bool CQuillnetDev::SeekPlayBack(long playHandle, int offsetSeconds, int offsetBytes)
{
    return playHandle != 0 &&
           QUILLNET_CALL(m_context, CLIENT_SeekPlayBack, playHandle, offsetSeconds, offsetBytes) != 0;
}

bool CQuillnetDev::PlayBackControlDirection(long playHandle, int direction)
{
    return playHandle != 0 && QUILLNET_CALL(m_context, CLIENT_PlayBackControlDirection, playHandle, direction) != 0;
}

bool CQuillnetDev::SetPlayBackSpeed(long playHandle, int step)
{
    // For example step 3 reaches the library, while step 7 returns false without a call.
    if (playHandle == 0 || step < kMinSpeedStep || step > kMaxSpeedStep) {
        return false;
    }
    return QUILLNET_CALL(m_context, CLIENT_SetPlayBackSpeed, playHandle, step) != 0;
}

// ---- downloads ----

long CQuillnetDev::DownloadByFile(const Json::Value& fileInfo, const char*, const char*, DevicePosDelegate* pos,
                                  DeviceDataDelegate* data, DeviceStreamHold hold)
{
    // "recordFileType" must be an integer or bool JSON value: a real such as 4.0 or a text fails.
    const Json::Value* type = Foundation::JsonFind(fileInfo, "recordFileType");
    const bool typeValid = type != nullptr && (type->type() == Json::intValue ||
                                               type->type() == Json::uintValue || type->isBool());
    if (!HasFileKeys(fileInfo) || !typeValid) {
        qDebug().noquote() << "CQuillnetDev::DownloadByFile: ERROR: jFileInfo invalid!"
                           << "jFileInfo:" << JsonText(fileInfo);
        return 0;
    }
    // The type is narrowed to its low 8 bits before it is stored in the record.
    const qn_record_file record = MakeRecordFile(fileInfo, static_cast<uint8_t>(ToUInt32(*type)));
    // For any other type both times must read and end must lie at least one second after start:
    // equal times give a difference of 0 and the download is refused, without a log.
    if (record.type != kRecordTypeUnchecked) {
        qn_time start{};
        qn_time end{};
        const std::string startText = Foundation::JsonStringOrEmpty(Foundation::JsonMember(fileInfo, "startTime"));
        const std::string endText = Foundation::JsonStringOrEmpty(Foundation::JsonMember(fileInfo, "endTime"));
        if (!ReadTime(fileInfo, "startTime", start) || !ReadTime(fileInfo, "endTime", end) ||
            TimeTextDiffSecondsFmt(startText, endText) < 1) {
            return 0;
        }
    }
    const long handle = m_streams.Open(
        CSessionStreams::Kind::Download,
        [&](long login) {
            // No save file is given, so data goes only to the callbacks; the folder and file name
            // parameters are unused.
            return QUILLNET_CALL(m_context, CLIENT_DownloadByRecordFileEx2, login, &record, nullptr,
                                 &OnPosition, static_cast<void*>(pos), &OnData, static_cast<void*>(data), nullptr, 0);
        },
        std::move(hold), LibraryStopCall());
    if (handle == 0) {
        qDebug() << "CQuillnetDev::DownloadByFile: ERROR: CLIENT_DownloadByRecordFileEx2 errorCode:"
                 << LastError(m_context);
    }
    // Logged on failure too, with handle 0.
    qDebug() << "DownloadByFile " << record.path << " DataCallBack lRealHandle " << handle;
    return handle;
}

long CQuillnetDev::DownloadByTime(const Json::Value& channelInfo, const char* localPath, const char* saveName,
                                  const char* startTime, const char* endTime, DevicePosDelegate* pos,
                                  DeviceDataDelegate* data, DeviceStreamHold hold)
{
    const int channel = Foundation::JsonToInt(Foundation::JsonMember(channelInfo, "channel"));
    TOLVANE_INFO("Tolvane", "Tolvane::CQuillnetDev::DownloadByTime",
                 "param is " << "path " << TextOrEmpty(localPath) << " saveName " << TextOrEmpty(saveName)
                             << " startTime " << TextOrEmpty(startTime) << " endTime " << TextOrEmpty(endTime)
                             << " channel " << channel);
    DeviceTimeFields startFields{};
    DeviceTimeFields endFields{};
    // The parse results are ignored: an unreadable time text reaches the library as zeroed fields.
    ParseDeviceTimeText(startFields, startTime);
    ParseDeviceTimeText(endFields, endTime);
    const qn_time start{startFields.year, startFields.month,  startFields.day,
                        startFields.hour, startFields.minute, startFields.second};
    const qn_time end{endFields.year, endFields.month, endFields.day, endFields.hour, endFields.minute, endFields.second};
    return m_streams.Open(
        CSessionStreams::Kind::Download,
        [&](long login) {
            // Unlike by file, saveName reaches the library; localPath is only logged.
            return QUILLNET_CALL(m_context, CLIENT_DownloadByTimeEx, login, channel, 0, &start, &end,
                                 saveName, &OnTimePosition, static_cast<void*>(pos), &OnData,
                                 static_cast<void*>(data), nullptr);
        },
        std::move(hold), LibraryStopCall());
}

bool CQuillnetDev::StopDownload(long downloadHandle)
{
    return StopStream(CSessionStreams::Kind::Download, downloadHandle);
}

// The local file is one the caller claimed (FilePlace.h) and puts in place once this returns
// true: the library fills it. Anything but a regular file there is refused.
bool CQuillnetDev::DownloadRemoteFile(const char* remoteName, const char* localPath)
{
    // lstat does not follow links, so a symbolic link at the path is refused even when it points
    // at a regular file.
    if (!IsClaimedFile(localPath)) {
        return false;
    }
    // Both records carry their own size; out is zeroed before the library fills it.
    qn_remote_file_in in{};
    in.size = sizeof(in);
    in.remote = remoteName;
    in.local = localPath;
    qn_remote_file_out out{};
    out.size = sizeof(out);
    const bool ok = QUILLNET_CALL(m_context, CLIENT_DownloadRemoteFile, GetLoginHandle(), &in, &out,
                                  kRemoteFileWaitMs) != 0;
    if (!ok) {
        qDebug() << "CLIENT_DownloadRemoteFile CLIENT_GetLastError " << LastError(m_context);
    }
    return ok;
}

// Piece by piece into the caller's claimed file, through its descriptor. It ends when the
// pieces add up to the total; a call that fails or brings nothing before that fails the download.
bool CQuillnetDev::DownloadPieceFile(const char* remoteName, int localFile)
{
    // The descriptor must be open on a regular file; it is emptied and rewound so the pieces are
    // written from offset 0 and nothing earlier stays.
    struct stat info {};
    if (localFile < 0 || ::fstat(localFile, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::ftruncate(localFile, 0) != 0 || ::lseek(localFile, 0, SEEK_SET) != 0) {
        return false;
    }
    // A failed allocation returns false instead of throwing.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPieceSize]);
    return buffer && ReceivePieces(remoteName, localFile, buffer.get());
}

bool CQuillnetDev::IsClaimedFile(const char* localPath)
{
    struct stat info {};
    return localPath != nullptr && *localPath != '\0' && ::lstat(localPath, &info) == 0 && S_ISREG(info.st_mode);
}

bool CQuillnetDev::ReceivePieces(const char* remoteName, int fd, char* buffer)
{
    qn_piece_in in{};
    in.size = sizeof(in);
    const char* name = TextOrEmpty(remoteName);
    // Copied into the zeroed array with one byte kept for the terminator; a longer name is cut.
    std::memcpy(in.name, name, std::min(std::strlen(name), sizeof(in.name) - 1));
    in.piece_length = kPieceSize;

    uint64_t received = 0;
    for (;;) {
        std::memset(buffer, 0, kPieceSize);
        // Each request asks for the piece that starts where the bytes written so far end.
        in.offset = static_cast<uint32_t>(received);
        qn_piece_out out{};
        out.size = sizeof(out);
        out.buffer = buffer;
        out.buffer_size = kPieceSize;
        if (QUILLNET_CALL(m_context, CLIENT_DownloadPieceFile, GetLoginHandle(), &in, &out, kPieceWaitMs) == 0) {
            qDebug() << "CLIENT_DownloadPieceFile CLIENT_GetLastError " << LastError(m_context);
            return false;
        }
        // The returned length is capped at the buffer size, so an answer that reports more never
        // makes the write read past the buffer.
        const uint32_t length = std::min(out.returned_length, kPieceSize);
        if (!Foundation::WriteAll(fd, buffer, length)) {
            return false;
        }
        received += length;
        // The total is read from each answer: with a total of 70000, the calls bring 32768, 32768
        // and 4464 bytes, and the third returns true at 70000.
        if (received >= out.total_length) {
            return true;
        }
        // Tested after the total, so an empty remote file (total 0) succeeds on its first empty
        // answer, while an empty piece short of the total ends with false instead of asking
        // forever.
        if (length == 0) {
            qDebug() << "CLIENT_DownloadPieceFile: empty piece at" << received << "of" << out.total_length;
            return false;
        }
    }
}

// ---- talk ----

bool CQuillnetDev::StartTalk(long)
{
    // An open talk is stopped first, its capture with it.
    if (m_talkHandle.load() != 0) {
        StopTalk();
    }
    // OnTalk gets this device as its user value.
    const long talk = QUILLNET_CALL(m_context, CLIENT_StartTalkEx, GetLoginHandle(), &CQuillnetDev::OnTalk,
                                    static_cast<void*>(this));
    if (talk == 0) {
        return false;
    }
    // A talk another caller opened meanwhile is closed, never leaked.
    const long other = m_talkHandle.exchange(talk);
    if (other != 0) {
        QUILLNET_CALL(m_context, CLIENT_StopTalkEx, other);
    }
    // When capture cannot start, StopTalk closes the talk just stored and m_talkHandle goes back
    // to 0.
    if (QUILLNET_CALL(m_context, CLIENT_RecordStart) != 0) {
        return true;
    }
    StopTalk();
    return false;
}

bool CQuillnetDev::StopTalk()
{
    // The exchange hands the handle to one stopper only; the library calls run even when no talk
    // was open (handle 0), and the answer is always true.
    const long talk = m_talkHandle.exchange(0);
    QUILLNET_CALL(m_context, CLIENT_RecordStop);
    QUILLNET_CALL(m_context, CLIENT_StopTalkEx, talk);
    return true;
}

void CQuillnetDev::OnTalk(long talk, const char* buffer, uint32_t size, int32_t flag, void* user)
{
    auto* device = static_cast<CQuillnetDev*>(user);
    // Audio of a talk that is no longer the current one, stopped or replaced, is dropped; the
    // check runs on every call.
    if (device == nullptr || talk == 0 || talk != device->m_talkHandle.load()) {
        return;
    }
    // Any flag other than 0 and 1 is dropped.
    if (flag == 1) {
        QUILLNET_CALL(device->m_context, CLIENT_AudioDec, buffer, size);
    } else if (flag == 0) {
        QUILLNET_CALL(device->m_context, CLIENT_TalkSendData, talk, buffer, size);
    }
}

// ---- key frames and the player key ----

bool CQuillnetDev::MakeKeyFrame(int channel, int subStream)
{
    // Uses the current login handle, which is 0 after a logout.
    return QUILLNET_CALL(m_context, CLIENT_MakeKeyFrame, GetLoginHandle(), channel, subStream) != 0;
}

bool CQuillnetDev::SetSecurityKey(long playPort, const char* key, int length)
{
    // The player library's function is called by name through the host context; the port is
    // narrowed to 32 bits.
    const int32_t result = Foundation::CallSdkFunction<std::remove_pointer_t<PLAY_SetSecurityKey_fn>>(
        m_context, kPlayModule, "PLAY_SetSecurityKey", static_cast<int32_t>(playPort), key, length);
    // The last error is fetched and discarded; only the result decides the answer.
    Foundation::CallSdkFunction<std::remove_pointer_t<PLAY_GetLastErrorEx_fn>>(m_context, kPlayModule,
                                                                               "PLAY_GetLastErrorEx");
    return result != 0;
}

}  // namespace Tolvane
