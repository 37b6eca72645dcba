#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

// Reads one HTTP/1.x answer from the bytes of a connection, as they arrive, and tells when the
// answer has ended the way the protocol ends it: the Content-Length reached, or the last
// (zero-size) chunk of a chunked body and its trailer read. The reader is strict: an answer
// whose end cannot be told (neither a length nor chunks), whose framing is ambiguous (a length
// or an encoding given twice, a length beside chunks) or that breaks the grammar is refused,
// with the reason in Error(). Interim 1xx answers are skipped.
//
// What it takes:
// - the status line "HTTP/1.0" or "HTTP/1.1", one space, exactly three digits, then a space and
//   the reason or the end of the line;
// - field lines "name: value", the name a token with nothing between it and the colon; a line
//   that starts with a space or tab (the obsolete folding of a field) is refused, never read as
//   a field of its own;
// - lines ended by CRLF or a lone LF; any other control character in the head refused;
// - Content-Length as plain decimal digits, once; Transfer-Encoding once, and then only
//   "chunked" (in an HTTP/1.1 answer, with no Content-Length); Content-Encoding once, and then
//   only "identity";
// - chunk sizes as plain hex digits, then nothing or an extension after ";"; the chunk's data
//   ended by its line end; trailer lines as field lines.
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

    // Receives body bytes where they lie in the fed data; returns false to stop reading (the
    // reader is then Broken with "the body could not be kept").
    using BodySink = std::function<bool(const char* data, qint64 size)>;

    // Takes the next bytes; body bytes go to `sink`. Bytes after the end are ignored.
    State Feed(const char* data, qint64 size, const BodySink& sink);
    // The same, with body bytes appended to `body`.
    State Feed(const char* data, qint64 size, QByteArray* body);
    State Current() const { return m_state; }

    int Status() const { return m_status; }
    QByteArray Error() const { return m_error; }
    // The header field's value (name matched without case), empty when absent.
    QByteArray Header(const QByteArray& name) const;
    bool Chunked() const { return m_chunked; }
    // Bytes taken up to the end of the last head (interim answers included), and in all.
    qint64 HeadBytes() const { return m_headBytes; }
    qint64 Consumed() const { return m_consumed; }

private:
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    State Fail(const QByteArray& why);
    bool HeadLine(const QByteArray& line);
    bool HeadEnded();
    bool ChunkLine(const QByteArray& line);
    bool TakeLine(const char*& data, qint64& size, QByteArray* line);
    int Count(const QByteArray& name) const;

    State m_state = State::Head;
    QByteArray m_pending;   // a line not yet ended
    QList<QPair<QByteArray, QByteArray>> m_fields;   // names in lower case, values trimmed
    bool m_statusRead = false;
    bool m_http10 = false;
    int m_headSize = 0;     // bytes of the current head or trailer, for HeadLimit
    QByteArray m_error;
    int m_status = 0;
    bool m_chunked = false;
    qint64 m_left = 0;      // body bytes (or bytes of the current chunk) still to come
    ChunkStep m_chunk = ChunkStep::Size;
    qint64 m_headBytes = 0;
    qint64 m_consumed = 0;
};
