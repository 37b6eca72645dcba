/*
 * Runs one live stream per mode. ConnectRealVideo keeps an open mode whose device, channel, stream
 * type and protocol match the request, and otherwise closes it. It then opens a player port in
 * real-time mode (OpenRealVideoDecode) and asks the device to connect a stream feed bound to that
 * port. The feed takes the device's blocks, and ReceiveNetStreamData passes blocks into it. Close
 * and the destructor stop the device stream, drop the feed and release the port. The handle is
 * taken with exchange(0), so only one caller gets it non-zero.
 */
#include "realvideomode.h"

#include "logfacade.h"
#include "playlibrary.h"
#include "streamfeed.h"

namespace Tolvane {

namespace {

constexpr const char kLogModule[] = "RealVideo";

}  // namespace

CRealVideoMode::CRealVideoMode(HostContext* context, bool decoderStream, void* windowHandle, bool hardwareDecoding)
    : CPlayMode(context, windowHandle, hardwareDecoding),
      m_decoderStream(decoderStream)
{
    m_streamNumbering.store(false);
}

CRealVideoMode::~CRealVideoMode()
{
    DisconnectFrameDraw();
    // A mode deleted without Close must not leave the device or the player calling it.
    StopDeviceStream(Device().get(), m_realHandle.exchange(0), &IDevice::StopRealvideo);
    DropFeed();
    if (m_port.load() != 0) {
        ReleasePort();
    }
}

bool CRealVideoMode::ConnectRealVideo(IDevice* device, int channel, int slaveChannel, int streamType, int protocol)
{
    if (device == nullptr) {
        TOLVANE_WARN(kLogModule, "Tolvane::CRealVideoMode::ConnectRealVideo", "Login device befor ConnectRealvideo!");
        return false;
    }
    if (IsOpen()) {
        const std::shared_ptr<IDevice> held = Device();
        // A mode with no device held counts as a match, and slaveChannel is not compared. For
        // example, an open mode on channel 2, stream type 1, protocol 0 answers true for the same
        // three values without reopening.
        if ((held == nullptr || held.get() == device) && m_channel.load() == channel && m_streamType.load() == streamType
            && m_protocol.load() == protocol) {
            return true;
        }
        Close();
    }
    // The port is opened first because the feed is built on its number.
    if (!OpenRealVideoDecode()) {
        TOLVANE_WARN(kLogModule, "Tolvane::CRealVideoMode::ConnectRealVideo", "OpenRealVideoDecode error!");
        return false;
    }
    auto feed = std::make_shared<CStreamFeed>(m_host, CStreamFeed::Kind::Live, m_port.load());
    const long handle = device->ConnectRealvideo(channel, streamType, protocol, feed->Data(), feed);
    // A handle of 0 means the device refused. The feed is detached and the port released, and none
    // of the fields below change.
    if (handle == 0) {
        feed->Detach();
        ReleasePort();
        TOLVANE_WARN(kLogModule, "Tolvane::CRealVideoMode::ConnectRealVideo", "OpenRealVideoNetStream error!");
        return false;
    }
    // State is filed only after the device accepts, so IsOpen turns true only with a handle, feed
    // and device in place.
    SetFeed(std::move(feed));
    m_realHandle.store(handle);
    m_channel.store(channel);
    m_slaveChannel.store(slaveChannel);
    m_streamType.store(streamType);
    m_protocol.store(protocol);
    SetDevice(device);
    m_open.store(true);
    EmitStatus(StatusPlaying);
    return true;
}

bool CRealVideoMode::OpenRealVideoDecode()
{
    TOLVANE_INFO(kLogModule, "Tolvane::CRealVideoMode::OpenRealVideoDecode", "OpenRealVideoDecode");
    int32_t port = 0;
    PLAY_CALL(m_context, PLAY_GetFreePort, &port);
    // Port 0 is the failure value of PLAY_GetFreePort.
    if (port == 0) {
        TOLVANE_WARN(kLogModule, "Tolvane::CRealVideoMode::OpenRealVideoDecode", "PLAY_GetFreePort error!");
        return false;
    }
    if (!m_securityKey.empty()) {
        PLAY_CALL(m_context, PLAY_SetSecurityKey, port, m_securityKey.c_str(),
                  static_cast<int32_t>(m_securityKey.size()));
    }
    // The && chain stops at the first call that answers 0, and the port is then released.
    const bool opened =
        PLAY_CALL(m_context, PLAY_SetStreamOpenMode, port, PLAY_STREAM_REALTIME) != 0
        && PLAY_CALL(m_context, PLAY_OpenStream, port, nullptr, 1, kStreamBufferSize) != 0
        && PLAY_CALL(m_context, PLAY_SetEngine, port, m_engine[0], m_engine[1]) != 0
        && PLAY_CALL(m_context, PLAY_Play, port, WindowHandle()) != 0
        && PLAY_CALL(m_context, PLAY_SetPlaySpeed, port, 1.0f) != 0
        && PLAY_CALL(m_context, PLAY_SetDemuxCallBack, port, &CPlayMode::DemuxCallBack, static_cast<void*>(this)) != 0;
    if (!opened) {
        PLAY_CALL(m_context, PLAY_ReleasePort, port);
        m_port.store(0);
        TOLVANE_WARN(kLogModule, "Tolvane::CRealVideoMode::OpenRealVideoDecode", "Play_Play error!");
        return false;
    }
    // The result of this call is not checked.
    PLAY_CALL(m_context, PLAY_SetVisibleDecodeCallBack, port, &CPlayMode::VisibleDecodeCallBack,
              static_cast<void*>(this));
    TOLVANE_INFO(kLogModule, "Tolvane::CRealVideoMode::OpenRealVideoDecode", "PLAY_Play OK");
    // The port is stored only once every step has succeeded, so the destructor releases a port
    // only after a full open.
    m_port.store(port);
    ApplyPlayMethod();
    AttachPortCallbacks(port);
    return true;
}

bool CRealVideoMode::ReceiveNetStreamData(const unsigned char* data, uint32_t size, uint32_t reserved,
                                          uint32_t dataType)
{
    const int32_t port = m_port.load();
    TOLVANE_TRACE(kLogModule, "Tolvane::CRealVideoMode::ReceiveNetStreamData", "port:" << port << " size:" << size);
    // The local shared_ptr copy keeps the feed alive through OnData even if Close drops it
    // meanwhile.
    const std::shared_ptr<CStreamFeed> feed = Feed();
    return feed && feed->OnData(data, size, reserved, dataType);
}

bool CRealVideoMode::SetSecurityKey(const char* key)
{
    // A null key is stored as empty, which OpenRealVideoDecode skips.
    m_securityKey = key != nullptr ? key : "";
    return true;
}

bool CRealVideoMode::Close()
{
    EmitPictureSize(0, 0);
    EmitClosing();
    // The device stream stops before its feed is dropped and before the port the feed writes to is
    // released.
    StopDeviceStream(Device().get(), m_realHandle.exchange(0), &IDevice::StopRealvideo);
    DropFeed();
    ReleasePort();
    ClearRemovedPlayerWindows();
    Reset();
    EmitStatus(StatusClosed);
    SetWindowsVideoState(false);
    return true;
}

void CRealVideoMode::Reset()
{
    CPlayMode::Reset();
    m_open.store(false);
    // -1 marks no channel and no stream type.
    m_channel.store(-1);
    m_streamType.store(-1);
    m_port.store(0);
    m_realHandle.store(0);
    SetDevice(nullptr);
}

long CRealVideoMode::GetStatiscFlux()
{
    const std::shared_ptr<IDevice> device = Device();
    // Without a device the flux is 0.
    return device != nullptr ? device->GetStatiscFlux(m_realHandle.load()) : 0;
}

}  // namespace Tolvane
