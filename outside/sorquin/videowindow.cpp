#include "videowindow.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#ifdef SORQUIN_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "sorquin.h"

namespace Sorquin {

VideoWindow::VideoWindow(CSorquin* owner, int winID, QWidget* parent, bool nativeSurface)
    : QWidget(parent), m_owner(owner), m_winID(winID)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    if (nativeSurface) {
        m_surface = new VideoSurface(owner, winID, this);
        m_surface->setGeometry(PictureArea());
    }
}

void VideoWindow::UpdatePicture()
{
    if (m_surface != nullptr) {
        m_surface->update();
    } else {
        update(PictureArea());
    }
}

void VideoWindow::RepaintPicture()
{
    if (m_surface != nullptr) {
        m_surface->repaint();
    } else {
        repaint(PictureArea());
    }
}

void VideoWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A frame line around the window, so the windows of a grid stand apart; the picture
    // fills what is inside it, black when there is none.
    const QRect area = PictureArea();
    if (!area.contains(event->rect())) {
        const QRect whole = rect();
        const QColor line = QColor::fromRgb(kFrameColour);
        painter.fillRect(QRect(whole.left(), whole.top(), whole.width(), kFrameWidth), line);
        painter.fillRect(QRect(whole.left(), whole.bottom() - kFrameWidth + 1, whole.width(), kFrameWidth), line);
        painter.fillRect(QRect(whole.left(), whole.top(), kFrameWidth, whole.height()), line);
        painter.fillRect(QRect(whole.right() - kFrameWidth + 1, whole.top(), kFrameWidth, whole.height()), line);
    }
    if (m_surface == nullptr) {
        PaintPicture(&painter, area);
    }
}

void VideoWindow::PaintPicture(QPainter* painter, QRect area)
{
    // The picture is drawn where it lies, not copied; the lease keeps it from being reused
    // until the paint is over.
    CSorquin::PictureLease picture;
    if (!m_owner->LeasePicture(m_winID, &picture)) {
        painter->fillRect(area, Qt::black);
        return;
    }
    // Pictures come at the size the window shows; one made before the window was resized is
    // stretched plainly until the next arrives.
    painter->drawImage(area, *picture.image);
    m_owner->RaiseFrameDraw(m_winID, picture.frameId, painter, &area);
}

void VideoWindow::resizeEvent(QResizeEvent* event)
{
    if (m_surface != nullptr) {
        m_surface->setGeometry(PictureArea());
    }
    QWidget::resizeEvent(event);
}

void VideoWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_owner->WindowClicked(m_winID);
    }
    QWidget::mousePressEvent(event);
}

VideoSurface::VideoSurface(CSorquin* owner, int winID, VideoWindow* parent)
    : QWidget(parent), m_owner(owner), m_winID(winID), m_window(parent)
{
    // Native itself only: the window and the page around it stay drawn by the toolkit.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void VideoSurface::paintEvent(QPaintEvent*)
{
    m_owner->SurfacePainting(m_winID);
    QPainter painter(this);
    m_window->PaintPicture(&painter, rect());
}

void VideoSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_owner->SurfaceChanged(m_winID, this);
}

void VideoSurface::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_owner->SurfaceChanged(m_winID, this);
}

void VideoSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_owner->SurfaceChanged(m_winID, this);
}

bool VideoSurface::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
#ifdef SORQUIN_HAVE_XCB
    // What the server lost of the window is painted again with the newest picture; the
    // toolkit itself would bring back what it painted last.
    if (eventType == "xcb_generic_event_t" && message != nullptr
        && (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_EXPOSE) {
        update();
    }
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace Sorquin
