/*
 * A frameless settings dialog with a compatibility-mode box and a GPU box, laid out by hand at
 * fixed positions. Each click writes its value straight to a settings file of the application
 * folder: compatibility mode to the "setting" file and GPU use to the "baseConfig" file. Each file
 * is read afresh, changed and saved. Turning compatibility mode on also clears and locks the GPU
 * box, and every GPU change is emitted as SetGPUEnable for the window to pass on.
 */
#include "settingsdialog.h"

#include "appfolder.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "foundation/IniFile.h"

namespace {

const char kDialogStyle[] = "QDialog{\nborder: 2px solid rgb(222,222,222);\nbackground-color:rgb(255,255,255);\n}";
const char kCloseStyle[] = "QPushButton{border-image:url(:/toolbaricon/sclosen.png);}"
                           "QPushButton:hover{border-image:url(:/toolbaricon/scloseh.png);}"
                           "QPushButton:pressed{border-image:url(:/toolbaricon/sclosen.png);}";

QString SettingFile()
{
    return AppFolder::SettingsFile(QStringLiteral("setting"));
}

QString BaseConfigFile()
{
    return AppFolder::SettingsFile(QStringLiteral("baseConfig"));
}

}  // namespace

Settings::Settings(bool compatibilityMode, QWidget* parent)
    : QDialog(parent)
    , m_compatibilityMode(compatibilityMode)
{
    // The form is built first, because every widget used below is created there.
    BuildForm();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAutoFillBackground(true);

    m_compatibilityBox->setChecked(m_compatibilityMode);
    m_changedTip->hide();

    const IniFile config = IniFile::Read(BaseConfigFile());
    // The GPU box shows only when baseConfig's GPU_SHOW is true. In compatibility mode it is
    // locked unchecked whatever GPU_ENABLE holds. Otherwise a stored true checks it and rewrites
    // that value through enableGPUEncodeMode, whose signal no slot of the window can receive yet,
    // since the window connects after construction.
    m_gpuBox->setVisible(config.value(QStringLiteral("Config/GPU_SHOW"), false).toBool());
    const bool gpuEnabled = config.value(QStringLiteral("Config/GPU_ENABLE"), false).toBool();
    if (m_compatibilityMode) {
        m_gpuBox->setEnabled(false);
    } else if (gpuEnabled) {
        m_gpuBox->setChecked(true);
        enableGPUEncodeMode(true);
    }

    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_compatibilityBox, &QCheckBox::clicked, this, &Settings::enableCompatibilityMode);
    connect(m_gpuBox, &QCheckBox::clicked, this, &Settings::enableGPUEncodeMode);
}

void Settings::BuildForm()
{
    setObjectName(QStringLiteral("Settings"));
    resize(700, 500);
    setWindowTitle(tr("Settings"));
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    m_compatibilityBox = new QCheckBox(tr("CompatibilityMode"), this);
    m_compatibilityBox->setObjectName(QStringLiteral("enableCompatibilityModeCBox"));
    m_compatibilityBox->setGeometry(100, 90, 501, 16);

    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setGeometry(660, 20, 16, 16);
    m_closeButton->setStyleSheet(QString::fromLatin1(kCloseStyle));

    auto* title = new QLabel(tr("Settings"), this);
    title->setObjectName(QStringLiteral("label_7"));
    title->setGeometry(20, 15, 150, 26);
    QFont titleFont = title->font();
    titleFont.setPointSize(12);  // as the other dialogs' titles
    title->setFont(titleFont);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("frame"));
    line->setGeometry(2, 45, 696, 20);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("color:rgb(138,142,147)"));

    m_changedTip = new QLabel(tr("SettingsChanged"), this);
    m_changedTip->setObjectName(QStringLiteral("lblSettingsChangedTip"));
    m_changedTip->setGeometry(100, 450, 501, 20);

    m_gpuBox = new QCheckBox(tr("GPUEnable"), this);
    m_gpuBox->setObjectName(QStringLiteral("EnableGPUBox"));
    m_gpuBox->setGeometry(100, 120, 501, 16);
}

void Settings::enableCompatibilityMode(bool on)
{
    IniFile settings = IniFile::Read(SettingFile());
    settings.setValue(QStringLiteral("App/CompatibilityMode"), on);
    settings.SaveOrReport();
    // The tip compares against the mode the dialog was created with: if it was created off,
    // checking the box shows the tip and unchecking hides it again.
    m_changedTip->setVisible(on != m_compatibilityMode);
    if (on) {
        // Compatibility mode rules out GPU use, so the box is cleared and locked and the stored
        // GPU value is set to false. Turning the mode off unlocks the box but leaves it unchecked.
        m_gpuBox->setEnabled(false);
        m_gpuBox->setChecked(false);
        enableGPUEncodeMode(false);
    } else {
        m_gpuBox->setEnabled(true);
    }
}

void Settings::enableGPUEncodeMode(bool on)
{
    IniFile config = IniFile::Read(BaseConfigFile());
    config.setValue(QStringLiteral("Config/GPU_ENABLE"), on);
    config.SaveOrReport();
    emit SetGPUEnable(on);
}
