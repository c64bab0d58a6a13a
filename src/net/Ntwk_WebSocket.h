#pragma once
// WebSocket on the object-tree port: the two opening handshakes (RFC 6455 with
// "Sec-WebSocket-Key", and the older hixie-76 with two numbered keys and
// eight key bytes), the frame readers of both generations, reassembly of
// fragmented messages up to 64 MiB, Close, and the text-frame writers.
//
// Incoming text messages reach the owner as NUL-terminated text, or unchanged
// when they carry a tagged UBJSON frame ("UBJS"). Every outgoing message is
// one unmasked text frame. A Ping is answered with a Pong of its payload and a
// Close with the same Close; a frame no client may send (unmasked, with a
// reserved bit or opcode, or announcing more than 64 MiB) closes the
// connection with 1002 or 1009, and nothing behind it is read.

#include "foundation/ZovMemoryBlock.h"
#include "net/Ntwk_HTTPWire.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Ntwk {

constexpr const char* kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint64_t kWebSocketReassemblyLimit = 67108864;
// The largest payload one frame may announce; a longer one closes the
// connection with kWebSocketCloseTooBig.
constexpr uint64_t kWebSocketFrameLimit = kWebSocketReassemblyLimit;
constexpr uint8_t kWebSocketTextFrameByte = 0x81;
// The only protocol version the one-key handshake speaks.
constexpr const char* kWebSocketVersion = "13";

// Close codes this side sends.
constexpr uint16_t kWebSocketCloseProtocolError = 1002;
constexpr uint16_t kWebSocketCloseTooBig = 1009;

// What the handshake takes from an upgrade request's headers (a later header
// of the same name replaces an earlier one).
struct WebSocketUpgradeHeaders {
    std::string key;
    bool hasVersion = false;
    std::string version; // "Sec-WebSocket-Version"
    bool hasKey1 = false;
    bool hasKey2 = false;
    int32_t status1 = -2; // DecodeHixieKey's result for each key
    int32_t status2 = -2;
    uint64_t number1 = 0;
    uint64_t number2 = 0;
    std::string origin;
    std::string host;
};

WebSocketUpgradeHeaders ReadWebSocketUpgradeHeaders(const HTTPHeaders& headers);

// Answers an upgrade request that passed the origin policy; the connection's
// kind is 0 at this point. key3 points at the request's eight key bytes (may
// be null when the request had no two keys).
void HandleWebSocketUpgrade(Ntwk_WireConnection& connection, const HTTPHeaders& headers,
                            const char* key3);

// The RFC 6455 reply (kind 2 after it), or the 400 answer for an empty key.
bool SendOneKeyHandshake(Ntwk_WireConnection& connection, const std::string& key);
// The 426 answer to a one-key upgrade of another protocol version; it names
// the version this side speaks, and the connection stays plain.
bool SendVersionRequired(Ntwk_WireConnection& connection, const std::string& version);
// The hixie-76 reply with its 16 digest bytes (kind 1 after it).
bool SendTwoKeyHandshake(Ntwk_WireConnection& connection, uint64_t number1, uint64_t number2,
                         const char* key3, const std::string& origin, const std::string& host);

// The base64 SHA-1 of the key and the GUID.
std::string ComputeWebSocketAccept(std::string_view key);

// The number of a hixie-76 key: 0 with the number, -1 (a 20th digit, or a
// remainder), -2 (empty or no digit) or -3 (no blank). Silent: the handshake
// reports a key it refuses, once, and closes.
int32_t DecodeHixieKey(std::string_view text, uint64_t& number);

// MD5 of the two numbers (low 32 bits, big-endian) and the eight key bytes.
std::array<uint8_t, 16> ComputeHixieAnswer(uint64_t number1, uint64_t number2, const char* key3);

// The frame of one outgoing message (the stream ends with the message's NUL,
// which the frame leaves out); null for an empty stream. logOwner is shown in
// the line about repaired UTF-8.
Ntwk_StreamPtr BuildWebSocketFrame(const Ntwk_Stream& message, const void* logOwner);
Ntwk_StreamPtr BuildWebSocketFrameOrig(const Ntwk_Stream& message);
// The first byte and the length field of a text frame of n payload bytes.
std::string WebSocketFrameHeader(uint64_t n);
// A whole control frame (Close, Ping, Pong) of at most 125 payload bytes.
std::string WebSocketControlFrame(uint8_t opcode, std::string_view payload);

bool SendWebSocketMessage(Ntwk_WireConnection& connection, const Ntwk_Stream& message);
bool SendWebSocketMessageOrig(Ntwk_WireConnection& connection, const Ntwk_Stream& message);

// The name of an opcode for log lines, or null for an unknown one.
const char* WebSocketOpcodeName(uint8_t opcode);

} // namespace Ntwk

// The receiving side of one WebSocket connection: the frame readers and the
// fragmented message in progress. Used on the connection's I/O thread only.
class Ntwk_WebSocketReader {
public:
    using Block = ZovMemoryBlock<char, 4>;
    using BlockPtr = std::shared_ptr<Block>;

    // RFC 6455 frames (kind 2) and hixie-76 frames (kind 1): one frame from
    // the start of the bytes; returns the bytes consumed, 0 while the frame is
    // incomplete.
    uint64_t ReadWebSocketMessage(Ntwk_WireConnection& connection, const char* bytes,
                                  uint64_t length);
    uint64_t ReadWebSocketMessageOrig(Ntwk_WireConnection& connection, const char* bytes,
                                      uint64_t length);

    void ReassembleWebSocketMessage(Ntwk_WireConnection& connection, uint8_t opcode, bool final,
                                    BlockPtr payload);
    void DeliverWebSocketMessage(Ntwk_WireConnection& connection, uint8_t opcode,
                                 const BlockPtr& payload);
    void HandleWebSocketClose(Ntwk_WireConnection& connection, const Block& payload);

    // The message in progress, for tests and log lines.
    uint8_t ReassemblyOpcode() const { return mReassemblyOpcode; }
    uint64_t ReassembledBytes() const { return mReassembly ? mReassembly->Size() : 0; }
    // True once a Close went out: every byte after it is dropped unread.
    bool IsClosing() const { return mClosing; }

private:
    void ClearReassembly();
    // Sends a Close with code and closes once it is written; logs why.
    void FailConnection(Ntwk_WireConnection& connection, uint16_t code, const std::string& why);
    // Sends the Close frame of payload (echoed or made) and closes behind it.
    void SendCloseAndDisconnect(Ntwk_WireConnection& connection, std::string_view payload);

    BlockPtr mReassembly;
    uint8_t mReassemblyOpcode = 0;
    bool mReassemblyDiscard = false;
    bool mClosing = false;
};
