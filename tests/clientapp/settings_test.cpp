/*
 * Tests the settings dialog against INI files in a temporary application folder. The helpers read
 * and write one key at a time through QSettings in AppFolder's settings files, and the fixture
 * points AppFolder at a fresh folder for each test. The tests cover several things: the title's
 * pixel size against the about dialog's title, the start state for each mix of running mode and
 * stored keys, and what clicks on the compatibility and GPU boxes write and emit. They also check
 * that closing only hides the dialog, and that in a main window GPU clicks reach a "GPU_Change"
 * handler connected through the bridge's context after the first page load.
 */
#include "aboutinfo.h"
#include "appfolder.h"
#include "settingsdialog.h"
#include "startupsettings.h"
#include "windowfixture.h"

#include <foundation/HostContext.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stored key as its text, "" when absent.
QString Stored(const char* file, const char* key)
{
    // An absent key gives an invalid QVariant, which converts to an empty QString.
    const QSettings settings(AppFolder::SettingsFile(QString::fromLatin1(file)), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(key)).toString();
}

void Store(const char* file, const char* key, const QVariant& value)
{
    // QSettings writes the value out no later than its destruction, so the key is in the file when
    // Store returns, before any dialog reads it.
    QSettings settings(AppFolder::SettingsFile(QString::fromLatin1(file)), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(key), value);
}

// A fresh application folder for each dialog.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { AppFolder::Set(m_folder.path()); }
    // Resets AppFolder to an empty path, so nothing afterwards keeps using the folder that
    // m_folder deletes along with the fixture.
    void TearDown() override { AppFolder::Set(QString()); }

    QTemporaryDir m_folder;
};

// The dialog's title is drawn at the size of the other dialogs' titles.
TEST_F(SettingsDialogTest, TitleHasTheSizeOfTheOtherDialogsTitles)
{
    // The client's own font, set at its start: 12 px, the size of the dialogs' body text.
    const QFont before = QApplication::font();
    // The client's font is set before both dialogs are built so both pick it up, and it is
    // restored afterwards so later tests keep the previous font.
    StartupSettings::SetApplicationFont(QStringLiteral("zh-cn"));
    Settings dialog(false);
    aboutInfo about(nullptr, [] { return QString(); });
    QApplication::setFont(before);
    auto* title = dialog.findChild<QLabel*>(QStringLiteral("label_7"));
    auto* aboutTitle = about.findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(aboutTitle, nullptr);
    // QFontInfo gives the pixel size actually resolved, so two fonts specified differently still
    // compare by what is drawn.
    EXPECT_EQ(QFontInfo(title->font()).pixelSize(), QFontInfo(aboutTitle->font()).pixelSize());
}

// What the dialog shows at start for the running mode and the stored keys.
TEST_F(SettingsDialogTest, StartStateFollowsTheRunningModeAndTheStoredKeys)
{
    // Each row gives the running mode and the stored GPU keys, then the expected compatibility
    // check and the GPU box's visibility, enabled state and check.
    struct Case
    {
        bool runningCompatible;
        QVariant gpuShow;    // invalid: absent
        QVariant gpuEnable;  // invalid: absent
        bool compatibleChecked;
        bool gpuShown;
        bool gpuEnabled;
        bool gpuChecked;
    };
    // Row 4 shows GPU_SHOW false hiding the box while GPU_ENABLE true still checks it. Row 5 shows
    // running compatible disabling and unchecking the box even with GPU_ENABLE true.
    const std::vector<Case> cases = {
        {false, QVariant(), QVariant(), false, false, true, false},
        {false, true, false, false, true, true, false},
        {false, true, true, false, true, true, true},
        {false, false, true, false, false, true, true},
        {true, true, true, true, true, false, false},
        {true, true, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, replacing the fixture's, so keys stored for one row
        // cannot leak into the next.
        QTemporaryDir folder;
        AppFolder::Set(folder.path());
        if (c.gpuShow.isValid())
            Store("baseConfig", "Config/GPU_SHOW", c.gpuShow);
        if (c.gpuEnable.isValid())
            Store("baseConfig", "Config/GPU_ENABLE", c.gpuEnable);
        // The stored compatibility key is not what the box shows.
        Store("setting", "App/CompatibilityMode", !c.runningCompatible);

        Settings dialog(c.runningCompatible);
        // The row's index, taken by pointer difference into the vector, labels each failure.
        const std::string name = std::to_string(&c - cases.data());
        EXPECT_EQ(dialog.CompatibilityBox()->isChecked(), c.compatibleChecked) << name;
        EXPECT_EQ(!dialog.GpuBox()->isHidden(), c.gpuShown) << name;
        EXPECT_EQ(dialog.GpuBox()->isEnabled(), c.gpuEnabled) << name;
        EXPECT_EQ(dialog.GpuBox()->isChecked(), c.gpuChecked) << name;
        EXPECT_TRUE(dialog.ChangedTip()->isHidden()) << name;
        // Opening the dialog changes no stored key.
        EXPECT_EQ(Stored("baseConfig", "Config/GPU_ENABLE"), c.gpuEnable.toString()) << name;
        // A bool QVariant converts to "true" or "false", the same text QSettings returns for the
        // stored key.
        EXPECT_EQ(Stored("setting", "App/CompatibilityMode"), QVariant(!c.runningCompatible).toString()) << name;
    }
}

TEST_F(SettingsDialogTest, CompatibilityClicksWriteTheKeysAndSwitchGpuOff)
{
    Store("baseConfig", "Config/GPU_ENABLE", true);  // "Config/GPU_SHOW" absent: the box is hidden
    Settings dialog(false);
    QSignalSpy gpu(&dialog, &Settings::SetGPUEnable);
    ASSERT_TRUE(dialog.GpuBox()->isHidden());

    // One click turns compatibility on. It writes the key, shows the tip, switches the GPU box
    // off, writes GPU_ENABLE false and emits SetGPUEnable once, even though the box is hidden.
    dialog.CompatibilityBox()->click();
    EXPECT_EQ(Stored("setting", "App/CompatibilityMode"), "true");
    EXPECT_FALSE(dialog.ChangedTip()->isHidden());
    EXPECT_FALSE(dialog.GpuBox()->isEnabled());
    EXPECT_FALSE(dialog.GpuBox()->isChecked());
    EXPECT_EQ(Stored("baseConfig", "Config/GPU_ENABLE"), "false");
    ASSERT_EQ(gpu.size(), 1);
    EXPECT_EQ(gpu.takeFirst().at(0), "false");

    // Clicking back hides the tip and re-enables the box but emits nothing, so the spy stays
    // empty.
    dialog.CompatibilityBox()->click();
    EXPECT_EQ(Stored("setting", "App/CompatibilityMode"), "false");
    EXPECT_TRUE(dialog.ChangedTip()->isHidden());
    EXPECT_TRUE(dialog.GpuBox()->isEnabled());
    EXPECT_TRUE(gpu.isEmpty());
}

// Started in compatible mode, the GPU box stays disabled until compatibility is unchecked.
TEST_F(SettingsDialogTest, RunningCompatibleTheGpuBoxWaitsForCompatibilityOff)
{
    Store("baseConfig", "Config/GPU_SHOW", true);
    Settings dialog(true);
    QSignalSpy gpu(&dialog, &Settings::SetGPUEnable);
    ASSERT_FALSE(dialog.GpuBox()->isEnabled());

    dialog.CompatibilityBox()->click();
    EXPECT_FALSE(dialog.ChangedTip()->isHidden());
    EXPECT_EQ(Stored("setting", "App/CompatibilityMode"), "false");
    ASSERT_TRUE(dialog.GpuBox()->isEnabled());

    dialog.GpuBox()->click();
    EXPECT_EQ(Stored("baseConfig", "Config/GPU_ENABLE"), "true");
    dialog.GpuBox()->click();
    EXPECT_EQ(Stored("baseConfig", "Config/GPU_ENABLE"), "false");
    // Each GPU click both writes the key and emits once, in click order.
    ASSERT_EQ(gpu.size(), 2);
    EXPECT_EQ(gpu.at(0).at(0), "true");
    EXPECT_EQ(gpu.at(1).at(0), "false");
}

TEST_F(SettingsDialogTest, ClosingOnlyHides)
{
    Settings dialog(false);
    dialog.show();
    // The close button hides the dialog and leaves its result Rejected.
    QTest::mouseClick(dialog.findChild<QWidget*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// Records each bool it receives, in call order.
struct GpuListener
{
    void OnGpu(bool on) { changes.push_back(on); }
    std::vector<bool> changes;
};

// A dialog opened before the first page load still reaches the modules after it.
TEST(SettingsInTheWindow, GpuChangesReachTheModulesWhenTheDialogCameFirst)
{
    WindowFixture fixture({"Brevix", "", "-Hf"}, false);
    // GPU_SHOW is stored before ShowSettings builds the dialog, so the box is visible and
    // clickable.
    Store("baseConfig", "Config/GPU_SHOW", true);
    MainWindow& window = fixture.Window();
    window.ShowSettings();
    Settings* dialog = window.SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Before any page load the click still writes the key.
    dialog->GpuBox()->click();
    EXPECT_EQ(Stored("baseConfig", "Config/GPU_ENABLE"), "true");

    // The handler is connected only after LoadBlank, so the dialog existed before the context the
    // signal goes through.
    fixture.LoadBlank();
    GpuListener listener;
    Foundation::Any handler(fastdelegate::MakeDelegate(&listener, &GpuListener::OnGpu));
    ASSERT_TRUE(window.Bridge()->Context()->ConnectSignal("GPU_Change", &handler));

    // The box was checked by the first click, so these two clicks report false and then true.
    dialog->GpuBox()->click();
    dialog->GpuBox()->click();
    EXPECT_EQ(listener.changes, (std::vector<bool>{false, true}));

    // The same dialog comes back on the next opening.
    dialog->close();
    window.ShowSettings();
    EXPECT_EQ(window.SettingsDialog(), dialog);
    EXPECT_TRUE(dialog->GpuBox()->isChecked());
    // The handler was passed by address, so it is disconnected before it leaves scope.
    window.Bridge()->Context()->DisconnectSignal("GPU_Change", &handler);
}

}  // namespace
