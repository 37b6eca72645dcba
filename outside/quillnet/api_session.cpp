// Set-up, login and logout.
#include "api_common.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>

using namespace quillnet;

namespace {

std::string DefaultDevicesFolder()
{
    // The QUILLNET_DEVICES environment variable, when set and not empty, takes precedence over the
    // module's own location.
    const char *env = std::getenv("QUILLNET_DEVICES");
    if (env && *env)
        return env;
    Dl_info info;
    // dladdr finds the file of the module holding CLIENT_Init. For a module at /opt/q/libq.so the
    // result is /opt/q/devices; a bare file name with no slash gives ./devices.
    if (dladdr(reinterpret_cast<void *>(&CLIENT_Init), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/devices";
    }
    // When dladdr fails, the path stays relative to the working directory.
    return "devices";
}

}  // namespace

namespace quillnet {

std::string DevicesFolder()
{
    const std::string set = State::Get().DevicesFolder();
    // A folder set with QNSIM_SetDevicesFolder takes precedence; an empty one means the default.
    return set.empty() ? DefaultDevicesFolder() : set;
}

int StopEndpoint(qn_handle handle, std::initializer_list<Kind> kinds)
{
    // A null endpoint, or one of a kind that is not listed, counts as no match, so a handle of
    // another kind is neither stopped nor waited for.
    auto ofKind = [&](const std::shared_ptr<Endpoint> &ep) {
        return ep && std::find(kinds.begin(), kinds.end(), ep->kind) != kinds.end();
    };
    auto ep = State::Get().FindEndpoint(handle);
    if (ofKind(ep))
        ep = State::Get().TakeEndpoint(handle);
    else
        ep = nullptr;
    if (!ep) {
        // Another stop or the logout is closing it: the handle is no longer valid, but this
        // stop returns only once no callback of the stream runs any more either.
        auto closing = State::Get().FindClosing(handle);
        if (ofKind(closing))
            closing->Close();
        SetLastError(QN_ERR_INVALID_HANDLE);
        return 0;
    }
    ep->Close();
    // EndClosing comes after Close, so a concurrent stop can still find the endpoint through
    // FindClosing and wait until its callbacks have finished.
    State::Get().EndClosing(ep);
    return 1;
}

void StopAll(qn_handle login)
{
    for (auto &ep : State::Get().TakeEndpointsOf(login)) {
        ep->Close();
        State::Get().EndClosing(ep);
    }
}

qn_handle AttachEndpoint(const Call &call, Kind kind, qn_handle login, const Callbacks &cbs, const std::string &name)
{
    // A script can choose the handle, with a fresh handle as the default; a result of 0 means the
    // attach failed.
    const qn_handle h = call.scripted ? qn_handle(call.Result(State::Get().NewHandle())) : State::Get().NewHandle();
    if (!h)
        return 0;
    auto ep = std::make_shared<Endpoint>(kind, h, login);
    ep->name = name;
    ep->Replace([&](Callbacks &c) { c = cbs; });
    // A scripted handle needs no login; a device's attachment lives only while its login does.
    if (call.scripted) {
        State::Get().AddEndpoint(ep);
    } else if (!State::Get().AddEndpointOfLogin(ep)) {
        SetLastError(QN_ERR_INVALID_HANDLE);  // logged out meanwhile
        return 0;
    }
    return h;
}

bool LoginOf(qn_handle login, Login &out)
{
    if (State::Get().FindLogin(login, out))
        return true;
    SetLastError(QN_ERR_INVALID_HANDLE);
    return false;
}

}  // namespace quillnet

extern "C" {

int CLIENT_Init(qn_disconnect_cb callback, void *user)
{
    Call call("CLIENT_Init", Args(PtrArg(reinterpret_cast<void *>(callback)), PtrArg(user)));
    // The disconnect callback stored here is the one QNSIM_FireDisconnect calls.
    State::Get().SetGlobals([&](GlobalCallbacks &g) {
        g.disconnect = callback;
        g.disconnectUser = user;
    });
    return call.scripted ? int(call.Result(1)) : 1;
}

void CLIENT_Cleanup(void)
{
    Call call("CLIENT_Cleanup", Json::Value(Json::arrayValue));
    // Logins are removed before StopAll, as in QNSIM_Reset; mode, journal and scripts are kept.
    for (qn_handle login : State::Get().Logins())
        State::Get().RemoveLogin(login);
    StopAll(0);
    State::Get().SetGlobals([](GlobalCallbacks &g) { g = GlobalCallbacks(); });
    std::lock_guard<std::mutex> lock(State::Get().talkMutex);
    State::Get().capture = false;
}

uint32_t CLIENT_GetLastError(void)
{
    Call call("CLIENT_GetLastError", Json::Value(Json::arrayValue));
    const uint32_t real = LastError();
    // A script can override the error reported to the caller; otherwise the thread's last error is
    // returned.
    return call.scripted ? uint32_t(call.Result(long(real))) : real;
}

void CLIENT_SetGDPREnable(int enable)
{
    // Only recorded in the journal; it has no other effect.
    Call call("CLIENT_SetGDPREnable", Args(enable));
}

void CLIENT_SetNetworkParam(const qn_network_param *p)
{
    Json::Value rec;
    if (p) {
        rec["reserved0"] = p->reserved0;
        rec["connect_timeout_ms"] = p->connect_timeout_ms;
        rec["connect_tries"] = p->connect_tries;
        rec["subconnect_spacing_ms"] = p->subconnect_spacing_ms;
        rec["reserved16"] = p->reserved16;
        rec["output_buffer_size"] = p->output_buffer_size;
        rec["info_timeout_ms"] = p->info_timeout_ms;
        rec["search_timeout_ms"] = p->search_timeout_ms;
        rec["subconnect_timeout_ms"] = p->subconnect_timeout_ms;
        rec["detect_mode"] = p->detect_mode;
        rec["picture_buffers"] = p->picture_buffers;
    }
    Call call("CLIENT_SetNetworkParam", Args(rec));
}

void CLIENT_SetAutoReconnect(qn_reconnect_cb callback, void *user)
{
    Call call("CLIENT_SetAutoReconnect", Args(PtrArg(reinterpret_cast<void *>(callback)), PtrArg(user)));
    State::Get().SetGlobals([&](GlobalCallbacks &g) {
        g.reconnect = callback;
        g.reconnectUser = user;
    });
}

void CLIENT_SetDVRMessCallBack(qn_message_cb callback, void *user)
{
    Call call("CLIENT_SetDVRMessCallBack", Args(PtrArg(reinterpret_cast<void *>(callback)), PtrArg(user)));
}

void CLIENT_SetSubconnCallBack(qn_subconnect_cb callback, void *user)
{
    Call call("CLIENT_SetSubconnCallBack", Args(PtrArg(reinterpret_cast<void *>(callback)), PtrArg(user)));
}

int CLIENT_LogOpen(const qn_log_open *p)
{
    Json::Value rec;
    if (p) {
        rec["size"] = p->size;
        rec["file"] = std::string(p->file, strnlen(p->file, sizeof p->file));
        rec["print_enabled"] = p->print_enabled;
    }
    Call call("CLIENT_LogOpen", Args(rec));
    return call.scripted ? int(call.Result(1)) : 1;
}

qn_handle CLIENT_LoginEx2(const char *ip, uint16_t port, const char *user, const char *password,
                          int capability_type, void *capability_param, qn_device_info *info, int *error)
{
    // capability_param is read as a single int when it is given.
    Call call("CLIENT_LoginEx2", Args(TextArg(ip), port, TextArg(user), TextArg(password), capability_type,
                                      capability_param ? Json::Value(*static_cast<int *>(capability_param))
                                                       : Json::Value(),
                                      PtrArg(info), PtrArg(error)));
    if (error)
        *error = 0;
    if (call.scripted) {
        const int err = IntOf(call.outcome, "error");
        if (info) {
            info->lock_left = uint8_t(IntOf(call.outcome, "lockLeft"));
            info->locked_seconds = IntOf(call.outcome, "lockedSeconds");
        }
        if (error)
            *error = err;
        // A scripted login has no device, so calls that need a device fail on its handle, while
        // calls that need only a login succeed.
        const qn_handle h = err ? 0 : call.Result(State::Get().NewHandle());
        if (h) {
            Login login;
            login.handle = h;
            login.ip = ip ? ip : "";
            login.port = port;
            login.user = user ? user : "";
            State::Get().AddLogin(login);
        }
        return h;
    }
    auto fail = [&](int code) -> qn_handle {
        if (error)
            *error = code;
        SetLastError(QN_ERR_LOGIN);
        return 0;
    };
    if (!ip || !user || !password)
        return fail(QN_LOGIN_NO_USER);
    auto device = FindDevice(DevicesFolder(), ip, port);
    if (!device)
        return fail(QN_LOGIN_UNREACHABLE);
    const UserEntry *entry = nullptr;
    // There is no break, so when several entries share a name the last one is used.
    for (const UserEntry &u : device->users) {
        if (u.name == user)
            entry = &u;
    }
    if (!entry)
        return fail(QN_LOGIN_NO_USER);
    // A fixed login error, or a fixed lock time in the user entry, fails every attempt, whatever
    // the password.
    if (entry->loginError || entry->lockedSeconds) {
        if (info) {
            info->lock_left = uint8_t(entry->lockLeft);
            info->locked_seconds = entry->lockedSeconds;
        }
        return fail(entry->loginError ? entry->loginError : QN_LOGIN_LOCKED);
    }
    // The device counts wrong passwords of users it may lock (lockLeft tries).
    const std::string lockKey = device->folder + '\n' + entry->name;
    // The lockout is kept per device folder and user name.
    State::Lockout lockout = State::Get().LockoutOf(lockKey);
    const auto now = std::chrono::steady_clock::now();
    // An expired lock clears the whole record, failures included, so counting starts again.
    if (lockout.locked && now >= lockout.until)
        lockout = State::Lockout();
    auto locked = [&]() {
        if (info) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lockout.until - now).count();
            info->lock_left = 0;
            // The remaining time is rounded up to whole seconds: 1500 ms left gives 2.
            info->locked_seconds = int32_t((left + 999) / 1000);
        }
        return fail(QN_LOGIN_LOCKED);
    };
    if (lockout.locked)
        return locked();
    if (entry->password != password) {
        if (entry->lockLeft <= 0) {
            if (info)
                info->lock_left = 0;
            return fail(QN_LOGIN_BAD_PASSWORD);
        }
        // With lockLeft 3, wrong passwords report 3, 2 and 1 while failures rises to 3; the fourth
        // wrong password gives left = 0 and starts the lock for lockSeconds.
        const int left = entry->lockLeft - lockout.failures++;
        if (left <= 0) {
            lockout.locked = true;
            lockout.until = now + std::chrono::seconds(entry->lockSeconds);
            State::Get().SetLockout(lockKey, lockout);
            return locked();
        }
        State::Get().SetLockout(lockKey, lockout);
        if (info)
            info->lock_left = uint8_t(left);
        return fail(QN_LOGIN_BAD_PASSWORD);
    }
    // A correct password clears any failure count.
    State::Get().SetLockout(lockKey, State::Lockout());
    if (info) {
        std::memset(info, 0, sizeof *info);
        // The memset leaves the last byte of serial at zero, so the copy stays terminated.
        std::strncpy(info->serial, device->serial.c_str(), sizeof info->serial - 1);
        // The channel count is the number of live streams, cut to 8 bits.
        info->channels = uint8_t(device->liveStreams.size());
    }
    Login login;
    login.handle = State::Get().NewHandle();
    login.device = device;
    login.ip = ip;
    login.port = port;
    login.user = user;
    State::Get().AddLogin(login);
    return login.handle;
}

int CLIENT_Logout(qn_handle login)
{
    Call call("CLIENT_Logout", Args(login));
    // The login goes first: an open racing this logout then either filed its stream before
    // (StopAll ends it) or is refused; no stream of the login runs once the logout returned.
    const bool known = State::Get().RemoveLogin(login);
    if (known)
        StopAll(login);
    // A scripted logout still removes the login and stops its streams; the script only chooses the
    // return value.
    if (call.scripted)
        return int(call.Result(1));
    if (!known)
        SetLastError(QN_ERR_INVALID_HANDLE);
    return known ? 1 : 0;
}

int CLIENT_QuerySystemInfo(qn_handle login, int type, char *buffer, int buffer_size, int *returned)
{
    Call call("CLIENT_QuerySystemInfo", Args(login, type, PtrArg(buffer), buffer_size, PtrArg(returned)));
    // The buffer must hold a whole qn_ability_info.
    const bool fits = buffer && buffer_size >= int(sizeof(qn_ability_info));
    if (call.scripted) {
        if (fits && type == QN_SYSINFO_ABILITY) {
            // A scripted call fills in only secondary_analyse, and only for the ability type and a
            // buffer that fits.
            reinterpret_cast<qn_ability_info *>(buffer)->secondary_analyse = IntOf(call.outcome, "secondaryAnalyse");
            if (returned)
                *returned = int(sizeof(qn_ability_info));
        }
        return int(call.Result(1));
    }
    Login l;
    if (!LoginOf(login, l))
        return 0;
    if (type != QN_SYSINFO_ABILITY || !fits) {
        // A buffer that is too small is reported first: with a wrong type and a small buffer, the
        // error is QN_ERR_BUFFER_TOO_SMALL.
        SetLastError(fits ? QN_ERR_INVALID_ARGUMENT : QN_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    qn_ability_info *ability = reinterpret_cast<qn_ability_info *>(buffer);
    std::memset(ability, 0, sizeof *ability);
    ability->size = int32_t(sizeof *ability);
    // A scripted login has no device and reports 0.
    ability->secondary_analyse = l.device ? l.device->secondaryAnalyse : 0;
    if (returned)
        *returned = int(sizeof *ability);
    return 1;
}

}  // extern "C"
