#pragma once
// Shared pieces of the search tests: a result sink with scripted answers, and the device
// requests read back from the stand-in's journal.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include "aisearcher.h"
#include "fakedevice.h"
#include "quillnetstandin.h"

namespace searchtest {

// A parse failure is only a non-fatal expectation that prints the text, so the test goes on with
// whatever value the parse left.
inline Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Foundation::JsonParse(text, value)) << text;
    return value;
}

// Drops one trailing newline so the text can be joined into one-line call records such as
// "AppendRow <path> <json>"; an empty text is returned unchanged.
inline std::string Compact(const Json::Value& value)
{
    std::string text = Foundation::JsonFastText(value);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Polls until the condition holds; a generous limit for a loaded machine.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    // The deadline uses the steady clock, so a change of wall time does not move it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the deadline on every pass, so a condition already true
    // succeeds even with a zero limit, and it gets one last check after the final 5 ms sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Collects the batches; answers from the script, then `fallback`.
class ResultSink {
public:
    explicit ResultSink(std::deque<int> answers = {}, int fallback = 1)
        : m_answers(std::move(answers)), m_fallback(fallback)
    {
    }

    // The batch is stored before the answer is chosen. With answers {0} and fallback 1, the first
    // batch is answered 0 and every later one 1. The lock lets searcher threads call this while
    // the test reads Batches.
    int OnResult(Tolvane::CAiSearcher*, const Json::Value& batch)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_batches.push_back(batch);
        if (m_answers.empty()) {
            return m_fallback;
        }
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    // The delegate binds this object, so the sink must outlive the searcher that calls it.
    Tolvane::AiSearchResultSink Delegate() { return Tolvane::AiSearchResultSink(this, &ResultSink::OnResult); }

    std::vector<Json::Value> Batches()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches;
    }
    std::vector<int> Sizes()
    {
        // Works on the copy Batches returns, so it does not hold the lock itself; each size is the
        // batch's element count.
        std::vector<int> sizes;
        for (const Json::Value& batch : Batches()) {
            sizes.push_back(static_cast<int>(batch.size()));
        }
        return sizes;
    }

private:
    std::mutex m_lock;
    std::vector<Json::Value> m_batches;
    std::deque<int> m_answers;
    int m_fallback;
};

// The transparent requests of the journal, as parsed JSON, in order.
inline std::vector<Json::Value> Requests()
{
    std::vector<Json::Value> requests;
    for (const Json::Value& call : devtest::QuillnetStandIn::CallsOf("CLIENT_TransmitInfoForWebEx")) {
        // The request is the "request" member of the call's second argument, a JSON string that is
        // parsed again here.
        requests.push_back(Parse(call["args"][1]["request"].asString()));
    }
    return requests;
}

inline std::vector<std::string> Methods()
{
    std::vector<std::string> methods;
    for (const Json::Value& request : Requests()) {
        methods.push_back(request["method"].asString());
    }
    return methods;
}

inline bool WaitForDestroy()
{
    // Each poll reads the whole journal again, under WaitFor's default 15 s limit.
    return WaitFor([] {
        for (const std::string& method : Methods()) {
            if (method == "mediaFileFind.destroy") {
                return true;
            }
        }
        return false;
    });
}

}  // namespace searchtest
