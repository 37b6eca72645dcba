#pragma once
// The base of every play mode: one player port shown in a list of video windows, with
// display regions and zoom, audio share and volume, the player's decode, data, demux and
// picture-size callbacks, the last frame's record, RGB32 conversion when the host draws,
// traffic statistics and the mode's signals. A subclass opens the stream, sets the port
// and registers the callbacks below with the mode as user value.
//
// Threads: the player's callbacks run on the port's thread, the data sink on the device
// library's, the frame-decoded signal on a pool thread, the rest on the callers' threads.
// The window list has its read-write lock; frame record, picture size and converted frames
// share the frame lock; regions and zoom rectangles the region lock. No lock is held while
// a signal's handlers run.
//
// Lifetime: the mode is held by std::shared_ptr, made with MakePlayMode (or taken over by
// the player manager when it is given one nobody shares yet). Its owner (the control that
// starts it, then the player manager, then the close of a retired mode) holds one share;
// whoever uses it past a lock that keeps it filed (a control calling out to the device, the
// frame-decoded pool task, a service detaching its handlers) holds another, taken with RefOf
// (or a weak one, locked when it runs). The last share to go has the mode deleted on the
// module's closing threads: nothing waits for another holder.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QMutex>
#include <QReadWriteLock>

#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>
#include <foundation/Mutex.h>
#include <foundation/SharedPtr.h>
#include <foundation/Signal.h>

#include <tolvane/IDevice.h>
#include <tolvane/IPlayMode.h>

#include <play/playsdk.h>

#include "playmoderetire.h"
#include "rgb32convert.h"

class SorquinPictureSource;

class ISorquin;

namespace Tolvane {

class CPortPicture;
class CStreamFeed;
class CPlayMode;

// A reference that keeps a play mode undeleted while held.
using PlayModeRef = std::shared_ptr<CPlayMode>;

// The deleter of every shared play mode: the delete goes to the module's closing threads
// (playmoderetire.cpp), as the last holder may be under locks of its own and a mode still
// open waits for its port as it goes.
struct PlayModeDeleter {
    void operator()(IPlayMode* mode) const;
};

// A new mode of this module, shared.
template <class Mode, class... Args>
std::shared_ptr<Mode> MakePlayMode(Args&&... args)
{
    return std::shared_ptr<Mode>(new Mode(std::forward<Args>(args)...), PlayModeDeleter());
}

class CPlayMode : public IPlayMode, public std::enable_shared_from_this<CPlayMode> {
public:
    // Number of display regions of a port.
    static constexpr int kRegionCount = 64;
    // Source buffer of a port opened for a stream, in bytes.
    static constexpr int32_t kStreamBufferSize = 15360000;

    CPlayMode(HostContext* context, void* windowHandle, bool hardwareDecoding);
    ~CPlayMode() override;
    CPlayMode(const CPlayMode&) = delete;
    CPlayMode& operator=(const CPlayMode&) = delete;

    // IPlayMode
    bool IsOpen() override { return m_open.load(); }
    playStatus GetPlayStatus() override { return m_status.load(); }
    IDevice* GetDevice() override { return Device().get(); }
    int GetPort() override { return m_port.load(); }
    int GetChannel() override { return m_channel.load(); }
    int GetSlaveChannel() override { return m_slaveChannel.load(); }
    void SetSlaveChannel(int slaveChannel) override { m_slaveChannel.store(slaveChannel); }
    int GetStreamType() override { return m_streamType.load(); }
    std::string GetStreamTypeName() override;
    int GetProtocol() override { return m_protocol.load(); }
    std::string GetEncodeTypeName() override;
    int GetFrameRate() override { return m_frameRate.load(); }

    bool AttachFrameDraw(const FrameDrawHandler& handler) override;
    bool AttachStreamData(const StreamDataHandler& handler) override;
    bool AttachPictureSize(const PictureSizeHandler& handler) override;
    bool AttachClosing(const ClosingHandler& handler) override;
    bool AttachSixValue(const SixValueHandler& handler) override;
    bool AttachFrameDecoded(const FrameDecodedHandler& handler) override;
    bool AttachStatus(const StatusHandler& handler) override;
    bool AttachDraw(const DrawHandler& handler) override;
    bool DetachFrameDraw(const FrameDrawHandler& handler) override;
    bool DetachStreamData(const StreamDataHandler& handler) override;
    bool DetachPictureSize(const PictureSizeHandler& handler) override;
    bool DetachSixValue(const SixValueHandler& handler) override;
    bool DetachFrameDecoded(const FrameDecodedHandler& handler) override;
    bool DetachStatus(const StatusHandler& handler) override;
    bool DetachDraw(const DrawHandler& handler) override;

    bool SetTag(int tag) override;
    bool GetStreamNumbering() override { return m_streamNumbering.load(); }
    bool ChooseFrame(int value) override;
    int GetModeValue() override { return 0; }

    bool AddWindow(int winID) override;
    bool RemoveWindow(int winID) override;
    bool ContainsWindow(int winID) override;
    int WindowCount() override;
    std::vector<int> GetWindows() override;
    QReadWriteLock* GetWindowLock() override { return &m_windowLock; }

    bool SetAudio(int channel) override;
    bool SetVolume(int volume) override;
    PlayAudioState GetAudioState() override;
    bool GetFrameRecord(PlayFrameRecord* dest, int flag) override;

    void AddPendingWindow(int winID) override;
    void RemovePendingWindow(int winID) override;
    void ClearPendingWindows() override;
    std::vector<int> GetPendingWindows() override;
    QMutex* GetPendingLock() override { return &m_pendingLock; }

    PlayRect SetWindowZoom(int winID, int left, int top, int right, int bottom) override;

    // The device of the open stream, null without one; the mode holds a share of it from the
    // open until Reset, so a stop made with it finds the device whole.
    std::shared_ptr<IDevice> Device() const { return std::atomic_load(&m_device); }

    // The module's threads this mode queues on; whole for as long as the mode is.
    const std::shared_ptr<ModeThreads>& Threads() const { return m_threads; }

    // Stops the device stream through the device. A stream the device could not stop runs on
    // into its feed, which the device holds until the stream has ended.
    static void StopDeviceStream(IDevice* device, long handle, bool (IDevice::*stop)(long));

    // Stops the player drawing into the window whose handle it was given and clears the
    // windows removed meanwhile; waits for a picture being handed over, never for a decode.
    // For a mode that shows in no window any more and is about to close.
    void StopDrawing();

    // Back to the defaults; the window list, the signals and what the constructor was given
    // stay.
    virtual void Reset();
    // Total bytes received on the stream; 0 here.
    virtual long GetStatiscFlux() { return 0; }

    // Takes a traffic sample (only while open) and answers the bitrate in kbit/s over the
    // kept samples; 0 without a last block or a time span.
    long SampleBitrate();

    bool HostDraws() const { return m_hostDraws; }
    void* WindowHandle() const { return m_windowHandle; }

    // The player's callbacks; the user value is the mode.
    static void DemuxCallBack(int32_t port, const uint8_t* packet, int32_t length, const PLAY_DEMUX_INFO* info,
                              void* reserved, void* user);
    static void VisibleDecodeCallBack(int32_t port, const FRAME_DECODE_INFO* picture, const FRAME_INFO_EX* frame,
                                      void* user);
    static void DataCallBack(const uint8_t* data, int32_t length, void* user);
    static void EncTypeChangeCallBack(int32_t port, void* user, int32_t width, int32_t height);

protected:
    // The most derived destructor calls this first: the window module's paints are relayed
    // to the mode no more (one being relayed is waited for). Safe to call more than once.
    void DisconnectFrameDraw();

    // Applies the play method to the open port; the library's answer.
    bool ApplyPlayMethod();
    // Registers the data and encoding-change callbacks on the opened port and sets its colours.
    void AttachPortCallbacks(int32_t port);
    // Removes the player's callbacks, stops the port and gives it back to the library, in the
    // player's order; port 0 afterwards.
    void ReleasePort();
    // The windows' snapshots read the port no more; called before the port is released.
    void LetGoOfPortPicture();

    void EmitStatus(playStatus status);
    void EmitPictureSize(long width, long height);
    void EmitClosing();
    // Tells the window module each window shows no video (host-draws or not).
    void SetWindowsVideoState(bool showsVideo);
    // Clears the removed windows the player drew into through the handle given to it; call
    // once the port has stopped drawing.
    void ClearRemovedPlayerWindows();

    // The feed of the open device stream, null without one (see streamfeed.h).
    std::shared_ptr<CStreamFeed> Feed();
    void SetFeed(std::shared_ptr<CStreamFeed> feed);
    // Takes the port back from the stream's feed and lets go of it; the feed let go of.
    std::shared_ptr<CStreamFeed> DropFeed();
    // Size of the last block the stream brought; 0 before any.
    virtual uint32_t LastBlockSize();
    // The clock of the traffic samples, in milliseconds.
    virtual int64_t TrafficClockMs();

    // The host as this mode and its streams' feeds share it: whole for as long as a port or
    // stream left running at a teardown's deadline may call back; m_context is its record.
    const Foundation::SharedHostContext m_host;
    // The module's threads, whole for as long as the mode is (see ShareModeThreads).
    const std::shared_ptr<ModeThreads> m_threads;
    HostContext* const m_context;
    // Holds a share of the device for the stream opened on it (a device nobody shares is
    // borrowed: its owner keeps it past the mode); null lets go of it.
    void SetDevice(IDevice* device);
    std::atomic<int32_t> m_port{0};
    std::atomic<bool> m_open{false};
    std::atomic<playStatus> m_status{StatusClosed};
    int m_color[5] = {0, 64, 64, 64, 64};
    std::atomic<int> m_protocol{-1};
    std::atomic<int> m_channel{-1};
    std::atomic<int> m_slaveChannel{-1};
    std::atomic<int> m_streamType{-1};
    std::atomic<bool> m_streamNumbering{false};
    int m_playMethod[5] = {3, 0, 0, 0, 0};
    int m_engine[2] = {0, 3};
    Foundation::CSharedPtr<ISorquin> m_sorquin;

private:
    struct TrafficSample {
        int64_t bytes;
        int64_t timeMs;
    };
    struct ConvertedFrame {
        std::unique_ptr<uint8_t[]> buffer;
        size_t size;
        int32_t width;
        int32_t height;
        uint32_t frameId;
    };

    void OnFrameDraw(long winID, long frameId, void* painter, void* rect);
    void OnDemux(const PLAY_DEMUX_INFO* info);
    void OnDecoded(const FRAME_DECODE_INFO* picture, const FRAME_INFO_EX* frame);
    void OnPictureSize(int32_t width, int32_t height);
    // Converts the picture into a reused or new buffer kept in the converted-frame list;
    // null when it cannot. Under the frame lock.
    const ConvertedFrame* ConvertLocked(const FRAME_DECODE_INFO* picture, uint32_t frameId);
    // Host drawing into the window's own picture: the conversion is written into it at the
    // size the window shows, the port's picture source behind it for snapshots at the
    // picture's own size. False when the window lends none. Under the show lock.
    bool DrawInto(int winID, const FRAME_DECODE_INFO* picture, uint32_t frameId);
    void EmitFrameDecodedLater();
    // The window's native handle from the window module; null without one.
    void* HandleOf(int winID);
    int RegionOf(int winID);
    PLAY_RECT WholePictureRect();

    bool m_hostDraws;
    void* m_windowHandle;
    bool m_hardwareDecoding;

    std::mutex m_trafficLock;
    std::deque<TrafficSample> m_traffic;

    // Signals, each with its own lock.
    Foundation::CMutex m_drawLock, m_statusLock, m_sixValueLock, m_frameDecodedLock, m_closingLock,
        m_pictureSizeLock, m_streamDataLock, m_frameDrawLock;
    Foundation::CSignal3<int, long, void*, Foundation::CMutex> m_drawSignal;
    Foundation::CSignal2<IPlayMode*, playStatus, Foundation::CMutex> m_statusSignal;
    Foundation::CSignal6<IPlayMode*, char*, long, long, long, void*, Foundation::CMutex> m_sixValueSignal;
    Foundation::CSignal2<IPlayMode*, long, Foundation::CMutex> m_frameDecodedSignal;
    Foundation::CSignal1<const IPlayMode&, Foundation::CMutex> m_closingSignal;
    Foundation::CSignal3<IPlayMode*, long, long, Foundation::CMutex> m_pictureSizeSignal;
    Foundation::CSignal3<IPlayMode*, char*, long, Foundation::CMutex> m_streamDataSignal;
    Foundation::CSignal4<long, long, void*, void*, Foundation::CMutex> m_frameDrawSignal;

    std::atomic<int> m_encodeType{0};
    std::atomic<int> m_frameRate{0};
    std::atomic<int> m_tag{0};
    std::atomic<int> m_chosenFrame{0};

    QReadWriteLock m_windowLock;
    std::vector<int> m_windows;
    // Held while host-drawn pictures go to the windows; a leaf but for the window lock's read.
    std::mutex m_showLock;
    // Under the show lock: a converter per window drawn into (each at its window's size), and
    // what the windows' snapshots read the port's last picture through (told when the port
    // goes, so a window not yet cleared never reads the picture of a port that took its number).
    std::map<int, std::unique_ptr<CRGB32Convert>> m_drawConverters;
    std::shared_ptr<CPortPicture> m_pictureSource;

    std::mutex m_audioLock;
    PlayAudioState m_audio;

    std::mutex m_frameLock;
    PlayFrameRecord m_frameRecord;
    uint16_t m_frameStamp = 0;
    std::deque<ConvertedFrame> m_converted;
    CRGB32Convert m_converter;

    QMutex m_pendingLock;
    std::vector<int> m_pendingWindows;

    std::mutex m_regionLock;
    std::map<int, int> m_regions;     // region -> window id
    std::map<int, PlayRect> m_zooms;  // window id -> rectangle in 8192 units
    std::vector<int> m_removedPlayerWindows;

    std::mutex m_feedLock;  // a leaf
    std::shared_ptr<CStreamFeed> m_feed;

    std::shared_ptr<IDevice> m_device;  // read and written with std::atomic_load/store only
};

// A share of the mode when it is a shared play mode of this module, else null. The caller
// must know the mode undeleted while it asks (filed where it looked it up, under that lock).
PlayModeRef RefOf(IPlayMode* mode);

}  // namespace Tolvane
