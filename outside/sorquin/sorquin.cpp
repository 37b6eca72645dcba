/*
 * Implements the video window module. It keeps a table of windows (geometry, native surface,
 * flags) and a table of Screens, each with a video sink and a set of picture buffers, all under
 * m_mutex and shared by producer threads and the GUI thread. A producer borrows a buffer with
 * BeginPicture (directly or through the sink callbacks), fills it at the size the window paints,
 * and gives it back with EndPicture. EndPicture makes it the shown picture, then either puts it
 * straight onto the window's native surface through ScreenPut or asks the GUI thread to repaint.
 * VideoWindow widgets are made and placed only on the GUI thread; snapshots lease the shown buffer
 * so it is not reused while copied.
 */
#include "sorquin.h"

#include <algorithm>
#include <new>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCursor>
#include <QPainter>
#include <QThread>

#include <foundation/FilePlace.h>
#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>

#include "videowindow.h"

namespace Sorquin {

namespace {

// Bytes between rows of a picture buffer: whole 64-byte lines, so converters that work on
// groups of pixels stay inside the buffer.
int64_t BufferStride(int width)
{
    // Rounds width x 4 bytes up to a multiple of 64: width 1000 gives 4000 bytes, rounded up to
    // 4032.
    return (int64_t(width) * 4 + 63) / 64 * 64;
}

bool PictureSizeOk(int width, int height)
{
    // Every picture size a producer hands in is checked here before any buffer is sized from it.
    return width > 0 && height > 0 && width <= CSorquin::kMaxPictureSide && height <= CSorquin::kMaxPictureSide;
}

// Qt's writer name for a snapshot format, or null when the format is not offered.
const char* WriterFormat(const std::string& format)
{
    // An empty or absent format means JPEG; the returned names are the ones Qt's image writers
    // take.
    if (format.empty() || format == "jpg" || format == "jpeg") {
        return "JPG";
    }
    if (format == "bmp") {
        return "BMP";
    }
    if (format == "png") {
        return "PNG";
    }
    return nullptr;
}

}  // namespace

// Moved to the application's thread, so queued invokeMethod calls and deleteLater run on the GUI
// thread.
CSorquin::CSorquin(HostContext* context, const char*) : m_context(context)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && thread() != app->thread()) {
        moveToThread(app->thread());
    }
#ifdef SORQUIN_HAVE_XCB
    // Direct puts are considered only for a GUI application on the xcb platform; ScreenPut itself
    // is opened later, by the first put.
    m_nativeSurfaces = qobject_cast<QGuiApplication*>(app) != nullptr && QGuiApplication::platformName() == "xcb";
#endif
    // Each signal is registered by the address of its member, the same address the destructor
    // passes to remove it.
    Foundation::AddHostSignal(m_context, "frameDrawSignal", &m_frameDraw);
    Foundation::AddHostSignal(m_context, "ViewNodeChange", &m_viewNodeChange);
    Foundation::AddHostSignal(m_context, "SwitchWndSignal", &m_switchWnd);
    Foundation::AddHostSignal(m_context, "DisConnectAllSignal", &m_disconnectAll);

    // The parameter names follow the order of SetVideoWindowLayout's arguments.
    static const char* const kLayoutParams[] = {"rows", "columns", "left", "top", "width", "height"};
    m_layoutMethod.reset(Foundation::MakeComMethod(this, &CSorquin::SetVideoWindowLayout, kLayoutParams));
    Foundation::RegisterHostMethod(m_context, "setVideoWindowLayout", m_layoutMethod.get());
}

CSorquin::~CSorquin()
{
    // The signals are removed before the widgets are deleted; a widget already destroyed leaves a
    // null QPointer, and deleting null does nothing.
    Foundation::RemoveHostSignal(m_context, "DisConnectAllSignal", &m_disconnectAll);
    Foundation::RemoveHostSignal(m_context, "SwitchWndSignal", &m_switchWnd);
    Foundation::RemoveHostSignal(m_context, "ViewNodeChange", &m_viewNodeChange);
    Foundation::RemoveHostSignal(m_context, "frameDrawSignal", &m_frameDraw);
    for (auto& entry : m_widgets) {
        delete entry.second.data();
    }
    m_widgets.clear();
}

// On the GUI thread the object is deleted at once; from any other thread deleteLater hands the
// deletion to the object's own thread, where its widgets live.
void CSorquin::Release(ISorquin* object)
{
    auto* sorquin = static_cast<CSorquin*>(object);
    if (sorquin == nullptr) {
        return;
    }
    if (sorquin->OnGuiThread()) {
        delete sorquin;
    } else {
        sorquin->deleteLater();
    }
}

bool CSorquin::OnGuiThread() const
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, every thread counts as the GUI thread.
    return app == nullptr || QThread::currentThread() == app->thread();
}

// --- client ---

void CSorquin::SetBackgroundWidget(QWidget* widget)
{
    m_background = widget;
}

// A new content widget drops every widget, which were children of the old one, and every surface
// id; SyncWidgets then rebuilds them under the new parent. Setting the same widget again changes
// nothing.
void CSorquin::SetContentWidget(QWidget* widget)
{
    if (m_content == widget) {
        return;
    }
    for (auto& entry : m_widgets) {
        delete entry.second.data();
    }
    m_widgets.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_windows) {
            // Cleared under the lock because producer threads read widget and surface there to
            // decide on direct puts.
            entry.second.widget = nullptr;
            entry.second.surface = 0;
        }
    }
    m_content = widget;
    SyncWidgets();
}

// Handlers hear DisConnectAllSignal before any window leaves. The windows are dropped under the
// lock, their pictures cleared and their idle buffers freed, and ViewNodeLeft is raised for each
// once the lock is let go. Screens and sinks remain.
void CSorquin::ReleaseWindows()
{
    m_disconnectAll.Emit();
    std::vector<int> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_windows) {
            left.push_back(entry.first);
        }
        m_windows.clear();
        for (auto& entry : m_screens) {
            ClearPictureLocked(*entry.second);
            TrimLocked(*entry.second);
        }
    }
    for (int winID : left) {
        m_viewNodeChange.Emit(winID, ViewNodeLeft);
    }
    // Deletes the widgets now on the GUI thread, else later from the queue.
    RequestSync();
}

void CSorquin::MoveWindows(int, int)
{
    // The windows are children of the content widget and move with it.
}

void CSorquin::ViewActivated()
{
    RaiseWidgets();
}

void CSorquin::WindowStateChanged()
{
    RaiseWidgets();
}

// --- layout ---

bool CSorquin::SetVideoWindowLayout(int rows, int columns, int left, int top, int width, int height)
{
    // Each side is bounded before the two are multiplied.
    if (rows < 1 || columns < 1 || rows > kMaxWindows || columns > kMaxWindows || rows * columns > kMaxWindows
        || width < 1 || height < 1) {
        return false;
    }
    // Edges are computed in 64 bits, so left + width cannot overflow int before it is tested.
    const auto onScreen = [](int64_t edge) { return edge >= -kMaxCoordinate && edge <= kMaxCoordinate; };
    if (!onScreen(left) || !onScreen(top) || !onScreen(int64_t(left) + width) || !onScreen(int64_t(top) + height)) {
        return false;
    }
    const int count = rows * columns;
    std::vector<int> leaving;
    std::vector<int> joining;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Windows beyond the new count leave: their pictures are cleared and their idle buffers
        // freed, while buffers still being written, put or leased stay until that use ends.
        for (auto it = m_windows.begin(); it != m_windows.end();) {
            if (it->first >= count) {
                leaving.push_back(it->first);
                it = m_windows.erase(it);
                auto screen = m_screens.find(leaving.back());
                if (screen != m_screens.end()) {
                    ClearPictureLocked(*screen->second);
                    TrimLocked(*screen->second);
                }
            } else {
                ++it;
            }
        }
        for (int winID = 0; winID < count; ++winID) {
            // Numbered row by row: with 3 columns, window 4 is at row 1, column 1.
            const int row = winID / columns;
            const int column = winID % columns;
            // Cells share the rectangle exactly: edges at left + i * width / columns.
            const int64_t x0 = left + int64_t(width) * column / columns;
            // For example, width 100 over 3 columns gives edges 0, 33, 66 and 100, so the cells
            // are 33, 33 and 34 wide.
            const int64_t x1 = left + int64_t(width) * (column + 1) / columns;
            const int64_t y0 = top + int64_t(height) * row / rows;
            const int64_t y1 = top + int64_t(height) * (row + 1) / rows;
            const QRect cell(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
            auto found = m_windows.find(winID);
            // A new id joins with default state; an existing window only moves and keeps its
            // picture and flags.
            if (found == m_windows.end()) {
                m_windows[winID].geometry = cell;
                joining.push_back(winID);
            } else {
                found->second.geometry = cell;
            }
            // Nothing here removes a Screen, so a sink handed out by GetWindowHandle stays valid
            // after its window leaves.
            if (m_screens.find(winID) == m_screens.end()) {
                auto screen = std::make_unique<Screen>();
                // The sink's callbacks get the Screen as their user pointer and reach this object
                // through screen->owner.
                screen->sink = SorquinVideoSink{&CSorquin::SinkDraw, screen.get(), &CSorquin::SinkBegin,
                                                &CSorquin::SinkEnd};
                screen->owner = this;
                screen->winID = winID;
                m_screens[winID] = std::move(screen);
            }
        }
    }
    // Raised after the lock is let go, leaving windows before joining ones, so handlers may call
    // back into the module.
    for (int winID : leaving) {
        m_viewNodeChange.Emit(winID, ViewNodeLeft);
    }
    for (int winID : joining) {
        m_viewNodeChange.Emit(winID, ViewNodeJoined);
    }
    RequestSync();
    return true;
}

// On the GUI thread the sync runs at once; from elsewhere one SyncWidgets is queued, and
// m_syncPending folds any further requests into it until it runs.
void CSorquin::RequestSync()
{
    if (OnGuiThread()) {
        SyncWidgets();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_syncPending) {
            return;
        }
        m_syncPending = true;
    }
    QMetaObject::invokeMethod(this, [this] { SyncWidgets(); }, Qt::QueuedConnection);
}

// Runs on the GUI thread: copies the wanted geometry under the lock, deletes widgets whose window
// left or that are already gone, makes and places the rest, then writes the widget pointers and
// pixel ratios back into the table for other threads.
void CSorquin::SyncWidgets()
{
    std::map<int, QRect> wanted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the copy, so a request arriving after the copy queues another sync.
        m_syncPending = false;
        for (const auto& entry : m_windows) {
            wanted[entry.first] = entry.second.geometry;
        }
    }
    for (auto it = m_widgets.begin(); it != m_widgets.end();) {
        if (it->second.isNull() || wanted.find(it->first) == wanted.end()) {
            delete it->second.data();
            it = m_widgets.erase(it);
        } else {
            ++it;
        }
    }
    // Widgets need a content widget and a QApplication; without them every window is left with no
    // widget.
    const bool canShow = m_content != nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (canShow) {
        for (const auto& entry : wanted) {
            QPointer<VideoWindow>& widget = m_widgets[entry.first];
            if (widget.isNull()) {
                widget = new VideoWindow(this, entry.first, m_content, m_nativeSurfaces);
            }
            widget->setGeometry(entry.second);
            widget->show();
            widget->raise();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_windows) {
        auto found = m_widgets.find(entry.first);
        entry.second.widget = found != m_widgets.end() ? found->second.data() : nullptr;
        // The ratio is read here on the GUI thread, so producers can size pictures without
        // touching the widget.
        entry.second.pixelRatio = entry.second.widget != nullptr ? entry.second.widget->devicePixelRatioF() : 1;
        if (entry.second.widget == nullptr) {
            // A window without a widget cannot be put to, so its surface id is dropped.
            entry.second.surface = 0;
        }
    }
}

// Records the native window id of the widget's surface (0 while hidden) and its size in device
// pixels; calls from a surface that no longer belongs to the window's current widget are ignored.
void CSorquin::SurfaceChanged(int winID, VideoSurface* surface)
{
    auto widget = m_widgets.find(winID);
    if (surface == nullptr || widget == m_widgets.end() || widget->second.isNull()
        || surface->parentWidget() != widget->second.data()) {
        return;  // a widget on its way out
    }
    // internalWinId gives the surface's native X window id.
    const uint32_t id = surface->isVisible() ? uint32_t(surface->internalWinId()) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto window = m_windows.find(winID);
    if (window != m_windows.end()) {
        window->second.surface = id;
        window->second.surfaceSize = surface->size() * surface->devicePixelRatioF();
        // toolkitPainted stops direct puts until FenceToolkit finds the toolkit's paints have been
        // drawn.
        window->second.toolkitPainted = true;  // until its paint is known drawn
    }
}

// Called as a window paints: marks it painted by the toolkit, waits out this window's puts that
// the server may not have drawn yet, and queues at most one fence at a time.
void CSorquin::SurfacePainting(int winID)
{
    bool settle = false;
    bool fence = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto window = m_windows.find(winID);
        if (window == m_windows.end()) {
            return;
        }
        window->second.toolkitPainted = true;
        auto screen = m_screens.find(winID);
        if (screen != m_screens.end()) {
            // Any buffer of this window still being put counts, whether it is the shown one or
            // not.
            for (const Slot& slot : screen->second->buffers) {
                settle = settle || slot.putting;
            }
        }
        // Only a window whose next picture may be put needs to know when the paint is drawn.
        if (!m_fencePending && !window->second.drawsOverlays && window->second.pixelRatio == 1
            && !m_putMissing.load()) {
            m_fencePending = true;
            fence = true;
        }
    }
    // Null until OpenScreenPut has run, so no wait is done before the first put.
    ScreenPut* put = m_putReady.load();
    if (settle && put != nullptr) {
        // A put the server has not drawn yet could land over this paint.
        put->Sync();
        CollectPuts();
    }
    if (fence) {
        // Queued: it runs after the toolkit has sent the paint it is in (or sooner, from
        // RepaintPending, once its repaint is sent).
        QMetaObject::invokeMethod(this, [this] { FenceToolkit(); }, Qt::QueuedConnection);
    }
}

// Runs on the GUI thread; one fence covers every window, so all of their flags are cleared
// together.
void CSorquin::FenceToolkit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fencePending) {
            return;  // no paint since the last fence
        }
        m_fencePending = false;
    }
    // The toolkit asks the display where the pointer is and waits for the answer on its own
    // connection: once it is in, every paint the toolkit sent before has been drawn.
    QCursor::pos();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Past the round trip, every earlier paint is on screen, so direct puts may resume for every
    // window.
    for (auto& entry : m_windows) {
        entry.second.toolkitPainted = false;
    }
}

// Puts each live widget back above its siblings in the content widget.
void CSorquin::RaiseWidgets()
{
    for (auto& entry : m_widgets) {
        if (!entry.second.isNull()) {
            entry.second->raise();
        }
    }
}

// --- pictures ---

void CSorquin::SinkDraw(void* user, const uint8_t* rgb32, int32_t width, int32_t height, int32_t stride)
{
    // The sink's copying entry: checks the picture and a stride of at least width x 4 bytes, then
    // copies it into a buffer of the window with frame id 0.
    auto* screen = static_cast<Screen*>(user);
    if (screen == nullptr || screen->owner == nullptr || rgb32 == nullptr || !PictureSizeOk(width, height)
        || int64_t(stride) < int64_t(width) * 4) {
        return;
    }
    // The player takes its snapshots itself: the window keeps only what it shows.
    screen->owner->CopyPicture(screen->winID, rgb32, width, height, stride, 0, false);
}

// Returns 1 when a buffer was lent, 0 otherwise.
int32_t CSorquin::SinkBegin(void* user, int32_t width, int32_t height, PLAY_SINK_PICTURE* picture)
{
    auto* screen = static_cast<Screen*>(user);
    if (screen == nullptr || screen->owner == nullptr || picture == nullptr) {
        return 0;
    }
    return screen->owner->BeginPicture(screen->winID, width, height, picture) ? 1 : 0;
}

// Any nonzero written counts as written.
void CSorquin::SinkEnd(void* user, PLAY_SINK_PICTURE* picture, int32_t written)
{
    auto* screen = static_cast<Screen*>(user);
    if (screen != nullptr && screen->owner != nullptr && picture != nullptr) {
        screen->owner->EndPicture(screen->winID, *picture, written != 0, picture->frameId);
    }
}

QSize CSorquin::ShownSizeLocked(const Window& window) const
{
    // The widget paints the picture over the window less its frame line.
    const QRect area = window.geometry.adjusted(VideoWindow::kFrameWidth, VideoWindow::kFrameWidth,
                                                -VideoWindow::kFrameWidth, -VideoWindow::kFrameWidth);
    const qreal ratio = window.pixelRatio;
    return QSize(std::max(1, std::min(kMaxPictureSide, int(area.width() * ratio))),
                 std::max(1, std::min(kMaxPictureSide, int(area.height() * ratio))));
}

QSize CSorquin::ShownSize(int winID) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto window = m_windows.find(winID);
    return window != m_windows.end() ? ShownSizeLocked(window->second) : QSize();
}

// Collects finished puts first, so their buffers count as free. A failed attempt is followed by
// one Sync and a second attempt only when buffers still being read by the server caused the
// refusal.
bool CSorquin::BeginPicture(int winID, int width, int height, PLAY_SINK_PICTURE* picture)
{
    if (picture == nullptr || !PictureSizeOk(width, height)) {
        return false;
    }
    CollectPuts();
    // The second pass runs with waited true, so the loop ends after at most two attempts.
    for (bool waited = false;; waited = true) {
        bool serverReads = false;
        if (BeginPictureOnce(winID, picture, &serverReads)) {
            return true;
        }
        // Every free buffer is still read by the X server: a round trip has it draw them all,
        // rather than this picture (maybe the last for a while) be skipped.
        ScreenPut* put = m_putReady.load();
        if (waited || !serverReads || put == nullptr || !put->Sync()) {
            return false;
        }
        CollectPuts();
    }
}

// The lent buffer always has the window's shown size, whatever size the producer's picture is;
// serverReads reports whether a buffer being put was passed over.
bool CSorquin::BeginPictureOnce(int winID, PLAY_SINK_PICTURE* picture, bool* serverReads)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto window = m_windows.find(winID);
    auto found = m_screens.find(winID);
    if (window == m_windows.end() || found == m_screens.end()) {
        return false;  // a sink of a removed window drops what it gets
    }
    // Pictures are made at the size they are painted at, so a paint never scales.
    const QSize shown = ShownSizeLocked(window->second);
    const int width = shown.width();
    const int height = shown.height();
    Screen& screen = *found->second;
    int chosen = -1;
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = screen.buffers[i];
        // The shown buffer and any buffer being written, being put or leased to a snapshot are off
        // limits.
        if (i == screen.shown || slot.writing || slot.putting || slot.readers != 0) {
            *serverReads = *serverReads || (i != screen.shown && slot.putting);
            continue;
        }
        // A free buffer of the right size is taken at once, since it needs no new memory.
        if (slot.image.width() == width && slot.image.height() == height) {
            chosen = i;
            break;
        }
        // Else an empty buffer, else one of another size.
        if (chosen < 0 || (slot.memory == nullptr && screen.buffers[chosen].memory != nullptr)) {
            chosen = i;
        }
    }
    if (chosen < 0) {
        return false;
    }
    Slot& slot = screen.buffers[chosen];
    // A buffer of another size, or an empty one, gets new memory with one spare row after its
    // rows, shared with the server when native surfaces are in use. For example, 640 x 480 gives a
    // stride of 2560 and 2560 x 481 = 1,231,360 bytes.
    if (slot.image.width() != width || slot.image.height() != height) {
        FreeMemoryLocked(slot);
        const int64_t stride = BufferStride(width);
        auto memory = std::make_unique<PictureMemory>(size_t(stride) * size_t(height + 1), m_nativeSurfaces);
        // When allocation fails, the slot stays empty and nothing is lent.
        if (memory->Data() == nullptr) {
            return false;
        }
        slot.memory = std::move(memory);
        // The image wraps the memory without owning it; FreeMemoryLocked drops the image before
        // the memory.
        slot.image = QImage(slot.memory->Data(), width, height, int(stride), QImage::Format_RGB32);
    }
    slot.writing = true;
    // A snapshot source from this buffer's earlier picture no longer matches it.
    slot.source.reset();
    picture->rgb32 = slot.memory->Data();
    picture->width = width;
    picture->height = height;
    picture->stride = int32_t(slot.image.bytesPerLine());
    picture->slot = chosen;
    // frameId starts at 0; the producer sets it before giving the picture back.
    picture->frameId = 0;
    picture->roomy = 1;  // rows of whole 64-byte lines and a spare row after them
    return true;
}

// Takes back a lent buffer after checking it is the one lent: slot in range, being written, same
// memory. When it was written and the window still exists, it becomes the shown picture and is
// then either put straight to the window's surface or left to a repaint.
void CSorquin::EndPicture(int winID, const PLAY_SINK_PICTURE& picture, bool written, uint32_t frameId,
                          std::shared_ptr<SorquinPictureSource> source)
{
    // A put reads the memory after the lock is let go; putting keeps the buffer meanwhile.
    const PictureMemory* memory = nullptr;
    uint32_t surface = 0;
    QSize size;
    int stride = 0;
    Screen* screen = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_screens.find(winID);
        if (found == m_screens.end() || picture.slot < 0 || picture.slot >= kSlots) {
            return;
        }
        screen = found->second.get();
        Slot& slot = screen->buffers[picture.slot];
        if (!slot.writing || slot.memory == nullptr || picture.rgb32 != slot.memory->Data()) {
            return;  // not a buffer this window lent
        }
        slot.writing = false;
        auto window = m_windows.find(winID);
        // The window left while the buffer was out, so whatever can be freed now is freed.
        if (window == m_windows.end()) {
            TrimLocked(*screen);
            return;
        }
        // An unwritten buffer just returns to the free set, and the shown picture stays as it was.
        if (!written) {
            return;
        }
        screen->shown = picture.slot;
        screen->frameId = frameId;
        slot.source = std::move(source);
        // putting is set under the lock before the put goes out, so no producer is lent this
        // buffer while the server reads it.
        if (PutsDirectlyLocked(window->second, slot)) {
            slot.putting = true;
            memory = slot.memory.get();
            surface = window->second.surface;
            size = slot.image.size();
            stride = slot.image.bytesPerLine();
        }
    }
    if (memory != nullptr) {
        // The first direct put opens the connection; when it cannot open, m_putMissing stops every
        // later attempt.
        ScreenPut* put = OpenScreenPut();
        const bool sent = put != nullptr && put->Put(surface, *memory, stride, size.width(), size.height(), 0, 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = screen->buffers[picture.slot];
        // A put that did not go out frees the buffer at once, and the window gets a paint instead.
        if (!sent) {
            slot.putting = false;
        }
        auto window = m_windows.find(winID);
        // Still the picture to show, and shown this way: done. Else the window was cleared,
        // turned to overlays or moved to another surface meanwhile, and its paint follows
        // this put.
        if (sent && window != m_windows.end() && screen->shown == picture.slot
            && PutsDirectlyLocked(window->second, slot) && window->second.surface == surface) {
            // The put stands in for the paint; no repaint is asked for.
            return;
        }
    }
    // Reached for a shown picture that was not put, or whose put no longer shows it.
    RequestRepaint(winID);
}

// A direct put needs a visible native surface whose last toolkit paint is known drawn, no
// overlays, a pixel ratio of 1, a shared buffer of exactly the surface's size, and a connection
// not known missing or broken. A connection not yet opened (null) counts as usable.
bool CSorquin::PutsDirectlyLocked(const Window& window, const Slot& slot) const
{
    ScreenPut* put = m_putReady.load();
    return m_nativeSurfaces && !m_putMissing.load() && window.surface != 0 && !window.toolkitPainted
        && !window.drawsOverlays && window.pixelRatio == 1
        && slot.memory != nullptr && slot.memory->Descriptor() >= 0 && slot.image.size() == window.surfaceSize
        && (put == nullptr || !put->Broken());
}

// Opened once, lazily; m_putReady and m_putMissing publish the result to readers that do not take
// this lock.
ScreenPut* CSorquin::OpenScreenPut()
{
    std::lock_guard<std::mutex> lock(m_putOpenMutex);
    if (!m_putOpened) {
        m_putOpened = true;
        m_put = ScreenPut::Open();
        m_putReady.store(m_put.get());
        m_putMissing.store(m_put == nullptr);
    }
    return m_put.get();
}

// Turns ScreenPut's done and failed memory ids back into free buffers; a shown buffer whose put
// failed gets a repaint, and the freed buffers of a removed window are released.
void CSorquin::CollectPuts()
{
    ScreenPut* put = m_putReady.load();
    if (put == nullptr) {
        return;
    }
    std::vector<uint64_t> done;
    std::vector<uint64_t> failed;
    put->Collect(&done, &failed);
    if (done.empty() && failed.empty()) {
        return;
    }
    std::vector<int> repaint;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_screens) {
            Screen& screen = *entry.second;
            bool freed = false;
            for (int i = 0; i < kSlots; ++i) {
                Slot& slot = screen.buffers[i];
                if (!slot.putting || slot.memory == nullptr) {
                    continue;
                }
                const uint64_t id = slot.memory->Id();
                const bool wasDone = std::find(done.begin(), done.end(), id) != done.end();
                const bool hasFailed = std::find(failed.begin(), failed.end(), id) != failed.end();
                if (wasDone || hasFailed) {
                    slot.putting = false;
                    freed = true;
                }
                if (hasFailed && i == screen.shown) {
                    repaint.push_back(entry.first);
                }
            }
            if (freed && m_windows.find(entry.first) == m_windows.end()) {
                TrimLocked(screen);
            }
        }
    }
    for (int winID : repaint) {
        RequestRepaint(winID);
    }
}

// The image goes before the memory it wraps; ScreenPut is told about the memory, so its segment is
// detached at its next put.
void CSorquin::FreeMemoryLocked(Slot& slot)
{
    slot.image = QImage();
    if (slot.memory != nullptr) {
        ScreenPut* put = m_putReady.load();
        if (put != nullptr) {
            put->Forget(slot.memory->Id());
        }
        slot.memory.reset();
    }
}

namespace {

// A picture kept at its own size for snapshots, the window showing it scaled.
class KeptPicture final : public SorquinPictureSource {
public:
    // Holds an opaque copy of the picture at its own size; each Draw hands out a copy of the
    // pixels.
    KeptPicture(std::vector<uint8_t> pixels, int width, int height)
        : m_pixels(std::move(pixels)), m_width(width), m_height(height)
    {
    }
    bool Draw(std::vector<uint8_t>* rgb32, int* width, int* height) override
    {
        *rgb32 = m_pixels;
        *width = m_width;
        *height = m_height;
        return true;
    }

private:
    const std::vector<uint8_t> m_pixels;
    const int m_width;
    const int m_height;
};

// Copies width pixels of each row with the top byte forced to 0xff: 0x00112233 becomes 0xff112233.
void CopyOpaque(const uint8_t* from, int64_t fromStride, uint8_t* to, int64_t toStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const auto* __restrict source = reinterpret_cast<const uint32_t*>(from + fromStride * y);
        auto* __restrict row = reinterpret_cast<uint32_t*>(to + toStride * y);
        for (int x = 0; x < width; ++x) {
            row[x] = source[x] | 0xff000000u;
        }
    }
}

}  // namespace

// Copies a producer's picture into a lent buffer, directly when the sizes match, else scaled with
// smooth filtering on this thread. keepWhole also keeps an unscaled opaque copy as the snapshot
// source.
bool CSorquin::CopyPicture(int winID, const uint8_t* rgb32, int width, int height, int64_t stride, uint32_t frameId,
                           bool keepWhole)
{
    PLAY_SINK_PICTURE target{};
    if (!BeginPicture(winID, width, height, &target)) {
        return false;
    }
    // Same size: a single opaque copy is enough.
    if (target.width == width && target.height == height) {
        CopyOpaque(rgb32, stride, target.rgb32, target.stride, width, height);
        EndPicture(winID, target, true, frameId);
        return true;
    }
    std::shared_ptr<SorquinPictureSource> whole;
    if (keepWhole) {
        std::vector<uint8_t> pixels;
        // When the kept copy cannot be allocated, the buffer is handed back unwritten.
        try {
            pixels.resize(size_t(width) * size_t(height) * 4);
        } catch (const std::bad_alloc&) {
            EndPicture(winID, target, false, frameId);
            return false;
        }
        CopyOpaque(rgb32, stride, pixels.data(), int64_t(width) * 4, width, height);
        whole = std::make_shared<KeptPicture>(std::move(pixels), width, height);
    }
    const QImage from(rgb32, width, height, int(stride), QImage::Format_RGB32);
    {
        // Scaled here, on the producer's thread, so the paint draws it as it is.
        QImage to(target.rgb32, target.width, target.height, target.stride, QImage::Format_RGB32);
        QPainter painter(&to);
        // Source composition writes the scaled pixels as they are, with no blending over the
        // buffer's old contents.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, target.width, target.height), from);
    }
    // The scaled pixels get their top byte forced to 0xff as well.
    CopyOpaque(target.rgb32, target.stride, target.rgb32, target.stride, target.width, target.height);
    EndPicture(winID, target, true, frameId, std::move(whole));
    return true;
}

// For a valid window, a null picture clears it and repaints. Otherwise the description must be
// RGB32 (or 0) at an accepted size, and size must cover width x height x 4 bytes: 320 x 240 needs
// 307,200.
bool CSorquin::ShowFrame(int winID, const unsigned char* rgb32, long size, int, const SorquinFrameInfo* info)
{
    if (!IsWindowValid(winID)) {
        return false;
    }
    if (rgb32 == nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_screens.find(winID);
            if (found != m_screens.end()) {
                ClearPictureLocked(*found->second);
            }
        }
        RequestRepaint(winID);
        return true;
    }
    if (info == nullptr || !PictureSizeOk(info->width, info->height)
        || (info->format != kSorquinFormatRgb32 && info->format != 0)
        || int64_t(size) < int64_t(info->width) * info->height * 4) {
        return false;
    }
    // Rows are taken as width x 4 bytes apart, and keepWhole is true, so a snapshot of a scaled
    // window holds the picture's own size.
    return CopyPicture(winID, rgb32, info->width, info->height, int64_t(info->width) * 4, info->frameId, true);
}

// Host drawing shares BeginPicture with the sinks, so it lends the same buffers and follows the
// same rules.
bool CSorquin::BeginFrame(int winID, int width, int height, PLAY_SINK_PICTURE* picture)
{
    return BeginPicture(winID, width, height, picture);
}

void CSorquin::EndFrame(int winID, const PLAY_SINK_PICTURE* picture, bool written,
                        std::shared_ptr<SorquinPictureSource> source)
{
    if (picture != nullptr) {
        EndPicture(winID, *picture, written, picture->frameId, std::move(source));
    }
}

// No picture is shown afterwards; the buffers keep their memory for reuse.
void CSorquin::ClearPictureLocked(Screen& screen)
{
    screen.shown = -1;
    screen.frameId = 0;
    // What a source holds goes with the picture: a cleared window keeps nothing of a player.
    for (Slot& slot : screen.buffers) {
        slot.source.reset();
    }
}

// Frees every buffer that is not shown, written, put or leased. For a removed window, EndPicture,
// CollectPuts and ReturnPicture call this again as each use ends.
void CSorquin::TrimLocked(Screen& screen)
{
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = screen.buffers[i];
        if (i != screen.shown && !slot.writing && !slot.putting && slot.readers == 0) {
            FreeMemoryLocked(slot);
            slot.source.reset();
        }
    }
}

// Adds the window to the pending set and queues RepaintPending only when the set was empty.
void CSorquin::RequestRepaint(int winID)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool idle = m_repaintPending.empty();
        m_repaintPending.insert(winID);
        if (!idle) {
            return;  // the call on its way repaints this window too, with its newest picture
        }
    }
    QMetaObject::invokeMethod(this, [this] { RepaintPending(); }, Qt::QueuedConnection);
}

// Runs on the GUI thread: takes the whole pending set, marks every window's picture for update
// except the last one's, and repaints that last one at once.
void CSorquin::RepaintPending()
{
    std::set<int> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending.swap(m_repaintPending);
    }
    VideoWindow* last = nullptr;
    for (int winID : pending) {
        auto found = m_widgets.find(winID);
        if (found == m_widgets.end() || found->second.isNull()) {
            continue;
        }
        if (last != nullptr) {
            last->UpdatePicture();
        }
        last = found->second.data();
    }
    // Painted now rather than at the window's next update request: that paint takes the areas
    // marked above as well, so the new pictures reach the screen in one pass and one flush.
    if (last != nullptr) {
        last->RepaintPicture();
        // The paint has been sent: the next pictures need not wait for the queued fence.
        FenceToolkit();
    }
}

// Adds a reader to the shown buffer, so it is neither reused nor freed while the lease lives.
// Returns false for a lease already in use, an unknown window or no shown picture. lease->image
// stays valid only until the lease ends.
bool CSorquin::LeasePicture(int winID, PictureLease* lease)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_screens.find(winID);
    if (lease == nullptr || lease->m_owner != nullptr || m_windows.find(winID) == m_windows.end()
        || found == m_screens.end() || found->second->shown < 0) {
        return false;
    }
    Screen& screen = *found->second;
    Slot& slot = screen.buffers[screen.shown];
    ++slot.readers;
    lease->image = &slot.image;
    lease->frameId = screen.frameId;
    lease->source = slot.source;
    lease->m_owner = this;
    lease->m_winID = winID;
    lease->m_slot = screen.shown;
    return true;
}

// Drops the reader; when the window left meanwhile, its buffers are trimmed, since this one may
// now be free.
void CSorquin::ReturnPicture(int winID, int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_screens.find(winID);
    if (found == m_screens.end() || slot < 0 || slot >= kSlots) {
        return;
    }
    Screen& screen = *found->second;
    --screen.buffers[slot].readers;
    if (m_windows.find(winID) == m_windows.end()) {
        TrimLocked(screen);
    }
}

// A lease that was granted returns its reader as it goes.
CSorquin::PictureLease::~PictureLease()
{
    if (m_owner != nullptr) {
        m_owner->ReturnPicture(m_winID, m_slot);
    }
}

// The window and frame ids are passed as long, as the handler type takes them.
void CSorquin::RaiseFrameDraw(int winID, uint32_t frameId, QPainter* painter, QRect* rect)
{
    m_frameDraw.Emit(long(winID), long(frameId), painter, rect);
}

// Clicks on windows no longer in the grid raise nothing.
void CSorquin::WindowClicked(int winID)
{
    if (IsWindowValid(winID)) {
        m_switchWnd.Emit(winID, 1);
    }
}

// --- window state ---

bool CSorquin::IsWindowValid(int winID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows.find(winID) != m_windows.end();
}

// Answers only for a window in the grid, though a sink handed out earlier stays valid after its
// window leaves.
void* CSorquin::GetWindowHandle(int winID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_windows.find(winID) == m_windows.end()) {
        return nullptr;
    }
    auto found = m_screens.find(winID);
    return found != m_screens.end() ? &found->second->sink : nullptr;
}

// Turning video off clears any shown picture and repaints; turning it on changes only the flag.
void CSorquin::SetVideoState(int winID, bool showsVideo)
{
    bool cleared = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_windows.find(winID);
        if (found == m_windows.end()) {
            return;
        }
        found->second.showsVideo = showsVideo;
        auto screen = m_screens.find(winID);
        if (!showsVideo && screen != m_screens.end() && screen->second->shown >= 0) {
            ClearPictureLocked(*screen->second);
            cleared = true;
        }
    }
    if (cleared) {
        RequestRepaint(winID);
    }
}

// Read by PutsDirectlyLocked and SurfacePainting: with overlays, a window's later pictures go
// through the toolkit's paint.
void CSorquin::SetOverlayState(int winID, bool drawsOverlays)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(winID);
    if (found != m_windows.end()) {
        found->second.drawsOverlays = drawsOverlays;
    }
}

// The widget pointer is the one SyncWidgets last wrote into the table.
QWidget* CSorquin::GetWindowWidget(int winID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(winID);
    return found != m_windows.end() ? found->second.widget : nullptr;
}

// --- snapshots ---

bool CSorquin::SnapshotImage(int winID, QImage* image)
{
    // Prefers the source's drawing at its own size when it yields a valid size and enough bytes;
    // otherwise it copies the shown buffer.
    PictureLease picture;
    if (!LeasePicture(winID, &picture)) {
        return false;
    }
    if (picture.source) {
        // Drawn at its own size now, once, for this snapshot only; no lock is held.
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
        if (picture.source->Draw(&pixels, &width, &height) && PictureSizeOk(width, height)
            && pixels.size() >= size_t(width) * size_t(height) * 4) {
            *image = QImage(pixels.data(), width, height, width * 4, QImage::Format_RGB32).copy();
            return !image->isNull();
        }
    }
    // A detached copy: the lease ends with this call.
    *image = picture.image->copy();
    return !image->isNull();
}

// Reads fileName, format and quality; a quality that is not a number keeps 100, and a number is
// clamped to 0-100.
bool CSorquin::SaveSnapshot(int winID, Json::Value element)
{
    const Json::Value* name = Foundation::JsonFind(element, "fileName");
    const Json::Value* format = Foundation::JsonFind(element, "format");
    const Json::Value* quality = Foundation::JsonFind(element, "quality");
    const std::string fileName = name != nullptr ? Foundation::JsonStringOrEmpty(*name) : std::string();
    const char* writer = WriterFormat(format != nullptr ? Foundation::JsonStringOrEmpty(*format) : std::string());
    int level = 100;
    if (quality != nullptr && Foundation::JsonIsNumber(*quality)) {
        level = qBound(0, Foundation::JsonToInt(*quality), 100);
    }
    QImage image;
    // Fails without a file name, for an unknown format, or when the window has no picture.
    if (fileName.empty() || writer == nullptr || !SnapshotImage(winID, &image)) {
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encoded in memory first, so a failed encode writes no file.
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, writer, level)) {
        return false;
    }
    // Written beside the path and put in place whole: an entry at the path (the caller's
    // claim, or a link) is replaced, never written through.
    Foundation::PendingFile file;
    return file.OpenPath(fileName) &&
           file.Write(bytes.constData(), static_cast<size_t>(bytes.size())) && file.Commit(Foundation::Placing::Replace);
}

// The snapshot is encoded as PNG in memory and returned base64 behind the data URL prefix; any
// failure returns an empty string.
std::string CSorquin::GetSnapshotData(int winID)
{
    QImage image;
    if (!SnapshotImage(winID, &image)) {
        return std::string();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::string();
    }
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

}  // namespace Sorquin
