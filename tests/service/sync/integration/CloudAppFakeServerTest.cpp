// The cloud app pass over the real account service and HTTP client against
// the fake web API serving the app catalogue of the fixture folder: the
// signed-in chain with paged lists and thin builds, and the public app files
// while nobody is signed in.

#include "service/sync/integration/CatalogueFakeServerTest.h"

#include "platform/ZovPlatformInfo.h"
#include "service/served/Auth_SrvCloudApp.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class CloudAppFakeServerTest : public synctest::CatalogueFakeServerTest {
protected:
    void SyncApps()
    {
        RunSync([this](std::function<void()> done) {
            mAuth->SyncCloudApps("fake", std::move(done), false);
        });
    }
    std::vector<std::string> AppRequests()
    {
        return RequestsUnder({"/apps", "/user/apps", "/public/"});
    }
    std::string Version(int64_t id) { return mAuth->GetAllApps()->at(id)->GetVersion(); }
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
