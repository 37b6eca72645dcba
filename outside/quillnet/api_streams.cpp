// Live streams, playback and downloads of recordings.
#include "api_common.h"

#include <cstring>

using namespace quillnet;

namespace {

std::string PathOf(const qn_record_file &r) { return std::string(r.path, strnlen(r.path, sizeof r.path)); }

// Playback is paced by the stream's time, and no faster than the device can send.
TransferOptions PlaybackOptions(const Login &l)
{
    TransferOptions options;
    options.bytesPerSecond = l.device ? l.device->transferBytesPerSecond : 0;
    options.topSpeedBytesPerSecond = l.device ? l.device->downloadBytesPerSecond : 0;
    return options;
}

qn_handle StartClip(Kind kind, qn_handle login, std::shared_ptr<Clip> clip, const Callbacks &cbs, bool reverse,
                    const TransferOptions &options, const qn_record_file *record = nullptr)
{
    auto ep = std::make_shared<Endpoint>(kind, State::Get().NewHandle(), login);
    ep->Replace([&](Callbacks &c) { c = cbs; });
    ep->ChangeControl([&](TransferControl &c) { c.reverse = reverse; });
    int64_t first = INT64_MAX;
    for (size_t i = 0; i < clip->packets.size(); ++i)
        first = std::min(first, clip->At(i).info.timestampMs);
    ep->spanStartMs = first;
    if (record)
        ep->record = *record;
    if (!State::Get().AddEndpointOfLogin(ep)) {
        SetLastError(QN_ERR_INVALID_HANDLE);  // logged out meanwhile
        return 0;
    }
    StartTransfer(ep, clip, options);
    return ep->handle;
}

// Chooses the recordings of a record-file record; null (with the error set) when none.
std::shared_ptr<Clip> ClipOfRecord(const Login &l, const qn_record_file &r)
{
    int64_t from = INT64_MIN, to = INT64_MAX;
    int64_t ms = 0;
    if (TimeToMs(r.start, ms))
        from = ms;
    if (TimeToMs(r.end, ms))
        to = ms + 999;
    auto clip = std::make_shared<Clip>();
    if (!l.device->ClipByFile(PathOf(r), r.channel, from, to, *clip) || clip->packets.empty()) {
        SetLastError(QN_ERR_NO_RECORD);
        return nullptr;
    }
    return clip;
}

std::shared_ptr<Clip> ClipOfSpan(const Login &l, int channel, int stream, const qn_time &start, const qn_time &end)
{
    int64_t from = 0, to = 0;
    if (!TimeToMs(start, from) || !TimeToMs(end, to) || to < from) {
        SetLastError(QN_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    auto clip = std::make_shared<Clip>();
    if (!l.device->ClipByTime(channel, stream, from, to + 999, *clip)) {
        SetLastError(QN_ERR_NO_RECORD);
        return nullptr;
    }
    return clip;
}

Callbacks DataCallbacks(qn_position_cb pos, void *posUser, qn_data_cb data, void *dataUser)
{
    Callbacks c;
    c.position = pos;
    c.positionUser = posUser;
    c.data = data;
    c.dataUser = dataUser;
    return c;
}

// Opens a stream: a scripted call gets a bare endpoint; otherwise the login must name a device and
// the arguments must be given before `start` opens it on that device.
template <class Start>
qn_handle OpenStream(const Call &call, Kind kind, qn_handle login, const Callbacks &cbs, bool argsGiven, Start start)
{
    if (call.scripted)
        return AttachEndpoint(call, kind, login, cbs);
    Login l;
    if (!LoginOf(login, l) || !l.device)
        return 0;
    if (!argsGiven) {
        SetLastError(QN_ERR_INVALID_ARGUMENT);
        return 0;
    }
    return start(l);
}

// A playback of the clip `choose` picks, with the request record's callbacks and direction.
template <class In, class Choose>
qn_handle OpenPlayback(const Call &call, qn_handle login, const In *in, bool argsGiven, Choose choose)
{
    const Callbacks cbs = in ? DataCallbacks(in->position_cb, in->position_user, in->data_cb, in->data_user) : Callbacks();
    return OpenStream(call, Kind::Playback, login, cbs, in && argsGiven, [&](const Login &l) -> qn_handle {
        auto clip = choose(l, *in);
        return clip ? StartClip(Kind::Playback, login, clip, cbs, in->reverse != 0, PlaybackOptions(l)) : 0;
    });
}

// Downloads are as fast as the device sends, into the save file when one is named.
TransferOptions DownloadOptions(const Login &l, const char *saveFile)
{
    TransferOptions options;
    options.paced = false;
    options.bytesPerSecond = l.device->downloadBytesPerSecond;
    options.saveFile = saveFile ? saveFile : "";
    return options;
}

// A scripted stop whose outcome says "running": the library refused it and the stream goes on
// calling its callbacks, as a stop that failed leaves it.
bool StreamGoesOn(const Call &call)
{
    const Json::Value &running = Member(call.outcome, "running");
    return call.scripted && running.isBool() && running.asBool();
}

int StopStream(const char *function, qn_handle h, Kind kind)
{
    Call call(function, Args(h));
    if (StreamGoesOn(call))
        return int(call.Result(0));
    const int stopped = StopEndpoint(h, {kind});
    return call.scripted ? int(call.Result(1)) : stopped;
}

template <class Change> int ControlTransfer(qn_handle h, Change change)
{
    auto ep = State::Get().FindEndpoint(h);
    if (!ep || (ep->kind != Kind::Playback && ep->kind != Kind::Download)) {
        SetLastError(QN_ERR_INVALID_HANDLE);
        return 0;
    }
    ep->ChangeControl([&](TransferControl &c) { change(*ep, c); });
    return 1;
}

// The members both playback request records share.
template <class In> Json::Value PlaybackArg(const In &in)
{
    Json::Value v;
    v["window"] = PtrArg(in.window);
    v["position_cb"] = PtrArg(reinterpret_cast<void *>(in.position_cb));
    v["position_user"] = PtrArg(in.position_user);
    v["data_cb"] = PtrArg(reinterpret_cast<void *>(in.data_cb));
    v["data_user"] = PtrArg(in.data_user);
    v["reverse"] = in.reverse;
    v["wait_ms"] = in.wait_ms;
    return v;
}

Json::Value PlaybackFileArg(const qn_playback_file_in *in)
{
    if (!in)
        return Json::Value();
    Json::Value v = PlaybackArg(*in);
    v["file"] = RecordFileArg(in->file);
    return v;
}

Json::Value PlaybackTimeArg(const qn_playback_time_in *in)
{
    if (!in)
        return Json::Value();
    Json::Value v = PlaybackArg(*in);
    v["start"] = TimeArg(&in->start);
    v["end"] = TimeArg(&in->end);
    return v;
}

}  // namespace

extern "C" {

qn_handle CLIENT_RealPlayEx(qn_handle login, int channel, void *window, int stream_type)
{
    Call call("CLIENT_RealPlayEx", Args(login, channel, PtrArg(window), stream_type));
    return OpenStream(call, Kind::Real, login, Callbacks(), true, [&](const Login &l) -> qn_handle {
        auto packets = l.device->LivePackets(channel, stream_type);
        if (!packets) {
            SetLastError(QN_ERR_NO_CHANNEL);
            return 0;
        }
        auto ep = std::make_shared<Endpoint>(Kind::Real, State::Get().NewHandle(), login);
        if (!State::Get().AddEndpointOfLogin(ep)) {
            SetLastError(QN_ERR_INVALID_HANDLE);  // logged out meanwhile
            return 0;
        }
        StartLive(ep, packets);
        return ep->handle;
    });
}

int CLIENT_SetRealDataCallBack(qn_handle real, qn_real_data_cb callback, void *user)
{
    Call call("CLIENT_SetRealDataCallBack", Args(real, PtrArg(reinterpret_cast<void *>(callback)), PtrArg(user)));
    auto ep = State::Get().FindEndpoint(real);
    const bool known = ep && ep->kind == Kind::Real;
    if (known && (!call.scripted || call.Result(1))) {
        ep->Replace([&](Callbacks &c) {
            c.real = callback;
            c.dataUser = user;
        });
    }
    if (call.scripted)
        return int(call.Result(1));
    if (!known)
        SetLastError(QN_ERR_INVALID_HANDLE);
    return known ? 1 : 0;
}

int CLIENT_StopRealPlay(qn_handle real)
{
    return StopStream("CLIENT_StopRealPlay", real, Kind::Real);
}

long CLIENT_GetStatiscFlux(qn_handle login, qn_handle real)
{
    Call call("CLIENT_GetStatiscFlux", Args(login, real));
    auto ep = State::Get().FindEndpoint(real);
    const long flux = ep && ep->login == login ? ep->flux.load() : 0;
    return call.scripted ? call.Result(flux) : flux;
}

int CLIENT_MakeKeyFrame(qn_handle login, int channel, int sub_stream)
{
    Call call("CLIENT_MakeKeyFrame", Args(login, channel, sub_stream));
    if (call.scripted)
        return int(call.Result(1));
    Login l;
    return LoginOf(login, l) ? 1 : 0;
}

qn_handle CLIENT_PlayBackByRecordFileEx2(qn_handle login, const qn_playback_file_in *in, qn_playback_out *out)
{
    Call call("CLIENT_PlayBackByRecordFileEx2", Args(login, PlaybackFileArg(in), PtrArg(out)));
    return OpenPlayback(call, login, in, in && in->file,
                        [](const Login &l, const qn_playback_file_in &i) { return ClipOfRecord(l, *i.file); });
}

qn_handle CLIENT_PlayBackByTimeEx2(qn_handle login, int channel, const qn_playback_time_in *in, qn_playback_out *out)
{
    Call call("CLIENT_PlayBackByTimeEx2", Args(login, channel, PlaybackTimeArg(in), PtrArg(out)));
    return OpenPlayback(call, login, in, true, [channel](const Login &l, const qn_playback_time_in &i) {
        return ClipOfSpan(l, channel, l.playbackStream, i.start, i.end);
    });
}

qn_handle CLIENT_PlayBackBySecondaryAnalyse(qn_handle login, const qn_analyse_playback_in *in,
                                            qn_analyse_playback_out *out, int wait_ms)
{
    Json::Value rec;
    if (in) {
        rec["size"] = in->size;
        rec["channel"] = in->channel;
        rec["start"] = TimeArg(&in->start);
        rec["end"] = TimeArg(&in->end);
        rec["position_user"] = PtrArg(in->position_user);
        rec["data_user"] = PtrArg(in->data_user);
        rec["reverse"] = in->reverse;
        rec["task"] = in->task;
    }
    Call call("CLIENT_PlayBackBySecondaryAnalyse", Args(login, rec, PtrArg(out), wait_ms));
    return OpenPlayback(call, login, in, true, [](const Login &l, const qn_analyse_playback_in &i) {
        return ClipOfSpan(l, i.channel, 0, i.start, i.end);
    });
}

int CLIENT_SetDeviceMode(qn_handle login, int mode, void *value)
{
    const int stream = value ? *static_cast<int *>(value) : 0;
    Call call("CLIENT_SetDeviceMode", Args(login, mode, value ? Json::Value(stream) : Json::Value()));
    if (call.scripted)
        return int(call.Result(1));
    if (mode == QN_MODE_PLAYBACK_STREAM) {
        if (!value) {
            SetLastError(QN_ERR_INVALID_ARGUMENT);
            return 0;
        }
        if (!State::Get().SetPlaybackStream(login, stream)) {
            SetLastError(QN_ERR_INVALID_HANDLE);
            return 0;
        }
        return 1;
    }
    Login l;
    return LoginOf(login, l) ? 1 : 0;
}

int CLIENT_StopPlayBack(qn_handle playback)
{
    return StopStream("CLIENT_StopPlayBack", playback, Kind::Playback);
}

int CLIENT_PausePlayBack(qn_handle playback, int pause)
{
    Call call("CLIENT_PausePlayBack", Args(playback, pause));
    if (call.scripted)
        return int(call.Result(1));
    return ControlTransfer(playback, [&](Endpoint &, TransferControl &c) { c.paused = pause != 0; });
}

int CLIENT_SeekPlayBack(qn_handle playback, int offset_seconds, int offset_bytes)
{
    Call call("CLIENT_SeekPlayBack", Args(playback, offset_seconds, offset_bytes));
    if (call.scripted)
        return int(call.Result(1));
    if (offset_seconds < 0 && offset_bytes < 0) {
        SetLastError(QN_ERR_INVALID_ARGUMENT);
        return 0;
    }
    return ControlTransfer(playback, [&](Endpoint &ep, TransferControl &c) {
        if (offset_seconds >= 0)
            c.seekMs = ep.spanStartMs + int64_t(offset_seconds) * 1000;
        else
            c.seekBytes = offset_bytes;
    });
}

int CLIENT_PlayBackControlDirection(qn_handle playback, int direction)
{
    Call call("CLIENT_PlayBackControlDirection", Args(playback, direction));
    if (call.scripted)
        return int(call.Result(1));
    return ControlTransfer(playback, [&](Endpoint &, TransferControl &c) { c.reverse = direction != 0; });
}

int CLIENT_SetPlayBackSpeed(qn_handle playback, int step)
{
    Call call("CLIENT_SetPlayBackSpeed", Args(playback, step));
    if (call.scripted)
        return int(call.Result(1));
    if (step < -4 || step > 6) {
        SetLastError(QN_ERR_INVALID_ARGUMENT);
        return 0;
    }
    return ControlTransfer(playback, [&](Endpoint &, TransferControl &c) { c.speedStep = step; });
}

qn_handle CLIENT_DownloadByRecordFileEx2(qn_handle login, const qn_record_file *file, const char *save_file,
                                         qn_position_cb position_cb, void *position_user, qn_data_cb data_cb,
                                         void *data_user, void *reserved, int flags)
{
    Call call("CLIENT_DownloadByRecordFileEx2",
              Args(login, RecordFileArg(file), TextArg(save_file), PtrArg(reinterpret_cast<void *>(position_cb)),
                   PtrArg(position_user), PtrArg(reinterpret_cast<void *>(data_cb)), PtrArg(data_user),
                   PtrArg(reserved), flags));
    const Callbacks cbs = DataCallbacks(position_cb, position_user, data_cb, data_user);
    return OpenStream(call, Kind::Download, login, cbs, file != nullptr, [&](const Login &l) -> qn_handle {
        auto clip = ClipOfRecord(l, *file);
        return clip ? StartClip(Kind::Download, login, clip, cbs, false, DownloadOptions(l, save_file)) : 0;
    });
}

qn_handle CLIENT_DownloadByTimeEx(qn_handle login, int channel, int record_type, const qn_time *start,
                                  const qn_time *end, const char *save_file, qn_time_position_cb position_cb,
                                  void *position_user, qn_data_cb data_cb, void *data_user, void *reserved)
{
    Call call("CLIENT_DownloadByTimeEx",
              Args(login, channel, record_type, TimeArg(start), TimeArg(end), TextArg(save_file),
                   PtrArg(reinterpret_cast<void *>(position_cb)), PtrArg(position_user),
                   PtrArg(reinterpret_cast<void *>(data_cb)), PtrArg(data_user), PtrArg(reserved)));
    Callbacks cbs;
    cbs.timePosition = position_cb;
    cbs.positionUser = position_user;
    cbs.data = data_cb;
    cbs.dataUser = data_user;
    return OpenStream(call, Kind::Download, login, cbs, start && end, [&](const Login &l) -> qn_handle {
        auto clip = ClipOfSpan(l, channel, 0, *start, *end);
        if (!clip)
            return 0;
        qn_record_file record{};
        const Recording &rec = l.device->recordings[clip->recordingOfSource.front()];
        record.channel = rec.channel;
        std::strncpy(record.path, rec.filePath.c_str(), sizeof record.path - 1);
        record.length = uint32_t(clip->totalBytes);
        record.start = MsToTime(rec.startMs);
        record.end = MsToTime(rec.endMs);
        record.type = uint8_t(rec.type);
        TransferOptions options = DownloadOptions(l, save_file);
        options.timePosition = true;
        return StartClip(Kind::Download, login, clip, cbs, false, options, &record);
    });
}

int CLIENT_StopDownload(qn_handle download)
{
    return StopStream("CLIENT_StopDownload", download, Kind::Download);
}

}  // extern "C"
