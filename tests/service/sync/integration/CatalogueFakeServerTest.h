#pragma once
// The catalogue passes over the real account service and HTTP client against
// the fake web API serving the catalogue of the fixture folder: the service
// with the catalogue passes and its four sync folders and two app folders,
// the public catalogue files on the fake, and the fake's request log.

#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovPlatformInfo.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_SyncUtils.h"

#include "foundation/ZovProcessMode.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "support/LinkedCloudServiceTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace synctest {

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class CatalogueFakeServerTest : public webapitest::LinkedCloudServiceTest {
protected:
    // The plug-ins the public catalogue publishes per platform.
    explicit CatalogueFakeServerTest(std::vector<std::string> publicPluginIDs = {})
        : mPublicPluginIDs(std::move(publicPluginIDs))
    {
    }

    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        ASSERT_TRUE(mFake.LoadCatalogue(ZOV_SYNC_CATALOGUE));
        Auth_SyncUtils::PublicCatalogueSettings settings;
        settings.mProductionAPIHost = fakeweb::kApiHost;
        settings.mPublicEndpoint = mFake.HttpsURL("/public/", fakeweb::kApiHost);
        settings.mPlatformPluginIDs = mPublicPluginIDs;
        Auth_SyncUtils::SetPublicCatalogueSettings(settings);
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        Auth_ServiceContext context{*mDispatch, mNoKeys, mTreeRoot, ZovClock::Process()};
        context.account = AccountLink();
        context.webApi = WebApi();
        mAuth = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mAuth->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
        mAuth->SetSyncFolders(mUser, mAll, mUserAppsSync, mAllAppsSync);
        mAuth->SetAppsFolders(mUserApps, mAllApps);
    }
    void TearDown() override
    {
        mAuth.reset();
        SetMachineArchitectureForTesting("");
        Auth_SyncUtils::SetPublicCatalogueSettings({});
        Zov::SetRunningUnderUnitTest(false);
        LinkedCloudServiceTest::TearDown();
    }

    // Starts a sync through start (given its completion) and runs the main
    // loop until it finishes.
    void RunSync(const std::function<void(std::function<void()>)>& start)
    {
        bool done = false;
        start([&done] { done = true; });
        ASSERT_TRUE(RunMainUntil([&] { return done; })) << "the sync did not finish";
    }
    // "path?query" of every logged request whose path starts with one of
    // prefixes, in order.
    std::vector<std::string> RequestsUnder(std::initializer_list<const char*> prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& line : mFake.LogLines()) {
            auto document = ZovVar::ParseJSONShared(line);
            if (!document || !document->IsObject())
                continue;
            const std::string path = JsonGetString(ZovVar::GetMember(*document, "path"));
            bool wanted = false;
            for (const char* prefix : prefixes)
                wanted = wanted || path.rfind(prefix, 0) == 0;
            if (!wanted)
                continue;
            const std::string query = JsonGetString(ZovVar::GetMember(*document, "query"));
            out.push_back(path + (query.empty() ? "" : "?" + query));
        }
        return out;
    }
    // The keys of a catalogue map, in order.
    template <typename Map> static std::vector<typename Map::key_type> Ids(const Map& items)
    {
        std::vector<typename Map::key_type> ids;
        for (const auto& entry : items)
            ids.push_back(entry.first);
        return ids;
    }

    std::vector<std::string> mPublicPluginIDs;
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

} // namespace synctest
