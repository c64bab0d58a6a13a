// The object-tree client joined in process to the object-tree server: gets,
// sets and their errors come back to their completions, and a recursive
// subscription brings the tree's changes to the path listeners.

#include "tree/TreeTestSupport.h"
#include "tree/ZovClnt_Client.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/integration/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace treetest;

using namespace clienttest;

namespace {

// Runs a client and a tree server in one process, both made with the same service type. Set-up
// hangs object b under a and a under the root, starts the server, connects the client and turns
// the main loop until no completion is pending. The tests then send requests or change b directly,
// and turn the main loop again until the answers or updates have arrived.
constexpr const char* kType = "_zovclntjoin._tcp.";

class ClientServerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovThread::SetMainThread();
        // The tree gets plain pointers here, while the fixture's shared pointers keep hold of the
        // objects.
        mRoot->AddChild(mA.get());
        mA->AddChild(mB.get());
        mServer = std::make_shared<ZovSrv_Server>(kType, "client_server_test", "test", 0,
                                                  "A test server.", false, mRoot);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
        // The server was configured with port 0, so the real port can be asked for only once it
        // has started.
        mClient = std::make_shared<ZovClnt_Client>("joined", kType, mServer->GetPort());
        mClient->Connect();
        ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
        // The three subscriptions of the connection are answered.
        ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));
    }

    void TearDown() override
    {
        // The client goes first, while the server is still up; the main loop fixture is torn down
        // last.
        mClient->Shutdown();
        mClient.reset();
        mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    zovtest::TempHome mHome;
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mA = Make<TestObject>("a");
    std::shared_ptr<TestObject> mB = Make<TestObject>("b");
    std::shared_ptr<ZovSrv_Server> mServer;
    std::shared_ptr<ZovClnt_Client> mClient;
};

TEST_F(ClientServerTest, RequestsAndSetsReachTheirCompletions)
{
    Answer got, set, refused;
    mClient->SendRequest(Ntwk_URL("/a/b/gain", false), Into(got));
    ZovJsonDocument gain;
    gain.SetDouble(2.5);
    mClient->SetValue(Ntwk_URL("/a/b/gain", false), gain, false, Into(set));
    ZovJsonDocument serial;
    serial.SetInt(9);
    mClient->SetValue(Ntwk_URL("/a/b/serial", false), serial, false, Into(refused));
    ASSERT_TRUE(RunMainUntil([&] { return got.called && set.called && refused.called; }));

    EXPECT_EQ(got.error, "");
    // The get was sent before the set, so the old gain is expected: the new value, 2.5, has no 1
    // in it.
    EXPECT_NE(got.data.find("1"), std::string::npos) << got.data;
    EXPECT_EQ(set.error, "");
    EXPECT_EQ(mB->mGain, 2.5);
    // A read-only property: the error key comes back to the completion.
    EXPECT_FALSE(refused.error.empty());
    // Two sets were sent but one is counted, so the refused one left the object alone.
    EXPECT_EQ(mB->mSetCalls, 1);
    EXPECT_EQ(mClient->GetPendingCompletionCount(), 0u);
}

TEST_F(ClientServerTest, ARecursiveSubscriptionBringsChangesToThePathListeners)
{
    auto heard = std::make_shared<Heard>();
    mClient->AddPathListener("/a", heard, true, true);
    ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));
    // Updates that came with the subscription itself are dropped, so that only the change below
    // can satisfy the wait.
    heard->mUpdates.clear();

    ZovJsonDocument count;
    count.SetInt(3);
    mB->SetPropertyValue("count", count);
    ASSERT_TRUE(RunMainUntil([&] {
        // An update's text begins with its path, so position 0 ties it to b, and the 3 is the new
        // count.
        for (const std::string& update : heard->mUpdates)
            if (update.find("/a/b") == 0 && update.find('3') != std::string::npos)
                return true;
        return false;
    }));
}

} // namespace
