// Real web peers against the network server: curl for plain HTTP and the
// node "ws" client (tests/peers/ws) for RFC 6455 WebSocket. The server
// answers the connection-information gets itself and hands everything else
// to its owner, which here echoes it back.

#include "net/Ntwk_Server.h"

#include "net/Ntwk_Command.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_Socket.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include "../SocketTestSupport.h"
#include "net/Ntwk_HTTPPeerRun.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <sys/wait.h>

namespace {

// Answers every command with an update of its URL naming what it got.
class EchoServer : public sockettest::Recording<Ntwk_Server> {
public:
    using Recording::Recording;
    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override
    {
        Recording::CommandReceived(socket, command);
        mClientNames.push_back(socket->GetClientName());
        auto reply = std::make_shared<Ntwk_UpdateCommand>(
            command->GetURL(), std::string(command->TypeToString()) + " " + command->GetPath());
        socket->sendMessage(reply);
    }
    std::vector<std::string> mClientNames;
};

using nettest::PeerRun;

class ServerWebPeerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mServer = std::make_shared<EchoServer>("_zovtest._tcp.", "test_server", "test", 0,
                                               "This is a Zovra Zorir Server.", false);
        ASSERT_TRUE(mServer->Start());
        mBase = "127.0.0.1:" + std::to_string(mServer->GetPort());
    }
    void TearDown() override
    {
        if (mServer)
            mServer->Stop();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    // Runs a shell command while the main loop turns (the server answers
    // there) and returns its exit status and output.
    static PeerRun Shell(const std::string& command)
    {
        auto peer = nettest::SpawnPeer(command);
        RunMainUntil([&] {
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        });
        return peer.get();
    }

    PeerRun Curl(const std::string& arguments)
    {
        return Shell("curl -s --max-time 10 -w '\\n%{http_code}' " + arguments);
    }

    PeerRun WebSocket(const std::string& text, const std::string& origin = "")
    {
        return Shell("node '" ZOV_TEST_WS_PEER_DIR "/ws-send.js' 'ws://" + mBase + "/' '" + text +
                     "' '" + origin + "' 8000");
    }

    static bool HasNodePeer()
    {
        return std::system("node --version > /dev/null 2>&1") == 0 &&
               std::filesystem::exists(ZOV_TEST_WS_PEER_DIR "/node_modules/ws");
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    std::shared_ptr<EchoServer> mServer;
    std::string mBase;
};

TEST_F(ServerWebPeerTest, CurlGetIsAnsweredAsAnHTTPResponse)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // The HTTP path keeps its slash, so this is no handshake get: the owner
    // answers it.
    const PeerRun run = Curl("http://" + mBase + "/network_id");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"path\":\"/network_id\",\"data\":\"get /network_id\"}\n200")
        << run.output;
    ASSERT_EQ(mServer->mClientNames.size(), 1u);
    EXPECT_EQ(mServer->mClientNames[0], "http");
}

TEST_F(ServerWebPeerTest, CurlPostReachesTheOwnerWithItsBody)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const PeerRun run = Curl("-X POST -d '{\"a\":1}' http://" + mBase + "/do_it");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"path\":\"/do_it\",\"data\":\"post /do_it\"}\n200") << run.output;
    ASSERT_EQ(mServer->Received().size(), 1u);
    EXPECT_EQ(mServer->Received()[0].data, "{\"a\":1}");
}

TEST_F(ServerWebPeerTest, CurlFromAForeignPageOrHostIsRefused)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    struct Case {
        const char* name;
        std::string arguments;
    };
    const Case cases[] = {
        {"foreign host", "-H 'Host: evil.example' http://" + mBase + "/do_it"},
        {"foreign origin", "-H 'Origin: https://evil.example' http://" + mBase + "/do_it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerRun run = Curl(c.arguments);
        EXPECT_EQ(run.output.substr(run.output.size() - 3), "403") << run.output;
    }
    EXPECT_TRUE(mServer->Received().empty());
}

TEST_F(ServerWebPeerTest, WebSocketClientIsAnsweredInTextFrames)
{
    if (!HasNodePeer())
        GTEST_SKIP() << "node or tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    const PeerRun handshake = WebSocket("get network_id");
    EXPECT_EQ(handshake.status, 0) << handshake.output;
    EXPECT_EQ(handshake.output, "{\"path\":\"network_id\",\"data\":\"" +
                                    Ntwk_NetworkID::GetNetworkID().ToDashedString() + "\"}\n");

    const PeerRun post = WebSocket("post do_it 1");
    EXPECT_EQ(post.status, 0) << post.output;
    EXPECT_EQ(post.output, "{\"path\":\"do_it\",\"data\":\"post do_it\"}\n");
    ASSERT_EQ(mServer->mClientNames.size(), 1u);
    EXPECT_EQ(mServer->mClientNames[0], "webs");
}

TEST_F(ServerWebPeerTest, WebSocketFromAForeignPageIsRefused)
{
    if (!HasNodePeer())
        GTEST_SKIP() << "node or tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    const PeerRun local = WebSocket("get process_id", "http://localhost:3000");
    EXPECT_EQ(local.status, 0) << local.output;
    const PeerRun foreign = WebSocket("get process_id", "https://evil.example");
    EXPECT_EQ(foreign.status, 1) << foreign.output;
    EXPECT_NE(foreign.output.find("refused with HTTP 403"), std::string::npos) << foreign.output;
}

} // namespace
