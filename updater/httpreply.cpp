#include "httpreply.h"

#include <cstring>

namespace {

// At most this many digits: a larger length or chunk size cannot be a file we fetch, and
// never overflows.
const int LengthDigitsLimit = 18;
const int ChunkDigitsLimit = 15;

bool IsTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A control character other than a tab (a CR not at the end of a line among them).
bool HasControl(const QByteArray& line)
{
    for (const char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Spaces and tabs (only those) taken off both ends.
QByteArray TrimBlanks(const QByteArray& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// "name: value" with the name a token; false when the line is not a field line.
bool SplitField(const QByteArray& line, QByteArray* name, QByteArray* value)
{
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    for (int i = 0; i < colon; ++i) {
        if (!IsTokenChar(line[i]))
            return false;
    }
    *name = line.left(colon).toLower();
    *value = TrimBlanks(line.mid(colon + 1));
    return true;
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
    const QByteArray lower = name.toLower();
    for (const auto& field : m_fields) {
        if (field.first == lower)
            return field.second;
    }
    return QByteArray();
}

int HttpReplyReader::Count(const QByteArray& name) const
{
    int count = 0;
    for (const auto& field : m_fields)
        count += field.first == name ? 1 : 0;
    return count;
}

// One line ended by LF (a CR before it dropped); false when the bytes end first.
bool HttpReplyReader::TakeLine(const char*& data, qint64& size, QByteArray* line)
{
    const char* end = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(size)));
    if (!end) {
        m_pending.append(data, static_cast<int>(size));
        m_consumed += size;
        data += size;
        size = 0;
        return false;
    }
    m_pending.append(data, static_cast<int>(end - data));
    m_consumed += end - data + 1;
    size -= end - data + 1;
    data = end + 1;
    *line = m_pending;
    m_pending.clear();
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

// A non-empty line of the head: the status line or a field line.
bool HttpReplyReader::HeadLine(const QByteArray& line)
{
    if (HasControl(line)) {
        Fail("a control character in the head");
        return false;
    }
    if (!m_statusRead) {
        // "HTTP/1.x" SP 3DIGIT (SP reason)
        const bool http11 = line.startsWith("HTTP/1.1 ");
        m_http10 = line.startsWith("HTTP/1.0 ");
        if (!http11 && !m_http10) {
            Fail("not an HTTP/1.0 or HTTP/1.1 answer");
            return false;
        }
        const QByteArray code = line.mid(9, 3);
        bool digits = code.size() == 3;
        for (const char c : code)
            digits = digits && c >= '0' && c <= '9';
        if (!digits || (line.size() > 12 && line[12] != ' ')) {
            Fail("the status is not three digits");
            return false;
        }
        m_status = code.toInt();
        if (m_status < 100) {
            Fail("the status is not three digits");
            return false;
        }
        m_statusRead = true;
        return true;
    }
    if (IsBlank(line[0])) {
        // A folded line: never read as a field of its own, and not unfolded either, since a
        // server that folds a field is not one we fetch files from.
        Fail("a folded header line");
        return false;
    }
    QByteArray name;
    QByteArray value;
    if (!SplitField(line, &name, &value)) {
        Fail("a head line that is not a field");
        return false;
    }
    m_fields.append({name, value});
    return true;
}

bool HttpReplyReader::HeadEnded()
{
    m_headBytes = m_consumed;
    m_headSize = 0;
    if (m_status < 200) {
        if (m_status == 101) {
            Fail("a switch of protocol was not asked for");
            return false;
        }
        m_statusRead = false;   // an interim answer: the real one follows
        m_fields.clear();
        return true;
    }
    for (const char* name : {"content-length", "transfer-encoding", "content-encoding"}) {
        if (Count(name) > 1) {
            Fail(QByteArray(name) + " given more than once");
            return false;
        }
    }
    const QByteArray encoding = Header("transfer-encoding").toLower();
    const QByteArray length = Header("content-length");
    const QByteArray contentEncoding = Header("content-encoding").toLower();
    if (!contentEncoding.isEmpty() && contentEncoding != "identity") {
        Fail("a content encoding was not asked for");
        return false;
    }
    const bool hasEncoding = Count("transfer-encoding") > 0;
    const bool hasLength = Count("content-length") > 0;
    if (m_status == 204 || m_status == 304) {
        m_state = State::Complete;   // no body, whatever the fields say
        return true;
    }
    if (hasEncoding) {
        if (m_http10) {
            Fail("a transfer encoding in an HTTP/1.0 answer");
            return false;
        }
        if (encoding != "chunked") {
            Fail("unknown transfer encoding " + encoding);
            return false;
        }
        if (hasLength) {
            Fail("both a transfer encoding and a Content-Length");
            return false;
        }
        m_chunked = true;
        m_chunk = ChunkStep::Size;
        m_state = State::Body;
        return true;
    }
    if (!hasLength) {
        Fail("the answer gives no length, so its end cannot be told");
        return false;
    }
    bool digits = !length.isEmpty() && length.size() <= LengthDigitsLimit;
    for (const char c : length)
        digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        Fail("a bad Content-Length");
        return false;
    }
    m_left = length.toLongLong();
    m_state = m_left == 0 ? State::Complete : State::Body;
    return true;
}

// A line of a chunked body other than data: a chunk's size, the end of its data, a trailer line.
bool HttpReplyReader::ChunkLine(const QByteArray& line)
{
    if (HasControl(line)) {
        Fail("a control character in a chunk line");
        return false;
    }
    if (m_chunk == ChunkStep::DataEnd) {
        if (!line.isEmpty()) {
            Fail("a chunk does not end where its size says");
            return false;
        }
        m_chunk = ChunkStep::Size;
        return true;
    }
    if (m_chunk == ChunkStep::Size) {
        // 1*HEXDIG, then nothing or BWS ";" and an extension (ignored)
        int digits = 0;
        while (digits < line.size() && IsHexDigit(line[digits]))
            ++digits;
        int rest = digits;
        while (rest < line.size() && IsBlank(line[rest]))
            ++rest;
        if (digits == 0 || digits > ChunkDigitsLimit || (rest < line.size() && line[rest] != ';')
            || (rest == line.size() && rest != digits)) {
            Fail("a bad chunk size");
            return false;
        }
        bool ok = false;
        m_left = line.left(digits).toLongLong(&ok, 16);
        m_chunk = m_left == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        if (m_chunk == ChunkStep::Trailer)
            m_headSize = 0;
        return ok || (Fail("a bad chunk size"), false);
    }
    // The trailer: field lines up to an empty line, which ends the answer.
    if (line.isEmpty()) {
        m_state = State::Complete;
        return true;
    }
    QByteArray name;
    QByteArray value;
    m_headSize += line.size();
    if (m_headSize > HeadLimit) {
        Fail("the trailer is too large");
        return false;
    }
    if (!SplitField(line, &name, &value)) {
        Fail("a trailer line that is not a field");
        return false;
    }
    return true;
}

HttpReplyReader::State HttpReplyReader::Feed(const char* data, qint64 size, QByteArray* body)
{
    return Feed(data, size, [body](const char* bytes, qint64 count) {
        body->append(bytes, static_cast<int>(count));
        return true;
    });
}

HttpReplyReader::State HttpReplyReader::Feed(const char* data, qint64 size, const BodySink& sink)
{
    while (size > 0 && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Body && (!m_chunked || m_chunk == ChunkStep::Data)) {
            // The body's bytes, handed on where they lie: up to its length, or up to the end of
            // the chunk.
            const qint64 take = qMin(size, m_left);
            if (!sink(data, take))
                return Fail("the body could not be kept");
            data += take;
            size -= take;
            m_left -= take;
            m_consumed += take;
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
            if (m_headSize + m_pending.size() > HeadLimit)
                return Fail(m_state == State::Head ? "the head is too large" : "a chunk line is too long");
            break;
        }
        if (m_state == State::Body) {
            if (m_chunk != ChunkStep::Trailer && line.size() > HeadLimit)
                return Fail("a chunk line is too long");
            if (!ChunkLine(line))
                return m_state;
            continue;
        }
        if (line.isEmpty()) {
            if (!m_statusRead) {   // blank lines before the status line
                if (++m_headSize > HeadLimit)
                    return Fail("the head is too large");
                continue;
            }
            if (!HeadEnded())
                return m_state;
            continue;
        }
        m_headSize += line.size() + 1;
        if (m_headSize > HeadLimit)
            return Fail("the head is too large");
        if (!HeadLine(line))
            return m_state;
    }
    return m_state;
}
