#pragma once
// The watermark check of recorded files: the file is fed through the player library's
// fixed port 90 by a task of the module's pool; progress, the first watermark text found
// and every watermark fault go to the page as "WaterMarkPos" and "WaterMarkInfo". One check
// at a time.
//
// Each check is an object of its own, shared by the service, its feed and the library's
// watermark callback (whose user value it is): the feed holds it until the port is closed,
// so a callback never reaches a freed check, and a feed stuck in the player for ever keeps
// only its own check alive. Nothing waits on a request thread: a new check's feed first waits
// (bounded) for the previous feed, and the service's release hands the stopping of a stuck
// feed to a pool task. A released service's checks send no more events.
//
// m_startLock serialises starts; a check's found lock guards its found list and counts,
// which the library's watermark callback writes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>

#include "moduletasks.h"

namespace Tolvane {

class CWatermark {
public:
    // The player port of every check.
    static constexpr int32_t kPort = 90;
    // Watermark kinds the library reports: 1 a text, 2 to 6 faults.
    static constexpr int32_t kKindText = 1;
    static constexpr int32_t kKindFaultFirst = 2;
    static constexpr int32_t kKindFaultLast = 6;
    // "WaterMarkPos" statuses.
    enum PosStatus { PosProgress = 0, PosFinished = 1, PosStopped = -1, PosEmpty = -2, PosUnreadable = -3 };

    struct Entry {
        std::string text;     // at most 255 bytes
        int32_t number = 0;   // among the distinct texts of the check, from 1
        int32_t faultNumber = 0;
        int32_t kind = 0;
        std::string time;     // "%d-%02d-%02d %02d:%02d:%02d", or empty
    };

    CWatermark(HostContext* context, const char* argument);
    // Stops the check and returns at once; see the class comment.
    ~CWatermark();
    CWatermark(const CWatermark&) = delete;
    CWatermark& operator=(const CWatermark&) = delete;

    // Creates the service and registers it as "class Tolvane::CWatermark".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // JSON methods: {"result": 1 or 0, "params": null}.
    Json::Value StartVerifyWatermark(const std::string& fullPath);
    Json::Value StopVerifyWatermark();

    // The library's watermark callback; user is the check.
    static int32_t WaterMarkCallBack(int32_t port, const char* buffer, int64_t timeValue, int32_t flag,
                                     int32_t unused, int32_t length, int32_t kind, void* user);

    bool IsRunning() const;
    // Waits, at most for the limit, until the feed of the last check has ended.
    bool WaitForCheck(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // The distinct texts found by the current or last check.
    std::vector<Entry> FoundEntries();

private:
    struct Check;

    static void Feed(const std::shared_ptr<Check>& check, const std::shared_ptr<Check>& previous);
    static bool OpenPort(Check& check);
    static void ClosePort(Check& check);
    static void StopFeed(const std::shared_ptr<Check>& check);

    HostContext* m_context;
    const std::shared_ptr<CCountedPool> m_tasks = ShareModuleTaskPool();  // the stuck feeds' stops
    std::shared_ptr<Check> m_check;  // the current or last check
    mutable std::mutex m_startLock;
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
