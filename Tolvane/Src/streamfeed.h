#pragma once
// What the device's callbacks of one play-mode stream reach: the player port the mode lent it
// and, for a playback, what its end reports. A feed is made for each stream and shared by the
// mode and the stream's registration in the device (its hold), so it never reaches the mode:
// once the mode took its port back, a stream the device could not stop runs on into a feed that
// feeds nothing, and the feed goes when the device lets go of the stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>

#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>

#include <tolvane/IDevice.h>

namespace Tolvane {

class CStreamFeed {
public:
    // A live block the player refuses is lost (and warned of); a playback's comes again.
    enum class Kind { Live, Playback };
    // fileInfo: the file a playback streams, reported at its end.
    // context: the host as the mode shares it, so a stream that outlives its mode (or its
    // session's end) still finds the record whole.
    CStreamFeed(Foundation::SharedHostContext context, Kind kind, int32_t port, Json::Value fileInfo = Json::Value());
    CStreamFeed(const CStreamFeed&) = delete;
    CStreamFeed& operator=(const CStreamFeed&) = delete;

    DeviceDataDelegate* Data() { return &m_data; }
    DevicePosDelegate* Position() { return &m_position; }

    // Takes the port back: once this returns no block and no flush reaches it (a block being
    // handed over is waited for, never a device call).
    void Detach();
    void SetWindows(std::vector<int> windows);

    uint32_t LastBlockSize() const { return m_lastBlockSize.load(); }
    // The device reported the end of the stream.
    bool Ended() const { return m_ended.load(); }
    const Json::Value& FileInfo() const { return m_fileInfo; }

    // A block of the stream; false when the player refused it each time.
    bool OnData(const unsigned char* data, uint32_t size, uint32_t reserved, uint32_t dataType);
    // Progress; the end (done -1) is reported as "PlayProcessInfo" "streamEnd" for each window
    // and the port is flushed.
    void OnPosition(uint32_t total, int32_t done);

private:
    const Foundation::SharedHostContext m_context;
    const Kind m_kind;
    const Json::Value m_fileInfo;
    // Held while a block or a flush goes to the port: a leaf.
    std::mutex m_portLock;
    int32_t m_port;
    std::mutex m_windowsLock;
    std::vector<int> m_windows;
    std::atomic<uint32_t> m_lastBlockSize{0};
    std::atomic<bool> m_ended{false};
    DeviceDataDelegate m_data{this, &CStreamFeed::OnData};
    DevicePosDelegate m_position{this, &CStreamFeed::OnPosition};
};

}  // namespace Tolvane
