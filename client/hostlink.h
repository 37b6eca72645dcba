#pragma once
// The record of the host context that the modules receive (see RegistModule::Context).

#include "registmodule.h"

#include <foundation/HostCalls.h>
#include <foundation/Wait.h>
#include <foundation/WaitBudgets.h>

#include <QDebug>
#include <QString>

#include <chrono>
#include <set>
#include <thread>
#include <type_traits>

// The record the modules receive, shared by whoever keeps it (the bridge, the object
// registry, a module's task). Each slot forwards to the bridge's own record while the bridge
// lives; once it is cut every slot answers empty, so a task that outlived its service and
// the bridge still finds the record whole and reaches nothing that went.
class RegistModule::HostLink
{
public:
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
    bool Cut(std::chrono::milliseconds deadline = Foundation::Budget::kHostCallsGrace)
    {
        // Calls of this very thread (a slot whose call lets the bridge go) end after the cut.
        const int own = m_calls.Change([](Calls& calls) {
            calls.cut = true;
            return static_cast<int>(calls.inside.count(std::this_thread::get_id()));
        });
        if (m_calls.WaitFor(deadline, [own](const Calls& calls) { return calls.count == own; }))
            return true;
        qWarning().noquote() << QStringLiteral("RegistModule: %1 host call(s) still under way as the bridge goes")
                                    .arg(m_calls.Read([](const Calls& calls) { return calls.count; }));
        return false;
    }

private:
    template <class R, class... P, class... A>
    R Forward(fastdelegate::FastDelegate<R(P...)> HostContext::*slot, A... args)
    {
        const bool entered = m_calls.Change([](Calls& calls) {
            if (calls.cut)
                return false;
            ++calls.count;
            calls.inside.insert(std::this_thread::get_id());
            return true;
        });
        if (!entered) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R();
        }
        struct Leave
        {
            HostLink& link;
            ~Leave()
            {
                link.m_calls.Change([](Calls& calls) {
                    --calls.count;
                    calls.inside.erase(calls.inside.find(std::this_thread::get_id()));
                });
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
    struct Calls
    {
        int count = 0;                           // slot calls under way
        std::multiset<std::thread::id> inside;   // the threads making them
        bool cut = false;
    };
    Foundation::CWaitable<Calls> m_calls;
};
