#include "httpreply.h"

#include <QList>

#include <cstring>

namespace {

// The header field lines of a head, without the status line.
QList<QByteArray> FieldLines(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

} // namespace

HttpReplyReader::State HttpReplyReader::Fail(const QByteArray& why)
{
    m_error = why;
    m_state = State::Broken;
    return m_state;
}

QByteArray HttpReplyReader::Header(const QByteArray& name) const
{
    for (const QByteArray& line : FieldLines(m_head)) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// One line ended by LF (a CR before it dropped); false when the bytes end first.
bool HttpReplyReader::TakeLine(const char*& data, qint64& size, QByteArray* line)
{
    const char* end = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(size)));
    if (!end) {
        m_pending.append(data, static_cast<int>(size));
        data += size;
        size = 0;
        return false;
    }
    m_pending.append(data, static_cast<int>(end - data));
    size -= end - data + 1;
    data = end + 1;
    *line = m_pending;
    m_pending.clear();
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

bool HttpReplyReader::HeadEnded()
{
    const int space = m_head.indexOf(' ');
    const QByteArray version = m_head.left(space);
    if (space < 0 || !version.startsWith("HTTP/1.")) {
        Fail("not an HTTP/1.x answer");
        return false;
    }
    bool ok = false;
    m_status = m_head.mid(space + 1, 3).toInt(&ok);
    if (!ok || m_status < 100 || m_status > 999) {
        Fail("no status code");
        return false;
    }
    if (m_status < 200) {   // interim answer: the real one follows
        m_head.clear();
        return true;
    }
    const QByteArray encoding = Header("Transfer-Encoding").toLower();
    const QByteArray length = Header("Content-Length");
    const QByteArray contentEncoding = Header("Content-Encoding").toLower();
    if (!contentEncoding.isEmpty() && contentEncoding != "identity") {
        Fail("a content encoding was not asked for");
        return false;
    }
    if (!encoding.isEmpty()) {
        if (encoding != "chunked") {
            Fail("unknown transfer encoding " + encoding);
            return false;
        }
        m_chunked = true;
        m_chunk = ChunkStep::Size;
    } else if (m_status == 204 || m_status == 304) {
        m_left = 0;
    } else if (!length.isEmpty()) {
        bool number = false;
        m_left = length.toLongLong(&number);
        if (!number || m_left < 0) {
            Fail("a bad Content-Length");
            return false;
        }
    } else {
        Fail("the answer gives no length, so its end cannot be told");
        return false;
    }
    m_state = State::Body;
    if (!m_chunked && m_left == 0)
        m_state = State::Complete;
    return true;
}

HttpReplyReader::State HttpReplyReader::Feed(const char* data, qint64 size, QByteArray* body)
{
    while (size > 0 && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Head) {
            QByteArray line;
            if (!TakeLine(data, size, &line)) {
                if (m_head.size() + m_pending.size() > HeadLimit)
                    return Fail("the head is too large");
                break;
            }
            if (!line.isEmpty()) {
                if (m_head.size() + line.size() > HeadLimit)
                    return Fail("the head is too large");
                if (!m_head.isEmpty())
                    m_head += '\n';
                m_head += line;
                continue;
            }
            if (m_head.isEmpty())
                continue;   // blank lines before the status line
            if (!HeadEnded())
                return m_state;
            continue;
        }
        if (!m_chunked || m_chunk == ChunkStep::Data) {
            // The body's bytes: up to its length, or up to the end of the chunk.
            const qint64 take = qMin(size, m_left);
            body->append(data, static_cast<int>(take));
            data += take;
            size -= take;
            m_left -= take;
            if (m_left == 0) {
                if (m_chunked)
                    m_chunk = ChunkStep::DataEnd;
                else
                    m_state = State::Complete;
            }
            continue;
        }
        QByteArray line;
        if (!TakeLine(data, size, &line)) {
            if (m_pending.size() > HeadLimit)
                return Fail("a chunk line is too long");
            break;
        }
        if (m_chunk == ChunkStep::DataEnd) {
            if (!line.isEmpty())
                return Fail("a chunk does not end where its size says");
            m_chunk = ChunkStep::Size;
        } else if (m_chunk == ChunkStep::Size) {
            const int extension = line.indexOf(';');
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = false;
            const qint64 chunkSize = digits.toLongLong(&ok, 16);
            if (!ok || chunkSize < 0 || digits.size() > 15)
                return Fail("a bad chunk size");
            m_left = chunkSize;
            m_chunk = chunkSize == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        } else if (line.isEmpty()) {   // the end of the trailer: the answer is whole
            m_state = State::Complete;
        }
    }
    return m_state;
}
