// The customer campaign after a sign-in, against the fake web API: the
// account signs in through the cloud account service, /cloud tells the
// service, and the service asks the account proxy for the customer record
// (GET /customer?enrich=true); its "enrichment" becomes the account's
// campaign.

#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "support/LinkedCloudServiceTest.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class EmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class AuthServiceCampaignTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mKeys.Set("use_zeridoz", true);
        Start();
        // Command-line mode: no peers and no syncs, the campaign still.
        Auth_Service::SetCliMode(true);
        Auth_ServiceContext context{*mDispatch, mNoKeys, *mRoot, ZovClock::Process()};
        context.account = AccountLink();
        context.webApi = WebApi();
        mCore = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mCore->Initialize();
    }
    void TearDown() override
    {
        if (mCore) {
            mCore->Shutdown();
            mCore.reset();
        }
        Auth_Service::SetCliMode(false);
        LinkedCloudServiceTest::TearDown();
    }
    size_t CustomerRequests() const { return Requests("/customer", "GET").size(); }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    EmptyFeatureKeyStore mNoKeys;
    std::shared_ptr<Auth_Service> mCore;
};

TEST_F(AuthServiceCampaignTest, TheEnrichmentOfTheCustomerRecordBecomesTheAccountsCampaign)
{
    ASSERT_TRUE(mFake.Script("/customer", 200,
                             R"({"id":5,"enrichment":{"brazeEnabled":true,"offer":"spring"}})"));
    ASSERT_EQ(SignIn("alice@example.com", "s3cret")->status, 200);
    ASSERT_TRUE(RunMainUntil([&] { return !mService->GetCampaign().empty(); }));
    EXPECT_TRUE(mService->IsBrazeEnabled());
    ZovJsonDocument campaign;
    ASSERT_TRUE(ZovVar::ParseJSON(campaign, mService->GetCampaign()));
    ZovJsonDocument expected;
    ASSERT_TRUE(ZovVar::ParseJSON(expected, R"({"brazeEnabled":true,"offer":"spring"})"));
    EXPECT_TRUE(ZovVar::Equals(campaign, expected));
    const auto gets = Requests("/customer", "GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*gets[0], "host")).rfind("shopproxy.apps.", 0), 0u)
        << ZovVar::ToJSONString(*gets[0]);
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*gets[0], "query")), "enrich=true");

    // A campaign is stored: the next "signed_in" asks for none.
    mCloud->NotifyPropertyChanged("signed_in", "", 0, nullptr);
    FlushRequests();
    EXPECT_EQ(CustomerRequests(), 1u);
}

TEST_F(AuthServiceCampaignTest, AFailedCustomerRequestIsLoggedAndStoresNothing)
{
    ASSERT_TRUE(mFake.Script("/customer", 500, R"({"code":500,"message":"down"})"));
    ASSERT_EQ(SignIn("alice@example.com", "s3cret")->status, 200);
    ASSERT_TRUE(
        RunMainUntil([&] { return mLog.Contains("GetCustomerCampaig: failed with error"); }));
    EXPECT_TRUE(mService->GetCampaign().empty());
    EXPECT_EQ(CustomerRequests(), 1u);
}

} // namespace
