// The object-tree client against a server over real sockets: the connect
// sequence, replies paired by func_id, error replies, the blocking request
// and its error keys, and what a lost connection does to waiting requests.
//
// The server here is a bare network server that answers as the object-tree
// server does: a reply is an update on the request's URL, so the func_id
// comes back with it.

#include "tree/ZovClnt_Client.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Server.h"
#include "net/Ntwk_Socket.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/integration/ClientTestSupport.h"

#include "net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace clienttest;

namespace {

constexpr const char* kServerType = "_zovclntsrv._tcp.";

ZovJsonDocumentPtr JsonClient(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(text.c_str());
    return document;
}

struct Received {
    std::string type;
    std::string path;
    int64_t funcID;
    std::string data;
};

class AnsweringServer : public Ntwk_Server {
public:
    using Ntwk_Server::Ntwk_Server;

    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override
    {
        const std::string& path = command->GetPath();
        {
            std::lock_guard lock(mMutex);
            mReceived.push_back(
                {command->TypeToString(), path, command->GetParameterInt("func_id"),
                 command->GetData() ? ZovVar::ToJSONString(command->GetDataRoot()) : ""});
        }
        std::string answer = "{}";
        switch (command->GetCommand()) {
        case Ntwk_Command::eCmd_Get:
            if (path == "/silent")
                return;
            if (path == "/answer")
                answer = R"({"value":42})";
            break;
        case Ntwk_Command::eCmd_Subscribe:
            if (path == "/initialized")
                answer = "true";
            else if (path == "/initialized_percent")
                answer = "0.5";
            else if (path == "/initialized_status")
                answer = R"("ready")";
            break;
        case Ntwk_Command::eCmd_Set:
        case Ntwk_Command::eCmd_Post:
        case Ntwk_Command::eCmd_Unsubscribe:
            if (command->GetParameterInt("func_id") == 0)
                return;
            break;
        default:
            return;
        }
        auto reply = std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), JsonClient(answer));
        if (path == "/missing")
            reply->SetError("zovsrv.invalid_object");
        if (path == "/stray")
            reply->SetURLParameter("func_id", "999999999");
        socket->sendMessage(reply);
    }

    std::vector<Received> GetReceived()
    {
        std::lock_guard lock(mMutex);
        return mReceived;
    }
    bool Saw(const std::string& type, const std::string& path)
    {
        for (const Received& r : GetReceived())
            if (r.type == type && r.path == path)
                return true;
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<Received> mReceived;
};

class ClientTest : public zovtest::MainLoopFixture {
protected:
    void TearDown() override
    {
        if (mClient)
            mClient->Shutdown();
        mClient.reset();
        if (mServer)
            mServer->Stop();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    // A server of another service type, so that the client goes over the
    // wire, and a client connected to it.
    void ConnectOverTheWire()
    {
        // A free port rather than 0: the local socket is named after the
        // configured port.
        mServer = std::make_shared<AnsweringServer>(kServerType, "client_test", "test",
                                                    rawpeer::FreePort(), "A test server.", true);
        ASSERT_TRUE(mServer->Start());
        mClient = std::make_shared<ZovClnt_Client>("tester", "_zovclnt._tcp.", mServer->GetPort());
        mClient->Connect();
        ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
        // The connection is set up once the last subscription is answered.
        ASSERT_TRUE(RunMainUntil([&] { return mClient->GetInitializedStatus() == "ready"; }));
    }

    // Runs fn on another thread while the main loop turns.
    template <class F> auto OnWorker(F fn) { return std::async(std::launch::async, std::move(fn)); }

    // A blocking request on a worker, with the main loop turning until it
    // returns (the server answers on this process's main thread).
    std::string WaitOnWorker(const std::string& url, std::string* data = nullptr)
    {
        auto done = OnWorker([client = mClient, url, data] {
            ZovJsonDocumentPtr out;
            const std::string error = client->SendRequestAndWait(Ntwk_URL(url, true), out);
            if (data)
                *data = out ? ZovVar::ToJSONString(*out) : "none";
            return error;
        });
        RunMainUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return done.get();
    }

    zovtest::TempHome mHome;
    std::shared_ptr<AnsweringServer> mServer;
    std::shared_ptr<ZovClnt_Client> mClient;
};

TEST_F(ClientTest, ConnectSequence)
{
    ConnectOverTheWire();
    ASSERT_TRUE(RunMainUntil([&] { return mServer->Saw("get", "/ping"); }));
    ASSERT_TRUE(RunMainUntil([&] { return mClient->GetSocket()->GetCommandFormat() == 2; }));

    std::vector<std::string> sequence;
    for (const Received& r : mServer->GetReceived())
        if (r.path != "/ping")
            sequence.push_back(r.type + " " + r.path +
                               (r.type == "set" || r.path == "client_id" ? " " + r.data : ""));
    const std::string timeout = Zov::IsDebuggerAttached() ? "0" : "25000";
    // The connection information first (command_format is answered by the
    // socket itself and does not reach the server).
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "data network_id",
                            "data client_id \"tester\"",
                            "set /sleep false",
                            "set /status/timeout_ms " + timeout,
                            "subscribe /initialized",
                            "subscribe /initialized_percent",
                            "subscribe /initialized_status",
                        }));
    EXPECT_EQ(mClient->GetSocket()->GetActivityTimeout(), std::stoll(timeout));
    EXPECT_TRUE(mClient->IsInitialized());
    EXPECT_EQ(mClient->GetInitializedPercent(), 0.5);
    // Every reply found its completion.
    ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));
}

TEST_F(ClientTest, RepliesArePairedWithTheirRequestsByFuncID)
{
    ConnectOverTheWire();
    auto heard = std::make_shared<Heard>();
    mClient->AddPathListener("/answer", heard, false);
    mClient->AddPathListener("/stray", heard, false);

    // A reply whose func_id nobody waits for is dropped: neither answer nor
    // update. Replies come in order, so it is handled before the others.
    Answer stray;
    mClient->SendRequest(Ntwk_URL("/stray", false), Into(stray));
    Answer first, second, failed;
    const int64_t id = ZovClnt_Client::PeekNextFuncID();
    mClient->SendRequest(Ntwk_URL("/answer", false), Into(first));
    mClient->SendRequest(Ntwk_URL("/answer?x=1", true), Into(second));
    mClient->SendRequest(Ntwk_URL("/missing", false), Into(failed));
    // Without a completion the reply carries no func_id: an update.
    mClient->SendRequest(Ntwk_URL("/answer", false), nullptr);
    ASSERT_TRUE(RunMainUntil([&] { return failed.called && !heard->mUpdates.empty(); }));

    EXPECT_EQ(first.data, R"({"value":42})");
    EXPECT_EQ(first.error, "");
    EXPECT_TRUE(second.called);
    EXPECT_EQ(failed.error, "zovsrv.invalid_object");
    EXPECT_EQ(heard->mUpdates, (std::vector<std::string>{R"(/answer {"value":42})"}));
    EXPECT_FALSE(stray.called);

    std::vector<int64_t> ids;
    for (const Received& r : mServer->GetReceived())
        if (r.path == "/answer" || r.path == "/missing")
            ids.push_back(r.funcID);
    EXPECT_EQ(ids, (std::vector<int64_t>{id, id + 1, id + 2, 0}));
}

TEST_F(ClientTest, BlockingRequestGetsItsReplyOrItsErrorKey)
{
    ConnectOverTheWire();
    std::string data;
    EXPECT_EQ(WaitOnWorker("/answer", &data), "");
    EXPECT_EQ(data, R"({"value":42})");
    EXPECT_EQ(WaitOnWorker("/missing"), "zovsrv.invalid_object");
}

TEST_F(ClientTest, BlockingRequestErrorKeys)
{
    // No socket at all.
    auto idle = std::make_shared<ZovClnt_Client>("idle", "_zovclnt._tcp.", -1);
    ZovJsonDocumentPtr data;
    EXPECT_EQ(idle->SendRequestAndWait(Ntwk_URL("/answer", false), data), "zovsrv.invalid_socket");

    ConnectOverTheWire();
    mClient->SetWaitTimeoutUs(300000);
    auto waiting = OnWorker([client = mClient] {
        ZovJsonDocumentPtr out;
        return client->SendRequestAndWait(Ntwk_URL("/silent", false), out);
    });
    // Once the server has the request, the wait holds the client.
    ASSERT_TRUE(RunMainUntil([&] { return mServer->Saw("get", "/silent"); }));
    EXPECT_EQ(mClient->SendRequestAndWait(Ntwk_URL("/answer", false), data),
              "zovsrv.not_implemented");
    EXPECT_EQ(waiting.get(), "zovsrv.request_timeout");
    // The client is free again; the late reply found nobody waiting.
    EXPECT_EQ(WaitOnWorker("/answer"), "");
}

TEST_F(ClientTest, ALostConnectionFailsWhatWaits)
{
    ConnectOverTheWire();
    mClient->SetWaitTimeoutUs(60000000);
    Answer pending;
    mClient->SendRequest(Ntwk_URL("/silent?n=1", true), Into(pending));
    auto waiting = OnWorker([client = mClient] {
        ZovJsonDocumentPtr out;
        return client->SendRequestAndWait(Ntwk_URL("/silent?n=2", true), out);
    });
    ASSERT_TRUE(RunMainUntil([&] {
        int silent = 0;
        for (const Received& r : mServer->GetReceived())
            silent += r.path == "/silent" ? 1 : 0;
        return silent == 2;
    }));

    mServer->Stop();
    ASSERT_TRUE(RunMainUntil([&] { return pending.called; }));
    EXPECT_EQ(pending.error, "zovsrv.invalid_socket");
    EXPECT_EQ(waiting.get(), "zovsrv.invalid_socket");
    EXPECT_EQ(mClient->GetPendingCompletionCount(), 0u);
    EXPECT_TRUE(RunMainUntil([&] { return !mClient->IsInitialized(); }));
}

TEST_F(ClientTest, ALostOldSocketLeavesTheRequestsOfTheNewOneWaiting)
{
    ConnectOverTheWire();
    Answer old, current;
    mClient->SendRequest(Ntwk_URL("/silent?n=1", true), Into(old));
    Ntwk_ServiceInfo info = mClient->GetServiceInfo();
    info.mServiceName = "another";
    const std::weak_ptr<Ntwk_Socket> first = mClient->GetSocket();
    mClient->SetServiceInfo(info);
    ASSERT_TRUE(RunMainUntil([&] { return first.expired() && mClient->IsConnected(); }));
    mClient->SendRequest(Ntwk_URL("/silent?n=2", true), Into(current));
    ASSERT_TRUE(RunMainUntil([&] { return old.called; }));
    EXPECT_EQ(old.error, "zovsrv.invalid_socket");
    EXPECT_FALSE(current.called);

    mServer->Stop();
    ASSERT_TRUE(RunMainUntil([&] { return current.called; }));
    EXPECT_EQ(current.error, "zovsrv.invalid_socket");
}

TEST_F(ClientTest, PingsGoOnTheirOwnConnectionWhileTheSocketIsReplaced)
{
    mServer = std::make_shared<AnsweringServer>(kServerType, "client_test", "test",
                                                rawpeer::FreePort(), "A test server.", true);
    ASSERT_TRUE(mServer->Start());
    mClient = std::make_shared<ZovClnt_Client>("pinger", "_zovclnt._tcp.", mServer->GetPort());
    mClient->SetPingIntervalMs(1);
    const auto pings = [&] {
        int n = 0;
        for (const Received& r : mServer->GetReceived())
            n += r.path == "/ping" ? 1 : 0;
        return n;
    };
    // Each new service information tears the socket down and makes another
    // while the old connection's timer may be firing on its I/O thread.
    for (int round = 0; round < 5; ++round) {
        Ntwk_ServiceInfo info = mClient->GetServiceInfo();
        info.mServiceName = "round " + std::to_string(round);
        mClient->SetServiceInfo(info);
        ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
        const int before = pings();
        ASSERT_TRUE(RunMainUntil([&] { return pings() >= before + 3; }));
    }
}

TEST_F(ClientTest, ClientJoinedInProcessPairsReplies)
{
    mServer = std::make_shared<AnsweringServer>(kServerType, "client_test", "test", 0,
                                                "A test server.", true);
    ASSERT_TRUE(mServer->Start());
    mClient = std::make_shared<ZovClnt_Client>("joined", kServerType, mServer->GetPort());
    mClient->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
    ASSERT_TRUE(RunMainUntil([&] { return mClient->IsInitialized(); }));
    Answer answer;
    mClient->SendRequest(Ntwk_URL("/answer", false), Into(answer));
    ASSERT_TRUE(RunMainUntil([&] { return answer.called; }));
    EXPECT_EQ(answer.data, R"({"value":42})");
}

} // namespace
