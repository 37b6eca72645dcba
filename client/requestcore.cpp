#include "requestcore.h"

#include "requestlog.h"

#include <foundation/ComMethod.h>
#include <foundation/FilePlace.h>
#include <foundation/HostLink.h>
#include <foundation/JsonRead.h>

#include <QDebug>
#include <QLoggingCategory>

#include <cmath>
#include <limits>
#include <vector>

namespace BridgeReplies {

QString ErrorText(const char* format, const std::string& request)
{
    return QString::fromLatin1(format).arg(QString::fromStdString(request));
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

// {"id": id, "result": false}, with "error" when given.
std::string FalseReply(int id, const char* error)
{
    Json::Value reply(Json::objectValue);
    reply["id"] = id;
    reply["result"] = false;
    if (error != nullptr)
        reply["error"] = error;
    return Foundation::JsonStyledText(reply);
}

}  // namespace BridgeReplies

using BridgeReplies::ErrorText;
using BridgeReplies::ReadRequestId;

namespace {

// Limits of a published method as the bridge asks for its parameter names.
constexpr int kMaxParams = 10;
constexpr int kMaxParamName = 100;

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

}  // namespace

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
