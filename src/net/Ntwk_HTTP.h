#pragma once
// HTTP on the object-tree port: one HTTP/1.x request at a time is read from
// the start of a connection's received bytes, put to the web-origin policy
// and the Host check, handed to the WebSocket handshake when it asks for an
// upgrade, and otherwise turned into a text-form protocol message ("get",
// "post" or "set", the target and the body) on the main context. Replies go
// out as HTTP responses with a JSON body.
//
// Nothing of a request is kept between reads: a request that is not complete
// is parsed again from its first byte when more bytes arrive.

#include "net/Ntwk_HTTPWire.h"

#include <cstdint>
#include <string>

// The request-line and header parser, fed one byte at a time.
class HTTPRequestParser {
public:
    enum EResult : int { eResult_Bad = 0, eResult_Complete = 1, eResult_More = 2 };

    EResult Consume(unsigned char byte);

    std::string method;
    std::string target;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    Ntwk::HTTPHeaders headers;

private:
    enum EState : uint8_t {
        eMethodStart,
        eMethod,
        eTarget,
        eVersionH,
        eVersionT1,
        eVersionT2,
        eVersionP,
        eVersionSlash,
        eMajorStart,
        eMajor,
        eMinorStart,
        eMinor,
        eNewline1,
        eHeaderLineStart,
        eContinuation,
        eHeaderName,
        eBeforeValue,
        eHeaderValue,
        eNewline2,
        eNewline3,
    };
    EState mState = eMethodStart;
};

namespace Ntwk {

// One request as read, with what the readers take from its headers.
struct HTTPRequest {
    std::string method;
    std::string target;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    HTTPHeaders headers;
    std::string body;
    bool isUpgrade = false;
    std::string origin;  // last "Origin" or "Sec-WebSocket-Origin", as received
    std::string key3;    // the eight bytes after a two-key upgrade's headers
    std::vector<std::string> hosts; // the values of every "Host" header
};

enum class HTTPReadStatus {
    eIncomplete, // more bytes are needed; nothing consumed
    eMalformed,  // the bytes are not an HTTP request
    eIgnored,    // a body-carrying request without a usable Content-Length
    eRequest,    // one whole request
};

struct HTTPReadResult {
    HTTPReadStatus status = HTTPReadStatus::eIncomplete;
    uint64_t consumed = 0; // the request's bytes (header block, body, key)
};

// Reads one request from the start of the bytes, without acting on it.
HTTPReadResult ParseHTTPRequest(const char* bytes, uint64_t length, HTTPRequest& out);

// Reads one request and acts on it: a malformed one is answered with 400 and
// the connection closed; a refused origin or Host gets the 403 answer and the
// connection is closed (in both cases all bytes handed in are consumed, so
// nothing is held and nothing behind the request is read); an upgrade
// goes to the WebSocket handshake; any other request is posted to the main
// context. Returns the bytes consumed, 0 while the request is incomplete.
uint64_t ReadHTTPMessage(Ntwk_WireConnection& connection, const char* bytes, uint64_t length);

// On the main context: "GET", "POST" and "PUT" become the text message
// "get|post|set <target> <body>" and its NUL for the owner; any other method
// is answered with 404 and an empty JSON body.
void HTTPRequestReceived(Ntwk_WireConnection& connection, const std::string& method,
                         const std::string& target, const std::string& body);

// The response whose body is the message in the stream without its
// terminating NUL; BuildHTTPResponse only builds it.
Ntwk_StreamPtr BuildHTTPResponse(const Ntwk_Stream& message, const std::string& contentType,
                                 int status);
bool SendHTTPResponse(Ntwk_WireConnection& connection, const Ntwk_Stream& message,
                      const std::string& contentType, int status);

// The refusal of the origin policy: a warn line, the 403 answer, and the
// connection closed from the main context.
void SendForbiddenAndClose(Ntwk_WireConnection& connection, const std::string& origin,
                           const std::string& target);

// The status line of a code, CR LF included; unknown codes give the 500 line.
const char* HTTPStatusLine(int status);

// A bodiless answer after which the connection closes: the status line,
// "Connection: close", "Content-Length: 0" and the empty line. The 403 of the
// origin policy and the 400 of a bad request or a missing WebSocket key.
std::string HTTPClosingAnswer(int status);

} // namespace Ntwk
