// The cloud app pass over the real account service and HTTP client against
// the fake web API serving the app catalogue of the fixture folder: the
// signed-in chain with paged lists and thin builds, and the public app files
// while nobody is signed in.

#include "platform/ZovPlatformInfo.h"
#include "service/core/Auth_SrvCloudApp.h"
#include "service/core/Auth_SrvCloudAppsFolder.h"
#include "service/core/Auth_SrvCloudFolder.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_Utils.h"

#include "cloud/integration/CloudServiceTestSupport.h"
#include "foundation/ZovProcessMode.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class CloudAppFakeServerTest : public cloudtest::CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        ASSERT_TRUE(mFake.LoadCatalogue(ZOV_SYNC_CATALOGUE));
        Auth_Utils::PublicCatalogueSettings settings;
        settings.mProductionAPIHost = fakeweb::kApiHost;
        settings.mPublicEndpoint = mFake.HttpsURL("/public/", fakeweb::kApiHost);
        Auth_Utils::SetPublicCatalogueSettings(settings);
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        mAuth = std::make_shared<Auth_Service>(Auth_ServiceContext{*mDispatch, mNoKeys, mTreeRoot});
        mAuth->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
        mAuth->SetSyncFolders(mUser, mAll, mUserAppsSync, mAllAppsSync);
        mAuth->SetAppsFolders(mUserApps, mAllApps);
    }
    void TearDown() override
    {
        mAuth.reset();
        SetMachineArchitectureForTesting("");
        Auth_Utils::SetPublicCatalogueSettings({});
        Zov::SetRunningUnderUnitTest(false);
        CloudServiceTest::TearDown();
    }

    void SyncApps()
    {
        bool done = false;
        mAuth->SyncCloudApps(
            "fake", [&done] { done = true; }, false);
        ASSERT_TRUE(RunMainUntil([&] { return done; })) << "the sync did not finish";
    }
    // "path?query" of every request of the app routes, in order.
    std::vector<std::string> AppRequests()
    {
        std::vector<std::string> out;
        for (const std::string& line : mFake.LogLines()) {
            auto document = ZovVar::ParseJSONShared(line);
            if (!document || !document->IsObject())
                continue;
            const std::string path = JsonGetString(ZovVar::GetMember(*document, "path"));
            if (path.rfind("/apps", 0) != 0 && path.rfind("/user/apps", 0) != 0 &&
                path.rfind("/public/", 0) != 0)
                continue;
            const std::string query = JsonGetString(ZovVar::GetMember(*document, "query"));
            out.push_back(path + (query.empty() ? "" : "?" + query));
        }
        return out;
    }
    std::vector<int64_t> Ids(const Auth_CloudAppsMap& apps)
    {
        std::vector<int64_t> ids;
        for (const auto& entry : apps)
            ids.push_back(entry.first);
        return ids;
    }
    std::string Version(int64_t id) { return mAuth->GetAllApps()->at(id)->GetVersion(); }

    NoFeatureKeys mNoKeys;
    ZovSrv_Root mTreeRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudFolder> mUser = std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAll = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> mUserAppsSync =
        std::make_shared<Auth_SrvCloudFolder>("apps_user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllAppsSync =
        std::make_shared<Auth_SrvCloudFolder>("apps_all");
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUserApps =
        std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName);
    std::shared_ptr<Auth_SrvCloudAppsFolder> mAllApps =
        std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName);
    std::shared_ptr<Auth_Service> mAuth;
};

TEST_F(CloudAppFakeServerTest, SignedInTheChainReadsEveryPageAndTheThinList)
{
    SetMachineArchitectureForTesting("arm64");
    mKeys.Set("thin_binary_support", true);
    const auto status = SignIn("user@example.com", "secret");
    ASSERT_EQ(status->status, 200) << status->message;
    SyncApps();

    const std::vector<std::string> requests = AppRequests();
    auto count = [&](const std::string& part) {
        return std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
            return r.find(part) != std::string::npos;
        });
    };
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "/user/apps?per_page=100");
    EXPECT_EQ(count("version_platform=%2A"), 1); // the one "*" record: one page
    // three records, pages of two
    EXPECT_EQ(count("version_platform=mac") - count("version_platform=mac_"), 2);
    EXPECT_EQ(count("version_platform=mac_arm64"), 1);
    EXPECT_EQ(count("/versions"), 0); // every app had its record in the lists

    EXPECT_EQ(Ids(*mAuth->GetAllApps()), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(Ids(*mAuth->GetUserApps()), (std::vector<int64_t>{10}));
    EXPECT_EQ(Version(10), "1.4.3"); // the thin build is newer
    EXPECT_EQ(Version(20), "3.1.0");
    EXPECT_EQ(Version(30), "2.0.0"); // from the platform-independent list
    EXPECT_EQ(mAllApps->GetNumChildren(), 3);
    EXPECT_EQ(mUserApps->GetNumChildren(), 1);
    EXPECT_EQ(mAuth->GetUserApps()->at(10)->GetUserAppID(), 900);
}

TEST_F(CloudAppFakeServerTest, SignedOutThePublicAppFilesGiveTheCatalogue)
{
    SyncApps();
    std::vector<std::string> requests = AppRequests();
    std::sort(requests.begin(), requests.end()); // requested side by side
    EXPECT_EQ(requests,
              (std::vector<std::string>{"/public/apps/Zov_Vadazid/Zov_Vadazid_mac.json",
                                        "/public/apps/orlen/ORLEN_mac.json",
                                        "/public/apps/zov-assistant/Zov_Assistant_mac.json"}));
    EXPECT_EQ(Ids(*mAuth->GetAllApps()), (std::vector<int64_t>{10}));
    EXPECT_EQ(Version(10), "1.4.2");
    EXPECT_TRUE(mAuth->GetUserApps()->empty());
}

} // namespace
