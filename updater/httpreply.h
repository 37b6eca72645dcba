#pragma once

#include <QByteArray>

// Reads one HTTP/1.1 answer from the bytes of a connection, as they arrive, and tells when the
// answer has ended the way the protocol ends it: the Content-Length reached, or the last
// (zero-size) chunk of a chunked body and its trailer read. An answer whose end cannot be told
// (neither a length nor chunks) or that breaks the protocol is refused. Interim 1xx answers
// are skipped.
class HttpReplyReader
{
public:
    enum class State {
        Head,       // reading the status line and the header fields
        Body,       // reading the body
        Complete,   // the answer ended as the protocol says
        Broken,     // not HTTP as expected; Error() says why
    };

    static constexpr int HeadLimit = 64 * 1024;

    // Takes the next bytes; body bytes are appended to `body`. Bytes after the end are ignored.
    State Feed(const char* data, qint64 size, QByteArray* body);
    State Current() const { return m_state; }

    int Status() const { return m_status; }
    QByteArray Error() const { return m_error; }
    // The header field's value (name matched without case), empty when absent.
    QByteArray Header(const QByteArray& name) const;

private:
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    State Fail(const QByteArray& why);
    bool HeadEnded();
    bool TakeLine(const char*& data, qint64& size, QByteArray* line);

    State m_state = State::Head;
    QByteArray m_pending;   // a line not yet ended
    QByteArray m_head;      // the header lines of the current answer
    QByteArray m_error;
    int m_status = 0;
    bool m_chunked = false;
    qint64 m_left = 0;      // body bytes (or bytes of the current chunk) still to come
    ChunkStep m_chunk = ChunkStep::Size;
};
