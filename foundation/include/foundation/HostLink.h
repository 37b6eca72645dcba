#pragma once
// The record of the host context that a host hands its modules, and that modules keep (see
// ShareHostContext in HostCalls.h): a CHostLink owns it, and each of its slots forwards to the
// host's own slots while the host lives. The host cuts the link as it goes; from then on every
// slot answers empty (false, null, an empty result), so a task that outlived the host still
// finds the record whole and reaches nothing that went. The host registers the record under
// TypeName::HostContext (Share): every owner of it keeps the link, not the host.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>

#include <QDebug>
#include <QString>

#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>
#include <foundation/Wait.h>
#include <foundation/WaitBudgets.h>

namespace Foundation {

class CHostLink {
public:
    // `direct` holds the host's own slots; the record has the same slots present, each
    // forwarding through the link, and the same flag word.
    explicit CHostLink(const HostContext& direct) : m_direct(direct)
    {
        Link(&HostContext::AddSignal, &CHostLink::AddSignal);
        Link(&HostContext::RemoveSignal, &CHostLink::RemoveSignal);
        Link(&HostContext::ConnectSignal, &CHostLink::ConnectSignal);
        Link(&HostContext::DisconnectSignal, &CHostLink::DisconnectSignal);
        Link(&HostContext::RegisterObject, &CHostLink::RegisterObject);
        Link(&HostContext::QueryObject, &CHostLink::QueryObject);
        Link(&HostContext::RegisterMethod, &CHostLink::RegisterMethod);
        Link(&HostContext::ResolveFunction, &CHostLink::ResolveFunction);
        Link(&HostContext::PostTask, &CHostLink::PostTask);
        Link(&HostContext::GetLogLevelTable, &CHostLink::GetLogLevelTable);
        Link(&HostContext::RegisterMethod2, &CHostLink::RegisterMethod2);
        Link(&HostContext::RegisterMethod3, &CHostLink::RegisterMethod3);
        Link(&HostContext::SendToWeb, &CHostLink::SendToWeb);
        m_record.flags = direct.flags;
    }
    CHostLink(const CHostLink&) = delete;
    CHostLink& operator=(const CHostLink&) = delete;

    HostContext* Record() { return &m_record; }

    // The record as the host registers it: each owner keeps the link.
    static CSharedPtr<HostContext> Share(const std::shared_ptr<CHostLink>& link)
    {
        return CSharedPtr<HostContext>(link->Record(), std::function<void(HostContext*)>([link](HostContext*) {}));
    }

    // Every slot answers empty from now on; waits for the calls under way, at most for the
    // deadline (false, logged, when one still runs). Calls of the cutting thread itself (a
    // slot whose call lets the host go) are not waited for: they end after the cut.
    bool Cut(std::chrono::milliseconds deadline = Budget::kHostCallsGrace)
    {
        const int own = m_calls.Change([](Calls& calls) {
            calls.cut = true;
            return static_cast<int>(calls.inside.count(std::this_thread::get_id()));
        });
        if (m_calls.WaitFor(deadline, [own](const Calls& calls) { return calls.count == own; }))
            return true;
        qWarning().noquote() << QStringLiteral("Host link: %1 host call(s) still under way as the host goes")
                                    .arg(m_calls.Read([](const Calls& calls) { return calls.count; }));
        return false;
    }

private:
    template <class R, class... P>
    void Link(fastdelegate::FastDelegate<R(P...)> HostContext::*slot, R (CHostLink::*forward)(P...))
    {
        if (!(m_direct.*slot).empty())
            m_record.*slot = fastdelegate::MakeDelegate(this, forward);
    }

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
        struct Leave {
            CHostLink& link;
            ~Leave()
            {
                link.m_calls.Change([](Calls& calls) {
                    --calls.count;
                    calls.inside.erase(calls.inside.find(std::this_thread::get_id()));
                });
            }
        } leave{*this};
        return (m_direct.*slot)(args...);
    }

    bool AddSignal(const char* n, ISignal* s) { return Forward(&HostContext::AddSignal, n, s); }
    bool RemoveSignal(const char* n, ISignal* s) { return Forward(&HostContext::RemoveSignal, n, s); }
    bool ConnectSignal(const char* n, Any* h) { return Forward(&HostContext::ConnectSignal, n, h); }
    bool DisconnectSignal(const char* n, Any* h) { return Forward(&HostContext::DisconnectSignal, n, h); }
    bool RegisterObject(const char* t, Any* o) { return Forward(&HostContext::RegisterObject, t, o); }
    Any QueryObject(const char* t) { return Forward(&HostContext::QueryObject, t); }
    bool RegisterMethod(const char* n, IComInterface* m) { return Forward(&HostContext::RegisterMethod, n, m); }
    void* ResolveFunction(const char* m, const char* f) { return Forward(&HostContext::ResolveFunction, m, f); }
    bool PostTask(int p, CSharedPtr<ITask>* t) { return Forward(&HostContext::PostTask, p, t); }
    LogLevelTable* GetLogLevelTable(const char* s) { return Forward(&HostContext::GetLogLevelTable, s); }
    bool RegisterMethod2(const char* n, IComInterface* m) { return Forward(&HostContext::RegisterMethod2, n, m); }
    bool RegisterMethod3(const char* n, IComInterface* m) { return Forward(&HostContext::RegisterMethod3, n, m); }
    void SendToWeb(const char* t) { Forward(&HostContext::SendToWeb, t); }

    const HostContext m_direct;  // slots into the host
    HostContext m_record;        // slots into this link
    struct Calls {
        int count = 0;                          // slot calls under way
        std::multiset<std::thread::id> inside;  // the threads making them
        bool cut = false;
    };
    CWaitable<Calls> m_calls;
};

}  // namespace Foundation
