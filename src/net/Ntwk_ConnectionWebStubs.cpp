// Stand-ins for the connection's HTTP and WebSocket members until their own
// units (Ntwk_HTTP*, Ntwk_WebSocket*) define them: each unit that takes one
// over deletes it here. They read and write the plain forms only (no origin
// policy, no upgrade, no WebSocket frames read), enough for the framing
// recognition to hand HTTP requests on and for replies to take the framing of
// the connection's kind.

#include "net/Ntwk_Connection.h"

#include "net/Ntwk_ConnectionImpl.h"
#include "runtime/ZovDispatch.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// The bytes of a message without its terminating NUL.
std::string Payload(const Ntwk_MessageStream& stream)
{
    std::string bytes;
    stream.ForEachChunk(0, stream.GetLength(),
                        [&bytes](const char* p, std::size_t n) { bytes.append(p, n); });
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    return bytes;
}

Ntwk_MessageStreamPtr StreamOf(const std::string& bytes)
{
    auto stream = std::make_shared<Ntwk_MessageStream>();
    stream->Write(bytes.data(), bytes.size());
    return stream;
}

} // namespace

// Cuts one plain HTTP request off the front of the received bytes and answers how many bytes it
// took. 0 means nothing was taken: the header's blank line or part of the body is still to come,
// so the same bytes have to be offered again with more behind them.
uint64_t Ntwk_Connection::ReadHTTPMessage(const char* bytes, uint64_t length)
{
    // A status line is no request: held.
    if (mType.load() == eType_HTTPResponse)
        return 0;
    const std::string_view text(bytes, static_cast<std::size_t>(length));
    const std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos)
        return 0;
    const std::string_view head = text.substr(0, headerEnd);
    uint64_t bodyLength = 0;
    // The search starts at the first line break, which steps over the request line; each round
    // then looks at the header line behind the break.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        // The last header line has no break behind it, as head ends before the blank line. find
        // then gives npos, the count becomes huge, and substr cuts it down to what is left of
        // head.
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        constexpr std::string_view kName = "content-length:";
        // The size test comes first so that the comparison stays inside the line. A header without
        // a value leaves the length at 0. The value is copied into a string because strtoull needs
        // a terminating NUL, which a view into the received bytes does not have.
        if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0)
            bodyLength = std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
    }
    // The 4 is the blank line's "\r\n\r\n". For "POST /a HTTP/1.1", "Content-Length: 5" and the
    // body "hello", headerEnd is 16 + 2 + 17 = 35 and the total 35 + 4 + 5 = 44. Bytes beyond the
    // total belong to the next request and are not counted.
    const uint64_t total = headerEnd + 4 + bodyLength;
    if (length < total)
        return 0;
    const std::string_view requestLine = head.substr(0, head.find("\r\n"));
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    std::string method(requestLine.substr(0, space1));
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters "/a". Without a second space it runs to the end of the line.
    std::string target(requestLine.substr(space1 + 1, space2 == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : space2 - space1 - 1));
    std::string body(text.substr(headerEnd + 4, static_cast<std::size_t>(bodyLength)));
    // The task runs later, so it owns copies of the texts instead of views into the caller's
    // bytes. The weak reference does not keep the connection alive: if it is gone by then, the
    // request is dropped.
    ZovDispatch::PostOnMain([weak = WeakFromThis(), method, target, body]() {
        if (auto self = weak.lock())
            self->HTTPRequestReceived(method, target, body);
    });
    return total;
}

void Ntwk_Connection::HTTPRequestReceived(const std::string& /*method*/,
                                          const std::string& /*target*/,
                                          const std::string& /*body*/)
{
}

uint64_t Ntwk_Connection::ReadWebSocketMessage(const char* /*bytes*/, uint64_t /*length*/)
{
    return 0;
}

uint64_t Ntwk_Connection::ReadWebSocketMessageOrig(const char* /*bytes*/, uint64_t /*length*/)
{
    return 0;
}

bool Ntwk_Connection::SendWebSocketMessage(const Ntwk_MessageStreamPtr& stream)
{
    if (!stream)
        return false;
    const std::string payload = Payload(*stream);
    // 0x81 marks a text message that is complete in this one frame. The length follows in the
    // shortest of three forms, and the payload goes out unmasked.
    std::string frame(1, static_cast<char>(0x81));
    const uint64_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 bytes give 126, 1, 44.
        frame += static_cast<char>(126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        // 127 announces a 64-bit length, again high byte first: 65536 gives five zero bytes, then
        // 1, 0, 0.
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((n >> shift) & 0xFF);
    }
    return QueueSend(StreamOf(frame + payload));
}

bool Ntwk_Connection::SendWebSocketMessageOrig(const Ntwk_MessageStreamPtr& stream)
{
    // An empty stream is refused here, while SendWebSocketMessage sends it as a frame of length 0.
    if (!stream || stream->GetLength() == 0)
        return false;
    // The older framing has no length: a 0x00 byte opens the text and 0xFF ends it. The counted
    // constructor is needed for the first, as the literal "\0" would convert to an empty string.
    return QueueSend(StreamOf(std::string(1, '\0') + Payload(*stream) + std::string(1, '\xFF')));
}

bool Ntwk_Connection::SendHTTPResponse(const Ntwk_MessageStreamPtr& stream,
                                       const std::string& contentType, int32_t status)
{
    if (!stream)
        return false;
    const std::string body = Payload(*stream);
    // Content-Length counts the body after Payload has dropped the NUL, so it matches the bytes
    // that follow the blank line.
    const std::string response = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : "") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nContent-Type: " + contentType + "\r\n\r\n" + body;
    return QueueSend(StreamOf(response));
}
