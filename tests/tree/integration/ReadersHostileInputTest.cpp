// Hostile bytes against a real object-tree server over TCP: UBJSON frames
// whose lengths nest, text commands, frames, HTTP requests and JSON-RPC
// messages carrying bytes that are not UTF-8, and values that would store
// them. Every answer is UTF-8 and well-formed JSON, and after each case the
// server still answers a get on a fresh connection.

#include "tree/integration/HostileReaderFixture.h"

using namespace hostile;

namespace {

using ReadersHostileInputTest = HostileReaderFixture;

} // namespace

TEST_F(ReadersHostileInputTest, MessagesNeverEndTheProcessAndAnswersStayUtf8)
{
    auto chain = [](std::string head, char marker) { return head + std::string(45000, marker); };
    const std::string badData = "\xFF\xFEtext\xC3";
    struct Case {
        const char* what;
        std::string bytes;
        bool answered; // a text answer is due
        bool repaired; // and it carries U+FFFD in place of the broken bytes
    };
    const Case cases[] = {
        // Lengths whose markers are not integers nested without bound.
        {"UBJS frame of 45 KB of string markers", Frame(Ntwk::kUBJSONTag, chain("", 'S')), false,
         false},
        {"UBJS frame: a key length of 45 KB of string markers",
         Frame(Ntwk::kUBJSONTag, chain("{", 'S')), false, false},
        {"UBJS frame: a count of 45 KB of high-precision markers",
         Frame(Ntwk::kUBJSONTag, chain("[#", 'H')), false, false},
        {"UBJS frame: a dimension of 45 KB of string markers",
         Frame(Ntwk::kUBJSONTag, chain(std::string("[$i@\x01", 5), 'S')), false, false},
        // Bytes that are not UTF-8 where answers echo them.
        {"text command path", "get /status/\xFF\xFE" + std::string(1, '\0'), true, true},
        {"text command query key and value",
         "get /status/name?k\xFF=v\xC3&x=\xE2\x82" + std::string(1, '\0'), true, true},
        {"text command func_id", "get /status/name?func_id=\xED\xA0\x80" + std::string(1, '\0'),
         true, true},
        {"UBJS frame url", UbjsonMessage("get", "/status/\xC0\xAF", nullptr), true, true},
        {"JSON frame url", Frame(Ntwk::kJSONTag, "{\"cmd\":\"get\",\"url\":\"/status/\xFF\"}"),
         false, false},
        {"JSON-RPC jsonrpc, id and method",
         "{\"jsonrpc\":\"2.0\xFF\",\"id\":\"\xFE\",\"method\":\"pi\xC3ng\"}", true, true},
        {"JSON-RPC tool name",
         "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":"
         "\"get\xF4\x90\x80\x80\"}}",
         true, false},
        // Values that would store them.
        {"text set of a quoted string",
         "set /status/test_name \"" + badData + "\"" + std::string(1, '\0'), true, true},
        {"text set of an object",
         "set /status/test_error_details {\"a\":\"" + badData + "\"}" + std::string(1, '\0'), true,
         false},
        {"UBJS frame set of a string", UbjsonMessage("set", "/status/test_error", &badData), true,
         true},
        // Numbers beyond the double range.
        {"text set of a number past the double range",
         "set /status/test_error_details {\"a\":1.8e308}" + std::string(1, '\0'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawPeer peer = Connect();
            ASSERT_TRUE(peer.Connected());
            ASSERT_TRUE(peer.Send(c.bytes));
            // Whatever comes back is read until the peer falls silent.
            std::vector<std::string> answers;
            for (std::string a = peer.ReadText(std::chrono::milliseconds(c.answered ? 5000 : 500));
                 !a.empty(); a = peer.ReadText(std::chrono::milliseconds(500)))
                answers.push_back(a);
            if (c.answered) {
                EXPECT_FALSE(answers.empty());
            }
            bool repaired = false;
            for (const std::string& a : answers) {
                ExpectWellFormed(a, c.what);
                repaired |= a.find(kReplacement) != std::string::npos;
            }
            if (c.repaired) {
                EXPECT_TRUE(repaired) << (answers.empty() ? std::string() : answers.front());
            }
        }
        ExpectAlive(c.what);
        // What a case stored never breaks the status object for anyone.
        RawPeer reader = Connect();
        ASSERT_TRUE(reader.SendText("get /status"));
        ExpectWellFormed(reader.ReadText(), c.what);
    }
}

TEST_F(ReadersHostileInputTest, HttpRequestTargetsThatAreNotUtf8AreAnsweredInUtf8)
{
    const char* targets[] = {"/status/\xFF\xFE", "/status/name?func_id=\xC3", "/st\xE0\x80tus"};
    for (const char* target : targets) {
        SCOPED_TRACE(testing::PrintToString(std::string(target)));
        const std::string answer =
            HttpExchange(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << answer;
        const size_t head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        const std::string body = answer.substr(head + 4);
        ExpectWellFormed(body, target);
        ExpectAlive(target);
    }
}

TEST_F(ReadersHostileInputTest, WebSocketTextMessageCarryingNestedLengthsIsOnlyARefusedFrame)
{
    Wire wire(mServer->GetPort());
    ASSERT_TRUE(wire.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n"));
    const std::string head = wire.ReadUntil(
        [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
    ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 101") << head;

    // Masked text frames (a zero mask leaves the payload as it is).
    auto textFrame = [](const std::string& payload) {
        std::string frame = "\x81";
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(0x80 | payload.size()));
        } else {
            frame.push_back(static_cast<char>(0xFE)); // a 16-bit length follows
            frame.push_back(static_cast<char>(payload.size() >> 8));
            frame.push_back(static_cast<char>(payload.size() & 0xff));
        }
        frame.append(4, '\0');
        return frame + payload;
    };
    ASSERT_TRUE(wire.Send(textFrame(Frame(Ntwk::kUBJSONTag, std::string(45000, 'S')))));
    // The message behind it on the same connection is still read and answered.
    ASSERT_TRUE(wire.Send(textFrame("get /status/name")));
    const std::string answer = wire.ReadUntil([](const std::string& bytes) {
        return bytes.find("\"path\":\"/status/name\"") != std::string::npos;
    });
    EXPECT_NE(answer.find("\"path\":\"/status/name\""), std::string::npos) << answer;
    ExpectAlive("WebSocket text message of a UBJS frame of 45 KB of string markers");
}

TEST_F(ReadersHostileInputTest, StoredBytesThatAreNotUtf8ReadBackRepaired)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("set /status/test_name \"a\xFF\"b\""));
    ASSERT_FALSE(peer.ReadText().empty());
    ASSERT_TRUE(peer.SendText("get /status/test_name"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/status/test_name\",\"data\":{\"value\":\"a" +
                                   kReplacement + "\\\"b\"}}");

    // A UBJSON peer's string is kept as sent and written out repaired.
    const std::string raw = "c\xC3";
    ASSERT_TRUE(peer.Send(UbjsonMessage("set", "/status/test_name", &raw)));
    ASSERT_FALSE(peer.ReadText().empty());
    ASSERT_TRUE(peer.SendText("get /status/test_name"));
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/status/test_name\",\"data\":{\"value\":\"c" + kReplacement + "\"}}");
}
