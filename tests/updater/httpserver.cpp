/*
 * Runs a small HTTP server for tests on a worker object that lives in its own QThread.
 * LoopbackHttpServer starts the thread, then calls Listen and, on destruction, Shutdown through
 * blocking queued calls, so both run on the worker thread. The routes and the request log are
 * shared with the test thread and guarded by m_mutex, while m_pending is touched only from
 * worker-thread slots. Each connection's bytes are buffered until a blank line, the request path
 * is logged, and the reply is written according to the route's mode.
 */
#include "httpserver.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace {

// Collapses every run of slashes into one, so "//a///b" becomes "/a/b"; both SetRoute and the
// lookup in Answer use it, so the two sides agree.
QString NormalPath(const QString& path)
{
    QString normal = path;
    normal.replace(QRegularExpression(QStringLiteral("/+")), QStringLiteral("/"));
    return normal;
}

// The reason phrase is always "Test" and the connection is always declared closed; `length` is
// what the head promises, which for CloseMidway and StallMidway is more than is sent.
QByteArray Header(int status, qint64 length)
{
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " Test\r\nContent-Type: application/octet-stream\r\n"
        + "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

// The period of the generated pattern, 64 KiB.
const qint64 kPatternBytes = 1 << 16;
// The write-queue level below which Generate adds more of the pattern.
const qint64 kGeneratedBacklog = 1 << 20;

} // namespace

// Declared in the header, so tests can compute the expected byte at any offset; the value repeats
// every kPatternBytes, so index 65537 gives the same byte as index 1, namely 7.
char GeneratedByte(qint64 index)
{
    const qint64 i = index % kPatternBytes;
    return static_cast<char>((i * 7 + i / 251) & 0xff);
}

// The worker is moved before the thread starts; the blocking call waits until Listen has run on
// the worker thread and its port is stored in m_port.
LoopbackHttpServer::LoopbackHttpServer()
{
    m_worker = new HttpWorker;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, "Listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(quint16, m_port));
}

// Sockets are closed on the worker thread first, and the worker is deleted only after wait()
// returns, when its thread no longer runs.
LoopbackHttpServer::~LoopbackHttpServer()
{
    QMetaObject::invokeMethod(m_worker, "Shutdown", Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

QString LoopbackHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString LoopbackHttpServer::BaseUrl() const
{
    return Url(QStringLiteral("/"));
}

// Runs on the caller's thread; the worker's mutex keeps it apart from route lookups on the worker
// thread.
void LoopbackHttpServer::SetRoute(const QString& path, const HttpRoute& route)
{
    m_worker->SetRoute(path, route);
}

QStringList LoopbackHttpServer::Requests() const
{
    return m_worker->Requests();
}

// m_server is a child of the worker, so moveToThread carries it to the worker thread as well.
HttpWorker::HttpWorker()
    : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpWorker::OnConnection);
}

void HttpWorker::SetRoute(const QString& path, const HttpRoute& route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(NormalPath(path), route);
}

QStringList HttpWorker::Requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

quint16 HttpWorker::Listen()
{
    m_server->listen(QHostAddress::LocalHost, 0);
    return m_server->serverPort();
}

// Also aborts each accepted socket, found as a child because OnConnection reparents every socket
// to the worker.
void HttpWorker::Shutdown()
{
    m_server->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void HttpWorker::OnConnection()
{
    // Parenting makes each socket findable by Shutdown; deleteLater on disconnect, together with
    // the destroyed hook, keeps dead pointers out of m_pending.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void HttpWorker::OnReadable(QTcpSocket* socket)
{
    // A socket that has already been answered has left m_pending, so any later readyRead is
    // ignored.
    if (!m_pending.contains(socket))
        return;
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    // A request counts as whole at its first blank line; anything after it, such as a request
    // body, is never read.
    if (!buffer.contains("\r\n\r\n"))
        return;
    // The path is the second space-separated word: "GET /a//b HTTP/1.1" gives "/a//b", logged as
    // received, and a line without a second word gives an empty path.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    m_pending.remove(socket);
    const QString path = QString::fromUtf8(requestLine.value(1));
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(path);
    }
    Answer(socket, path);
}

void HttpWorker::Answer(QTcpSocket* socket, const QString& path)
{
    // An unrouted path gets this 404 with a "not found" body, sent in Complete mode.
    HttpRoute route{404, QByteArray("not found")};
    {
        QMutexLocker lock(&m_mutex);
        route = m_routes.value(NormalPath(path), route);
    }
    const QByteArray body = route.body;
    // Half is rounded down: a 5-byte body sends 2 bytes before closing or stalling.
    const int half = body.size() / 2;
    switch (route.mode) {
    case HttpRoute::Mode::Complete:
        socket->write(Header(route.status, body.size()) + body);
        socket->disconnectFromHost();
        break;
    case HttpRoute::Mode::CloseMidway:
        socket->write(Header(route.status, body.size()) + body.left(half));
        socket->disconnectFromHost();
        break;
    case HttpRoute::Mode::StallMidway:
        socket->write(Header(route.status, body.size()) + body.left(half));
        socket->flush();
        break;
    case HttpRoute::Mode::Silent:
        break;
    case HttpRoute::Mode::Trickle:
        socket->write(Header(route.status, body.size()));
        // Pieces are an eighth of the body, at least one byte: 100 bytes go as eight 12-byte
        // pieces and then a final 4.
        Pace(socket, body, std::max(1, body.size() / 8), 150);
        break;
    case HttpRoute::Mode::Drip:
        socket->write(Header(route.status, body.size()));
        Pace(socket, body, 1, 100);
        break;
    case HttpRoute::Mode::Generated:
        // The head promises route.size bytes; the route's body is not sent.
        socket->write(Header(route.status, route.size));
        Generate(socket, route.size);
        break;
    case HttpRoute::Mode::Raw:
        socket->write(body);
        socket->disconnectFromHost();
        break;
    case HttpRoute::Mode::RawReset: {
        socket->write(body);
        // Once every byte is out, a close without lingering resets the connection.
        const auto reset = [socket] {
            if (socket->bytesToWrite() > 0)
                return;
            // l_onoff set with a zero timeout makes the close discard unsent data and send a
            // reset.
            const struct linger noLinger = {1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                         sizeof(noLinger));
            socket->abort();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, reset);
        // An empty body writes nothing, so bytesWritten never fires and the reset is run directly.
        if (body.isEmpty())
            reset();
        break;
    }
    }
}

// Writes `body` a piece of `pieceBytes` every `intervalMs`, then closes.
void HttpWorker::Pace(QTcpSocket* socket, const QByteArray& body, int pieceBytes, int intervalMs)
{
    auto* timer = new QTimer(socket);
    // A shared counter, because the lambda is copied and not mutable; the timer is a child of the
    // socket, so it goes away with the socket.
    auto sent = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent, pieceBytes] {
        socket->write(body.mid(*sent, pieceBytes));
        *sent += pieceBytes;
        // The first piece goes out one interval after the timer starts; an empty body is closed at
        // the first tick.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}

// Keeps about a megabyte queued on the socket until `size` bytes are out, so the server's own
// memory stays small whatever the size.
void HttpWorker::Generate(QTcpSocket* socket, qint64 size)
{
    QByteArray pattern(kPatternBytes, 0);
    for (qint64 i = 0; i < kPatternBytes; ++i)
        pattern[static_cast<int>(i)] = GeneratedByte(i);
    auto sent = std::make_shared<qint64>(0);
    auto refill = [socket, size, sent, pattern] {
        // Fills the queue up to kGeneratedBacklog in whole pattern pieces; a size of 100000 goes
        // as 65536 and then 34464 bytes.
        while (*sent < size && socket->bytesToWrite() < kGeneratedBacklog) {
            const qint64 piece = std::min(kPatternBytes, size - *sent);
            socket->write(pattern.constData(), piece);   // each piece starts at a pattern boundary
            *sent += piece;
        }
        // Closes only once the socket has drained; since this runs on each bytesWritten, every
        // drain either refills or reaches this check.
        if (*sent >= size && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // The first call starts the flow, since bytesWritten fires only after a write.
    refill();
}
