/*
 * Checks HttpReplyReader against tables of raw answers, each fed whole and then one byte at a time
 * through ReadInPieces. The first test pairs every answer with the state it must end in and either
 * its exact body or a fragment of the refusal text. It also requires the byte-by-byte feed to end
 * with the same state, body, error and status as the whole feed. The second test checks that the
 * status number is reported as sent, and that 204 and 304 end Complete even where no body bytes
 * follow.
 */
#include "httpreply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

using State = HttpReplyReader::State;

// The part of a reader's end state that the tests compare; the head and consumed byte counts are
// left out.
struct Read {
    State state;
    QByteArray body;
    QByteArray error;
    // The status as parsed from the status line; it is compared between feeds even when the answer
    // is refused.
    int status;
};

// The answer fed in pieces of at most `piece` bytes (all at once by default).
Read ReadInPieces(const QByteArray& answer, int piece = INT_MAX)
{
    // A fresh reader per call, so the whole and byte-by-byte reads share no state.
    HttpReplyReader reader;
    QByteArray body;
    // Slices step by `piece`, with the last one cut short: a 10-byte answer with piece 4 is fed as
    // 4, 4 and 2 bytes, and with the default INT_MAX it is a single call.
    for (int at = 0; at < answer.size(); at += piece)
        reader.Feed(answer.constData() + at, std::min(piece, answer.size() - at), &body);
    // `body` holds what the reader handed out through Feed across every call, not just the last
    // one.
    return {reader.Current(), body, reader.Error(), reader.Status()};
}

// Each answer read whole and byte by byte: what is taken, with its body, and what is refused,
// with the reason told.
TEST(HttpReplyReaderTest, TakesOnlyAnswersWhoseEndIsToldAndRefusesTheRest)
{
    // Each row holds a label for the trace, the raw bytes, and the state the whole feed must
    // reach.
    const struct {
        const char* name;
        QByteArray answer;
        State state;
        QByteArray bodyOrError;   // the body when Complete, a part of the error when Broken
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", State::Complete, "hello"},
        {"bytes after the end ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", State::Complete, "he"},
        {"HTTP/1.0, lone LF", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", State::Complete, "hi"},
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", State::Complete, "hi"},
        {"chunked, extension, trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5 ;a=b\r\nhello\r\nA\r\n 012345678\r\n0\r\nX-T: 1\r\n\r\n",
         State::Complete, "hello 012345678"},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
         State::Complete, "z"},
        {"identity content encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\nz",
         State::Complete, "z"},
        {"still reading the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", State::Body, ""},

        {"status of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "three digits"},
        {"status 200x", "HTTP/1.1 200x OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "three digits"},
        {"status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "three digits"},
        {"HTTP/1.9", "HTTP/1.9 200 OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "HTTP/1.0 or HTTP/1.1"},
        {"HTTP/1.x", "HTTP/1.x 200 OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "HTTP/1.0 or HTTP/1.1"},
        {"HTTP/2", "HTTP/2 200\r\nContent-Length: 1\r\n\r\nz", State::Broken, "HTTP/1.0 or HTTP/1.1"},
        {"two spaces before the status", "HTTP/1.1  200 OK\r\nContent-Length: 1\r\n\r\nz", State::Broken, "three digits"},
        {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello", State::Broken,
         "content-length given more than once"},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
         State::Broken, "content-length given more than once"},
        {"a list of lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", State::Broken, "Content-Length"},
        {"length +5", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", State::Broken, "Content-Length"},
        {"length 0x5", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello", State::Broken, "Content-Length"},
        {"length -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", State::Broken, "Content-Length"},
        {"length past 18 digits", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", State::Broken,
         "Content-Length"},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", State::Broken, "Content-Length"},
        {"chunk size +5", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", State::Broken,
         "chunk size"},
        {"chunk size 0x5", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n",
         State::Broken, "chunk size"},
        {"chunk size after a space", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n",
         State::Broken, "chunk size"},
        {"chunk size, then a word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n0\r\n\r\n",
         State::Broken, "chunk size"},
        {"chunk size past 15 digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000005\r\nhello\r\n0\r\n\r\n", State::Broken,
         "chunk size"},
        {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
         State::Broken, "where its size says"},
        {"transfer encoding twice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         State::Broken, "transfer-encoding given more than once"},
        {"chunked not alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", State::Broken,
         "unknown transfer encoding"},
        {"chunked beside a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         State::Broken, "both"},
        {"chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", State::Broken,
         "HTTP/1.0"},
        {"content encoding twice",
         "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\nz",
         State::Broken, "content-encoding given more than once"},
        {"gzip content encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nz",
         State::Broken, "content encoding"},
        {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", State::Broken, "no length"},
        {"folded line first", "HTTP/1.1 200 OK\r\n Content-Length: 5\r\n\r\nhello", State::Broken, "folded"},
        {"folded line before the length",
         "HTTP/1.1 200 OK\r\nX-A:\r\n Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello", State::Broken, "folded"},
        {"folded line by a tab", "HTTP/1.1 200 OK\r\nX-A: a\r\n\tb\r\nContent-Length: 5\r\n\r\nhello", State::Broken,
         "folded"},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", State::Broken, "not a field"},
        {"a line without a colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello", State::Broken, "not a field"},
        {"bare CR in a field", "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 5\r\n\r\nhello", State::Broken, "control"},
        {"NUL in a field", QByteArray("HTTP/1.1 200 OK\r\nX: a") + '\0' + "b\r\nContent-Length: 1\r\n\r\nz", State::Broken,
         "control"},
        {"trailer line not a field",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nnot a field\r\n\r\n", State::Broken, "trailer"},
        {"protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n", State::Broken, "switch"},
        {"head too large", "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpReplyReader::HeadLimit, 'a'), State::Broken,
         "too large"},
    };
    for (const auto& c : cases) {
        // Labels any failure below with the row's name.
        SCOPED_TRACE(c.name);
        const Read whole = ReadInPieces(c.answer);
        // On a wrong state, the reader's error text is printed to show why it refused or stopped.
        EXPECT_EQ(whole.state, c.state) << whole.error.constData();
        if (c.state == State::Complete)
            EXPECT_EQ(whole.body, c.bodyOrError);
        // Only a fragment must appear, such as "three digits", so a refusal's wording may change
        // as long as it keeps that phrase.
        if (c.state == State::Broken)
            EXPECT_TRUE(whole.error.contains(c.bodyOrError)) << whole.error.constData();
        // The byte-by-byte feed must match the whole feed exactly, error text included, so no rule
        // the reader applies may depend on how the bytes were split.
        const Read bytes = ReadInPieces(c.answer, 1);
        EXPECT_EQ(bytes.state, whole.state);
        EXPECT_EQ(bytes.body, whole.body);
        EXPECT_EQ(bytes.error, whole.error);
        EXPECT_EQ(bytes.status, whole.status);
    }
}

// Statuses other than 200 are read as they are (the downloader refuses them); 204 and 304 have
// no body whatever their fields say.
TEST(HttpReplyReaderTest, StatusesAreReadAsSent)
{
    // Each row pairs an answer with the number Status must report and the state the reader must
    // reach.
    const struct {
        QByteArray answer;
        int status;
        State state;
    } cases[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/100\r\nContent-Length: 5\r\n\r\nhello", 206,
         State::Complete},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, State::Complete},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", 304, State::Complete},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno", 404, State::Body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.constData());
        // Fed whole only; splitting is covered by the first test.
        const Read read = ReadInPieces(c.answer);
        EXPECT_EQ(read.status, c.status);
        // The 404 row declares 3 body bytes but sends 2, so it stays in Body: a non-200 status is
        // neither refused nor cut short by the reader.
        EXPECT_EQ(read.state, c.state);
    }
}

} // namespace
