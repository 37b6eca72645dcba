/*
 * Exercises the shell's top tool bar, its drop-down CustomMenu and the about box through their
 * child widgets and signals. AppFolder points ShellPaths at a temporary application folder with
 * logos and an optional custom setting for as long as it lives. The helpers find the bar's
 * children by type, checkability or style sheet image, and the tests drive keys, clicks and raw
 * mouse events, then compare emitted signals, tool tips and style sheet strings. The menu tests
 * count row redraws through the debug log, and the last test paints the bar and the menu, which is
 * a window of its own, into one screenshot.
 */
#include "aboutinfo.h"
#include "custommenu.h"
#include "shellpaths.h"
#include "toptoolbar.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <functional>

namespace {

// A temporary application folder holding the logo files and, when asked,
// the custom settings.
class AppFolder
{
public:
    // The logos are copied before ShellPaths is pointed at the folder, and a given ttsValue is
    // stored as Config/TTS in customCofig.ini.
    explicit AppFolder(const char* ttsValue = nullptr)
    {
        QDir(m_dir.path()).mkpath("config");
        QDir(m_dir.path()).mkpath("res");
        QFile::copy(QString(SHELL_RES_DIR) + "/logo.png", m_dir.path() + "/res/logo.png");
        QFile::copy(QString(SHELL_RES_DIR) + "/applogo.png", m_dir.path() + "/res/applogo.png");
        if (ttsValue) {
            QSettings custom(m_dir.path() + "/config/customCofig.ini", QSettings::IniFormat);
            custom.setValue("Config/TTS", ttsValue);
        }
        ShellPaths::SetApplicationFolder(m_dir.path());
    }
    // Clears the application folder so later code never reads the temporary folder after it is
    // deleted.
    ~AppFolder() { ShellPaths::SetApplicationFolder(QString()); }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

QLineEdit* Edit(TopToolbar& bar) { return bar.findChild<QLineEdit*>(); }

QPushButton* GoButton(TopToolbar& bar)
{
    // Relies on the go button being the first QPushButton child that findChildren returns.
    return bar.findChildren<QPushButton*>()[0];
}

QPushButton* MenuButton(TopToolbar& bar)
{
    // The menu button is recognised as the checkable push button; nullptr if there is none.
    for (QPushButton* b : bar.findChildren<QPushButton*>())
        if (b->isCheckable())
            return b;
    return nullptr;
}

QToolButton* WindowButton(TopToolbar& bar, const QString& stem)
{
    // Matches the normal-state image name: stem "max" matches ".../maxn.png", and the leading "/"
    // keeps "fullscreen" from matching "/efullscreenn.png".
    for (QToolButton* b : bar.findChildren<QToolButton*>())
        if (b->styleSheet().contains("/" + stem + "n.png"))
            return b;
    return nullptr;
}

// Records the tool bar's window signals in order.
QStringList* RecordWindowSignals(TopToolbar& bar)
{
    // Heap-allocated so it outlives this function; the destroyed connection frees it with the bar,
    // so callers must not use it once the bar is gone.
    auto* log = new QStringList;
    QObject::connect(&bar, &TopToolbar::FullscreenWindow, &bar,
                     [log](bool on) { *log << (on ? "Fullscreen(true)" : "Fullscreen(false)"); });
    QObject::connect(&bar, &TopToolbar::MaximizeWindow, &bar, [log] { *log << "Maximize"; });
    QObject::connect(&bar, &TopToolbar::RestoreWindow, &bar, [log] { *log << "Restore"; });
    QObject::connect(&bar, &QObject::destroyed, [log] { delete log; });
    return log;
}

class ToolbarTest : public ::testing::Test
{
protected:
    // Registered so QSignalSpy can store GoBtnStatus arguments in QVariants.
    void SetUp() override { qRegisterMetaType<TopToolbar::GoBtnStatus>(); }
    // Built before each test body, so every ToolbarTest runs with the logos present and ShellPaths
    // set.
    AppFolder m_folder;
};

TEST_F(ToolbarTest, EnteringAnAddress)
{
    TopToolbar bar("", false, nullptr);
    QSignalSpy opened(&bar, &TopToolbar::openUrl);

    // Empty: the go button is off and Enter does nothing.
    EXPECT_FALSE(GoButton(bar)->isEnabled());
    QTest::keyClick(Edit(bar), Qt::Key_Return);
    EXPECT_EQ(opened.size(), 0);

    // Typed text is normalised, shown and emitted with status 0.
    QTest::keyClicks(Edit(bar), "10.0.0.2");
    EXPECT_TRUE(GoButton(bar)->isEnabled());
    QTest::keyClick(Edit(bar), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].value<TopToolbar::GoBtnStatus>(), TopToolbar::Go);
    EXPECT_EQ(opened[0][1].toUrl(), QUrl("http://10.0.0.2"));
    EXPECT_EQ(Edit(bar)->text(), "http://10.0.0.2");

    // Text already in normal form carries the button's status.
    bar.SetGoBtnStatus(TopToolbar::Stop);
    GoButton(bar)->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1][0].value<TopToolbar::GoBtnStatus>(), TopToolbar::Stop);

    // Rejected text turns red and emits nothing; editing clears the red.
    bar.SetUrlText("256.1.1.1");
    bar.SetGoBtnStatus(TopToolbar::Refresh);
    // EnterDevice submits the edit's text the way Enter and the go button do.
    bar.EnterDevice();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(Edit(bar)->text(), "256.1.1.1");
    EXPECT_EQ(Edit(bar)->styleSheet(), "QLineEdit{border-width:0;border-style:outset;color:red}");
    QTest::keyClick(Edit(bar), Qt::Key_Backspace);
    EXPECT_EQ(Edit(bar)->styleSheet(), "QLineEdit{border-width:0;border-style:outset}");
    // Editing also resets the button from Refresh back to Go.
    EXPECT_EQ(bar.GoStatus(), TopToolbar::Go);
}

TEST_F(ToolbarTest, GoButtonStates)
{
    TopToolbar bar("10.0.0.1", false, nullptr);
    // Statuses 0 to 2 pick their own images; out-of-range values such as 7 and -1 fall back to Go.
    const struct
    {
        int status;
        const char* tip;
        const char* stem;
    } cases[] = {{0, "Go", "go"}, {1, "Refresh", "refresh"}, {2, "Stop", "stop"}, {7, "Go", "go"}, {-1, "Go", "go"}};
    for (const auto& c : cases) {
        bar.SetGoBtnStatus(c.status);
        EXPECT_EQ(GoButton(bar)->toolTip(), c.tip) << c.status;
        const QString stem = c.stem;
        // Suffixes n, h, s and d give the images for the normal, hover, pressed and disabled
        // states.
        EXPECT_EQ(GoButton(bar)->styleSheet(),
                  "QPushButton{border-image:url(:/toolbaricon/" + stem + "n.png);}"
                  "QPushButton:hover{border-image:url(:/toolbaricon/" + stem + "h.png);}"
                  "QPushButton:pressed{border-image:url(:/toolbaricon/" + stem + "s.png);}"
                  "QPushButton:disabled{border-image:url(:/toolbaricon/" + stem + "d.png);}")
            << c.status;
    }
    // Any edit returns the button to "go".
    bar.SetGoBtnStatus(TopToolbar::Refresh);
    bar.SetUrlText("10.0.0.3");
    EXPECT_EQ(bar.GoStatus(), TopToolbar::Go);
}

TEST_F(ToolbarTest, HiddenAddressPart)
{
    // With the second argument true, the address edit, go button and menu button stay hidden while
    // the window buttons remain.
    TopToolbar bar("10.0.0.1", true, nullptr);
    // Shown at a size so that visibility reflects the bar's own choice; an unshown widget is never
    // visible.
    bar.resize(1000, 40);
    bar.show();
    EXPECT_FALSE(Edit(bar)->isVisible());
    EXPECT_FALSE(GoButton(bar)->isVisible());
    EXPECT_FALSE(MenuButton(bar)->isVisible());
    EXPECT_TRUE(WindowButton(bar, "close")->isVisible());
    EXPECT_EQ(bar.findChild<QLabel*>()->styleSheet(), "background-color:rgb(222,222,222)");
}

TEST_F(ToolbarTest, FullScreenAndMaximiseTransitions)
{
    TopToolbar bar("", false, nullptr);
    QStringList* log = RecordWindowSignals(bar);

    bar.SetMaximized(true);
    WindowButton(bar, "fullscreen")->click();
    EXPECT_TRUE(bar.IsFullScreen());
    EXPECT_EQ(WindowButton(bar, "efullscreen")->toolTip(), "ExitFullscreen");
    EXPECT_EQ(*log, QStringList({"Maximize", "Fullscreen(true)"}));

    // A double click in full screen leaves it, restores the remembered
    // maximised state, then toggles the maximised flag that full screen set.
    log->clear();
    // A double click on an empty part of the bar acts like the window buttons.
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(*log, QStringList({"Fullscreen(false)", "Maximize", "Restore"}));
    EXPECT_FALSE(bar.IsFullScreen());
    EXPECT_FALSE(bar.IsMaximized());
    EXPECT_EQ(WindowButton(bar, "max")->toolTip(), "Maximize");

    // Full screen and back from a restored window ends restored.
    log->clear();
    // Two presses enter and leave full screen without any maximised state to restore.
    bar.FullScreenPushed();
    bar.FullScreenPushed();
    EXPECT_EQ(*log, QStringList({"Fullscreen(true)", "Fullscreen(false)", "Restore"}));

    log->clear();
    WindowButton(bar, "max")->click();
    EXPECT_EQ(*log, QStringList({"Maximize"}));
    EXPECT_EQ(WindowButton(bar, "normal")->toolTip(), "Restore");
}

TEST_F(ToolbarTest, DraggingMovesExceptInFullScreen)
{
    TopToolbar bar("", false, nullptr);
    bar.setGeometry(0, 0, 800, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy moves(&bar, &TopToolbar::MoveWindow);

    // The real cursor is moved to each point as well, so QCursor::pos agrees with the events'
    // global positions.
    const auto drag = [&bar](QPoint from, QPoint to) {
        QCursor::setPos(from);
        QMouseEvent press(QEvent::MouseButtonPress, bar.mapFromGlobal(from), from, Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&bar, &press);
        QCursor::setPos(to);
        QMouseEvent move(QEvent::MouseMove, bar.mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&bar, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, bar.mapFromGlobal(to), to, Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&bar, &release);
    };

    drag(QPoint(300, 20), QPoint(340, 35));
    ASSERT_EQ(moves.size(), 1);
    // The first argument is the offset, (340-300, 35-20) = (40, 15); the second is the global end
    // point.
    EXPECT_EQ(moves[0][0].toPoint(), QPoint(40, 15));
    EXPECT_EQ(moves[0][1].toPoint(), QPoint(340, 35));

    bar.FullScreenPushed();
    drag(QPoint(300, 20), QPoint(340, 35));
    // In full screen the drag emits no further move.
    EXPECT_EQ(moves.size(), 1);
}

TEST_F(ToolbarTest, MenuOpensClosesAndHidesBeforeShowing)
{
    TopToolbar bar("", false, nullptr);
    bar.setGeometry(0, 0, 1000, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QPushButton* menuButton = MenuButton(bar);

    menuButton->click();
    CustomMenu* menu = bar.Menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // Four rows of 35 pixels make 140, and the outer window adds 8 pixels above them: 148.
    EXPECT_EQ(menu->size(), QSize(150, 148));
    EXPECT_EQ(menu->Menu()->geometry(), QRect(0, 8, 150, 140));
    // The menu's top-right corner sits at the menu button's bottom-right.
    const QPoint anchor = menuButton->mapToGlobal(QPoint(menuButton->width() - 1, menuButton->height() - 1));
    // QRect::topRight uses right() = x + width - 1, hence the one-pixel shift against the anchor.
    EXPECT_EQ(menu->geometry().topRight(), anchor - QPoint(1, 0));
    EXPECT_EQ(menu->RowNames(), QStringList({"history", "Download", "Settings", "about"}));

    menuButton->click();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(menuButton->isChecked());

    const struct
    {
        const char* row;
        void (TopToolbar::*signal)();
    } rows[] = {{"history", &TopToolbar::ShowHistory},
                {"Download", &TopToolbar::ShowDownload},
                {"Settings", &TopToolbar::ShowSettings},
                {"about", &TopToolbar::ShowAbout}};
    // For every row, choosing it emits its signal exactly once, and by then the menu is hidden and
    // the button unchecked.
    for (const auto& r : rows) {
        menuButton->click();
        ASSERT_TRUE(menu->isVisible());
        int shown = 0;
        const QMetaObject::Connection c = QObject::connect(&bar, r.signal, &bar, [&] {
            ++shown;
            EXPECT_FALSE(menu->isVisible()) << r.row;
            EXPECT_FALSE(menuButton->isChecked()) << r.row;
        });
        menu->GetAction(r.row)->trigger();
        // Disconnected so the lambda, which captures loop locals by reference, never runs after
        // the iteration ends.
        QObject::disconnect(c);
        EXPECT_EQ(shown, 1) << r.row;
    }
}

// However the menu closed, the menu button shows it closed, and its next click opens the menu
// with its rows.
TEST_F(ToolbarTest, MenuButtonOpensTheMenuOnTheFirstClickAfterEachWayOfClosingIt)
{
    TopToolbar bar("", false, nullptr);
    bar.setGeometry(0, 0, 1000, 40);
    bar.show();
    QWidget elsewhere;  // another window of the program
    elsewhere.setGeometry(0, 300, 400, 300);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    QPushButton* menuButton = MenuButton(bar);

    const struct
    {
        const char* way;
        std::function<void(CustomMenu*)> close;
    } ways[] = {
        {"Escape", [](CustomMenu* menu) { QTest::keyClick(menu->windowHandle(), Qt::Key_Escape); }},
        {"Escape in the rows", [](CustomMenu* menu) { QTest::keyClick(menu->Menu(), Qt::Key_Escape); }},
        {"a click outside",
         [&elsewhere](CustomMenu*) {
             // The mouse goes there, and its click makes that window the active one.
             QTest::mouseMove(&elsewhere, QPoint(50, 50));
             elsewhere.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
         }},
        {"choosing a row",
         [](CustomMenu* menu) {
             QWidget* row = menu->GetAction("about")->defaultWidget();
             QTest::mouseMove(row, QPoint(20, 10));
             QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // A click on the button makes the tool bar's window the active one, as the window
        // system does.
        bar.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
        QTest::mouseClick(menuButton, Qt::LeftButton);
        CustomMenu* menu = bar.Menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isVisible());
        ASSERT_TRUE(menu->Menu()->isVisible());
        // The menu must be the active window so that activating another window counts as a click
        // outside.
        ASSERT_TRUE(QTest::qWaitForWindowActive(menu));

        w.close(menu);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_FALSE(menuButton->isChecked());

        QTest::mouseClick(menuButton, Qt::LeftButton);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_TRUE(menu->Menu()->isVisible()) << "the menu opened without its rows";
        EXPECT_TRUE(menuButton->isChecked());
        QTest::mouseClick(menuButton, Qt::LeftButton);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_FALSE(menuButton->isChecked());
    }
}

// Only the exact value "1" adds a fifth row: 5 x 35 + 8 = 183; "true", "0" or no setting keep 4 x
// 35 + 8 = 148.
TEST(ToolbarMenu, SpeechRowOnlyWhenSettingIsExactlyOne)
{
    const struct
    {
        const char* value;
        int height;
    } cases[] = {{"1", 183}, {"true", 148}, {"0", 148}, {nullptr, 148}};
    for (const auto& c : cases) {
        // A fresh folder per case, so the bar reads this case's value; it is destroyed after the
        // bar at the end of the iteration.
        AppFolder folder(c.value);
        TopToolbar bar("", false, nullptr);
        // Builds the menu directly, without clicking the button.
        bar.MenuPushed(true);
        ASSERT_NE(bar.Menu(), nullptr);
        EXPECT_EQ(bar.Menu()->height(), c.height) << (c.value ? c.value : "absent");
        EXPECT_EQ(bar.Menu()->MenuHeight(), c.height);
        EXPECT_EQ(bar.Menu()->RowNames().contains("TTS Settings"), c.height == 183);
    }
}

TEST_F(ToolbarTest, DownloadIndicator)
{
    TopToolbar bar("", false, nullptr);
    // A nonzero indicator creates the menu without opening it and switches the button and Download
    // row images to their "w" variants; the row count stays 4.
    bar.SetDownloadIndicator(1);
    ASSERT_NE(bar.Menu(), nullptr);
    EXPECT_TRUE(MenuButton(bar)->styleSheet().startsWith("QPushButton{border-image:url(:/toolbaricon/menunw.png);}"));
    EXPECT_TRUE(MenuButton(bar)->styleSheet().contains("QPushButton:pressed:checked{border-image:url(:/toolbaricon/menusw.png);}"));
    EXPECT_EQ(bar.Menu()->RowImage("Download"), ":/toolbaricon/downloadnw.png");
    EXPECT_EQ(bar.Menu()->RowNames().size(), 4);

    bar.SetDownloadIndicator(2);
    EXPECT_EQ(bar.Menu()->RowImage("Download"), ":/toolbaricon/downloadnw.png");

    // Zero brings back the plain images on the button and the Download row.
    bar.SetDownloadIndicator(0);
    EXPECT_EQ(MenuButton(bar)->styleSheet(),
              "QPushButton{border-image:url(:/toolbaricon/menun.png);}"
              "QPushButton:hover{border-image:url(:/toolbaricon/menuh.png);}"
              "QPushButton:pressed{border-image:url(:/toolbaricon/menus.png);}"
              "QPushButton:checked{border-image:url(:/toolbaricon/menus.png);}"
              "QPushButton:hover:checked{border-image:url(:/toolbaricon/menus.png);}"
              "QPushButton:pressed:checked{border-image:url(:/toolbaricon/menus.png);}");
    EXPECT_EQ(bar.Menu()->RowImage("Download"), ":/toolbaricon/downloadn.png");
}

// ---- the menu on its own ----

int g_rowRedraws = 0;
// The filter that was installed before ours, kept so ours can chain to it and restore it.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Lets the earlier filter decide first, then enables debug output for the "default" category so
// qDebug lines reach the handler.
void EnableDefaultDebug(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0)
        category->setEnabled(QtDebugMsg, true);
}

// Counts row draws only and forwards nothing, so no other debug output appears while it is
// installed.
void CountRowRedraws(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith("name "))
        ++g_rowRedraws;
}

TEST(CustomMenuTest, HoverHighlightsOneRow)
{
    CustomMenu menu(QPoint(400, 100), QSize(150, 148), nullptr);
    menu.AddRow("one", ":/toolbaricon/historyn.png", ":/toolbaricon/historyh.png");
    menu.AddRow("two", ":/toolbaricon/aboutn.png", ":/toolbaricon/abouth.png");
    menu.EnableHover(true);
    // The given point is the menu's top-right corner: 400 - 150 = 250.
    EXPECT_EQ(menu.geometry().topLeft(), QPoint(250, 100));
    // Two rows of 35 plus the 8-pixel top.
    EXPECT_EQ(menu.MenuHeight(), 2 * 35 + 8);

    // Each row drawn writes one "name" line to the debug log.
    g_previousFilter = QLoggingCategory::installFilter(EnableDefaultDebug);
    QtMessageHandler previous = qInstallMessageHandler(CountRowRedraws);
    g_rowRedraws = 0;
    menu.GetAction("two")->hover();
    EXPECT_EQ(menu.CurrentRow(), "two");
    EXPECT_EQ(g_rowRedraws, 2);
    menu.GetAction("two")->hover();
    EXPECT_EQ(g_rowRedraws, 2) << "hovering the same row again redraws nothing";
    // An unknown row name changes nothing and redraws nothing.
    menu.ActionsHovered("missing");
    EXPECT_EQ(g_rowRedraws, 2);
    // Restores the previous handler and filter so logging elsewhere is unaffected.
    qInstallMessageHandler(previous);
    QLoggingCategory::installFilter(g_previousFilter);

    EXPECT_EQ(menu.RowImage("two"), ":/toolbaricon/abouth.png");
    EXPECT_EQ(menu.RowLabelStyle("two"), "QLabel{color:rgb(0,168,255)}");
    EXPECT_EQ(menu.RowLabelStyle("one"), "QLabel{color:black}");

    // New images on the highlighted row show it normal until another row
    // has been hovered.
    menu.SetRowIcons("two", ":/toolbaricon/downloadn.png", ":/toolbaricon/downloadh.png");
    EXPECT_EQ(menu.RowImage("two"), ":/toolbaricon/downloadn.png");
    EXPECT_EQ(menu.RowLabelStyle("two"), "QLabel{color:black}");
    menu.ActionsHovered("two");
    EXPECT_EQ(menu.RowLabelStyle("two"), "QLabel{color:black}");
    menu.ActionsHovered("one");
    menu.ActionsHovered("two");
    EXPECT_EQ(menu.RowImage("two"), ":/toolbaricon/downloadh.png");

    // An unknown name becomes a new last row.
    menu.SetRowIcons("three", ":/toolbaricon/ttsn.png", ":/toolbaricon/ttsh.png");
    EXPECT_EQ(menu.RowNames(), QStringList({"one", "two", "three"}));
    EXPECT_EQ(menu.Menu()->actions().size(), 3);

    // With hover off, hovering a row leaves the current row unchanged.
    menu.EnableHover(false);
    menu.GetAction("one")->hover();
    EXPECT_EQ(menu.CurrentRow(), "two");
}

TEST(AboutBox, ShowsVersionAndLogo)
{
    AppFolder folder;
    {
        // Scoped so version.ini is on disk before the about box reads it.
        QSettings version(folder.Path() + "/config/version.ini", QSettings::IniFormat);
        version.setValue("App/SetupVersion", "2.4.1");
    }
    aboutInfo about(nullptr);
    EXPECT_EQ(about.size(), QSize(700, 500));
    // The version is read only when the box is shown; until then the label keeps its default text.
    EXPECT_EQ(about.VersionText(), "TextLabel");
    about.show();
    EXPECT_EQ(about.VersionText(), "V2.4.1");
    EXPECT_FALSE(about.findChild<QLabel*>("label_2")->pixmap(Qt::ReturnByValue).isNull());
    about.findChild<QPushButton*>("closeButton")->click();
    EXPECT_FALSE(about.isVisible());

    // The second argument supplies the version text; an empty one leaves only the "V" prefix.
    aboutInfo empty(nullptr, [] { return QString(); });
    empty.show();
    EXPECT_EQ(empty.VersionText(), "V");
}

TEST(Screenshots, ToolbarWithMenuOpen)
{
    AppFolder folder("1");
    TopToolbar bar("http://10.0.0.2", false, nullptr);
    bar.setGeometry(0, 0, 900, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.SetGoBtnStatus(TopToolbar::Refresh);
    bar.SetDownloadIndicator(1);
    MenuButton(bar)->click();
    CustomMenu* menu = bar.Menu();
    ASSERT_TRUE(menu && menu->isVisible());
    // Highlights one row so the screenshot shows the hover look.
    menu->ActionsHovered("Settings");
    // A short wait lets the highlighted row repaint before it is grabbed.
    QTest::qWait(50);

    // The menu is a window of its own: paint both where they sit on screen.
    const QRect area = bar.geometry().united(menu->geometry()).adjusted(0, 0, 0, 10);
    QImage shot(area.size(), QImage::Format_ARGB32);
    shot.fill(QColor(240, 240, 240));
    QPainter painter(&shot);
    // Each grab is drawn at its offset from the area's top-left corner, keeping the two windows
    // where they sit on screen.
    painter.drawPixmap(bar.geometry().topLeft() - area.topLeft(), bar.grab());
    painter.drawPixmap(menu->geometry().topLeft() - area.topLeft(), menu->grab());
    painter.end();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(SCREENSHOT_DIR) + "/toolbar-menu.png"));
}

} // namespace
