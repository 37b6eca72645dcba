#pragma once
// One video window: a frame line around it and, inside the line, its window's last picture
// stretched over the widget (black when there is none); then raises "frameDrawSignal" so
// overlays draw on top.
//
// On X11 the picture area is a native child window of its own (a VideoSurface), which the
// window's player may also draw into directly; it paints the picture whenever the toolkit
// paints it (shown, exposed, resized, repainted).

#include <QRect>
#include <QRgb>
#include <QWidget>

class QPainter;

namespace Sorquin {

class CSorquin;
class VideoSurface;

class VideoWindow final : public QWidget {
public:
    static constexpr int kFrameWidth = 1;
    static constexpr QRgb kFrameColour = 0xff5a6470;

    // nativeSurface: the picture area gets a native window of its own.
    VideoWindow(CSorquin* owner, int winID, QWidget* parent, bool nativeSurface = false);

    int WindowId() const { return m_winID; }
    // The area the picture fills: the window less its frame line. A new picture repaints
    // only this; the line is drawn when more of the window is to be painted.
    QRect PictureArea() const
    {
        return rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
    }
    // Marks the picture area for the next paint, or paints it now.
    void UpdatePicture();
    void RepaintPicture();
    // The picture, black when there is none, over area; then the overlays.
    void PaintPicture(QPainter* painter, QRect area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CSorquin* m_owner;
    int m_winID;
    VideoSurface* m_surface = nullptr;
};

// The picture area of a window as a native window.
class VideoSurface final : public QWidget {
public:
    VideoSurface(CSorquin* owner, int winID, VideoWindow* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    CSorquin* m_owner;
    int m_winID;
    VideoWindow* m_window;
};

}  // namespace Sorquin
