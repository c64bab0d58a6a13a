/*
 * Answers WebSocket upgrade requests, reads the peer's frames and builds the outgoing ones, for
 * both the one-key protocol and the older two-key one. HandleWebSocketUpgrade picks the handshake
 * from the request headers, and the chosen reply changes the connection's kind. From then on the
 * reader takes one frame per call from the front of the received bytes and returns how many it
 * used, or 0 to wait for more. Whole messages go through DeliverWebSocketMessage, while fragments
 * gather in the reader's reassembly block first. A protocol error or a Close sets mClosing, after
 * which ReadWebSocketMessage swallows its input unread.
 */
#include "net/Ntwk_WebSocket.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovBase64.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTP.h"

#include <boost/uuid/detail/md5.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

constexpr ZovLog_Category kCat = eZovLog_Category_Transmissions;
constexpr ZovLog_Category kRawCat = eZovLog_Category_RawTransmissions;

// Largest payload block a reader keeps for the next frame.
constexpr uint64_t kSpareBlockBytes = 16 * 1024;

// Asked before a log line is put together, so that hex dumps and formatted arguments cost nothing
// while the category is off.
bool Logs(ZovLog_Category category, ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(category, severity);
}

// Header names compare without regard to case, as HTTP requires: "sec-websocket-key" matches too.
bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Writes by length and not up to a NUL, because control frames and the two-key reply may hold zero
// bytes.
Ntwk_StreamPtr StreamOf(std::string_view text)
{
    auto stream = Ntwk_Stream::Make();
    stream->Write(text.data(), text.size());
    return stream;
}

// Reads the most significant byte first: 0x01 0x2C gives 1 * 256 + 44 = 300. The caller makes sure
// that many bytes are there; more than eight would push the first ones out of the result.
uint64_t LoadBigEndian(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Writes the low bytes of value, highest first: 300 in two bytes becomes 0x01 0x2C. Bits above the
// requested width are dropped.
void AppendBigEndian(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Only queues the 400 answer and leaves the connection's kind as it is; a caller that wants the
// connection closed posts the disconnect itself.
bool RejectUpgrade(Ntwk_WireConnection& connection)
{
    return connection.WireQueueSend(StreamOf(Ntwk::HTTPClosingAnswer(400)));
}

// out[i] = in[i] ^ key[i % 4], eight bytes at a time: the key repeats every
// four bytes, so two copies of it cover a word at any multiple of eight.
void Unmask(char* out, const unsigned char* in, uint64_t length, const unsigned char* key)
{
    uint32_t key32;
    // The key is loaded in the same byte order as the payload words, and both halves of key64 are
    // equal, so the XOR pairs the right bytes on any endianness. The memcpy calls allow input and
    // output at any alignment.
    std::memcpy(&key32, key, sizeof key32);
    const uint64_t key64 = (uint64_t{key32} << 32) | key32;
    uint64_t i = 0;
    for (; length - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        word ^= key64;
        std::memcpy(out + i, &word, sizeof word);
    }
    // The up to seven bytes left start at a multiple of eight, so key[i & 3] begins again at
    // key[0]. For 11 bytes, one word covers 0 to 7 and bytes 8, 9 and 10 take key[0], key[1] and
    // key[2].
    for (; i < length; ++i)
        out[i] = static_cast<char>(in[i] ^ key[i & 3]);
}

// Continuation, text and binary. Together with IsControlOpcode this leaves 3 to 7 and 11 to 15 as
// reserved, which the reader refuses.
bool IsDataOpcode(uint8_t opcode)
{
    return opcode <= 2;
}

bool IsControlOpcode(uint8_t opcode)
{
    return opcode >= 8 && opcode <= 10;
}

// A text message, or a close reason, that is not UTF-8.
constexpr uint16_t kCloseInvalidData = 1007;

// Whether a peer may send the close code: the defined codes other than
// those that only stand for a missing code or a lost connection (1005,
// 1006, 1015), and the ranges of registered and private codes.
bool IsValidCloseCode(uint16_t code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    // 1015 falls outside through the upper bound, as does everything from 1016 to 2999; 1004 is
    // refused as well.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

namespace Ntwk {

// Null for an opcode without a name lets DeliverWebSocketMessage tell "unsupported" from "unknown"
// in its log line.
const char* WebSocketOpcodeName(uint8_t opcode)
{
    switch (opcode) {
    case 0:
        return "Continuation";
    case 1:
        return "Text";
    case 2:
        return "Binary";
    case 8:
        return "Close";
    case 9:
        return "Ping";
    case 10:
        return "Pong";
    default:
        return nullptr;
    }
}

// Collects the fields of both handshakes in one pass, without judging them; HandleWebSocketUpgrade
// decides what a missing or bad value means.
WebSocketUpgradeHeaders ReadWebSocketUpgradeHeaders(const HTTPHeaders& headers)
{
    WebSocketUpgradeHeaders out;
    for (const auto& [name, value] : headers) {
        if (SameName(name, "Sec-WebSocket-Key")) {
            out.key = value;
        } else if (SameName(name, "Sec-WebSocket-Version")) {
            out.hasVersion = true;
            out.version = value;
        } else if (SameName(name, "Sec-WebSocket-Key1")) {
            out.hasKey1 = true;
            // DecodeHixieKey leaves the number alone when it fails, so it is cleared first;
            // otherwise a repeated header with a bad key would keep the number of the earlier one.
            out.number1 = 0;
            out.status1 = DecodeHixieKey(value, out.number1);
        } else if (SameName(name, "Sec-WebSocket-Key2")) {
            out.hasKey2 = true;
            out.number2 = 0;
            out.status2 = DecodeHixieKey(value, out.number2);
        } else if (SameName(name, "Origin")) {
            out.origin = value;
        } else if (SameName(name, "Host")) {
            out.host = value;
        }
    }
    return out;
}

void HandleWebSocketUpgrade(Ntwk_WireConnection& connection, const HTTPHeaders& headers,
                            const char* key3)
{
    const WebSocketUpgradeHeaders h = ReadWebSocketUpgradeHeaders(headers);
    // The two-key handshake needs both numbered keys and then wins over a Sec-WebSocket-Key. A
    // request with just one of them is treated as a one-key request.
    if (!(h.hasKey1 && h.hasKey2)) {
        // The version is an exact text match, and a missing one counts as wrong. It is checked
        // only when there is a key: without one, the request gets the 400 answer from
        // SendOneKeyHandshake whatever its version.
        if (!h.key.empty() && h.version != kWebSocketVersion) {
            // A connection that is gone takes no handshake: nothing more to do.
            static_cast<void>(SendVersionRequired(connection, h.hasVersion ? h.version : std::string()));
            return;
        }
        static_cast<void>(SendOneKeyHandshake(connection, h.key));
        return;
    }
    // A key whose number cannot be worked out would make the answer a digest
    // of made-up numbers; the client is told plainly, and the connection
    // closes behind the answer, so the refusal is logged once for it.
    if (h.status1 != 0 || h.status2 != 0 || !key3) {
        if (Logs(kCat, eZovLog_Severity_Warn))
            ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                           "%s: WebSocket upgrade rejected — invalid Sec-WebSocket-Key1/Key2 "
                           "(%d, %d)",
                           "HandleWebSocketUpgrade", h.status1, h.status2);
        RejectUpgrade(connection);
        // Posted after the answer is queued, so that the 400 goes out ahead of the disconnect.
        connection.WirePostDisconnect();
        return;
    }
    static_cast<void>(SendTwoKeyHandshake(connection, h.number1, h.number2, key3, h.origin, h.host));
}

// Hashes the key's text exactly as the header carried it, without decoding its base64, followed by
// the GUID. The 20 digest bytes become 28 base64 characters.
std::string ComputeWebSocketAccept(std::string_view key)
{
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(key.data(), key.size());
    sha.process_bytes(kWebSocketGUID, std::strlen(kWebSocketGUID));
    boost::uuids::detail::sha1::digest_type digest;
    sha.get_digest(digest);
    unsigned char bytes[20];
    // The digest comes as five 32-bit words and has to be laid out top byte first on any machine:
    // the word 0x12345678 gives 12 34 56 78.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>((digest[i] >> (24 - 8 * b)) & 0xFF);
    return Base64Encode(bytes, sizeof(bytes));
}

bool SendOneKeyHandshake(Ntwk_WireConnection& connection, const std::string& key)
{
    if (key.empty()) {
        if (Logs(kCat, eZovLog_Severity_Warn))
            ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                           "%s: WebSocket upgrade rejected — missing or invalid Sec-WebSocket-Key "
                           "(key length %lu)",
                           "SendOneKeyHandshake", static_cast<unsigned long>(key.size()));
        return RejectUpgrade(connection);
    }
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              ComputeWebSocketAccept(key) + "\r\n\r\n";
    const bool queued = connection.WireQueueSend(StreamOf(reply));
    // The reply is queued while the connection is still plain HTTP, and the kind changes after it.
    // The return value tells only whether the reply was queued.
    connection.WireSetType(eWireType_WebSocket);
    return queued;
}

// Leaves the connection's kind untouched, so the client can send another upgrade request with the
// version named in the answer. Content-Length 0 tells it that no body follows.
bool SendVersionRequired(Ntwk_WireConnection& connection, const std::string& version)
{
    if (Logs(kCat, eZovLog_Severity_Warn))
        ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                       "%s: WebSocket upgrade rejected — Sec-WebSocket-Version '%s' (only %s is "
                       "spoken)",
                       "SendVersionRequired", version.c_str(), kWebSocketVersion);
    const std::string reply = std::string("HTTP/1.1 426 Upgrade Required\r\n"
                                          "Sec-WebSocket-Version: ") +
                              kWebSocketVersion + "\r\nContent-Length: 0\r\n\r\n";
    return connection.WireQueueSend(StreamOf(reply));
}

bool SendTwoKeyHandshake(Ntwk_WireConnection& connection, uint64_t number1, uint64_t number2,
                         const char* key3, const std::string& origin, const std::string& host)
{
    const std::array<uint8_t, 16> answer = ComputeHixieAnswer(number1, number2, key3);
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\n"
                        "Upgrade: websocket\r\n"
                        "Connection: Upgrade\r\n"
                        "Sec-WebSocket-Origin: " +
                        origin + "\r\nSec-WebSocket-Location: ws://" + host + "/\r\n\r\n";
    // The digest follows the blank line as 16 raw bytes. It is appended with its size because it
    // may contain zeros, which would cut a C string short.
    reply.append(reinterpret_cast<const char*>(answer.data()), answer.size());
    const bool queued = connection.WireQueueSend(StreamOf(reply));
    connection.WireSetType(eWireType_WebSocketHixie);
    return queued;
}

// The key's digits, read in order as one number, are divided by its count of blanks; other
// characters are skipped. "1 8 4" has the digits 184 and two blanks, which gives 92. The number is
// written only on success.
int32_t DecodeHixieKey(std::string_view text, uint64_t& number)
{
    if (text.empty())
        return -2;
    char digits[19];
    int count = 0;
    uint64_t blanks = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Nineteen digits at most, since 9999999999999999999 still fits 64 bits and a
            // twentieth digit might not.
            if (count == 19)
                return -1;
            digits[count++] = c;
        } else if (c == ' ') {
            ++blanks;
        }
    }
    // Checked before the blanks, so a text with neither digits nor blanks reports -2 and not -3.
    if (count == 0)
        return -2;
    if (blanks == 0)
        return -3;
    // Long division, so nothing grows beyond the digits read so far.
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    // For 184 and two blanks: 1 gives quotient 0 and remainder 1, then 18 gives 9 and 0, then 4
    // gives 92 and 0.
    for (int i = 0; i < count; ++i) {
        remainder = remainder * 10 + static_cast<uint64_t>(digits[i] - '0');
        quotient = quotient * 10 + remainder / blanks;
        remainder %= blanks;
    }
    // Only an exact division makes a valid key: "1 2 3 4" is 1234 over 3, which leaves 1 and is
    // refused.
    if (remainder != 0)
        return -1;
    number = quotient;
    return 0;
}

// Hashes a 16-byte challenge of four, four and eight bytes. key3 must point at eight readable
// bytes; HandleWebSocketUpgrade turns a null one away before it gets here.
std::array<uint8_t, 16> ComputeHixieAnswer(uint64_t number1, uint64_t number2, const char* key3)
{
    std::string challenge;
    // DecodeHixieKey can return numbers beyond 32 bits, of which only the low half counts:
    // 4294967297 goes in as 00 00 00 01.
    AppendBigEndian(challenge, number1 & 0xFFFFFFFFu, 4);
    AppendBigEndian(challenge, number2 & 0xFFFFFFFFu, 4);
    challenge.append(key3, 8);
    boost::uuids::detail::md5 md5;
    md5.process_bytes(challenge.data(), challenge.size());
    boost::uuids::detail::md5::digest_type digest;
    md5.get_digest(digest);
    // Each digest word holds four digest bytes, the first in its top bits.
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            out[i * 4 + b] = static_cast<uint8_t>((digest[i] >> (24 - 8 * b)) & 0xFF);
    return out;
}

// Picks the shortest of three length forms, for a header of 2, 4 or 10 bytes. A payload of 125
// gives 81 7D, 126 gives 81 7E 00 7E, and 65536 gives 81 7F and the length in eight bytes. The
// mask bit stays clear, as it must in frames from a server.
std::string WebSocketFrameHeader(uint64_t n)
{
    std::string header(1, static_cast<char>(kWebSocketTextFrameByte));
    if (n <= 125) {
        header.push_back(static_cast<char>(n));
    } else if (n <= 65535) {
        header.push_back(static_cast<char>(126));
        AppendBigEndian(header, n, 2);
    } else {
        // A payload this size would not fit the 32-bit form; the full 64-bit
        // length keeps the frame readable.
        if (n >= 4294967295u)
            Zov::ReportAssert("false", "SendWebSocketMessage", Zov::FileNameOf(__FILE__), __LINE__);
        header.push_back(static_cast<char>(127));
        AppendBigEndian(header, n, 8);
    }
    return header;
}

std::string WebSocketControlFrame(uint8_t opcode, std::string_view payload)
{
    // A longer payload is cut, because a control frame has no extended length; 126 or 127 in the
    // length byte would announce a length field that is not there.
    const std::size_t n = std::min<std::size_t>(payload.size(), 125);
    // 0x80 marks the frame as final, since control frames may not be fragmented. A Close with code
    // 1002 comes out as 88 02 03 EA.
    std::string frame(1, static_cast<char>(0x80 | (opcode & 0x0F)));
    frame.push_back(static_cast<char>(n));
    frame.append(payload.data(), n);
    return frame;
}

// Reserves one block for header and payload, copies the message in behind the header and repairs
// it in place. A message that is only its NUL gives a bare header with length 0.
Ntwk_StreamPtr BuildWebSocketFrame(const Ntwk_Stream& message, const void* logOwner)
{
    if (message.GetLength() == 0)
        return nullptr;
    const uint64_t n = message.GetLength() - 1;
    const std::string header = WebSocketFrameHeader(n);
    auto frame = Ntwk_Stream::Make();
    // The third argument asks for room beyond the payload; the 32 extra bytes cover the header,
    // which is 10 bytes at most.
    frame->Write(header.data(), header.size(), static_cast<std::size_t>(n + 32));
    if (n == 0)
        return frame;

    // The header's chunk holds the whole payload: it is copied there once
    // and checked where it lies.
    ZOV_ASSERT(frame->GetChunks().size() == 1 &&
               frame->GetChunks().front()->Size() >= header.size() + n);
    // Taken before the stream grows by n bytes. It stays valid only because the chunk already has
    // room for them, which the assertion above checks.
    char* const payload = frame->GetChunks().front()->Data() + header.size();
    frame->Write(nullptr, static_cast<std::size_t>(n));
    char* out = payload;
    message.ForEachChunk(0, n, [&out](const char* piece, std::size_t count) {
        std::memcpy(out, piece, count);
        out += count;
    });
    // A tagged UBJSON frame holds binary data that a UTF-8 repair would damage. For other text,
    // the repair has to keep the length, because the header already announces n bytes.
    if (!StartsWithUBJSONTag(payload, static_cast<std::size_t>(n))) {
        const size_t replaced = ZovStringUtils::SanitizeUtf8(payload, static_cast<size_t>(n), '?');
        if (replaced > 0 && Logs(kCat, eZovLog_Severity_Warn))
            ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                           "Ntwk_Connection::%s(%p) - replaced %llu invalid UTF-8 bytes in text "
                           "frame",
                           "SendWebSocketMessage", logOwner,
                           static_cast<unsigned long long>(replaced));
    }
    return frame;
}

// The older framing has no length field: the text stands between a 0x00 and a 0xFF byte, so "Hi"
// becomes 00 48 69 FF. This works because 0xFF cannot occur in UTF-8 text.
Ntwk_StreamPtr BuildWebSocketFrameOrig(const Ntwk_Stream& message)
{
    if (message.GetLength() == 0)
        return nullptr;
    const uint64_t n = message.GetLength() - 1;
    auto frame = Ntwk_Stream::Make();
    // The length of 1 is given outright, since the byte to write is itself a zero. The room asked
    // for is the text and its two marker bytes.
    frame->Write("\x00", 1, static_cast<std::size_t>(n + 2));
    message.ForEachChunk(
        0, n, [&frame](const char* piece, std::size_t count) { frame->Write(piece, count); });
    frame->Put(static_cast<char>(0xFF));
    return frame;
}

// False when the message is empty and gives no frame, as well as when the connection does not take
// the frame.
bool SendWebSocketMessage(Ntwk_WireConnection& connection, const Ntwk_Stream& message)
{
    Ntwk_StreamPtr frame = BuildWebSocketFrame(message, &connection);
    return frame && connection.WireQueueSend(frame);
}

bool SendWebSocketMessageOrig(Ntwk_WireConnection& connection, const Ntwk_Stream& message)
{
    Ntwk_StreamPtr frame = BuildWebSocketFrameOrig(message);
    return frame && connection.WireQueueSend(frame);
}

} // namespace Ntwk

// Checks what the first two bytes tell, then the length, and copies the payload only once the
// whole frame is there. A masked text frame of five bytes has a header of 2 + 4 and returns 11. A
// refused frame returns the full length, so that what came behind it is dropped too.
uint64_t Ntwk_WebSocketReader::ReadWebSocketMessage(Ntwk_WireConnection& connection,
                                                    const char* bytes, uint64_t length)
{
    // Claims everything as consumed, so bytes that arrive after the Close do not pile up waiting
    // for a frame.
    if (mClosing)
        return length;
    // The opcode and the length code take two bytes; none of the checks below can run with fewer.
    if (length < 2)
        return 0;
    if (Logs(kRawCat, eZovLog_Severity_Debug))
        ZovLog::PrintfHex(kRawCat, eZovLog_Severity_Debug, bytes, static_cast<size_t>(length),
                          "%s(%u):", "RX", connection.WireConnectionID());

    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const bool final = (p[0] & 0x80) != 0;
    const uint8_t opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    const uint8_t code = p[1] & 0x7F;
    // Length code 126 means two more length bytes and 127 means eight; smaller codes are the
    // length itself. The mask key follows these bytes, at p + 2 + extended.
    const uint64_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
    const uint64_t header = 2 + extended + (masked ? 4 : 0);

    // No extension is ever agreed, so a reserved bit or opcode is an error of
    // the peer; so is a client frame without a mask, and a control frame
    // longer than any may be. Nothing behind such a frame can be trusted to
    // start a frame of its own.
    if (p[0] & 0x70) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "reserved bits set (" + std::to_string(p[0] >> 4 & 7) + ")");
        return length;
    }
    if (!IsDataOpcode(opcode) && !IsControlOpcode(opcode)) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "reserved opcode " + std::to_string(opcode));
        return length;
    }
    if (!masked) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "unmasked client frame (opcode " + std::to_string(opcode) + ")");
        return length;
    }
    if (IsControlOpcode(opcode) && code > 125) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "control frame of length code " + std::to_string(code));
        return length;
    }
    // A control frame is never fragmented; a continuation belongs to a
    // message in progress, and a new message waits for the last one's end.
    if (IsControlOpcode(opcode) && !final) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "fragmented control frame (opcode " + std::to_string(opcode) + ")");
        return length;
    }
    if (opcode == 0 && mReassemblyOpcode == 0) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "continuation frame with no fragmented message in progress");
        return length;
    }
    if ((opcode == 1 || opcode == 2) && mReassemblyOpcode != 0) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "new message (opcode " + std::to_string(opcode) +
                           ") inside a fragmented message");
        return length;
    }
    // The checks so far needed only the first two bytes, so a bad frame is refused without waiting
    // for the rest. The extended length and the mask may be read only from here on.
    if (length < header)
        return 0;

    uint64_t payloadLength = code;
    if (code == 126)
        payloadLength = LoadBigEndian(p + 2, 2);
    else if (code == 127)
        payloadLength = LoadBigEndian(p + 2, 8);
    // Refused as soon as it is announced, before any of it is held.
    if (payloadLength > Ntwk::kWebSocketFrameLimit) {
        FailConnection(connection, Ntwk::kWebSocketCloseTooBig,
                       "frame of " + std::to_string(payloadLength) + " bytes");
        return length;
    }
    // The header is known to be there, so the subtraction cannot wrap. With the limit checked
    // above, neither can the sum returned at the end.
    if (length - header < payloadLength)
        return 0;

    // Moving the spare out leaves this pointer as the block's only owner, which the use count
    // below relies on.
    BlockPtr payload = mSpare ? std::move(mSpare) : std::make_shared<Block>();
    payload->SetGrowth(true);
    if (payloadLength > 0) {
        // One byte more: a text message is handed on with a NUL behind it.
        payload->Resize(static_cast<std::size_t>(payloadLength + 1));
        char* out = payload->Data();
        const unsigned char* in = p + header;
        if (masked)
            Unmask(out, in, payloadLength, p + 2 + extended);
        else
            std::memcpy(out, in, static_cast<std::size_t>(payloadLength));
    }
    // Takes the extra byte out of the size again while its room stays. It also resets a reused
    // block, which still carries the size of its last message when the new payload is empty.
    payload->SetSize(payloadLength);

    // Control frames may arrive between the fragments of a message. They are delivered directly
    // and leave the reassembly as it is, unless a Close or an error ends it.
    if (IsControlOpcode(opcode)) {
        DeliverWebSocketMessage(connection, opcode, payload);
    } else if (final && opcode != 0 && mReassemblyOpcode == 0) {
        DeliverWebSocketMessage(connection, opcode, payload);
        // The block is reused only if nobody took a share of it during delivery, and only if it is
        // small, so that one large message does not tie up its memory for as long as the
        // connection lasts.
        if (payload.use_count() == 1 && payload->Capacity() <= kSpareBlockBytes)
            mSpare = std::move(payload);
    } else {
        ReassembleWebSocketMessage(connection, opcode, final, std::move(payload));
    }
    return header + payloadLength;
}

void Ntwk_WebSocketReader::FailConnection(Ntwk_WireConnection& connection, uint16_t code,
                                          const std::string& why)
{
    if (Logs(kCat, eZovLog_Severity_Warn))
        ZovLog::Printf(kCat, eZovLog_Severity_Warn, "%s(%u): %s; closing with %u",
                       "ReadWebSocketMessage", connection.WireConnectionID(), why.c_str(),
                       static_cast<unsigned>(code));
    // A close code travels as two bytes, high byte first: 1002 is 03 EA.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    SendCloseAndDisconnect(connection, std::string_view(payload, 2));
}

// The one way out for protocol errors and for the peer's Close. mClosing is set first, so the
// reader takes no more frames, and the partial message is given up because its end will not be
// read.
void Ntwk_WebSocketReader::SendCloseAndDisconnect(Ntwk_WireConnection& connection,
                                                  std::string_view payload)
{
    mClosing = true;
    ClearReassembly();
    connection.WireQueueSend(StreamOf(Ntwk::WebSocketControlFrame(8, payload)));
    // Behind the Close: the connection goes once it is written.
    connection.WirePostDisconnect();
}

void Ntwk_WebSocketReader::ClearReassembly()
{
    mReassembly.reset();
    mReassemblyOpcode = 0;
    mReassemblyDiscard = false;
}

// The first fragment's block becomes the reassembly block and later fragments are appended to it.
// "Hel" with opcode 1 and then a final "lo" with opcode 0 are delivered as one text message of
// five bytes.
void Ntwk_WebSocketReader::ReassembleWebSocketMessage(Ntwk_WireConnection& connection,
                                                      uint8_t opcode, bool final, BlockPtr payload)
{
    // The reader refused a continuation without a message in progress and a
    // new message inside one before they got here.
    if (opcode != 0)
        mReassemblyOpcode = opcode;

    if (!mReassemblyDiscard) {
        const uint64_t size = payload->Size();
        // The limit applies to the sum of the fragments and is tested before the block grows, so
        // the held message does not pass it.
        const bool over = mReassembly ? ReassembledBytes() + size > Ntwk::kWebSocketReassemblyLimit
                                      : size > Ntwk::kWebSocketReassemblyLimit;
        if (over) {
            // As a single frame over the limit is.
            FailConnection(connection, Ntwk::kWebSocketCloseTooBig,
                           "fragmented message over " +
                               std::to_string(Ntwk::kWebSocketReassemblyLimit) + " bytes");
            return;
        }
        if (!mReassembly) {
            mReassembly = std::move(payload);
        } else if (size > 0) {
            // The old size is where the new bytes go, so it has to be read before Resize.
            const uint64_t old = mReassembly->Size();
            mReassembly->Resize(static_cast<std::size_t>(old + size));
            std::memcpy(mReassembly->Data() + old, payload->Data(), static_cast<std::size_t>(size));
            mReassembly->SetSize(old + size);
        }
    }

    if (final) {
        BlockPtr message = std::move(mReassembly);
        // The last fragment of a message carries opcode 0, so the message's type comes from its
        // first frame and has to be saved before the state is cleared.
        const uint8_t messageOpcode = mReassemblyOpcode;
        const bool discard = mReassemblyDiscard;
        // Cleared before delivery, so the reader is ready for a new message whatever the delivery
        // does, including failing the connection.
        ClearReassembly();
        if (!discard && message)
            DeliverWebSocketMessage(connection, messageOpcode, message);
    }
}

// Takes whole messages and control frames. Only text reaches the owner; Close and Ping are
// answered here, and binary messages and Pongs end in a log line while the connection stays open.
void Ntwk_WebSocketReader::DeliverWebSocketMessage(Ntwk_WireConnection& connection, uint8_t opcode,
                                                   const BlockPtr& payload)
{
    if (opcode == 8) {
        HandleWebSocketClose(connection, *payload);
        return;
    }
    if (opcode == 9) {
        // Answered at once, with what it carried.
        connection.WireQueueSend(StreamOf(Ntwk::WebSocketControlFrame(
            10, std::string_view(payload->Data(), static_cast<std::size_t>(payload->Size())))));
        return;
    }
    if (opcode == 1) {
        const uint64_t size = payload->Size();
        // Only a whole tag marks a tagged frame: a shorter text that merely
        // begins like one is text.
        if (size >= 4 && std::memcmp(payload->Data(), "UBJS", 4) == 0) {
            // Passed on with its exact size and no NUL, unlike the plain text below.
            connection.WireTextMessage(payload->Data(), size);
            return;
        }
        // A text message is UTF-8 or the connection fails (the tagged
        // frames carried in one hold a binary length).
        if (!Ntwk::StartsWithJSONTag(payload->Data(), static_cast<std::size_t>(size)) &&
            !ZovStringUtils::IsValidUtf8(
                std::string_view(payload->Data(), static_cast<std::size_t>(size)))) {
            FailConnection(connection, kCloseInvalidData, "text message that is not UTF-8");
            return;
        }
        // A reassembled block may have no room for the NUL and grow here, so Data() is asked for
        // again afterwards. The size handed on counts the NUL: "hi" is delivered with size 3.
        payload->Resize(static_cast<std::size_t>(size + 1));
        payload->Data()[size] = '\0';
        payload->SetSize(size + 1);
        if (Logs(kRawCat, eZovLog_Severity_Debug))
            ZovLog::PrintfWithText(kRawCat, eZovLog_Severity_Debug, payload->Data(), "RX(%u)",
                                   connection.WireConnectionID());
        connection.WireTextMessage(payload->Data(), size + 1);
        return;
    }
    if (!Logs(kCat, eZovLog_Severity_Error))
        return;
    if (const char* name = Ntwk::WebSocketOpcodeName(opcode))
        ZovLog::Printf(kCat, eZovLog_Severity_Error, "%s: Unsupported opcode: %s(%x)",
                       "DeliverWebSocketMessage", name, opcode);
    else
        ZovLog::Printf(kCat, eZovLog_Severity_Error, "%s: Unknown opcode: %x",
                       "DeliverWebSocketMessage", opcode);
}

// Logs the Close as it came, checks it, and answers with either the same code or an error code. An
// empty payload is valid and gets an empty Close back.
void Ntwk_WebSocketReader::HandleWebSocketClose(Ntwk_WireConnection& connection,
                                                const Block& payload)
{
    const uint64_t size = payload.Size();
    if (Logs(kCat, eZovLog_Severity_Warn)) {
        const auto* p = reinterpret_cast<const unsigned char*>(payload.Data());
        if (size > 2) {
            const std::string reason(payload.Data() + 2, static_cast<std::size_t>(size - 2));
            ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                           "%s: Received opcode 'Close' with code '%d' and message: '%s'",
                           "HandleWebSocketClose", static_cast<int>(LoadBigEndian(p, 2)),
                           reason.c_str());
        } else if (size == 2) {
            ZovLog::Printf(kCat, eZovLog_Severity_Warn,
                           "%s: Received opcode 'Close' with code '%d'", "HandleWebSocketClose",
                           static_cast<int>(LoadBigEndian(p, 2)));
        } else {
            ZovLog::Printf(kCat, eZovLog_Severity_Warn, "%s: Received opcode 'Close'",
                           "HandleWebSocketClose");
        }
    }
    // A close code of one byte is no close code; nor is one a peer may not
    // send. The reason is UTF-8.
    if (size == 1) {
        FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                       "Close with a one-byte code");
        return;
    }
    if (size >= 2) {
        // 03 E8 reads as 1000. The code sits in the first two bytes and the rest is the reason,
        // which may be empty.
        const auto code = static_cast<uint16_t>(
            LoadBigEndian(reinterpret_cast<const unsigned char*>(payload.Data()), 2));
        if (!IsValidCloseCode(code)) {
            FailConnection(connection, Ntwk::kWebSocketCloseProtocolError,
                           "Close with the code " + std::to_string(code));
            return;
        }
        if (!ZovStringUtils::IsValidUtf8(
                std::string_view(payload.Data() + 2, static_cast<std::size_t>(size - 2)))) {
            FailConnection(connection, kCloseInvalidData, "Close with a reason that is not UTF-8");
            return;
        }
    }
    // The peer's code goes back to it, then the connection closes.
    SendCloseAndDisconnect(connection,
                           std::string_view(payload.Data(), size >= 2 ? std::size_t(2) : 0));
}

// Finds one frame by its 0x00 and 0xFF markers and keeps no state between calls, so an incomplete
// frame is searched again from the start when more bytes arrive.
uint64_t Ntwk_WebSocketReader::ReadWebSocketMessageOrig(Ntwk_WireConnection& connection,
                                                        const char* bytes, uint64_t length)
{
    if (length == 0)
        return 0;
    const char* start = static_cast<const char*>(std::memchr(bytes, 0x00, length));
    if (!start || start == bytes + length - 1)
        return 0;
    const uint64_t rest = static_cast<uint64_t>(bytes + length - start);
    const char* end = static_cast<const char*>(std::memchr(start, 0xFF, rest));
    if (!end)
        return 0;
    const uint64_t messageLength = static_cast<uint64_t>(end - start - 1);
    // An empty frame, 00 FF, is consumed without a message to the owner.
    if (messageLength > 0) {
        // Copied because the input is read-only and the owner expects a NUL behind the text. For
        // 00 48 69 FF the owner gets "Hi" with size 3, and 4 bytes are consumed.
        std::string text(start + 1, static_cast<std::size_t>(messageLength));
        text.push_back('\0');
        connection.WireTextMessage(text.data(), text.size());
    }
    // Counted from the start of the input and not from the 0x00, so bytes in front of the frame
    // are dropped along with it.
    return static_cast<uint64_t>(end - bytes + 1);
}
