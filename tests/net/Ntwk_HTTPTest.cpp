/*
 * Drives the HTTP reader and response writer with literal bytes against a WireRecorder, which
 * keeps the posted requests, text messages, sent bytes, kind changes and disconnects. Reading has
 * two steps: ReadHTTPMessage parses and posts a request, then HTTPRequestReceived turns it into a
 * text message such as "get /auth ". The tests call the second step themselves, so a test that
 * only reads sees requests but no messages. Answers leave in the order of the requests, and
 * SendHTTPResponse also releases what waits behind the answer it sends. A refused request ends
 * reading: later bytes are consumed but not served, and the connection closes after the answers
 * owed before it.
 */
#include "net/Ntwk_HTTP.h"

#include "Ntwk_HTTPWireRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using nettest::Feed;
using nettest::WireRecorder;

// Written out in full so that headers, their order and the body are all compared. The length is
// that of the JSON text, 26 characters, with no NUL.
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Type: "
                               "application/json\r\nContent-Length: 26\r\n\r\n"
                               "{\"error\":\"ntwk.forbidden\"}";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: "
                                "application/json\r\nContent-Length: 28\r\n\r\n"
                                "{\"error\":\"ntwk.bad_request\"}";

// Gives each test a fresh recorder. Requests, sent bytes and disconnects pile up in it over
// several reads, so tests that go through rows or compare connections make a recorder of their own
// for each.
class HTTPReadTest : public ::testing::Test {
protected:
    // Reads like a connection of kind 3 does: one request after another.
    std::string Read(const std::string& bytes)
    {
        // The result is what was left unconsumed. An empty string means that all bytes were used
        // up, which is also the case when they were dropped behind a refused request.
        return Feed(
            bytes, [this](const char* p, uint64_t n) { return Ntwk::ReadHTTPMessage(wire, p, n); });
    }

    // Declared before the recorder, so it is built first and destroyed last.
    zovtest::FeatureKeyValues keys;
    WireRecorder wire;
};

TEST(HTTPStatusLineTest, TableAndFallback)
{
    // The phrases are matched exactly, including those that differ from the usual wording, such as
    // "Method Not Supported" for 405.
    const std::pair<int, const char*> rows[] = {
        {200, "HTTP/1.1 200 OK\r\n"},
        {203, "HTTP/1.1 203 Non-Authoritative Information\r\n"},
        {302, "HTTP/1.1 302 Moved Temporarily\r\n"},
        {307, "HTTP/1.1 307 Temporary Redirect\r\n"},
        {400, "HTTP/1.1 400 Bad Request\r\n"},
        {403, "HTTP/1.1 403 Forbidden\r\n"},
        {404, "HTTP/1.1 404 Not Found\r\n"},
        {405, "HTTP/1.1 405 Method Not Supported\r\n"},
        {406, "HTTP/1.1 406 Method Not Acceptable\r\n"},
        {414, "HTTP/1.1 414 Request-URI Too Large\r\n"},
        {429, "HTTP/1.1 429 Too Many Requests\r\n"},
        {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\n"},
        {505, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {507, "HTTP/1.1 507 Insufficient Space to Store Resource\r\n"},
    };
    for (const auto& [code, line] : rows)
        EXPECT_STREQ(Ntwk::HTTPStatusLine(code), line) << code;
    // Unlisted codes, among them gaps between listed ones such as 306 and 506, get the whole 500
    // line: the number changes too, not just the phrase.
    for (int code : {0, 100, 306, 402, 417, 418, 427, 430, 506, 999, -1})
        EXPECT_STREQ(Ntwk::HTTPStatusLine(code), "HTTP/1.1 500 Internal Server Error\r\n") << code;
}

TEST(HTTPParserTest, RequestLineAndHeaders)
{
    Ntwk::HTTPRequest request;
    const std::string bytes = "GET /auth/apps?func_id=3 HTTP/1.1\r\n"
                              "Host: localhost:4793\r\n"
                              "X-Long: firstsecond\r\n"
                              "X-Spaced:   three blanks\r\n"
                              "\r\n";
    // The request is filled in through the reference, while the result tells the status and how
    // many bytes it took, here the blank line included.
    const Ntwk::HTTPReadResult result = Ntwk::ParseHTTPRequest(bytes.data(), bytes.size(), request);
    ASSERT_EQ(result.status, Ntwk::HTTPReadStatus::eRequest);
    EXPECT_EQ(result.consumed, bytes.size());
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/auth/apps?func_id=3");
    EXPECT_EQ(request.versionMajor, 1);
    EXPECT_EQ(request.versionMinor, 1);
    // Exactly one blank after the colon is dropped, so three blanks leave two in the value. Host
    // appears both here and in the separate list of hosts, which lets duplicates be counted.
    const Ntwk::HTTPHeaders expected = {
        {"Host", "localhost:4793"}, {"X-Long", "firstsecond"}, {"X-Spaced", "  three blanks"}};
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.hosts, std::vector<std::string>{"localhost:4793"});
}

TEST(HTTPParserTest, MalformedRequests)
{
    // Most rows break one rule in a request that is otherwise complete, so that accepting the row
    // points to that rule. The last one would read seven bytes of body if a sign were allowed in
    // the length.
    const char* cases[] = {
        "GET /x HTTP/1.1\r\n \tcontinuation first\r\n\r\n",      // continuation without a header
        "GET /x HTTP/1.1\r\nHost:localhost\r\n\r\n",             // no blank after the colon
        "GET /x HTTP/1.1\r\nHost: localhost\r\nX: a\tb\r\n\r\n", // control byte in a value
        "GET /x\x01 HTTP/1.1\r\nHost: localhost\r\n\r\n",        // control byte in the target
        "GET /x HTTP/1.1\n\n",                                   // bare line feeds
        "GET /x HTTQ/1.1\r\n\r\n",
        "GET /x HTTP/.1\r\n\r\n",
        "GET /x HTTP/1.\r\n\r\n",
        "G(T /x HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost: localhost\r\nBad Name: v\r\n\r\n",
        "\x16\x03\x01\x02\x00", // TLS hello on the plain port
        // A folded line: joined, "1" and "2" would read as a length of 12.
        "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n 2\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost: localhost\r\nX-Long: first\r\n\tsecond\r\n\r\n",
        // One Host, and HTTP/1.1 must send it.
        "GET /x HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n",
        "GET /x HTTP/1.1\r\n\r\n",
        // Only digits make a length.
        "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: +7\r\n\r\n1234567",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Ntwk::HTTPRequest request;
        // strlen stops at the first NUL, so the TLS row hands in four bytes. They are refused at
        // once, without waiting for a line end.
        EXPECT_EQ(Ntwk::ParseHTTPRequest(text, std::strlen(text), request).status,
                  Ntwk::HTTPReadStatus::eMalformed);
    }
}

TEST_F(HTTPReadTest, GetBecomesAPostedRequestAndTheTextMessage)
{
    // Reading alone sends nothing and makes no message; the request is just posted.
    EXPECT_EQ(Read("GET /auth HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
    ASSERT_EQ(wire.requests.size(), 1u);
    EXPECT_EQ(wire.requests[0].method, "GET");
    EXPECT_EQ(wire.requests[0].target, "/auth");
    EXPECT_EQ(wire.type, Ntwk::eWireType_HTTP) << "kind stays 3 for the reply";
    EXPECT_TRUE(wire.sent.empty());

    Ntwk::HTTPRequestReceived(wire, "GET", "/auth", "");
    ASSERT_EQ(wire.messages.size(), 1u);
    // The message is the verb, the target and the body with a blank between them, then a NUL. The
    // body of a GET is empty, so the blank after the target stays: 10 characters and the NUL make
    // 11.
    EXPECT_EQ(wire.messages[0], std::string("get /auth \0", 11));
}

TEST_F(HTTPReadTest, MethodMapping)
{
    struct Row {
        const char* method;
        const char* text; // null: answered with 404
    };
    // PUT becomes "set" in either letter case, and the query stays part of the target. DELETE and
    // PATCH have no text form.
    const Row rows[] = {
        {"GET", "get /x?recursive=1 "},
        {"POST", "post /x?recursive=1 5"},
        {"PUT", "set /x?recursive=1 5"},
        {"put", "set /x?recursive=1 5"},
        {"DELETE", nullptr},
        {"PATCH", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        WireRecorder w;
        const std::string body = std::string(row.method) == "GET" ? "" : "5";
        Ntwk::HTTPRequestReceived(w, row.method, "/x?recursive=1", body);
        if (row.text) {
            ASSERT_EQ(w.messages.size(), 1u);
            EXPECT_EQ(w.messages[0], nettest::Message(row.text));
            EXPECT_TRUE(w.sent.empty());
        } else {
            EXPECT_TRUE(w.messages.empty());
            ASSERT_EQ(w.sent.size(), 1u);
            // An ordinary answer without "Connection: close": the request was well formed, it just
            // has no message to map to.
            EXPECT_EQ(w.sent[0], "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                 "Content-Type: application/json\r\n\r\n");
        }
    }
}

TEST_F(HTTPReadTest, PipelinedRequestsArePostedInOrder)
{
    // The third request is incomplete, so its bytes stay with the caller and don't hold up the two
    // before it.
    EXPECT_EQ(Read("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /b HTTP/1.1\r\nHost: "
                   "localhost\r\n\r\nGET /c HT"),
              "GET /c HT");
    ASSERT_EQ(wire.requests.size(), 2u);
    EXPECT_EQ(wire.requests[0].target, "/a");
    EXPECT_EQ(wire.requests[1].target, "/b");
}

TEST_F(HTTPReadTest, BodyArrivingInALaterReadIsAwaited)
{
    const std::string head = "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\n";
    // With two of five body bytes nothing is consumed, not even the header block.
    EXPECT_EQ(Read(head + "12"), head + "12");
    EXPECT_TRUE(wire.requests.empty());
    // Unconsumed bytes are handed in again from the request's first byte, which is why the head is
    // repeated here.
    EXPECT_EQ(Read(head + "12345GET /y HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
    ASSERT_EQ(wire.requests.size(), 2u);
    EXPECT_EQ(wire.requests[0].method, "POST");
    EXPECT_EQ(wire.requests[0].body, "12345");
    EXPECT_EQ(wire.requests[1].target, "/y");
}

// The expected bytes come from the code under test, so comparisons with this check which status
// was chosen, not how the answer is worded. kForbidden and kBadRequest pin the wording.
std::string Closing(int status)
{
    return Ntwk::HTTPClosingAnswer(status);
}

TEST_F(HTTPReadTest, BodyWithoutALengthItCanBeReadByIsRefusedAndClosed)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    struct Row {
        const char* head; // header lines after the request line
        const char* method;
        int status;
    };
    // Chunked as the last coding, with no Content-Length, gives 411: the client can repeat the
    // request with a length. A coding that doesn't end in chunked, a coding together with a
    // length, and lengths that disagree or aren't numbers give 400. "5, 6" disagrees, "5," has an
    // empty element, and the row of nines is above the 64-bit maximum of about 1.8e19. GET and
    // DELETE are refused in the same way, so the method plays no part.
    const Row rows[] = {
        {"Host: localhost\r\nTransfer-Encoding: chunked\r\n", "PUT", 411},
        {"Host: localhost\r\n"
         "Transfer-Encoding: chunked\r\n",
         "POST", 411},
        {"Host: localhost\r\n"
         "Transfer-Encoding: gzip, chunked\r\n",
         "PUT", 411},
        {"Host: localhost\r\n"
         "Transfer-Encoding: gzip\r\n",
         "POST", 400},
        {"Host: localhost\r\n"
         "Transfer-Encoding: chunked\r\n",
         "GET", 411},
        {"Host: localhost\r\n"
         "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
         "POST", 400},
        {"Host: localhost\r\n"
         "Content-Length: 5\r\nContent-Length: 6\r\n",
         "POST", 400},
        {"Host: localhost\r\n"
         "Content-Length: 5, 6\r\n",
         "PUT", 400},
        {"Host: localhost\r\n"
         "Content-Length: 5,\r\n",
         "PUT", 400},
        {"Host: localhost\r\n"
         "Content-Length: abc\r\n",
         "POST", 400},
        {"Host: localhost\r\n"
         "Content-Length: -1\r\n",
         "PUT", 400},
        {"Host: localhost\r\n"
         "Content-Length: 99999999999999999999999\r\n",
         "PUT", 400},
        {"Host: localhost\r\n"
         "Content-Length: 3\r\nContent-Length: x\r\n",
         "DELETE", 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.head);
        WireRecorder w;
        // What follows would be served if the refused request's end were
        // guessed: it must not be.
        const std::string bytes = std::string(row.method) + " /x HTTP/1.1\r\n" + row.head +
                                  "\r\nGET /behind HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // Everything is consumed, the GET behind included, yet no request is posted below.
        EXPECT_EQ(
            Feed(bytes, [&w](const char* p, uint64_t n) { return Ntwk::ReadHTTPMessage(w, p, n); }),
            "");
        EXPECT_EQ(w.AllSent(), Closing(row.status));
        EXPECT_EQ(w.disconnects, 1);
        EXPECT_TRUE(w.requests.empty());
        EXPECT_TRUE(w.exchange.Refused());
    }
    EXPECT_TRUE(log.Contains("ReadHTTPMessage: HTTP request with a body but no Content-Length"));

    // Equal lengths and a zero length are lengths; no length at all is an
    // empty body.
    EXPECT_EQ(Read("POST /z HTTP/1.1\r\nHost: localhost\r\ncontent-length: 0\r\n\r\n"
                   "PATCH /p HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "PUT /q HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 3, "
                   "3\r\n\r\nabc"),
              "");
    // The last request gives its length three times, once as 3 and once as the list "3, 3". They
    // agree, so three bytes of body are read.
    ASSERT_EQ(wire.requests.size(), 3u);
    EXPECT_EQ(wire.requests[0].body, "");
    EXPECT_EQ(wire.requests[1].method, "PATCH");
    EXPECT_EQ(wire.requests[2].body, "abc");
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(HTTPReadTest, RequestWithoutLengthOrCodingHasAnEmptyBody)
{
    // As curl sends "-X POST" with no data.
    EXPECT_EQ(Read("POST /auth/sign_out HTTP/1.1\r\nHost: 127.0.0.1:4793\r\n\r\n"
                   "PUT /x HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              "");
    ASSERT_EQ(wire.requests.size(), 2u);
    EXPECT_EQ(wire.requests[0].method, "POST");
    EXPECT_EQ(wire.requests[0].body, "");
    EXPECT_EQ(wire.requests[1].method, "PUT");
    EXPECT_TRUE(wire.sent.empty());

    // The origin and Host checks apply to it as to any POST.
    WireRecorder foreign;
    // The missing length is no ground for refusal here; the foreign origin alone brings the 403.
    Feed("POST /auth/sign_out HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n\r\n",
         [&foreign](const char* p, uint64_t n) { return Ntwk::ReadHTTPMessage(foreign, p, n); });
    EXPECT_EQ(foreign.AllSent(), kForbidden);
    EXPECT_TRUE(foreign.requests.empty());
}

TEST_F(HTTPReadTest, LengthOverTheBodyLimitIsAnswered413AndClosedAtOnce)
{
    // The limit is 67108864 bytes, 64 MiB, and the first row is one above it. The others are the
    // largest signed and unsigned 64-bit values; adding the header size to the last would wrap
    // around to a small number.
    for (const char* length : {"67108865", "9223372036854775807", "18446744073709551615"}) {
        SCOPED_TRACE(length);
        WireRecorder w;
        // Only the header block has come: the body is not awaited.
        const std::string head =
            std::string("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: ") + length +
            "\r\n\r\nsome";
        // All bytes are consumed at once, the four of the body included, so nothing is kept for a
        // request that won't be served.
        EXPECT_EQ(Ntwk::ReadHTTPMessage(w, head.data(), head.size()), head.size());
        EXPECT_EQ(w.AllSent(), Closing(413));
        EXPECT_NE(w.AllSent().find("{\"error\":\"ntwk.body_too_large\"}"), std::string::npos);
        EXPECT_EQ(w.disconnects, 1);
        EXPECT_TRUE(w.requests.empty());
    }
    // At the limit the body is awaited.
    WireRecorder atLimit;
    const std::string head =
        "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108864\r\n\r\n";
    // Zero means that more bytes are needed; no answer goes out while waiting.
    EXPECT_EQ(Ntwk::ReadHTTPMessage(atLimit, head.data(), head.size()), 0u);
    EXPECT_TRUE(atLimit.sent.empty());
}

TEST_F(HTTPReadTest, EveryAnnouncedBodyIsConsumed)
{
    // A body that reads like a request is the body, whatever the method.
    const std::string inner = "PUT /evil HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\n1";
    // Measured from the inner text, so the body ends exactly where the next request begins. Were a
    // body left unread, /evil would turn up as a request of its own and the count of four would be
    // wrong.
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n";
    EXPECT_EQ(Read("DELETE /x HTTP/1.1\r\nHost: localhost\r\n" + length + inner +
                   "GET /a HTTP/1.1\r\nHost: localhost\r\n" + length + inner +
                   "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n" + length + inner +
                   "HEAD /b HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              "");
    ASSERT_EQ(wire.requests.size(), 4u);
    const char* methods[] = {"DELETE", "GET", "OPTIONS", "HEAD"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wire.requests[i].method, methods[i]);
        EXPECT_EQ(wire.requests[i].body, "") << "only a set or a post hands a body on";
    }
}

TEST_F(HTTPReadTest, RefusalWaitsForTheAnswersOwedBeforeIt)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // Two good requests, one with a foreign origin, and one behind it. The first two are posted
    // and unanswered when the third is refused.
    EXPECT_EQ(Read("PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\n5"
                   "GET /y HTTP/1.1\r\nHost: localhost\r\n\r\n"
                   "GET /auth HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n\r\n"
                   "POST /behind HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"),
              "");
    ASSERT_EQ(wire.requests.size(), 2u) << "nothing behind the refused request is read";
    EXPECT_TRUE(wire.sent.empty()) << "the 403 waits for the two answers";
    EXPECT_EQ(wire.disconnects, 0);
    EXPECT_EQ(wire.type, Ntwk::eWireType_HTTP) << "the answers still go out as HTTP";

    Ntwk_Stream reply;
    // The NUL is part of the message but not of the response, hence the Content-Length of 2 below.
    reply.Write("{}\0", 3);
    EXPECT_TRUE(Ntwk::SendHTTPResponse(wire, reply, "application/json", 200));
    EXPECT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.disconnects, 0);
    // The last answer owed: the same call then sends the waiting 403, disconnects and resets the
    // kind. Sending the 403 earlier would make the client take it for the answer to its first
    // request.
    EXPECT_TRUE(Ntwk::SendHTTPResponse(wire, reply, "application/json", 404));
    const std::string answer = "Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}";
    EXPECT_EQ(wire.sent,
              (std::vector<std::string>{"HTTP/1.1 200 OK\r\n" + answer,
                                        "HTTP/1.1 404 Not Found\r\n" + answer, kForbidden}));
    EXPECT_EQ(wire.disconnects, 1);
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
    EXPECT_TRUE(log.Contains("rejected request for /auth from web origin"));
}

TEST_F(HTTPReadTest, HeadIsAGetWithoutItsBodyAndOptionsGrantsNothing)
{
    Read("HEAD /x HTTP/1.1\r\nHost: localhost\r\n\r\nOPTIONS /x HTTP/1.1\r\nHost: "
         "localhost\r\nOrigin: http://localhost:3000\r\n"
         "Access-Control-Request-Method: PUT\r\n\r\nGET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(wire.requests.size(), 3u);
    // Plays the second step for all three before anything is answered, so that the OPTIONS answer
    // has to wait its turn.
    for (const auto& request : wire.requests)
        Ntwk::HTTPRequestReceived(wire, request.method, request.target, request.body);
    // HEAD and GET are gets; OPTIONS is answered here, but in its turn:
    // after the HEAD's answer, before the GET's.
    ASSERT_EQ(wire.messages.size(), 2u);
    EXPECT_EQ(wire.messages[0], std::string("get /x \0", 8));
    EXPECT_TRUE(wire.sent.empty());

    Ntwk_Stream reply;
    reply.Write("{\"a\":1}\0", 8);
    // The first call answers the HEAD and releases the OPTIONS answer queued behind it; the second
    // answers the GET. Two calls thus make three sends.
    EXPECT_TRUE(Ntwk::SendHTTPResponse(wire, reply, "application/json", 200));
    EXPECT_TRUE(Ntwk::SendHTTPResponse(wire, reply, "application/json", 200));
    // The HEAD answer gives the length of the body it leaves out, 7, so this text serves for both
    // HEAD and GET.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: application/json\r\n\r\n";
    const std::string options = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: "
                                "application/json\r\nAllow: GET, HEAD, POST, PUT, OPTIONS\r\n\r\n";
    EXPECT_EQ(wire.sent, (std::vector<std::string>{head, options, head + "{\"a\":1}"}));
    // The preflight comes from a local page and asks for PUT, yet the answer has no header that
    // would let a browser go on with it.
    EXPECT_EQ(wire.AllSent().find("Access-Control"), std::string::npos);
}

TEST_F(HTTPReadTest, HeaderBlockIsBoundedAndReadOnceOverManyReads)
{
    const uint64_t limit = Ntwk::HTTPRequestReader::kMaxHeaderBlock;
    const std::string start = "GET /x HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // Exactly the limit is read; one byte more is refused with 431 before
    // its end arrives.
    const std::string fits = start + std::string(limit - start.size() - end.size(), 'a') + end;
    EXPECT_EQ(Read(fits), "");
    ASSERT_EQ(wire.requests.size(), 1u);
    EXPECT_TRUE(wire.sent.empty());

    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WireRecorder w;
    // No line end follows the padding, so the size alone must bring the refusal.
    const std::string tooLarge = start + std::string(limit, 'a');
    // Arriving in 4 KiB reads, each handing in all bytes held so far.
    uint64_t consumed = 0;
    // Each call passes the same start and 4096 more bytes until one consumes something. The bound
    // goes one step past the size and min cuts it back, so a last partial step is handed in as
    // well.
    for (std::size_t have = 4096; consumed == 0 && have < tooLarge.size() + 4096; have += 4096)
        consumed = Ntwk::ReadHTTPMessage(w, tooLarge.data(), std::min(have, tooLarge.size()));
    // More than the limit is taken, since the refusal uses up the bytes handed in.
    EXPECT_GT(consumed, limit);
    EXPECT_EQ(w.AllSent(), Closing(431));
    EXPECT_EQ(w.disconnects, 1);
    EXPECT_TRUE(log.Contains("ReadHTTPMessage: HTTP header block over the limit"));

    // A request read a byte at a time comes out as when read whole.
    WireRecorder pieces;
    const std::string request = "POST /p?x=1 HTTP/1.1\r\nHost: localhost\r\nX-A: b c\r\n"
                                "Content-Length: 4\r\n\r\nbody";
    // Zero comes back until the last body byte is there. The loop ends at the first other result,
    // as going on would hand in a request already taken.
    for (std::size_t have = 1; have <= request.size(); ++have)
        if (Ntwk::ReadHTTPMessage(pieces, request.data(), have))
            break;
    ASSERT_EQ(pieces.requests.size(), 1u);
    EXPECT_EQ(pieces.requests[0].target, "/p?x=1");
    EXPECT_EQ(pieces.requests[0].body, "body");
}

TEST_F(HTTPReadTest, GarbageIsAnswered400AndClosedWithNothingHeld)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // The control bytes in the target make the first request malformed. The one behind it is well
    // formed and would be posted if reading went on.
    EXPECT_EQ(
        Read("GET /\x01\x02 more bytes\r\n\r\nGET /after HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
    EXPECT_EQ(wire.AllSent(), kBadRequest);
    EXPECT_EQ(wire.disconnects, 1);
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
    EXPECT_TRUE(wire.requests.empty()) << "nothing behind a bad request is read";
    EXPECT_TRUE(log.Contains("ReadHTTPMessage: malformed HTTP request"));
}

TEST_F(HTTPReadTest, ForeignOriginIsRefusedWith403)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // The request behind the refused one carries no origin; it is not read.
    EXPECT_EQ(Read("GET /auth HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n\r\n"
                   "POST /auth/logout HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"),
              "");
    EXPECT_EQ(wire.AllSent(), kForbidden);
    EXPECT_EQ(wire.disconnects, 1);
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
    EXPECT_TRUE(wire.requests.empty());
    // (the captured line is cut short after its first 200 or so bytes)
    EXPECT_TRUE(log.Contains("SendForbiddenAndClose: rejected request for /auth from web origin "
                             "'https://evil.example' (not a local page; see allowed_web_ori"));
}

TEST_F(HTTPReadTest, LastOriginHeaderDecides)
{
    // Sec-WebSocket-Origin counts as an origin header too. It comes second and names a local page,
    // so it overrides the foreign Origin before it.
    Read("GET /a HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n"
         "Sec-WebSocket-Origin: http://localhost:3000\r\n\r\n");
    EXPECT_EQ(wire.requests.size(), 1u);
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(HTTPReadTest, LocalPageAndOriginlessClientAreServed)
{
    // Origin and Host may come in either order, and a port in them doesn't matter. A request
    // without an Origin, as from a command-line client, is judged by its Host.
    Read("GET /a HTTP/1.1\r\nOrigin: http://localhost:3000\r\nHost: "
         "localhost:4793\r\n\r\n"
         "GET /b HTTP/1.1\r\nHost: 127.0.0.1:4793\r\n\r\n");
    EXPECT_EQ(wire.requests.size(), 2u);
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(HTTPReadTest, ForeignHostIsRefusedWith403)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // A page on a rebound name is "local" to the browser's eyes only by its
    // address; its Host header still carries the name.
    EXPECT_EQ(Read("GET /auth HTTP/1.1\r\nHost: rebind.evil.example:4793\r\n\r\n"
                   "GET /auth HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              "");
    EXPECT_EQ(wire.AllSent(), kForbidden);
    EXPECT_EQ(wire.disconnects, 1);
    EXPECT_TRUE(wire.requests.empty());
    EXPECT_TRUE(log.Contains("with Host 'rebind.evil.example:4793'"));

    WireRecorder second;
    // Two Host headers are malformed, so this gets 400 and not the 403 that a foreign name alone
    // would bring.
    Feed("GET /a HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
         [&second](const char* p, uint64_t n) { return Ntwk::ReadHTTPMessage(second, p, n); });
    EXPECT_EQ(second.AllSent(), kBadRequest) << "a request names one Host";
}

TEST_F(HTTPReadTest, OnlyAGetWithUpgradeWebSocketAndConnectionUpgradeIsAnUpgrade)
{
    // Sent in all rows, so a row without an upgrade fails because of its method, Upgrade or
    // Connection and not for want of a key.
    const std::string key =
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    struct Row {
        const char* method;
        const char* headers;
        bool upgrade;
    };
    // Names and values are compared as whole words in any letter case. Connection may be a list or
    // come several times, and one "upgrade" among its words is enough; "upgraded" and
    // "not-websocket" are different words.
    const Row rows[] = {
        {"GET", "Upgrade: websocket\r\nConnection: Upgrade\r\n", true},
        {"GET", "upgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n", true},
        {"GET", "Upgrade: websocket\r\nConnection: keep-alive\r\nConnection: Upgrade\r\n", true},
        // Substrings and other names are no upgrade.
        {"GET", "X-Upgrade-Info: plain WebSocket please\r\nConnection: Upgrade\r\n", false},
        {"GET", "Upgrade: not-websocket\r\nConnection: Upgrade\r\n", false},
        {"GET", "Upgrade: websocket\r\n", false},
        {"GET", "Upgrade: websocket\r\nConnection: upgraded\r\n", false},
        {"GET", "Upgrade: websocket\r\nX-Connection: upgrade\r\n", false},
        {"POST", "Upgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 0\r\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.headers);
        WireRecorder w;
        Feed(std::string(row.method) + " /ws HTTP/1.1\r\nHost: localhost\r\n" + row.headers + key +
                 "\r\n",
             [&w](const char* p, uint64_t n) { return Ntwk::ReadHTTPMessage(w, p, n); });
        if (row.upgrade) {
            EXPECT_TRUE(w.requests.empty());
            ASSERT_EQ(w.sent.size(), 1u);
            // rfind from position 0 can match just at the start, so this tests for a prefix; the
            // headers after the status line aren't compared.
            EXPECT_EQ(w.sent[0].rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
            // The connection first leaves the HTTP kind and then takes the WebSocket one; the
            // order is part of what is checked.
            EXPECT_EQ(w.types,
                      (std::vector<int32_t>{Ntwk::eWireType_Sniffing, Ntwk::eWireType_WebSocket}));
        } else {
            EXPECT_EQ(w.requests.size(), 1u) << "served as a plain request";
            EXPECT_TRUE(w.sent.empty());
        }
    }
}

TEST_F(HTTPReadTest, ForeignOriginUpgradeIsRefused)
{
    // An address in a private network isn't a local page. The origin is checked before the
    // upgrade, so the answer is the 403 and no 101 goes out.
    Read("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nOrigin: "
         "http://192.168.1.5\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(wire.AllSent(), kForbidden);
    EXPECT_EQ(wire.disconnects, 1);
}

TEST_F(HTTPReadTest, TwoKeyUpgradeWaitsForItsEightKeyBytes)
{
    // This older handshake spreads its key over two headers and eight raw bytes behind the blank
    // line. No Content-Length announces them, so the reader has to know from the key headers that
    // it must wait.
    const std::string head = "GET /demo HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                             "Upgrade: WebSocket\r\n"
                             "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                             "Origin: http://localhost\r\n\r\n";
    // Six of the eight key bytes are there: nothing is consumed and nothing sent.
    EXPECT_EQ(Read(head + "^n:ds["), head + "^n:ds[");
    EXPECT_TRUE(wire.sent.empty());
    const std::string bytes = head + "^n:ds[4U" + std::string("\x00hi\xFF", 4);
    // Called directly, because Read would go on and offer the frame behind the key to the HTTP
    // reader.
    EXPECT_EQ(Ntwk::ReadHTTPMessage(wire, bytes.data(), bytes.size()), head.size() + 8)
        << "the frame behind the key is for the next reader";
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.type, Ntwk::eWireType_WebSocketHixie);
}

TEST(HTTPResponseTest, ResponseCarriesTheMessageWithoutItsNul)
{
    struct Row {
        std::string message;
        int status;
        std::string expected;
    };
    // A message that is a lone NUL and one with no bytes at all both give length 0; taking off a
    // NUL that isn't there must not make the length wrap. Status 418 isn't in the table and takes
    // the 500 line.
    const Row rows[] = {
        {std::string("{}\0", 3), 200,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}"},
        {std::string("\0", 1), 404,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Type: application/json\r\n\r\n"},
        {"", 418,
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
         "Content-Type: application/json\r\n\r\n"},
    };
    for (const Row& row : rows) {
        Ntwk_Stream stream;
        stream.Write(row.message.data(), row.message.size());
        WireRecorder wire;
        // No request was read on this recorder, and the response still goes out at once.
        EXPECT_TRUE(Ntwk::SendHTTPResponse(wire, stream, "application/json", row.status));
        ASSERT_EQ(wire.sent.size(), 1u);
        EXPECT_EQ(wire.sent[0], row.expected);
    }

    // A body over several stream blocks arrives whole.
    const std::string big = std::string(10000, 'x') + std::string(1, '\0');
    Ntwk_Stream stream;
    stream.Write(big.data(), big.size());
    // Builds the bytes without a connection. 10001 bytes go in, and the length is 10000 because
    // the NUL at the very end is left off.
    const std::string response =
        nettest::Bytes(*Ntwk::BuildHTTPResponse(stream, "text/plain", 200));
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nContent-Type: text/plain\r\n\r\n" +
                  std::string(10000, 'x'));
}

} // namespace
