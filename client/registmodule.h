#pragma once

#include "devicelane.h"
#include "objectregistry.h"
#include "signalregistry.h"

#include <foundation/CountedPool.h>
#include <foundation/HostContext.h>
#include <foundation/HostLink.h>
#include <foundation/Signal.h>
#include <foundation/Wait.h>

#include <QObject>
#include <QString>

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

class CBrowser;
class CTaskWorker;
class ModuleManager;

// The bridge between the page and the published methods, and the host side of
// every module: it keeps the signal and object registries and the three method
// tables, fills the host context, and loads and releases the modules.
//
// A request is parsed once, on the GUI thread, and the method checks and converts
// that tree. A request of more than kMaxRequestBytes (its UTF-8 bytes) is not parsed:
// the sending view gets "Request too large:" followed by the request's first 256
// characters, as it gets the format and context errors.
class RegistModule : public QObject
{
    Q_OBJECT

public:
    // How long the release waits for asynchronous requests still running.
    static constexpr std::chrono::milliseconds kRequestsDeadline{15000};
    static constexpr int kMaxRequestBytes = 1024 * 1024;

    // Fills the caller's host context (slot 9, PostTask, is left as the caller
    // set it), shares a record with the same slots with the modules and loads the
    // modules. The modules' record is registered as Foundation::TypeName::HostContext,
    // so a task may keep it whole after the bridge went: then every slot answers empty. At release the
    // worker, when given, is stopped before "ImplComPreRelease". The manager
    // defaults to the process-wide one.
    explicit RegistModule(HostContext* context, CTaskWorker* worker = nullptr,
                          ModuleManager* manager = nullptr, QObject* parent = nullptr);
    // Releases the components when that has not happened yet, then cuts the modules'
    // record off the bridge.
    ~RegistModule() override;

    // Add the method as the last overload of name in table 1, 2 or 3. False,
    // and nothing kept, for a null name or method.
    bool RegisterMethod(const char* name, Foundation::IComInterface* method);
    bool RegisterMethod2(const char* name, Foundation::IComInterface* method);
    bool RegisterMethod3(const char* name, Foundation::IComInterface* method);

    // Synchronous requests of this method (a file writer, a job whose start grows with the
    // request) run off the GUI thread, in the order they came, in batches: the file systems the
    // batch wrote (Foundation::SyncBatch) are synced once (one sync each) before its answers go
    // out, and a failed sync turns the batch's answers into false.
    void AnswerOffGuiThread(const std::string& name);

    // A synchronous request of a method that waits on a device (see
    // Foundation::IComInterface::WaitsOnDevice) runs off the GUI thread too, on the device lane
    // (CDeviceLane), in the order such requests came: it is answered when its method returns,
    // or with false when the lane's call deadline passes first (the method left running), and
    // the next one starts then. A request that finds kMaxWaiting requests waiting is refused
    // at once: {"id": id, "result": false, "error": "Too many device requests waiting"}.
    //
    // The replies' order: those of the device lane in the order their requests came; those of
    // the file lane likewise; a synchronous request of any other method is answered before
    // RPCcall returns; asynchronous ones whenever each ends. Replies of different lanes may
    // come in any order relative to each other: the page matches them by "id".

    // Work of the client's own that waits on a device (the logout of an address change),
    // queued on the device lane behind the page's requests and before those that come later;
    // false when the lane refused it (closing, or full).
    bool StartOnDeviceLane(std::function<void()> work, const char* name);
    // The device lane's call deadline (CDeviceLane::kCallDeadline unless set).
    void SetDeviceCallDeadline(std::chrono::milliseconds deadline) { m_deviceLane.SetCallDeadline(deadline); }

    // Sends one UTF-8 text to the page; any thread.
    void SendToWeb(const char* text);

    // Loads, initialises and fills the modules, then raises "ImplComLoaded".
    void LoadComponents();
    // Stops taking requests and waits for running ones, clears the method tables, stops the
    // task worker (the running task ends first, queued ones are dropped), raises
    // "ImplComPreRelease", clears the object registry, clears the modules and unloads them.
    // A request still inside a method (past the requests' deadline, or one whose method runs
    // this release), or a module task still running past the worker's stop deadline, holds
    // all of that: the modules, their objects and the registries are kept, with a warning,
    // for the rest of the process (which then ends without unloading them, see CTeardown),
    // and the answer is false; the bridge and the worker, which the kept modules, the request
    // and the task still reach, must then stay too. Later calls do nothing and answer the
    // same. Off the GUI thread, with guiServesDeletes set (the GUI thread serves deferred
    // deletions meanwhile), the objects a service handed to the GUI thread to delete are gone
    // before the modules are unloaded.
    bool ReleaseComponents(bool guiServesDeletes = false);

    // Refuses further requests and waits for the asynchronous ones still running, at most
    // for the requests' deadline (or the one handed down); false when some still run.
    bool StopRequests();
    bool StopRequests(const Foundation::CDeadline& deadline);
    // Whether asynchronous requests are refused: a stop of the requests (or the release) began.
    bool RequestsRefused() const { return m_requestsRefused.load(); }
    // The release's wait for running requests (kRequestsDeadline unless set).
    void SetRequestsDeadline(std::chrono::milliseconds deadline) { m_requestsDeadline = deadline; }

    // The record of the host context that the modules receive.
    HostContext* Context();
    SignalRegistry& Signals() { return m_signals; }
    ObjectRegistry& Objects() { return m_objects; }

signals:
    void RPCResponseEvent(QString text);

public slots:
    // Entry of every page request; the answer always goes back as a text.
    void RPCcall(CBrowser* view, QString text);
    // Raises "GPU_Change" with enable.
    void GPUEnableChange(bool enable);

private:
    void StartAsync(std::string request, Json::Value root);
    class RequestCore;
    void StartDeviceRequest(const std::shared_ptr<RequestCore>& core, std::string request, Json::Value root);
    void AssembleContext(HostContext* context);
    // Off the GUI thread: waits, at most for the deadline, until the GUI thread has deleted the
    // objects handed to it so far; true at once on it.
    bool AwaitGuiDeletes(const Foundation::CDeadline& deadline);
    // Marks the modules kept for the rest of the process, says why; answers false.
    bool KeepModules(const char* why);

    // The modules' record, cut off the bridge as the bridge goes.
    std::shared_ptr<Foundation::CHostLink> m_link;
    // What a request uses (the method tables, its count, the batch queue, the way to the page),
    // shared with the requests' tasks: a task that outlives the bridge still finds it whole, and
    // its reply, sent through the cut link, reaches nothing.
    std::shared_ptr<RequestCore> m_core;
    CTaskWorker* m_worker;
    ModuleManager* m_manager;

    SignalRegistry m_signals;
    ObjectRegistry m_objects;

    Foundation::CSignal0<> m_implComLoaded;
    Foundation::CSignal0<> m_implComPreRelease;
    Foundation::CSignal0<> m_funcsExit;
    Foundation::CSignal1<bool> m_gpuChange;

    bool m_released = false;
    bool m_kept = false;
    std::atomic<bool> m_requestsRefused{false};
    std::chrono::milliseconds m_requestsDeadline = kRequestsDeadline;
    // Asynchronous requests: 15 side by side, as many as the process's global pool runs.
    Foundation::CCountedPool m_requests{15, "page requests"};
    // Methods answered in synced batches (their requests wait for the lane in the core).
    std::set<std::string> m_batchedMethods;
    Foundation::CCountedPool m_batchLane{1, "page file requests"};
    // Synchronous requests of methods that wait on a device, answered in the order they came.
    CDeviceLane m_deviceLane;
};
