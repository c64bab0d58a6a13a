#pragma once
// HTTP on the object-tree port: one HTTP/1.x request at a time is read from
// the start of a connection's received bytes, put to the web-origin policy
// and the Host check, handed to the WebSocket handshake when it asks for an
// upgrade, and otherwise turned into a text-form protocol message ("get",
// "post" or "set", the target and the body) on the main context. Replies go
// out as HTTP responses with a JSON body.
//
// A request that is not complete is not parsed again when more bytes arrive:
// the connection's HTTPExchange keeps the parser where it stopped, so each
// byte is looked at once. The header block is bounded (431 above 64 KiB), a
// body is read by its Content-Length (digits only; 413 above the body
// limit) for every method that announces one, a request with neither a
// length nor a coding has an empty body, and a coded body is refused (411
// for chunked, 400 otherwise). Folded header lines, a second Host and an
// HTTP/1.1 request without Host are refused with 400. Only a GET with
// "Upgrade: websocket" and the "upgrade" token in "Connection" is an
// upgrade. Requests are answered in the order they arrived: a refusal
// goes out after the answers still owed for the requests before it.

#include "net/Ntwk_Fifo.h"
#include "net/Ntwk_HTTPWire.h"

#include <atomic>
#include <cstdint>
#include <mutex>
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
    std::string origin;             // last "Origin" or "Sec-WebSocket-Origin", as received
    std::string key3;               // the eight bytes after a two-key upgrade's headers
    std::vector<std::string> hosts; // the values of every "Host" header
};

enum class HTTPReadStatus {
    eIncomplete,     // more bytes are needed; nothing consumed
    eMalformed,      // not an HTTP request, or a body length that cannot be read (400)
    eLengthRequired, // a body-carrying request without a length it can be read by (411)
    eHeaderTooLarge, // no end of the header block within the limit (431)
    eBodyTooLarge,   // a Content-Length above the body limit (413)
    eRequest,        // one whole request
};

struct HTTPReadResult {
    HTTPReadStatus status = HTTPReadStatus::eIncomplete;
    uint64_t consumed = 0; // the request's bytes (header block, body, key)
};

// The status code that answers a refused read (400, 411 or 431), 0 for the
// others.
int HTTPRefusalStatus(HTTPReadStatus status);

// Reads one request at the start of a connection's received bytes, over as
// many reads as it takes. While a request is incomplete the reader keeps what
// it parsed; the next call must hand in the same bytes from the same first
// byte, with more behind them (as the connection's held bytes are). Any other
// result leaves the reader fresh for the next request.
class HTTPRequestReader {
public:
    static constexpr uint64_t kMaxHeaderBlock = 64 * 1024;
    // Most bytes of a body: what a connection holds of one message.
    static constexpr uint64_t kMaxBody = 64ull * 1024 * 1024;

    explicit HTTPRequestReader(uint64_t maxHeaderBlock = kMaxHeaderBlock)
        : mMaxHeaderBlock(maxHeaderBlock)
    {
    }
    void SetMaxBody(uint64_t limit) { mMaxBody = limit; }

    HTTPReadResult Read(const char* bytes, uint64_t length, HTTPRequest& out);
    // The request whose header block is read and whose body (or third key)
    // is still awaited; null otherwise.
    const HTTPRequest* AwaitingBody() const { return mHeaderLength ? &mRequest : nullptr; }
    void Reset();

private:
    // The framing of the request once its header block is complete.
    HTTPReadStatus ReadHeaders();
    HTTPReadResult Done(HTTPReadStatus status, uint64_t consumed);

    uint64_t mMaxHeaderBlock;
    uint64_t mMaxBody = kMaxBody;
    HTTPRequestParser mParser;
    uint64_t mFed = 0;          // bytes the parser has seen
    uint64_t mHeaderLength = 0; // the header block, once complete
    uint64_t mBodyLength = 0;
    uint64_t mKeyLength = 0; // 8 for a two-key upgrade
    HTTPRequest mRequest;
};

// Reads one request from the start of the bytes, without acting on it.
HTTPReadResult ParseHTTPRequest(const char* bytes, uint64_t length, HTTPRequest& out);

// The HTTP side of one connection: its request reader (I/O thread), the
// answers owed for requests posted to the main context, in order, and a
// refusal waiting for them. Any thread may answer; one lock keeps an answer
// and the refusal behind it in their order.
class HTTPExchange {
public:
    HTTPRequestReader& Reader() { return mReader; }

    // A request went to the main context; its answer is owed, from the
    // owner or, for the methods answered here, from HTTPRequestReceived (a
    // HEAD's answer goes without its body).
    void RequestPosted(const std::string& method);
    // The response to the oldest request that the owner (or, byItself, the
    // HTTP side) still owes. Responses leave in the order of their requests:
    // one whose turn has not come waits for the answers before it. Once
    // nothing is owed, a waiting refusal follows and the connection closes.
    // A response that answers no request goes out at once.
    [[nodiscard]] bool Answer(Ntwk_WireConnection& connection, const Ntwk_Stream& message,
                              const std::string& contentType, int status,
                              const std::string& extraHeaders, bool byItself = false);
    // Answers with the closing answer of the status and closes, after the
    // answers still owed. From here on nothing more is read.
    void Refuse(Ntwk_WireConnection& connection, int status);
    [[nodiscard]] bool Refused() const { return mRefused.load(); }
    // A new connection cycle: nothing owed, nothing refused, reader fresh.
    void Reset();

private:
    struct Owed {
        bool byItself = false; // answered by HTTPRequestReceived, not the owner
        bool bodiless = false;
        Ntwk_StreamPtr response; // built, waiting for its turn
    };
    void SendReady(Ntwk_WireConnection& connection);
    void SendRefusal(Ntwk_WireConnection& connection);

    HTTPRequestReader mReader;
    std::mutex mLock;
    Ntwk_Fifo<Owed> mOwed;  // in the order of the requests
    int mRefusal = 0;       // the status of a refusal not sent yet
    std::atomic<bool> mRefused{false};
};

// Reads one request and acts on it: a malformed one, or one whose body
// length cannot be read, is answered with 400 or 411, a header block over the
// limit with 431; a refused origin or Host gets the 403 answer (checked as
// soon as the header block is complete). All of these close the connection
// after the answers owed before them; all bytes handed in are consumed and
// nothing more is read. An upgrade goes to the WebSocket handshake; any other
// request is posted to the main context. Returns the bytes consumed, 0 while
// the request is incomplete.
uint64_t ReadHTTPMessage(Ntwk_WireConnection& connection, const char* bytes, uint64_t length);

// On the main context: "GET", "HEAD", "POST" and "PUT" become the text
// message "get|post|set <target> <body>" and its NUL for the owner (a HEAD's
// answer goes out without its body); "OPTIONS" is answered with 200 and the
// methods served in "Allow", granting no cross-origin use; any other method
// is answered with 404 and an empty JSON body.
void HTTPRequestReceived(Ntwk_WireConnection& connection, const std::string& method,
                         const std::string& target, const std::string& body);

// The response whose body is the message in the stream without its
// terminating NUL (bodiless: only its Content-Length, as for HEAD);
// extraHeaders are whole header lines put before the empty line.
// BuildHTTPResponse only builds it; SendHTTPResponse answers the oldest owed
// request with it.
Ntwk_StreamPtr BuildHTTPResponse(const Ntwk_Stream& message, const std::string& contentType,
                                 int status, bool bodiless = false,
                                 const std::string& extraHeaders = {});
[[nodiscard]] bool SendHTTPResponse(Ntwk_WireConnection& connection, const Ntwk_Stream& message,
                                    const std::string& contentType, int status,
                                    const std::string& extraHeaders = {});

// Whether HTTPRequestReceived answers the method itself (not the owner).
[[nodiscard]] bool IsAnsweredByHTTP(const std::string& method);

// The methods served, as the "Allow" header names them.
inline constexpr const char* kHTTPAllowedMethods = "GET, HEAD, POST, PUT, OPTIONS";

// The refusal of the origin policy: a warn line, the 403 answer, and the
// connection closed from the main context.
void SendForbiddenAndClose(Ntwk_WireConnection& connection, const std::string& origin,
                           const std::string& target);

// The status line of a code, CR LF included; unknown codes give the 500 line.
const char* HTTPStatusLine(int status);

// The error key a refusal's answer carries: "ntwk.forbidden" (403),
// "ntwk.length_required" (411), "ntwk.body_too_large" (413),
// "ntwk.header_too_large" (431), "ntwk.bad_request" for the others.
const char* HTTPRefusalKey(int status);

// An answer after which the connection closes: the status line,
// "Connection: close", the JSON content type and a body of {"error": key}.
// The 403 of the origin policy, the 400, 411, 413 and 431 of a request that
// cannot be read, and the 400 of a missing WebSocket key.
std::string HTTPClosingAnswer(int status);

} // namespace Ntwk
