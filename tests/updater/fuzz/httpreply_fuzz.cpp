// Fuzz target of HttpReplyReader (scripts/tests.d/updater-fuzz). For any bytes: the answer fed
// whole, one byte at a time and in pieces ends the same way, with the same body, status and
// error; a Complete answer's body is exactly what its framing says (its Content-Length of bytes
// after the head, or its chunks decoded on their own here), and a Broken one says why.
#include "httpreply.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

struct Outcome {
    HttpReplyReader::State state;
    QByteArray body;
    QByteArray error;
    int status;
    qint64 headBytes;
    qint64 consumed;
    bool chunked;
    QByteArray length;

    bool operator==(const Outcome& other) const
    {
        return state == other.state && body == other.body && error == other.error && status == other.status
            && headBytes == other.headBytes && consumed == other.consumed && chunked == other.chunked;
    }
};

Outcome Read(const QByteArray& input, int piece)
{
    HttpReplyReader reader;
    QByteArray body;
    for (int at = 0; at < input.size(); at += piece)
        reader.Feed(input.constData() + at, qMin(piece, input.size() - at), &body);
    return {reader.Current(), body, reader.Error(), reader.Status(), reader.HeadBytes(), reader.Consumed(),
            reader.Chunked(), reader.Header("Content-Length")};
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "httpreply fuzz: %s\n", what);
        std::abort();
    }
}

// A chunked body decoded on its own, loosely: true when `in` is whole chunks, the last one empty,
// and a trailer ending exactly at its end.
bool Dechunk(const QByteArray& in, QByteArray* out)
{
    int pos = 0;
    const auto line = [&](QByteArray* text) {
        const int end = in.indexOf('\n', pos);
        if (end < 0)
            return false;
        *text = in.mid(pos, end - pos);
        if (text->endsWith('\r'))
            text->chop(1);
        pos = end + 1;
        return true;
    };
    for (;;) {
        QByteArray size;
        if (!line(&size))
            return false;
        const int semicolon = size.indexOf(';');
        bool ok = false;
        const qint64 count = (semicolon < 0 ? size : size.left(semicolon)).trimmed().toLongLong(&ok, 16);
        if (!ok || count < 0 || count > in.size() - pos)
            return false;
        if (count == 0) {
            QByteArray trailer;
            do {
                if (!line(&trailer))
                    return false;
            } while (!trailer.isEmpty());
            return pos == in.size();
        }
        out->append(in.mid(pos, static_cast<int>(count)));
        pos += static_cast<int>(count);
        QByteArray end;
        if (!line(&end) || !end.isEmpty())
            return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const Outcome whole = Read(input, qMax(1, input.size()));
    const Outcome bytes = Read(input, 1);
    Check(whole == bytes, "whole and byte-by-byte feeds differ");
    const int piece = size > 0 ? data[0] % 13 + 2 : 2;
    Check(whole == Read(input, piece), "whole and piecewise feeds differ");

    switch (whole.state) {
    case HttpReplyReader::State::Broken:
        Check(!whole.error.isEmpty(), "refused without a reason");
        break;
    case HttpReplyReader::State::Head:
    case HttpReplyReader::State::Body:
        Check(whole.consumed == input.size(), "an unfinished answer left bytes unread");
        break;
    case HttpReplyReader::State::Complete: {
        Check(whole.status >= 200 && whole.status <= 999, "a whole answer with an interim status");
        const QByteArray rest = input.mid(static_cast<int>(whole.headBytes),
                                          static_cast<int>(whole.consumed - whole.headBytes));
        if (whole.status == 204 || whole.status == 304) {
            Check(whole.body.isEmpty() && rest.isEmpty(), "a body in an answer that has none");
        } else if (whole.chunked) {
            QByteArray decoded;
            Check(Dechunk(rest, &decoded), "a whole chunked answer that does not decode");
            Check(decoded == whole.body, "a chunked body other than its chunks");
        } else {
            bool ok = false;
            const qint64 length = whole.length.toLongLong(&ok);
            Check(ok && length == rest.size() && rest == whole.body, "a body other than its Content-Length says");
        }
        break;
    }
    }
    return 0;
}
