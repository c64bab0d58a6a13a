// /cloud and /http_telemetry as clients see them: through the object model,
// and through a real object-tree server with a client that reads, sets and
// subscribes.

#include "cloud/integration/CloudServiceTestSupport.h"

#include "cloud/Cloud_HttpTelemetryObject.h"
#include "foundation/ZovThread.h"
#include "tree/ZovClnt_Client.h"
#include "tree/ZovSrv_Server.h"
#include "tree/integration/ClientTestSupport.h"

using namespace cloudtest;

namespace {

// Checks the cloud object's properties first by direct calls on the tree that the fixture's Start
// builds, then over a connection. In the direct tests a result is there when the call returns.
// CloudTreeTest puts the same root behind a server, so answers and updates arrive later and a test
// must run the main loop until they do. The service stays within reach in both groups, which lets
// a test compare what a client was told with what the account holds.
constexpr const char* kType = "_zovcloudtest._tcp.";

// The order counts: the property test compares this list with the object's names position by
// position, and its size of 11 is repeated there.
std::vector<std::string> TableNames()
{
    return {"username",      "password",        "auth_token",      "user_role_id",
            "signed_in",     "signed_in_state", "created_at",      "user_id",
            "braze_enabled", "campaign",        "upgrade_required"};
}

using CloudObjectTest = CloudServiceTest;

TEST_F(CloudObjectTest, PropertiesInOrderAndAllReadOnly)
{
    Start();
    std::vector<std::string> names;
    mCloud->GetPropertyNames(names);
    std::vector<std::string> base;
    // A plain object supplies the inherited names, so a change to the base class needs no edit
    // here. The size must be asserted before the slice, since begin() plus base.size() could
    // otherwise pass the end.
    ZovSrv_Object().GetPropertyNames(base);
    ASSERT_EQ(names.size(), base.size() + 11);
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(base.size()), names.end()),
              TableNames());
    for (const std::string& name : TableNames())
        EXPECT_TRUE(mCloud->IsPropertyReadOnly(name)) << name;
    EXPECT_EQ(mCloud->GetName(), "cloud");
    EXPECT_EQ(mCloud->GetType(), "cloud");
}

// Only the sign-in commands change the account's name: a set from a client
// would choose whom the next re-sign-in signs in.
TEST_F(CloudObjectTest, UsernameIsReadOnlyToClients)
{
    Start();
    SignIn("first@user", "p");
    ASSERT_EQ(mService->GetUsername(), "first@user");
    // A number is refused with the same key as a string, so the answer doesn't depend on the
    // value's type.
    for (const ZovJsonValue& value : {ZovJsonValue("Other@User"), ZovJsonValue(5)})
        EXPECT_STREQ(mCloud->SetPropertyValue("username", value), "zovsrv.read_only");
    EXPECT_EQ(mService->GetUsername(), "first@user");
    // The one notification is from the sign-in; the refused sets add none.
    EXPECT_EQ(mNotified.Count("username"), 1);
}

TEST_F(CloudObjectTest, WithoutTheServiceReadsFallThroughAndSetsChangeNothing)
{
    // An empty weak_ptr acts like a service that has already been destroyed.
    Cloud_Object cloud{std::weak_ptr<Cloud_Service>()};
    ZovJsonDocument value;
    EXPECT_FALSE(cloud.GetPropertyValue("username", value, value.GetAllocator()));
    EXPECT_FALSE(cloud.GetPropertyValue("signed_in", value, value.GetAllocator()));
    // The Impl method is called directly, without going through SetPropertyValue. Null comes back
    // where a refused set would give an error key.
    EXPECT_EQ(cloud.SetPropertyValueImpl("password", ZovJsonValue("x")), nullptr);
    EXPECT_EQ(cloud.SetPropertyValueImpl("username", ZovJsonValue("x")), nullptr);
}

TEST_F(CloudObjectTest, TelemetryObjectOnlyWithItsKey)
{
    Start();
    EXPECT_FALSE(mRoot->FindChildShared("http_telemetry"));
    Stop();

    mServiceSettings.mHttpTelemetry = true;
    Start();
    const auto telemetry = mRoot->FindChildShared("http_telemetry");
    ASSERT_TRUE(telemetry);
    EXPECT_TRUE(telemetry->IsPropertyReadOnly("stats"));
    ZovJsonDocument stats;
    ASSERT_TRUE(telemetry->GetPropertyValue("stats", stats, stats.GetAllocator()));
    EXPECT_EQ(ZovVar::ToJSONString(stats), "{}");
}

class CloudTreeTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        Start();
        mServer = std::make_shared<ZovSrv_Server>(kType, "cloud_test", "test", 0, "A test server.",
                                                  false, mRoot);
        // A fatal failure in SetUp makes googletest skip the test body but still run TearDown.
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
        mClient = std::make_shared<ZovClnt_Client>("cloud", kType, mServer->GetPort());
        mClient->Connect();
        ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
        // Being connected isn't enough: the client's own first requests must finish too, so that a
        // later wait for zero covers just what the test sent.
        ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));
    }

    void TearDown() override
    {
        // The null checks cover a SetUp that stopped early. The client goes before the server, and
        // both go before the base fixture takes down the tree they use.
        if (mClient)
            mClient->Shutdown();
        mClient.reset();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        CloudServiceTest::TearDown();
    }

    std::shared_ptr<ZovSrv_Server> mServer;
    std::shared_ptr<ZovClnt_Client> mClient;
};

TEST_F(CloudTreeTest, ClientReadsSetsAndHearsTheAccount)
{
    auto heard = std::make_shared<clienttest::Heard>();
    mClient->AddPathListener("/cloud", heard, true, true);
    // The subscription must be answered before the account changes, or the update could be missed.
    ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));

    clienttest::Answer got, password, user;
    mClient->SendRequest(Ntwk_URL("/cloud/signed_in_state", false), clienttest::Into(got));
    mClient->SetValue(Ntwk_URL("/cloud/password", false), ZovJsonValue("x"), false,
                      clienttest::Into(password));
    mClient->SetValue(Ntwk_URL("/cloud/username", false), ZovJsonValue("Tree@User"), false,
                      clienttest::Into(user));
    // The wait is for all three answers together, so their order of arrival doesn't matter.
    ASSERT_TRUE(RunMainUntil([&] { return got.called && password.called && user.called; }));
    EXPECT_NE(got.data.find("not_signed_in"), std::string::npos) << got.data;
    EXPECT_EQ(password.error, "zovsrv.read_only");
    EXPECT_EQ(user.error, "zovsrv.read_only");
    EXPECT_EQ(mService->GetUsername(), "");

    // Earlier updates are dropped so that a match below can come only from the sign-in.
    heard->mUpdates.clear();
    SignIn("tree@user", "p");
    ASSERT_TRUE(RunMainUntil([&] {
        for (const std::string& update : heard->mUpdates)
            if (update.find("signed_in") != std::string::npos &&
                update.find("true") != std::string::npos)
                return true;
        return false;
    }));
    // The token is served only as its envelope.
    for (const std::string& update : heard->mUpdates)
        EXPECT_EQ(update.find(mService->GetAuthToken()), std::string::npos) << update;
}

} // namespace
