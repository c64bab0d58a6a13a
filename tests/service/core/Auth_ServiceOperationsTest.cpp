/*
 * Drives the operations of Auth_Service that other parts call while it runs: recomputing one
 * application's update, passing a flag to the download manager, replacing and stopping the
 * reachability tracker, and shutting down. The objects handed in count their calls, so the tests
 * can tell once from twice and now from later. Stopping the tracker is posted to the main loop,
 * whereas replacing it and shutting down act at once. The shutdown tests initialize the service
 * first, in command-line mode, which is static and reset in TearDown.
 */
#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/PluginAnalyticsHooksFake.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

namespace {

// Finds nothing for any key, so no test here depends on feature keys.
class ServiceOperationsEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// A tracker that counts its shutdowns.
class CountingTracker : public ZovConnectionUtils::IReachability {
public:
    CountingTracker() : IReachability("host", nullptr) {}
    // Only counts and does not call the base class, so the number is exactly how often the service
    // asked for a shutdown.
    void Shutdown() override { ++mShutdowns; }
    int mShutdowns = 0;
};

class AuthServiceOperationsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // Only the four required members are given; the optional hooks of the context, such as
        // settings or sign-in state, keep their defaults.
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mService->SetAppsFolders(mUserApps, mCatalogApps);
    }
    void TearDown() override
    {
        mService.reset();
        // Command-line mode is static, so a test that called Start would otherwise switch it on
        // for the tests after it.
        Auth_Service::SetCliMode(false);
        zovtest::MainLoopFixture::TearDown();
    }
    // Started in command-line mode: no timer, no peers.
    void Start()
    {
        // The mode has to be set before Initialize, which reads it to decide what to start.
        Auth_Service::SetCliMode(true);
        mService->Initialize();
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts; // no cloud account service here
    ServiceOperationsEmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUserApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_SrvCloudAppsFolder> mCatalogApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_Service> mService;
};

// One application as it appears in the user's folder and in the catalogue, with the update
// refreshes expected on each side.
struct KeltoCase {
    const char* name;
    const char* key;
    int32_t userType;    // -1: no such application in the user's folder
    int32_t catalogType; // -1: none in the catalogue
    int userRefreshes;
    int catalogRefreshes;
};

class AuthServiceKeltoTest : public AuthServiceOperationsTest,
                             public ::testing::WithParamInterface<KeltoCase> {};

TEST_P(AuthServiceKeltoTest, OnlyTheSystemSoftwareWithItsPluginsRecomputesItsUpdate)
{
    const KeltoCase& row = GetParam();
    std::shared_ptr<Auth_SrvCloudApp> user;
    std::shared_ptr<Auth_SrvCloudApp> catalog;
    // A negative type adds nothing, so the check also runs against folders that do not hold the
    // application.
    if (row.userType >= 0)
        mUserApps->AddApp(user = zovtest::MakeCloudApp(row.key, row.userType));
    if (row.catalogType >= 0)
        mCatalogApps->AddApp(catalog = zovtest::MakeCloudApp(row.key, row.catalogType));
    mService->CheckKeltoAppUpdate();
    // Without an object there is no counter to read; for such a row the test shows that the call
    // copes with the gap.
    if (user) {
        EXPECT_EQ(user->GetUpdateRefreshes(), row.userRefreshes);
    }
    if (catalog) {
        EXPECT_EQ(catalog->GetUpdateRefreshes(), row.catalogRefreshes);
    }
}

// Each side is judged by itself, by key and type together. In legacy_install the user's entry has
// type 5 and is left alone, while the catalogue's entry has type 6 and is refreshed once. Type 6
// under the key Kelto3 is not refreshed at all.
INSTANTIATE_TEST_SUITE_P(Apps, AuthServiceKeltoTest,
                         ::testing::Values(KeltoCase{"both_with_plugins", "Kelto2", 6, 6, 1, 1},
                                           KeltoCase{"legacy_install", "Kelto2", 5, 6, 0, 1},
                                           KeltoCase{"catalogue_only", "Kelto2", -1, 6, 0, 1},
                                           KeltoCase{"other_app", "Kelto3", 6, 6, 0, 0},
                                           KeltoCase{"neither", "Kelto2", -1, -1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthServiceOperationsTest, TheNksFlagLandsInTheServicesOwnDownloadManager)
{
    // The pointer is fetched once before the flag is set, so seeing the change through it proves
    // that the service kept the same manager.
    Auth_DownloadMgr* manager = mService->GetDownloadMgr();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->GetNksSupport());
    mService->SetNksSupport(true);
    EXPECT_TRUE(manager->GetNksSupport());
    mService->SetNksSupport(false);
    EXPECT_FALSE(manager->GetNksSupport());
}

TEST_F(AuthServiceOperationsTest, AReplacedTrackerIsShutDownAndTheStopWaitsForTheMainLoop)
{
    auto first = std::make_shared<CountingTracker>();
    auto second = std::make_shared<CountingTracker>();
    mService->SetReachabilityTracker(first);
    // Setting the tracker that is already in use must not shut it down, or the service would go on
    // with a dead one.
    mService->SetReachabilityTracker(first); // the same one again stays
    EXPECT_EQ(first->mShutdowns, 0);
    mService->SetReachabilityTracker(second);
    EXPECT_EQ(first->mShutdowns, 1);

    mService->stopReachabilityTracking();
    // The stop is only posted: until the main loop runs, the tracker is neither shut down nor let
    // go.
    EXPECT_EQ(second->mShutdowns, 0);
    EXPECT_EQ(mService->GetReachabilityTracker(), second);
    DrainMainLoop();
    EXPECT_EQ(second->mShutdowns, 1);
    EXPECT_EQ(mService->GetReachabilityTracker(), nullptr);

    // A stop posted for a service that is gone by then does nothing.
    auto third = std::make_shared<CountingTracker>();
    mService->SetReachabilityTracker(third);
    mService->stopReachabilityTracking();
    // The service is destroyed with the stop still queued. The count of 0 below shows that neither
    // the queued stop nor the destruction shuts down the tracker.
    mService.reset();
    DrainMainLoop();
    EXPECT_EQ(third->mShutdowns, 0);
}

TEST_F(AuthServiceOperationsTest, ShutdownFlushesAnalyticsStopsTheTrackerAndWarnsOfOpenOperations)
{
    Start();
    // While this fake lives there is a flush command to run. Its scope is the whole test, so it is
    // there when Shutdown looks for it.
    servedtest::PluginAnalyticsHooksFake analytics;
    auto tracker = std::make_shared<CountingTracker>();
    mService->SetReachabilityTracker(tracker);
    const auto begin = [this](Auth_SoftwareItemType type, const char* id) {
        return mService->BeginSoftwareOperation({type, id}, Auth_SoftwareOpKind::InstallArming);
    };
    ASSERT_TRUE(begin(Auth_SoftwareItemType::Plugin, "plugin-a"));
    // The same type and id is already registered, so the second begin is refused and adds nothing
    // to the count.
    EXPECT_FALSE(begin(Auth_SoftwareItemType::Plugin, "plugin-a"));
    ASSERT_TRUE(begin(Auth_SoftwareItemType::App, "app-7"));
    ASSERT_TRUE(begin(Auth_SoftwareItemType::Plugin, "plugin-b"));
    mService->EndSoftwareOperation({Auth_SoftwareItemType::Plugin, "plugin-b"});

    mService->Shutdown();
    EXPECT_EQ(analytics.mFlushes, 1);
    EXPECT_EQ(tracker->mShutdowns, 1);
    EXPECT_EQ(mService->GetReachabilityTracker(), nullptr);
    // Three operations were begun and plugin-b was ended, which leaves plugin-a and app-7.
    EXPECT_TRUE(mLog.Contains("Shutdown: 2 software operation(s) still registered at shutdown"));
    // Other asserts may be reported in this setup, so the loop rules out this one condition and
    // does not ask for an empty list.
    for (const auto& report : mAsserts.Reports())
        EXPECT_NE(report.condition, "Auth_PluginAnalyticsFlush::NumInstances() > 0");
}

TEST_F(AuthServiceOperationsTest, ShutdownWithoutAnalyticCommandsReportsItAndStaysQuietOtherwise)
{
    Start();
    mService->Shutdown();
    bool reported = false;
    // Condition and function must match in the same report; one such report among all of them is
    // enough.
    for (const auto& report : mAsserts.Reports())
        reported |= report.condition == "Auth_PluginAnalyticsFlush::NumInstances() > 0" &&
                    report.function == "Shutdown";
    EXPECT_TRUE(reported);
    // With no operation begun there is no warning about open ones.
    EXPECT_FALSE(mLog.Contains("still registered at shutdown"));
}

} // namespace
