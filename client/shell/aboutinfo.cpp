/*
 * A frameless about dialog shows the application logo and a version text. The version is read each
 * time the dialog is shown, from the supplied source or, by default, from the App/SetupVersion
 * value of config/version.ini in the application folder.
 */
#include "aboutinfo.h"

#include "shellpaths.h"
#include "ui_aboutinfo.h"

#include "foundation/IniFile.h"

#include <QPixmap>

aboutInfo::aboutInfo(QWidget* parent, std::function<QString()> versionSource)
    : QDialog(parent)
    , m_ui(new Ui::aboutInfo)
    , m_versionSource(std::move(versionSource))
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    m_ui->label_2->setPixmap(QPixmap(ShellPaths::ApplicationFolder() + "/res/applogo.png"));
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    if (!m_versionSource) {
        m_versionSource = [] {
            const IniFile version = IniFile::Read(ShellPaths::ApplicationFolder() + "/config/version.ini");
            return version.value("App/SetupVersion").toString();
        };
    }
}

aboutInfo::~aboutInfo()
{
    delete m_ui;
}

QString aboutInfo::VersionText() const
{
    return m_ui->label_VersionValue->text();
}

void aboutInfo::showEvent(QShowEvent* event)
{
    // The base centres the dialog over its parent.
    QDialog::showEvent(event);
    // Read on every show, so a changed version file appears the next time the dialog opens; a
    // source answering 2.1 gives V2.1.
    m_ui->label_VersionValue->setText(QString("V%1").arg(m_versionSource()));
}
