// The cloud plug-in pass over the real account service and HTTP client
// against the fake web API serving the catalogue of a fixture folder: the
// signed-in chain with paged lists and thin builds, and the public files
// while nobody is signed in.

#include "service/sync/integration/CatalogueFakeServerTest.h"

#include "platform/ZovPlatformInfo.h"
#include "service/served/Auth_SrvCloudPluginBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

// Runs one cloud plug-in pass per test and checks it from both ends: the requests the fake server
// received, and the item maps and tree nodes the pass left behind. SyncPlugins wraps the call in
// RunSync, which supplies the completion, and the tests read the results straight afterwards.
// Whether SignIn came first decides which set of requests is expected.
class CloudPluginFakeServerTest : public synctest::CatalogueFakeServerTest {
protected:
    // The signed-out test expects one public file request for each of these ids; "missing" is in
    // neither test's expected items.
    CloudPluginFakeServerTest() : CatalogueFakeServerTest({"alpha", "beta", "missing"}) {}

    void SyncPlugins()
    {
        RunSync([this](std::function<void()> done) {
            mAuth->SyncCloudPlugins("fake", std::move(done), false);
        });
    }
    std::vector<std::string> CatalogueRequests()
    {
        return RequestsUnder({"/plugins", "/user/plugins", "/public/"});
    }
};

TEST_F(CloudPluginFakeServerTest, SignedInTheChainReadsEveryPageAndTheThinList)
{
    // Architecture and feature key are set before the sync, because the mac_arm64 request and
    // build expected below depend on them.
    SetMachineArchitectureForTesting("arm64");
    mKeys.Set("thin_binary_support", true);
    const auto status = SignIn("user@example.com", "secret");
    ASSERT_EQ(status->status, 200) << status->message;
    SyncPlugins();

    const std::vector<std::string> requests = CatalogueRequests();
    // Counts requests that contain the text, not occurrences, so a request holding it twice adds
    // one.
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
    // The thin request also contains "version_platform=mac", hence the subtraction above: 3
    // matches less 1 thin one leaves the 2 plain pages.
    EXPECT_EQ(count("version_platform=mac_arm64"), 1);
    EXPECT_EQ(count("/versions"), 0);

    EXPECT_EQ(Ids(*mAuth->GetAllItems()),
              (std::vector<std::string>{"alpha", "beta", "gamma", "orlen_hooks"}));
    EXPECT_EQ(Ids(*mAuth->GetUserItems()), (std::vector<std::string>{"alpha", "orlen_hooks"}));
    const auto alpha = mAuth->GetAllItems()->at("alpha");
    EXPECT_EQ(alpha->GetLatestVersionID(), 102); // the thin build is newer
    EXPECT_EQ(alpha->GetPlatform(), "mac_arm64");
    const auto hooks = mAuth->GetAllItems()->at("orlen_hooks");
    // The record is requested as type orlen_hooks, yet its object reads cloud_content.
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
    // CatalogueRequests also gathers the account lists, so equality here proves that none was
    // requested.
    EXPECT_EQ(requests, (std::vector<std::string>{"/public/plugins/alpha/alpha_mac.json",
                                                  "/public/plugins/beta/beta_mac.json",
                                                  "/public/plugins/missing/missing_mac.json"}));
    EXPECT_EQ(Ids(*mAuth->GetAllItems()), (std::vector<std::string>{"alpha"}));
    const auto alpha = mAuth->GetAllItems()->at("alpha");
    EXPECT_EQ(alpha->GetLatestVersionID(), 101);
    EXPECT_EQ(alpha->GetPluginName(), "Alpha Synth");
    // Asserted rather than expected, as the next line dereferences the pointer.
    ASSERT_NE(alpha->GetPublicComponents(), nullptr);
    EXPECT_EQ(alpha->GetPublicComponents()->Size(), 2u);
}

} // namespace
