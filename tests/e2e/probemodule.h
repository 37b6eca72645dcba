#pragma once

#include <foundation/HostContext.h>

#include <json/json.h>

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace Foundation {
class IComInterface;
}

// The methods a test page calls to look at the program; made when the module's
// objects are loaded, gone when the module is cleared.
class E2EProbe : public QObject
{
    Q_OBJECT

public:
    explicit E2EProbe(HostContext* context);
    ~E2EProbe() override;

    Json::Value probeWindow(int winID);
    bool probeScreenshot(std::string name);
    bool probeAnswerDialog(std::string path);
    // The same, with a screenshot named shot of the dialog as it opened.
    bool probeAnswerDialogShot(std::string path, std::string shot);
    // Opens the client's settings dialog as its toolbar does, takes a screenshot named shot
    // and closes it again; false when it did not open.
    bool probeSettingsShot(std::string shot);
    Json::Value probeOpenedUrls();
    // The last file dialog answered: {"folder", "title", "texts"} (its labels and buttons).
    Json::Value probeLastDialog();
    Json::Value probeListFiles(std::string folder);
    // Types the address into the client's address bar and enters it, as a user does, once this
    // call has returned; false when the address bar was not found.
    bool probeEnterAddress(std::string address);

public slots:
    void OpenUrl(const QUrl& url);

private:
    void AnswerDialogs();

    HostContext* m_context;
    std::vector<std::unique_ptr<Foundation::IComInterface>> m_methods;
    QTimer* m_dialogTimer = nullptr;
    QString m_answer;
    std::string m_answerShot;
    QStringList m_openedUrls;
    Json::Value m_lastDialog;
};
