#include "cbrowser.h"

#include "browserpage.h"
#include "pagechannel.h"
#include "pagescript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <utility>

namespace {

// The stored web profile takes one running client of a user: its databases take one writer.
// The first client holds it for its whole run; a second one gets a profile of its own that
// keeps nothing on disk. Decided once per process.
QWebEngineProfile* ClientProfile()
{
    static QWebEngineProfile* const profile = [] {
        QWebEngineProfile* stored = QWebEngineProfile::defaultProfile();
        const QString folder = QDir::cleanPath(stored->persistentStoragePath());
        if (folder.isEmpty() || stored->isOffTheRecord() || !QDir().mkpath(QFileInfo(folder).absolutePath()))
            return stored;
        // Left behind by a client that ended, the lock is taken over: it names a process gone.
        static QLockFile lock(folder + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (lock.tryLock(0))
            return stored;
        return new QWebEngineProfile(QCoreApplication::instance());
    }();
    return profile;
}

}  // namespace

CBrowser::CBrowser(QWidget* parent, int /*flags*/)
    : QWebEngineView(parent)
{
    auto* page = new BrowserPage(ClientProfile(), this);

    auto* channel = new QWebChannel(page);
    m_channelObject = new PageChannel(channel);
    channel->registerObject(QStringLiteral("nativeBridgeChannel"), m_channelObject);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    connect(m_channelObject.data(), &PageChannel::requested, this,
            [this](const QString& text) { emit request(this, text); });

    QWebEngineScript script;
    script.setName(QStringLiteral("nativeBridge"));
    script.setSourceCode(PageApiScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    setPage(page);
}

CBrowser::~CBrowser() = default;

void CBrowser::setCertificateErrorHandler(CertificateErrorHandler handler)
{
    m_certificateErrorHandler = std::move(handler);
}

const CBrowser::CertificateErrorHandler& CBrowser::certificateErrorHandler() const
{
    return m_certificateErrorHandler;
}

void CBrowser::response(QString text)
{
    if (m_channelObject != nullptr)
        m_channelObject->Deliver(text);
}
