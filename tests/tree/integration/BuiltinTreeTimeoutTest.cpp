// The connection time-out of a real object-tree server, written through its
// status object: every connected socket gets it, and so do later ones.

#include "net/Ntwk_Socket.h"
#include "runtime/system/ZovDaemon.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"
#include "tree/ZovSrv_ServerLink.h"
#include "tree/ZovSrv_StatusObject.h"

#include "../../net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using rawpeer::RawPeer;

namespace {

// Runs the server and its clients in one process, so the server's work advances only while a test
// drains or runs the main loop.
class BuiltinTreeTimeoutTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "The built-in tree.", false, nullptr);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override
    {
        // The peers close before the server shuts down, and the server is released before the base
        // class takes its own set-up down.
        mPeers.clear();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    // The reference stays good until TearDown: the vector holds pointers, so when later calls make
    // it grow, the peers themselves do not move.
    RawPeer& Connect()
    {
        RawPeer peer = RawPeer::ConnectTcp(mServer->GetPort());
        // While a peer waits, this lets the server handle what the peer is waiting for.
        peer.SetIdle([] { DrainMainLoop(); });
        mPeers.push_back(std::make_unique<RawPeer>(std::move(peer)));
        return *mPeers.back();
    }

    // Waits until the server holds n sockets.
    bool HasSockets(size_t n)
    {
        // The count must match exactly; a connected client shows up only once the main loop has
        // run.
        return RunMainUntil([&] { return mServer->GetSockets().size() == n; });
    }

    std::vector<int64_t> SocketTimeouts()
    {
        std::vector<int64_t> out;
        for (const auto& socket : mServer->GetSockets())
            out.push_back(socket->GetActivityTimeout());
        return out;
    }

    // Built with the fixture object, so it is in place before SetUp creates the server.
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    std::shared_ptr<ZovSrv_Server> mServer;
    std::vector<std::unique_ptr<RawPeer>> mPeers;
};

} // namespace

TEST_F(BuiltinTreeTimeoutTest, RootKnowsTheServerThroughItsLink)
{
    const std::shared_ptr<ZovSrv_ServerLink> link = mServer->GetRoot()->GetServerLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetServerName(), "test");
    EXPECT_EQ(link->GetConnectionTimeout(), static_cast<int64_t>(mServer->GetConnectionTimeout()));
}

TEST_F(BuiltinTreeTimeoutTest, WrittenTimeoutReachesEveryConnectedSocket)
{
    RawPeer& writer = Connect();
    Connect();
    Connect();
    // Without this wait a write could be applied while a socket is still missing from the server's
    // list, and the check for three values would fail.
    ASSERT_TRUE(HasSockets(3));

    // The data is pasted into the command as raw JSON. 2.5 is not cut to 2 and the quoted "100" is
    // not read as a number: both must give 0.
    struct Case {
        const char* data;
        int64_t expected;
    };
    // In order: each write changes the value, so the server's value says
    // when the write has been applied.
    const Case cases[] = {{"45000", 45000}, {"2.5", 0}, {"1234", 1234}, {"\"100\"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        ASSERT_TRUE(writer.SendText(std::string("set /status/timeout_ms ") + c.data));
        EXPECT_TRUE(RunMainUntil([&] { return mServer->GetConnectionTimeout() == c.expected; }));
        // The writer's own socket is one of the three.
        EXPECT_EQ(SocketTimeouts(), std::vector<int64_t>(3, c.expected));
    }

    // A socket that connects later gets the current one.
    ASSERT_TRUE(writer.SendText("set /status/timeout_ms 45000"));
    // The last case left 0, so seeing 45000 proves this write was applied before the fourth peer
    // connects.
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetConnectionTimeout() == 45000; }));
    Connect();
    ASSERT_TRUE(HasSockets(4));
    EXPECT_EQ(SocketTimeouts(), std::vector<int64_t>(4, 45000));
}

// The time-out a start sets is the owner's: the built-in one unless another
// (or none) was handed in.
TEST_F(BuiltinTreeTimeoutTest, StartSetsTheTimeOutItsOwnerHandedIn)
{
    ASSERT_FALSE(ZovDaemon::IsTestMode());
    EXPECT_EQ(mServer->GetConnectionTimeout(), ZovSrv_Server::kConnectionTimeoutMs);
    // A handed-in 0 must survive as 0 and not fall back to the built-in value.
    const struct {
        int64_t handed;
        int64_t expected;
    } rows[] = {{5000, 5000}, {0, 0}};
    for (const auto& row : rows) {
        auto server = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "timeout_server", "test", 0,
                                                      "Another tree.", false, nullptr);
        // Must come before StartServer, as the value is checked right after that call.
        server->SetStartConnectionTimeout(row.handed);
        ASSERT_TRUE(server->StartServer());
        EXPECT_EQ(server->GetConnectionTimeout(), row.expected) << row.handed;
        // TearDown only knows mServer, so each extra server is shut down here.
        server->Shutdown();
    }
}
