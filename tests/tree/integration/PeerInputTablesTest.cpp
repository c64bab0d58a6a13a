// Tables of hostile input against a real object-tree server over TCP, each
// row followed by a get on a fresh connection: peers' regular expressions
// by every way in, JSON-RPC messages and the bytes between them, WebSocket
// frames that break the framing rules, and values that do not parse.

#include "tree/integration/HostileReaderFixture.h"

#include <chrono>
#include <string>
#include <vector>

using namespace hostile;

namespace {

// Sends malformed or oversized input to a live server and checks both the answer and that the
// server goes on serving. The tests walk tables: each row opens its own connections, sends its
// bytes, compares the replies, and then calls ExpectAlive. RawPeer and HttpExchange carry the
// text, JSON-RPC and HTTP forms, while WebSocket rows use a Wire that must pass Upgraded before it
// sends frames. The static helpers build client frames and the exact Close bytes expected back.
class PeerInputTablesTest : public HostileReaderFixture {
protected:
    // A masked client frame (the zero mask leaves the payload as it is).
    static std::string ClientFrame(unsigned char first, const std::string& payload)
    {
        // The first byte holds the FIN bit, 0x80, and the opcode: 0x81 is a whole text message,
        // 0x01 the opening fragment of one, 0x80 a final continuation.
        std::string frame(1, static_cast<char>(first));
        const uint64_t n = payload.size();
        // The top bit of the second byte says the frame is masked, which the protocol demands of
        // clients. Lengths below 126 fit in the other seven bits: the 16 bytes of "get
        // /status/name" give 0x90.
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else if (n <= 0xFFFF) {
            // 0xFE is the mask bit with 126, announcing a 16-bit length, high byte first: 300 is
            // sent as 01 2C.
            frame.push_back(static_cast<char>(0xFE));
            frame.push_back(static_cast<char>(n >> 8));
            frame.push_back(static_cast<char>(n & 0xFF));
        } else {
            // 0xFF is the mask bit with 127, announcing a 64-bit length, high byte first: 33 MiB
            // ends in 02 10 00 00.
            frame.push_back(static_cast<char>(0xFF));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.push_back(static_cast<char>((n >> shift) & 0xFF));
        }
        frame.append(4, '\0');
        return frame + payload;
    }
    // The payload is the code, high byte first, then the reason: 1000 becomes 03 E8. Control
    // frames may carry at most 125 bytes, so a reason must stay within 123 for the frame to be
    // legal.
    static std::string CloseFrame(uint16_t code, const std::string& reason = {})
    {
        std::string payload;
        payload.push_back(static_cast<char>(code >> 8));
        payload.push_back(static_cast<char>(code & 0xFF));
        return ClientFrame(0x88, payload + reason);
    }
    // The server's Close frame with that code.
    static std::string ServerClose(uint16_t code)
    {
        // Server frames are unmasked, and the length of 2 leaves no room for a reason: 1002 gives
        // 88 02 03 EA. A Close with a reason would not match.
        return std::string("\x88\x02", 2) + static_cast<char>(code >> 8) +
               static_cast<char>(code & 0xFF);
    }
    // Reads up to the blank line that ends the response head, then accepts only status 101. Frames
    // may be sent only after this returns true.
    static bool Upgraded(Wire& wire)
    {
        if (!wire.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n"))
            return false;
        const std::string head = wire.ReadUntil(
            [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
        return head.rfind("HTTP/1.1 101", 0) == 0;
    }
    static bool HoldsError(const std::string& answer, const std::string& key)
    {
        // Matches compact JSON with the closing quote, so a longer key that merely starts the same
        // does not count.
        return answer.find("\"error\":\"" + key + "\"") != std::string::npos;
    }
};

} // namespace

// Each pattern goes in as a text command, an MCP tool call and an HTTP POST, since each way has
// its own parsing in front of the same command.
TEST_F(PeerInputTablesTest, PeerRegularExpressionsNeverEndTheProcessByAnyWayIn)
{
    struct Pattern {
        const char* what;
        std::string text;
        bool refused; // answered "zovsrv.invalid_value"; otherwise either answer
    };
    // The first three are valid but costly, so accepting or refusing them both pass. The last asks
    // for 1000 x 1000 x 1000, a thousand million, copies of one letter.
    const Pattern patterns[] = {
        {"20,000 nested groups", std::string(20000, '(') + "a" + std::string(20000, ')'), false},
        {"a literal of 100,000 characters", std::string(100000, 'a'), false},
        {"catastrophic backtracking for a backtracking engine", "(a+)+$", false},
        {"no expression", "([a-", true},
        {"a repetition over the memory budget", "((a{1000}){1000}){1000}", true},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.what);
        // The pattern is pasted in without escaping, so a new row must not contain a quote or a
        // backslash.
        const std::string arguments = "{\"regex\":\"" + p.text + "\"}";
        std::vector<std::pair<const char*, std::string>> answers;
        {
            // The block closes this connection before ExpectAlive opens its own.
            RawPeer peer = Connect();
            ASSERT_TRUE(peer.SendText("post /logs/print_timers " + arguments));
            answers.emplace_back("text form", peer.ReadText(std::chrono::seconds(30)));
        }
        ExpectAlive(p.what);
        {
            RawPeer peer = Connect();
            // The two closing braces added after the arguments end params and then the request.
            ASSERT_TRUE(peer.Send(
                R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"print_timers",)"
                R"("arguments":)" +
                arguments + "}}"));
            answers.emplace_back("MCP tools/call", peer.ReadText(std::chrono::seconds(30)));
        }
        ExpectAlive(p.what);
        // Content-Length must equal the body's byte count, so it is taken from the string itself.
        answers.emplace_back(
            "HTTP POST", HttpExchange("POST /logs/print_timers HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length: " +
                                      std::to_string(arguments.size()) + "\r\n\r\n" + arguments));
        ExpectAlive(p.what);
        for (const auto& [way, answer] : answers) {
            SCOPED_TRACE(way);
            EXPECT_FALSE(answer.empty());
            // Searches for the bare key because the three ways wrap it differently; in an MCP
            // reply it sits in an escaped string, where HoldsError would not find it.
            const bool refused = answer.find("zovsrv.invalid_value") != std::string::npos;
            if (p.refused) {
                EXPECT_TRUE(refused) << answer.substr(0, 300);
            } else {
                // An accepted pattern is recognised by the word overflow in the answer.
                EXPECT_TRUE(refused || answer.find("overflow") != std::string::npos)
                    << answer.substr(0, 300);
            }
        }
    }
}

// Several messages go out in one write, and the answers must come back one by one in the same
// order.
TEST_F(PeerInputTablesTest, JsonRpcMessagesAreAnsweredInOrderWhateverSeparatesThem)
{
    // Built by count, because a "\0" literal converted to a string would come out empty.
    const std::string nul(1, '\0');
    auto ping = [](int id) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
    };
    // Without an id this is a notification, which gets no answer; the rows holding it list only
    // the request's.
    const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> answers; // a part of each answer, in order
    };
    // The comma after each id keeps 1 from matching 10 or 11. In the depth row 300 arrays sit
    // inside two objects, 302 levels in all, and every bracket is closed, so only the depth is at
    // fault.
    const Case cases[] = {
        {"two requests after a NUL", ping(1) + nul + ping(2), {"\"id\":1,", "\"id\":2,"}},
        {"two requests after a newline", ping(1) + "\n" + ping(2), {"\"id\":1,", "\"id\":2,"}},
        {"two requests after a space", ping(1) + " " + ping(2), {"\"id\":1,", "\"id\":2,"}},
        {"a notification, then a request, NUL-terminated",
         note + nul + ping(3) + nul,
         {"\"id\":3,"}},
        {"a notification, then a request, among blanks and NULs",
         note + "\n" + nul + " " + nul + ping(4) + "\r\n",
         {"\"id\":4,"}},
        // Answered -32700 with a null id, then the next message is read.
        {"a malformed request",
         R"({"jsonrpc":"2.0","id":2,"method":"ping",})" + ping(5),
         {"\"id\":null,\"error\":{\"code\":-32700", "\"id\":5,"}},
        {"a request deeper than the depth limit",
         R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"a":)" + std::string(300, '[') +
             std::string(300, ']') + "}}" + ping(7),
         {"\"id\":null,\"error\":{\"code\":-32700", "\"id\":7,"}},
        {"10 MB of text that does not parse",
         R"({"jsonrpc":"2.0","id":8,"x":)" + std::string(10 * 1000 * 1000, 'x') + "}" + ping(9),
         {"\"id\":null,\"error\":{\"code\":-32700", "\"id\":9,"}},
        // The empty batch as the first message.
        {"[] first", "[]", {"\"error\":{\"code\":-32600"}},
        // After JSON-RPC each message is read by its own kind: a text command
        // is answered as text.
        {"a text command after JSON-RPC",
         ping(10) + "\n" + "get /status/name" + nul + ping(11),
         {"\"id\":10,", "\"path\":\"/status/name\"", "\"id\":11,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawPeer peer = Connect();
            ASSERT_TRUE(peer.Send(c.bytes));
            for (const std::string& part : c.answers) {
                // One read per expected part, so an answer that is missing or out of order fails
                // at its own place. The long wait leaves time for the 10 MB row.
                const std::string answer = peer.ReadText(std::chrono::seconds(30));
                EXPECT_NE(answer.find(part), std::string::npos)
                    << "wanted " << part << " in " << answer.substr(0, 300);
                ExpectWellFormed(answer, c.what);
            }
            // A short silence shows that no extra answer follows, such as one to a notification.
            // Each row pays this wait.
            EXPECT_EQ(peer.ReadText(std::chrono::milliseconds(300)), "") << "nothing more";
        }
        ExpectAlive(c.what);
    }
}

TEST_F(PeerInputTablesTest, WebSocketFramesThatBreakTheRulesFailTheConnection)
{
    // A valid command placed behind a broken frame: an answer to it would show that the server
    // read on.
    const std::string text = ClientFrame(0x81, "get /status/name");
    struct Case {
        const char* what;
        std::string frames;
        uint16_t code; // of the server's Close
    };
    // By the WebSocket standard 1002 is a protocol error, 1007 data that does not fit its type and
    // 1009 a message too big. The large row sends two fragments of 33 MiB, 66 together, so neither
    // passes 64 MiB alone. In the split UTF-8 row E2 opens a three-byte character and could still
    // be completed; only the 28 of the next fragment proves it wrong.
    std::vector<Case> cases = {
        {"a continuation with no message in progress", ClientFrame(0x80, "x") + text, 1002},
        {"a new text frame inside a fragmented message",
         ClientFrame(0x01, "get /st") + ClientFrame(0x81, "get /status/name"), 1002},
        {"a new binary frame inside a fragmented message",
         ClientFrame(0x01, "get /st") + ClientFrame(0x82, "x"), 1002},
        {"a Ping without FIN", ClientFrame(0x09, "p") + text, 1002},
        {"a Close without FIN", ClientFrame(0x08, std::string("\x03\xe8", 2)), 1002},
        {"a fragmented message over 64 MiB",
         ClientFrame(0x01, std::string(33u << 20, 'a')) +
             ClientFrame(0x80, std::string(33u << 20, 'a')),
         1009},
        {"a text message that is not UTF-8", ClientFrame(0x81, "get /status/\xFF\xFE"), 1007},
        {"a fragmented text message that is not UTF-8",
         ClientFrame(0x01, "get /status/\xE2") + ClientFrame(0x80, "\x28"), 1007},
        {"a Close whose reason is not UTF-8", CloseFrame(1000, "bye\xC3"), 1007},
    };
    // 1004, 1005, 1006 and 1015 are reserved by the standard, 2999 lies in its unassigned range,
    // and 999 and 5000 fall outside the usable codes on either side.
    for (const uint16_t code : {999, 1004, 1005, 1006, 1015, 2999, 5000})
        cases.push_back({"a Close with a code no peer may send", CloseFrame(code), 1002});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.code));
        {
            Wire wire(mServer->GetPort());
            ASSERT_TRUE(Upgraded(wire));
            ASSERT_TRUE(wire.Send(c.frames));
            const std::string close = ServerClose(c.code);
            // Gathers bytes until the Close appears, so other frames may come before it. The
            // result is searched again because the read can also end without a match.
            const std::string got = wire.ReadUntil(
                [&](const std::string& bytes) { return bytes.find(close) != std::string::npos; });
            EXPECT_NE(got.find(close), std::string::npos) << "closed with " << c.code;
            // Matters for the rows that carry a complete get after the fault; its answer would
            // contain this path.
            EXPECT_EQ(got.find("\"path\":\"/status/name\""), std::string::npos)
                << "nothing behind the broken frame is read";
        }
        ExpectAlive(c.what);
    }

    // Codes a peer may send are echoed; a fragmented message within the
    // rules is read whole.
    for (const uint16_t code : {1000, 1001, 1003, 1007, 1011, 3000, 4999}) {
        SCOPED_TRACE(code);
        Wire wire(mServer->GetPort());
        ASSERT_TRUE(Upgraded(wire));
        // The reason is sent but not expected back: ServerClose describes a frame holding the code
        // alone.
        ASSERT_TRUE(wire.Send(CloseFrame(code, "fine")));
        const std::string close = ServerClose(code);
        EXPECT_NE(wire.ReadUntil([&](const std::string& bytes) {
                          return bytes.find(close) != std::string::npos;
                      })
                      .find(close),
                  std::string::npos);
    }
    Wire wire(mServer->GetPort());
    ASSERT_TRUE(Upgraded(wire));
    // Control frames may stand between fragments, so the Ping must not disturb the message, which
    // joins to "get /status/name". Its reply may arrive first, hence the search through everything
    // received.
    ASSERT_TRUE(wire.Send(ClientFrame(0x01, "get /st") + ClientFrame(0x89, "p") +
                          ClientFrame(0x80, "atus/name")));
    EXPECT_NE(wire.ReadUntil([](const std::string& bytes) {
                      return bytes.find("\"path\":\"/status/name\"") != std::string::npos;
                  })
                  .find("\"path\":\"/status/name\""),
              std::string::npos);
}

// Stores a known value first, then tries to overwrite it with each broken one by text command,
// HTTP PUT and WebSocket, reading it back after each attempt.
TEST_F(PeerInputTablesTest, ASetWhoseValueDoesNotParseStoresNothing)
{
    {
        RawPeer peer = Connect();
        ASSERT_TRUE(peer.SendText("set /status/test_name \"kept\""));
        // Waiting for the reply makes sure the value is stored before the first broken set is
        // sent.
        ASSERT_FALSE(peer.ReadText().empty());
    }
    // Every bracket is closed, so the nesting depth is the only reason to refuse it.
    const std::string deep = std::string(257, '[') + std::string(257, ']');
    struct Case {
        const char* what;
        std::string value;
    };
    const Case values[] = {
        {"257 levels", deep},
        {"an array cut short", "[1,"},
        {"an object cut short", "{\"a\":"},
        // A lead byte just before the end once took bytes past it.
        {"a lead byte before the end", "{\"a\":\"xxxx\xF2"},
    };
    // Reads on a fresh connection and compares the whole answer, so a value that was cleared, cut
    // short or replaced fails alike.
    auto expectKept = [this](const char* what) {
        RawPeer reader = Connect();
        ASSERT_TRUE(reader.SendText("get /status/test_name"));
        EXPECT_EQ(reader.ReadText(),
                  "{\"path\":\"/status/test_name\",\"data\":{\"value\":\"kept\"}}")
            << what;
    };
    for (const Case& v : values) {
        SCOPED_TRACE(v.what);
        {
            RawPeer peer = Connect();
            ASSERT_TRUE(peer.SendText("set /status/test_name " + v.value));
            EXPECT_TRUE(HoldsError(peer.ReadText(), "ntwk.parse_error"));
        }
        expectKept("text form");
        // The broken bytes go in the body unchanged, with their exact length, so the failure comes
        // from the value and not from a body cut short.
        const std::string put =
            HttpExchange("PUT /status/test_name HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(v.value.size()) + "\r\n\r\n" + v.value);
        EXPECT_TRUE(HoldsError(put, "ntwk.parse_error")) << put;
        expectKept("HTTP PUT");
        {
            Wire wire(mServer->GetPort());
            ASSERT_TRUE(Upgraded(wire));
            // As UTF-8 text, so that the WebSocket reader lets it through.
            const std::string value = ZovStringUtils::RepairUtf8(v.value);
            // Only the row with the F2 byte is changed by the repair, the others being plain
            // ASCII. It still lacks its closing quote and brace, so it must fail as JSON here too.
            ASSERT_TRUE(wire.Send(ClientFrame(0x81, "set /status/test_name " + value)));
            const std::string answer = wire.ReadUntil([](const std::string& bytes) {
                return bytes.find("ntwk.parse_error") != std::string::npos;
            });
            EXPECT_NE(answer.find("ntwk.parse_error"), std::string::npos) << answer;
        }
        expectKept("WebSocket");
        // Runs once per row, after all three ways have been tried.
        ExpectAlive(v.what);
    }
}
