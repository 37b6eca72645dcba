/*
 * Builds the client's prompts as PromptSpec values; most go through TitledSpec, so the translated
 * title becomes an h3 heading over a plain detail, and then each builder sets its own buttons,
 * default button, size and parent. The builders only fill in specs. ShowNonAeroNotice and
 * AskCertificateError pass them to Prompts::Current().Ask and act on the answer.
 */
#include "clientprompts.h"

#include <QCoreApplication>

namespace {

QString Tr(const char* key)
{
    // When no translation is loaded, translate returns the key itself, so keys such as "OK" or
    // "Cancel" also serve as the visible text.
    return QCoreApplication::translate("MainWindow", key);
}

// A prompt with the translated title as a heading over its detail.
PromptSpec TitledSpec(QMessageBox::Icon icon, const char* titleKey, const QString& detail)
{
    PromptSpec spec;
    spec.icon = icon;
    spec.text = QStringLiteral("<h3>%1</h3>").arg(Tr(titleKey));
    // The heading is markup, so rich text is required; without it the h3 tags would appear
    // literally.
    spec.textFormat = Qt::RichText;
    spec.informativeText = detail;
    return spec;
}

}  // namespace

namespace ClientPrompts {

PromptSpec NonAeroNotice()
{
    PromptSpec spec = TitledSpec(QMessageBox::Information, "NonAero", Tr("NonAeroInformative"));
    spec.buttons = {{QMessageBox::Ok, Tr("OK")}};
    spec.width = 350;
    spec.height = 100;
    return spec;
}

PromptSpec UpgradeQuestion(int checkerCode, QWidget* parent)
{
    // Only checker code 2 picks the install text; 1, 3 and any other code get the upgrade text.
    PromptSpec spec =
        TitledSpec(QMessageBox::Question, "Find Upgrade", checkerCode == 2 ? Tr("installLbl") : Tr("upgradeLbl"));
    spec.buttons = {{QMessageBox::Yes, Tr("Yes")}, {QMessageBox::No, Tr("No")}};
    spec.defaultButton = QMessageBox::Yes;
    spec.width = 350;
    spec.height = 100;
    spec.parent = parent;
    return spec;
}

PromptSpec DownloadingNotice(QWidget* parent)
{
    PromptSpec spec = TitledSpec(QMessageBox::Information, "Download Upgrade", Tr("downloading"));
    spec.buttons = {{QMessageBox::Cancel, Tr("Cancel")}};
    spec.width = 350;
    spec.height = 100;
    spec.parent = parent;
    return spec;
}

PromptSpec DownloadQuestion(const QString& fileName, QWidget* parent)
{
    PromptSpec spec;
    spec.icon = QMessageBox::Question;
    // This prompt has no heading; the file name fills the %1 of the translated text.
    spec.text = Tr("downloadSave").arg(fileName);
    spec.informativeText = Tr("downloadSaveDetail");
    spec.buttons = {{QMessageBox::Save, Tr("Save File")}, {QMessageBox::Cancel, Tr("Cancel")}};
    spec.defaultButton = QMessageBox::Save;
    spec.width = 370;
    spec.height = 100;
    spec.parent = parent;
    return spec;
}

PromptSpec CertificateQuestion(bool overridable, const QString& host)
{
    if (overridable) {
        PromptSpec spec = TitledSpec(QMessageBox::Warning, "CertificateNotTrusted",
                                     Tr("CertificateNotTrustedDetail").arg(host));
        // No is the default, so Enter or a hasty answer goes back rather than past the
        // certificate.
        spec.buttons = {{QMessageBox::Yes, Tr("Proceed anyway")}, {QMessageBox::No, Tr("Back to safety")}};
        spec.defaultButton = QMessageBox::No;
        return spec;
    }
    // The same key serves as both the heading and the detail; the only button is OK.
    PromptSpec spec = TitledSpec(QMessageBox::Critical, "CertificateError", Tr("CertificateError"));
    spec.buttons = {{QMessageBox::Ok, Tr("OK")}};
    return spec;
}

PromptSpec UpdateNotice(const QString& detail)
{
    PromptSpec spec = TitledSpec(QMessageBox::Warning, "Download Upgrade", detail);
    spec.buttons = {{QMessageBox::Ok, Tr("OK")}};
    return spec;
}

void ShowNonAeroNotice(bool isWindows7, bool compatibilityMode)
{
    // Both conditions must hold, otherwise nothing is asked.
    if (isWindows7 && compatibilityMode)
        Prompts::Current().Ask(NonAeroNotice());
}

bool AskCertificateError(bool overridable, const QString& host)
{
    const QMessageBox::StandardButton answer = Prompts::Current().Ask(CertificateQuestion(overridable, host));
    // Checking overridable as well means the OK of the non-overridable prompt, or any other
    // answer, never returns true.
    return overridable && answer == QMessageBox::Yes;
}

}  // namespace ClientPrompts
