// "gather_previous_versions" over the real account service and HTTP client
// against the fake web API's version table: one fetch per object at a time,
// the lists published on the object (on an application's install provider
// when it has one), and the published lists kept when a fetch fails.

#include "service/commands/Auth_GatherPreviousVersions.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/commands/CommandsTestSupport.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/LinkedCloudServiceTest.h"
#include "support/MakeCloudApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// Plug-in 31 and app 77 have versions; 99 has none and its fetch fails.
const char* const kTable = R"({
  "plugins": {
    "31": [
      {"id": 3101, "version": "1.2.0", "platform": "mac", "phase": "final", "published": true},
      {"id": 3100, "version": "1.1.0", "platform": "mac", "phase": "final", "published": true}]
  },
  "apps": {
    "77": [
      {"id": 7701, "version": "3.1.0", "platform": "mac", "phase": "final"},
      {"id": 7700, "version": "3.0.0", "platform": "mac", "phase": "final"}]
  }
})";

// Runs the command on plug-in and application objects and waits until the object that publishes
// the lists is no longer gathering. What was fetched is judged from the GET lines in the fake's
// log, and what was published from the object itself. The fixture signs in first, then builds the
// service from the account and web API links and gives it to the command's host. This key store
// finds nothing, so the service gets no feature keys from it.
class GatherVersionsFakeNoKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class GatherVersionsFakeTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 2);
        // The table is loaded before the service starts and before any test asks for versions.
        ASSERT_TRUE(mFake.LoadVersionTable(kTable));
        mKeys.Set("recent_plugin_versions", "5");
        mKeys.Set("recent_app_versions", "5");
        // Switched off before Start, which leaves signing in to the explicit call below.
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        const auto status = SignIn("user@example.com", "secret");
        // Stops the setup here when signing in fails, as the links taken below are meant for a
        // signed-in account.
        ASSERT_EQ(status->status, 200) << status->message;
        Auth_ServiceContext context{*mDispatch, mNoKeys, mTree, ZovClock::Process()};
        context.account = AccountLink();
        context.webApi = WebApi();
        mAuth = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // The command reaches the service through its host, so no test may gather before this is
        // set.
        mHost->mService = mAuth;
    }
    void TearDown() override
    {
        // The service was built from the base fixture's dispatch, account and web API, so it is
        // let go before they are torn down.
        mAuth.reset();
        LinkedCloudServiceTest::TearDown();
    }

    // Null means the request was accepted, not that the versions have arrived; callers wait for
    // IsGatheringVersions to turn false before they read the lists.
    const char* Gather(ZovSrv_Object& target)
    {
        ZovJsonDocument result;
        const ZovJsonDocument none(ZovJson::kObjectType);
        return mCommand.Execute(&target, none, result);
    }
    // Counts the GET requests whose path starts with the given text. The closing quote is left out
    // of the search, so a path followed by a query string is counted as well.
    size_t Fetches(const std::string& path) const
    {
        const auto lines = mFake.LogLines();
        const std::string field = "\"path\":\"" + path;
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(field) != std::string::npos &&
                   l.find("\"method\":\"GET\"") != std::string::npos;
        }));
    }

    // Members are destroyed in reverse order, so this store and the tree below outlive the service
    // and the command.
    GatherVersionsFakeNoKeys mNoKeys;
    ZovSrv_Root mTree{false, false, false};
    std::shared_ptr<Auth_Service> mAuth;
    std::shared_ptr<commandstest::ServiceHost> mHost =
        std::make_shared<commandstest::ServiceHost>();
    Auth_GatherPreviousVersions mCommand{mHost};
};

TEST_F(GatherVersionsFakeTest, TwoRequestsOnAPluginMakeOneFetchAndPublishItsVersions)
{
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("zovra_marlo");
    plugin->SetCatalogueID(31);
    EXPECT_EQ(Gather(*plugin), nullptr);
    // Asked again while the first fetch is still running: the call must succeed and start no
    // second fetch.
    EXPECT_EQ(Gather(*plugin), nullptr);
    EXPECT_TRUE(plugin->IsGatheringVersions());
    ASSERT_TRUE(RunMainUntil([&] { return !plugin->IsGatheringVersions(); }, 60s));
    EXPECT_FALSE(plugin->GetPreviousVersions().empty());
    // The requests of one fetch, made again by another object of that id.
    const size_t one = Fetches("/plugins/31/versions");
    EXPECT_GT(one, 0u);
    const auto again = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("zovra_marlo");
    again->SetCatalogueID(31);
    EXPECT_EQ(Gather(*again), nullptr);
    ASSERT_TRUE(RunMainUntil([&] { return !again->IsGatheringVersions(); }, 60s));
    EXPECT_EQ(Fetches("/plugins/31/versions"), 2 * one) << "the second request fetched nothing";
}

TEST_F(GatherVersionsFakeTest, AnAppWithAProviderPublishesTheListsOnTheProvider)
{
    const auto provider = zovtest::MakeCloudApp("orlen", 1, 77);
    const auto app = zovtest::MakeCloudApp("orlen_lite", 1, 78);
    // From here on the application with id 78 gets its versions through its provider, id 77, the
    // only one of the two in the table.
    app->BindInstallProvider(provider);
    EXPECT_EQ(Gather(*app), nullptr);
    EXPECT_EQ(Gather(*app), nullptr);
    // The gathering state is kept on the provider, so that is the object to wait for; the
    // application itself never shows it.
    ASSERT_TRUE(provider->IsGatheringVersions());
    ASSERT_TRUE(RunMainUntil([&] { return !provider->IsGatheringVersions(); }, 60s));
    const auto& versions = provider->GetPreviousVersions();
    EXPECT_EQ(versions.count("3.0.0"), 1u);
    EXPECT_EQ(versions.count("3.1.0"), 1u);
    EXPECT_FALSE(app->IsGatheringVersions());
    EXPECT_GT(Fetches("/apps/77/versions"), 0u);
    EXPECT_EQ(Fetches("/apps/78/versions"), 0u);
}

TEST_F(GatherVersionsFakeTest, AFailedFetchKeepsThePublishedLists)
{
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("gone");
    // Id 99 is not in the version table, which makes the fetch fail.
    plugin->SetCatalogueID(99);
    Auth_SrvCloudPluginBase::VersionInfo earlier;
    earlier.mId = 1;
    earlier.mVersion = "0.9.0";
    // Published beforehand, so that there is a list which a failed fetch could wrongly clear.
    plugin->SetPreviousVersions({earlier});
    EXPECT_EQ(Gather(*plugin), nullptr);
    // The gathering state must end after a failure too, or the object could not be waited for.
    ASSERT_TRUE(RunMainUntil([&] { return !plugin->IsGatheringVersions(); }, 60s));
    // Asserted, because the next line reads the first element.
    ASSERT_EQ(plugin->GetPreviousVersions().size(), 1u);
    EXPECT_EQ(plugin->GetPreviousVersions()[0].mVersion, "0.9.0");
}

} // namespace
