#include "watermark.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <QDebug>
#include <QFile>
#include <QThread>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>
#include <foundation/Wait.h>
#include <foundation/WaitBudgets.h>

#include "filehelpers.h"
#include "logfacade.h"
#include "moduletasks.h"
#include "playlibrary.h"

namespace Tolvane {

namespace {

constexpr int32_t kBufferSize = 102400;
constexpr qint64 kBlockSize = 4096;
constexpr unsigned long kRefusedWaitMs = 5;
constexpr int kTotal = 100;
constexpr size_t kTextField = 256;
constexpr size_t kTimeField = 32;

Json::Value MethodAnswer(int result)
{
    Json::Value answer(Json::objectValue);
    answer["result"] = result;
    answer["params"] = Json::Value();
    return answer;
}

// The time value as local time; empty when it cannot be converted.
std::string LocalTimeText(int64_t timeValue)
{
    const std::time_t seconds = static_cast<std::time_t>(timeValue);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) {
        return std::string();
    }
    char text[64] = {};
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // The entry's time field holds 32 bytes, the last one always zero.
    text[kTimeField - 1] = '\0';
    return text;
}

}  // namespace

// One check: what its feed, the library's callback and the service share.
struct CWatermark::Check {
    Check(Foundation::SharedHostContext host, std::string file) : context(std::move(host)), path(std::move(file)) {}

    // Shared: the feed may outlive the service and the bridge.
    const Foundation::SharedHostContext context;
    const std::string path;
    std::atomic<bool> running{true};

    std::mutex foundLock;
    int32_t textCount = 0;
    int32_t faultCount = 0;
    std::vector<Entry> found;

    // Events go out only while the service is there; Release takes the lock, so no event
    // is under way once it returns.
    std::mutex eventLock;
    bool released = false;

    Foundation::CWaitable<bool> ended{false};

    void SendPos(int pos, int status)
    {
        Json::Value params(Json::objectValue);
        params["pos"] = pos;
        params["total"] = kTotal;
        params["status"] = status;
        Send("WaterMarkPos", params);
    }

    void SendInfo(const Entry& entry)
    {
        Json::Value params(Json::objectValue);
        params["waterMark"] = entry.text;
        params["waterMarkNo"] = entry.number;
        params["errNo"] = entry.faultNumber;
        params["errType"] = entry.kind;
        params["time"] = entry.time;
        Send("WaterMarkInfo", params);
    }

    void Send(const char* event, const Json::Value& params)
    {
        std::lock_guard<std::mutex> lock(eventLock);
        if (!released) {
            Foundation::NotifyWebEvent(context.get(), event, params);
        }
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(eventLock);
        released = true;
    }

    void End()
    {
        running.store(false);
        ended.Change([](bool& value) { value = true; });
    }

    bool WaitEnded(std::chrono::milliseconds limit) const
    {
        return ended.WaitFor(limit, [](bool value) { return value; });
    }

    void OnWaterMark(const char* buffer, int64_t timeValue, int32_t flag, int32_t length, int32_t kind);
};

CWatermark::CWatermark(HostContext* context, const char* /*argument*/) : m_context(context)
{
    static const char* const kPath[] = {"fullPath"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CWatermark::StartVerifyWatermark, kPath, true));
    Foundation::RegisterHostMethod(m_context, "StartVerifyWatermark", m_methods.back());
    m_methods.push_back(Foundation::MakeComMethod(this, &CWatermark::StopVerifyWatermark, true));
    Foundation::RegisterHostMethod(m_context, "StopVerifyWatermark", m_methods.back());
}

CWatermark::~CWatermark()
{
    std::shared_ptr<Check> check;
    {
        std::lock_guard<std::mutex> start(m_startLock);
        check = std::move(m_check);
    }
    if (check) {
        check->running.store(false);
        check->Release();
        // A feed stuck in the player has its port closed under it, off this thread.
        if (!check->WaitEnded(std::chrono::milliseconds(0))) {
            m_tasks->Start([check] { StopFeed(check); }, "watermark check stop");
        }
    }
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CWatermark::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CWatermark>(context, argument, Foundation::TypeName::CWatermark);
}

Json::Value CWatermark::StartVerifyWatermark(const std::string& fullPath)
{
    // Starts are serialised: the flag is tested and the new check filed by one caller at a
    // time. The new feed waits for the previous one (which shares the port) itself.
    std::lock_guard<std::mutex> start(m_startLock);
    if (m_check && m_check->running.load()) {
        return MethodAnswer(0);
    }
    auto check = std::make_shared<Check>(Foundation::ShareHostContext(m_context), fullPath);
    std::shared_ptr<Check> previous = std::move(m_check);
    if (!LongJobPool().Start([check, previous] { Feed(check, previous); }, "watermark check")) {
        m_check = previous;
        return MethodAnswer(0);
    }
    m_check = std::move(check);
    return MethodAnswer(1);
}

Json::Value CWatermark::StopVerifyWatermark()
{
    std::lock_guard<std::mutex> start(m_startLock);
    if (m_check) {
        m_check->running.store(false);
    }
    return MethodAnswer(1);
}

bool CWatermark::IsRunning() const
{
    std::lock_guard<std::mutex> start(m_startLock);
    return m_check && m_check->running.load();
}

bool CWatermark::WaitForCheck(std::chrono::milliseconds limit)
{
    std::shared_ptr<Check> check;
    {
        std::lock_guard<std::mutex> start(m_startLock);
        check = m_check;
    }
    return !check || check->WaitEnded(limit);
}

std::vector<CWatermark::Entry> CWatermark::FoundEntries()
{
    std::shared_ptr<Check> check;
    {
        std::lock_guard<std::mutex> start(m_startLock);
        check = m_check;
    }
    if (!check) {
        return {};
    }
    std::lock_guard<std::mutex> lock(check->foundLock);
    return check->found;
}

bool CWatermark::OpenPort(Check& check)
{
    HostContext* context = check.context.get();
    const bool opened = PLAY_CALL(context, PLAY_SetStreamOpenMode, kPort, PLAY_STREAM_FILE) != 0
                        && PLAY_CALL(context, PLAY_OpenStream, kPort, nullptr, 0, kBufferSize) != 0
                        && PLAY_CALL(context, PLAY_SetDisplayCallBack, kPort, nullptr, nullptr) != 0
                        && PLAY_CALL(context, PLAY_SetDecCallBack, kPort, nullptr) != 0
                        && PLAY_CALL(context, PLAY_Play, kPort, nullptr) != 0
                        && PLAY_CALL(context, PLAY_SetWaterMarkCallBackEx, kPort, &CWatermark::WaterMarkCallBack,
                                     static_cast<void*>(&check)) != 0;
    if (!opened) {
        PLAY_CALL(context, PLAY_CloseStream, kPort);
    }
    return opened;
}

void CWatermark::ClosePort(Check& check)
{
    PLAY_CALL(check.context.get(), PLAY_Stop, kPort);
    PLAY_CALL(check.context.get(), PLAY_CloseStream, kPort);
}

void CWatermark::StopFeed(const std::shared_ptr<Check>& check)
{
    // A stopped feed may take the stop's grace to end by itself before its port is closed
    // under it, and the same again after.
    check->running.store(false);
    if (check->WaitEnded(Foundation::Budget::kStopGrace)) {
        return;
    }
    // A player that takes no more data: closing its port ends the feed's call.
    qWarning() << "CWatermark: a stopped check did not end in time; closing its port";
    ClosePort(*check);
    if (!check->WaitEnded(Foundation::Budget::kStopGrace)) {
        qWarning() << "CWatermark: the player did not give the check back after its port was closed";
    }
}

// Runs on a task of the module's pool and holds the check until its port is closed: the
// library's callback, whose user value the check is, cannot outlive it.
void CWatermark::Feed(const std::shared_ptr<Check>& check, const std::shared_ptr<Check>& previous)
{
    Check& c = *check;
    if (previous) {
        StopFeed(previous);
        if (!previous->WaitEnded(std::chrono::milliseconds(0))) {
            // The port still belongs to a feed the player keeps.
            c.SendPos(0, PosUnreadable);
            c.End();
            return;
        }
    }
    if (!OpenPort(c)) {
        // The page is told that the check could not run instead of waiting for an event.
        c.SendPos(0, PosUnreadable);
        c.End();
        return;
    }

    // Only a regular file, opened without waiting: a named pipe or a device is unreadable.
    QFile* file = OpenRegularFile(c.path.c_str());
    if (file == nullptr) {
        c.SendPos(0, PosUnreadable);
        ClosePort(c);
        c.End();
        return;
    }
    const qint64 size = GetQFileSize(file);
    if (size <= 0) {
        c.SendPos(0, PosEmpty);
        CloseQFile(file);
        ClosePort(c);
        c.End();
        return;
    }

    std::vector<char> block(static_cast<size_t>(kBlockSize));
    int lastPercent = -1;
    qint64 offset = 0;
    while (offset <= size) {
        if (!c.running.load()) {
            c.SendPos(lastPercent, PosStopped);
            break;
        }
        const qint64 count = ReadQFileAt(file, offset, block.data(), kBlockSize);
        if (count <= 0) {
            if (offset < size) {
                c.SendPos(lastPercent, PosUnreadable);
            } else {
                c.SendPos(kTotal, PosFinished);
            }
            break;
        }
        const int percent = static_cast<int>(static_cast<float>(offset) / static_cast<float>(size) * 100.0f);
        if (percent != lastPercent) {
            lastPercent = percent;
            c.SendPos(percent, PosProgress);
        }
        while (PLAY_CALL(c.context.get(), PLAY_InputData, kPort, block.data(), static_cast<int32_t>(count)) == 0) {
            QThread::msleep(kRefusedWaitMs);
            if (!c.running.load()) {
                break;
            }
        }
        offset += count;
    }
    CloseQFile(file);
    ClosePort(c);
    c.End();
}

int32_t CWatermark::WaterMarkCallBack(int32_t /*port*/, const char* buffer, int64_t timeValue, int32_t flag,
                                      int32_t /*unused*/, int32_t length, int32_t kind, void* user)
{
    auto* check = static_cast<Check*>(user);
    if (check != nullptr) {
        try {
            check->OnWaterMark(buffer, timeValue, flag, length, kind);
        } catch (...) {
            // Nothing crosses back into the library.
        }
    }
    return 0;
}

void CWatermark::Check::OnWaterMark(const char* buffer, int64_t timeValue, int32_t flag, int32_t length,
                                    int32_t kind)
{
    if (kind == kKindText) {
        if (flag != 0 || buffer == nullptr || length < 0 || static_cast<size_t>(length) >= kTextField) {
            return;
        }
        Entry entry;
        // The text field is zero-terminated: an embedded zero ends the text.
        entry.text.assign(buffer, strnlen(buffer, static_cast<size_t>(length)));
        entry.kind = kKindText;
        {
            std::lock_guard<std::mutex> lock(foundLock);
            for (const Entry& known : found) {
                if (known.text == entry.text) {
                    return;
                }
            }
            entry.number = ++textCount;
            found.push_back(entry);
        }
        if (entry.number == 1) {
            SendInfo(entry);
        }
        return;
    }
    if (kind >= kKindFaultFirst && kind <= kKindFaultLast) {
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(foundLock);
            entry.faultNumber = ++faultCount;
        }
        entry.kind = kind;
        entry.time = LocalTimeText(timeValue);
        SendInfo(entry);
    }
}

}  // namespace Tolvane
