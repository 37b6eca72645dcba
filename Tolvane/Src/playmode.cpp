/*
 * Implements the base play mode's bookkeeping around one player port: its device share, stream
 * feed, window list with display regions and zoom, pending windows, audio, stream names and the
 * relay of its signals. Window, region, feed, audio and frame state each sit under their own lock,
 * and player or window module calls are made once those locks are released. The constructor
 * connects the window module's paint signal to OnFrameDraw, and the destructor disconnects it
 * before anything else goes. Reset brings the per-stream state back to the members' starting
 * defaults, while ReleasePort hands the port back in the player's order and leaves port 0.
 */
#include "playmode.h"

#include <algorithm>

#include <ISorquin.h>

#include <foundation/HostCalls.h>
#include <foundation/TypeNames.h>

#include "logfacade.h"
#include "playlibrary.h"
#include "playmoderetire.h"
#include "streamfeed.h"

namespace Tolvane {

namespace {

// Zoom rectangles arrive in a grid of this many units per side; SetWindowZoom scales them to the
// picture's pixels.
constexpr int kZoomUnits = 8192;
// SetAudio walks the audio channel indices 0 to 255 and turns each one on or off.
constexpr int kAudioChannels = 256;

// Answered when no zoom applies: right and bottom below left and top make it an empty rectangle.
const PlayRect kNoZoom{0, 0, -1, -1};

}  // namespace

// A mode drawn by the host (a non-null context with a nonzero compatibility flag) keeps no window
// handle; members initialize in declaration order, so m_host is set before m_context reads it and
// m_hostDraws before m_windowHandle reads it.
CPlayMode::CPlayMode(HostContext* context, void* windowHandle, bool hardwareDecoding)
    : m_host(Foundation::ShareHostContext(context)),
      m_threads(ShareModeThreads()),
      m_context(m_host.get()),
      m_hostDraws(context != nullptr && context->CompatibilityFlag() != 0),
      m_windowHandle(m_hostDraws ? nullptr : windowHandle),
      m_hardwareDecoding(hardwareDecoding),
      m_converter(m_context)
{
    // The engine pair swaps with the decoding choice: hardware gives {3, 0}, software the members'
    // default {0, 3}.
    m_engine[0] = hardwareDecoding ? 3 : 0;
    m_engine[1] = hardwareDecoding ? 0 : 3;
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    // Paints can arrive from here on, possibly before a subclass constructor has finished;
    // OnFrameDraw calls nothing virtual for that reason.
    Foundation::ConnectHostSignal(m_context, "frameDrawSignal",
                                  FrameDrawHandler(this, &CPlayMode::OnFrameDraw));
}

CPlayMode::~CPlayMode()
{
    // Disconnecting first means no paint is relayed into a mode whose members are going; the
    // converted frames are then cleared under the frame lock a running conversion holds.
    DisconnectFrameDraw();
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_converted.clear();
}

void CPlayMode::DisconnectFrameDraw()
{
    Foundation::DisconnectHostSignal(m_context, "frameDrawSignal", FrameDrawHandler(this, &CPlayMode::OnFrameDraw));
}

void CPlayMode::SetDevice(IDevice* device)
{
    std::shared_ptr<IDevice> held;
    if (device != nullptr) {
        // A device held by a shared_ptr is shared, so it outlives a stop made through Device().
        held = device->weak_from_this().lock();
        if (!held) {
            // The aliasing constructor with an empty owner gives a pointer that owns nothing, for
            // a device nobody shares; its owner keeps it alive.
            held = std::shared_ptr<IDevice>(std::shared_ptr<IDevice>(), device);
        }
    }
    // The atomic store pairs with the atomic load in Device(), so readers on other threads need no
    // lock.
    std::atomic_store(&m_device, std::move(held));
}

void CPlayMode::StopDeviceStream(IDevice* device, long handle, bool (IDevice::*stop)(long))
{
    // Handle 0 stands for no stream, so nothing is stopped; only a stop the device refuses is
    // logged, and that stream is left to its feed.
    if (device != nullptr && handle != 0 && !(device->*stop)(handle)) {
        TOLVANE_WARN("Tolvane", "Tolvane::CPlayMode::StopDeviceStream",
                     "the device did not stop stream " << handle << ": it runs on into its feed");
    }
}

PlayModeRef RefOf(IPlayMode* mode)
{
    // Null for a mode of another module or one never held by a shared_ptr, whose weak reference is
    // empty.
    auto* base = dynamic_cast<CPlayMode*>(mode);
    return base != nullptr ? base->weak_from_this().lock() : nullptr;
}

std::shared_ptr<CStreamFeed> CPlayMode::Feed()
{
    std::lock_guard<std::mutex> lock(m_feedLock);
    return m_feed;
}

void CPlayMode::SetFeed(std::shared_ptr<CStreamFeed> feed)
{
    std::lock_guard<std::mutex> lock(m_feedLock);
    m_feed = std::move(feed);
}

std::shared_ptr<CStreamFeed> CPlayMode::DropFeed()
{
    std::shared_ptr<CStreamFeed> feed;
    {
        std::lock_guard<std::mutex> lock(m_feedLock);
        // The feed is swapped out under the lock and detached after it, since the feed lock is a
        // leaf and Detach must run without it.
        feed.swap(m_feed);
    }
    if (feed) {
        feed->Detach();
    }
    return feed;
}

uint32_t CPlayMode::LastBlockSize()
{
    // The feed is copied out under its lock, so it stays whole while its size is read even if
    // DropFeed runs meanwhile.
    const std::shared_ptr<CStreamFeed> feed = Feed();
    return feed ? feed->LastBlockSize() : 0;
}

void CPlayMode::Reset()
{
    SetDevice(nullptr);
    m_port.store(0);
    m_open.store(false);
    m_status.store(StatusClosed);
    // The same colour and play method defaults the members start with, so a reset mode opens like
    // a new one.
    const int colour[5] = {0, 64, 64, 64, 64};
    std::copy(colour, colour + 5, m_color);
    m_protocol.store(-1);
    m_channel.store(-1);
    m_slaveChannel.store(-1);
    m_streamType.store(-1);
    {
        std::lock_guard<std::mutex> lock(m_trafficLock);
        m_traffic.clear();
    }
    m_encodeType.store(0);
    m_frameRate.store(0);
    m_tag.store(0);
    const int method[5] = {3, 0, 0, 0, 0};
    std::copy(method, method + 5, m_playMethod);
    m_streamNumbering.store(false);
    m_chosenFrame.store(0);
    {
        std::lock_guard<std::mutex> lock(m_audioLock);
        m_audio = PlayAudioState();
    }
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        m_converted.clear();
        m_frameRecord = PlayFrameRecord();
        m_frameStamp = 0;
    }
    // Pending windows, regions and zooms go, but m_windows stays: a mode keeps its window list
    // across a reset.
    ClearPendingWindows();
    std::lock_guard<std::mutex> lock(m_regionLock);
    m_regions.clear();
    m_zooms.clear();
}

// ---- names ----

std::string CPlayMode::GetStreamTypeName()
{
    static const char* const kNames[] = {"Main", "Extra1", "Extra2", "Extra3"};
    // Stream types count from 1 with numbering and from 2 without: type 2 without numbering gives
    // index 0, "Main"; type 5 with numbering gives index 4, out of range, so "".
    const int index = m_streamType.load() - (m_streamNumbering.load() ? 1 : 2);
    return index >= 0 && index < 4 ? kNames[index] : "";
}

std::string CPlayMode::GetEncodeTypeName()
{
    switch (m_encodeType.load()) {
    case 1:
        return "MPEG4";
    case 2:
    case 4:
    case 8:
        return "H.264";
    case 3:
    case 6:
        return "JPEG";
    case 7:
        return "AVS";
    case 9:
        return "MPEG2";
    case 10:
        return "VNC";
    case 11:
        return "SVAC";
    case 12:
        return "H.265";
    default:
        // Any code not listed above gives an empty name.
        return "";
    }
}

// ---- signals ----

bool CPlayMode::AttachFrameDraw(const FrameDrawHandler& handler)
{
    return m_frameDrawSignal.Connect(handler, m_frameDrawLock);
}
bool CPlayMode::AttachStreamData(const StreamDataHandler& handler)
{
    return m_streamDataSignal.Connect(handler, m_streamDataLock);
}
bool CPlayMode::AttachPictureSize(const PictureSizeHandler& handler)
{
    return m_pictureSizeSignal.Connect(handler, m_pictureSizeLock);
}
bool CPlayMode::AttachClosing(const ClosingHandler& handler)
{
    return m_closingSignal.Connect(handler, m_closingLock);
}
bool CPlayMode::AttachSixValue(const SixValueHandler& handler)
{
    return m_sixValueSignal.Connect(handler, m_sixValueLock);
}
bool CPlayMode::AttachFrameDecoded(const FrameDecodedHandler& handler)
{
    return m_frameDecodedSignal.Connect(handler, m_frameDecodedLock);
}
bool CPlayMode::AttachStatus(const StatusHandler& handler)
{
    return m_statusSignal.Connect(handler, m_statusLock);
}
bool CPlayMode::AttachDraw(const DrawHandler& handler)
{
    return m_drawSignal.Connect(handler, m_drawLock);
}
bool CPlayMode::DetachFrameDraw(const FrameDrawHandler& handler)
{
    return m_frameDrawSignal.Disconnect(handler, m_frameDrawLock);
}
bool CPlayMode::DetachStreamData(const StreamDataHandler& handler)
{
    return m_streamDataSignal.Disconnect(handler, m_streamDataLock);
}
bool CPlayMode::DetachPictureSize(const PictureSizeHandler& handler)
{
    return m_pictureSizeSignal.Disconnect(handler, m_pictureSizeLock);
}
bool CPlayMode::DetachSixValue(const SixValueHandler& handler)
{
    return m_sixValueSignal.Disconnect(handler, m_sixValueLock);
}
bool CPlayMode::DetachFrameDecoded(const FrameDecodedHandler& handler)
{
    return m_frameDecodedSignal.Disconnect(handler, m_frameDecodedLock);
}
bool CPlayMode::DetachStatus(const StatusHandler& handler)
{
    return m_statusSignal.Disconnect(handler, m_statusLock);
}
bool CPlayMode::DetachDraw(const DrawHandler& handler)
{
    return m_drawSignal.Disconnect(handler, m_drawLock);
}

void CPlayMode::EmitStatus(playStatus status)
{
    m_statusSignal.Emit(this, status, m_statusLock);
}

void CPlayMode::EmitPictureSize(long width, long height)
{
    m_pictureSizeSignal.Emit(this, width, height, m_pictureSizeLock);
}

void CPlayMode::EmitClosing()
{
    m_closingSignal.Emit(*this, m_closingLock);
}

void CPlayMode::OnFrameDraw(long winID, long frameId, void* painter, void* rect)
{
    // Connected by the constructor: a paint may come while a subclass is still being
    // built, so nothing virtual is called here.
    if (CPlayMode::ContainsWindow(static_cast<int>(winID))) {
        // Only paints of windows this mode shows are passed on; ContainsWindow is called
        // non-virtually, so no subclass override runs while the subclass is half built.
        m_frameDrawSignal.Emit(winID, frameId, painter, rect, m_frameDrawLock);
    }
}

// ---- small settings ----

bool CPlayMode::SetTag(int tag)
{
    // True only when the tag changed: setting 5 over 5 answers false.
    return m_tag.exchange(tag) != tag;
}

bool CPlayMode::ChooseFrame(int value)
{
    // The choice is kept even when the player refuses it.
    m_chosenFrame.store(value);
    return PLAY_CALL(m_context, PLAY_ChooseFrame, m_port.load(), value) != 0;
}

bool CPlayMode::ApplyPlayMethod()
{
    const int32_t port = m_port.load();
    int32_t width = 0;
    int32_t height = 0;
    PLAY_CALL(m_context, PLAY_GetPictureSize, port, &width, &height);
    // The first element of m_playMethod is not passed to the player; the other four are.
    int values[4] = {m_playMethod[1], m_playMethod[2], m_playMethod[3], m_playMethod[4]};
    // For a picture of at least 3840 by 2160 whose first value is 0 and third is 120, the first
    // three become 120, 120 and 240; the fourth passes as kept.
    if (width > 3839 && height > 2159 && values[0] == 0 && values[2] == 120) {
        values[0] = 120;
        values[1] = 120;
        values[2] = 240;
    }
    return PLAY_CALL(m_context, PLAY_SetPlayMethod, port, values[0], values[1], values[2], values[3]) != 0;
}

void CPlayMode::AttachPortCallbacks(int32_t port)
{
    void* self = static_cast<void*>(this);
    // The mode itself is the user value, which the static callbacks turn back into the mode.
    PLAY_CALL(m_context, PLAY_SetDataCallBack, port, &CPlayMode::DataCallBack, self);
    PLAY_CALL(m_context, PLAY_SetEncTypeChangeCallBackEx, port, &CPlayMode::EncTypeChangeCallBack, self);
    PLAY_CALL(m_context, PLAY_SetColor, port, m_color[0], m_color[1], m_color[2], m_color[3], m_color[4]);
}

void CPlayMode::ReleasePort()
{
    const int32_t port = m_port.load();
    // Every callback is removed before the port stops, so none runs into a port that is closing.
    PLAY_CALL(m_context, PLAY_RigisterDrawFun, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_SetVisibleDecodeCallBack, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_SetDemuxCallBack, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_SetDisplayCallBack, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_SetDataCallBack, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_SetEncTypeChangeCallBackEx, port, nullptr, nullptr);
    PLAY_CALL(m_context, PLAY_Stop, port);
    PLAY_CALL(m_context, PLAY_CloseStream, port);
    PLAY_CALL(m_context, PLAY_ResetSourceBuffer, port);
    // The port's picture is let go before its number returns to the library, which may hand that
    // number to another port.
    LetGoOfPortPicture();
    PLAY_CALL(m_context, PLAY_ReleasePort, port);
    // Port 0 marks no port for every method that reads m_port.
    m_port.store(0);
}

// ---- windows ----

void* CPlayMode::HandleOf(int winID)
{
    // Null when the window module service was not found at construction.
    return m_sorquin ? m_sorquin->GetWindowHandle(winID) : nullptr;
}

int CPlayMode::RegionOf(int winID)
{
    std::lock_guard<std::mutex> lock(m_regionLock);
    for (const auto& entry : m_regions) {
        if (entry.second == winID) {
            return entry.first;
        }
    }
    return -1;
}

PLAY_RECT CPlayMode::WholePictureRect()
{
    // {0, width, height, 0} as the player takes it for the whole picture.
    std::lock_guard<std::mutex> lock(m_frameLock);
    return PLAY_RECT{0, m_frameRecord.width, m_frameRecord.height, 0};
}

// The window lists and maps change under their locks; the window module and the player are
// called after the locks are released (the player waits for a running callback, which may
// take the window lock).
bool CPlayMode::AddWindow(int winID)
{
    {
        QWriteLocker lock(&m_windowLock);
        // A window already listed is refused without touching the player or the window module.
        if (std::find(m_windows.begin(), m_windows.end(), winID) != m_windows.end()) {
            return false;
        }
        m_windows.push_back(winID);
    }
    // A host-drawn mode only tells the window module the window now shows video; otherwise the
    // player draws into the window's handle through a display region.
    if (m_hostDraws) {
        if (m_sorquin) {
            m_sorquin->SetVideoState(winID, true);
        }
    } else {
        void* handle = HandleOf(winID);
        int region = -1;
        {
            std::lock_guard<std::mutex> regionLock(m_regionLock);
            // The first free region of the 64 is taken; with all taken, region stays -1 and goes
            // to the player as such.
            for (int candidate = 0; candidate < kRegionCount; ++candidate) {
                if (m_regions.find(candidate) == m_regions.end()) {
                    region = candidate;
                    m_regions[region] = winID;
                    break;
                }
            }
        }
        const PLAY_RECT rect = WholePictureRect();
        // The last argument 1 turns the region on; RemoveWindow passes 0 for the same region to
        // turn it off.
        PLAY_CALL(m_context, PLAY_SetDisplayRegion, m_port.load(), region, &rect, handle, 1);
    }
    Foundation::ConnectHostSignal(m_context, "frameDrawSignal", FrameDrawHandler(this, &CPlayMode::OnFrameDraw));
    return true;
}

bool CPlayMode::RemoveWindow(int winID)
{
    {
        QWriteLocker lock(&m_windowLock);
        // A window not listed answers false and changes nothing.
        auto found = std::find(m_windows.begin(), m_windows.end(), winID);
        if (found == m_windows.end()) {
            return false;
        }
        m_windows.erase(found);
    }
    {
        // Waits for a picture being handed over to the window, then clears it: the mode
        // shows nothing more there.
        std::lock_guard<std::mutex> show(m_showLock);
        if (m_sorquin) {
            m_sorquin->ShowFrame(winID, nullptr, 0, 1, nullptr);
        }
    }
    if (m_hostDraws) {
        if (m_sorquin) {
            m_sorquin->SetVideoState(winID, false);
        }
    } else {
        void* handle = HandleOf(winID);
        int region = -1;
        {
            std::lock_guard<std::mutex> regionLock(m_regionLock);
            for (auto it = m_regions.begin(); it != m_regions.end(); ++it) {
                if (it->second == winID) {
                    region = it->first;
                    // The region is freed for the next AddWindow.
                    m_regions.erase(it);
                    break;
                }
            }
        }
        const PLAY_RECT rect = WholePictureRect();
        PLAY_CALL(m_context, PLAY_SetDisplayRegion, m_port.load(), region, &rect, handle, 0);
    }
    std::lock_guard<std::mutex> regionLock(m_regionLock);
    m_zooms.erase(winID);
    // The player keeps drawing into the handle it was given until the port closes.
    if (!m_hostDraws && m_windowHandle != nullptr && HandleOf(winID) == m_windowHandle) {
        m_removedPlayerWindows.push_back(winID);
    }
    return true;
}

void CPlayMode::StopDrawing()
{
    const int32_t port = m_port.load();
    if (!m_hostDraws && m_windowHandle != nullptr && port != 0) {
        // Only a mode that gave the player a handle and has an open port calls the player here;
        // every mode then clears its removed windows.
        PLAY_CALL(m_context, PLAY_Play, port, nullptr);
    }
    ClearRemovedPlayerWindows();
}

void CPlayMode::ClearRemovedPlayerWindows()
{
    std::vector<int> windows;
    {
        std::lock_guard<std::mutex> lock(m_regionLock);
        // Swapped out under the lock, so ShowFrame runs without it.
        windows.swap(m_removedPlayerWindows);
    }
    for (int winID : windows) {
        // A window added back meanwhile shows this mode again and is not cleared.
        if (m_sorquin && !ContainsWindow(winID)) {
            m_sorquin->ShowFrame(winID, nullptr, 0, 1, nullptr);
        }
    }
}

bool CPlayMode::ContainsWindow(int winID)
{
    QReadLocker lock(&m_windowLock);
    return std::find(m_windows.begin(), m_windows.end(), winID) != m_windows.end();
}

int CPlayMode::WindowCount()
{
    QReadLocker lock(&m_windowLock);
    return static_cast<int>(m_windows.size());
}

std::vector<int> CPlayMode::GetWindows()
{
    QReadLocker lock(&m_windowLock);
    // A copy, so callers iterate with no lock held, as SetWindowsVideoState does.
    return m_windows;
}

void CPlayMode::SetWindowsVideoState(bool showsVideo)
{
    if (!m_sorquin) {
        return;
    }
    for (int winID : GetWindows()) {
        m_sorquin->SetVideoState(winID, showsVideo);
    }
}

PlayRect CPlayMode::SetWindowZoom(int winID, int left, int top, int right, int bottom)
{
    {
        std::lock_guard<std::mutex> lock(m_regionLock);
        // The rectangle is stored before any check, so it is remembered even when the zoom is
        // refused.
        m_zooms[winID] = PlayRect{left, top, right, bottom};
    }
    const PLAY_RECT size = WholePictureRect();
    // WholePictureRect carries the width in the second field and the height in the third.
    const int width = size.top;
    const int height = size.right;
    if (width == 0 || height == 0 || left < 0) {
        return kNoZoom;
    }
    PlayRect scaled{left, top, right, bottom};
    // Scaling needs right above left and bottom above top. Example: width 1920, left 2048, right
    // 6144 give a factor of 0.234375, left 480 and right 960 + 480 - 1 = 1439; the right and
    // bottom edges are inclusive.
    if (top >= 0 && right > left && bottom > top) {
        const float fx = static_cast<float>(width) / kZoomUnits;
        const float fy = static_cast<float>(height) / kZoomUnits;
        scaled.left = static_cast<int>(static_cast<float>(left) * fx);
        scaled.right = static_cast<int>(static_cast<float>(right - left) * fx) + scaled.left - 1;
        scaled.top = static_cast<int>(static_cast<float>(top) * fy);
        scaled.bottom = static_cast<int>(static_cast<float>(bottom - top) * fy) + scaled.top - 1;
    }
    if (top < 0 || scaled.right < scaled.left || scaled.bottom < scaled.top) {
        return kNoZoom;
    }
    // A host-drawn mode only answers the pixel rectangle; otherwise the player's display region is
    // set, and a refusal answers kNoZoom.
    if (!m_hostDraws) {
        const PLAY_RECT rect{scaled.left, scaled.top, scaled.right, scaled.bottom};
        if (PLAY_CALL(m_context, PLAY_SetDisplayRegion, m_port.load(), RegionOf(winID), &rect, HandleOf(winID), 1)
            == 0) {
            return kNoZoom;
        }
    }
    return scaled;
}

// ---- pending windows ----

void CPlayMode::AddPendingWindow(int winID)
{
    QMutexLocker lock(&m_pendingLock);
    // A window already pending is not added twice.
    if (std::find(m_pendingWindows.begin(), m_pendingWindows.end(), winID) == m_pendingWindows.end()) {
        m_pendingWindows.push_back(winID);
    }
}

void CPlayMode::RemovePendingWindow(int winID)
{
    QMutexLocker lock(&m_pendingLock);
    // Removes every entry for the window; a window not listed changes nothing.
    m_pendingWindows.erase(std::remove(m_pendingWindows.begin(), m_pendingWindows.end(), winID),
                           m_pendingWindows.end());
}

void CPlayMode::ClearPendingWindows()
{
    QMutexLocker lock(&m_pendingLock);
    m_pendingWindows.clear();
}

std::vector<int> CPlayMode::GetPendingWindows()
{
    QMutexLocker lock(&m_pendingLock);
    return m_pendingWindows;
}

// ---- audio ----

bool CPlayMode::SetAudio(int channel)
{
    const int32_t port = m_port.load();
    // Sound share is stopped first in every case, and that answer is what channel -2 returns.
    const bool stopped = PLAY_CALL(m_context, PLAY_StopSoundShare, port) != 0;
    {
        std::lock_guard<std::mutex> lock(m_audioLock);
        m_audio.channel = channel;
    }
    // Channel -2 only stops the sound; -1 turns every channel index on, and any other value turns
    // on only that index.
    if (channel == -2) {
        return stopped;
    }
    for (int i = 0; i < kAudioChannels; ++i) {
        const bool enable = channel == -1 || channel == i;
        PLAY_CALL(m_context, PLAY_ChooseAudio, port, i, enable ? 1 : 0);
    }
    return PLAY_CALL(m_context, PLAY_PlaySoundShare, port) != 0;
}

bool CPlayMode::SetVolume(int volume)
{
    // Volume is clamped to 0..100 and sent as -100..100: 75 gives 50, 0 gives -100.
    volume = std::clamp(volume, 0, 100);
    {
        std::lock_guard<std::mutex> lock(m_audioLock);
        m_audio.volume = volume;
    }
    return PLAY_CALL(m_context, PLAY_AdjustWaveAudio, m_port.load(), 2 * volume - 100) != 0;
}

PlayAudioState CPlayMode::GetAudioState()
{
    // The state is copied out under the lock, so the caller reads it without holding it.
    std::lock_guard<std::mutex> lock(m_audioLock);
    return m_audio;
}

}  // namespace Tolvane
