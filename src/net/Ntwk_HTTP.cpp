/*
 * Reads HTTP/1.x requests from received bytes and puts the answers out in the order the requests
 * came. ReadHTTPMessage drives an HTTPRequestReader, which feeds an HTTPRequestParser byte by byte
 * and then judges the headers, until a request is complete, incomplete or refused. An accepted
 * request gets a slot in the connection's HTTPExchange and is posted; HTTPRequestReceived later
 * turns it into a text command or answers it directly. Answers fill the slots, and only the
 * answered front of the queue is sent. A refusal waits for the answers still owed, then sends a
 * closing answer and disconnects.
 */
#include "net/Ntwk_HTTP.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ErrorKeys.h"
#include "net/Ntwk_OriginPolicy.h"
#include "net/Ntwk_WebSocket.h"

#include <algorithm>
#include <cstring>

namespace {

// ASCII control characters and DEL. The argument is unsigned, so bytes from 0x80 up are not taken
// for negative values below 32.
bool IsControl(unsigned char c)
{
    return c < 32 || c == 127;
}

// Characters allowed in a method or a header name: visible ASCII without the separators.
bool IsToken(unsigned char c)
{
    if (c >= 0x80 || IsControl(c))
        return false;
    // strchr also finds the terminating NUL of its string, so c must not be 0 here; IsControl
    // above has already turned that away.
    return std::strchr("\t \"@(),/:;<=>?[\\]{}", c) == nullptr;
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Folds A to Z only, whatever the locale, and leaves the other bytes as they are.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The Content-Length value as a byte count: decimal digits only, white
// space around them allowed. A sign, or a value that does not fit, is no
// number, so it can never stand for a huge body.
bool ParseContentLength(std::string_view text, uint64_t& out)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    // The value is checked before it is multiplied, so it cannot wrap. With 1844674407370955161
    // read so far, a next digit 5 gives exactly UINT64_MAX and passes, while a 6 lowers the bound
    // to 1844674407370955160 and is refused.
    uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(static_cast<unsigned char>(c)))
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // Written on success only; a caller's value survives a failed parse.
    out = value;
    return true;
}

Ntwk_StreamPtr StreamOf(std::string_view text)
{
    auto stream = Ntwk_Stream::Make();
    stream->Write(text.data(), text.size());
    return stream;
}

bool Warns()
{
    return ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Warn);
}

// The fixed answer of a refusal goes out as plain bytes after the answers
// still owed, then the connection is closed.
void SendClosingAnswer(Ntwk_WireConnection& connection, int status)
{
    connection.WireHTTPExchange().Refuse(connection, status);
}

} // namespace

// A state machine over the request line and the headers: mState says what the next byte may be,
// and the pieces collect in method, target, the version and headers. It keeps no count of bytes
// and sets no limit on them; that is left to HTTPRequestReader::Read. After eResult_Bad or
// eResult_Complete the parser is not fed again but replaced or reset.
HTTPRequestParser::EResult HTTPRequestParser::Consume(unsigned char c)
{
    switch (mState) {
    case eMethodStart:
        if (!IsToken(c))
            return eResult_Bad;
        method.assign(1, static_cast<char>(c));
        mState = eMethod;
        return eResult_More;
    case eMethod:
        if (c == ' ') {
            mState = eTarget;
            return eResult_More;
        }
        if (!IsToken(c))
            return eResult_Bad;
        method += static_cast<char>(c);
        return eResult_More;
    case eTarget:
        if (c == ' ') {
            mState = eVersionH;
            return eResult_More;
        }
        // Bytes from 0x80 up pass here, unlike in a method or header name.
        if (IsControl(c))
            return eResult_Bad;
        target += static_cast<char>(c);
        return eResult_More;
    // The state's distance from eVersionH is the index of the expected letter: in eVersionT2 it is
    // 2, the second 'T'. These four states must therefore stay consecutive and in this order, with
    // eVersionSlash right behind them, because the step is made by adding 1.
    case eVersionH:
    case eVersionT1:
    case eVersionT2:
    case eVersionP: {
        static constexpr char kExpected[] = "HTTP";
        if (c != static_cast<unsigned char>(kExpected[mState - eVersionH]))
            return eResult_Bad;
        mState = static_cast<EState>(mState + 1);
        return eResult_More;
    }
    case eVersionSlash:
        if (c != '/')
            return eResult_Bad;
        versionMajor = 0;
        versionMinor = 0;
        mState = eMajorStart;
        return eResult_More;
    // The Start state accepts a digit only, so a version number cannot be empty: '.' ends the
    // major number, and '\r' the minor one, only after at least one digit.
    case eMajorStart:
    case eMajor:
        if (IsDigit(c)) {
            versionMajor = static_cast<uint8_t>(versionMajor * 10 + (c - '0'));
            mState = eMajor;
            return eResult_More;
        }
        if (mState == eMajor && c == '.') {
            mState = eMinorStart;
            return eResult_More;
        }
        return eResult_Bad;
    case eMinorStart:
    case eMinor:
        if (IsDigit(c)) {
            versionMinor = static_cast<uint8_t>(versionMinor * 10 + (c - '0'));
            mState = eMinor;
            return eResult_More;
        }
        if (mState == eMinor && c == '\r') {
            mState = eNewline1;
            return eResult_More;
        }
        return eResult_Bad;
    // The end of the request line and the end of a header line lead to the same place, where
    // either another header or the closing empty line follows.
    case eNewline1:
    case eNewline2:
        if (c != '\n')
            return eResult_Bad;
        mState = eHeaderLineStart;
        return eResult_More;
    case eHeaderLineStart:
        // A '\r' at the very start of a line is the empty line that ends the header block.
        if (c == '\r') {
            mState = eNewline3;
            return eResult_More;
        }
        // A folded line (obs-fold) is refused: joined to the line before,
        // it could change what that header says.
        if (!IsToken(c))
            return eResult_Bad;
        // The pair is opened with the name's first character; the following states append to
        // headers.back(), so it must exist before they are entered.
        headers.emplace_back(std::string(1, static_cast<char>(c)), std::string());
        mState = eHeaderName;
        return eResult_More;
    case eHeaderName:
        if (c == ':') {
            mState = eBeforeValue;
            return eResult_More;
        }
        if (!IsToken(c))
            return eResult_Bad;
        headers.back().first += static_cast<char>(c);
        return eResult_More;
    case eBeforeValue:
        if (c != ' ')
            return eResult_Bad;
        mState = eHeaderValue;
        return eResult_More;
    case eHeaderValue:
        if (c == '\r') {
            mState = eNewline2;
            return eResult_More;
        }
        if (IsControl(c))
            return eResult_Bad;
        headers.back().second += static_cast<char>(c);
        return eResult_More;
    case eNewline3:
        return c == '\n' ? eResult_Complete : eResult_Bad;
    }
    return eResult_Bad;
}

namespace Ntwk {

namespace {

// The request's body length from its Content-Length headers: every header,
// and every element of a comma-separated value, must be a number, and all of
// them the same one.
enum class LengthVerdict { eNone, eLength, eBad };

// What the framing headers of one request add up to. bodyLength stays 0 while no length has been
// read, which is also the right length for a request without one; with eBad it means nothing.
struct Framing {
    LengthVerdict length = LengthVerdict::eNone;
    uint64_t bodyLength = 0;
    bool hasTransferEncoding = false;
    std::string transferEncoding; // lower-cased, all values joined by ','
};

// Adds one Content-Length value to what earlier headers gave. "5, 5" yields 5, while "5, 6" or
// "5," yields eBad, as does a second header that differs from the first. The caller does not call
// again after eBad, since a later good value would overwrite the verdict.
void AddContentLength(std::string_view value, Framing& framing)
{
    for (;;) {
        const std::size_t comma = value.find(',');
        uint64_t number = 0;
        if (!ParseContentLength(value.substr(0, comma), number) ||
            (framing.length == LengthVerdict::eLength && number != framing.bodyLength)) {
            framing.length = LengthVerdict::eBad;
            return;
        }
        framing.length = LengthVerdict::eLength;
        framing.bodyLength = number;
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

// The last coding a Transfer-Encoding names, without white space.
std::string_view FinalCoding(std::string_view codings)
{
    const std::size_t comma = codings.rfind(',');
    if (comma != std::string_view::npos)
        codings.remove_prefix(comma + 1);
    while (!codings.empty() && (codings.front() == ' ' || codings.front() == '\t'))
        codings.remove_prefix(1);
    while (!codings.empty() && (codings.back() == ' ' || codings.back() == '\t'))
        codings.remove_suffix(1);
    return codings;
}

// Whether a comma-separated header value lists the token (case-insensitive).
bool ListsToken(std::string_view value, std::string_view token)
{
    // Items are compared whole, so "keep-alive, Upgrade" lists "upgrade" but "upgrades" does not.
    // Only the item is lower-cased: the token must be passed in lower case.
    for (;;) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (Lower(item) == token)
            return true;
        if (comma == std::string_view::npos)
            return false;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

// The HTTP status a failed read is refused with. 0 stands for no refusal, for a complete request
// as well as for an incomplete one, and ReadHTTPMessage tests for just that.
int HTTPRefusalStatus(HTTPReadStatus status)
{
    switch (status) {
    case HTTPReadStatus::eMalformed:
        return 400;
    case HTTPReadStatus::eLengthRequired:
        return 411;
    case HTTPReadStatus::eHeaderTooLarge:
        return 431;
    case HTTPReadStatus::eBodyTooLarge:
        return 413;
    default:
        return 0;
    }
}

// Makes the reader ready for the first byte of a new request. The limits mMaxHeaderBlock and
// mMaxBody are kept.
void HTTPRequestReader::Reset()
{
    mParser = HTTPRequestParser();
    mFed = 0;
    mHeaderLength = 0;
    mBodyLength = 0;
    mKeyLength = 0;
    mRequest = HTTPRequest();
}

// Ends a request, read or refused, and returns its result. The arguments are taken by value, so
// they may be computed from members that Reset clears.
HTTPReadResult HTTPRequestReader::Done(HTTPReadStatus status, uint64_t consumed)
{
    Reset();
    return {status, consumed};
}

// Moves the parsed pieces into mRequest and decides from the headers how many bytes follow the
// header block. It runs once for each request, as the parser's strings are empty afterwards.
// mBodyLength and mKeyLength are set only when it returns eRequest.
HTTPReadStatus HTTPRequestReader::ReadHeaders()
{
    HTTPRequest& out = mRequest;
    out.method = std::move(mParser.method);
    out.target = std::move(mParser.target);
    out.versionMajor = mParser.versionMajor;
    out.versionMinor = mParser.versionMinor;
    out.headers = std::move(mParser.headers);

    Framing framing;
    bool hasKey1 = false;
    bool hasKey2 = false;
    bool upgradesToWebSocket = false;
    bool connectionUpgrade = false;
    for (const auto& [name, value] : out.headers) {
        const std::string lowerName = Lower(name);
        if (lowerName == "upgrade")
            upgradesToWebSocket = upgradesToWebSocket || ListsToken(value, "websocket");
        else if (lowerName == "connection")
            connectionUpgrade = connectionUpgrade || ListsToken(value, "upgrade");
        // A second chain, so that the names above are tested independently of these. Host values
        // are all collected, because a repeated Host is refused further down.
        if (lowerName == "origin" || lowerName == "sec-websocket-origin")
            out.origin = value;
        else if (lowerName == "host")
            out.hosts.push_back(value);
        else if (lowerName == "sec-websocket-key1")
            hasKey1 = true;
        else if (lowerName == "sec-websocket-key2")
            hasKey2 = true;
        else if (lowerName == "content-length" && framing.length != LengthVerdict::eBad)
            AddContentLength(value, framing);
        else if (lowerName == "transfer-encoding") {
            // Several Transfer-Encoding headers count as one list: "gzip" followed by "chunked"
            // becomes "gzip,chunked", so the final coding is found across headers.
            if (framing.hasTransferEncoding)
                framing.transferEncoding += ',';
            framing.hasTransferEncoding = true;
            framing.transferEncoding += Lower(value);
        }
    }

    // Bodies are read by their length only. A chunked body is asked to come
    // with one instead; any other coding, or a length beside a coding,
    // leaves no way to tell where the request ends.
    if (framing.hasTransferEncoding)
        return framing.length == LengthVerdict::eNone &&
                       FinalCoding(framing.transferEncoding) == "chunked"
                   ? HTTPReadStatus::eLengthRequired
                   : HTTPReadStatus::eMalformed;
    if (framing.length == LengthVerdict::eBad)
        return HTTPReadStatus::eMalformed;
    // One Host, and HTTP/1.1 (or later) must send it.
    const bool hostRequired =
        out.versionMajor > 1 || (out.versionMajor == 1 && out.versionMinor >= 1);
    // An HTTP/1.0 request may come without a Host, but two of them are refused in every version,
    // even when they are equal.
    if (out.hosts.size() > 1 || (hostRequired && out.hosts.empty()))
        return HTTPReadStatus::eMalformed;
    // Without a length or a coding the body is empty, whatever the method.
    if (framing.bodyLength > mMaxBody)
        return HTTPReadStatus::eBodyTooLarge;
    // All three are needed; a POST with the same headers, or a GET without "Connection: upgrade",
    // goes on as an ordinary request.
    out.isUpgrade = out.method == "GET" && upgradesToWebSocket && connectionUpgrade;
    mBodyLength = framing.bodyLength;
    // The older WebSocket handshake with two key headers sends 8 more bytes behind the header
    // block that no Content-Length counts. They must be awaited and consumed with the request, or
    // they would be read as the next message.
    mKeyLength = out.isUpgrade && hasKey1 && hasKey2 ? 8 : 0;
    return HTTPReadStatus::eRequest;
}

// Must be given the request from its first byte on every call, with the new bytes added at the
// end. mFed remembers how far the header block was parsed, so no header byte is parsed twice.
// While incomplete it consumes 0 and leaves out untouched; out is filled for eRequest only.
HTTPReadResult HTTPRequestReader::Read(const char* bytes, uint64_t length, HTTPRequest& out)
{
    if (length < mFed)
        Reset(); // not the bytes this reader began on
    // mHeaderLength is 0 until the header block has been read and accepted; later calls go
    // straight to the body.
    if (mHeaderLength == 0) {
        HTTPRequestParser::EResult result = HTTPRequestParser::eResult_More;
        while (mFed < length && result == HTTPRequestParser::eResult_More) {
            // Tested before a further byte is taken, so a header block of exactly mMaxHeaderBlock
            // bytes still passes: its last byte completes it and ends the loop.
            if (mFed >= mMaxHeaderBlock)
                return Done(HTTPReadStatus::eHeaderTooLarge, 0);
            result = mParser.Consume(static_cast<unsigned char>(bytes[mFed++]));
        }
        // The bytes ran out inside the header block. The parser and mFed keep their state for the
        // next call.
        if (result == HTTPRequestParser::eResult_More)
            return {HTTPReadStatus::eIncomplete, 0};
        if (result == HTTPRequestParser::eResult_Bad)
            return Done(HTTPReadStatus::eMalformed, 0);
        const HTTPReadStatus framing = ReadHeaders();
        if (framing != HTTPReadStatus::eRequest)
            return Done(framing, 0);
        mHeaderLength = mFed;
    }

    // Cannot go below zero: mFed equals mHeaderLength from here on, and a length shorter than mFed
    // has reset the reader above.
    const uint64_t afterHead = length - mHeaderLength;
    // Body first, then key, so that neither subtraction wraps. With a header of 100 bytes, a body
    // of 20 and a key of 8, a length of 115 leaves 15 < 20 and 125 leaves 5 < 8, both incomplete;
    // 128 is complete.
    if (afterHead < mBodyLength || afterHead - mBodyLength < mKeyLength)
        return {HTTPReadStatus::eIncomplete, 0};
    out = std::move(mRequest);
    // Only the methods that become a set or a post hand their body on; the
    // others' bodies are read and dropped.
    if (out.method == "POST" || out.method == "PUT")
        out.body.assign(bytes + mHeaderLength, static_cast<std::size_t>(mBodyLength));
    const uint64_t total = mHeaderLength + mBodyLength;
    if (mKeyLength)
        out.key3.assign(bytes + total, static_cast<std::size_t>(mKeyLength));
    // Consumes this request only; bytes of a following one stay with the caller.
    return Done(HTTPReadStatus::eRequest, total + mKeyLength);
}

// Reads with a reader of its own that is gone afterwards, so an incomplete request has to be
// passed again in full and is parsed from the start.
HTTPReadResult ParseHTTPRequest(const char* bytes, uint64_t length, HTTPRequest& out)
{
    HTTPRequestReader reader;
    return reader.Read(bytes, length, out);
}

// Methods that do not become a text command and are answered in this layer. RequestPosted and
// HTTPRequestReceived must agree on this, as it decides which kind of slot an answer looks for.
bool IsAnsweredByHTTP(const std::string& method)
{
    const std::string name = Lower(method);
    return name != "get" && name != "head" && name != "post" && name != "put";
}

// Opens the slot for a request's answer, at the end of the queue. Slots must be opened in the
// order the requests were read, since that is the order the answers go out in.
void HTTPExchange::RequestPosted(const std::string& method)
{
    std::lock_guard<std::mutex> lock(mLock);
    mOwed.push_back({IsAnsweredByHTTP(method), Lower(method) == "head", nullptr});
}

// Gives the answer to the oldest unanswered request of its kind. With GET, OPTIONS and GET owed,
// the OPTIONS answer may be built first: it waits in the second slot, true is returned, and it
// goes out right after the first GET's answer. byItself keeps it from landing in a GET's slot.
bool HTTPExchange::Answer(Ntwk_WireConnection& connection, const Ntwk_Stream& message,
                          const std::string& contentType, int status,
                          const std::string& extraHeaders, bool byItself)
{
    std::lock_guard<std::mutex> lock(mLock);
    const auto slot = std::find_if(mOwed.begin(), mOwed.end(), [byItself](const Owed& owed) {
        return !owed.response && owed.byItself == byItself;
    });
    // No request of this kind is owed an answer, so the response goes out at once, outside the
    // queue.
    if (slot == mOwed.end())
        return connection.WireQueueSend(
            BuildHTTPResponse(message, contentType, status, false, extraHeaders));
    slot->response = BuildHTTPResponse(message, contentType, status, slot->bodiless, extraHeaders);
    // Sent now, or once the answers before it are.
    const bool queued = slot != mOwed.begin() || connection.WireQueueSend(slot->response);
    // The front's response has been queued above, so its slot must go before SendReady runs, or it
    // would be sent a second time.
    if (slot == mOwed.begin())
        mOwed.pop_front();
    SendReady(connection);
    return queued;
}

// Sends from the front up to the first request still unanswered, then a waiting refusal if nothing
// is owed any more. The caller holds mLock, which is not recursive.
void HTTPExchange::SendReady(Ntwk_WireConnection& connection)
{
    while (!mOwed.empty() && mOwed.front().response) {
        connection.WireQueueSend(mOwed.front().response);
        mOwed.pop_front();
    }
    if (mRefusal != 0 && mOwed.empty())
        SendRefusal(connection);
}

// Closes the exchange with a status. Only the first refusal counts. It is sent now if no answer is
// owed; otherwise SendReady sends it after the last one.
void HTTPExchange::Refuse(Ntwk_WireConnection& connection, int status)
{
    std::lock_guard<std::mutex> lock(mLock);
    // mRefused stays set after the refusal has been sent, until Reset, while mRefusal is non-zero
    // only as long as the sending is outstanding.
    if (mRefused.exchange(true))
        return;
    mRefusal = status;
    if (mOwed.empty())
        SendRefusal(connection);
}

// Called with mLock held and mOwed empty. The answer is queued before the disconnect is posted.
void HTTPExchange::SendRefusal(Ntwk_WireConnection& connection)
{
    // The kind becomes 0 only now, so that the answers before the refusal
    // still went out as HTTP responses.
    connection.WireSetType(eWireType_Sniffing);
    connection.WireQueueSend(StreamOf(HTTPClosingAnswer(mRefusal)));
    connection.WirePostDisconnect();
    // Cleared so that a later SendReady does not send the refusal again.
    mRefusal = 0;
}

// Brings the reader, the owed answers and the refusal back to the start together, so that no slot
// of an earlier request can take a later answer.
void HTTPExchange::Reset()
{
    std::lock_guard<std::mutex> lock(mLock);
    mReader.Reset();
    mOwed.clear();
    mRefusal = 0;
    mRefused.store(false);
}

namespace {

// The origin policy and the Host check: a refused request gets the 403 and
// the connection closes.
bool RefusedAsForeign(Ntwk_WireConnection& connection, const HTTPRequest& request)
{
    // The origin comes first, so a request that fails both checks is logged for its origin.
    if (!Ntwk_OriginPolicy::IsRequestAllowed(request.origin)) {
        SendForbiddenAndClose(connection, request.origin, request.target);
        return true;
    }
    // A request without a Host, which only HTTP/1.0 and older get this far with, has nothing to
    // check here.
    for (const std::string& host : request.hosts) {
        if (!Ntwk_OriginPolicy::IsHostHeaderAllowed(host, true)) {
            if (Warns())
                ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                               "%s: rejected request for %s with Host '%s' (not a name of this "
                               "machine)",
                               "SendForbiddenAndClose", request.target.c_str(), host.c_str());
            SendClosingAnswer(connection, 403);
            return true;
        }
    }
    return false;
}

} // namespace

// Reads at most one request and returns how many bytes are done with: 0 while it is incomplete,
// when the same bytes must come again with more behind them, and the whole length once the
// connection is refused.
uint64_t ReadHTTPMessage(Ntwk_WireConnection& connection, const char* bytes, uint64_t length)
{
    HTTPExchange& exchange = connection.WireHTTPExchange();
    HTTPRequestReader& reader = exchange.Reader();
    HTTPRequest request;
    const HTTPReadResult read = reader.Read(bytes, length, request);
    if (const int refusal = HTTPRefusalStatus(read.status)) {
        // Nothing behind a request that cannot be read could be, so all of
        // it goes.
        if (Warns())
            ZovLog::Printf(
                eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                "%s: %s (%llu bytes); answering %d and closing", "ReadHTTPMessage",
                read.status == HTTPReadStatus::eHeaderTooLarge ? "HTTP header block over the limit"
                : read.status == HTTPReadStatus::eBodyTooLarge ? "HTTP body over the limit"
                : read.status == HTTPReadStatus::eLengthRequired
                    ? "HTTP request with a body but no Content-Length"
                    : "malformed HTTP request",
                static_cast<unsigned long long>(length), refusal);
        SendClosingAnswer(connection, refusal);
        return length;
    }

    // The checks run as soon as the header block is read: a refused request's
    // body is not awaited, and nothing behind it is read.
    const HTTPRequest* checked =
        read.status == HTTPReadStatus::eRequest ? &request : reader.AwaitingBody();
    if (checked && RefusedAsForeign(connection, *checked)) {
        // The reader may still be waiting for this request's body, which is dropped with the rest
        // of the bytes; without the reset it would go on from a header that is gone.
        reader.Reset();
        return length;
    }
    if (read.status == HTTPReadStatus::eIncomplete)
        return 0;

    // An upgrade opens no slot in the exchange. The kind goes back to sniffing before the
    // handshake is handled, and bytes behind the request are left for whichever reader comes next.
    if (request.isUpgrade) {
        connection.WireSetType(eWireType_Sniffing);
        HandleWebSocketUpgrade(connection, request.headers,
                               request.key3.empty() ? nullptr : request.key3.data());
        return read.consumed;
    }
    // The slot must exist before the request is posted, or its answer could find none and go out
    // of turn. The method is also still needed here, before it is moved away below.
    exchange.RequestPosted(request.method);
    connection.WirePostHTTPRequest(std::move(request.method), std::move(request.target),
                                   std::move(request.body));
    return read.consumed;
}

// Handles a posted request. PUT becomes "set" and HEAD becomes "get", whose body is then left out
// by the slot's bodiless mark. A PUT of "1" to "/a" is delivered as the text "set /a 1" with a
// closing NUL.
void HTTPRequestReceived(Ntwk_WireConnection& connection, const std::string& method,
                         const std::string& target, const std::string& body)
{
    std::string name = Lower(method);
    if (name == "put")
        name = "set";
    else if (name == "head")
        name = "get";
    else if (IsAnsweredByHTTP(name)) {
        // Answered here, in its turn among the owner's answers.
        HTTPExchange& exchange = connection.WireHTTPExchange();
        // A connection that is gone takes no answer: nothing more to do.
        if (name == "options")
            static_cast<void>(exchange.Answer(connection, Ntwk_Stream(), "application/json", 200,
                                              std::string("Allow: ") + kHTTPAllowedMethods + "\r\n",
                                              true));
        else
            static_cast<void>(
                exchange.Answer(connection, Ntwk_Stream(), "application/json", 404, {}, true));
        return;
    }
    std::string text;
    // The 3 are the two blanks and the NUL. The NUL is part of the size passed on.
    text.reserve(name.size() + target.size() + body.size() + 3);
    text.append(name).append(1, ' ').append(target).append(1, ' ').append(body);
    text.push_back('\0');
    connection.WireTextMessage(text.data(), text.size());
}

Ntwk_StreamPtr BuildHTTPResponse(const Ntwk_Stream& message, const std::string& contentType,
                                 int status, bool bodiless, const std::string& extraHeaders)
{
    // The message's last byte is its terminator and not part of the body: 6 bytes give a
    // Content-Length of 5, and 0 or 1 byte gives 0.
    const uint64_t bodyLength = message.GetLength() > 1 ? message.GetLength() - 1 : 0;
    std::string head = HTTPStatusLine(status);
    head.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    // extraHeaders must be empty or whole lines, each with its "\r\n", because the one added here
    // is the empty line that ends the header block.
    head.append(extraHeaders).append("\r\n");

    auto response = Ntwk_Stream::Make();
    // Without a body the Content-Length above still names the full size, as an answer to HEAD
    // should.
    const uint64_t sent = bodiless ? 0 : bodyLength;
    const uint64_t total = head.size() + sent;
    // The last argument is the response's total size rounded up to a multiple of 4096: a head of
    // 150 bytes and a body of 5000 make 5150, passed as 8192.
    response->Write(head.data(), head.size(),
                    static_cast<std::size_t>((total + 4095) / 4096 * 4096));
    message.ForEachChunk(0, sent, [&response](const char* piece, std::size_t count) {
        response->Write(piece, count);
    });
    return response;
}

bool SendHTTPResponse(Ntwk_WireConnection& connection, const Ntwk_Stream& message,
                      const std::string& contentType, int status, const std::string& extraHeaders)
{
    return connection.WireHTTPExchange().Answer(connection, message, contentType, status,
                                                extraHeaders);
}

// The log line depends on the log level; the 403 and the close do not.
void SendForbiddenAndClose(Ntwk_WireConnection& connection, const std::string& origin,
                           const std::string& target)
{
    if (Warns())
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                       "%s: rejected request for %s from web origin '%s' (not a local page; see "
                       "allowed_web_origins)",
                       "SendForbiddenAndClose", target.c_str(), origin.c_str());
    SendClosingAnswer(connection, 403);
}

// The error key for a refusal's body; 400 and any status without a key of its own share the
// bad-request one.
const char* HTTPRefusalKey(int status)
{
    switch (status) {
    case 403:
        return Ntwk_ErrorKeys::kForbidden;
    case 411:
        return Ntwk_ErrorKeys::kLengthRequired;
    case 413:
        return Ntwk_ErrorKeys::kBodyTooLarge;
    case 431:
        return Ntwk_ErrorKeys::kHeaderTooLarge;
    default:
        return Ntwk_ErrorKeys::kBadRequest;
    }
}

// A complete response as text, with its length taken from the finished body. The key is put
// between the quotes unescaped, so it must not hold characters that JSON would escape.
std::string HTTPClosingAnswer(int status)
{
    const std::string body = std::string("{\"error\":\"") + HTTPRefusalKey(status) + "\"}";
    return std::string(HTTPStatusLine(status)) +
           "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The line comes with its "\r\n", so headers can be appended directly. A status that is not listed
// is sent as 500: 418, for example, does not reach the peer as 418.
const char* HTTPStatusLine(int status)
{
    switch (status) {
    case 200:
        return "HTTP/1.1 200 OK\r\n";
    case 201:
        return "HTTP/1.1 201 Created\r\n";
    case 202:
        return "HTTP/1.1 202 Accepted\r\n";
    case 203:
        return "HTTP/1.1 203 Non-Authoritative Information\r\n";
    case 204:
        return "HTTP/1.1 204 No Content\r\n";
    case 205:
        return "HTTP/1.1 205 Reset Content\r\n";
    case 206:
        return "HTTP/1.1 206 Partial Content\r\n";
    case 300:
        return "HTTP/1.1 300 Multiple Choices\r\n";
    case 301:
        return "HTTP/1.1 301 Moved Permanently\r\n";
    case 302:
        return "HTTP/1.1 302 Moved Temporarily\r\n";
    case 303:
        return "HTTP/1.1 303 See Other\r\n";
    case 304:
        return "HTTP/1.1 304 Not Modified\r\n";
    case 305:
        return "HTTP/1.1 305 Use Proxy\r\n";
    case 307:
        return "HTTP/1.1 307 Temporary Redirect\r\n";
    case 400:
        return "HTTP/1.1 400 Bad Request\r\n";
    case 401:
        return "HTTP/1.1 401 Unauthorized\r\n";
    case 403:
        return "HTTP/1.1 403 Forbidden\r\n";
    case 404:
        return "HTTP/1.1 404 Not Found\r\n";
    case 405:
        return "HTTP/1.1 405 Method Not Supported\r\n";
    case 406:
        return "HTTP/1.1 406 Method Not Acceptable\r\n";
    case 407:
        return "HTTP/1.1 407 Proxy Authentication Required\r\n";
    case 408:
        return "HTTP/1.1 408 Request Timeout\r\n";
    case 409:
        return "HTTP/1.1 409 Conflict\r\n";
    case 410:
        return "HTTP/1.1 410 Gone\r\n";
    case 411:
        return "HTTP/1.1 411 Length Required\r\n";
    case 412:
        return "HTTP/1.1 412 Precondition Failed\r\n";
    case 413:
        return "HTTP/1.1 413 Request Entity Too Large\r\n";
    case 414:
        return "HTTP/1.1 414 Request-URI Too Large\r\n";
    case 415:
        return "HTTP/1.1 415 Unsupported Media Type\r\n";
    case 416:
        return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n";
    case 428:
        return "HTTP/1.1 428 Precondition Required\r\n";
    case 429:
        return "HTTP/1.1 429 Too Many Requests\r\n";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 501:
        return "HTTP/1.1 501 Not Implemented\r\n";
    case 502:
        return "HTTP/1.1 502 Bad Gateway\r\n";
    case 503:
        return "HTTP/1.1 503 Service Unavailable\r\n";
    case 504:
        return "HTTP/1.1 504 Gateway Timeout\r\n";
    case 505:
        return "HTTP/1.1 505 HTTP Version Not Supported\r\n";
    case 507:
        return "HTTP/1.1 507 Insufficient Space to Store Resource\r\n";
    default:
        return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

} // namespace Ntwk
