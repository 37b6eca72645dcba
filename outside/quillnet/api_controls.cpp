// Test controls of the simulated device: mode, journal, scripts and fired callbacks.
#include "api_common.h"

#include <cstring>

using namespace quillnet;

namespace {

// Runs fn on a thread of the SDK's own and waits for it.
template <class Fn> int OnStandInThread(Fn fn)
{
    // The result is written by the new thread and read only after join, so no lock is needed; a
    // callback that blocks also blocks the caller here.
    int result = -1;
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

// Fires a callback of an endpoint: -1 when there is no such endpoint or callback.
template <class Fn> int FireOn(qn_handle handle, Fn fn)
{
    // The endpoint is looked up once, and the shared pointer keeps it alive while the callback
    // runs, even if a stop takes it out of the state meanwhile.
    auto ep = State::Get().FindEndpoint(handle);
    if (!ep)
        return -1;
    return OnStandInThread([&] {
        int result = -1;
        // WithCallbacks hands fn the endpoint's callbacks; result stays -1 when fn is not reached.
        WithCallbacks(*ep, [&](Callbacks &cb) { result = fn(*ep, cb); });
        return result;
    });
}

}  // namespace

extern "C" {

void QNSIM_Reset(void)
{
    // The hooks go first, so that streams stopped below no longer call into test code.
    SetStartHook(nullptr, nullptr);
    SetDataHook(nullptr, nullptr);
    SetWaitHook(nullptr, nullptr);
    // Logins are removed before StopAll, so an open racing the reset is refused by
    // AddEndpointOfLogin instead of filing a stream that StopAll has already passed.
    for (qn_handle login : State::Get().Logins())
        State::Get().RemoveLogin(login);
    StopAll(0);
    State &st = State::Get();
    st.SetMode(QNSIM_MODE_SIMULATE);
    st.SetJournal(false);
    st.ClearJournal();
    st.ClearScripts();
    st.ClearLockouts();
    st.SetGlobals([](GlobalCallbacks &g) { g = GlobalCallbacks(); });
    // Capture and both talk counters are shared with the talk and audio calls, so they are reset
    // under the same mutex.
    std::lock_guard<std::mutex> lock(st.talkMutex);
    st.capture = false;
    st.talkSent = 0;
    st.audioDecoded = 0;
}

void QNSIM_SetMode(int mode) { State::Get().SetMode(mode); }

void QNSIM_SetDevicesFolder(const char *path) { State::Get().SetDevicesFolder(path ? path : ""); }

void QNSIM_SetJournal(int enabled) { State::Get().SetJournal(enabled != 0); }

void QNSIM_ClearJournal(void) { State::Get().ClearJournal(); }

int QNSIM_GetJournal(char *buffer, int size)
{
    // The return value is always the full journal length. A caller can pass a null buffer to learn
    // the size, or compare the return value with size - 1 to detect truncation: a journal of 50
    // characters in a buffer of 20 copies 19 characters plus the terminator and returns 50.
    const std::string text = State::Get().JournalText();
    if (buffer && size > 0) {
        const size_t n = std::min(text.size(), size_t(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return int(text.size());
}

int QNSIM_Script(const char *function, const char *json)
{
    // An empty or unparsable outcome, or JSON that is not an object, is refused with 0 and nothing
    // is queued; a null json queues an empty object.
    if (!function || !*function)
        return 0;
    Json::Value outcome(Json::objectValue);
    if (json && *json) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(json, json + std::strlen(json), &outcome, &errors) || !outcome.isObject())
            return 0;
    }
    State::Get().PushScript(function, outcome);
    return 1;
}

void QNSIM_ClearScript(void) { State::Get().ClearScripts(); }

int QNSIM_FireData(qn_handle handle, const void *buffer, uint32_t size)
{
    return FireOn(handle, [&](Endpoint &ep, Callbacks &cb) {
        return cb.data ? cb.data(ep.handle, 0, static_cast<const uint8_t *>(buffer), size, cb.dataUser) : -1;
    });
}

int QNSIM_FireRealData(qn_handle real, const void *buffer, uint32_t size)
{
    return FireOn(real, [&](Endpoint &ep, Callbacks &cb) {
        if (!cb.real)
            return -1;
        cb.real(ep.handle, 0, static_cast<const uint8_t *>(buffer), size, cb.dataUser);
        return 0;
    });
}

int QNSIM_FirePosition(qn_handle handle, uint32_t total, int32_t done)
{
    return FireOn(handle, [&](Endpoint &ep, Callbacks &cb) {
        // The plain position callback is preferred; the time callback is used only when it is the
        // only one set, with 0 for its fourth argument and the endpoint's record.
        if (cb.position) {
            cb.position(ep.handle, total, done, cb.positionUser);
            return 0;
        }
        if (cb.timePosition) {
            cb.timePosition(ep.handle, total, done, 0, ep.record, cb.positionUser);
            return 0;
        }
        return -1;
    });
}

int QNSIM_FireDisconnect(qn_handle login, const char *ip, int port)
{
    return OnStandInThread([&] {
        int result = -1;
        State::Get().WithGlobals([&](const GlobalCallbacks &g) {
            if (g.disconnect) {
                g.disconnect(login, ip, port, g.disconnectUser);
                result = 0;
            }
        });
        return result;
    });
}

int QNSIM_FireReconnect(qn_handle login, const char *ip, int port)
{
    return OnStandInThread([&] {
        int result = -1;
        State::Get().WithGlobals([&](const GlobalCallbacks &g) {
            if (g.reconnect) {
                g.reconnect(login, ip, port, g.reconnectUser);
                result = 0;
            }
        });
        return result;
    });
}

int QNSIM_FireConfigChange(qn_handle attach, const char *name, const char *json)
{
    return FireOn(attach, [&](Endpoint &ep, Callbacks &cb) {
        if (!cb.config)
            return -1;
        // A null name falls back to the name the endpoint was attached with.
        cb.config(ep.handle, name ? name : ep.name.c_str(), json ? json : "", cb.dataUser);
        return 0;
    });
}

int QNSIM_FireTransmit(qn_handle attach, const char *text, const void *binary, uint32_t binary_length)
{
    // The buffer holds the text, then the binary bytes, then one zero byte. text_length counts
    // only the text, so for "ab" and 3 binary bytes the buffer holds 6 bytes and text_length is 2.
    std::vector<char> data(text ? text : "", text ? text + std::strlen(text) : nullptr);
    const uint32_t textLength = uint32_t(data.size());
    if (binary && binary_length)
        data.insert(data.end(), static_cast<const char *>(binary), static_cast<const char *>(binary) + binary_length);
    data.push_back(0);
    qn_transmit_data record;
    record.data = data.data();
    record.status = 0;
    record.text_length = textLength;
    record.binary_length = binary && binary_length ? binary_length : 0;
    auto fire = [&](Endpoint &ep, Callbacks &cb) { return cb.transmit ? cb.transmit(ep.handle, &record, cb.dataUser) : -1; };
    // A handle of 0 broadcasts to every transmit endpoint. The result is the largest return value,
    // so it stays -1 only when no endpoint took the data; for returns of -1 and 0 it is 0.
    if (attach)
        return FireOn(attach, fire);
    int result = -1;
    for (auto &ep : State::Get().EndpointsOfKind(Kind::Transmit, 0))
        result = std::max(result, FireOn(ep->handle, fire));
    return result;
}

int QNSIM_FireTalk(qn_handle talk, const void *buffer, uint32_t size, int flag)
{
    return FireOn(talk, [&](Endpoint &ep, Callbacks &cb) {
        if (!cb.talk)
            return -1;
        cb.talk(ep.handle, static_cast<const char *>(buffer), size, flag, cb.dataUser);
        return 0;
    });
}

int QNSIM_FireVK(qn_handle attach, const void *data, uint32_t length)
{
    return FireOn(attach, [&](Endpoint &ep, Callbacks &cb) {
        if (!cb.vk)
            return -1;
        cb.vk(ep.handle, 0, length, static_cast<const uint8_t *>(data), cb.dataUser);
        return 0;
    });
}

int QNSIM_FailTransfer(qn_handle handle)
{
    auto ep = State::Get().FindEndpoint(handle);
    // Only playback and download endpoints carry a transfer control; any other handle returns 0
    // and changes nothing.
    if (!ep || (ep->kind != Kind::Playback && ep->kind != Kind::Download))
        return 0;
    ep->ChangeControl([](TransferControl &c) { c.fail = true; });
    return 1;
}

void QNSIM_SetStartHook(qnsim_start_hook hook, void *user) { SetStartHook(hook, user); }

void QNSIM_SetDataHook(qnsim_data_hook hook, void *user) { SetDataHook(hook, user); }

void QNSIM_SetWaitHook(qnsim_wait_hook hook, void *user) { SetWaitHook(hook, user); }

// Detached worker threads, such as config notifiers, are counted alongside registered endpoints,
// so a test can wait for this count to reach 0.
int QNSIM_ActiveStreams(void) { return int(State::Get().EndpointCount()) + RunningWorkers().load(); }

void QNSIM_TalkCounters(long long *sent, long long *decoded)
{
    std::lock_guard<std::mutex> lock(State::Get().talkMutex);
    if (sent)
        *sent = State::Get().talkSent;
    if (decoded)
        *decoded = State::Get().audioDecoded;
}

}  // extern "C"

namespace {

// Unloading the module or leaving the process stops every stream first, so that no worker
// thread runs on in unloaded code.
__attribute__((destructor)) void StopEverythingAtUnload()
{
    StopAll(0);
}

}  // namespace
