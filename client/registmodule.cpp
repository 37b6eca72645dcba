#include "registmodule.h"

#include "methodtable.h"
#include "modulemanager.h"
#include "requestlog.h"
#include "taskworker.h"
#include "teardown.h"

#include <cbrowser.h>

#include <foundation/ComMethod.h>
#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/JsonRead.h>

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

namespace {

// Limits of a published method as the bridge asks for its parameter names.
constexpr int kMaxParams = 10;
constexpr int kMaxParamName = 100;
// How much of a refused oversized request its error text quotes, in characters.
constexpr int kQuotedPrefix = 256;

QString ErrorText(const char* format, const std::string& request)
{
    return QString::fromLatin1(format).arg(QString::fromStdString(request));
}

// "Request too large:" and the request's first characters (a pair of surrogates is not
// split).
QString TooLargeText(const QString& text)
{
    QString prefix = text.left(kQuotedPrefix);
    if (!prefix.isEmpty() && prefix.at(prefix.size() - 1).isHighSurrogate())
        prefix.chop(1);
    return QStringLiteral("Request too large:%1").arg(prefix);
}

// The request's "id" as a 32-bit int: integers in range as they are, reals
// truncated toward zero when the result is in range, true 1, false 0;
// anything else, and anything out of range, 0.
int ReadRequestId(const Json::Value& root)
{
    const Json::Value* id = Foundation::JsonFind(root, "id");
    if (id == nullptr)
        return 0;
    switch (id->type()) {
    case Json::intValue:
    case Json::uintValue:
        return id->isInt() ? id->asInt() : 0;
    case Json::realValue: {
        const double truncated = std::trunc(id->asDouble());
        if (!std::isfinite(truncated)
            || truncated < static_cast<double>(std::numeric_limits<int>::min())
            || truncated > static_cast<double>(std::numeric_limits<int>::max()))
            return 0;
        return static_cast<int>(truncated);
    }
    case Json::booleanValue:
        return id->asBool() ? 1 : 0;
    default:
        return 0;
    }
}

// The reply of the overload that fits. A published method answers nothing only
// when its call failed (it threw): the page gets the failed call, and no
// same-named method of another table runs in its place.
std::string InvokeChosen(const Foundation::IComInterface& method, const std::string& request,
                         const Json::Value& root, const Json::Value& params)
{
    std::string reply;
    try {
        reply = method.InvokeParsed(ReadRequestId(root), params, request.c_str());
    } catch (...) {
        reply.clear();
    }
    if (reply.empty())
        reply = ErrorText("Json context error:%1", request).toUtf8().toStdString();
    return reply;
}

bool IsRequestObject(const Json::Value& root)
{
    return root.isObject() && root.isMember("method") && root.isMember("params")
        && root.isMember("id");
}

}  // namespace

// The record the modules receive, shared by whoever keeps it (the bridge, the object
// registry, a module's task). Each slot forwards to the bridge's own record while the bridge
// lives; once it is cut every slot answers empty, so a task that outlived its service and
// the bridge still finds the record whole and reaches nothing that went.
class RegistModule::HostLink
{
public:
    // How long the cut waits for slot calls under way.
    static constexpr std::chrono::milliseconds kCutDeadline{2000};

    explicit HostLink(const HostContext& direct) : m_direct(direct)
    {
        using fastdelegate::MakeDelegate;
        m_record.AddSignal = MakeDelegate(this, &HostLink::AddSignal);
        m_record.RemoveSignal = MakeDelegate(this, &HostLink::RemoveSignal);
        m_record.ConnectSignal = MakeDelegate(this, &HostLink::ConnectSignal);
        m_record.DisconnectSignal = MakeDelegate(this, &HostLink::DisconnectSignal);
        m_record.RegisterObject = MakeDelegate(this, &HostLink::RegisterObject);
        m_record.QueryObject = MakeDelegate(this, &HostLink::QueryObject);
        m_record.RegisterMethod = MakeDelegate(this, &HostLink::RegisterMethod);
        m_record.ResolveFunction = MakeDelegate(this, &HostLink::ResolveFunction);
        if (!direct.PostTask.empty())
            m_record.PostTask = MakeDelegate(this, &HostLink::PostTask);
        m_record.GetLogLevelTable = MakeDelegate(this, &HostLink::GetLogLevelTable);
        m_record.RegisterMethod2 = MakeDelegate(this, &HostLink::RegisterMethod2);
        m_record.RegisterMethod3 = MakeDelegate(this, &HostLink::RegisterMethod3);
        m_record.SendToWeb = MakeDelegate(this, &HostLink::SendToWeb);
        m_record.flags = direct.flags;
    }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    HostContext* Record() { return &m_record; }

    // Every slot answers empty from now on; waits for the calls under way, at most for the
    // deadline (false, logged, when one still runs).
    bool Cut(std::chrono::milliseconds deadline = kCutDeadline)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cut = true;
        // Calls of this very thread (a slot whose call lets the bridge go) end after the cut.
        const int own = static_cast<int>(m_inside.count(std::this_thread::get_id()));
        if (m_changed.wait_for(lock, deadline, [this, own] { return m_calls == own; }))
            return true;
        qWarning().noquote() << QStringLiteral("RegistModule: %1 host call(s) still under way as the bridge goes")
                                    .arg(m_calls);
        return false;
    }

private:
    template <class R, class... P, class... A>
    R Forward(fastdelegate::FastDelegate<R(P...)> HostContext::*slot, A... args)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_cut) {
                if constexpr (std::is_void_v<R>)
                    return;
                else
                    return R();
            }
            ++m_calls;
            m_inside.insert(std::this_thread::get_id());
        }
        struct Leave
        {
            HostLink& link;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(link.m_lock);
                --link.m_calls;
                link.m_inside.erase(link.m_inside.find(std::this_thread::get_id()));
                link.m_changed.notify_all();
            }
        } leave{*this};
        return Foundation::CallSlot(m_direct.*slot, args...);
    }

    bool AddSignal(const char* n, Foundation::ISignal* s) { return Forward(&HostContext::AddSignal, n, s); }
    bool RemoveSignal(const char* n, Foundation::ISignal* s) { return Forward(&HostContext::RemoveSignal, n, s); }
    bool ConnectSignal(const char* n, Foundation::Any* h) { return Forward(&HostContext::ConnectSignal, n, h); }
    bool DisconnectSignal(const char* n, Foundation::Any* h) { return Forward(&HostContext::DisconnectSignal, n, h); }
    bool RegisterObject(const char* t, Foundation::Any* o) { return Forward(&HostContext::RegisterObject, t, o); }
    Foundation::Any QueryObject(const char* t) { return Forward(&HostContext::QueryObject, t); }
    bool RegisterMethod(const char* n, Foundation::IComInterface* m) { return Forward(&HostContext::RegisterMethod, n, m); }
    void* ResolveFunction(const char* m, const char* f) { return Forward(&HostContext::ResolveFunction, m, f); }
    bool PostTask(int p, Foundation::CSharedPtr<Foundation::ITask>* t) { return Forward(&HostContext::PostTask, p, t); }
    Foundation::LogLevelTable* GetLogLevelTable(const char* s) { return Forward(&HostContext::GetLogLevelTable, s); }
    bool RegisterMethod2(const char* n, Foundation::IComInterface* m) { return Forward(&HostContext::RegisterMethod2, n, m); }
    bool RegisterMethod3(const char* n, Foundation::IComInterface* m) { return Forward(&HostContext::RegisterMethod3, n, m); }
    void SendToWeb(const char* t) { Forward(&HostContext::SendToWeb, t); }

    const HostContext m_direct;  // slots into the bridge
    HostContext m_record;        // slots into this link
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    std::multiset<std::thread::id> m_inside;
    bool m_cut = false;
};

// What a page request uses, shared by the bridge and every request task. The replies go out
// through the bridge's link to its record: once the bridge is gone the link is cut, and a
// late task's reply is dropped. The methods a late request is inside stay loaded (the release
// keeps the modules then).
class RegistModule::RequestCore
{
public:
    explicit RequestCore(std::shared_ptr<HostLink> link) : m_link(std::move(link)) {}
    RequestCore(const RequestCore&) = delete;
    RequestCore& operator=(const RequestCore&) = delete;

    MethodTable tables[3];
    // Requests between their start and their answer, synchronous ones included.
    std::atomic<int> inRequests{0};

    void Send(const char* text);
    void Execute(const std::string& request, const Json::Value& root);
    // The method's answer to the request, not sent.
    std::string Answer(const std::string& request, const Json::Value& root);
    // Queues a request for the batch lane.
    void QueueBatched(std::string request, Json::Value root);
    // Answers what the batch lane holds, as one batch.
    void AnswerBatch();
    // Whether the method of the name waits on a device (Foundation::IComInterface::WaitsOnDevice).
    bool WaitsOnDevice(const std::string& name) const;

private:
    std::string InvokeMethod(const MethodTable& table, const std::string& request,
                             const Json::Value& root) const;

    const std::shared_ptr<HostLink> m_link;
    std::mutex m_batchLock;
    std::deque<std::pair<std::string, Json::Value>> m_batchQueue;
};

RegistModule::RegistModule(HostContext* context, CTaskWorker* worker, ModuleManager* manager,
                           QObject* parent)
    : QObject(parent)
    , m_worker(worker)
    , m_manager(manager != nullptr ? manager : ModuleManager::Instance())
{
    m_signals.AddSignal("ImplComLoaded", &m_implComLoaded);
    m_signals.AddSignal("ImplComPreRelease", &m_implComPreRelease);
    m_signals.AddSignal("funcsExitSignal", &m_funcsExit);
    m_signals.AddSignal("GPU_Change", &m_gpuChange);

    AssembleContext(context);
    LoadComponents();
}

RegistModule::~RegistModule()
{
    ReleaseComponents();
    // A task that keeps the record may call it any time later: it reaches the bridge no more.
    m_link->Cut();
}

HostContext* RegistModule::Context()
{
    return m_link->Record();
}

void RegistModule::AssembleContext(HostContext* context)
{
    HostContext local;
    HostContext& record = context != nullptr ? *context : local;
    using fastdelegate::MakeDelegate;

    record.AddSignal = MakeDelegate(&m_signals, &SignalRegistry::AddSignal);
    record.RemoveSignal = MakeDelegate(&m_signals, &SignalRegistry::RemoveSignal);
    record.ConnectSignal = MakeDelegate(&m_signals, &SignalRegistry::Connect);
    record.DisconnectSignal = MakeDelegate(&m_signals, &SignalRegistry::Disconnect);
    record.RegisterObject = MakeDelegate(&m_objects, &ObjectRegistry::RegisterObject);
    record.QueryObject = MakeDelegate(&m_objects, &ObjectRegistry::QueryObject);
    record.RegisterMethod = MakeDelegate(this, &RegistModule::RegisterMethod);
    record.ResolveFunction = MakeDelegate(m_manager, &ModuleManager::LoadModule);
    record.GetLogLevelTable = MakeDelegate(m_manager, &ModuleManager::GetLogLevelTable);
    record.RegisterMethod2 = MakeDelegate(this, &RegistModule::RegisterMethod2);
    record.RegisterMethod3 = MakeDelegate(this, &RegistModule::RegisterMethod3);
    record.SendToWeb = MakeDelegate(this, &RegistModule::SendToWeb);

    // The modules get the sixteen slots and the compatibility byte, through a shared link.
    HostContext direct = record;
    direct.flags = record.CompatibilityFlag();
    m_link = std::make_shared<HostLink>(direct);
    m_core = std::make_shared<RequestCore>(m_link);
    // The registry's share goes at the release, the bridge's with the bridge; a task's lasts
    // as long as the task keeps it.
    Foundation::CSharedPtr<HostContext> shared(m_link->Record(),
                                               std::function<void(HostContext*)>([link = m_link](HostContext*) {}));
    Foundation::Any box(shared);
    m_objects.RegisterObject(Foundation::TypeName::HostContext, &box);
}

bool RegistModule::RegisterMethod(const char* name, Foundation::IComInterface* method)
{
    if (name == nullptr || method == nullptr)
        return false;
    m_core->tables[0].AddMethodEntry(name, method);
    return true;
}

bool RegistModule::RegisterMethod2(const char* name, Foundation::IComInterface* method)
{
    if (name == nullptr || method == nullptr)
        return false;
    m_core->tables[1].AddMethodEntry(name, method);
    return true;
}

bool RegistModule::RegisterMethod3(const char* name, Foundation::IComInterface* method)
{
    if (name == nullptr || method == nullptr)
        return false;
    m_core->tables[2].AddMethodEntry(name, method);
    return true;
}

void RegistModule::SendToWeb(const char* text)
{
    if (text == nullptr)
        return;
    // From another thread the view receives it queued, on its own thread.
    emit RPCResponseEvent(QString::fromUtf8(text));
}

void RegistModule::GPUEnableChange(bool enable)
{
    try {
        m_gpuChange.Emit(enable);
    } catch (...) {
    }
}

void RegistModule::LoadComponents()
{
    m_manager->LoadAll();
    m_manager->InitAll(Context());
    m_manager->LoadImplObjectsAll(Context(), "");
    try {
        m_implComLoaded.Emit();
    } catch (...) {
    }
}

bool RegistModule::ReleaseComponents(bool guiServesDeletes)
{
    if (m_released)
        return !m_kept;
    m_released = true;

    const bool stopped = StopRequests();
    // A request that starts from now on finds no method; one counted before this point may be
    // inside a method still (a synchronous one whose method let the release run, say).
    for (MethodTable& table : m_core->tables)
        table.Clear();
    // The request may be inside any module's method, using any module's objects through the
    // registries: nothing of them may go.
    if (!stopped || m_core->inRequests.load() > 0)
        return KeepModules("page requests still run");

    // The modules' task under way ends before "ImplComPreRelease": the handlers destroy their
    // timers, which waits for a timer's handler running in that task, and the task calls the
    // services that go next. Queued tasks are dropped and later posts refused. A task still
    // running at the deadline holds everything, as a request does.
    if (m_worker != nullptr && !m_worker->Stop())
        return KeepModules("a module task still runs");

    try {
        m_implComPreRelease.Emit();
    } catch (...) {
    }
    m_objects.Clear();
    // Off the GUI thread, an object released just now may have been handed to it to delete
    // (deleteLater): it goes before its module's code does.
    if (guiServesDeletes && !AwaitGuiDeletes(m_requestsDeadline))
        return KeepModules("objects handed to the GUI thread are not deleted yet");
    m_manager->ClearAll();
    return true;
}

bool RegistModule::AwaitGuiDeletes(std::chrono::milliseconds deadline)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread())
        return true;
    struct Deleted
    {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Deletions handed to a thread run in the order they were asked for: once this marker is
    // gone, every one asked for before it is done. The toolkit hands it over under its own
    // lock; the marker is made and taken under one of ours too, so that a thread checker sees
    // the hand-off.
    static std::mutex handOff;
    class Marker : public QObject
    {
    public:
        explicit Marker(std::shared_ptr<Deleted> deleted) : m_deleted(std::move(deleted)) {}
        ~Marker() override
        {
            { std::lock_guard<std::mutex> taken(handOff); }
            std::lock_guard<std::mutex> lock(m_deleted->lock);
            m_deleted->done = true;
            m_deleted->changed.notify_all();
        }

    private:
        std::shared_ptr<Deleted> m_deleted;
    };
    auto deleted = std::make_shared<Deleted>();
    Marker* marker = nullptr;
    {
        std::lock_guard<std::mutex> made(handOff);
        marker = new Marker(deleted);
        marker->moveToThread(app->thread());
    }
    marker->deleteLater();
    std::unique_lock<std::mutex> lock(deleted->lock);
    return deleted->changed.wait_for(lock, deadline, [&deleted] { return deleted->done; });
}

bool RegistModule::KeepModules(const char* why)
{
    m_kept = true;
    // Nothing unloads them later: the bridge stays, and the process ends without unloading.
    CTeardown::NoteLeftRunning();
    qWarning().noquote() << QStringLiteral("RegistModule: %1; the modules are kept loaded, uncleared")
                                .arg(QLatin1String(why));
    return false;
}

void RegistModule::RPCcall(CBrowser* view, QString text)
{
    // A UTF-8 text has at least as many bytes as its UTF-16 form has units: most
    // oversized requests are refused before they are even converted.
    if (text.size() > kMaxRequestBytes) {
        if (view != nullptr)
            view->response(TooLargeText(text));
        return;
    }
    std::string request = text.toUtf8().toStdString();
    if (request.size() > static_cast<size_t>(kMaxRequestBytes)) {
        if (view != nullptr)
            view->response(TooLargeText(text));
        return;
    }

    Json::Value root;
    if (!Foundation::JsonParse(request, root)) {
        if (view != nullptr)
            view->response(ErrorText("Json format error:%1", request));
        return;
    }
    if (!IsRequestObject(root)) {
        if (view != nullptr)
            view->response(ErrorText("Json context error:%1", request));
        return;
    }

    // Held for the call: a method may let the bridge go before its reply is sent.
    const std::shared_ptr<RequestCore> core = m_core;
    const Json::Value* async = Foundation::JsonFind(root, "async");
    const Json::Value* method = Foundation::JsonFind(root, "method");
    if (async != nullptr && async->isBool() && async->asBool()) {
        StartAsync(std::move(request), std::move(root));
    } else if (method != nullptr && method->isString() && core->WaitsOnDevice(method->asString())) {
        // The GUI thread goes on serving the page meanwhile; the lane answers in order.
        if (!m_deviceLane.Start([core, request, root] { core->Execute(request, root); }, "page device request"))
            core->Execute(request, root);
    } else if (method != nullptr && method->isString() && m_batchedMethods.count(method->asString()) != 0) {
        core->QueueBatched(std::move(request), std::move(root));
        // Each task answers whatever waits when it runs: the lane answers in order.
        if (!m_batchLane.Start([core] { core->AnswerBatch(); }, "page file requests"))
            core->AnswerBatch();
    } else {
        core->Execute(request, root);
    }
}

void RegistModule::AnswerOffGuiThread(const std::string& name)
{
    m_batchedMethods.insert(name);
}

void RegistModule::RequestCore::QueueBatched(std::string request, Json::Value root)
{
    std::lock_guard<std::mutex> lock(m_batchLock);
    m_batchQueue.emplace_back(std::move(request), std::move(root));
}

void RegistModule::RequestCore::AnswerBatch()
{
    std::deque<std::pair<std::string, Json::Value>> batch;
    {
        std::lock_guard<std::mutex> lock(m_batchLock);
        batch.swap(m_batchQueue);
    }
    if (batch.empty())
        return;
    std::vector<std::string> replies;
    bool synced = true;
    {
        Foundation::SyncBatch sync;
        for (const auto& entry : batch)
            replies.push_back(Answer(entry.first, entry.second));
        synced = sync.Sync();
    }
    for (size_t i = 0; i < replies.size(); ++i) {
        if (!synced) {
            Json::Value failed(Json::objectValue);
            failed["id"] = ReadRequestId(batch[i].second);
            failed["result"] = false;
            replies[i] = Foundation::JsonStyledText(failed);
        }
        Send(replies[i].c_str());
    }
}

bool RegistModule::RequestCore::WaitsOnDevice(const std::string& name) const
{
    for (const MethodTable& table : tables) {
        for (const Foundation::IComInterface* method : table.Find(name)) {
            if (method->WaitsOnDevice())
                return true;
        }
    }
    return false;
}

void RegistModule::StartAsync(std::string request, Json::Value root)
{
    // Closing: nothing new may be left running on the pool.
    const std::shared_ptr<RequestCore> core = m_core;
    if (!m_requests.Start([core, request, root] { core->Execute(request, root); }, "page request"))
        core->Execute(request, root);
}

bool RegistModule::StopRequests()
{
    m_requests.Close(std::chrono::milliseconds(0), false);
    m_batchLane.Close(std::chrono::milliseconds(0), false);
    m_deviceLane.Close(std::chrono::milliseconds(0), false);
    m_requestsRefused = true;
    if (QThread::currentThread() != thread() || QCoreApplication::instance() == nullptr) {
        const auto end = std::chrono::steady_clock::now() + m_requestsDeadline;
        const auto left = [end] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              end - std::chrono::steady_clock::now()));
        };
        const bool drained = m_requests.Drain(m_requestsDeadline);
        const bool batches = m_batchLane.Drain(left());
        return m_deviceLane.Drain(left()) && batches && drained;
    }
    // A running request may wait for this thread (a queued call made blocking): serve
    // queued calls while waiting.
    const auto end = std::chrono::steady_clock::now() + m_requestsDeadline;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (m_requests.Drain(std::chrono::milliseconds(10), false) &&
            m_batchLane.Drain(std::chrono::milliseconds(0), false) &&
            m_deviceLane.Drain(std::chrono::milliseconds(0), false))
            return true;
    }
    const bool drained = m_requests.Drain(std::chrono::milliseconds(0));
    const bool batches = m_batchLane.Drain(std::chrono::milliseconds(0));
    return m_deviceLane.Drain(std::chrono::milliseconds(0)) && batches && drained;
}

void RegistModule::RequestCore::Send(const char* text)
{
    m_link->Record()->SendToWeb(text);
}

void RegistModule::RequestCore::Execute(const std::string& request, const Json::Value& root)
{
    try {
        if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
            qDebug().noquote() << "strReq" << QString::fromStdString(MaskedRequestText(request));
            qDebug().noquote() << "request"
                               << QString::fromStdString(Foundation::JsonStyledText(MaskedRequest(root)));
        }

        Send(Answer(request, root).c_str());
    } catch (...) {
        // Nothing leaves the bridge.
    }
}

std::string RegistModule::RequestCore::Answer(const std::string& request, const Json::Value& root)
{
    // Counted before the method is looked up (see ReleaseComponents).
    struct Counted
    {
        std::atomic<int>& count;
        explicit Counted(std::atomic<int>& c) : count(c) { ++count; }
        ~Counted() { --count; }
    } counted(inRequests);
    try {
        std::string reply = InvokeMethod(tables[2], request, root);
        if (reply.empty())
            reply = InvokeMethod(tables[1], request, root);
        if (reply.empty())
            reply = InvokeMethod(tables[0], request, root);
        if (reply.empty())
            reply = ErrorText("Method not exist:%1", request).toUtf8().toStdString();
        return reply;
    } catch (...) {
        return ErrorText("Json context error:%1", request).toUtf8().toStdString();
    }
}

std::string RegistModule::RequestCore::InvokeMethod(const MethodTable& table, const std::string& request,
                                                   const Json::Value& root) const
{
    try {
        const Json::Value* method = Foundation::JsonFind(root, "method");
        // The whole name, embedded NULs included: a name that only starts like a method is unknown.
        const std::string name = (method != nullptr && method->isString()) ? method->asString() : std::string();
        const MethodTable::Overloads overloads = table.Find(name);
        if (overloads.empty())
            return std::string();

        static const Json::Value kNull;
        const Json::Value* found = Foundation::JsonFind(root, "params");
        const Json::Value& params = found != nullptr ? *found : kNull;
        const int count = Foundation::JsonMemberCount(params);
        if (count > kMaxParams)
            return std::string();

        // The request was parsed once, by RPCcall: the methods check and convert that tree.
        // Without parameters the text check reads nothing, and "params" may be any value.
        char names[kMaxParams][kMaxParamName] = {};
        for (Foundation::IComInterface* overload : overloads) {
            if (!overload->GetParamNames(names, count))
                continue;
            const bool fits = count == 0 ? overload->CheckParamsText(0, request.c_str())
                                         : overload->CheckParams(count, params);
            if (fits)
                return InvokeChosen(*overload, request, root, params);
        }
    } catch (...) {
        // A check that throws counts as no fitting overload.
    }
    return std::string();
}
