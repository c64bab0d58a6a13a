#include "net/Ntwk_Client.h"

#include "net/Ntwk_Server.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Server.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000000; // nanoseconds

// A client on a fake clock whose connect attempts only get recorded: an
// attempt neither succeeds nor fails unless the test says so.
class FakeClient : public Ntwk_Client {
public:
    using Ntwk_Client::Ntwk_Client;

    int64_t mNow = 100 * kSecond;
    std::vector<std::string> mAttempts; // "address:port"
    std::function<void()> mLastCompletion;

protected:
    int64_t SteadyNow() const override { return mNow; }
    void StartConnect(const SocketPtr&, const std::string& address, int32_t port,
                      std::function<void()> completion) override
    {
        mAttempts.push_back(address + ":" + std::to_string(port));
        mLastCompletion = std::move(completion);
    }
};

class Notifications : public Ntwk_ClientListener {
public:
    void ClientServiceInfoChanged(Ntwk_Client*) override { ++mServiceInfo; }
    void ClientConnectionMade(Ntwk_Client*) override { ++mMade; }
    void ClientConnectionLost(Ntwk_Client*) override { ++mLost; }
    void ClientConnectionChanged(Ntwk_Client*) override { ++mChanged; }
    int mServiceInfo = 0, mMade = 0, mLost = 0, mChanged = 0;
};

class ClientTest : public zovtest::MainLoopFixture {
protected:
    void TearDown() override
    {
        if (mClient) {
            mClient->RemoveListener(&mListener);
            mClient->Shutdown();
            mClient.reset();
        }
        MainLoopFixture::TearDown();
    }

    std::shared_ptr<FakeClient> Make(int32_t port, const char* type = "_zovtest._tcp.")
    {
        mClient = std::make_shared<FakeClient>("tester", type, port, true);
        mClient->AddListener(&mListener);
        return mClient;
    }

    // Applies the info and runs the main loop until it has been.
    void Apply(const Ntwk_ServiceInfo& info)
    {
        mClient->SetServiceInfo(info);
        DrainMainLoop();
    }

    static Ntwk_ServiceInfo Info(int32_t port, const std::string& host = "",
                                 const std::string& address = "127.0.0.1")
    {
        Ntwk_ServiceInfo info;
        info.mServiceType = "_zovtest._tcp.";
        info.mHostName = host;
        info.mIPAddress = address;
        info.mPort = port;
        info.mResolved = true;
        return info;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    Notifications mListener;
    std::shared_ptr<FakeClient> mClient;
};

TEST_F(ClientTest, DisabledPortNeverMakesASocket)
{
    auto client = Make(-1);
    EXPECT_EQ(client->GetServiceInfo(), Ntwk_ServiceInfo());
    for (int i = 0; i < 2; ++i) {
        client->Connect();
        DrainMainLoop();
    }
    EXPECT_EQ(mLog.Count("Set Service Info:"), 2);
    // The empty info equals the initial one: nothing else happens.
    EXPECT_FALSE(mLog.Contains("Client port disabled"));
    EXPECT_FALSE(client->GetSocket());
    EXPECT_TRUE(client->mAttempts.empty());
    EXPECT_EQ(mListener.mServiceInfo, 0);

    // Information that names port -1 explicitly says so.
    Ntwk_ServiceInfo disabled = Info(-1);
    Apply(disabled);
    EXPECT_TRUE(mLog.Contains("Client port disabled"));
    EXPECT_FALSE(client->GetSocket());
    EXPECT_EQ(mListener.mServiceInfo, 1);
}

TEST_F(ClientTest, EqualServiceInformationChangesNothing)
{
    auto client = Make(47901);
    client->Connect();
    DrainMainLoop();
    ASSERT_TRUE(client->GetSocket());
    const Ntwk_SocketPtr socket = client->GetSocket();
    EXPECT_EQ(client->mAttempts, std::vector<std::string>{"127.0.0.1:47901"});
    EXPECT_EQ(mListener.mServiceInfo, 1);
    EXPECT_EQ(client->GetCurrentServiceInfo().mPort, 47901);

    client->Connect();
    DrainMainLoop();
    EXPECT_EQ(client->GetSocket(), socket);
    EXPECT_EQ(client->mAttempts.size(), 1u);
    EXPECT_EQ(mListener.mServiceInfo, 1);

    // Different information starts over with a new socket.
    Apply(Info(47902));
    EXPECT_NE(client->GetSocket(), socket);
    EXPECT_EQ(client->mAttempts.back(), "127.0.0.1:47902");
    EXPECT_EQ(mListener.mServiceInfo, 2);
}

TEST_F(ClientTest, HangingAttemptIsGivenUpAtTheFirstCheckThreeSecondsOn)
{
    auto client = Make(47903);
    client->Connect();
    DrainMainLoop();
    ASSERT_EQ(client->mAttempts.size(), 1u);
    EXPECT_TRUE(client->IsConnecting());
    EXPECT_TRUE(client->IsReconnectTimerRunning());

    client->mNow += 3 * kSecond - 1;
    client->CheckConnection();
    EXPECT_EQ(client->mAttempts.size(), 1u);
    EXPECT_FALSE(mLog.Contains("timed out connecting"));

    client->mNow += 1;
    client->CheckConnection();
    EXPECT_TRUE(mLog.Contains("timed out connecting"));
    EXPECT_EQ(client->mAttempts.size(), 2u);

    // The 4 s timer: every tick finds the attempt 4 s old and starts the next.
    for (int tick = 0; tick < 3; ++tick) {
        client->mNow += 4 * kSecond;
        client->CheckConnection();
    }
    EXPECT_EQ(client->mAttempts.size(), 5u);
    EXPECT_EQ(mLog.Count("attempting to connect to 127.0.0.1"), 5);
}

TEST_F(ClientTest, EveryOtherAttemptUsesTheAddressTheHostNameLookupFound)
{
    mDispatch->CreateContext(1, 1); // the low-priority context runs the lookups
    auto client = Make(47904);
    Apply(Info(47904, "localhost", "10.255.0.9"));
    const auto nextAttempt = [&] {
        client->mNow += 4 * kSecond;
        client->CheckConnection();
    };
    nextAttempt(); // second attempt: asks for the lookup, none is known yet
    RunMainFor(std::chrono::milliseconds(500)); // the lookup's result is stored
    nextAttempt();                              // third: the stored address
    nextAttempt();                              // fourth: the lookup's address, used once
    EXPECT_EQ(client->mAttempts, (std::vector<std::string>{"10.255.0.9:47904", "10.255.0.9:47904",
                                                           "10.255.0.9:47904", "127.0.0.1:47904"}));
}

TEST_F(ClientTest, WithoutAHostNameEveryAttemptUsesTheAddress)
{
    auto client = Make(47905);
    Apply(Info(47905, "", "10.255.0.8"));
    for (int i = 0; i < 3; ++i) {
        client->mNow += 4 * kSecond;
        client->CheckConnection();
    }
    EXPECT_EQ(client->mAttempts, std::vector<std::string>(4, "10.255.0.8:47905"));
}

TEST_F(ClientTest, LostConnectionReconnectsByItselfUntilShutdown)
{
    auto client = Make(47906);
    client->Connect();
    DrainMainLoop();
    const Ntwk_SocketPtr socket = client->GetSocket();
    // A connection made and lost, as the socket reports them.
    client->ConnectionMade(socket);
    client->CheckConnection(); // not connected (the fake never connects): next attempt
    client->ConnectionLost(socket);
    EXPECT_TRUE(client->IsReconnectTimerRunning());
    DrainMainLoop();
    EXPECT_EQ(mListener.mMade, 1);
    EXPECT_EQ(mListener.mLost, 1);
    EXPECT_EQ(mListener.mChanged, 2);

    client->Shutdown();
    EXPECT_FALSE(client->IsReconnectTimerRunning());
    EXPECT_FALSE(client->GetSocket());

    // The information in force stays: the same one is ignored.
    const size_t attempts = client->mAttempts.size();
    client->Connect();
    DrainMainLoop();
    EXPECT_FALSE(client->GetSocket());
    EXPECT_EQ(client->mAttempts.size(), attempts);
}

TEST_F(ClientTest, ServerOfTheSameProcessIsJoinedInProcess)
{
    // The server neither binds nor publishes in the in-process link mode.
    auto server = std::make_shared<Ntwk_Server>("_zovtest._tcp.", "test", "test", 47907, "", true);
    server->SetLinkMode(Ntwk_LinkMode::InProcess);
    ASSERT_TRUE(server->Start());
    auto client = Make(47907);
    client->SetLinkMode(Ntwk_LinkMode::InProcess);
    client->Connect();
    ASSERT_TRUE(client->GetSocket());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->mAttempts.empty());
    EXPECT_EQ(client->GetCurrentServiceInfo().mPort, server->GetPort());

    // The connection information went over at once.
    const auto sockets = server->GetSockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->GetClientName(), "tester");
    EXPECT_EQ(client->GetSocket()->GetPeerNetworkID(), sockets[0]->GetPeerNetworkID());

    // Shutdown ends the server's end as well.
    client->Shutdown();
    DrainMainLoop();
    EXPECT_TRUE(server->GetSockets().empty());
}

TEST_F(ClientTest, ClientOfAnotherTypeIsNotJoined)
{
    auto server = std::make_shared<Ntwk_Server>("_zovother._tcp.", "test", "test", 47908, "", true);
    server->SetLinkMode(Ntwk_LinkMode::InProcess);
    ASSERT_TRUE(server->Start());
    auto client = Make(47908);
    client->SetLinkMode(Ntwk_LinkMode::InProcess);
    client->Connect();
    ASSERT_TRUE(client->GetSocket());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(server->GetSockets().empty());
}

} // namespace
