#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTemporaryDir>

#include "sorquinfixture.h"

namespace {

constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kBlue = 0x0000ff;
// More pictures than a window has buffers besides the one shown.
constexpr int kPicturesPerPaint = 6;

class SorquinPictureTest : public SorquinTest {
protected:
    void SetUp() override
    {
        SorquinTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(Layout(1, 2, 0, 0, 640, 240).find("true"), std::string::npos);
    }

    // Pushes a picture through the window's sink from a thread of its own, as a player does.
    void FeedSink(int winID, const std::vector<uint32_t>& pixels, int width, int height, int stride)
    {
        auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(winID));
        ASSERT_NE(sink, nullptr);
        std::thread player([&] {
            sink->draw(sink->user, reinterpret_cast<const uint8_t*>(pixels.data()), width, height, stride);
        });
        player.join();
    }

    bool ShowSolid(int winID, int width, int height, uint32_t rgb, uint32_t frameId)
    {
        const std::vector<uint32_t> pixels = SolidPicture(width, height, rgb);
        const SorquinFrameInfo info{width, height, kSorquinFormatRgb32, 25, frameId};
        return sorquin->ShowFrame(winID, reinterpret_cast<const unsigned char*>(pixels.data()),
                                  long(pixels.size() * 4), 1, &info);
    }

    bool FrameDrawnFor(long winID)
    {
        for (const auto& draw : recorder.FrameDraws()) {
            if (draw.winID == winID) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SorquinPictureTest, SinkPictureFromAPlayerThreadIsPaintedAndRaisesFrameDraw)
{
    // A 4 x 2 picture with a padded stride: left half red, right half blue.
    const int width = 4, height = 2, stride = 6 * 4;
    std::vector<uint32_t> pixels(6 * height, 0x12345678u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[size_t(y) * 6 + x] = 0xff000000u | (x < 2 ? kRed : kBlue);
        }
    }
    FeedSink(0, pixels, width, height, stride);
    ASSERT_TRUE(WaitFor([&] { return FrameDrawnFor(0); }));

    const auto draws = recorder.FrameDraws();
    EXPECT_TRUE(draws.front().hasPainter && draws.front().hasRect);
    EXPECT_FALSE(FrameDrawnFor(1));  // nothing shown there, nothing drawn

    const QImage shown = Grab(0);
    ASSERT_EQ(shown.size(), QSize(320, 240));
    EXPECT_EQ(PixelAt(shown, 40, 120), kRed);
    EXPECT_EQ(PixelAt(shown, 280, 120), kBlue);
    EXPECT_EQ(PixelAt(Grab(1), 160, 120), 0u);  // the other window stays black
}

// Pictures that reach several windows before the GUI thread turns are all painted by the one
// queued call that the first of them asked for: each window once, with its newest picture,
// and a window taken away meanwhile is passed over.
TEST_F(SorquinPictureTest, OneQueuedCallPaintsEveryWindowGivenAPicture)
{
    struct Shown {
        int winID;
        uint32_t frameId;
    };
    struct Case {
        const char* what;
        std::vector<Shown> shown;
        int columnsAfter;                // the page's new layout before the GUI thread turns; 0: none
        std::map<long, long> painted;    // window: the frame id of its one paint
    };
    const Case cases[] = {
        {"one window", {{0, 11}}, 0, {{0, 11}}},
        {"two windows", {{2, 21}, {0, 22}}, 0, {{0, 22}, {2, 21}}},
        {"a window given two pictures", {{1, 31}, {2, 32}, {1, 33}}, 0, {{1, 33}, {2, 32}}},
        {"a window taken away", {{2, 41}, {0, 42}}, 2, {{0, 42}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(Layout(1, 3, 0, 0, 600, 200).find("true"), std::string::npos);
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();  // what the layout left to paint
        }
        const size_t before = recorder.FrameDraws().size();
        std::thread player([&] {
            for (const Shown& s : c.shown) {
                EXPECT_TRUE(ShowSolid(s.winID, 8, 8, kGreen, s.frameId));
            }
        });
        player.join();
        if (c.columnsAfter != 0) {
            ASSERT_NE(Layout(1, c.columnsAfter, 0, 0, 600, 200).find("true"), std::string::npos);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);

        std::map<long, std::vector<long>> drawn;
        const auto draws = recorder.FrameDraws();
        for (size_t i = before; i < draws.size(); ++i) {
            drawn[draws[i].winID].push_back(draws[i].frameId);
        }
        for (const auto& expected : c.painted) {
            EXPECT_EQ(drawn[expected.first], std::vector<long>{expected.second}) << "window " << expected.first;
        }
        if (c.columnsAfter != 0) {
            EXPECT_TRUE(drawn[2].empty());
        }
    }
}

TEST_F(SorquinPictureTest, SinkRefusesUnsoundPicturesAndSurvivesItsWindow)
{
    auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(0));
    ASSERT_NE(sink, nullptr);
    const std::vector<uint32_t> pixels = SolidPicture(8, 8, kGreen);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    struct Case {
        const char* what;
        const uint8_t* data;
        int width, height, stride;
    };
    const Case refused[] = {
        {"null picture", nullptr, 8, 8, 32},  {"stride below the width", bytes, 8, 8, 28},
        {"no width", bytes, 0, 8, 32},        {"negative height", bytes, 8, -1, 32},
        {"absurd size", bytes, 100000, 8, 400000},
    };
    for (const Case& c : refused) {
        sink->draw(sink->user, c.data, c.width, c.height, c.stride);
        EXPECT_TRUE(sorquin->GetSnapshotData(0).empty()) << c.what;
    }

    // A removed window's sink drops pictures; the same window laid out again uses it again.
    ASSERT_NE(Layout(1, 1, 0, 0, 640, 240).find("true"), std::string::npos);
    auto* sink1 = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(0));
    ASSERT_NE(Layout(1, 2, 0, 0, 640, 240).find("true"), std::string::npos);
    EXPECT_EQ(sink1, sink);
    ASSERT_NE(Layout(1, 1, 0, 0, 640, 240).find("true"), std::string::npos);
    EXPECT_EQ(sorquin->GetWindowHandle(1), nullptr);
    ASSERT_NE(Layout(1, 2, 0, 0, 640, 240).find("true"), std::string::npos);
    EXPECT_TRUE(sorquin->GetSnapshotData(1).empty());
}

TEST_F(SorquinPictureTest, ShowFrameChecksItsPictureAndClearsOnNull)
{
    const std::vector<uint32_t> pixels = SolidPicture(16, 8, kGreen);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pixels.data());
    const long size = long(pixels.size() * 4);
    const SorquinFrameInfo good{16, 8, kSorquinFormatRgb32, 25, 7};
    const SorquinFrameInfo wrongFormat{16, 8, 3, 25, 7};
    const SorquinFrameInfo tooTall{16, 9, kSorquinFormatRgb32, 25, 7};
    struct Case {
        const char* what;
        int winID;
        long size;
        const SorquinFrameInfo* info;
    };
    const Case refused[] = {
        {"unknown window", 5, size, &good},     {"no description", 0, size, nullptr},
        {"buffer too small", 0, size - 1, &good}, {"taller than the buffer", 0, size, &tooTall},
        {"other pixel format", 0, size, &wrongFormat},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(sorquin->ShowFrame(c.winID, bytes, c.size, 1, c.info)) << c.what;
    }
    EXPECT_TRUE(sorquin->GetSnapshotData(0).empty());

    ASSERT_TRUE(sorquin->ShowFrame(0, bytes, size, 1, &good));
    ASSERT_TRUE(WaitFor([&] { return FrameDrawnFor(0); }));
    EXPECT_EQ(recorder.FrameDraws().back().frameId, 7);
    EXPECT_EQ(PixelAt(Grab(0), 100, 100), kGreen);

    EXPECT_TRUE(sorquin->ShowFrame(0, nullptr, 0, 1, nullptr));
    EXPECT_EQ(PixelAt(Grab(0), 100, 100), 0u);
    EXPECT_TRUE(sorquin->GetSnapshotData(0).empty());
}

TEST_F(SorquinPictureTest, VideoStateOffClearsThePicture)
{
    ASSERT_TRUE(ShowSolid(1, 4, 4, kBlue, 1));
    EXPECT_FALSE(sorquin->GetSnapshotData(1).empty());
    sorquin->SetVideoState(1, true);
    EXPECT_FALSE(sorquin->GetSnapshotData(1).empty());
    sorquin->SetVideoState(1, false);
    EXPECT_TRUE(sorquin->GetSnapshotData(1).empty());
    EXPECT_EQ(PixelAt(Grab(1), 10, 10), 0u);
    // Pictures after that are shown again.
    ASSERT_TRUE(ShowSolid(1, 4, 4, kRed, 2));
    EXPECT_EQ(PixelAt(Grab(1), 10, 10), kRed);
}

TEST_F(SorquinPictureTest, SnapshotsWriteTheLastPicture)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder.path().toStdString() + "/shot";
    EXPECT_FALSE(sorquin->SaveSnapshot(0, Json::Value()));  // nothing shown yet
    ASSERT_TRUE(ShowSolid(0, 32, 24, kRed, 3));

    struct Case {
        const char* format;
        bool written;
    };
    const Case cases[] = {{"jpg", true}, {"bmp", true}, {"png", true}, {"gif", false}, {nullptr, true}};
    int index = 0;
    for (const Case& c : cases) {
        Json::Value element(Json::objectValue);
        const std::string fileName = base + std::to_string(index++) + "." + (c.format ? c.format : "none");
        element["fileName"] = fileName;
        if (c.format != nullptr) {
            element["format"] = c.format;
        }
        element["quality"] = 90;
        EXPECT_EQ(sorquin->SaveSnapshot(0, element), c.written) << fileName;
        const QImage written(QString::fromStdString(fileName));
        EXPECT_EQ(!written.isNull(), c.written) << fileName;
        if (!written.isNull()) {
            EXPECT_EQ(written.size(), QSize(32, 24));
            const QRgb centre = written.pixel(16, 12);
            EXPECT_GT(qRed(centre), 240);
            EXPECT_LT(qGreen(centre) + qBlue(centre), 30);
        }
    }
    // Unsound elements write nothing.
    Json::Value noName(Json::objectValue);
    noName["format"] = "jpg";
    EXPECT_FALSE(sorquin->SaveSnapshot(0, noName));
    EXPECT_FALSE(sorquin->SaveSnapshot(0, Json::Value("not an object")));
    Json::Value badFolder(Json::objectValue);
    badFolder["fileName"] = base + "/missing/folder/shot.jpg";
    EXPECT_FALSE(sorquin->SaveSnapshot(0, badFolder));
    Json::Value unknownWindow(Json::objectValue);
    unknownWindow["fileName"] = base + "-none.jpg";
    EXPECT_FALSE(sorquin->SaveSnapshot(9, unknownWindow));

    // A link at the path is replaced by the picture; the file it leads to keeps its bytes.
    const std::string victim = base + "-victim.txt";
    QFile victimFile(QString::fromStdString(victim));
    ASSERT_TRUE(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("victim");
    victimFile.close();
    const std::string linked = base + "-linked.png";
    ASSERT_TRUE(QFile::link(QString::fromStdString(victim), QString::fromStdString(linked)));
    Json::Value atLink(Json::objectValue);
    atLink["fileName"] = linked;
    atLink["format"] = "png";
    EXPECT_TRUE(sorquin->SaveSnapshot(0, atLink));
    EXPECT_FALSE(QFileInfo(QString::fromStdString(linked)).isSymLink());
    EXPECT_EQ(QImage(QString::fromStdString(linked)).size(), QSize(32, 24));
    ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(victimFile.readAll(), QByteArray("victim"));
    // Nothing is left beside the pictures but what the cases wrote.
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
        EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
    }
}

TEST_F(SorquinPictureTest, SnapshotDataIsAPngDataUrlOfThePicture)
{
    ASSERT_TRUE(ShowSolid(1, 10, 6, kGreen, 4));
    const std::string data = sorquin->GetSnapshotData(1);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(data.compare(0, prefix.size(), prefix), 0);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data.substr(prefix.size()))),
                                     "PNG"));
    EXPECT_EQ(decoded.size(), QSize(10, 6));
    EXPECT_EQ(PixelAt(decoded, 5, 3), kGreen);
}

// A player's sink lends the window's own buffer at the size the window shows, where that is
// smaller than the picture; pictures copied in (the sink's draw, the host's ShowFrame) keep
// their size. Successive rows change the picture size in the same window mid-stream.
// A paint device whose drawing of a picture takes as long as `during` runs (a player
// delivering pictures meanwhile). Each picture drawn is recorded as it was when its drawing
// began and as it is when its drawing ends; a picture that changed in between was overwritten
// while painted.
class SlowCanvas : public QPaintDevice {
public:
    struct Drawn {
        uint32_t before = 0, after = 0;  // its colour, 0 when it is not of one colour
        QSize size;                      // of the part of the picture drawn
        QSize target;                    // of the rectangle it was drawn into
    };

    SlowCanvas(QSize size, std::function<void()> during) : m_size(size), m_engine(this, std::move(during)) {}
    ~SlowCanvas() override = default;
    QPaintEngine* paintEngine() const override { return &m_engine; }

    std::vector<Drawn> drawn;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
        case PdmHeightMM:
            return (metric == PdmWidthMM ? m_size.width() : m_size.height()) * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // Colour of a picture all of one colour, else 0.
    static uint32_t Colour(const QImage& image)
    {
        const uint32_t first = image.pixel(0, 0) & 0xffffffu;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if ((row[x] & 0xffffffu) != first) {
                    return 0;
                }
            }
        }
        return first;
    }

    class Engine : public QPaintEngine {
    public:
        Engine(SlowCanvas* canvas, std::function<void()> during)
            : QPaintEngine(QPaintEngine::AllFeatures), m_canvas(canvas), m_during(std::move(during))
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawRects(const QRect*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                       Qt::ImageConversionFlags) override
        {
            Drawn picture;
            picture.size = source.size().toSize();
            picture.target = target.size().toSize();
            picture.before = Colour(image);
            m_during();
            picture.after = Colour(image);
            m_canvas->drawn.push_back(picture);
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        SlowCanvas* m_canvas;
        std::function<void()> m_during;
    };

    QSize m_size;
    mutable Engine m_engine;
};

// The decoded picture behind a host-drawn window picture, all of one colour.
class SolidSource final : public SorquinPictureSource {
public:
    SolidSource(int width, int height, uint32_t rgb) : m_width(width), m_height(height), m_rgb(rgb) {}
    bool Draw(std::vector<uint8_t>* rgb32, int* width, int* height) override
    {
        const std::vector<uint32_t> pixels = SolidPicture(m_width, m_height, m_rgb);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
        rgb32->assign(bytes, bytes + pixels.size() * 4);
        *width = m_width;
        *height = m_height;
        return true;
    }

private:
    int m_width, m_height;
    uint32_t m_rgb;
};

TEST_F(SorquinPictureTest, PicturesArePaintedAtTheWindowsSizeAndSnapshotsKeepThePicturesOwn)
{
    auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(1));
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(sink->begin, nullptr);
    // Lent by the sink (the player converts into it), copied by the sink, shown by the host
    // as a copy, lent to the host with the decoded picture behind it, or without one.
    enum Way { kLent, kDrawn, kShown, kHostLent, kHostLentBare };
    struct Case {
        const char* what;
        int columns;  // of a one-row layout over 640 x 240
        Way way;
        int width, height;             // the decoded picture
        int shownWidth, shownHeight;   // the window's area inside its frame line
        int snapWidth, snapHeight;
    };
    const Case cases[] = {
        {"lent, smaller than the window", 2, kLent, 64, 48, 318, 238, 318, 238},
        {"lent, larger than the window", 2, kLent, 640, 480, 318, 238, 318, 238},
        {"lent, wider only", 2, kLent, 1000, 100, 318, 238, 318, 238},
        {"copied by the sink, larger", 2, kDrawn, 640, 480, 318, 238, 318, 238},
        {"copied by the sink, smaller", 2, kDrawn, 40, 30, 318, 238, 318, 238},
        {"shown by the host, larger", 2, kShown, 1920, 1080, 318, 238, 1920, 1080},
        {"shown by the host, smaller", 2, kShown, 100, 60, 318, 238, 100, 60},
        {"host drawing, full HD", 2, kHostLent, 1920, 1080, 318, 238, 1920, 1080},
        {"host drawing, smaller", 2, kHostLent, 64, 48, 318, 238, 64, 48},
        {"host drawing after the window shrank", 4, kHostLent, 1280, 720, 158, 238, 1280, 720},
        {"host drawing with nothing behind", 4, kHostLentBare, 1280, 720, 158, 238, 158, 238},
        {"shown by the host after the window shrank", 4, kShown, 640, 480, 158, 238, 640, 480},
    };
    uint32_t colour = 0x102030;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(Layout(1, c.columns, 0, 0, 640, 240).find("true"), std::string::npos);
        QApplication::processEvents();
        colour += 0x010203;
        if (c.way == kLent || c.way == kHostLent || c.way == kHostLentBare) {
            PLAY_SINK_PICTURE picture{};
            if (c.way == kLent) {
                ASSERT_EQ(sink->begin(sink->user, c.width, c.height, &picture), 1);
            } else {
                ASSERT_TRUE(sorquin->BeginFrame(1, c.width, c.height, &picture));
            }
            ASSERT_EQ(QSize(picture.width, picture.height), QSize(c.shownWidth, c.shownHeight));
            ASSERT_GE(picture.stride, picture.width * 4);
            for (int y = 0; y < picture.height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(picture.rgb32 + int64_t(picture.stride) * y);
                std::fill(row, row + picture.width, 0xff000000u | colour);
            }
            if (c.way == kLent) {
                sink->end(sink->user, &picture, 1);
            } else {
                std::shared_ptr<SorquinPictureSource> behind;
                if (c.way == kHostLent) {
                    behind = std::make_shared<SolidSource>(c.width, c.height, colour);
                }
                sorquin->EndFrame(1, &picture, true, behind);
            }
        } else if (c.way == kDrawn) {
            const std::vector<uint32_t> pixels = SolidPicture(c.width, c.height, colour);
            FeedSink(1, pixels, c.width, c.height, c.width * 4);
        } else {
            ASSERT_TRUE(ShowSolid(1, c.width, c.height, colour, 9));
        }

        // What the paint draws: the picture as it is, into an area of its own size.
        QWidget* widget = sorquin->GetWindowWidget(1);
        ASSERT_NE(widget, nullptr);
        ASSERT_EQ(widget->size(), QSize(c.shownWidth + 2, c.shownHeight + 2));
        SlowCanvas canvas(widget->size(), [] {});
        widget->render(&canvas);
        ASSERT_EQ(canvas.drawn.size(), 1u);
        EXPECT_EQ(canvas.drawn[0].size, QSize(c.shownWidth, c.shownHeight));
        EXPECT_EQ(canvas.drawn[0].target, QSize(c.shownWidth, c.shownHeight));
        EXPECT_EQ(canvas.drawn[0].before, colour);

        QImage snapshot;
        const std::string data = sorquin->GetSnapshotData(1);
        ASSERT_TRUE(snapshot.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data.substr(22))), "PNG"));
        EXPECT_EQ(snapshot.size(), QSize(c.snapWidth, c.snapHeight));
        EXPECT_EQ(PixelAt(snapshot, c.snapWidth / 2, c.snapHeight / 2), colour);
        EXPECT_EQ(PixelAt(Grab(1), 30, 30), colour);
    }

    // A picture written and given back unwritten leaves the window's picture as it was.
    PLAY_SINK_PICTURE unused{};
    ASSERT_EQ(sink->begin(sink->user, 8, 8, &unused), 1);
    sink->end(sink->user, &unused, 0);
    EXPECT_EQ(PixelAt(Grab(1), 30, 30), colour);

    // A cleared window lets go of what was behind its picture.
    ASSERT_NE(Layout(1, 2, 0, 0, 640, 240).find("true"), std::string::npos);
    PLAY_SINK_PICTURE lent{};
    ASSERT_TRUE(sorquin->BeginFrame(1, 64, 48, &lent));
    auto behind = std::make_shared<SolidSource>(64, 48, kGreen);
    sorquin->EndFrame(1, &lent, true, behind);
    EXPECT_GT(behind.use_count(), 1);
    ASSERT_TRUE(sorquin->ShowFrame(1, nullptr, 0, 1, nullptr));
    EXPECT_EQ(behind.use_count(), 1);

    // A removed window lends nothing.
    ASSERT_NE(Layout(1, 1, 0, 0, 640, 240).find("true"), std::string::npos);
    PLAY_SINK_PICTURE refused{};
    EXPECT_EQ(sink->begin(sink->user, 64, 48, &refused), 0);
}

// A player on a thread of its own that delivers a given number of pictures into window 0 when
// asked, each one colour made from its number, written row by row.
class Player {
public:
    enum Way { kLent, kDrawn, kShown };

    Player(ISorquin* sorquin, Way way, int width, int height, uint32_t first)
        : m_sorquin(sorquin), m_way(way), m_width(width), m_height(height), m_number(first),
          m_thread([this] { Run(); })
    {
    }
    ~Player()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Delivers `count` pictures and waits for them; false when one was refused or the player
    // took more than a minute. The number of the last one goes to `last`.
    bool Deliver(int count, uint32_t* last)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_asked += count;
        m_wake.notify_all();
        const bool done = m_wake.wait_for(lock, std::chrono::minutes(1), [&] { return m_done == m_asked; });
        *last = m_number;
        return done && m_refused == 0;
    }

private:
    void Run()
    {
        std::vector<uint32_t> pixels(size_t(m_width) * size_t(m_height));
        auto* sink = static_cast<SorquinVideoSink*>(m_sorquin->GetWindowHandle(0));
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_done < m_asked; });
            if (m_stop) {
                return;
            }
            const uint32_t number = m_number + 1;
            lock.unlock();
            const bool shown = Show(sink, pixels, number);
            lock.lock();
            m_number = number;
            m_refused += shown ? 0 : 1;
            ++m_done;
            m_wake.notify_all();
        }
    }

    bool Show(SorquinVideoSink* sink, std::vector<uint32_t>& pixels, uint32_t number)
    {
        const uint32_t colour = 0xff000000u | number;
        if (m_way == kLent) {
            PLAY_SINK_PICTURE picture{};
            if (sink == nullptr || sink->begin(sink->user, m_width, m_height, &picture) == 0) {
                return false;
            }
            for (int y = 0; y < picture.height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(picture.rgb32 + int64_t(picture.stride) * y);
                std::fill(row, row + picture.width, colour);
            }
            picture.frameId = number;
            sink->end(sink->user, &picture, 1);
            return true;
        }
        std::fill(pixels.begin(), pixels.end(), colour);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
        if (m_way == kDrawn) {
            if (sink == nullptr) {
                return false;
            }
            sink->draw(sink->user, bytes, m_width, m_height, m_width * 4);
            return true;
        }
        const SorquinFrameInfo info{m_width, m_height, kSorquinFormatRgb32, 25, number};
        return m_sorquin->ShowFrame(0, bytes, long(pixels.size() * 4), 1, &info);
    }

    ISorquin* const m_sorquin;
    const Way m_way;
    const int m_width, m_height;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint32_t m_number;
    int m_asked = 0, m_done = 0, m_refused = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// While the window paints its picture, its player delivers the next ones, more than enough to
// come round to every buffer that is free: the picture painted stays whole and as it was until
// its paint is over, the paint after it draws the newest picture, and "frameDrawSignal" names
// the picture painted.
TEST_F(SorquinPictureTest, APaintedPictureIsNeverOverwrittenWhileItIsDrawn)
{
    ASSERT_NE(Layout(1, 1, 0, 0, 320, 240).find("true"), std::string::npos);
    const int width = 318, height = 238;  // the window less its frame line: drawn unscaled
    QWidget* widget = sorquin->GetWindowWidget(0);
    ASSERT_NE(widget, nullptr);
    uint32_t number = 0;  // pictures are numbered on from one way to the next
    for (Player::Way way : {Player::kLent, Player::kDrawn, Player::kShown}) {
        SCOPED_TRACE(way == Player::kLent ? "lent buffer" : way == Player::kDrawn ? "copied by the sink"
                                                                                 : "shown by the host");
        Player player(sorquin.get(), way, width, height, number);
        ASSERT_TRUE(player.Deliver(1, &number));
        bool delivered = true;
        uint32_t newest = number;
        SlowCanvas canvas(widget->size(), [&] { delivered = delivered && player.Deliver(kPicturesPerPaint, &newest); });
        SlowCanvas quick(widget->size(), [] {});
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const uint32_t painted = number;
            {
                QPainter painter(&canvas);
                widget->render(&painter);
            }
            ASSERT_TRUE(delivered);
            ASSERT_EQ(canvas.drawn.size(), size_t(round + 1));
            EXPECT_EQ(canvas.drawn.back().before, painted);
            EXPECT_EQ(canvas.drawn.back().after, painted) << "the picture changed while it was painted";
            EXPECT_EQ(recorder.FrameDraws().back().frameId, way == Player::kDrawn ? 0 : long(painted));
            number = newest;
            {
                QPainter painter(&quick);
                widget->render(&painter);
            }
            ASSERT_EQ(quick.drawn.size(), size_t(round + 1));
            EXPECT_EQ(quick.drawn.back().after, number);
        }
    }
}

TEST_F(SorquinPictureTest, PlayersFeedWhileThePageRelaysOut)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> players;
    for (int p = 0; p < 3; ++p) {
        players.emplace_back([&, p] {
            const std::vector<uint32_t> pixels = SolidPicture(64, 48, kBlue);
            const SorquinFrameInfo info{64, 48, kSorquinFormatRgb32, 25, 1};
            while (!stop) {
                for (int winID = 0; winID < 4; ++winID) {
                    if (p == 0) {
                        if (auto* sink = static_cast<SorquinVideoSink*>(sorquin->GetWindowHandle(winID))) {
                            sink->draw(sink->user, reinterpret_cast<const uint8_t*>(pixels.data()), 64, 48, 256);
                        }
                    } else {
                        sorquin->ShowFrame(winID, reinterpret_cast<const unsigned char*>(pixels.data()),
                                           long(pixels.size() * 4), 1, &info);
                        sorquin->SetVideoState(winID, p == 1);
                    }
                }
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        Layout(round % 2 ? 2 : 1, 2, 0, 0, 320, 240);
        QApplication::processEvents();
    }
    stop = true;
    for (std::thread& player : players) {
        player.join();
    }
    QApplication::processEvents();
    EXPECT_TRUE(sorquin->IsWindowValid(3));
}

}  // namespace
