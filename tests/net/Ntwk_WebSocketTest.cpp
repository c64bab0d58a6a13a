#include "net/Ntwk_WebSocket.h"

#include "Ntwk_HTTPWireRecorder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using nettest::WireRecorder;

// One client frame: FIN and opcode, the length in its shortest form, the
// mask key when given, the payload masked with it.
std::string Frame(uint8_t first, const std::string& payload, const char* mask = "\x37\xfa\x21\x3d")
{
    std::string out(1, static_cast<char>(first));
    const uint8_t maskBit = mask ? 0x80 : 0;
    const uint64_t n = payload.size();
    if (n <= 125) {
        out.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 65535) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    if (!mask)
        return out + payload;
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return out;
}

class WebSocketReadTest : public ::testing::Test {
protected:
    std::string Read(const std::string& bytes)
    {
        return nettest::Feed(bytes, [this](const char* p, uint64_t n) {
            return reader.ReadWebSocketMessage(wire, p, n);
        });
    }

    zovtest::LogCapture log{eZovLog_Severity_Warn};
    WireRecorder wire;
    Ntwk_WebSocketReader reader;
};

TEST(WebSocketHandshakeTest, OneKeyHandshakeOfTheStandard)
{
    EXPECT_EQ(Ntwk::ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    Ntwk::HandleWebSocketUpgrade(wire,
                                 {{"Host", "server.example.com"},
                                  {"upgrade", "websocket"},
                                  {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                  {"Sec-WebSocket-Protocol", "chat, superchat"}},
                                 nullptr);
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
    Ntwk::HandleWebSocketUpgrade(wire, {{"Upgrade", "websocket"}}, nullptr);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0],
              "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
    EXPECT_EQ(wire.disconnects, 0);
    EXPECT_TRUE(log.Contains("SendOneKeyHandshake: WebSocket upgrade rejected — missing or invalid "
                             "Sec-WebSocket-Key (key length 0)"));
}

TEST(WebSocketHandshakeTest, HixieKeyNumbers)
{
    struct Row {
        const char* text;
        int32_t status;
        uint64_t number;
    };
    const Row rows[] = {
        {"8 5 5 ", 0, 285},                   // digits 855, three blanks
        {"4 @1  46546xW%0l 1 5", 0, 829309203}, // the draft's examples
        {"12998 5 Y3 1  .P00", 0, 259970620},
        {"", -2, 0},
        {"abc def", -2, 0},
        {"855", -3, 0},
        {"12345678901234567890 ", -1, 0},     // twenty digits
        {"1234567890123456789 ", 0, 1234567890123456789ull}, // nineteen are read
        {"9999999999999999999 ", 0, 9999999999999999999ull}, // beyond int64, no overflow
        {"7  ", -1, 0},                       // a remainder
        {"\xb9\xb2 4 ", 0, 2},                // bytes above 0x7F are no digits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint64_t number = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Ntwk::DecodeHixieKey(row.text, number), row.status);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (row.status == 0) {
            EXPECT_EQ(number, row.number);
        }
        if (std::string(row.text) == "7  ") {
            EXPECT_EQ(err, "nonzero handshake remainder\n");
        }
    }
}

TEST(WebSocketHandshakeTest, TwoKeyHandshakeOfTheDraft)
{
    const auto answer = Ntwk::ComputeHixieAnswer(829309203, 259970620, "^n:ds[4U");
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "8jKS'y:G*Co,Wxa-");

    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    Ntwk::HandleWebSocketUpgrade(wire,
                                 {{"Host", "localhost:4793"},
                                  {"Sec-WebSocket-Key1", "4 @1  46546xW%0l 1 5"},
                                  {"Sec-WebSocket-Key2", "12998 5 Y3 1  .P00"},
                                  {"Origin", "http://localhost"}},
                                 "^n:ds[4U");
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0], "HTTP/1.1 101 Switching Protocols\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Origin: http://localhost\r\n"
                            "Sec-WebSocket-Location: ws://localhost:4793/\r\n\r\n"
                            "8jKS'y:G*Co,Wxa-");
    EXPECT_EQ(wire.type, Ntwk::eWireType_WebSocketHixie);
}

TEST(WebSocketHandshakeTest, UndecodableHixieKeyIsRefused)
{
    WireRecorder wire;
    wire.type = Ntwk::eWireType_Sniffing;
    Ntwk::HandleWebSocketUpgrade(wire, {{"Sec-WebSocket-Key1", "no digits"},
                                        {"Sec-WebSocket-Key2", "12998 5 Y3 1  .P00"}},
                                 "^n:ds[4U");
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0].rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(wire.type, Ntwk::eWireType_Sniffing);
}

TEST_F(WebSocketReadTest, MaskedAndUnmaskedSingleFramesOfTheStandard)
{
    // RFC 6455 section 5.7: "Hello" masked, then unmasked.
    const std::string masked("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
    const std::string unmasked("\x81\x05\x48\x65\x6c\x6c\x6f", 7);
    EXPECT_EQ(Read(masked + unmasked), "");
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(std::string("Hello\0", 6),
                                                      std::string("Hello\0", 6)));
}

TEST_F(WebSocketReadTest, IncompleteFramesAreHeldAtEveryStep)
{
    const std::string frame = Frame(0x81, std::string(300, 'a'));
    for (std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                            frame.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(reader.ReadWebSocketMessage(wire, frame.data(), cut), 0u);
    }
    EXPECT_EQ(reader.ReadWebSocketMessage(wire, frame.data(), frame.size()), frame.size());
    ASSERT_EQ(wire.messages.size(), 1u);
    EXPECT_EQ(wire.messages[0].size(), 301u);
}

TEST_F(WebSocketReadTest, EmptyTextAndUBJSONText)
{
    Read(Frame(0x81, "") + Frame(0x81, std::string("UBJS\x05\x00\x00\x00" "abcde", 13)));
    ASSERT_EQ(wire.messages.size(), 2u);
    EXPECT_EQ(wire.messages[0], std::string(1, '\0'));
    EXPECT_EQ(wire.messages[1], std::string("UBJS\x05\x00\x00\x00" "abcde", 13))
        << "a tagged frame in a text frame gets no NUL";
}

TEST_F(WebSocketReadTest, FragmentsWithAPingBetweenAreOneMessage)
{
    Read(Frame(0x01, "Hel") + Frame(0x89, "ping") + Frame(0x00, "lo, ") + Frame(0x80, "world"));
    ASSERT_EQ(wire.messages.size(), 1u);
    EXPECT_EQ(wire.messages[0], nettest::Message("Hello, world"));
    EXPECT_TRUE(log.Contains("DeliverWebSocketMessage: Unsupported opcode: Ping(9)"));
    EXPECT_TRUE(wire.sent.empty()) << "a Ping is not answered";
    EXPECT_EQ(reader.ReassemblyOpcode(), 0);
}

TEST_F(WebSocketReadTest, StrayAndInterruptedFragments)
{
    Read(Frame(0x80, "stray"));
    EXPECT_TRUE(log.Contains("ReassembleWebSocketMessage: Received a continuation frame with no "
                             "fragmented message in progress"));
    // A new message while one is in progress drops the old one.
    Read(Frame(0x01, "old") + Frame(0x01, "new") + Frame(0x80, "!"));
    EXPECT_TRUE(log.Contains("ReassembleWebSocketMessage: Received a new message (opcode 1) while "
                             "reassembling opcode 1; discarding 3 incomplete bytes"));
    // A final data frame during reassembly replaces it too.
    Read(Frame(0x01, "gone") + Frame(0x81, "whole"));
    EXPECT_THAT(wire.messages,
                ::testing::ElementsAre(nettest::Message("new!"), nettest::Message("whole")));
}

TEST_F(WebSocketReadTest, BinaryAndUnknownOpcodesAreDropped)
{
    Read(Frame(0x82, "bin") + Frame(0x83, "x") + Frame(0x8A, "pong") + Frame(0x81, "after"));
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("after")));
    EXPECT_TRUE(log.Contains("Unsupported opcode: Binary(2)"));
    EXPECT_TRUE(log.Contains("Unknown opcode: 3"));
    EXPECT_TRUE(log.Contains("Unsupported opcode: Pong(a)"));
}

TEST_F(WebSocketReadTest, ReassemblyLimitDropsTheWholeMessageOnce)
{
    const std::string big(Ntwk::kWebSocketReassemblyLimit, 'z');
    Read(Frame(0x01, big, nullptr));
    EXPECT_EQ(reader.ReassembledBytes(), Ntwk::kWebSocketReassemblyLimit) << "exactly the limit fits";
    Read(Frame(0x00, "1") + Frame(0x00, "more") + Frame(0x80, "end"));
    EXPECT_TRUE(wire.messages.empty());
    EXPECT_EQ(log.Count("Fragmented message exceeds 67108864 bytes; discarding it"), 1);
    EXPECT_EQ(reader.ReassembledBytes(), 0u);

    Read(Frame(0x01, "next ") + Frame(0x80, "one"));
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("next one")));
}

TEST_F(WebSocketReadTest, CloseLogsCodeAndReasonAndDisconnects)
{
    Read(Frame(0x88, std::string("\x03\xe8" "bye", 5)));
    EXPECT_TRUE(log.Contains("HandleWebSocketClose: Received opcode 'Close' with code '1000' and "
                             "message: 'bye'"));
    Read(Frame(0x88, std::string("\x03\xe9", 2)) + Frame(0x88, ""));
    EXPECT_TRUE(log.Contains("Received opcode 'Close' with code '1001'"));
    EXPECT_TRUE(log.Contains("HandleWebSocketClose: Received opcode 'Close'"));
    EXPECT_EQ(wire.disconnects, 3);
    EXPECT_TRUE(wire.sent.empty()) << "no Close frame goes back";
}

TEST_F(WebSocketReadTest, LengthBeyond32BitsIsReportedAndReadWithItsLowerHalf)
{
    zovtest::AssertRecorder asserts;
    std::string frame("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x02" "ok", 12);
    EXPECT_EQ(reader.ReadWebSocketMessage(wire, frame.data(), frame.size()), 12u);
    EXPECT_THAT(wire.messages, ::testing::ElementsAre(nettest::Message("ok")));
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].condition,
              "ZovMathUtils::LoadUnaligned<uint32_t>(payloadPtr) == 0");
}

TEST(WebSocketHixieReadTest, FramesBetweenZeroAndFF)
{
    WireRecorder wire;
    Ntwk_WebSocketReader reader;
    const auto read = [&](const std::string& bytes) {
        return reader.ReadWebSocketMessageOrig(wire, bytes.data(), bytes.size());
    };
    EXPECT_EQ(read(std::string("junk\x00hel", 8)), 0u);
    EXPECT_EQ(read(std::string("junk\x00", 5)), 0u);
    EXPECT_EQ(read("no zero byte"), 0u);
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
    EXPECT_FALSE(Ntwk::SendWebSocketMessage(wire, Ntwk_Stream()));
    EXPECT_FALSE(Ntwk::SendWebSocketMessageOrig(wire, Ntwk_Stream()));
    EXPECT_TRUE(wire.sent.empty());
}

TEST(WebSocketWriteTest, InvalidUtf8IsRepairedButUBJSONGoesOutUnchanged)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WireRecorder wire;
    const auto send = [&wire](const std::string& text) {
        Ntwk_Stream stream;
        stream.Write(text.data(), text.size());
        stream.Put('\0');
        return Ntwk::SendWebSocketMessage(wire, stream);
    };
    EXPECT_TRUE(send("caf\xc3\xa9 \xff\xfe ok"));
    EXPECT_TRUE(send(std::string("UBJS\x02\x00\x00\x00\xff\xfe", 10)));
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[0], "\x81\x0b" "caf\xc3\xa9 ?? ok");
    EXPECT_EQ(wire.sent[1], std::string("\x81\x0aUBJS\x02\x00\x00\x00\xff\xfe", 12));
    EXPECT_EQ(log.Count("replaced 2 invalid UTF-8 bytes in text frame"), 1);
}

TEST(WebSocketWriteTest, HixieFrame)
{
    WireRecorder wire;
    Ntwk_Stream stream;
    stream.Write("hi\0", 3);
    EXPECT_TRUE(Ntwk::SendWebSocketMessageOrig(wire, stream));
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0], std::string("\x00hi\xFF", 4));
}

} // namespace
