// Real clients against real connections: curl and the npm WebSocket client
// (tests/peers/ws) talk to Ntwk_Connection objects that a TCP server of the
// test adopted, so the HTTP and WebSocket readers run inside the framing
// recognition, on the "Socket" thread, with refusals closed from the main
// context.

#include "net/ConnectionPeers.h"
#include "net/ConnectionRecorder.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

using namespace conntest;

namespace {

using nettest::PeerRun;
using nettest::SpawnPeer;

class HTTPPeerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        Ntwk_Connection::InitContexts();
        mServer = std::make_unique<TcpServer>();
    }
    void TearDown() override
    {
        mServer.reset();
        zovtest::MainLoopFixture::TearDown();
    }

    // Runs the main loop until the peer ended; each turn, a connection that
    // received a message and was not answered yet gets `reply`.
    PeerRun Serve(std::future<PeerRun>& peer, const std::string& reply)
    {
        size_t answered = 0;
        RunMainUntil([&] {
            const auto accepted = mServer->Accepted();
            for (size_t i = answered; i < accepted.size(); ++i) {
                if (accepted[i]->Deliveries().empty())
                    break;
                accepted[i]->SendResponse(Stream(reply + std::string(1, '\0')), 200);
                answered = i + 1;
            }
            return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        return peer.get();
    }

    std::string Url(const std::string& scheme, const std::string& path) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(mServer->Port()) + path;
    }

    std::unique_ptr<TcpServer> mServer;
};

TEST_F(HTTPPeerTest, CurlGetsTheReplyAsAnHTTPResponse)
{
    auto peer =
        SpawnPeer("curl -s -m 10 -w ' %{http_code}' '" + Url("http", "/auth/apps?x=1") + "'");
    const PeerRun run = Serve(peer, R"({"ok":true})");
    EXPECT_EQ(run.output, R"({"ok":true} 200)");
    ASSERT_EQ(mServer->Accepted().size(), 1u);
    EXPECT_EQ(mServer->Accepted()[0]->Deliveries(),
              std::vector<std::string>{"H:GET /auth/apps?x=1 "});
}

TEST_F(HTTPPeerTest, CurlFromAForeignPageOrHostIsRefusedWith403)
{
    for (const char* header : {"Origin: https://evil.example", "Host: rebind.evil.example"}) {
        SCOPED_TRACE(header);
        auto peer = SpawnPeer(std::string("curl -s -m 10 -o /dev/null -w '%{http_code}' -H '") +
                              header + "' '" + Url("http", "/auth") + "'");
        const PeerRun run = Serve(peer, "{}");
        EXPECT_EQ(run.output, "403");
    }
    for (const auto& connection : mServer->Accepted())
        EXPECT_TRUE(connection->Deliveries().empty());
}

TEST_F(HTTPPeerTest, GarbageIsAnswered400AndTheConnectionCloses)
{
    auto peer = std::async(std::launch::async, [port = mServer->Port()] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
        const std::string garbage = "GET /\x01\x02 HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\n";
        asio::write(socket, asio::buffer(garbage));
        PeerRun run;
        run.output = ReadBytes(socket, 4096, std::chrono::seconds(10)); // until the close
        run.status = 0;
        return run;
    });
    const PeerRun run = Serve(peer, "{}");
    EXPECT_EQ(run.output, Ntwk::HTTPClosingAnswer(400));
    ASSERT_EQ(mServer->Accepted().size(), 1u);
    EXPECT_TRUE(mServer->Accepted()[0]->Deliveries().empty());
    EXPECT_EQ(mServer->Accepted()[0]->GetPendingBytes(), 0u) << "nothing is held";
}

TEST_F(HTTPPeerTest, NodeWebSocketClientOverARealConnection)
{
    const std::string dir = ZOV_TEST_WS_PEER_DIR;
    if (!std::filesystem::exists(dir + "/node_modules/ws"))
        GTEST_SKIP() << "tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    auto peer =
        SpawnPeer("node '" + dir + "/ws-send.js' '" + Url("ws", "/") + "' 'get /status' '' 10000");
    const PeerRun run = Serve(peer, R"({"status":"ok"})");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"status\":\"ok\"}\n");
    ASSERT_EQ(mServer->Accepted().size(), 1u);
    const auto connection = mServer->Accepted()[0];
    EXPECT_EQ(connection->Deliveries(), std::vector<std::string>{Nul("T:get /status")});
    // The client's Close frame closes the connection from the main context.
    EXPECT_TRUE(RunMainUntil([&] { return connection->Count('L') == 1; }));
}

} // namespace
