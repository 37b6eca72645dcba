// The windows on a real X display: what reaches the screen, and through which road.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#ifdef SORQUIN_TEST_XCB
#include <xcb/xcb.h>
#endif

#include "sorquinfixture.h"

namespace {

constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kFrameLine = 0x5a6470;

class SorquinScreenTest : public SorquinTest {
protected:
    void SetUp() override
    {
        SorquinTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        content->move(0, 0);
        ASSERT_TRUE(WaitFor([&] { return content->windowHandle() != nullptr && content->windowHandle()->isExposed(); }));
        ASSERT_NE(Layout(1, 1, 0, 0, 320, 240).find("true"), std::string::npos);
        // Shown: the frame line and, inside it, black.
        ASSERT_TRUE(WaitFor([&] { return OnScreen(0, 0, 0) == kFrameLine && OnScreen(0, 160, 120) == 0u; }));
    }

    // The pixel the X server shows at (x, y) of the window.
    uint32_t OnScreen(int winID, int x, int y)
    {
        QWidget* widget = sorquin->GetWindowWidget(winID);
        if (widget == nullptr) {
            return 0xffffffffu;
        }
        const QPoint at = widget->mapToGlobal(QPoint(x, y));
        const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
        return grabbed.isNull() ? 0xffffffffu : PixelAt(grabbed, 0, 0);
    }

    // Pushes a solid picture through the window's sink from a thread of its own, as a player does.
    void Feed(int winID, uint32_t rgb, int width = 64, int height = 48)
    {
        auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(winID));
        ASSERT_NE(sink, nullptr);
        const std::vector<uint32_t> pixels = SolidPicture(width, height, rgb);
        std::thread player([&] {
            sink->draw(sink->user, reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4);
        });
        player.join();
    }

    size_t FrameDraws() { return recorder.FrameDraws().size(); }
};

// A window that draws no overlay gets its pictures on the screen without its paint event (which
// raises "frameDrawSignal"); its snapshots still hold them. With overlays every picture is
// painted, so the overlays are drawn over it.
TEST_F(SorquinScreenTest, PicturesReachTheScreenPaintedOnlyWhenOverlaysAreDrawn)
{
    const std::vector<uint32_t> colours = {kRed, kGreen, kBlue, kRed, kGreen, kBlue};
    struct Case {
        const char* what;
        bool overlays;
    };
    for (const Case c : {Case{"no overlays", false}, Case{"overlays", true}}) {
        SCOPED_TRACE(c.what);
        sorquin->SetOverlayState(0, c.overlays);
        const size_t before = FrameDraws();
        for (uint32_t colour : colours) {
            Feed(0, colour);
            ASSERT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == colour && OnScreen(0, 317, 237) == colour; }))
                << std::hex << colour;
        }
        const size_t painted = FrameDraws() - before;
        if (c.overlays) {
            EXPECT_GE(painted, colours.size());
        } else {
            EXPECT_LT(painted, colours.size());
        }
        EXPECT_EQ(OnScreen(0, 0, 120), kFrameLine);
        EXPECT_EQ(OnScreen(0, 319, 120), kFrameLine);

        const std::string snapshot = sorquin->GetSnapshotData(0);
        const std::string prefix = "data:image/png;base64,";
        ASSERT_EQ(snapshot.compare(0, prefix.size(), prefix), 0);
        const QImage saved = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(snapshot.substr(prefix.size()))));
        ASSERT_FALSE(saved.isNull());
        EXPECT_EQ(PixelAt(saved, saved.width() / 2, saved.height() / 2), colours.back());
    }
}

// A window cleared after its pictures went straight to the screen turns black there.
TEST_F(SorquinScreenTest, AClearedWindowTurnsBlackOnTheScreen)
{
    struct Case {
        const char* what;
        std::function<void(ISorquin*)> clear;
        std::function<void(ISorquin*)> restore;
    };
    const Case cases[] = {
        {"no picture given", [](ISorquin* s) { s->ShowFrame(0, nullptr, 0, 0, nullptr); }, [](ISorquin*) {}},
        {"no video", [](ISorquin* s) { s->SetVideoState(0, false); }, [](ISorquin* s) { s->SetVideoState(0, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Feed(0, kGreen);
        ASSERT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == kGreen; }));
        c.clear(sorquin.get());
        EXPECT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == 0u && OnScreen(0, 2, 2) == 0u; }));
        c.restore(sorquin.get());
    }
}

// The toolkit paints a window's area on its own connection to the server, the players put
// pictures on another: a picture given right after such a paint, before that paint is known
// drawn, is painted as well, or it could be drawn first and lie under the older picture.
TEST_F(SorquinScreenTest, APictureRightAfterTheToolkitPaintedIsPaintedToo)
{
    Feed(0, kBlue);
    ASSERT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == kBlue; }));
    QWidget* area = sorquin->GetWindowWidget(0)->findChild<QWidget*>();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->internalWinId() != 0);
    for (uint32_t colour : {kRed, kGreen}) {
        SCOPED_TRACE(colour);
        const size_t before = FrameDraws();
        area->repaint();
        ASSERT_EQ(FrameDraws(), before + 1);
        Feed(0, colour);
        EXPECT_TRUE(WaitFor([&] { return FrameDraws() >= before + 2 && OnScreen(0, 160, 120) == colour; }));
    }
}

// Pictures given while the X server serves another client alone, so that it draws none of the
// puts sent meanwhile: once every free buffer is one it still reads, the next picture waits for
// it to draw them rather than be skipped, and is shown when the server is back.
TEST_F(SorquinScreenTest, TheNewestPictureWaitsForTheBuffersTheServerStillReads)
{
#ifndef SORQUIN_TEST_XCB
    GTEST_SKIP() << "built without the X client library";
#else
    // Until a picture is put rather than painted (no paint pending, none unconfirmed).
    bool put = false;
    for (int turn = 0; turn < 20 && !put; ++turn) {
        const uint32_t colour = turn % 2 == 0 ? kBlue : kGreen;
        const size_t before = FrameDraws();
        Feed(0, colour);
        ASSERT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == colour; }));
        put = FrameDraws() == before;
    }
    ASSERT_TRUE(put);

    auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(0));
    ASSERT_NE(sink, nullptr);
    const std::vector<uint32_t> red = SolidPicture(64, 48, kRed);
    // Closing the connection ends its grab too, whatever way the test leaves.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> other(xcb_connect(nullptr, nullptr),
                                                                               xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(other.get()), 0);
    xcb_grab_server(other.get());
    std::free(xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));  // the grab holds
    // As many pictures as a window has buffers (four): each is put, none drawn (no event is
    // handled meanwhile, so none goes through a paint).
    for (int i = 0; i < 4; ++i) {
        Feed(0, i % 2 == 0 ? kBlue : kGreen);
    }
    std::atomic<bool> started{false};
    std::thread player([&] {
        started.store(true);
        sink->draw(sink->user, reinterpret_cast<const uint8_t*>(red.data()), 64, 48, 64 * 4);
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    xcb_ungrab_server(other.get());
    xcb_flush(other.get());
    player.join();
    EXPECT_TRUE(WaitFor([&] { return OnScreen(0, 160, 120) == kRed && OnScreen(0, 2, 2) == kRed; }));
#endif
}

// Resized or laid out anew, while a player keeps giving pictures: the pictures fill the new
// picture areas, inside their frame lines. The toolkit repaints a resized area with the picture
// it has while the next pictures are put into it on another connection: the newest must win.
TEST_F(SorquinScreenTest, PicturesFillTheWindowsAfterTheLayoutChanges)
{
    struct Step {
        int rows, columns, left, top, width, height;
        int winID;  // the last window of the layout
    };
    const Step layouts[] = {{1, 1, 0, 0, 400, 300, 0},   {2, 2, 0, 0, 400, 300, 3}, {1, 1, 50, 40, 200, 100, 0},
                            {2, 1, 20, 10, 300, 400, 1}, {1, 1, 0, 0, 320, 240, 0}};
    // The order in which the server takes the two connections' requests is its own: a few
    // rounds give a wrong order more chances to show.
    std::vector<Step> steps;
    for (int round = 0; round < 3; ++round) {
        steps.insert(steps.end(), std::begin(layouts), std::end(layouts));
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + std::to_string(s.rows) + "x" + std::to_string(s.columns));
        // A player goes on giving the first window pictures while the layout changes.
        std::atomic<bool> stop{false};
        auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(0));
        ASSERT_NE(sink, nullptr);
        std::thread player([&] {
            const std::vector<uint32_t> pixels = SolidPicture(64, 48, kBlue);
            while (!stop.load()) {
                sink->draw(sink->user, reinterpret_cast<const uint8_t*>(pixels.data()), 64, 48, 64 * 4);
                std::this_thread::yield();
            }
        });
        const bool laidOut = Layout(s.rows, s.columns, s.left, s.top, s.width, s.height).find("true") != std::string::npos;
        for (int turn = 0; turn < 20; ++turn) {
            QApplication::processEvents();
        }
        stop.store(true);
        player.join();
        ASSERT_TRUE(laidOut);

        Feed(s.winID, kRed);
        QWidget* widget = sorquin->GetWindowWidget(s.winID);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(WaitFor([&] { return widget->size() == QSize(s.width / s.columns, s.height / s.rows); }));
        const int right = widget->width() - 1;
        const int bottom = widget->height() - 1;
        EXPECT_TRUE(WaitFor([&] {
            return OnScreen(s.winID, 1, 1) == kRed && OnScreen(s.winID, right - 1, bottom - 1) == kRed
                && OnScreen(s.winID, right, bottom / 2) == kFrameLine;
        })) << std::hex << "shown: " << OnScreen(s.winID, 1, 1) << ", " << OnScreen(s.winID, right - 1, bottom - 1)
            << ", line " << OnScreen(s.winID, right, bottom / 2);
    }
}

}  // namespace
