#include "registmodule.h"

#include "requestcore.h"

#include "methodtable.h"
#include "modulemanager.h"
#include "requestlog.h"
#include "servedwait.h"
#include "taskworker.h"
#include "teardown.h"

#include <cbrowser.h>

#include <foundation/ComMethod.h>
#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/JsonRead.h>

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

namespace {

using BridgeReplies::ErrorText;
using BridgeReplies::FalseReply;
using BridgeReplies::ReadRequestId;

// How much of a refused oversized request its error text quotes, in characters.
constexpr int kQuotedPrefix = 256;

// "Request too large:" and the request's first characters (a pair of surrogates is not
// split).
QString TooLargeText(const QString& text)
{
    QString prefix = text.left(kQuotedPrefix);
    if (!prefix.isEmpty() && prefix.at(prefix.size() - 1).isHighSurrogate())
        prefix.chop(1);
    return QStringLiteral("Request too large:%1").arg(prefix);
}

bool IsRequestObject(const Json::Value& root)
{
    return root.isObject() && root.isMember("method") && root.isMember("params")
        && root.isMember("id");
}

}  // namespace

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
    m_link = std::make_shared<Foundation::CHostLink>(direct);
    m_core = std::make_shared<RequestCore>(m_link);
    // The registry's share goes at the release, the bridge's with the bridge; a task's lasts
    // as long as the task keeps it.
    Foundation::Any box(Foundation::CHostLink::Share(m_link));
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
    // The requests' deadline bounds the whole release but for the module task's own stop.
    const auto end = Foundation::CDeadline::In(m_requestsDeadline);

    const bool stopped = StopRequests(end);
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
    if (guiServesDeletes && !AwaitGuiDeletes(end))
        return KeepModules("objects handed to the GUI thread are not deleted yet");
    m_manager->ClearAll();
    return true;
}

bool RegistModule::AwaitGuiDeletes(const Foundation::CDeadline& deadline)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread())
        return true;
    // Deletions handed to a thread run in the order they were asked for: once this marker is
    // gone, every one asked for before it is done. The toolkit hands it over under its own
    // lock; the marker is made and taken under one of ours too, so that a thread checker sees
    // the hand-off.
    static std::mutex handOff;
    class Marker : public QObject
    {
    public:
        explicit Marker(std::shared_ptr<Foundation::CWaitable<bool>> deleted) : m_deleted(std::move(deleted)) {}
        ~Marker() override
        {
            { std::lock_guard<std::mutex> taken(handOff); }
            m_deleted->Change([](bool& done) { done = true; });
        }

    private:
        std::shared_ptr<Foundation::CWaitable<bool>> m_deleted;
    };
    auto deleted = std::make_shared<Foundation::CWaitable<bool>>(false);
    Marker* marker = nullptr;
    {
        std::lock_guard<std::mutex> made(handOff);
        marker = new Marker(deleted);
        marker->moveToThread(app->thread());
    }
    marker->deleteLater();
    return deleted->WaitUntil(deadline, [](bool done) { return done; });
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
        StartDeviceRequest(core, std::move(request), std::move(root));
    } else if (method != nullptr && method->isString() && m_batchedMethods.count(method->asString()) != 0) {
        core->QueueBatched(std::move(request), std::move(root));
        // Each task answers whatever waits when it runs: the lane answers in order.
        if (!m_batchLane.Start([core] { core->AnswerBatch(); }, "page file requests"))
            core->AnswerBatch();
    } else {
        core->Execute(request, root);
    }
}

void RegistModule::StartDeviceRequest(const std::shared_ptr<RequestCore>& core, std::string request,
                                      Json::Value root)
{
    const int id = ReadRequestId(root);
    // The method's reply, kept by the call: a call past its deadline writes it for nobody.
    auto reply = std::make_shared<std::string>();
    auto work = [core, reply, request, root] { *reply = core->Answer(request, root); };
    auto answer = [core, reply, id, request](bool inTime) {
        if (inTime) {
            core->Send(reply->c_str());
            return;
        }
        qWarning().noquote() << QStringLiteral("RegistModule: a device request was answered false at its deadline: %1")
                                    .arg(QString::fromStdString(MaskedRequestText(request)).left(kQuotedPrefix));
        core->Send(FalseReply(id, nullptr).c_str());
    };
    switch (m_deviceLane.Start(std::move(work), std::move(answer), "page device request")) {
    case CDeviceLane::Queued::Yes:
        return;
    case CDeviceLane::Queued::Full:
        core->Send(FalseReply(id, "Too many device requests waiting").c_str());
        return;
    case CDeviceLane::Queued::Closed:
        // Closing: the method runs nowhere any more.
        core->Send(FalseReply(id, "Closing").c_str());
        return;
    }
}

bool RegistModule::StartOnDeviceLane(std::function<void()> work, const char* name)
{
    return m_deviceLane.Start(std::move(work), nullptr, name) == CDeviceLane::Queued::Yes;
}

void RegistModule::AnswerOffGuiThread(const std::string& name)
{
    m_batchedMethods.insert(name);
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
    return StopRequests(Foundation::CDeadline::In(m_requestsDeadline));
}

bool RegistModule::StopRequests(const Foundation::CDeadline& deadline)
{
    m_requests.Close(std::chrono::milliseconds(0), false);
    m_batchLane.Close(std::chrono::milliseconds(0), false);
    m_deviceLane.Close();
    m_requestsRefused = true;
    // A running request may wait for this thread (a queued call made blocking).
    const bool ended = WaitServingEvents(deadline, ServedEvents::QueuedCalls,
                                         [this](std::chrono::milliseconds slice) {
                                             const auto end = Foundation::CDeadline::In(slice);
                                             return m_requests.Drain(end.Left(), false)
                                                 && m_batchLane.Drain(end.Left(), false)
                                                 && m_deviceLane.Drain(end.Left(), false);
                                         });
    if (ended)
        return true;
    const bool drained = m_requests.Drain(std::chrono::milliseconds(0));
    const bool batches = m_batchLane.Drain(std::chrono::milliseconds(0));
    return m_deviceLane.Drain(std::chrono::milliseconds(0)) && batches && drained;
}
