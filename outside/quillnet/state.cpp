/*
 * Keeps the SDK's process-wide tables behind one mutex: logins by handle, open endpoints and
 * endpoints being closed, the global callbacks, the mode, the call journal, queued scripted
 * outcomes and password lockouts. The table methods hold m_mutex for their whole body. SetGlobals
 * and WithGlobals release it around waiting and around running callbacks, so a callback may call
 * back into State. A taken endpoint moves from m_endpoints to m_closing and leaves m_closing only
 * through EndClosing. Call joins the journal and the scripts: each API call records itself, then
 * takes the next queued outcome for its name, or an empty one in scripted mode.
 */
#include "state.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace quillnet {

namespace {
// Each thread sees only its own code, which starts at 0; SetLastError on one thread never changes
// what another thread's LastError returns.
thread_local uint32_t t_lastError = 0;
}

void SetLastError(uint32_t code) { t_lastError = code; }
uint32_t LastError() { return t_lastError; }

State &State::Get()
{
    static State *state = new State;   // outlives every thread that may still call in
    return *state;
}

// Counts up from 1, so 0 is never handed out while the counter runs; TakeEndpointsOf and
// EndpointsOfKind use 0 to mean every login.
qn_handle State::NewHandle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next++;
}

void State::AddLogin(const Login &login)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A login already filed under the same handle is overwritten.
    m_logins[login.handle] = login;
}

bool State::FindLogin(qn_handle handle, Login &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(handle);
    if (it == m_logins.end())
        return false;
    // The caller gets a copy, so a later SetPlaybackStream does not show in it.
    out = it->second;
    return true;
}

bool State::RemoveLogin(qn_handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second removal of the same handle returns false.
    return m_logins.erase(handle) > 0;
}

bool State::SetPlaybackStream(qn_handle login, int stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(login);
    if (it == m_logins.end())
        return false;
    it->second.playbackStream = stream;
    return true;
}

State::Lockout State::LockoutOf(const std::string &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_lockouts.find(key);
    // An unknown key reads as a zero-failure, unlocked record.
    return it == m_lockouts.end() ? Lockout() : it->second;
}

void State::SetLockout(const std::string &key, const Lockout &lockout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reset record is erased rather than stored, so the map holds only keys with failures or a
    // lock; LockoutOf then returns the same default for it.
    if (lockout.failures == 0 && !lockout.locked)
        m_lockouts.erase(key);
    else
        m_lockouts[key] = lockout;
}

void State::ClearLockouts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockouts.clear();
}

// A snapshot in ascending handle order; a login in it may be removed before the caller uses the
// handle.
std::vector<qn_handle> State::Logins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<qn_handle> out;
    for (auto &kv : m_logins)
        out.push_back(kv.first);
    return out;
}

void State::AddEndpoint(const std::shared_ptr<Endpoint> &ep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endpoints[ep->handle] = ep;
}

bool State::AddEndpointOfLogin(const std::shared_ptr<Endpoint> &ep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The login check and the insert share one lock, so a login removed before this point refuses
    // the endpoint and nothing is stored.
    if (m_logins.count(ep->login) == 0)
        return false;
    m_endpoints[ep->handle] = ep;
    return true;
}

std::shared_ptr<Endpoint> State::FindEndpoint(qn_handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_endpoints.find(handle);
    // Only open endpoints are searched; a taken one is found through FindClosing instead.
    return it == m_endpoints.end() ? nullptr : it->second;
}

std::shared_ptr<Endpoint> State::TakeEndpoint(qn_handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_endpoints.find(handle);
    if (it == m_endpoints.end())
        return nullptr;
    auto ep = it->second;
    m_endpoints.erase(it);
    // The entry in m_closing holds a reference, so the endpoint stays alive until EndClosing even
    // if the caller drops its pointer.
    m_closing[handle] = ep;
    return ep;
}

std::vector<std::shared_ptr<Endpoint>> State::TakeEndpointsOf(qn_handle login)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Endpoint>> out;
    for (auto it = m_endpoints.begin(); it != m_endpoints.end();) {
        // Login 0 matches every endpoint. erase returns the next iterator, which keeps the loop
        // valid while removing.
        if (login == 0 || it->second->login == login) {
            out.push_back(it->second);
            m_closing[it->first] = it->second;
            it = m_endpoints.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::shared_ptr<Endpoint> State::FindClosing(qn_handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_closing.find(handle);
    return it == m_closing.end() ? nullptr : it->second;
}

void State::EndClosing(const std::shared_ptr<Endpoint> &ep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_closing.find(ep->handle);
    // The pointer is compared as well as the handle, so an endpoint filed later under the same
    // handle is left in place.
    if (it != m_closing.end() && it->second == ep)
        m_closing.erase(it);
}

std::vector<std::shared_ptr<Endpoint>> State::EndpointsOfKind(Kind kind, qn_handle login)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Endpoint>> out;
    for (auto &kv : m_endpoints) {
        if (kv.second->kind == kind && (login == 0 || kv.second->login == login))
            out.push_back(kv.second);
    }
    return out;
}

size_t State::EndpointCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closing endpoints are counted too, so this reaches 0 only after every taken endpoint has had
    // EndClosing.
    return m_endpoints.size() + m_closing.size();
}

GlobalCallbacks State::Globals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_globals;
}

void State::SetGlobals(const std::function<void(GlobalCallbacks &)> &change)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The change is applied under the lock, so any WithGlobals that starts after this point copies
    // the new callbacks.
    change(m_globals);
    const auto self = std::this_thread::get_id();
    // Entries of the calling thread itself are ignored. Otherwise a callback running inside
    // WithGlobals that calls SetGlobals would wait on its own entry forever.
    const auto idle = [&] {
        return std::all_of(m_inGlobals.begin(), m_inGlobals.end(), [&](std::thread::id id) { return id == self; });
    };
    if (idle())
        return;
    // The mutex is dropped around RunWaitHook, and the wait releases it again until a WithGlobals
    // exit notifies and finds the gate idle.
    lock.unlock();
    RunWaitHook(0);
    lock.lock();
    m_globalsIdle.wait(lock, idle);
}

void State::WithGlobals(const std::function<void(const GlobalCallbacks &)> &fn)
{
    GlobalCallbacks globals;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The callbacks are copied so fn runs without the lock. The thread id is listed so
        // SetGlobals waits for it; nested calls list the same id more than once.
        globals = m_globals;
        m_inGlobals.push_back(std::this_thread::get_id());
    }
    fn(globals);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes just one entry of this thread, which matches nested calls, then wakes any SetGlobals
    // waiting for the gate.
    m_inGlobals.erase(std::find(m_inGlobals.begin(), m_inGlobals.end(), std::this_thread::get_id()));
    m_globalsIdle.notify_all();
}

int State::Mode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void State::SetMode(int mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any value other than scripted becomes simulate; for example 7 is stored as
    // QNSIM_MODE_SIMULATE.
    m_mode = mode == QNSIM_MODE_SCRIPTED ? QNSIM_MODE_SCRIPTED : QNSIM_MODE_SIMULATE;
}

std::string State::DevicesFolder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devicesFolder;
}

void State::SetDevicesFolder(const std::string &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devicesFolder = folder;
}

bool State::JournalOn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journalOn;
}

void State::SetJournal(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journalOn = on;
}

void State::Record(const char *function, const Json::Value &args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls made while the journal is off are dropped, not held back for later.
    if (!m_journalOn)
        return;
    Json::Value entry;
    entry["call"] = function;
    entry["args"] = args;
    m_journal.append(entry);
}

std::string State::JournalText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::StreamWriterBuilder builder;
    // Empty indentation makes the writer put the whole journal array on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, m_journal);
}

void State::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal = Json::Value(Json::arrayValue);
}

void State::PushScript(const std::string &function, const Json::Value &outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Outcomes queue first-in first-out per function name.
    m_scripts[function].push_back(outcome);
}

bool State::TakeScript(const std::string &function, Json::Value &outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(function);
    // A missing name and an emptied queue both return false; emptied queues stay in the map until
    // ClearScripts.
    if (it == m_scripts.end() || it->second.empty())
        return false;
    outcome = it->second.front();
    it->second.pop_front();
    return true;
}

void State::ClearScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
}

Json::Value PtrArg(const void *p)
{
    // The pointer's numeric value as an unsigned 64-bit number; null gives 0.
    return Json::Value(Json::UInt64(reinterpret_cast<uintptr_t>(p)));
}

Json::Value TimeArg(const qn_time *t)
{
    if (!t)
        return Json::Value();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return buf;
}

Json::Value TextArg(const char *s) { return s ? Json::Value(s) : Json::Value(); }

Json::Value RecordFileArg(const qn_record_file *r)
{
    if (!r)
        return Json::Value();
    Json::Value v;
    v["channel"] = r->channel;
    // The path array may be full with no terminator, so strnlen bounds the copy to the array's
    // size.
    v["path"] = std::string(r->path, strnlen(r->path, sizeof r->path));
    v["length"] = r->length;
    v["start"] = TimeArg(&r->start);
    v["end"] = TimeArg(&r->end);
    v["disk"] = r->disk;
    v["cluster"] = r->cluster;
    v["type"] = r->type;
    return v;
}

Call::Call(const char *function, const Json::Value &args)
{
    State &st = State::Get();
    st.Record(function, args);
    // A queued outcome wins in either mode. In scripted mode with nothing queued, the empty object
    // makes Result return its fallback and leave the last error alone. In simulate mode with
    // nothing queued, scripted stays false.
    if (st.TakeScript(function, outcome))
        scripted = true;
    else if (st.Mode() == QNSIM_MODE_SCRIPTED)
        scripted = true, outcome = Json::Value(Json::objectValue);
}

long Call::Result(long fallback) const
{
    // The last error is set only for an integral "lastError". An integral "result" is returned, a
    // bool gives 1 or 0, and anything else gives fallback. For example, {"result": true,
    // "lastError": 5} sets 5 and returns 1.
    const Json::Value &le = Member(outcome, "lastError");
    if (le.isIntegral())
        SetLastError(uint32_t(le.asLargestInt()));
    const Json::Value &r = Member(outcome, "result");
    if (r.isIntegral())
        return long(r.asLargestInt());
    if (r.isBool())
        return r.asBool() ? 1 : 0;
    return fallback;
}

bool TimeToMs(const qn_time &t, int64_t &ms)
{
    char buf[64];
    // The record is formatted to text and parsed back, so whether it is valid is decided by
    // ParseTimeText.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return packetfmt::ParseTimeText(buf, ms);
}

qn_time MsToTime(int64_t ms)
{
    // Goes through packetfmt's civil breakdown, the reverse of TimeToMs.
    const packetfmt::CivilTime c = packetfmt::MsToCivil(ms);
    qn_time t;
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    return t;
}

}  // namespace quillnet
