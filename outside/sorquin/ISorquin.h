#pragma once
// The video window module's interface, registered with the host under "class ISorquin".
//
// Video windows are widgets over the page's content widget, numbered from 0 row by row in
// the grid the page sets with the JSON method "setVideoWindowLayout". Each window owns a
// video sink (the window handle handed to the player library); what the sink or ShowFrame
// receives is copied and painted on the GUI thread. Every operation may be called from any
// thread unless its comment says otherwise.
//
// Host signals the module publishes, with the handler types to connect to them:
//   "frameDrawSignal"     SorquinFrameDrawHandler: (window id, frame id, QPainter*, QRect*),
//                         raised on the GUI thread from the paint event of a window that
//                         shows a picture, after the picture is drawn
//   "ViewNodeChange"      SorquinViewNodeHandler: (window id, 0 joined / 1 left the view)
//   "SwitchWndSignal"     SorquinSwitchWndHandler: (window id, 1) when a window is clicked
//   "DisConnectAllSignal" SorquinDisconnectAllHandler: the page's windows are all going away

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <foundation/FastDelegate.h>

#include "playsdk.h"

class QWidget;

// Why "ViewNodeChange" was raised.
enum __ViewListEvent {
    ViewNodeJoined = 0,
    ViewNodeLeft = 1,
};

using SorquinFrameDrawHandler = fastdelegate::FastDelegate4<long, long, void*, void*>;
using SorquinViewNodeHandler = fastdelegate::FastDelegate2<int, enum __ViewListEvent>;
using SorquinSwitchWndHandler = fastdelegate::FastDelegate2<int, int>;
using SorquinDisconnectAllHandler = fastdelegate::FastDelegate0<>;

// A window's video sink; GetWindowHandle answers a pointer to one.
using SorquinVideoSink = PLAY_VIDEO_SINK;

// Pixel format code of ShowFrame pictures: 32-bit 0xFFRRGGBB.
constexpr int32_t kSorquinFormatRgb32 = 7;

// What ShowFrame is told about its picture.
struct SorquinFrameInfo {
    int32_t width;
    int32_t height;
    int32_t format;     // kSorquinFormatRgb32 (0 is read as the same)
    int32_t frameRate;
    uint32_t frameId;   // the frame's identifier word, passed on by "frameDrawSignal"
};

// The decoded picture behind a window's shown picture, at its own size: a snapshot asks it
// once, off the drawing path. The window module drops it when the window's picture is
// replaced or cleared.
class SorquinPictureSource {
public:
    virtual ~SorquinPictureSource() = default;
    // Writes the picture as RGB32 (0xFFRRGGBB, rows width x 4 bytes apart) into *rgb32 and
    // sets its size; false when it has none now.
    virtual bool Draw(std::vector<uint8_t>* rgb32, int* width, int* height) = 0;
};

class ISorquin {
public:
    virtual ~ISorquin() = default;

    // --- called by the client's main window (GUI thread) ---
    // The widget under the tool bar strip; kept, not drawn on.
    virtual void SetBackgroundWidget(QWidget* widget) = 0;
    // The widget that holds the page's view; video windows become its children.
    virtual void SetContentWidget(QWidget* widget) = 0;
    // The page is switched or the client closes: "DisConnectAllSignal", then every window
    // leaves the view and is removed.
    virtual void ReleaseWindows() = 0;
    // The main window moved by (dx, dy).
    virtual void MoveWindows(int dx, int dy) = 0;
    // The page's view was activated, or the main window's state changed: the video
    // windows are put back above the view.
    virtual void ViewActivated() = 0;
    virtual void WindowStateChanged() = 0;

    // --- called by the play modes and services ---
    // True while the window exists in the page's grid.
    virtual bool IsWindowValid(int winID) = 0;
    // The window's video sink (a SorquinVideoSink*), or null for an unknown window. A sink
    // stays valid while this object lives, also after its window is removed; it then drops
    // what it receives.
    virtual void* GetWindowHandle(int winID) = 0;
    // Shows an RGB32 picture of info->width x info->height pixels (stride width x 4) in the
    // window, scaled to the size the window shows; the picture is kept at its own size for
    // the window's snapshots. A null picture clears the window. False for an unknown window, a missing
    // description or a buffer smaller than the picture.
    virtual bool ShowFrame(int winID, const unsigned char* rgb32, long size, int count,
                           const SorquinFrameInfo* info) = 0;
    // Host drawing without a copy: lends the window's next picture for a decoded picture of
    // width x height pixels; the lent picture has the size the window shows (what its paint
    // fills), to be filled whole, scaled, and handed back with EndFrame, which shows it when
    // written (picture->frameId goes on with "frameDrawSignal"). source, when given, draws the
    // decoded picture at its own size for the window's snapshots. False when the window lends
    // none now: ShowFrame then.
    virtual bool BeginFrame(int winID, int width, int height, PLAY_SINK_PICTURE* picture)
    {
        (void)winID, (void)width, (void)height, (void)picture;
        return false;
    }
    virtual void EndFrame(int winID, const PLAY_SINK_PICTURE* picture, bool written,
                          std::shared_ptr<SorquinPictureSource> source = nullptr)
    {
        (void)winID, (void)picture, (void)written, (void)source;
    }
    // Whether the window shows video; false also clears its picture.
    virtual void SetVideoState(int winID, bool showsVideo) = 0;
    // Whether the window draws overlays (its paint event raises "frameDrawSignal" either way).
    // A window without them may show its pictures without a paint (on X11, put by the player's
    // thread straight into its native picture area); with them, every picture is painted.
    virtual void SetOverlayState(int winID, bool drawsOverlays) = 0;
    // Snapshots hold the window's last picture at its own size (the decoded picture's, in host
    // drawing), not the size it is shown at.
    // Writes the window's last picture to element["fileName"] in element["format"] ("jpg",
    // "jpeg", "bmp" or "png"; "jpg" when absent) at element["quality"] (0-100, default 100).
    virtual bool SaveSnapshot(int winID, Json::Value element) = 0;
    // The window's last picture as "data:image/png;base64,..."; empty when it has none.
    virtual std::string GetSnapshotData(int winID) = 0;
    // The window's widget, or null. Use it on the GUI thread only.
    virtual QWidget* GetWindowWidget(int winID) = 0;
};
