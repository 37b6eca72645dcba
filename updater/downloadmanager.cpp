/*
 * Downloads one URL into a file over a plain TCP or TLS socket, replacing the target only when a
 * complete answer with status 200 was written out. GetAndWait resets all per-download state,
 * checks what lies at the target, opens a pending temporary file, creates the socket and connects.
 * When the connection is made, connected sends the request. readyRead then passes each arrival
 * through HttpReplyReader, whose body callback writes to the file, and finished decides the
 * outcome, commits or discards the file, and quits the local event loop. Two timers bound the
 * wait: a data time-out measured from the last arrival, and an optional overall deadline.
 */
#include "downloadmanager.h"
#include "foundation/StateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>

namespace {

// The format must hold exactly two %s; both strings are converted to the local 8-bit encoding, and
// stderr is flushed at once so each message appears whole and in order.
void PrintLine(const char* format, const QString& first, const QString& second)
{
    std::fprintf(stderr, format, first.toLocal8Bit().constData(), second.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool IsSecure(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Only http and https pass; any other scheme, or none, makes GetAndWait refuse the URL before a
// socket exists.
bool IsHttp(const QUrl& url)
{
    return IsSecure(url) || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

// "GET <path> HTTP/1.1" for the URL, asking for the body as it is and one answer only.
QByteArray Request(const QUrl& url)
{
    // Runs of "/" and dot segments normalised, as the network access manager sends a path.
    QByteArray target = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    // The query is sent encoded; a fragment is never sent.
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal contains colons and must be bracketed in the Host header, e.g. "[::1]".
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = IsSecure(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port(defaultPort));
    return "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

} // namespace

// "0", "-5", "abc" or an unset variable all give the fallback.
int MillisecondsFromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return (ok && value > 0) ? value : fallback;
}

DownloadManager::DownloadManager()
{
    // Registered so the error list can travel through queued connections.
    qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
    m_timer.setInterval(DefaultDataTimeoutMs);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DownloadManager::timeout);
    m_deadline.setSingleShot(true);
    // Never early: a deadline shared by several downloads must be spent when this one gives up.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &DownloadManager::deadlinePassed);
}

DownloadManager::~DownloadManager()
{
    m_timer.stop();
    m_deadline.stop();
    DropSocket();
    DropFile();
}

// m_reply is cleared before abort, so a queued end handler that already captured this socket finds
// it no longer current and ends nothing.
void DownloadManager::DropSocket()
{
    if (!m_reply)
        return;
    QTcpSocket* socket = m_reply;
    m_reply = nullptr;
    socket->disconnect(this);
    socket->abort();
    // deleteLater, because this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void DownloadManager::SetDataTimeout(int milliseconds)
{
    // Takes effect at the next start; GetAndWait always starts the timer with m_dataTimeoutMs.
    m_dataTimeoutMs = milliseconds;
    m_timer.setInterval(milliseconds);
}

void DownloadManager::DropFile()
{
    m_file.reset();   // an uncommitted temporary file removes itself; the target stays untouched
}

QString DownloadManager::PrepareSaveFile(const QUrl& url, const QString& path)
{
    QString name = path;
    if (name.isEmpty()) {
        name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
        if (name.isEmpty())
            name = QStringLiteral("download");
    }
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir().exists(folder))
        QDir().mkdir(folder);
    return name;
}

bool DownloadManager::GetAndWait(const QUrl& url, const QString& path, bool abortIfBusy, bool wait)
{
    // With abortIfBusy the download in flight is left alone and only this call fails; otherwise
    // the earlier connection is dropped and replaced.
    if (m_reply) {
        if (abortIfBusy) {
            emit downloadFinished(false);
            return false;
        }
        DropSocket();
    }
    DropFile();
    m_timer.stop();
    m_deadline.stop();
    // Every per-download field is reset, so one manager can run several downloads in turn.
    m_success = false;
    m_failed = false;
    m_received = 0;
    m_writeErrno = 0;
    m_reader = HttpReplyReader();
    m_url = url;

    // The target is opened before the request goes out, so a failed open leaves nothing running.
    m_target = m_into >= 0 ? path : PrepareSaveFile(url, path);
    QString error;
    auto file = std::make_unique<Foundation::PendingFile>();
    struct stat entry;
    const QByteArray target = QFile::encodeName(m_target);
    const QByteArray name = QFile::encodeName(QFileInfo(m_target).fileName());
    // With an open folder only the file name is looked up, relative to it. Like lstat,
    // AT_SYMLINK_NOFOLLOW examines a link itself rather than what it points to.
    const bool found = m_into >= 0 ? ::fstatat(m_into, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                                   : ::lstat(target.constData(), &entry) == 0;
    // Only a regular file or a link is replaced; anything else is named.
    if (found && S_ISDIR(entry.st_mode)) {
        error = QStringLiteral("a folder is in the way");
    } else if (found && S_ISFIFO(entry.st_mode)) {
        error = QStringLiteral("a named pipe is in the way");
    } else if (found && !S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
        error = QStringLiteral("a special file is in the way");
    } else {
        const bool opened = m_into >= 0 ? file->Open(m_into, name.toStdString(), Foundation::Leftovers::Remove)
                                        : file->OpenPath(target.toStdString(), Foundation::Leftovers::Remove);
        if (opened) {
            // umask can only be read by setting it, so it is set and restored; with umask 022 the
            // file gets 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(file->Descriptor(), 0666 & ~mask);
        } else {
            // errno still belongs to the failed open here.
            error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (!error.isEmpty()) {
        PrintLine("Could not open %s for writing: %s\n", m_target, error);
        emit downloadFinished(false);
        return false;
    }
    // The target is checked first, so a bad path is reported before a bad URL; the local file then
    // goes away unused.
    if (!IsHttp(url) || url.host().isEmpty()) {
        DropFile();
        PrintLine("Download of %s failed: %s\n", url.toString(QUrl::FullyEncoded),
                  QStringLiteral("not an http address with a host"));
        emit downloadFinished(false);
        return false;
    }
    // The manager takes the file only once the request is certain to go out.
    m_file = std::move(file);

    if (IsSecure(url)) {
        auto* socket = new QSslSocket;
        connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &DownloadManager::sslErrors);
        // For TLS the request waits for the end of the handshake (encrypted), not for the TCP
        // connection.
        connect(socket, &QSslSocket::encrypted, this, &DownloadManager::connected);
        m_reply = socket;
    } else {
        m_reply = new QTcpSocket;
        connect(m_reply, &QTcpSocket::connected, this, &DownloadManager::connected);
    }
    m_reply->setReadBufferSize(ReadBufferBytes);   // the network pauses while the disk catches up
    connect(m_reply, &QTcpSocket::readyRead, this, &DownloadManager::readyRead);
    // Whatever ends the connection ends the download; whether the answer was whole is the
    // reader's to tell, never the connection's.
    // Queued, so that the socket is not dropped inside its own signal; an event of a connection
    // that is gone by then ends nothing.
    QTcpSocket* const socket = m_reply;
    const auto ended = [this, socket]() {
        if (m_reply == socket)
            finished();
    };
    connect(m_reply, &QTcpSocket::disconnected, this, ended, Qt::QueuedConnection);
    connect(m_reply, &QAbstractSocket::errorOccurred, this, ended, Qt::QueuedConnection);
    if (IsSecure(url))
        static_cast<QSslSocket*>(m_reply)->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    else
        m_reply->connectToHost(url.host(), static_cast<quint16>(url.port(80)));

    // The first data must arrive within the data time-out of this point.
    m_sinceData.start();
    m_timer.start(m_dataTimeoutMs);
    // An interval of 0 means no deadline.
    if (m_deadline.interval() > 0)
        m_deadline.start();
    if (!wait)
        return true;
    // User input is held back during the wait, while timer and socket events still run.
    m_loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_timer.stop();
    m_deadline.stop();
    return m_success;
}

void DownloadManager::Fail(const QString& reason)
{
    // An empty reason prints nothing, as for the data time-out; m_failed makes finished report
    // failure even if the reader is complete.
    if (!reason.isEmpty())
        PrintLine("Download of %s failed: %s\n", m_url.toString(QUrl::FullyEncoded), reason);
    m_failed = true;
    finished();
}

void DownloadManager::connected()
{
    if (m_reply)
        m_reply->write(Request(m_url));
}

void DownloadManager::readyRead()
{
    // After Fail, arrivals are ignored until finished has dropped the connection.
    if (!m_reply || m_failed)
        return;
    m_sinceData.restart();   // the time-out also covers a stalled transfer
    if (m_buffer.isEmpty())
        m_buffer.resize(static_cast<int>(ReadBufferBytes));
    const auto keep = [this](const char* data, qint64 size) {
        if (!m_file || !m_file->Write(data, static_cast<size_t>(size))) {
            // errno is taken at once, before any printing can change it; a missing file counts as
            // EBADF.
            m_writeErrno = m_file ? errno : EBADF;
            return false;
        }
        m_received += size;
        return true;
    };
    while (m_reply && !m_failed) {
        // Reads at most one buffer (ReadBufferBytes) per pass and loops until the socket has
        // nothing more, so one readyRead drains all waiting data.
        const qint64 got = m_reply->read(m_buffer.data(), m_buffer.size());
        if (got <= 0)
            return;
        const HttpReplyReader::State state = m_reader.Feed(m_buffer.constData(), got, keep);
        if (state == HttpReplyReader::State::Broken) {
            // A saved write error names the cause before the reader's own error text.
            Fail(m_writeErrno != 0 ? QString::fromLocal8Bit(std::strerror(m_writeErrno))
                                   : QString::fromLatin1(m_reader.Error()));
            return;
        }
        // Only a whole file is kept: a partial, empty or any other answer ends the download.
        if (state != HttpReplyReader::State::Head && m_reader.Status() != 200) {
            Fail(QStringLiteral("HTTP status %1").arg(m_reader.Status()));
            return;
        }
        if (state == HttpReplyReader::State::Complete) {
            finished();
            return;
        }
    }
}

void DownloadManager::finished()
{
    // finished can be reached from the queued end handler, Fail, readyRead or timers; once m_reply
    // is null, later calls do nothing.
    QTcpSocket* socket = m_reply;
    if (!socket)
        return;
    m_timer.stop();
    m_deadline.stop();
    // What arrived before the connection ended still counts.
    if (!m_failed && m_reader.Current() != HttpReplyReader::State::Complete && socket->bytesAvailable() > 0)
        readyRead();
    if (m_reply != socket)
        return;   // readyRead ended the download
    m_reply = nullptr;

    bool ok = !m_failed;
    if (ok && m_reader.Current() != HttpReplyReader::State::Complete) {
        ok = false;
        // A reset or a plain close before the end gets one common text; any other socket error,
        // such as a TLS or lookup failure, gives the socket's own text.
        const QString why = socket->error() == QAbstractSocket::UnknownSocketError
                                || socket->error() == QAbstractSocket::RemoteHostClosedError
            ? QStringLiteral("the connection ended before the answer was whole")
            : socket->errorString();
        PrintLine("Download of %s failed: %s\n", m_url.toString(QUrl::FullyEncoded), why);
    }
    // A complete answer with a status other than 200 is refused here as well.
    if (ok && m_reader.Status() != 200) {
        ok = false;
        PrintLine("Download of %s failed: %s\n", m_url.toString(QUrl::FullyEncoded),
                  QStringLiteral("HTTP status %1").arg(m_reader.Status()));
    }
    if (ok && m_file) {
        // Synced and closed, both checked, then renamed over whatever is at the target.
        ok = m_file->Commit(Foundation::Placing::Replace);
        if (!ok)
            PrintLine("Download of %s failed: %s\n", m_url.toString(QUrl::FullyEncoded),
                      QString::fromLocal8Bit(std::strerror(errno)));
    }
    // After a successful commit there is nothing left to remove; otherwise the temporary file goes
    // and the target is untouched.
    DropFile();

    // Signals are cut before abort, so the abort cannot queue another end.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_success = ok;
    emit downloadFinished(ok);
    m_loop.quit();
}

// Errors are only printed and never ignored, so the handshake fails and the socket's error ends
// the download through the queued handler.
void DownloadManager::sslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        std::fprintf(stderr, "SSL error: %s\n", error.errorString().toLocal8Bit().constData());
    std::fflush(stderr);
}

void DownloadManager::timeout()
{
    // Not restarted per arrival: when data came meanwhile, the wait goes on from its arrival.
    const qint64 waited = m_sinceData.elapsed();
    // Example: with a 2000 ms time-out and data at 1500 ms, the timer fires with waited = 500 and
    // restarts for the remaining 1500 ms.
    if (m_reply && !m_failed && waited < m_dataTimeoutMs) {
        m_timer.start(static_cast<int>(m_dataTimeoutMs - waited));
        return;
    }
    Fail(QString());
    m_loop.quit();
}

void DownloadManager::deadlinePassed()
{
    // The deadline counts from the start of GetAndWait, however steadily data arrives.
    Fail(QStringLiteral("no complete answer within %1 ms").arg(m_deadline.interval()));
    m_loop.quit();
}

namespace {

bool Download(const QString& url, const QString& path, int deadlineMs, int folder = -1)
{
    // A fresh manager for each call; it lives only until the wait ends.
    DownloadManager manager;
    manager.SaveInto(folder);
    manager.SetDataTimeout(
        MillisecondsFromEnvironment("UPDATER_DATA_TIMEOUT_MS", DownloadManager::DefaultDataTimeoutMs));
    manager.SetDeadline(deadlineMs);
    // TolerantMode accepts loosely written URLs; the call blocks until the download ends.
    return manager.GetAndWait(QUrl(url, QUrl::TolerantMode), path, false, true);
}

} // namespace

bool DownloadFile(const QString& url, const QString& path)
{
    // The environment variable replaces the default deadline.
    return Download(url, path, MillisecondsFromEnvironment("UPDATER_DOWNLOAD_DEADLINE_MS", DefaultDownloadDeadlineMs));
}

bool DownloadFileBefore(const QString& url, const QString& path, int deadlineMs)
{
    // Uses the deadline as given, with no environment override, unlike DownloadFile.
    return Download(url, path, deadlineMs);
}

bool DownloadFileInto(const QString& url, int folder, const QString& path, int deadlineMs)
{
    // A negative folder is refused without any message, before any file or socket is touched.
    if (folder < 0)
        return false;
    return Download(url, path, deadlineMs, folder);
}
