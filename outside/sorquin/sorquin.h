#pragma once
// The window module's service: the page's grid of video windows, their sinks and pictures,
// the published host signals and the JSON method "setVideoWindowLayout".
//
// The window table lives under one mutex and may be read and changed from any thread; the
// widgets live on the GUI thread (the thread of the application object) and follow the
// table through queued calls. No lock is held while a host signal is raised.
//
// Each window draws from a few picture buffers that are reused from picture to picture: a
// producer (a player's thread) is lent a buffer that is neither the one shown nor one being
// read, writes it without the lock and then makes it the one shown; a reader (the paint
// event, a snapshot) holds the shown buffer through a PictureLease, so no producer writes it
// meanwhile. Nothing is allocated per picture; a buffer is made again only when the size of
// the pictures changes.
//
// On X11 a window that draws nothing over its pictures (no overlays) gets each picture put
// straight into its native picture area by the producer's thread (ScreenPut); the buffer is
// then held until the X server has read it. Any other window, any other platform, a picture
// not of the area's size, or a put that fails goes through the widget's paint event.
//
// The puts and the toolkit's paints reach the X server on two connections, which it serves in
// no set order, so the two take turns at a native area: after the toolkit painted it, puts
// wait until a round trip on the toolkit's connection shows that paint drawn; before the
// toolkit paints it, the puts sent to it are drawn first (a round trip on the puts' connection).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>

#include "ISorquin.h"
#include "lockedsignal.h"
#include "screenput.h"

class QPainter;

namespace Sorquin {

class VideoWindow;
class VideoSurface;

class CSorquin final : public QObject, public ISorquin {
public:
    static constexpr int kMaxWindows = 64;
    static constexpr int kMaxPictureSide = 8192;
    static constexpr int kMaxCoordinate = 32767;

    CSorquin(HostContext* context, const char* argument);
    ~CSorquin() override;

    // ISorquin
    void SetBackgroundWidget(QWidget* widget) override;
    void SetContentWidget(QWidget* widget) override;
    void ReleaseWindows() override;
    void MoveWindows(int dx, int dy) override;
    void ViewActivated() override;
    void WindowStateChanged() override;
    bool IsWindowValid(int winID) override;
    void* GetWindowHandle(int winID) override;
    bool ShowFrame(int winID, const unsigned char* rgb32, long size, int count,
                   const SorquinFrameInfo* info) override;
    bool BeginFrame(int winID, int width, int height, PLAY_SINK_PICTURE* picture) override;
    void EndFrame(int winID, const PLAY_SINK_PICTURE* picture, bool written,
                  std::shared_ptr<SorquinPictureSource> source = nullptr) override;
    void SetVideoState(int winID, bool showsVideo) override;
    void SetOverlayState(int winID, bool drawsOverlays) override;
    bool SaveSnapshot(int winID, Json::Value element) override;
    std::string GetSnapshotData(int winID) override;
    QWidget* GetWindowWidget(int winID) override;

    // JSON method "setVideoWindowLayout": a grid of rows x columns windows filling the
    // rectangle (left, top, width, height) of the page. False, with nothing changed, for a
    // grid of no window or of more than kMaxWindows, an empty rectangle, or one with an
    // edge beyond +-kMaxCoordinate (the window system's 16-bit coordinates).
    bool SetVideoWindowLayout(int rows, int columns, int left, int top, int width, int height);

    static constexpr int kSlots = 4;  // shown, being painted, being written, and one spare

    // The window's shown picture, held against reuse while the lease lives.
    class PictureLease {
    public:
        PictureLease() = default;
        ~PictureLease();
        PictureLease(const PictureLease&) = delete;
        PictureLease& operator=(const PictureLease&) = delete;

        const QImage* image = nullptr;
        uint32_t frameId = 0;
        // The picture at its own size when the shown one was scaled from it, else null.
        std::shared_ptr<SorquinPictureSource> source;

    private:
        friend class CSorquin;
        CSorquin* m_owner = nullptr;
        int m_winID = -1;
        int m_slot = -1;
    };

    // Lends a buffer for the window's next picture (one of width x height pixels), of the
    // size the window shows: its area inside the frame line, in device pixels. False for an
    // unknown window or when every buffer is in use (the picture is then skipped); buffers
    // the X server still reads are waited for, a round trip at most.
    bool BeginPicture(int winID, int width, int height, PLAY_SINK_PICTURE* picture);
    // Gives the buffer back; a written one becomes the window's picture, with source (when
    // given) behind it for snapshots.
    void EndPicture(int winID, const PLAY_SINK_PICTURE& picture, bool written, uint32_t frameId,
                    std::shared_ptr<SorquinPictureSource> source = nullptr);
    // The size BeginPicture lends for the window now; empty for an unknown window.
    QSize ShownSize(int winID) const;

    // For the window widgets (GUI thread) and snapshots: false when the window shows nothing.
    bool LeasePicture(int winID, PictureLease* lease);
    void RaiseFrameDraw(int winID, uint32_t frameId, QPainter* painter, QRect* rect);
    void WindowClicked(int winID);
    // A window's native picture area was shown, hidden or resized (GUI thread).
    void SurfaceChanged(int winID, VideoSurface* surface);
    // The toolkit is about to paint the window's native picture area (GUI thread): the puts
    // sent to it are drawn first, and none is sent until the paint is known drawn.
    void SurfacePainting(int winID);

    // Deletes the object on the GUI thread: at once when called there (or when there is no
    // application object), else later from the GUI thread's event loop.
    static void Release(ISorquin* object);

private:
    struct Window {
        QRect geometry;
        bool showsVideo = true;
        bool drawsOverlays = false;
        qreal pixelRatio = 1;  // of its widget
        VideoWindow* widget = nullptr;
        // Its native picture area while shown (X11), else 0; and that area's size.
        uint32_t surface = 0;
        QSize surfaceSize;
        // The toolkit painted the area after the last round trip on its connection: a put now
        // could be drawn before that paint, so the pictures go through the paint event.
        bool toolkitPainted = true;
    };
    struct Slot {
        std::unique_ptr<PictureMemory> memory;
        QImage image;  // over memory, rows padded to 64 bytes, one spare row after them
        int readers = 0;
        bool writing = false;
        bool putting = false;  // the X server is reading it
        std::shared_ptr<SorquinPictureSource> source;  // of the picture written here
    };
    // A window's sink and picture buffers, kept for the object's life under their window's
    // number; the buffers are freed while the window is away.
    struct Screen {
        SorquinVideoSink sink;
        CSorquin* owner = nullptr;
        int winID = 0;
        Slot buffers[kSlots];
        int shown = -1;
        uint32_t frameId = 0;
    };

    static void SinkDraw(void* user, const uint8_t* rgb32, int32_t width, int32_t height, int32_t stride);
    static int32_t SinkBegin(void* user, int32_t width, int32_t height, PLAY_SINK_PICTURE* picture);
    static void SinkEnd(void* user, PLAY_SINK_PICTURE* picture, int32_t written);

    // A copy of an RGB32 picture into the window's next buffer, scaled to the size the window
    // shows, every pixel made opaque; keepWhole keeps the picture at its own size for
    // snapshots when it was scaled.
    bool CopyPicture(int winID, const uint8_t* rgb32, int width, int height, int64_t stride, uint32_t frameId,
                     bool keepWhole);
    QSize ShownSizeLocked(const Window& window) const;
    // A snapshot's picture: the window's at its own size. False when it shows none.
    bool SnapshotImage(int winID, QImage* image);
    void ReturnPicture(int winID, int slot);
    // Whether the window's new picture in slot may be put straight into its native area.
    // One try of BeginPicture; serverReads tells whether a buffer is held only by a put.
    bool BeginPictureOnce(int winID, PLAY_SINK_PICTURE* picture, bool* serverReads);
    bool PutsDirectlyLocked(const Window& window, const Slot& slot) const;
    ScreenPut* OpenScreenPut();
    // Lets go of the buffers the X server has finished reading; a failed put's window is
    // painted instead.
    void CollectPuts();
    void FreeMemoryLocked(Slot& slot);
    void ClearPictureLocked(Screen& screen);
    void TrimLocked(Screen& screen);
    // Asks the GUI thread to repaint the window's picture area; the windows asked for before
    // it comes share one queued call.
    void RequestRepaint(int winID);
    void RepaintPending();
    void RequestSync();
    void SyncWidgets();
    void RaiseWidgets();
    // Once every paint the toolkit has sent is drawn, the native areas take puts again.
    void FenceToolkit();
    bool OnGuiThread() const;

    HostContext* m_context;

    mutable std::mutex m_mutex;
    std::map<int, Window> m_windows;
    std::map<int, std::unique_ptr<Screen>> m_screens;  // kept for the object's life
    std::set<int> m_repaintPending;
    bool m_syncPending = false;
    bool m_fencePending = false;  // a paint awaits FenceToolkit, which is on its way

    // X11: picture memory is shared with the server, the windows' picture areas are native.
    bool m_nativeSurfaces = false;
    std::mutex m_putOpenMutex;
    bool m_putOpened = false;
    std::unique_ptr<ScreenPut> m_put;
    std::atomic<ScreenPut*> m_putReady{nullptr};
    std::atomic<bool> m_putMissing{false};  // no display to put to after all

    // GUI thread only.
    QPointer<QWidget> m_background;
    QPointer<QWidget> m_content;
    std::map<int, QPointer<VideoWindow>> m_widgets;

    LockedSignal<long, long, void*, void*> m_frameDraw;
    LockedSignal<int, enum __ViewListEvent> m_viewNodeChange;
    LockedSignal<int, int> m_switchWnd;
    LockedSignal<> m_disconnectAll;
    std::unique_ptr<Foundation::IComInterface> m_layoutMethod;
};

}  // namespace Sorquin
