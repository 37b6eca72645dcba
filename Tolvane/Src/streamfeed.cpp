/*
 * Carries one play-mode stream's device callbacks into the player port the mode lent it. OnData
 * hands each block to the player under the port lock. At the stream's end, OnPosition reports
 * "streamEnd" per window and flushes the port. Once Detach zeroes the port, neither reaches the
 * player.
 */
#include "streamfeed.h"

#include <utility>

#include <QDebug>
#include <QString>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>

#include "logfacade.h"
#include "playlibrary.h"

namespace Tolvane {

namespace {

// How many times a refused block is offered again before OnData answers false.
constexpr int kInputTries = 3;

}  // namespace

CStreamFeed::CStreamFeed(Foundation::SharedHostContext context, Kind kind, int32_t port, Json::Value fileInfo)
    : m_context(std::move(context)), m_kind(kind), m_fileInfo(std::move(fileInfo)), m_port(port)
{
}

void CStreamFeed::Detach()
{
    std::lock_guard<std::mutex> lock(m_portLock);
    m_port = 0;
}

void CStreamFeed::SetWindows(std::vector<int> windows)
{
    std::lock_guard<std::mutex> lock(m_windowsLock);
    m_windows = std::move(windows);
}

bool CStreamFeed::OnData(const unsigned char* data, uint32_t size, uint32_t, uint32_t)
{
    // Stored before the port check, so a detached feed still records the size.
    m_lastBlockSize.store(size);
    std::lock_guard<std::mutex> lock(m_portLock);
    if (m_port == 0) {
        return true;  // taken: nobody plays it any more
    }
    for (int attempt = 0; attempt < kInputTries; ++attempt) {
        // A nonzero answer means the player took the block; two refusals then an acceptance return
        // true on the third try.
        if (PLAY_CALL(m_context.get(), PLAY_InputData, m_port, data, static_cast<int32_t>(size)) != 0) {
            return true;
        }
    }
    if (m_kind == Kind::Live) {
        TOLVANE_WARN("RealVideo", "Tolvane::CStreamFeed::OnData", "InputData failed(" << m_port << ")!");
    }
    return false;
}

void CStreamFeed::OnPosition(uint32_t, int32_t done)
{
    if (done != -1) {
        return;
    }
    m_ended.store(true);
    std::vector<int> windows;
    {
        std::lock_guard<std::mutex> lock(m_windowsLock);
        // Copied so the report is built and sent without m_windowsLock held.
        windows = m_windows;
    }
    Json::Value report(Json::arrayValue);
    for (int winID : windows) {
        Json::Value entry(Json::objectValue);
        entry["winID"] = winID;
        entry["fileInfo"] = m_fileInfo;
        entry["status"] = "streamEnd";
        qDebug().noquote() << "****** StreamEnd" << QString::fromStdString(Foundation::JsonFastText(entry)).trimmed();
        report.append(entry);
    }
    {
        std::lock_guard<std::mutex> lock(m_portLock);
        if (m_port == 0) {
            return;  // the mode let go of the stream: nothing to report
        }
    }
    if (!report.empty()) {
        Foundation::NotifyWebEvent(m_context.get(), "PlayProcessInfo", report);  // no lock held: it reaches the host
    }
    // The port lock was dropped for the notification, so the port may have been detached since the
    // first check; it is tested again.
    std::lock_guard<std::mutex> lock(m_portLock);
    if (m_port != 0) {
        PLAY_CALL(m_context.get(), PLAY_Flush, m_port);
    }
}

}  // namespace Tolvane
