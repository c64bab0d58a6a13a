/*
 * Checks the WebSocket code byte for byte: both handshakes, reading, closing and writing.
 * Handshake tests pass headers to HandleWebSocketUpgrade with a WireRecorder, then look at the
 * bytes sent, the wire type and the disconnect count. Reading tests send client frames, mostly
 * built by Frame, through a Ntwk_WebSocketReader, which keeps fragments and its closing state
 * between calls, so tables of faults use a new reader and wire per row. Writing tests go the other
 * way: they fill an Ntwk_Stream, whose text ends in a NUL that must not reach the wire, and
 * compare the frame sent.
 */
#include "net/Ntwk_WebSocket.h"

#include "Ntwk_HTTPWireRecorder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using nettest::WireRecorder;
using Ntwk::HTTPHeaders;

// One client frame: FIN and opcode, the length in its shortest form, the
// mask key when given, the payload masked with it.
std::string Frame(uint8_t first, const std::string& payload, const char* mask = "\x37\xfa\x21\x3d")
{
    // The first byte goes in as given, so a test can set FIN, the reserved bits and the opcode
    // freely: 0x81 is a whole text frame, 0x01 opens a fragmented text, 0x00 continues it and 0x80
    // ends it.
    std::string out(1, static_cast<char>(first));
    const uint8_t maskBit = mask ? 0x80 : 0;
    const uint64_t n = payload.size();
    // The second byte has seven bits for the length, and 126 and 127 in them announce a longer
    // form, so 125 is the last length that fits directly. A masked payload of 300 bytes (0x012C)
    // gives 0xFE 0x01 0x2C.
    if (n <= 125) {
        out.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 65535) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        // Most significant byte first: 70001 is 0x11171 and goes out as 00 00 00 00 00 01 11 71.
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    if (!mask)
        return out + payload;
    out.append(mask, 4);
    // The key repeats every four bytes. With the default key 'H' becomes 0x48 ^ 0x37 = 0x7F, and
    // the 'o' of "Hello", at index 4, uses 0x37 again and becomes 0x58.
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return out;
}

// Gives a test one reader and one wire for its whole body, so fragments and recorded messages
// carry over from one Read to the next.
class WebSocketReadTest : public ::testing::Test {
protected:
    std::string Read(const std::string& bytes)
    {
        // The result is whatever Feed returns; the tests expect it to be empty once complete
        // frames have gone in.
        return nettest::Feed(bytes, [this](const char* p, uint64_t n) {
            return reader.ReadWebSocketMessage(wire, p, n);
        });
    }

    // Declared first, so it is built before the wire and the reader and outlives both; warnings
    // from either fall inside the capture.
    zovtest::LogCapture log{eZovLog_Severity_Warn};
    WireRecorder wire;
    Ntwk_WebSocketReader reader;
};

TEST(WebSocketHandshakeTest, OneKeyHandshakeOfTheStandard)
{
    // The accept value is the Base64 text of a 20-byte SHA-1 digest, hence 28 characters with one
    // '=' at the end.
    EXPECT_EQ(Ntwk::ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    // Two of the header names are in lower case, so the lookup has to ignore case. The
    // subprotocols on offer are not taken up: the answer expected below has no
    // Sec-WebSocket-Protocol line. This handshake has no body, so the last argument is null.
    Ntwk::HandleWebSocketUpgrade(wire,
                                 {{"Host", "server.example.com"},
                                  {"upgrade", "websocket"},
                                  {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                  {"Sec-WebSocket-Protocol", "chat, superchat"},
                                  {"Sec-WebSocket-Version", "13"}},
                                 nullptr);
    // An assertion that ends the test here, because the next line indexes the first entry and must
    // not run on an empty list.
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0], "HTTP/1.1 101 Switching Protocols\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(wire.type, Ntwk::eWireType_WebSocket);
}

TEST(WebSocketHandshakeTest, MissingKeyIsAnswered400AndTheConnectionStaysPlain)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    // The request lacks the version as well as the key, and 400 rather than 426 is expected, so
    // the key has to be checked before the version.
    Ntwk::HandleWebSocketUpgrade(wire, {{"Upgrade", "websocket"}}, nullptr);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0], Ntwk::HTTPClosingAnswer(400));
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
    // The handler leaves the connection open itself; compare the two-key handshake, where a bad
    // key counts one disconnect.
    EXPECT_EQ(wire.disconnects, 0);
    EXPECT_TRUE(log.Contains("SendOneKeyHandshake: WebSocket upgrade rejected — missing or invalid "
                             "Sec-WebSocket-Key (key length 0)"));
}

TEST(WebSocketHandshakeTest, OtherOrMissingVersionIsAnswered426)
{
    struct Row {
        const char* label;
        HTTPHeaders headers;
    };
    // A valid key in every row leaves the version as the one reason to refuse.
    const HTTPHeaders key = {{"Upgrade", "websocket"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    const auto with = [&key](HTTPHeaders more) {
        HTTPHeaders all = key;
        // Appending keeps the order of the headers, which the row with two versions depends on.
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The value must be 13 as a whole: "13, 8" is refused although 13 is in the list. In the last
    // row 13 comes first and 7 second, so a lookup that stopped at the first match would accept it
    // and fail the test.
    const Row rows[] = {
        {"missing", key},
        {"8", with({{"Sec-WebSocket-Version", "8"}})},
        {"empty", with({{"Sec-WebSocket-Version", ""}})},
        {"a list", with({{"Sec-WebSocket-Version", "13, 8"}})},
        {"the later one counts",
         with({{"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Version", "7"}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Made anew for each row, so that the count of one below refers to this row alone.
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        WireRecorder wire;
        wire.type = Ntwk::eWireType_Sniffing;
        Ntwk::HandleWebSocketUpgrade(wire, row.headers, nullptr);
        ASSERT_EQ(wire.sent.size(), 1u);
        // The answer names the version to retry with, and the zero Content-Length tells the client
        // where it ends, since the connection is not closed behind it.
        EXPECT_EQ(wire.sent[0], "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
                                "Content-Length: 0\r\n\r\n");
        EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing) << "the connection stays plain";
        EXPECT_EQ(wire.disconnects, 0);
        EXPECT_EQ(log.Count("SendVersionRequired: WebSocket upgrade rejected"), 1);
    }
}

TEST(WebSocketHandshakeTest, HixieKeyNumbers)
{
    // The status tells the outcomes apart: 0 is decoded, -1 is too many digits or a division with
    // a remainder, -2 is no digits and -3 is digits without a blank to divide by.
    struct Row {
        const char* text;
        int32_t status;
        uint64_t number;
    };
    // The number is all digits read as one, divided by the count of blanks. "4 @1  46546xW%0l 1 5"
    // has the digits 4146546015 and five blanks, which gives 829309203. "7  " fails because 7
    // divided by 2 leaves 1.
    const Row rows[] = {
        {"8 5 5 ", 0, 285},                     // digits 855, three blanks
        {"4 @1  46546xW%0l 1 5", 0, 829309203}, // the draft's examples
        {"12998 5 Y3 1  .P00", 0, 259970620},
        {"", -2, 0},
        {"abc def", -2, 0},
        {"855", -3, 0},
        {"12345678901234567890 ", -1, 0},                    // twenty digits
        {"1234567890123456789 ", 0, 1234567890123456789ull}, // nineteen are read
        {"9999999999999999999 ", 0, 9999999999999999999ull}, // beyond int64, no overflow
        {"7  ", -1, 0},                                      // a remainder
        {"\xb9\xb2 4 ", 0, 2},                               // bytes above 0x7F are no digits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint64_t number = 0;
        ::testing::internal::CaptureStderr();
        // The number is compared for decoded keys alone; what a failed call leaves in it is not
        // fixed by this test.
        EXPECT_EQ(Ntwk::DecodeHixieKey(row.text, number), row.status);
        // Fetching the text also ends the capture, so it has to happen once per row before the
        // next one starts.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the handshake reports, once";
        if (row.status == 0) {
            EXPECT_EQ(number, row.number);
        }
    }
}

TEST(WebSocketHandshakeTest, TwoKeyHandshakeOfTheDraft)
{
    // The answer is 16 raw bytes computed from both numbers and the eight bytes that follow the
    // request headers. In this example they all happen to be printable, so they can be compared as
    // a string.
    const auto answer = Ntwk::ComputeHixieAnswer(829309203, 259970620, "^n:ds[4U");
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "8jKS'y:G*Co,Wxa-");

    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    // There is no Upgrade or version header here; the two keys and the eight body bytes have to be
    // enough to reach the two-key handshake.
    Ntwk::HandleWebSocketUpgrade(wire,
                                 {{"Host", "localhost:4793"},
                                  {"Sec-WebSocket-Key1", "4 @1  46546xW%0l 1 5"},
                                  {"Sec-WebSocket-Key2", "12998 5 Y3 1  .P00"},
                                  {"Origin", "http://localhost"}},
                                 "^n:ds[4U");
    ASSERT_EQ(wire.sent.size(), 1u);
    // The origin comes back as sent, the location is built from the Host header, and the 16 answer
    // bytes follow the blank line as a body without a length header.
    EXPECT_EQ(wire.sent[0], "HTTP/1.1 101 Switching Protocols\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Origin: http://localhost\r\n"
                            "Sec-WebSocket-Location: ws://localhost:4793/\r\n\r\n"
                            "8jKS'y:G*Co,Wxa-");
    // This wire type differs from that of the one-key handshake because the frames that follow
    // have another format.
    EXPECT_EQ(wire.type, Ntwk::eWireType_WebSocketHixie);
}

TEST(WebSocketHandshakeTest, UndecodableHixieKeyIsRefusedOnceAndClosed)
{
    // The first key fails for want of digits, the second because 7 does not divide by two blanks.
    // Key2 is "1 2", which decodes to 12 / 1, so the fault lies in Key1 alone.
    for (const char* key1 : {"no digits", "7  "}) {
        SCOPED_TRACE(key1);
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        WireRecorder wire;
        wire.type = Ntwk::eWireType_Sniffing;
        ::testing::internal::CaptureStderr();
        Ntwk::HandleWebSocketUpgrade(
            wire, {{"Sec-WebSocket-Key1", key1}, {"Sec-WebSocket-Key2", "1 2"}}, "^n:ds[4U");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(wire.sent.size(), 1u);
        // Searching backwards from position 0 can match at the start only, which makes this a test
        // of the prefix.
        EXPECT_EQ(wire.sent[0].rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
        EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
        EXPECT_EQ(wire.disconnects, 1);
        EXPECT_EQ(log.Count("invalid Sec-WebSocket-Key1/Key2"), 1);
    }
}

TEST_F(WebSocketReadTest, MaskedSingleFrameOfTheStandard)
{
    // RFC 6455 section 5.7: "Hello" masked.
    const std::string masked("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
    // 0x85 is the mask bit plus the length 5; the next four bytes are the key and the last five
    // the masked text.
    EXPECT_EQ(Read(masked), "");
    // A text message is delivered with a NUL behind it, hence six bytes for "Hello".
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(std::string("Hello\0", 6)));
    EXPECT_TRUE(wire.sent.empty());
}

// The payload is unmasked a word at a time, into a block that may have
// served the frame before: lengths around the word size, the length forms
// and the stream's chunk size all come back whole.
TEST_F(WebSocketReadTest, MaskedTextOfEveryLengthAroundTheWordSize)
{
    // Shorter after longer: a block kept from one frame serves the next.
    for (std::size_t n :
         {1, 3, 4, 7, 8, 9, 15, 16, 17, 125, 126, 4095, 4096, 4097, 70001, 9, 4097, 2}) {
        SCOPED_TRACE(n);
        // Steps of 7 run through all 26 letters before they repeat, and a word landing eight bytes
        // off shifts its letters by 56 % 26 = 4, so misplaced or stale bytes show.
        std::string payload(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            payload[i] = static_cast<char>('a' + (i * 7) % 26);
        // The wire belongs to the fixture and keeps adding up, so the previous length's message
        // has to go first.
        wire.messages.clear();
        EXPECT_EQ(Read(Frame(0x81, payload, "\x91\x0b\xe6\x5c")), "");
        EXPECT_THAT(wire.messages, ::testing::ElementsAre(payload + std::string(1, '\0')));
    }
}

// Each frame a client must not send closes the connection with its code;
// nothing behind it is read, however it looks.
TEST(WebSocketFaultTest, BadFramesCloseWithTheirCode)
{
    struct Row {
        const char* label;
        std::string frame;
        std::string close; // the Close frame sent back
    };
    // A server's Close frame is unmasked: 0x88, the length 2, then the code with its high byte
    // first, so 0x03EA is 1002.
    const std::string protocolError("\x88\x02\x03\xea", 4); // 1002
    const std::string tooBig("\x88\x02\x03\xf1", 4);        // 1009
    // Builds a header and a key with no payload behind them, so the length has to be judged from
    // the header before any payload is waited for.
    const auto length64 = [](uint64_t n) {
        std::string out("\x81\xff", 2);
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        return out + "mask";
    };
    // The first bytes add one bit or opcode at a time: 0xC1 is FIN, RSV1 and text, 0x83 is FIN and
    // opcode 3. Control frames may carry 125 bytes at most, so a Ping of 126 is a fault. The huge
    // lengths aim at arithmetic: 2^32 becomes 0 when cut to 32 bits, 2^63 is negative as a signed
    // number, and 2^64 - 1 wraps round as soon as a header size is added.
    const Row rows[] = {
        {"unmasked (RFC 6455 5.7)", std::string("\x81\x05Hello", 7), protocolError},
        {"RSV1", Frame(0xC1, "x"), protocolError},
        {"RSV2", Frame(0xA1, "x"), protocolError},
        {"RSV3", Frame(0x91, "x"), protocolError},
        {"opcode 3", Frame(0x83, "x"), protocolError},
        {"opcode 7", Frame(0x87, "x"), protocolError},
        {"opcode 11", Frame(0x8B, "x"), protocolError},
        {"opcode 15", Frame(0x8F, "x"), protocolError},
        {"Ping of 126 bytes", Frame(0x89, std::string(126, 'p')), protocolError},
        {"Close with one byte", Frame(0x88, "x"), protocolError},
        {"2^32 bytes", length64(1ull << 32), tooBig},
        {"2^63 bytes", length64(1ull << 63), tooBig},
        {"2^64 - 1 bytes", length64(~0ull), tooBig},
        {"one byte over 64 MiB", length64(Ntwk::kWebSocketFrameLimit + 1), tooBig},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        zovtest::AssertRecorder asserts;
        WireRecorder wire;
        // A fault leaves the reader closing for good, so it cannot serve the next row.
        Ntwk_WebSocketReader reader;
        // What follows would be a frame of its own if the bad one were skipped.
        const std::string bytes = row.frame + Frame(0x81, "smuggled");
        EXPECT_EQ(nettest::Feed(bytes,
                                [&](const char* p, uint64_t n) {
                                    return reader.ReadWebSocketMessage(wire, p, n);
                                }),
                  "");
        EXPECT_TRUE(wire.messages.empty());
        EXPECT_THAT(wire.sent, ::testing::ElementsAre(row.close));
        EXPECT_EQ(wire.disconnects, 1);
        EXPECT_EQ(log.Count("ReadWebSocketMessage(7): "), 1);
        // Bad input from a peer is a warning in the log and must not raise an assert, which is for
        // faults in the program itself.
        EXPECT_TRUE(asserts.Reports().empty());
        // Later bytes are dropped unread.
        EXPECT_EQ(reader.ReadWebSocketMessage(wire, bytes.data(), bytes.size()), bytes.size());
        // The second call reported all its bytes as consumed, yet it may neither deliver the
        // "smuggled" text nor send another Close.
        EXPECT_TRUE(wire.messages.empty());
        EXPECT_EQ(wire.sent.size(), 1u);
    }
}

// The counterpart of the row one byte over the limit: a length equal to the limit is still
// accepted.
TEST(WebSocketFaultTest, FrameOfExactly64MiBIsAwaited)
{
    WireRecorder wire;
    Ntwk_WebSocketReader reader;
    std::string header("\x81\xff", 2);
    for (int i = 7; i >= 0; --i)
        header.push_back(static_cast<char>((Ntwk::kWebSocketFrameLimit >> (8 * i)) & 0xFF));
    header += "mask";
    // A result of 0 means that nothing was consumed and more bytes are needed; the header alone
    // shows this without 64 MiB of payload.
    EXPECT_EQ(reader.ReadWebSocketMessage(wire, header.data(), header.size()), 0u);
    EXPECT_TRUE(wire.sent.empty());
    EXPECT_EQ(wire.disconnects, 0);
}

TEST_F(WebSocketReadTest, IncompleteFramesAreHeldAtEveryStep)
{
    // The header takes eight bytes: two, then two of length, then four of key. The cuts fall after
    // the first byte, before the length, inside it, inside the key and one byte before the end of
    // the payload.
    const std::string frame = Frame(0x81, std::string(300, 'a'));
    for (std::size_t cut :
         {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), frame.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(reader.ReadWebSocketMessage(wire, frame.data(), cut), 0u);
    }
    // The reader consumed nothing so far, so the frame is offered again from its first byte and
    // must not have left a partial result behind.
    EXPECT_EQ(reader.ReadWebSocketMessage(wire, frame.data(), frame.size()), frame.size());
    ASSERT_EQ(wire.messages.size(), 1u);
    EXPECT_EQ(wire.messages[0].size(), 301u);
}

TEST_F(WebSocketReadTest, TextThatOnlyBeginsLikeATagIsText)
{
    // The tag is the four bytes UBJS. Comparing four bytes without regard to the payload's length
    // would run past "U" into the next frame.
    Read(Frame(0x81, "U") + Frame(0x81, "UB") + Frame(0x81, "UBJ") + Frame(0x81, "UBJx"));
    EXPECT_THAT(wire.messages,
                ::testing::ElementsAre(nettest::Message("U"), nettest::Message("UB"),
                                       nettest::Message("UBJ"), nettest::Message("UBJx")));
}

TEST_F(WebSocketReadTest, EmptyTextAndUBJSONText)
{
    // The tagged payload is the tag, the length 5 with its low byte first, and five bytes, 13 in
    // all. The literal is split because "abcde" are hex digits and would otherwise be read as part
    // of the escape before them.
    Read(Frame(0x81, "") + Frame(0x81, std::string("UBJS\x05\x00\x00\x00"
                                                   "abcde",
                                                   13)));
    ASSERT_EQ(wire.messages.size(), 2u);
    EXPECT_EQ(wire.messages[0], std::string(1, '\0'));
    EXPECT_EQ(wire.messages[1], std::string("UBJS\x05\x00\x00\x00"
                                            "abcde",
                                            13))
        << "a tagged frame in a text frame gets no NUL";
}

TEST_F(WebSocketReadTest, FragmentsWithAPingBetweenAreOneMessage)
{
    // A control frame may come between fragments. It is answered at once and must not disturb the
    // text collected so far.
    Read(Frame(0x01, "Hel") + Frame(0x89, "ping") + Frame(0x00, "lo, ") + Frame(0x80, "world"));
    ASSERT_EQ(wire.messages.size(), 1u);
    EXPECT_EQ(wire.messages[0], nettest::Message("Hello, world"));
    EXPECT_THAT(wire.sent, ::testing::ElementsAre("\x8a\x04ping")) << "a Pong with its payload";
    // Opcode 0 says that no fragmented message is in progress, so a new one may begin.
    EXPECT_EQ(reader.ReassemblyOpcode(), 0);
}

TEST_F(WebSocketReadTest, PingIsAnsweredWithItsPayload)
{
    // The longest payload a control frame can have; its length byte is 0x7D.
    const std::string longest(125, 'q');
    Read(Frame(0x89, "") + Frame(0x89, "abc") + Frame(0x89, longest) + Frame(0x81, "after"));
    EXPECT_THAT(wire.sent, ::testing::ElementsAre(std::string("\x8a\x00", 2),
                                                  "\x8a\x03"
                                                  "abc",
                                                  "\x8a\x7d" + longest));
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("after")));
    EXPECT_EQ(wire.disconnects, 0);
}

TEST_F(WebSocketReadTest, StrayAndInterruptedFragmentsFailTheConnection)
{
    const std::string protocolError("\x88\x02\x03\xea", 4); // Close 1002
    // Each label is also the reason expected in the log, so a row closed for another fault fails.
    // The two rows with the same label for opcode 1 differ in the FIN bit of the frame that
    // interrupts. In the last row a Close without FIN is answered with 1002 and its own code 1000
    // is not echoed.
    const std::pair<const char*, std::string> rows[] = {
        {"continuation frame with no fragmented message in progress", Frame(0x80, "stray")},
        {"new message (opcode 1) inside a fragmented message",
         Frame(0x01, "old") + Frame(0x01, "new") + Frame(0x80, "!")},
        {"new message (opcode 1) inside a fragmented message",
         Frame(0x01, "gone") + Frame(0x81, "whole")},
        {"new message (opcode 2) inside a fragmented message",
         Frame(0x01, "gone") + Frame(0x82, "bin")},
        {"fragmented control frame (opcode 9)", Frame(0x09, "ping") + Frame(0x81, "after")},
        {"fragmented control frame (opcode 8)", Frame(0x08, std::string("\x03\xe8", 2))},
    };
    for (const auto& [why, bytes] : rows) {
        SCOPED_TRACE(why);
        zovtest::LogCapture caught(eZovLog_Severity_Warn);
        // Not the fixture's wire and reader: those would stay closed after the first row.
        WireRecorder w;
        Ntwk_WebSocketReader r;
        nettest::Feed(bytes,
                      [&](const char* p, uint64_t n) { return r.ReadWebSocketMessage(w, p, n); });
        EXPECT_TRUE(w.messages.empty()) << "nothing of it, or behind it, is delivered";
        EXPECT_THAT(w.sent, ::testing::ElementsAre(protocolError));
        EXPECT_EQ(w.disconnects, 1);
        EXPECT_TRUE(caught.Contains(std::string(why) + "; closing with 1002"));
    }
}

TEST_F(WebSocketReadTest, BinaryAndPongAreDropped)
{
    // Both opcodes are valid, unlike the reserved ones that close with 1002, so these frames are
    // logged and skipped and the text behind them still arrives. The log gives the opcode in hex,
    // hence Pong(a).
    Read(Frame(0x82, "bin") + Frame(0x8A, "pong") + Frame(0x81, "after"));
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("after")));
    EXPECT_TRUE(log.Contains("Unsupported opcode: Binary(2)"));
    EXPECT_TRUE(log.Contains("Unsupported opcode: Pong(a)"));
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(WebSocketReadTest, FragmentedMessageOverTheLimitClosesWith1009)
{
    // One opening fragment fills the reassembly limit to the last byte, so the single byte that
    // comes next is the one too many.
    const std::string big(Ntwk::kWebSocketReassemblyLimit, 'z');
    Read(Frame(0x01, big));
    EXPECT_EQ(reader.ReassembledBytes(), Ntwk::kWebSocketReassemblyLimit)
        << "exactly the limit fits";
    EXPECT_TRUE(wire.sent.empty());
    // The first of these frames breaks the limit. The other two are dropped, so neither a message
    // nor a second Close comes of them.
    Read(Frame(0x00, "1") + Frame(0x00, "more") + Frame(0x80, "end"));
    EXPECT_TRUE(wire.messages.empty());
    EXPECT_THAT(wire.sent, ::testing::ElementsAre(std::string("\x88\x02\x03\xf1", 4)));
    EXPECT_EQ(wire.disconnects, 1);
    EXPECT_EQ(log.Count("fragmented message over 67108864 bytes; closing with 1009"), 1);
    // The collected text is given up with the connection rather than held until the reader goes.
    EXPECT_EQ(reader.ReassembledBytes(), 0u);
}

TEST(WebSocketCloseTest, CloseIsEchoedAndTheConnectionClosesBehindIt)
{
    struct Row {
        std::string payload;
        const char* line;
        std::string echo;
    };
    // The echo repeats the code but leaves out the text: 0x03E8 with "bye" comes back as the two
    // code bytes. A Close without a code is answered by one with length 0.
    const Row rows[] = {
        {std::string("\x03\xe8"
                     "bye",
                     5),
         "HandleWebSocketClose: Received opcode 'Close' with code '1000' and message: 'bye'",
         std::string("\x88\x02\x03\xe8", 4)},
        {std::string("\x03\xe9", 2), "Received opcode 'Close' with code '1001'",
         std::string("\x88\x02\x03\xe9", 4)},
        {"", "HandleWebSocketClose: Received opcode 'Close'", std::string("\x88\x00", 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        WireRecorder wire;
        Ntwk_WebSocketReader reader;
        nettest::Feed(
            Frame(0x88, row.payload) + Frame(0x81, "after the close"),
            [&](const char* p, uint64_t n) { return reader.ReadWebSocketMessage(wire, p, n); });
        EXPECT_TRUE(log.Contains(row.line));
        EXPECT_THAT(wire.sent, ::testing::ElementsAre(row.echo));
        EXPECT_EQ(wire.disconnects, 1);
        EXPECT_TRUE(wire.messages.empty()) << "nothing after a Close is delivered";
        EXPECT_TRUE(reader.IsClosing());
    }
}

TEST(WebSocketHixieReadTest, FramesBetweenZeroAndFF)
{
    WireRecorder wire;
    Ntwk_WebSocketReader reader;
    const auto read = [&](const std::string& bytes) {
        return reader.ReadWebSocketMessageOrig(wire, bytes.data(), bytes.size());
    };
    // A frame starts at a zero byte and ends at 0xFF. Until both are there the result is 0, and
    // the junk in front is not consumed either. The explicit sizes keep the zero bytes in the
    // strings.
    EXPECT_EQ(read(std::string("junk\x00hel", 8)), 0u);
    EXPECT_EQ(read(std::string("junk\x00", 5)), 0u);
    EXPECT_EQ(read("no zero byte"), 0u);
    // Consumed are four bytes of junk, the zero byte, five of text and the 0xFF, 11 in all; "next"
    // is left for a later call.
    EXPECT_EQ(read(std::string("junk\x00hello\xFFnext", 15)), 11u);
    EXPECT_EQ(read(std::string("\x00\xFF", 2)), 2u) << "an empty frame delivers nothing";
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("hello")));
}

TEST(WebSocketWriteTest, LengthForms)
{
    struct Row {
        uint64_t n;
        std::string header;
    };
    // The rows sit on both sides of each change of form: 125 is the last in one byte, 126 and
    // 65535 bound the two-byte form, and 65536 is the first that needs eight.
    const Row rows[] = {
        {0, std::string("\x81\x00", 2)},
        {125, std::string("\x81\x7d", 2)},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(Ntwk::WebSocketFrameHeader(row.n), row.header);
        // The stream holds one byte more than the header counts, because the closing NUL is not
        // sent. With n = 0 it holds just that NUL and still gives an empty frame.
        const std::string message = std::string(row.n, 'm') + std::string(1, '\0');
        Ntwk_Stream stream;
        stream.Write(message.data(), message.size());
        WireRecorder wire;
        EXPECT_TRUE(Ntwk::SendWebSocketMessage(wire, stream));
        ASSERT_EQ(wire.sent.size(), 1u);
        EXPECT_EQ(wire.sent[0], row.header + std::string(row.n, 'm'));
    }

    // Beyond 32 bits the length is still written whole, after the report.
    zovtest::AssertRecorder asserts;
    EXPECT_EQ(Ntwk::WebSocketFrameHeader(0x100000005ull),
              std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x05", 10));
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].function, "SendWebSocketMessage");

    WireRecorder wire;
    // A stream without even the NUL is no message: both senders return false and write nothing.
    EXPECT_FALSE(Ntwk::SendWebSocketMessage(wire, Ntwk_Stream()));
    EXPECT_FALSE(Ntwk::SendWebSocketMessageOrig(wire, Ntwk_Stream()));
    EXPECT_TRUE(wire.sent.empty());
}

TEST(WebSocketWriteTest, InvalidUtf8IsRepairedButUBJSONGoesOutUnchanged)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WireRecorder wire;
    // Adds the NUL that ends a message in the stream, so the texts below are written without it.
    const auto send = [&wire](const std::string& text) {
        Ntwk_Stream stream;
        stream.Write(text.data(), text.size());
        stream.Put('\0');
        return Ntwk::SendWebSocketMessage(wire, stream);
    };
    EXPECT_TRUE(send("caf\xc3\xa9 \xff\xfe ok"));
    // The tag, a length of 2 and two bytes that are not valid UTF-8, which must go out as they are
    // because the tag marks them as binary.
    EXPECT_TRUE(send(std::string("UBJS\x02\x00\x00\x00\xff\xfe", 10)));
    ASSERT_EQ(wire.sent.size(), 2u);
    // Each invalid byte becomes one '?', so the length stays 11 (0x0B); the valid two-byte
    // character before them is kept.
    EXPECT_EQ(wire.sent[0], "\x81\x0b"
                            "caf\xc3\xa9 ?? ok");
    EXPECT_EQ(wire.sent[1], std::string("\x81\x0aUBJS\x02\x00\x00\x00\xff\xfe", 12));
    EXPECT_EQ(log.Count("replaced 2 invalid UTF-8 bytes in text frame"), 1);
}

// A message kept in several chunks goes out checked as one text: a character
// cut by a chunk boundary stays whole, a broken one there is still replaced.
TEST(WebSocketWriteTest, TextAcrossChunksIsCheckedAsOneText)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // With 4094 bytes in front, the four-byte character covers offsets 4094 to 4097 and so lies
    // across 4096.
    const std::string head(4094, 'h');
    const std::string whole = head + "\xf0\x9f\x8e\xb5" + std::string(5000, 't');
    const std::string broken = head + "\xf0\x9f\x8e" + std::string(5000, 't');
    WireRecorder wire;
    for (const std::string& text : {whole, broken}) {
        Ntwk_Stream stream;
        for (std::size_t i = 0; i < text.size(); i += 1000)
            stream.Write(text.data() + i, std::min<std::size_t>(1000, text.size() - i));
        stream.Put('\0');
        // Without a second chunk there would be no boundary, and the checks below would prove
        // nothing.
        ASSERT_GT(stream.GetChunks().size(), 1u);
        EXPECT_TRUE(Ntwk::SendWebSocketMessage(wire, stream));
    }
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[0], Ntwk::WebSocketFrameHeader(whole.size()) + whole);
    // The cut character loses its last byte, and its three remaining bytes are replaced one by
    // one, so the length in the header still fits.
    EXPECT_EQ(wire.sent[1],
              Ntwk::WebSocketFrameHeader(broken.size()) + head + "???" + std::string(5000, 't'));
    EXPECT_EQ(log.Count("replaced 3 invalid UTF-8 bytes in text frame"), 1);
}

TEST(WebSocketWriteTest, HixieFrame)
{
    WireRecorder wire;
    Ntwk_Stream stream;
    // The size of 3 includes the NUL, which is dropped; the frame's own zero byte and 0xFF go
    // round the two letters.
    stream.Write("hi\0", 3);
    EXPECT_TRUE(Ntwk::SendWebSocketMessageOrig(wire, stream));
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0], std::string("\x00hi\xFF", 4));
}

} // namespace
