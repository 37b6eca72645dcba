/*
 * Implements the in-memory host that modules and services talk to through a HostContext record.
 * The constructor publishes the host's own signals and binds each record slot to a private member
 * through delegates. It wraps the record in a CHostLink, keeps the link's shared record for
 * HostContext queries, and then starts the task worker. Signals, objects, the three method tables
 * and the resolve table share one registry mutex. The task queue and the sent page texts each have
 * their own mutex and condition variable. Call parses a request text and offers it to tables 3, 2
 * and 1 in turn.
 */
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

namespace testsupport {

namespace {

// Replaces only the first "%1"; a pattern without one comes back unchanged. For example,
// Fill("Method not exist:%1", "{}") gives "Method not exist:{}".
std::string Fill(const char* pattern, const std::string& text)
{
    std::string result(pattern);
    const std::size_t at = result.find("%1");
    if (at != std::string::npos) {
        result.replace(at, 2, text);
    }
    return result;
}

// The request id as the bridge reads it: numbers as 32-bit ints, true 1, anything else 0.
int RequestId(const Json::Value& id)
{
    if (id.isBool()) {
        return id.asBool() ? 1 : 0;
    }
    return Foundation::JsonToInt(id, 0);
}

}  // namespace

// The std heap functions keep the greatest element at the front. A higher priority therefore runs
// first, and with equal priorities the smaller stamp wins. For example, with a at (5, stamp 2) and
// b at (5, stamp 1), the comparison returns true, so b, posted first, pops first.
bool TestHost::TaskOrder::operator()(const TaskEntry& a, const TaskEntry& b) const
{
    if (a.priority != b.priority) {
        return a.priority < b.priority;
    }
    return a.stamp > b.stamp;
}

TestHost::TestHost()
{
    using fastdelegate::MakeDelegate;
    // The host's own signals are listed from construction on, so modules can connect to them at
    // once.
    AddSignal("ImplComLoaded", &m_implComLoaded);
    AddSignal("ImplComPreRelease", &m_implComPreRelease);
    AddSignal("funcsExitSignal", &m_funcsExit);
    AddSignal("GPU_Change", &m_gpuChange);

    // Modules receive the link's record, not this local one. Each delegate is bound to this host.
    HostContext direct;
    direct.AddSignal = MakeDelegate(this, &TestHost::AddSignal);
    direct.RemoveSignal = MakeDelegate(this, &TestHost::RemoveSignal);
    direct.ConnectSignal = MakeDelegate(this, &TestHost::ConnectSignal);
    direct.DisconnectSignal = MakeDelegate(this, &TestHost::DisconnectSignal);
    direct.RegisterObject = MakeDelegate(this, &TestHost::RegisterObject);
    direct.QueryObject = MakeDelegate(this, &TestHost::QueryObject);
    direct.RegisterMethod = MakeDelegate(this, &TestHost::RegisterMethod);
    direct.ResolveFunction = MakeDelegate(this, &TestHost::ResolveFunction);
    direct.PostTask = MakeDelegate(this, &TestHost::PostTask);
    direct.GetLogLevelTable = MakeDelegate(this, &TestHost::GetLogLevelTable);
    direct.RegisterMethod2 = MakeDelegate(this, &TestHost::RegisterMethod2);
    direct.RegisterMethod3 = MakeDelegate(this, &TestHost::RegisterMethod3);
    direct.SendToWeb = MakeDelegate(this, &TestHost::SendToWeb);
    m_link = std::make_shared<Foundation::CHostLink>(direct);
    // QueryObject answers with this record only when nothing non-empty is registered under
    // TypeName::HostContext.
    m_sharedRecord = Foundation::Any(Foundation::CHostLink::Share(m_link));

    // From here on, posted tasks run on the worker thread in WorkerLoop.
    m_worker.Start(fastdelegate::FastDelegate0<>(this, &TestHost::WorkerLoop));
}

TestHost::~TestHost()
{
    // The worker stops first, so no task runs while the host is torn down. Objects are released
    // while the link is still uncut, because their destructors may still call the host.
    StopWorker();
    ClearObjects();
    // A module's task that keeps the record reaches this host no more.
    m_link->Cut();
    std::lock_guard<std::mutex> guard(m_logLevels.lock);
    // Each node's next pointer is read before the node is freed. Its name is released with free
    // and the node itself with delete.
    for (Foundation::LogLevelNode* node = m_logLevels.head; node != nullptr;) {
        Foundation::LogLevelNode* next = node->next;
        std::free(node->name);
        delete node;
        node = next;
    }
    m_logLevels.head = nullptr;
}

// --- signals ---

bool TestHost::AddSignal(const char* name, Foundation::ISignal* signal)
{
    // Duplicates are accepted: adding the same signal twice under one name lists it twice and
    // counts 2 in SignalCount.
    if (name == nullptr || *name == '\0' || signal == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_registryMutex);
    // operator[] creates the name's list on the first add.
    m_signals[name].push_back(signal);
    return true;
}

bool TestHost::RemoveSignal(const char* name, Foundation::ISignal* signal)
{
    if (name == nullptr || *name == '\0' || signal == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_registryMutex);
    auto found = m_signals.find(name);
    // An unknown name answers false. A known name whose list lacks the signal still answers true.
    if (found == m_signals.end()) {
        return false;
    }
    auto& list = found->second;
    auto it = std::find(list.begin(), list.end(), signal);
    if (it != list.end()) {
        list.erase(it);
    }
    return true;
}

std::vector<Foundation::ISignal*> TestHost::SignalsOf(const char* name, bool* known) const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    // A null name counts as unknown. The list is returned as a copy, so callers can use it after
    // the lock is released.
    auto found = name ? m_signals.find(name) : m_signals.end();
    *known = found != m_signals.end();
    return *known ? found->second : std::vector<Foundation::ISignal*>();
}

bool TestHost::ConnectSignal(const char* name, Foundation::Any* handler)
{
    bool known = false;
    // Connect runs outside the registry mutex, so a signal that calls back into the host cannot
    // block on that non-recursive mutex. A known name with an empty list answers true with nothing
    // connected.
    const std::vector<Foundation::ISignal*> listed = SignalsOf(name, &known);
    if (!known || handler == nullptr) {
        return false;
    }
    for (Foundation::ISignal* signal : listed) {
        signal->Connect(*handler);
    }
    return true;
}

bool TestHost::DisconnectSignal(const char* name, Foundation::Any* handler)
{
    bool known = false;
    const std::vector<Foundation::ISignal*> listed = SignalsOf(name, &known);
    if (!known || handler == nullptr) {
        return false;
    }
    for (Foundation::ISignal* signal : listed) {
        signal->Disconnect(*handler);
    }
    return true;
}

bool TestHost::FireSignal(const std::string& name)
{
    // Emits the host's own members directly, so other signals listed under the same name are not
    // emitted. "GPU_Change" takes an argument and answers false here; use EmitGpuChange instead.
    if (name == "ImplComLoaded") {
        m_implComLoaded.Emit();
    } else if (name == "ImplComPreRelease") {
        m_implComPreRelease.Emit();
    } else if (name == "funcsExitSignal") {
        m_funcsExit.Emit();
    } else {
        return false;
    }
    return true;
}

bool TestHost::HasSignal(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    return m_signals.count(name) != 0;
}

int TestHost::SignalCount(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    auto found = m_signals.find(name);
    return found == m_signals.end() ? 0 : static_cast<int>(found->second.size());
}

std::vector<std::string> TestHost::SignalNames() const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    std::vector<std::string> names;
    for (const auto& entry : m_signals) {
        names.push_back(entry.first);
    }
    return names;
}

// --- objects ---

bool TestHost::RegisterObject(const char* typeName, Foundation::Any* object)
{
    if (typeName == nullptr) {
        return false;
    }
    // A null object stores an empty Any, so the name still appears in ObjectNames.
    Foundation::Any copy = object ? *object : Foundation::Any();
    Foundation::Any replaced;  // released after the lock, its destructor may call back
    {
        std::lock_guard<std::mutex> guard(m_registryMutex);
        Foundation::Any& slot = m_objects[typeName];
        // The old value moves into replaced and is destroyed only at return, after the guard has
        // released the mutex.
        replaced.swap(slot);
        slot.swap(copy);
        // Every call is logged, including re-registrations. The log can therefore repeat a name
        // that ObjectNames lists once.
        m_registrationLog.push_back(typeName);
    }
    return true;
}

Foundation::Any TestHost::QueryObject(const char* typeName)
{
    if (typeName == nullptr) {
        return Foundation::Any();
    }
    Foundation::Any found = Query(typeName);
    if (found.empty() && std::strcmp(typeName, Foundation::TypeName::HostContext) == 0) {
        return m_sharedRecord;
    }
    return found;
}

Foundation::Any TestHost::Query(const std::string& typeName) const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    auto found = m_objects.find(typeName);
    return found == m_objects.end() ? Foundation::Any() : found->second;
}

std::vector<std::string> TestHost::ObjectNames() const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    std::vector<std::string> names;
    for (const auto& entry : m_objects) {
        names.push_back(entry.first);
    }
    return names;
}

std::vector<std::string> TestHost::RegistrationLog() const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    return m_registrationLog;
}

void TestHost::ClearObjects()
{
    // The map is swapped out under the lock and cleared outside it.
    std::map<std::string, Foundation::Any> released;
    {
        std::lock_guard<std::mutex> guard(m_registryMutex);
        released.swap(m_objects);
    }
    // Services are destroyed here, outside the lock, and may still call the host.
    released.clear();
}

// --- methods ---

bool TestHost::AddMethodEntry(int table, const char* name, Foundation::IComInterface* method)
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    // Tables are numbered 1 to 3 and stored at index table minus 1; only those numbers are passed
    // in. A null name is filed under the empty string, and the same method may be listed more than
    // once.
    m_methods[table - 1][name ? name : ""].push_back(method);
    return true;
}

bool TestHost::RegisterMethod(const char* name, Foundation::IComInterface* method)
{
    return AddMethodEntry(1, name, method);
}

bool TestHost::RegisterMethod2(const char* name, Foundation::IComInterface* method)
{
    return AddMethodEntry(2, name, method);
}

bool TestHost::RegisterMethod3(const char* name, Foundation::IComInterface* method)
{
    return AddMethodEntry(3, name, method);
}

std::string TestHost::InvokeMethod(int table, const std::string& text, const Json::Value& request)
{
    const std::string name = Foundation::JsonStringOrEmpty(Foundation::JsonMember(request, "method"));
    std::vector<Foundation::IComInterface*> overloads;
    {
        std::lock_guard<std::mutex> guard(m_registryMutex);
        auto found = m_methods[table - 1].find(name);
        if (found == m_methods[table - 1].end()) {
            return std::string();
        }
        // Overloads are copied so that they are invoked without holding the registry mutex.
        overloads = found->second;
    }
    // Overloads are tried in registration order. The first one whose parameter names and styled
    // request text both pass its checks answers. An empty answer lets Call go on to the next
    // table.
    const int count = Foundation::JsonMemberCount(Foundation::JsonMember(request, "params"));
    char names[10][100] = {};
    const std::string styled = Foundation::JsonStyledText(request);
    for (Foundation::IComInterface* method : overloads) {
        if (method == nullptr || !method->GetParamNames(names, count)
            || !method->CheckParamsText(count, styled.c_str())) {
            continue;
        }
        // Invoke receives the original request text, not the styled text.
        return method->Invoke(RequestId(Foundation::JsonMember(request, "id")), text.c_str());
    }
    return std::string();
}

std::string TestHost::Call(const std::string& requestText)
{
    Json::Value request;
    if (!Foundation::JsonParse(requestText, request)) {
        return Fill(kFormatError, requestText);
    }
    // "method", "params" and "id" are all required; "async" is not.
    if (!request.isObject() || !request.isMember("method") || !request.isMember("params")
        || !request.isMember("id")) {
        return Fill(kContextError, requestText);
    }
    // Tables are searched from 3 down to 1. For example, a name registered in tables 1 and 3 is
    // answered by table 3's method.
    for (int table = 3; table >= 1; --table) {
        std::string reply = InvokeMethod(table, requestText, request);
        if (!reply.empty()) {
            return reply;
        }
    }
    return Fill(kMethodNotExist, requestText);
}

std::string TestHost::CallMethod(const std::string& method, const std::string& paramsJson, int id)
{
    Json::Value params;
    // Params text that does not parse becomes a null value. The request still carries "params", so
    // it passes Call's member check.
    if (!Foundation::JsonParse(paramsJson, params)) {
        params = Json::Value();
    }
    Json::Value request(Json::objectValue);
    request["method"] = method;
    request["params"] = params;
    request["id"] = id;
    request["async"] = false;
    return Call(Foundation::JsonFastText(request));
}

std::vector<std::string> TestHost::MethodNames(int table) const
{
    std::vector<std::string> names;
    // Table numbers outside 1 to 3 give an empty list instead of indexing past m_methods.
    if (table < 1 || table > 3) {
        return names;
    }
    std::lock_guard<std::mutex> guard(m_registryMutex);
    for (const auto& entry : m_methods[table - 1]) {
        names.push_back(entry.first);
    }
    return names;
}

int TestHost::OverloadCount(const std::string& name, int table) const
{
    if (table < 1 || table > 3) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_registryMutex);
    auto found = m_methods[table - 1].find(name);
    return found == m_methods[table - 1].end() ? 0 : static_cast<int>(found->second.size());
}

void TestHost::ClearMethods()
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    for (auto& table : m_methods) {
        table.clear();
    }
}

// --- resolve table ---

void TestHost::SetFunction(const std::string& module, const std::string& function, void* address)
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    // A later call for the same module and function replaces the earlier address.
    m_functions[{module, function}] = address;
}

int TestHost::ResolveCount() const
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    return m_resolveCount;
}

void* TestHost::ResolveFunction(const char* module, const char* function)
{
    std::lock_guard<std::mutex> guard(m_registryMutex);
    // Counted before the null check, so calls with null names are counted too.
    ++m_resolveCount;
    if (module == nullptr || function == nullptr) {
        return nullptr;
    }
    auto found = m_functions.find({module, function});
    return found == m_functions.end() ? nullptr : found->second;
}

// --- task worker ---

bool TestHost::PostTask(int priority, Foundation::CSharedPtr<Foundation::ITask>* task)
{
    // A null pointer or an empty shared pointer is refused.
    if (task == nullptr || !*task) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        // After StopWorker, posting is refused, so no task is queued that could never run.
        if (m_stop) {
            return false;
        }
        // The stamp grows with each post, which keeps tasks of equal priority in posting order.
        m_queue.push_back(TaskEntry{priority, ++m_taskStamp, *task});
        std::push_heap(m_queue.begin(), m_queue.end(), TaskOrder());
    }
    m_taskChanged.notify_all();
    return true;
}

void TestHost::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(m_taskMutex);
    for (;;) {
        // Stop takes precedence over queued work. While suspended, the worker waits even if tasks
        // are queued.
        m_taskChanged.wait(lock, [this] { return m_stop || (!m_suspended && !m_queue.empty()); });
        if (m_stop) {
            return;
        }
        std::pop_heap(m_queue.begin(), m_queue.end(), TaskOrder());
        TaskEntry entry = std::move(m_queue.back());
        m_queue.pop_back();
        // Set before unlocking, so WaitIdle cannot see an empty queue while this task has still to
        // run.
        m_running = true;
        lock.unlock();
        try {
            entry.task->Run();
        } catch (...) {
            // A task never takes the worker down.
        }
        // The task is released before relocking, so its destructor runs outside the mutex and
        // before the task counts as finished.
        entry.task.reset();
        lock.lock();
        m_running = false;
        // Wakes WaitIdle waiters once the task is done.
        m_taskChanged.notify_all();
    }
}

void TestHost::SuspendWorker()
{
    std::lock_guard<std::mutex> guard(m_taskMutex);
    m_suspended = true;
}

void TestHost::ResumeWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_suspended = false;
    }
    m_taskChanged.notify_all();
}

bool TestHost::WaitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_taskMutex);
    return m_taskChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // After a stop, tasks still queued do not prevent idle. While suspended with queued tasks,
        // the wait ends only on time-out and returns false.
        return !m_running && (m_queue.empty() || m_stop);
    });
}

void TestHost::StopWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_stop = true;
    }
    m_taskChanged.notify_all();
    // Joins the worker after any running task has finished.
    m_worker.Wait();
    // Dropped tasks are destroyed when this vector leaves scope, outside the task mutex.
    std::vector<TaskEntry> dropped;
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        dropped.swap(m_queue);
    }
}

int TestHost::QueuedTaskCount() const
{
    std::lock_guard<std::mutex> guard(m_taskMutex);
    return static_cast<int>(m_queue.size());
}

// --- log levels ---

Foundation::LogLevelTable* TestHost::GetLogLevelTable(const char* /*sink*/)
{
    // The sink name is ignored; every caller gets the same table.
    return &m_logLevels;
}

// --- page texts ---

void TestHost::SendToWeb(const char* text)
{
    {
        std::lock_guard<std::mutex> guard(m_sentMutex);
        // A null text is recorded as an empty string, so the count still grows.
        m_sent.emplace_back(text ? text : "");
    }
    m_sentChanged.notify_all();
}

std::vector<std::string> TestHost::SentTexts() const
{
    std::lock_guard<std::mutex> guard(m_sentMutex);
    return m_sent;
}

void TestHost::ClearSentTexts()
{
    std::lock_guard<std::mutex> guard(m_sentMutex);
    m_sent.clear();
}

bool TestHost::WaitForSentCount(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_sentMutex);
    // A count of 0 returns true at once.
    return m_sentChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_sent.size() >= count; });
}

}  // namespace testsupport
