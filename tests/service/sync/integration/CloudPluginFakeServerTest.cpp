// The cloud plug-in pass over the real account service and HTTP client
// against the fake web API serving the catalogue of a fixture folder: the
// signed-in chain with paged lists and thin builds, and the public files
// while nobody is signed in.

#include "platform/ZovPlatformInfo.h"
#include "service/core/Auth_SrvCloudFolder.h"
#include "service/core/Auth_SrvCloudPluginBase.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_Utils.h"

#include "cloud/integration/CloudServiceTestSupport.h"
#include "foundation/ZovProcessMode.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class CloudPluginFakeServerTest : public cloudtest::CloudServiceTest {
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
        settings.mPlatformPluginIDs = {"alpha", "beta", "missing"};
        Auth_Utils::SetPublicCatalogueSettings(settings);
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        mAuth = std::make_shared<Auth_Service>(Auth_ServiceContext{*mDispatch, mNoKeys, mTreeRoot});
        mAuth->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
        mAuth->SetSyncFolders(mUser, mAll, mUserApps, mAllApps);
    }
    void TearDown() override
    {
        mAuth.reset();
        SetMachineArchitectureForTesting("");
        Auth_Utils::SetPublicCatalogueSettings({});
        Zov::SetRunningUnderUnitTest(false);
        CloudServiceTest::TearDown();
    }

    void SyncPlugins()
    {
        bool done = false;
        mAuth->SyncCloudPlugins(
            "fake", [&done] { done = true; }, false);
        ASSERT_TRUE(RunMainUntil([&] { return done; })) << "the sync did not finish";
    }
    // "path?query" of every request of the catalogue routes, in order.
    std::vector<std::string> CatalogueRequests()
    {
        std::vector<std::string> out;
        for (const std::string& line : mFake.LogLines()) {
            auto document = ZovVar::ParseJSONShared(line);
            if (!document || !document->IsObject())
                continue;
            const std::string path = JsonGetString(ZovVar::GetMember(*document, "path"));
            if (path.rfind("/plugins", 0) != 0 && path.rfind("/user/plugins", 0) != 0 &&
                path.rfind("/public/", 0) != 0)
                continue;
            const std::string query = JsonGetString(ZovVar::GetMember(*document, "query"));
            out.push_back(path + (query.empty() ? "" : "?" + query));
        }
        return out;
    }
    std::vector<std::string> Ids(const Auth_CloudItemsMap& items)
    {
        std::vector<std::string> ids;
        for (const auto& entry : items)
            ids.push_back(entry.first);
        return ids;
    }

    NoFeatureKeys mNoKeys;
    ZovSrv_Root mTreeRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudFolder> mUser = std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAll = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> mUserApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_all");
    std::shared_ptr<Auth_Service> mAuth;
};

TEST_F(CloudPluginFakeServerTest, SignedInTheChainReadsEveryPageAndTheThinList)
{
    SetMachineArchitectureForTesting("arm64");
    mKeys.Set("thin_binary_support", true);
    const auto status = SignIn("user@example.com", "secret");
    ASSERT_EQ(status->status, 200) << status->message;
    SyncPlugins();

    const std::vector<std::string> requests = CatalogueRequests();
    auto count = [&](const std::string& part) {
        return std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
            return r.find(part) != std::string::npos;
        });
    };
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "/user/plugins?per_page=100");
    EXPECT_EQ(count("/user/plugins?"), 1); // two records: one page
    EXPECT_EQ(count("type=console_channel_strip_presets&type=orlen_demo_session&type=orlen_hooks"),
              1);
    EXPECT_EQ(count("version_platform=all"), 1);
    // three records, pages of two
    EXPECT_EQ(count("version_platform=mac") - count("version_platform=mac_"), 2);
    EXPECT_EQ(count("version_platform=mac_arm64"), 1);
    EXPECT_EQ(count("/versions"), 0);

    EXPECT_EQ(Ids(*mAuth->GetAllItems()),
              (std::vector<std::string>{"alpha", "beta", "gamma", "orlen_hooks"}));
    EXPECT_EQ(Ids(*mAuth->GetUserItems()), (std::vector<std::string>{"alpha", "orlen_hooks"}));
    const auto alpha = mAuth->GetAllItems()->at("alpha");
    EXPECT_EQ(alpha->GetLatestVersionID(), 102); // the thin build is newer
    EXPECT_EQ(alpha->GetPlatform(), "mac_arm64");
    const auto hooks = mAuth->GetAllItems()->at("orlen_hooks");
    EXPECT_EQ(hooks->GetType(), "cloud_content");
    EXPECT_EQ(hooks->GetLatestVersionID(), 401);
    EXPECT_EQ(hooks->GetDataFolderSize(), 1234u);
    EXPECT_EQ(mAll->GetNumChildren(), 4);
    EXPECT_EQ(mUser->GetNumChildren(), 2);
}

TEST_F(CloudPluginFakeServerTest, SignedOutThePublicFilesGiveTheCatalogue)
{
    SyncPlugins();
    std::vector<std::string> requests = CatalogueRequests();
    std::sort(requests.begin(), requests.end()); // requested side by side
    EXPECT_EQ(requests, (std::vector<std::string>{"/public/plugins/alpha/alpha_mac.json",
                                                  "/public/plugins/beta/beta_mac.json",
                                                  "/public/plugins/missing/missing_mac.json"}));
    EXPECT_EQ(Ids(*mAuth->GetAllItems()), (std::vector<std::string>{"alpha"}));
    const auto alpha = mAuth->GetAllItems()->at("alpha");
    EXPECT_EQ(alpha->GetLatestVersionID(), 101);
    EXPECT_EQ(alpha->GetPluginName(), "Alpha Synth");
    ASSERT_NE(alpha->GetPublicComponents(), nullptr);
    EXPECT_EQ(alpha->GetPublicComponents()->Size(), 2u);
}

} // namespace
