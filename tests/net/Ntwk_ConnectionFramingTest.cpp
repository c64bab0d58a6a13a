// Framing recognition on a connection without a socket: received bytes are
// fed to DataReceived directly, whole, split at every byte boundary and byte
// by byte, and what the owner is handed is compared.

#include "net/ConnectionRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using conntest::ConnectionRecorder;
using conntest::Frame;
using conntest::Nul;

namespace {

class ConnectionFramingTest : public zovtest::MainLoopFixture {
protected:
    std::shared_ptr<ConnectionRecorder> Connected()
    {
        auto connection = ConnectionRecorder::Make();
        connection->HandleConnectionMade();
        mConnections.push_back(connection);
        return connection;
    }

    void TearDown() override
    {
        for (auto& c : mConnections)
            c->Disconnect();
        mConnections.clear();
        zovtest::MainLoopFixture::TearDown();
    }

    // Feeds the reads, then lets posted deliveries (HTTP) reach the owner.
    std::vector<std::string> Feed(const std::shared_ptr<ConnectionRecorder>& c,
                                  const std::vector<std::string>& reads, size_t expected)
    {
        for (const std::string& read : reads)
            c->DataReceived(read.data(), read.size());
        RunMainUntil([&] { return c->Deliveries().size() >= expected; }, std::chrono::seconds(5));
        DrainMainLoop();
        return c->Deliveries();
    }

    std::vector<std::shared_ptr<ConnectionRecorder>> mConnections;
};

struct SniffCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> deliveries;
    int32_t typeAfter;
};

std::vector<SniffCase> SniffCases()
{
    const std::string jsonFrame = Frame("JSON", Nul(R"({"url":"/a"})"));
    const std::string ubjsFrame = Frame("UBJS", std::string("{i\x03urlSi\x02/a}", 13));
    const std::string emptyFrame = Frame("JSON", "");
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string get = "GET /a?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string post =
        "POST /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n\r\n{\"k\":1}";
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return {
        {"text", Nul("get /a"), {"T:" + Nul("get /a")}, Ntwk_Connection::eType_Sniffing},
        {"json frame", jsonFrame, {"T:" + jsonFrame}, Ntwk_Connection::eType_Sniffing},
        {"ubjson frame", ubjsFrame, {"T:" + ubjsFrame}, Ntwk_Connection::eType_Sniffing},
        {"empty frame", emptyFrame, {"T:" + emptyFrame}, Ntwk_Connection::eType_Sniffing},
        {"u then x", Nul("UX"), {"T:" + Nul("UX")}, Ntwk_Connection::eType_Sniffing},
        {"json-rpc",
         rpc,
         {R"(J:{"jsonrpc":"2.0","id":1,"method":"ping"})"},
         Ntwk_Connection::eType_JsonRpc},
        {"json-rpc after blanks",
         "\r\n " + rpc,
         {R"(J:{"jsonrpc":"2.0","id":1,"method":"ping"})"},
         Ntwk_Connection::eType_JsonRpc},
        {"json-rpc with braces in strings",
         R"({"jsonrpc":"2.0","method":"a}\"{"})",
         {R"(J:{"jsonrpc":"2.0","method":"a}\"{"})"},
         Ntwk_Connection::eType_JsonRpc},
        // A batch is one message, the empty batch too once the connection
        // speaks JSON-RPC.
        {"json-rpc batch",
         "[" + rpc + "," + rpc + "]",
         {"J:[" + rpc + "," + rpc + "]"},
         Ntwk_Connection::eType_JsonRpc},
        {"json-rpc then batches",
         rpc + " [] [" + rpc + "]",
         {"J:" + rpc, "J:[]", "J:[" + rpc + "]"},
         Ntwk_Connection::eType_JsonRpc},
        // NUL bytes and white space between JSON-RPC messages are passed over.
        {"json-rpc separated by nul, newline and space",
         rpc + std::string("\0", 1) + R"({"jsonrpc":"2.0","method":"note"})" + "\n" +
             std::string("\0 \0", 3) + rpc + " " + std::string("\0", 1),
         {"J:" + rpc, R"(J:{"jsonrpc":"2.0","method":"note"})", "J:" + rpc},
         Ntwk_Connection::eType_JsonRpc},
        // The empty batch as the first message, and a first message meant as
        // JSON-RPC that does not parse, are JSON-RPC (answered -32600, -32700).
        {"empty batch first", "[ ]", {"J:[]"}, Ntwk_Connection::eType_JsonRpc},
        {"malformed json-rpc first",
         R"({"jsonrpc":"2.0","id":2,"method":"ping",})" + rpc,
         {"J:unreadable", "J:" + rpc},
         Ntwk_Connection::eType_JsonRpc},
        // After JSON-RPC each message is recognised anew: a text command is
        // read as text.
        {"text after json-rpc",
         rpc + "\n" + Nul("get /a") + rpc,
         {"J:" + rpc, "T:" + Nul("get /a"), "J:" + rpc},
         Ntwk_Connection::eType_JsonRpc},
        {"array text", Nul("[1,[2]]"), {"T:" + Nul("[1,[2]]")}, Ntwk_Connection::eType_Sniffing},
        {"http get", get, {"H:GET /a?x=1 "}, Ntwk_Connection::eType_HTTP},
        {"http post", post, {"H:POST /b {\"k\":1}"}, Ntwk_Connection::eType_HTTP},
        // The word alone does not make JSON-RPC, inside or outside an object.
        {"text naming jsonrpc",
         Nul("say jsonrpc"),
         {"T:" + Nul("say jsonrpc")},
         Ntwk_Connection::eType_Sniffing},
        {"object text naming jsonrpc",
         Nul(R"({"say":"jsonrpc"})"),
         {"T:" + Nul(R"({"say":"jsonrpc"})")},
         Ntwk_Connection::eType_Sniffing},
        {"text then text naming jsonrpc",
         Nul("a") + Nul("b jsonrpc"),
         {"T:" + Nul("a"), "T:" + Nul("b jsonrpc")},
         Ntwk_Connection::eType_Sniffing},
        {"object text",
         Nul(R"({"url":"/a","cmd":"get"} tail)"),
         {"T:" + Nul(R"({"url":"/a","cmd":"get"} tail)")},
         Ntwk_Connection::eType_Sniffing},
        // Each message is recognised anew, and a later message's content does
        // not change how an earlier one is read.
        {"mixed",
         Nul("one") + jsonFrame + Nul("two") + ubjsFrame + rpc,
         {"T:" + Nul("one"), "T:" + jsonFrame, "T:" + Nul("two"), "T:" + ubjsFrame,
          R"(J:{"jsonrpc":"2.0","id":1,"method":"ping"})"},
         Ntwk_Connection::eType_JsonRpc},
        // An upgrade and the first WebSocket frame in one read: each is read
        // by its own reader.
        {"websocket upgrade then frame",
         upgrade + std::string("\x81\x82\0\0\0\0hi", 8),
         {"T:" + Nul("hi")},
         Ntwk_Connection::eType_WebSocket},
        {"frame after http",
         get + jsonFrame,
         {"T:" + jsonFrame, "H:GET /a?x=1 "},
         Ntwk_Connection::eType_HTTP},
    };
}

TEST_F(ConnectionFramingTest, EveryFramingIsReadWholeSplitAnywhereAndByteByByte)
{
    for (const SniffCase& sniff : SniffCases()) {
        SCOPED_TRACE(sniff.name);
        const size_t n = sniff.bytes.size();
        std::vector<std::vector<std::string>> feeds = {{sniff.bytes}};
        for (size_t k = 1; k < n; ++k)
            feeds.push_back({sniff.bytes.substr(0, k), sniff.bytes.substr(k)});
        std::vector<std::string> single;
        for (char b : sniff.bytes)
            single.emplace_back(1, b);
        feeds.push_back(single);

        for (size_t f = 0; f < feeds.size(); ++f) {
            SCOPED_TRACE(f == 0                  ? "whole"
                         : f + 1 == feeds.size() ? "bytewise"
                                                 : "split at " + std::to_string(f));
            auto c = Connected();
            EXPECT_EQ(Feed(c, feeds[f], sniff.deliveries.size()), sniff.deliveries);
            EXPECT_EQ(c->GetPendingBytes(), 0u);
            EXPECT_EQ(c->GetType(), sniff.typeAfter);
            if (HasFailure())
                return;
        }
    }
}

TEST_F(ConnectionFramingTest, IncompleteMessagesAreHeldUntilTheyComplete)
{
    struct Held {
        const char* name;
        std::string first;
        std::string second;
        std::vector<std::string> deliveries;
    };
    const std::vector<Held> cases = {
        {"two texts, second cut", Nul("a") + "b", Nul("c"), {"T:" + Nul("a"), "T:" + Nul("bc")}},
        {"ub then js",
         "UB",
         Frame("JSON", "x").replace(0, 4, "UBJS").substr(2),
         {"T:" + Frame("UBJS", "x")}},
        {"ge then request", "GE", "T / HTTP/1.1\r\nHost: localhost\r\n\r\n", {"H:GET / "}},
        {"blanks then json-rpc", "\n", R"({"jsonrpc":"2.0"})", {R"(J:{"jsonrpc":"2.0"})"}},
    };
    for (const Held& held : cases) {
        SCOPED_TRACE(held.name);
        auto c = Connected();
        c->DataReceived(held.first.data(), held.first.size());
        EXPECT_LT(c->Deliveries().size(), held.deliveries.size());
        EXPECT_GT(c->GetPendingBytes(), 0u);
        EXPECT_EQ(Feed(c, {held.second}, held.deliveries.size()), held.deliveries);
        EXPECT_EQ(c->GetPendingBytes(), 0u);
    }
}

TEST_F(ConnectionFramingTest, JsonRpcConnectionsCountBraces)
{
    // Two objects in one read; the second candidate begins with the newline.
    auto two = Connected();
    const std::string both = R"({"jsonrpc":"2.0","id":1})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":2})";
    EXPECT_EQ(Feed(two, {both}, 2), (std::vector<std::string>{R"(J:{"jsonrpc":"2.0","id":1})",
                                                              R"(J:{"jsonrpc":"2.0","id":2})"}));

    // "{" and later "}" on a JSON-RPC connection: one document, after the
    // second read.
    auto split = Connected();
    split->SetType(Ntwk_Connection::eType_JsonRpc);
    split->DataReceived("{", 1);
    EXPECT_TRUE(split->Deliveries().empty());
    EXPECT_EQ(Feed(split, {"}"}, 1), std::vector<std::string>{"J:{}"});

    // Text that does not parse is delivered as a document holding its parse
    // error (answered -32700) and logged; what follows gets through.
    zovtest::LogCapture log(eZovLog_Severity_Info);
    auto bad = Connected();
    bad->SetType(Ntwk_Connection::eType_JsonRpc);
    EXPECT_EQ(Feed(bad, {R"({"a":1,} {"jsonrpc":"2.0"})"}, 2),
              (std::vector<std::string>{"J:unreadable", R"(J:{"jsonrpc":"2.0"})"}));
    EXPECT_TRUE(log.Contains("got 8 bytes of JSON-RPC text that do not parse"));
    EXPECT_EQ(bad->GetPendingBytes(), 0u);

    // A status line at the start of an HTTP response turns the connection to
    // JSON-RPC reading.
    auto response = Connected();
    response->DataReceived("HTTP", 4);
    EXPECT_EQ(response->GetType(), Ntwk_Connection::eType_HTTPResponse);
    response->DataReceived("{}", 2);
    EXPECT_EQ(response->GetType(), Ntwk_Connection::eType_JsonRpc);
}

TEST_F(ConnectionFramingTest, HeldBytesAreCappedPerConnection)
{
    zovtest::LogCapture log(eZovLog_Severity_Error);
    struct Case {
        const char* name;
        int32_t type;
        std::string head;
        char fill;
        uint64_t limit;
    };
    const std::vector<Case> cases = {
        {"text without NUL", Ntwk_Connection::eType_Sniffing, "", 'a', 1 << 20},
        {"object that never closes", Ntwk_Connection::eType_JsonRpc, "{\"", 'b', 1 << 20},
    };
    const std::string chunk(Ntwk_Connection::kReadBufferSize, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = Connected();
        connection->SetType(c.type);
        connection->SetMaxHeldBytes(c.limit);
        connection->DataReceived(c.head.data(), c.head.size());
        std::string fill(Ntwk_Connection::kReadBufferSize, c.fill);
        uint64_t fed = c.head.size();
        while (connection->IsConnected() && fed <= c.limit + chunk.size()) {
            connection->DataReceived(fill.data(), fill.size());
            fed += fill.size();
        }
        EXPECT_FALSE(connection->IsConnected());
        EXPECT_GT(fed, c.limit);
        EXPECT_EQ(connection->Events(), "ML");
        EXPECT_EQ(connection->GetPendingBytes(), 0u);
        EXPECT_TRUE(connection->Deliveries().empty());
    }

    // A frame that announces more than the cap is refused at its header.
    auto huge = Connected();
    const std::string header = Frame("UBJS", "").substr(0, 4) + std::string("\xff\xff\xff\x7f", 4);
    huge->DataReceived(header.data(), header.size());
    EXPECT_EQ(huge->Events(), "ML");
    EXPECT_EQ(huge->GetPendingBytes(), 0u);
    EXPECT_TRUE(log.Contains("a frame of 2147483655 bytes is over the limit"));

    // The default cap is 64 MiB: a frame of exactly that size is waited for,
    // one byte more is refused.
    for (uint64_t size : {Ntwk_Connection::kMaxHeldBytes, Ntwk_Connection::kMaxHeldBytes + 1}) {
        auto edge = Connected();
        std::string head = "JSON";
        const auto body = static_cast<uint32_t>(size - 8);
        for (int shift = 0; shift < 32; shift += 8)
            head += static_cast<char>((body >> shift) & 0xFF);
        edge->DataReceived(head.data(), head.size());
        EXPECT_EQ(edge->IsConnected(), size == Ntwk_Connection::kMaxHeldBytes) << size;
    }

    // A large frame under the cap still arrives, read by read.
    auto large = Connected();
    const std::string frame = Frame("UBJS", std::string(1 << 20, 'z'));
    for (size_t at = 0; at < frame.size(); at += Ntwk_Connection::kReadBufferSize)
        large->DataReceived(frame.data() + at,
                            std::min<size_t>(Ntwk_Connection::kReadBufferSize, frame.size() - at));
    ASSERT_EQ(large->Deliveries().size(), 1u);
    EXPECT_EQ(large->Deliveries()[0].size(), frame.size() + 2);
    EXPECT_TRUE(large->IsConnected());
}

} // namespace
