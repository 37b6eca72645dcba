#pragma once
// Intelligent file search on the device: creates a finder object through the device's
// transparent JSON channel, starts a search with a condition, fetches the results in pages
// of 100 on a task of the module's pool and hands them to a result sink until the device has no more or
// the wanted number is reached, then destroys the finder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <json/json.h>

#include <foundation/FastDelegate.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>

namespace Tolvane {

class IDevice;
class IDeviceMgr;
class CAiSearcher;

// (searcher, batch of file records) -> -1 end the search, 0 offer the same batch again a
// second later, any other value: taken. Called on the searcher's pool thread, never after
// the searcher's destruction has begun.
using AiSearchResultSink = fastdelegate::FastDelegate<int(CAiSearcher*, const Json::Value&)>;

class CAiSearcher
{
public:
    static constexpr int kPageSize = 100;
    static constexpr int kRequestTimeoutMs = 3000;
    static constexpr int kRetryIntervalMs = 1000;

    CAiSearcher(HostContext* context, const Json::Value& condition, int wanted);
    // Stops the search and returns once its worker has ended, or at the latest after the
    // worker's current request and the finder's destruction could have timed out; the sink is
    // not called any more either way. A batch being offered again is given up.
    ~CAiSearcher();

    CAiSearcher(const CAiSearcher&) = delete;
    CAiSearcher& operator=(const CAiSearcher&) = delete;

    bool SetResultSink(const AiSearchResultSink& sink);
    // Creates the finder and starts the search; false once stopped or already started.
    bool Start();
    // True once started and no more batches will come: the device had no more, the wanted
    // number was reached, a request failed, or no search could run at all.
    bool IsFinished() const;

private:
    // The search's state, shared with its worker (a task of the module's pool), which may
    // outlive the searcher when the device keeps a request past its deadline.
    struct Search;

    std::shared_ptr<Search> m_search;
    std::mutex m_lifeLock;  // Start against destruction
    bool m_started = false;
};

}  // namespace Tolvane
