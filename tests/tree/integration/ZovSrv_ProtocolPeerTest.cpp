// Hostile and odd peers of the object-tree server on a real port: WebSocket
// frames and handshakes a client must not send (or that only look like
// something else), and JSON-RPC envelopes, batches and tool arguments that do
// not fit. After each case a new connection proves the server still answers.

#include "tree/ToolTestSupport.h"

#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include "net/Ntwk_HTTP.h"
#include "net/integration/RawPeer.h"
#include "tree/integration/ServedTreeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace treetest;
using rawpeer::RawPeer;

namespace {

// Sends raw bytes to a served tree and compares what comes back, mostly byte for byte. Small
// builders make WebSocket frames, handshakes and JSON-RPC messages, including broken ones, and two
// tables of rows pair such input with the answer expected. Rows put a valid request right behind
// the odd bytes, so a server that skips, misreads or answers too much shows it in the next bytes
// read. The fixture adds a tool that echoes its arguments, which must stay uncalled until a call
// that fits its parameters is sent.
constexpr const char* kMask = "\x37\xfa\x21\x3d";

// A client frame: first byte, the length in its shortest form (or the
// 64-bit form when forced), the mask and the masked payload.
std::string ClientFrame(uint8_t first, const std::string& payload, bool masked = true)
{
    // The first byte is taken as given, flags and opcode together, so a caller can build illegal
    // ones: 0x81 is a final text frame, and 0xC1 is the same with RSV1 set.
    std::string out(1, static_cast<char>(first));
    const uint8_t maskBit = masked ? 0x80 : 0;
    const uint64_t n = payload.size();
    // Up to 125 the length shares a byte with the mask bit: "get /ping" has 9 bytes, which gives
    // 0x80 | 9 = 0x89. Longer payloads put 126 there and the length in two bytes, high byte first,
    // so a payload must stay below 65536 bytes.
    if (n <= 125) {
        out.push_back(static_cast<char>(maskBit | n));
    } else {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    if (!masked)
        return out + payload;
    // The key goes out before the payload, and payload byte i is XORed with key byte i % 4, so the
    // fifth byte uses the first key byte again.
    out.append(kMask, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(payload[i] ^ kMask[i % 4]));
    return out;
}

// The header of a masked text frame announcing n bytes in the 64-bit form.
std::string Announce64(uint64_t n)
{
    // 0xff is the mask bit plus 127, the mark for a 64-bit length.
    std::string out("\x81\xff", 2);
    // High byte first: 1 << 32 becomes 00 00 00 01 00 00 00 00.
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    // The mask is appended as a C string, which works because none of its four bytes is zero. No
    // payload follows, so whatever the caller appends stands where the announced payload would
    // begin.
    return out + kMask;
}

// Builds a handshake with a fixed key, so the accept value in the server's answer is fixed too and
// can be compared as text. An empty version leaves the version header out altogether.
std::string Upgrade(const std::string& version)
{
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!version.empty())
        request += "Sec-WebSocket-Version: " + version + "\r\n";
    return request + "\r\n";
}

const std::string kSwitching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The draft's own two-key example, with the origin and host given.
std::string HixieUpgrade(const std::string& origin, const std::string& host,
                         const std::string& key1 = "4 @1  46546xW%0l 1 5")
{
    // The eight bytes after the blank line belong to the handshake, as the third part of the
    // challenge. In each key header the digits form a number that is divided by the count of
    // spaces: the default key1 gives 4146546015 / 5 = 829309203.
    return "GET /demo HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: Upgrade\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
           "Upgrade: WebSocket\r\nSec-WebSocket-Key1: " +
           key1 + "\r\nOrigin: " + origin + "\r\n\r\n^n:ds[4U";
}

// Set-up builds the whole tree before serving it, so the tool is there from the first connection
// on. A test opens its own peers, and the inherited tear-down stops the server.
class ProtocolPeerTest : public zovtest::ServedTreeFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovThread::SetMainThread();
        mRoot->AddChild(mTools.get());
        mTools->AddCommand(mKinds);
        Serve(mRoot);
    }

    // A new connection is answered: the server lives and serves.
    void ExpectAlive()
    {
        // A fresh connection is used because the peer under test may have been closed by the
        // server, which must not affect others.
        RawPeer peer = Open();
        ASSERT_TRUE(peer.SendText("get /ping"));
        EXPECT_NE(peer.ReadText().find("\"data\":true"), std::string::npos) << "no answer";
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(true, true, true);
    std::shared_ptr<TestObject> mTools = Make<TestObject>("tools");
    // One parameter of each kind, with only "s" required, lets a row break one rule at a time. The
    // handler copies its arguments into the result and returns no error, so a call that runs shows
    // exactly what it was given.
    std::shared_ptr<ToolCommand> mKinds = Make<ToolCommand>(
        "kinds", "Every kind.",
        [](ZovSrv_ToolInfo& info) {
            info.AddStringParameter("s", true, "String.");
            info.AddIntParameter("i", false, "Integer.");
            info.AddBoolParameter("b", false, "Boolean.");
            info.AddEnumParameter("e", {"one", "two"}, false, "Choice.");
            info.AddStringArrayParameter("sa", false, "Strings.");
        },
        [](const ZovJsonValue& parameters, ZovJsonDocument& result) -> const char* {
            result.CopyFrom(parameters, result.GetAllocator());
            return nullptr;
        });
};

} // namespace

TEST_F(ProtocolPeerTest, WebSocketPeers)
{
    // A close frame: 0x88 is the final close opcode, 2 the payload length, and 0x03ea the status
    // code 1002, high byte first.
    const std::string protocolError("\x88\x02\x03\xea", 4); // Close 1002
    const std::string tooBig("\x88\x02\x03\xf1", 4);        // Close 1009
    // A text frame that would run if the bytes before it were skipped.
    const std::string smuggled = ClientFrame(0x81, "get /ping");
    // A refused version is answered with a complete, empty HTTP response, and the connection stays
    // open.
    const std::string version426 = "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
                                   "Content-Length: 0\r\n\r\n";
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n";
    // With closes set, the answer must be all that is written before the connection ends.
    // prefixOnly relaxes that to the start of the answer, for refusals whose remaining text is not
    // fixed here.
    struct Row {
        const char* label;
        std::string bytes;
        std::string answer; // what the server writes, exactly (or its start)
        bool closes;
        bool prefixOnly = false;
    };
    // The announced lengths cover values beyond 32 bits, one with the top bit set, which a signed
    // 64-bit number would read as negative, and 67108865, one byte over 64 MiB. In the last row
    // key1 holds the number 7 and two spaces, so the division leaves a remainder.
    const Row rows[] = {
        {"unmasked frame", Upgrade("13") + ClientFrame(0x81, "get /ping", false) + smuggled,
         kSwitching + protocolError, true},
        {"RSV1 without an extension", Upgrade("13") + ClientFrame(0xC1, "get /ping") + smuggled,
         kSwitching + protocolError, true},
        {"reserved data opcode", Upgrade("13") + ClientFrame(0x83, "get /ping") + smuggled,
         kSwitching + protocolError, true},
        {"reserved control opcode", Upgrade("13") + ClientFrame(0x8B, "") + smuggled,
         kSwitching + protocolError, true},
        {"2^32 bytes announced", Upgrade("13") + Announce64(1ull << 32) + smuggled,
         kSwitching + tooBig, true},
        {"2^63 bytes announced", Upgrade("13") + Announce64(1ull << 63) + smuggled,
         kSwitching + tooBig, true},
        {"64 MiB and one byte announced", Upgrade("13") + Announce64((64ull << 20) + 1) + smuggled,
         kSwitching + tooBig, true},
        {"ping, then close",
         Upgrade("13") + ClientFrame(0x89, "abc") + ClientFrame(0x88, std::string("\x03\xe8", 2)) +
             smuggled,
         kSwitching +
             "\x8a\x03"
             "abc" +
             std::string("\x88\x02\x03\xe8", 4),
         true},
        {"close with a reason",
         Upgrade("13") + ClientFrame(0x88, std::string("\x03\xe9"
                                                       "bye",
                                                       5)),
         kSwitching + std::string("\x88\x02\x03\xe9", 4), true},
        {"version 8", Upgrade("8"), version426, false},
        {"no version", Upgrade(""), version426, false},
        {"hixie-76 from a foreign origin", HixieUpgrade("https://evil.example", "127.0.0.1"),
         forbidden, true, true},
        {"hixie-76 for a foreign host", HixieUpgrade("http://localhost", "evil.example"), forbidden,
         true, true},
        {"hixie-76 with a key that has a remainder",
         HixieUpgrade("http://localhost", "127.0.0.1", "7  "), Ntwk::HTTPClosingAnswer(400), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Cleared for each row, so the warning count at the end of the loop belongs to this row
        // alone.
        mLog.Clear();
        RawPeer peer = Open();
        ::testing::internal::CaptureStderr();
        // Handshake, bad frame and the frame behind it go out in one write, so the server may
        // already hold the later bytes when it has to refuse the earlier ones.
        ASSERT_TRUE(peer.Send(row.bytes));
        if (row.closes) {
            bool closed = false;
            // Reading on to the close also catches extra output: an answer to the trailing ping
            // would make the text longer than expected.
            const std::string answer = peer.ReadUntilClose(closed);
            EXPECT_TRUE(closed);
            if (row.prefixOnly)
                EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << answer;
            else
                EXPECT_EQ(answer, row.answer);
        } else {
            // Reads exactly the expected number of bytes, since waiting for a close would not end
            // here and the next answer must start cleanly.
            EXPECT_EQ(peer.ReadBytes(row.answer.size()), row.answer);
            // Still a plain connection, read as before.
            ASSERT_TRUE(peer.SendText("get /ping"));
            EXPECT_NE(peer.ReadText().find("\"data\":true"), std::string::npos);
        }
        ExpectAlive();
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("handshake"), std::string::npos);
        // A peer can cause at most one such warning per connection.
        EXPECT_LE(mLog.Count("invalid Sec-WebSocket-Key1/Key2"), 1);
    }
    EXPECT_TRUE(mKinds->mReceived.empty()) << "a smuggled frame ran";
}

TEST_F(ProtocolPeerTest, WebSocketTextsThatOnlyBeginLikeATagAreText)
{
    RawPeer peer = Open();
    ASSERT_TRUE(peer.Send(Upgrade("13")));
    ASSERT_EQ(peer.ReadBytes(kSwitching.size()), kSwitching);
    // Each is a text command to the server (and a bad one), answered as text
    // like the ping behind it.
    const auto readText = [&peer] {
        // Server frames carry no mask, so the header is two bytes as long as the payload is at
        // most 125 bytes. A wrong first byte is returned as text, which then shows up in the
        // failed expectation.
        const std::string head = peer.ReadBytes(2);
        if (head.size() != 2 || head[0] != '\x81')
            return "bad frame: " + head;
        return peer.ReadBytes(static_cast<uint8_t>(head[1]) & 0x7F);
    };
    for (const char* text : {"U", "UB", "UBJ"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(peer.Send(ClientFrame(0x81, text) + ClientFrame(0x81, "get /ping")));
        // C++ does not fix which of the two reads runs first, so the checks below search the
        // joined text and do not depend on the order.
        const std::string both = readText() + "|" + readText();
        EXPECT_NE(both.find("\"error\":\"ntwk.parse_error\""), std::string::npos) << both;
        EXPECT_NE(both.find("\"data\":true"), std::string::npos) << both;
    }
}

TEST_F(ProtocolPeerTest, HixieHandshakeStaysForALocalPage)
{
    RawPeer peer = Open();
    ASSERT_TRUE(peer.Send(HixieUpgrade("http://localhost", "127.0.0.1")));
    // The last 16 bytes are the MD5 digest over both key numbers and the eight body bytes. The
    // location ends in "/", although the request asked for "/demo".
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Origin: http://localhost\r\n"
                              "Sec-WebSocket-Location: ws://127.0.0.1/\r\n\r\n8jKS'y:G*Co,Wxa-";
    EXPECT_EQ(peer.ReadBytes(reply.size()), reply);
    // In this older framing a text runs from a 0x00 byte to a 0xff byte. The length 11 is given
    // because the leading zero would otherwise end the string: 1 + 9 + 1 bytes.
    ASSERT_TRUE(peer.Send(std::string("\x00get /ping\xff", 11)));
    const std::string frame = peer.ReadBytes(1);
    EXPECT_EQ(frame, std::string(1, '\0'));
    std::string text;
    // There is no length to read, so bytes are taken one at a time up to 0xff, which cannot occur
    // in UTF-8 text. An empty read ends the loop too.
    for (std::string c = peer.ReadBytes(1); !c.empty() && c[0] != '\xff'; c = peer.ReadBytes(1))
        text += c;
    EXPECT_NE(text.find("\"data\":true"), std::string::npos) << text;
}

TEST_F(ProtocolPeerTest, JsonRpcPeers)
{
    // The probe follows the messages of every row. Its id is a string that no row uses, so its
    // answer cannot be mistaken for another.
    const std::string probe = R"({"jsonrpc":"2.0","id":"probe","method":"ping"})";
    const std::string probed = R"({"jsonrpc":"2.0","id":"probe","result":{}})";
    // The problem text is pasted into a JSON string as it is, so quotes in it must already be
    // escaped by the caller.
    const auto invalidParams = [](int id, const std::string& problem) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"error":{"code":-32602,"message":"Invalid params: )" + problem + "\"}}";
    };
    // The arguments are raw JSON text, which lets a row pass an array or a number where an object
    // belongs.
    const auto call = [](int id, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"kinds","arguments":)" + arguments + "}}";
    };
    struct Row {
        const char* label;
        std::string messages;             // sent in one write, after a first ping
        std::vector<std::string> answers; // before the probe's answer
    };
    // An empty answer list means that the server must stay silent, as it does for notifications,
    // even one whose arguments do not fit. The id 9007199254740993 is 2^53 + 1, which a double
    // would round to ...992, and the id with an escaped quote and a brace must not be taken for
    // the end of its message.
    const Row rows[] = {
        {"batch",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
         {R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":2,"result":{}}])"}},
        {"empty batch",
         "[]",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: empty batch"}})"}},
        {"batch of notifications", R"([{"jsonrpc":"2.0","method":"ping"}])", {}},
        {"notification", R"({"jsonrpc":"2.0","method":"ping"})", {}},
        {"notification of a call that does not fit",
         R"({"jsonrpc":"2.0","method":"tools/call",)"
         R"("params":{"name":"kinds","arguments":[]}})",
         {}},
        {"jsonrpc 1.0",
         R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":)"
          R"("Invalid Request: \"jsonrpc\" must be \"2.0\""}})"}},
        {"ids as sent",
         R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})"
         R"({"jsonrpc":"2.0","id":"a\"}b","method":"ping"})",
         {R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})",
          R"({"jsonrpc":"2.0","id":"a\"}b","result":{}})"}},
        {"arguments not an object",
         call(4, "[1]"),
         {invalidParams(4, R"(\"arguments\" must be an object)")}},
        {"required parameter missing",
         call(5, R"({"i":1})"),
         {invalidParams(5, R"(missing required parameter \"s\")")}},
        {"wrong kind",
         call(6, R"({"s":"x","i":"1"})"),
         {invalidParams(6, R"(\"i\" must be an integer)")}},
        {"value outside the enum",
         call(7, R"({"s":"x","e":"three"})"),
         {invalidParams(7, R"(\"e\" must be one of \"one\", \"two\")")}},
        {"batch of calls that do not fit",
         "[" + call(8, "7") + "," + call(9, R"({"s":"x","b":0})") + "]",
         {"[" + invalidParams(8, R"(\"arguments\" must be an object)") + "," +
          invalidParams(9, R"(\"b\" must be a boolean)") + "]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RawPeer peer = Open();
        ASSERT_TRUE(peer.Send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"));
        EXPECT_EQ(peer.ReadText(), R"({"jsonrpc":"2.0","id":0,"result":{}})");
        // No separator is put between the messages or before the probe, so the server has to find
        // where each JSON text ends.
        ASSERT_TRUE(peer.Send(row.messages + probe));
        for (const std::string& answer : row.answers)
            EXPECT_EQ(peer.ReadText(), answer);
        // An unwanted answer to a notification would be read here in place of the probe's.
        EXPECT_EQ(peer.ReadText(), probed) << "nothing else before the probe's answer";
        ExpectAlive();
    }
    EXPECT_TRUE(mKinds->mReceived.empty()) << "a call that did not fit ran";

    // A call that fits runs.
    RawPeer peer = Open();
    // The optional "i" and "b" are left out, and the echo shows that nothing is filled in for
    // them.
    ASSERT_TRUE(peer.Send(call(10, R"({"s":"x","e":"two","sa":["a"]})")));
    // The tool's result travels as text inside the reply, so its JSON is escaped once more.
    EXPECT_EQ(peer.ReadText(),
              R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":)"
              R"("{\"s\":\"x\",\"e\":\"two\",\"sa\":[\"a\"]}"}]}})");
}

TEST_F(ProtocolPeerTest, EveryToolOfTheBuiltInTreeHasANameAndAnObjectSchema)
{
    RawPeer peer = Open();
    ASSERT_TRUE(peer.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    const std::string text = peer.ReadText();
    const ZovJsonDocumentPtr reply = Parse(text);
    ASSERT_TRUE(reply && reply->IsObject() && reply->HasMember("result")) << text;
    // This refers into the parsed reply, which has to stay alive while the tools are read.
    const ZovJsonValue& tools = (*reply)["result"]["tools"];
    ASSERT_TRUE(tools.IsArray()) << text;
    std::vector<std::string> names;
    for (const ZovJsonValue& tool : tools.GetArray()) {
        // Assertions rather than expectations, since the lines after them read these members as a
        // string and an object.
        ASSERT_TRUE(tool.HasMember("name") && tool["name"].IsString()) << Json(tool);
        EXPECT_GT(tool["name"].GetStringLength(), 0u) << Json(tool);
        ASSERT_TRUE(tool.HasMember("inputSchema") && tool["inputSchema"].IsObject()) << Json(tool);
        EXPECT_EQ(Json(tool["inputSchema"]["type"]), "\"object\"") << Json(tool);
        names.emplace_back(tool["name"].GetString());
    }
    // The fixture adds only "kinds", so this name must come from the tree's built-in commands;
    // finding both shows that one list covers the two sources.
    EXPECT_NE(std::find(names.begin(), names.end(), "reload_config"), names.end()) << text;
    EXPECT_NE(std::find(names.begin(), names.end(), "kinds"), names.end()) << text;
}
