#include "videowindow.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "sorquin.h"

namespace Sorquin {

VideoWindow::VideoWindow(CSorquin* owner, int winID, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_winID(winID)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void VideoWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A frame line around the window, so the windows of a grid stand apart; the picture
    // fills what is inside it, black when there is none.
    QRect area = PictureArea();
    if (!area.contains(event->rect())) {
        const QRect whole = rect();
        const QColor line = QColor::fromRgb(kFrameColour);
        painter.fillRect(QRect(whole.left(), whole.top(), whole.width(), kFrameWidth), line);
        painter.fillRect(QRect(whole.left(), whole.bottom() - kFrameWidth + 1, whole.width(), kFrameWidth), line);
        painter.fillRect(QRect(whole.left(), whole.top(), kFrameWidth, whole.height()), line);
        painter.fillRect(QRect(whole.right() - kFrameWidth + 1, whole.top(), kFrameWidth, whole.height()), line);
    }
    // The picture is drawn where it lies, not copied; the lease keeps it from being reused
    // until the paint is over.
    CSorquin::PictureLease picture;
    if (!m_owner->LeasePicture(m_winID, &picture)) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // Pictures come at the size the window shows; one made before the window was resized is
    // stretched plainly until the next arrives.
    painter.drawImage(area, *picture.image);
    m_owner->RaiseFrameDraw(m_winID, picture.frameId, &painter, &area);
}

void VideoWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_owner->WindowClicked(m_winID);
    }
    QWidget::mousePressEvent(event);
}

}  // namespace Sorquin
