#pragma once

#include "httpreply.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace Foundation {
class PendingFile;
}
class QTcpSocket;

// One HTTP GET into one file, waited for in a local event loop. The body goes to a temporary
// file beside the target (the file layer's PendingFile; one a killed download left is removed
// by the next download of that target), which is renamed over the target only when the answer ended as the
// protocol ends it (its Content-Length reached, or the last chunk of a chunked body read) with
// status 200 (a partial or empty answer is never a whole file), no connection error, and every
// byte written out; a link at the target is
// replaced, never written through. The answer is read off the connection by HttpReplyReader:
// a connection that closes or resets early is never taken for the end of the body. The wait
// gives up when no data arrives for the data time-out, before the first data and between
// later data alike, and, when a deadline is set, when the whole answer has not arrived by
// then. At most ReadBufferBytes wait unread, so memory stays small whatever the size of the
// file; each arrival is read once into one buffer and its body written from there.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultDataTimeoutMs = 2000;
    static constexpr qint64 ReadBufferBytes = 1 << 20;

    DownloadManager();
    ~DownloadManager() override;

    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    bool GetAndWait(const QUrl& url, const QString& path, bool abortIfBusy, bool wait);
    // The downloads that follow go into this open folder (its descriptor stays the caller's),
    // under the file name of their path; the path is then only shown. -1: by path again.
    void SaveInto(int folder) { m_into = folder; }
    QString PrepareSaveFile(const QUrl& url, const QString& path);

    void SetDataTimeout(int milliseconds);
    // Overall limit for one download from its start; 0 (the default) sets none.
    void SetDeadline(int milliseconds) { m_deadline.setInterval(milliseconds); }

signals:
    void downloadFinished(bool success);

private slots:
    void readyRead();
    void finished();
    void sslErrors(const QList<QSslError>& errors);
    void timeout();
    void deadlinePassed();
    void connected();

private:
    void Fail(const QString& reason);
    void DropFile();
    void DropSocket();

    QTcpSocket* m_reply = nullptr;   // the connection of the download in flight
    HttpReplyReader m_reader;
    std::unique_ptr<Foundation::PendingFile> m_file;
    QString m_target;   // the path the temporary file replaces
    int m_into = -1;    // the folder it lies in, when the caller opened it
    QUrl m_url;
    bool m_success = false;
    bool m_failed = false;    // a write failed or the wait timed out: the reply is aborted
    qint64 m_received = 0;
    int m_writeErrno = 0;     // why the body could not be written
    QByteArray m_buffer;      // one arrival, read off the connection
    QEventLoop m_loop;
    QTimer m_timer;           // checks, once per data time-out, how long ago data arrived
    QElapsedTimer m_sinceData;
    int m_dataTimeoutMs = DefaultDataTimeoutMs;
    QTimer m_deadline;
};

// Reads a time in milliseconds from the environment (for tests); `fallback` when it is unset
// or not a positive number.
int MillisecondsFromEnvironment(const char* name, int fallback);

// Overall limit of a download made by DownloadFile, and of all downloads of one install.
constexpr int DefaultDownloadDeadlineMs = 30 * 60 * 1000;

// Saves the URL under the local path; true when the complete file is in place within the
// default deadline. UPDATER_DATA_TIMEOUT_MS and UPDATER_DOWNLOAD_DEADLINE_MS in the environment
// replace the data time-out and the deadline (for tests).
bool DownloadFile(const QString& url, const QString& path);

// As DownloadFile, and the whole answer must have arrived within `deadlineMs`.
bool DownloadFileBefore(const QString& url, const QString& path, int deadlineMs);

// As DownloadFileBefore, into the open folder `folder` under the file name of `path` (shown in
// messages): the folder judged is the folder written in.
bool DownloadFileInto(const QString& url, int folder, const QString& path, int deadlineMs);
