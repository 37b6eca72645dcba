// The intelligent file search against scripted answers of the device library: pages, the
// batches handed to the sink, the requests sent and how failures end the search.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "searchfixture.h"
#include "streamsink.h"

namespace {

using devtest::QuillnetStandIn;
using searchtest::Compact;
using searchtest::Methods;
using searchtest::Parse;
using searchtest::ResultSink;

// These are the method names as they appear in the journal and in each request's "method" field.
const char kCreate[] = "mediaFileFind.factory.create";
const char kFind[] = "mediaFileFind.findFile";
const char kNext[] = "mediaFileFind.findNextFile";
const char kDestroy[] = "mediaFileFind.destroy";

// The findFile request carries this condition unchanged, as the requests test compares.
const char kCondition[] = R"({"Channel": [0, 1], "StartTime": "2024-05-01 00:00:00",
                             "EndTime": "2024-05-01 23:59:59", "Types": ["rec"]})";

// Wraps a device answer into one scripted outcome for a transmit call.
std::string Answer(const std::string& answer)
{
    return R"({"answer": )" + answer + "}";
}

const std::string kTransportFailure = R"({"result": 0, "lastError": 11})";

// A page that reports `found` and carries `records` records numbered from `first`.
std::string Page(int found, int records, int first = 0)
{
    // The reported count and the records carried are set apart, so a page can claim more than it
    // holds; for example, Page(100, 3) reports 100 but carries /mnt/rec/0.rec to /mnt/rec/2.rec.
    Json::Value answer;
    answer["result"] = true;
    answer["params"]["found"] = found;
    answer["params"]["infos"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < records; ++i) {
        Json::Value record;
        record["FilePath"] = "/mnt/rec/" + std::to_string(first + i) + ".rec";
        answer["params"]["infos"].append(record);
    }
    Json::Value outcome;
    outcome["answer"] = answer;
    return Compact(outcome);
}

class AiSearcher : public devtest::ScriptedDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ScriptedDeviceTest::SetUp();
        ASSERT_TRUE(testsupport::RegisterDeviceMgr(Context(), &Device()));
    }

    static void ScriptTransmits(const std::vector<std::string>& outcomes)
    {
        for (const std::string& outcome : outcomes) {
            QuillnetStandIn::Script("CLIENT_TransmitInfoForWebEx", outcome.c_str());
        }
    }

    // Runs a search until the finder is destroyed (or no worker ran) and deletes it.
    void RunSearch(int wanted, ResultSink& sink, bool expectWorker = true)
    {
        auto searcher = std::make_unique<Tolvane::CAiSearcher>(Context(), Parse(kCondition), wanted);
        EXPECT_TRUE(searcher->SetResultSink(sink.Delegate()));
        EXPECT_TRUE(searcher->Start());
        // When no finder is created no worker runs, so there is no destroy to wait for.
        if (expectWorker) {
            EXPECT_TRUE(searchtest::WaitForDestroy());
        }
        searcher.reset();
    }
};

TEST_F(AiSearcher, PagesUntilTheDeviceRunsOutOrEnoughAreFound)
{
    const std::string created = Answer(R"({"result": 7})");
    const std::string found = Answer(R"({"result": true})");
    const std::string destroyed = Answer(R"({"result": true})");
    struct Case {
        const char* what;
        int wanted;
        std::vector<std::string> outcomes;
        std::vector<int> batches;
        std::vector<std::string> methods;
    };
    // Worked case: with 150 wanted, the first page hands on 100 and the second is cut to the
    // remaining 50, after which no further page is asked for. When a page reports fewer than a
    // full page (37), or exactly what is wanted arrives, paging also stops. A page reporting 0
    // found ends the search even after a short page. The refused page has no destroy answer
    // scripted, yet the destroy is still sent.
    const Case cases[] = {
        {"150 wanted of 400", 150, {created, found, Page(100, 100, 0), Page(100, 100, 100), destroyed},
         {100, 50}, {kCreate, kFind, kNext, kNext, kDestroy}},
        {"37 matches", 500, {created, found, Page(37, 37), destroyed}, {37}, {kCreate, kFind, kNext, kDestroy}},
        {"no match", 10, {created, found, Page(0, 0), destroyed}, {}, {kCreate, kFind, kNext, kDestroy}},
        {"a full page is all that is wanted", 100, {created, found, Page(100, 100), destroyed}, {100},
         {kCreate, kFind, kNext, kDestroy}},
        {"the device sends fewer records than it reports", 500,
         {created, found, Page(100, 3), Page(0, 0), destroyed}, {3}, {kCreate, kFind, kNext, kNext, kDestroy}},
        {"a failing page ends the search", 500, {created, found, Page(100, 100), kTransportFailure, destroyed},
         {100}, {kCreate, kFind, kNext, kNext, kDestroy}},
        {"a page the device refuses ends the search", 500, {created, found, Answer(R"({"result": false})")},
         {}, {kCreate, kFind, kNext, kDestroy}},
        {"find refused: the finder is destroyed at once", 10, {created, Answer(R"({"result": false})"), destroyed},
         {}, {kCreate, kFind, kDestroy}},
        {"find fails in transport", 10, {created, kTransportFailure, destroyed}, {}, {kCreate, kFind, kDestroy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Script and journal are cleared per case, so unused outcomes cannot answer the next
        // case's calls.
        QuillnetStandIn::ClearScript();
        QuillnetStandIn::ClearJournal();
        ScriptTransmits(c.outcomes);
        ResultSink sink;
        RunSearch(c.wanted, sink);
        EXPECT_EQ(sink.Sizes(), c.batches);
        EXPECT_EQ(Methods(), c.methods);
    }
}

TEST_F(AiSearcher, NoFinderNoFurtherRequests)
{
    struct Case {
        const char* what;
        std::string outcome;
    };
    // Only a positive whole-number id counts as a finder; zero, negative, text or a failed call
    // leave only the create request, and no worker runs.
    const Case cases[] = {
        {"no id in the answer", Answer(R"({"result": true})")},
        {"id 0", Answer(R"({"result": 0})")},
        {"negative id", Answer(R"({"result": -5})")},
        {"id as text", Answer(R"({"result": "7"})")},
        {"transport failure", kTransportFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuillnetStandIn::ClearScript();
        QuillnetStandIn::ClearJournal();
        ScriptTransmits({c.outcome});
        ResultSink sink;
        RunSearch(10, sink, false);
        EXPECT_TRUE(sink.Batches().empty());
        EXPECT_EQ(Methods(), std::vector<std::string>{kCreate});
    }
}

TEST_F(AiSearcher, RequestsCarryTheFinderAndTheCondition)
{
    // The id 4000000000 does not fit a 32-bit signed int, yet it is carried unchanged as "object"
    // in every later request. With 1000 wanted, the pages of 100 and 30 give five requests, and
    // each findNextFile asks for 100. The destroy answer is an empty object.
    ScriptTransmits({Answer(R"({"result": 4000000000})"), Answer(R"({"result": true})"), Page(100, 100, 0),
                     Page(30, 30, 100), Answer("{}")});
    ResultSink sink;
    RunSearch(1000, sink);
    const std::vector<Json::Value> requests = searchtest::Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(Compact(requests[0]), R"({"method":"mediaFileFind.factory.create","params":""})");
    EXPECT_EQ(Compact(requests[1]), R"({"method":"mediaFileFind.findFile","object":4000000000,"params":{"condition":)" +
                                        Compact(Parse(kCondition)) + "}}");
    EXPECT_EQ(Compact(requests[2]), R"({"method":"mediaFileFind.findNextFile","object":4000000000,"params":{"count":100}})");
    EXPECT_EQ(requests[3], requests[2]);
    EXPECT_EQ(Compact(requests[4]), R"({"method":"mediaFileFind.destroy","object":4000000000,"params":""})");
    // Every transmit call passes 3000 as its fourth argument.
    for (const Json::Value& call : QuillnetStandIn::CallsOf("CLIENT_TransmitInfoForWebEx")) {
        EXPECT_EQ(call["args"][3].asInt(), 3000);
    }
    // The batches are the device's records in order.
    const std::vector<Json::Value> batches = sink.Batches();
    ASSERT_EQ(sink.Sizes(), (std::vector<int>{100, 30}));
    EXPECT_EQ(batches[0][0]["FilePath"].asString(), "/mnt/rec/0.rec");
    // Page(30, 30, 100) numbers its records from 100, so the last record of the second batch is
    // 129.
    EXPECT_EQ(batches[1][29]["FilePath"].asString(), "/mnt/rec/129.rec");
}

TEST_F(AiSearcher, OnlyRecordsAreHandedOn)
{
    // The page reports 4 found, but only the two object entries are handed on; the text and the
    // null entry are dropped.
    ScriptTransmits({Answer(R"({"result": 7})"), Answer(R"({"result": true})"),
                     Answer(R"({"result": true, "params": {"found": 4,
                                "infos": [{"FilePath": "a"}, "junk", null, {"FilePath": "b"}]}})"),
                     Answer(R"({"result": true})")});
    ResultSink sink;
    RunSearch(10, sink);
    const std::vector<Json::Value> batches = sink.Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], Parse(R"([{"FilePath": "a"}, {"FilePath": "b"}])"));
}

TEST_F(AiSearcher, SinkAnswersDecideBetweenRetryAndEnd)
{
    struct Case {
        const char* what;
        std::deque<int> answers;
        std::vector<int> batches;
        std::vector<std::string> methods;
    };
    // Each sink answer decides one delivery: 0 refuses the batch, so the same batch is offered
    // again; -1 ends the search with a destroy and no further page; other values take the batch.
    // With answers 0, 0, 1, the first page is offered three times before the 20-record page
    // follows.
    const Case cases[] = {
        // Two refusals: the same batch comes three times, a second apart.
        {"not taken twice", {0, 0, 1}, {100, 100, 100, 20}, {kCreate, kFind, kNext, kNext, kDestroy}},
        {"end asked for", {-1}, {100}, {kCreate, kFind, kNext, kDestroy}},
        {"other answers take the batch", {2, 7}, {100, 20}, {kCreate, kFind, kNext, kNext, kDestroy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuillnetStandIn::ClearScript();
        QuillnetStandIn::ClearJournal();
        ScriptTransmits({Answer(R"({"result": 7})"), Answer(R"({"result": true})"), Page(100, 100), Page(20, 20, 100),
                         Answer(R"({"result": true})")});
        ResultSink sink(c.answers);
        RunSearch(1000, sink);
        EXPECT_EQ(sink.Sizes(), c.batches);
        EXPECT_EQ(Methods(), c.methods);
        const std::vector<Json::Value> batches = sink.Batches();
        // Only in the refusing case are the repeats compared with the first offer; the last batch,
        // the second page, is left out.
        for (size_t i = 1; i + 1 < batches.size() && c.answers.front() == 0; ++i) {
            EXPECT_EQ(batches[i], batches[0]);
        }
    }
}

TEST_F(AiSearcher, DestroyingStopsASinkThatNeverTakes)
{
    ScriptTransmits({Answer(R"({"result": 7})"), Answer(R"({"result": true})"), Page(100, 100),
                     Answer(R"({"result": true})")});
    // The sink refuses every batch it is offered, so the worker keeps offering the first page
    // until the searcher is destroyed.
    ResultSink sink({}, 0);
    auto searcher = std::make_unique<Tolvane::CAiSearcher>(Context(), Parse(kCondition), 1000);
    searcher->SetResultSink(sink.Delegate());
    ASSERT_TRUE(searcher->Start());
    // The worker must be offering batches before the searcher is destroyed.
    ASSERT_TRUE(searchtest::WaitFor([&] { return !sink.Batches().empty(); }));
    // The destruction runs on another thread, so a destructor that never returns fails the wait
    // below instead of hanging the test.
    std::future<void> destroyed = std::async(std::launch::async, [&] { searcher.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The destroy is sent without any further page being asked for.
    EXPECT_EQ(Methods(), (std::vector<std::string>{kCreate, kFind, kNext, kDestroy}));
}

TEST_F(AiSearcher, OnceEndedItDoesNotStartAgain)
{
    ScriptTransmits({Answer(R"({"result": 7})"), Answer(R"({"result": true})"), Page(5, 5),
                     Answer(R"({"result": true})")});
    ResultSink sink;
    Tolvane::CAiSearcher searcher(Context(), Parse(kCondition), 10);
    searcher.SetResultSink(sink.Delegate());
    ASSERT_TRUE(searcher.Start());
    ASSERT_TRUE(searchtest::WaitForDestroy());
    // Clearing the journal here means anything sent by the second Start would show on its own.
    QuillnetStandIn::ClearJournal();
    EXPECT_FALSE(searcher.Start());
    EXPECT_TRUE(Methods().empty());
}

TEST_F(AiSearcher, WithoutADeviceNothingIsSent)
{
    struct Case {
        const char* what;
        bool manager;
    };
    // Both cases use a fresh host that lacks the fixture's registered device: one has no device
    // manager, the other registers a null device.
    for (const Case& c : {Case{"no device manager", false}, Case{"logged out", true}}) {
        SCOPED_TRACE(c.what);
        testsupport::TestHost host;
        if (c.manager) {
            ASSERT_TRUE(testsupport::RegisterDeviceMgr(host.Context(), nullptr));
        }
        QuillnetStandIn::ClearJournal();
        ResultSink sink;
        {
            Tolvane::CAiSearcher searcher(host.Context(), Parse(kCondition), 10);
            searcher.SetResultSink(sink.Delegate());
            // Start still succeeds, but nothing reaches the library and no batch is handed on; the
            // searcher is destroyed at the end of its scope without a wait.
            EXPECT_TRUE(searcher.Start());
        }
        EXPECT_TRUE(sink.Batches().empty());
        EXPECT_TRUE(QuillnetStandIn::Journal().empty());
        host.ClearObjects();
    }
}

}  // namespace
