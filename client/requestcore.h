#pragma once
// What a page request uses (see RegistModule): the method tables, the count of requests under
// way, the file lane's queue and the way to the page; and the bridge's reply texts.

#include "methodtable.h"
#include "registmodule.h"

#include <QString>

#include <json/value.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace BridgeReplies {

// The format's "%1" replaced by the request.
QString ErrorText(const char* format, const std::string& request);
// The request's "id" as a 32-bit int: integers in range as they are, reals truncated toward
// zero when the result is in range, true 1, false 0; anything else, and anything out of
// range, 0.
int ReadRequestId(const Json::Value& root);
// {"id": id, "result": false}, with "error" when given.
std::string FalseReply(int id, const char* error);

}  // namespace BridgeReplies

// What a page request uses, shared by the bridge and every request task. The replies go out
// through the bridge's link to its record: once the bridge is gone the link is cut, and a
// late task's reply is dropped. The methods a late request is inside stay loaded (the release
// keeps the modules then).
class RegistModule::RequestCore
{
public:
    explicit RequestCore(std::shared_ptr<Foundation::CHostLink> link) : m_link(std::move(link)) {}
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

    const std::shared_ptr<Foundation::CHostLink> m_link;
    std::mutex m_batchLock;
    std::deque<std::pair<std::string, Json::Value>> m_batchQueue;
};
