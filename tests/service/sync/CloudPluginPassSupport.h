/*
 * Gives the catalogue sync tests a ready service and the helpers to drive and inspect it. A test
 * first scripts the replies, mostly through ScriptChain, then calls Sync, and afterwards reads the
 * served items, the sent requests and the log. The item maps belong to the service and are
 * therefore readable only while it lives. SetUp changes settings shared by the whole process, so
 * TearDown has to put them back for the tests that follow.
 */
#pragma once
// A service running the catalogue passes against a scripted account link
// and HTTP client, in virtual time, with the test's own feature-key values
// and public catalogue settings.

#include "app/AuthApp_ServiceRooms.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_SyncUtils.h"

#include "SyncTestSupport.h"
#include "foundation/ZovProcessMode.h"
#include "support/FeatureKeyValues.h"
#include "webapi/FakeCloudLink.h"
#include "webapi/FakeHTTPClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace synctest {

// The settings in SetUp name the same host without the scheme, so the two have to change together.
inline const char* const kAPIBase = "https://api2.example.test";

class CloudPluginPassFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        Auth_CloudLink::SetCurrent(mLink);
        mLink->SetHTTPClient(mClient);
        Auth_SyncUtils::PublicCatalogueSettings settings;
        settings.mProductionAPIHost = "api2.example.test";
        settings.mPublicEndpoint = "https://f.test/p/";
        settings.mPlatformPluginIDs = {"alpha", "beta", "gamma"};
        settings.mAllPlatformPluginIDs = {};
        Auth_SyncUtils::SetPublicCatalogueSettings(settings);
        Auth_ServiceContext context{*mDispatch, mNoKeys, mRoot, FixtureClock()};
        // The lambda reads the member at each call, so a test can change mSignedIn after the
        // service has been built.
        context.isSignedIn = [this] { return mSignedIn; };
        context.webApi = Auth_Network(mLink);
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // The passes and the folders are handed over before any test body runs, since a sync fills
        // these four folders.
        mService->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
        mService->SetSyncFolders(mUserPlugins, mAllPlugins, mUserApps, mAllApps);
    }
    void TearDown() override
    {
        // The fixture gives up its service first, before the settings and the current link it was
        // built with are taken away.
        mService.reset();
        // Reset for every test, because some turn the command-line mode on and do not turn it off
        // themselves.
        Auth_Service::SetCliMode(false);
        Auth_SyncUtils::SetPublicCatalogueSettings({});
        Auth_CloudLink::SetCurrent(nullptr);
        Zov::SetRunningUnderUnitTest(false);
        zovtest::VirtualTimeFixture::TearDown();
    }

    // One plug-in sync from start to finish; the completion runs once.
    void Sync(const std::string& context = "test")
    {
        using namespace std::chrono_literals;
        int calls = 0;
        mService->SyncCloudPlugins(
            context, [&calls] { ++calls; }, false);
        EXPECT_TRUE(AdvanceUntil([&] { return calls > 0; })) << "the sync did not finish";
        // The wait above ends with the first completion. Ten more virtual seconds give a second,
        // mistaken call the time to arrive, so the count below can catch it.
        AdvanceBy(10s);
        EXPECT_EQ(calls, 1);
    }

    // The account link's requests: path and query, without the base.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> urls;
        for (const webapitest::SentRequest& sent : mLink->Sent())
            urls.push_back(sent.url.substr(std::string(kAPIBase).size()));
        return urls;
    }
    // Matches any part of the URL, so "/plugins" would also count the requests to "/user/plugins".
    size_t CountSent(const std::string& part)
    {
        const std::vector<std::string> sent = Sent();
        return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [&](const auto& url) {
            return url.find(part) != std::string::npos;
        }));
    }
    // A line logged under two categories counts twice, which is why many tests expect 2 for one
    // message.
    size_t CountLog(const std::string& part) const
    {
        const std::vector<std::string> texts = mLog.Texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
            return t.find(part) != std::string::npos;
        }));
    }

    // An unknown id gives null, so a test checks the pointer before using it when the item might
    // be missing.
    std::shared_ptr<Auth_SrvCloudPluginBase> Item(const Auth_CloudItemsMap& items,
                                                  const std::string& id)
    {
        const auto found = items.find(id);
        return found == items.end() ? nullptr : found->second;
    }
    std::vector<std::string> Ids(const Auth_CloudItemsMap& items)
    {
        std::vector<std::string> ids;
        for (const auto& entry : items)
            ids.push_back(entry.first);
        return ids;
    }
    Auth_CloudItemsMap& All() { return *mService->GetAllItems(); }
    Auth_CloudItemsMap& User() { return *mService->GetUserItems(); }

    // Scripts the account's list, the platform-independent list and the
    // main list, in the order the chain asks for them.
    void ScriptChain(const std::string& user, const std::string& independent,
                     const std::string& main)
    {
        mLink->Script("/user/plugins", {{200, user, "", ""}});
        // Both lists are asked for under the same path, so only the order of the two answers tells
        // them apart.
        mLink->Script("/plugins", {{200, independent, "", ""}, {200, main, "", ""}});
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    zovtest::FeatureKeyValues mKeys;
    NoFeatureKeys mNoKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<webapitest::FakeCloudLink> mLink =
        std::make_shared<webapitest::FakeCloudLink>(kAPIBase);
    std::shared_ptr<webapitest::FakeHTTPClient> mClient =
        std::make_shared<webapitest::FakeHTTPClient>();
    std::shared_ptr<Auth_SrvCloudFolder> mUserPlugins =
        std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllPlugins = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> mUserApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_all");
    std::shared_ptr<Auth_Service> mService;
    bool mSignedIn = true;
};

} // namespace synctest
