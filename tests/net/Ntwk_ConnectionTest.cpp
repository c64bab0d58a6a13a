// The parts of a connection that need no socket: the made/lost pairing,
// sending without a socket, adoption refusals, destruction while connected,
// the transport choice of Connect and timers without a socket.

#include "net/ConnectionRecorder.h"
#include "net/Ntwk_Cancellable.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

using conntest::ConnectionRecorder;

namespace {

using ConnectionTest = zovtest::MainLoopFixture;

TEST_F(ConnectionTest, MadeAndLostArePairedPerCycle)
{
    auto c = ConnectionRecorder::Make();
    // A loss with no connection made before it is not reported to the owner.
    c->HandleConnectionLost();
    EXPECT_EQ(c->Events(), "");
    c->HandleConnectionMade();
    c->HandleConnectionMade();
    // The second call in a row changes nothing, so this is still the first cycle.
    EXPECT_EQ(c->GetConnectedGeneration(), 1);
    c->HandleConnectionLost();
    c->HandleConnectionLost();
    EXPECT_EQ(c->Events(), "ML");
    c->HandleConnectionMade();
    EXPECT_EQ(c->GetConnectedGeneration(), 2);
    // Without a socket Disconnect posts nothing and only reports the loss.
    c->Disconnect();
    EXPECT_EQ(c->Events(), "MLML");
    c->Disconnect();
    EXPECT_EQ(c->Events(), "MLML");
    // The generation starts at 1 and has gone up once for each finished cycle, while the connected
    // generation above stands at 2.
    EXPECT_EQ(c->GetGeneration(), 3);
}

TEST_F(ConnectionTest, SendingNeedsAStreamAndAConnection)
{
    auto c = ConnectionRecorder::Make();
    auto message = std::make_shared<Ntwk_MessageStream>();
    message->Write("x", 1);
    // Refused because no connection has been made yet, though the stream is valid.
    EXPECT_FALSE(c->SendResponse(message, 200));
    c->HandleConnectionMade();
    // Connected without a socket (as a link inside the process is): nothing
    // to write on.
    EXPECT_FALSE(c->QueueSend(message));
    EXPECT_FALSE(c->QueueSend(nullptr));
    // Needed before the connection is released: destroying it while connected raises an assertion.
    c->Disconnect();
}

TEST_F(ConnectionTest, AdoptingNoSocketIsRefusedAndLogged)
{
    zovtest::LogCapture log(eZovLog_Severity_Error);
    auto c = ConnectionRecorder::Make();
    EXPECT_FALSE(c->AdoptAcceptedTcp(nullptr));
    EXPECT_FALSE(c->AdoptAcceptedLocal(nullptr, 4793));
    // The message contains an address that changes between runs, so only the text on either side
    // of it is matched.
    EXPECT_TRUE(log.Contains("AdoptAcceptedTcp(0x") && log.Contains(") invalid input socket"));
    EXPECT_TRUE(log.Contains(") invalid local socket"));
    EXPECT_EQ(c->Events(), "");
    EXPECT_FALSE(c->IsConnected());
}

TEST_F(ConnectionTest, DestroyingAConnectedConnectionReportsItAndStillReleases)
{
    zovtest::AssertRecorder asserts;
    auto c = ConnectionRecorder::Make();
    c->HandleConnectionMade();
    // Drops the last reference, so the destructor runs here, while the recorder is still
    // listening.
    c.reset();
    EXPECT_TRUE(asserts.SawOnly("mIsConnected == 0", "~Ntwk_Connection"));
}

TEST_F(ConnectionTest, ConnectUsesTheLocalSocketForTheLoopbackHostExceptOnThreePorts)
{
    struct Case {
        const char* host;
        int32_t port;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", 4718, true},  {"localHost", 4718, true},   {"127.0.0.1", 1, true},
        {"127.0.0.1", 4710, false}, {"127.0.0.1", 4723, false},  {"127.0.0.1", 4793, false},
        {"localHost", 4793, false}, {"localhost", 4718, false},  {"::1", 4718, false},
        {"127.0.0.2", 4718, false}, {"example.com", 4718, false}, {"", 4718, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntwk_Connection::UsesLocalSocket(c.host, c.port), c.local) << c.host << ":" << c.port;
    EXPECT_EQ(Ntwk_Connection::LocalSocketPath(4718), "/tmp/zovra_4718");
    EXPECT_EQ(Ntwk_Connection::LocalSocketPath(50001), "/tmp/zovra_50001");
}

TEST_F(ConnectionTest, TimerNeedsASocket)
{
    // With the contexts set up, the null timer below comes down to the missing socket.
    Ntwk_Connection::InitContexts();
    auto c = ConnectionRecorder::Make();
    EXPECT_EQ(c->StartTimer(10, []() {}, true), nullptr);
}

TEST_F(ConnectionTest, ConnectionsAreNumberedInOrder)
{
    auto a = ConnectionRecorder::Make();
    auto b = ConnectionRecorder::Make();
    // Only the difference is checked, since connections made by earlier tests in the same process
    // may have used up numbers.
    EXPECT_EQ(b->GetConnectionID(), a->GetConnectionID() + 1);
    EXPECT_EQ(a->GetType(), Ntwk_Connection::eType_Sniffing);
    EXPECT_EQ(a->GetGeneration(), 1);
}

} // namespace
