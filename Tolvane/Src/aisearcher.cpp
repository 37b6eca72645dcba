/*
 * Runs one file search on the current device through its JSON request channel. Start creates a
 * finder, submits the condition and hands the paging to a worker task. That task holds its own
 * shared pointer to the Search state, so the state outlives the searcher when a request hangs. The
 * worker fetches pages, trims the last one to the wanted count, passes record batches to the sink
 * and destroys the finder when it ends. m_lifeLock serializes Start and destruction, sinkLock
 * guards the sink and owner, and the Progress waitable carries cancel one way and the worker's end
 * the other.
 */
#include "aisearcher.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <QDebug>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>
#include <foundation/Wait.h>

#include <tolvane/IDevice.h>
#include <tolvane/IDeviceMgr.h>

#include "moduletasks.h"

namespace Tolvane {

namespace {

// A non-negative integer that fits 32 bits, else 0.
uint32_t ReadUnsigned(const Json::Value& value)
{
    if (value.isUInt()) {
        return value.asUInt();
    }
    // Strings, negative numbers, doubles and missing members all give 0, which Start treats as no
    // finder.
    return 0;
}

bool ReadBool(const Json::Value* value, bool missing)
{
    // A missing member yields `missing`: FindFile and FindNextFile pass false so an absent result
    // counts as a refusal, while DestroyFinder passes true so an answer without a result counts as
    // destroyed.
    return value == nullptr ? missing : Foundation::JsonToBool(*value);
}

Json::Value Request(const char* method, uint32_t finder, const Json::Value& params)
{
    Json::Value request(Json::objectValue);
    request["method"] = method;
    // Only the factory call passes 0, since no object exists yet; every other request names the
    // finder it applies to.
    if (finder != 0) {
        request["object"] = Json::Value(static_cast<Json::UInt>(finder));
    }
    request["params"] = params;
    return request;
}

}  // namespace

struct CAiSearcher::Search {
    Json::Value condition;
    int wanted = 0;
    int found = 0;
    int pageSize = kPageSize;
    std::shared_ptr<IDevice> device;  // the manager's current device at the construction
    std::shared_ptr<CCountedPool> pool = ShareLongJobPool();  // the worker's
    uint32_t finderId = 0;
    // stop ends the worker loop after its current request; finished is what IsFinished reports.
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};

    // The sink and the searcher it is called with; cleared (under the lock, so no call is
    // under way afterwards) when the searcher goes.
    std::mutex sinkLock;
    AiSearchResultSink sink;
    CAiSearcher* owner = nullptr;

    struct Progress {
        bool cancel = false;  // set by the searcher's destruction only
        bool ended = true;    // no worker under way
    };
    // The destructor sets cancel and waits for ended; HandOver's retry pause waits for cancel.
    Foundation::CWaitable<Progress> progress;

    uint32_t CreateFinder();
    bool FindFile(uint32_t finder);
    // The answer of the next page; false when the request failed or the device said no.
    bool FindNextFile(uint32_t finder, Json::Value* answer);
    bool DestroyFinder(uint32_t finder);
    bool Transmit(const Json::Value& request, Json::Value* answer);
    // Hands one batch to the sink until it takes it; false when the search is to end.
    bool HandOver(const Json::Value& batch);
    static void Worker(const std::shared_ptr<Search>& search);
};

CAiSearcher::CAiSearcher(HostContext* context, const Json::Value& condition, int wanted)
    : m_search(std::make_shared<Search>())
{
    m_search->condition = condition;
    m_search->wanted = wanted;
    m_search->owner = this;
    const auto devices = Foundation::QueryHostService<IDeviceMgr>(context, Foundation::TypeName::IDeviceMgr);
    if (devices) {
        // Without a device manager or current device, device stays null, every Transmit fails and
        // Start finishes at once.
        m_search->device = ShareDevice(devices->GetCurrentDevice());
    }
}

CAiSearcher::~CAiSearcher()
{
    // Held through the whole teardown: a concurrent Start either has launched its worker already,
    // which is then waited for, or sees stop and refuses.
    std::lock_guard<std::mutex> life(m_lifeLock);
    Search& search = *m_search;
    search.stop = true;
    {
        std::lock_guard<std::mutex> sink(search.sinkLock);
        // From here HandOver finds owner null and ends the search instead of calling the sink.
        search.owner = nullptr;
        search.sink.clear();
    }
    search.progress.Change([](Search::Progress& progress) { progress.cancel = true; });
    // The worker's request under way, then the finder's destruction, each with its deadline.
    const auto bound = std::chrono::milliseconds(2 * kRequestTimeoutMs + kRetryIntervalMs);
    // Before Start, or after a start that launched no worker, ended is still true and this returns
    // at once; on timeout the worker keeps its own reference to the Search and ends later by
    // itself.
    if (!search.progress.WaitFor(bound, [](const Search::Progress& progress) { return progress.ended; })) {
        qWarning() << "CAiSearcher: the search's worker is still waiting for the device; left behind";
    }
}

bool CAiSearcher::SetResultSink(const AiSearchResultSink& sink)
{
    std::lock_guard<std::mutex> lock(m_search->sinkLock);
    m_search->sink = sink;
    return true;
}

bool CAiSearcher::IsFinished() const
{
    return m_search->finished.load();
}

bool CAiSearcher::Start()
{
    std::lock_guard<std::mutex> life(m_lifeLock);
    Search& search = *m_search;
    if (search.stop || m_started) {
        return false;
    }
    m_started = true;
    search.finderId = search.CreateFinder();
    // No finder: IsFinished turns true without any batch, and Start still answers true because the
    // start itself was accepted.
    if (search.finderId == 0) {
        search.finished = true;
        return true;
    }
    if (search.FindFile(search.finderId)) {
        // Cleared before queuing, since clearing afterwards could overwrite the true a fast worker
        // sets on ending.
        search.progress.Change([](Search::Progress& progress) { progress.ended = false; });
        std::shared_ptr<Search> shared = m_search;
        // The copied shared pointer keeps the Search alive for the worker whatever happens to the
        // searcher.
        if (search.pool->Start([shared] { Search::Worker(shared); }, "intelligent search")) {
            return true;
        }
        search.progress.Change([](Search::Progress& progress) { progress.ended = true; });
    }
    // Reached when the device refused the condition or the pool refused the task; no worker will
    // destroy the finder, so it is done here.
    search.DestroyFinder(search.finderId);
    search.finderId = 0;
    search.finished = true;
    return true;
}

bool CAiSearcher::Search::Transmit(const Json::Value& request, Json::Value* answer)
{
    if (device == nullptr) {
        return false;
    }
    return device->TransmitInfoForWeb(request, answer, kRequestTimeoutMs);
}

uint32_t CAiSearcher::Search::CreateFinder()

{
    Json::Value answer;
    if (!Transmit(Request("mediaFileFind.factory.create", 0, Json::Value("")), &answer)) {
        qDebug() << "CAiSearcher::CreateFinder: mediaFileFind.factory.create failed";
        return 0;
    }
    return ReadUnsigned(Foundation::JsonMember(answer, "result"));
}

bool CAiSearcher::Search::FindFile(uint32_t finder)
{
    if (finder == 0) {
        return false;
    }
    Json::Value params(Json::objectValue);
    params["condition"] = condition;
    Json::Value answer;
    if (!Transmit(Request("mediaFileFind.findFile", finder, params), &answer)) {
        return false;
    }
    const bool ok = ReadBool(Foundation::JsonFind(answer, "result"), false);
    if (!ok) {
        qDebug() << "CAiSearcher::FindFile: the device refused the search";
    }
    return ok;
}

bool CAiSearcher::Search::FindNextFile(uint32_t finder, Json::Value* answer)
{
    if (finder == 0) {
        return false;
    }
    Json::Value params(Json::objectValue);
    params["count"] = pageSize;
    if (!Transmit(Request("mediaFileFind.findNextFile", finder, params), answer)) {
        return false;
    }
    return ReadBool(Foundation::JsonFind(*answer, "result"), false);
}

bool CAiSearcher::Search::DestroyFinder(uint32_t finder)
{
    if (finder == 0) {
        return false;
    }
    Json::Value answer;
    if (!Transmit(Request("mediaFileFind.destroy", finder, Json::Value("")), &answer)) {
        return false;
    }
    return ReadBool(Foundation::JsonFind(answer, "result"), true);
}

void CAiSearcher::Search::Worker(const std::shared_ptr<Search>& shared)
{
    Search& s = *shared;
    while (!s.stop) {
        Json::Value answer;
        if (!s.FindNextFile(s.finderId, &answer)) {
            break;
        }
        const Json::Value params = Foundation::JsonMember(answer, "params");
        const int n = std::max(0, Foundation::JsonToInt(Foundation::JsonMember(params, "found")));
        s.found = n > std::numeric_limits<int>::max() - s.found ? std::numeric_limits<int>::max() : s.found + n;
        // Stop is decided before the hand-over, so this page is still delivered; a page shorter
        // than pageSize means the device has no more.
        if (n < s.pageSize || s.found >= s.wanted) {
            s.stop = true;
        }
        // An empty page has nothing to hand over, and the short-page rule has already set stop.
        if (n <= 0) {
            continue;
        }
        // Never more than still wanted, never more than the device sent, only records.
        int count = n;
        if (s.found > s.wanted) {
            // Only the rest of wanted: with wanted 250 and pages of 100, the third page lifts
            // found to 300 and count = 250 - (300 - 100) = 50; with wanted 0 the first page gives
            // count 0.
            count = std::max(0, s.wanted - (s.found - n));
        }
        const Json::Value infos = Foundation::JsonMember(params, "infos");
        Json::Value batch(Json::arrayValue);
        // The device's count may differ from the records it sent, so the smaller bounds the copy,
        // and non-object entries are dropped.
        const int available = infos.isArray() ? static_cast<int>(infos.size()) : 0;
        for (int i = 0; i < std::min(count, available); ++i) {
            const Json::Value& record = infos[static_cast<Json::ArrayIndex>(i)];
            if (record.isObject()) {
                batch.append(record);
            }
        }
        if (batch.empty()) {
            continue;
        }
        if (!s.HandOver(batch)) {
            s.stop = true;
        }
    }
    // finished comes before the finder's destruction so IsFinished turns true while that request
    // is still under way; ended comes last so the destructor's wait covers the destruction too.
    s.finished = true;
    s.DestroyFinder(s.finderId);
    s.progress.Change([](Search::Progress& progress) { progress.ended = true; });
}

bool CAiSearcher::Search::HandOver(const Json::Value& batch)
{
    for (;;) {
        int answer = -1;
        {
            std::lock_guard<std::mutex> lock(sinkLock);
            if (owner != nullptr) {
                // An owner without a sink yields 0, so the batch waits until a sink is set or the
                // searcher goes.
                answer = sink ? sink(owner, batch) : 0;
            }
        }
        if (answer == -1) {
            return false;
        }
        if (answer != 0) {
            return true;
        }
        // Offered again a second later.
        if (progress.WaitFor(std::chrono::milliseconds(kRetryIntervalMs),
                             [](const Search::Progress& progress) { return progress.cancel; })) {
            return false;
        }
    }
}

}  // namespace Tolvane
