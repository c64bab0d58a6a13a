/*
 * Checks what Auth_Service does when the account signs in or out, when an application's version
 * changes, and how it reads a customer campaign reply. Events arrive through PropertyChanged or
 * directly through onSignedIn and onSignedOut, and the syncs they start are recorded as text in
 * the order they were asked for. Sign-out runs in two steps: some state is cleared at once, the
 * rest only after the main loop has run, so those tests check before and after DrainMainLoop. The
 * campaign tests need no fixture, because the reply is read by a static function.
 */
#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"
#include "telemetry/Cloud_Analytics.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

namespace {

class ServiceSignInEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class AuthServiceSignInTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mSettings = Auth_Settings::CreateInstance();
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        context.settings = [] { return Auth_Settings::Instance(); };
        // The service keeps a plain pointer to the recorder, so the recorder must outlive it;
        // TearDown releases the service while the members still exist.
        context.syncRequestObserver = &mSyncRequests;
        // Only this answer tells the service which way the account went: a property change names
        // the property but carries no value.
        context.isSignedIn = [this] { return mSignedIn; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mApps->AddApp(zovtest::MakeCloudApp("Zov_Vadazid"));
        mService->SetAppsFolders(mApps, {});
    }
    void TearDown() override
    {
        // The service is released before the settings it reads. The command-line mode and the
        // analytics switch are static, so both are put back for the next test.
        mService.reset();
        mSettings.reset();
        Auth_Settings::DeleteInstance();
        Auth_Service::SetCliMode(false);
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
        zovtest::MainLoopFixture::TearDown();
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts; // no cloud account service here
    ServiceSignInEmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Settings> mSettings;
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_SrvCloudAppsFolder> mApps = std::make_shared<Auth_SrvCloudAppsFolder>();
    bool mSignedIn = true;
};

// An object type and a property name, and whether their change should start the sign-in steps.
struct DispatchCase {
    const char* name;
    const char* type;
    const char* property;
    bool reacts;
};

class AuthServiceDispatchTest : public AuthServiceSignInTest,
                                public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(AuthServiceDispatchTest, OnlyTheAccountsSignedInPropertyStartsTheSignInSteps)
{
    const DispatchCase& row = GetParam();
    // The object is named "cloud" in each row and only its type varies, so other_type shows that
    // the type decides and not the name.
    ZovSrv_Folder object("cloud", row.type);
    mService->PropertyChanged(&object, row.property);
    // A reaction shows in two places, the pending reconciliation and a requested sync, and both
    // must agree with the row.
    EXPECT_EQ(mService->ProductAnalytics().IsReconcilePending(), row.reacts);
    EXPECT_EQ(!mSyncRequests.Requests().empty(), row.reacts);
}

// Type and property both have to match, and the comparison is exact: Signed_In does not count as
// signed_in.
INSTANTIATE_TEST_SUITE_P(
    Properties, AuthServiceDispatchTest,
    ::testing::Values(DispatchCase{"signed_in", "cloud", "signed_in", true},
                      DispatchCase{"other_property", "cloud", "username", false},
                      DispatchCase{"other_type", "cloud_app", "signed_in", false},
                      DispatchCase{"case_matters", "cloud", "Signed_In", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A changed property of an application, the state of the user's applications folder, and whether a
// disk sync should follow.
struct AppChangeCase {
    const char* name;
    const char* property;
    bool folder;  // the user's applications folder is alive
    bool syncing; // and syncing
    bool sync;
};

class AuthServiceAppChangeTest : public AuthServiceSignInTest,
                                 public ::testing::WithParamInterface<AppChangeCase> {};

TEST_P(AuthServiceAppChangeTest, AnApplicationsVersionChangeSyncsTheDiskUnlessTheAppsSync)
{
    const AppChangeCase& row = GetParam();
    mApps->SetSyncing(row.syncing);
    // A row without the folder hands in null, which stands for a folder that is gone; mApps itself
    // stays alive in the fixture.
    mService->SetSyncFolders({}, {}, row.folder ? mApps : nullptr, {});
    // A plain tree folder with the type "cloud_app" is enough, since the service looks at the type
    // and the property name.
    ZovSrv_Folder app("Rec", "cloud_app");
    mService->PropertyChanged(&app, row.property);
    const std::vector<std::string> expected =
        row.sync ? std::vector<std::string>{"SyncDiskPlugins: Installed or running app changed "
                                            "(ZOVCH)"}
                 : std::vector<std::string>{};
    EXPECT_EQ(mSyncRequests.Requests(), expected);
}

// While the applications sync, a version change asks for nothing. In folder_gone the folder is
// marked as syncing but is not known to the service, so it cannot hold the sync back and one is
// requested. A property other than the two versions does nothing even when the folder is idle.
INSTANTIATE_TEST_SUITE_P(
    Changes, AuthServiceAppChangeTest,
    ::testing::Values(AppChangeCase{"running_idle", "running_version", true, false, true},
                      AppChangeCase{"installed_idle", "installed_version", true, false, true},
                      AppChangeCase{"running_while_syncing", "running_version", true, true, false},
                      AppChangeCase{"folder_gone", "running_version", false, true, true},
                      AppChangeCase{"other_property", "version", true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthServiceSignInTest, AVersionChangeAfterTheAppsSyncEndedSyncsTheDisk)
{
    ZovSrv_Folder app("Rec", "cloud_app");
    mService->SetSyncFolders({}, {}, mApps, {});
    mApps->SetSyncing(true);
    mService->PropertyChanged(&app, "running_version");
    EXPECT_TRUE(mSyncRequests.Requests().empty());
    mApps->SetSyncing(false);
    mService->PropertyChanged(&app, "running_version");
    // One request in all: the change seen during the sync was dropped and not saved up, or there
    // would be two.
    EXPECT_EQ(mSyncRequests.Requests().size(), 1u);
}

TEST_F(AuthServiceSignInTest, SignInReconcilesAndForcesASyncOutsideCommandLineMode)
{
    mService->onSignedIn();
    EXPECT_TRUE(mService->ProductAnalytics().IsReconcilePending());
    // The whole list is compared, so a second sync or another order would fail as well.
    EXPECT_EQ(mSyncRequests.Requests(),
              std::vector<std::string>{
                  "SyncAppsPlugins: Signed In force sync (ZOVCH) forced apps plugins"});
}

TEST_F(AuthServiceSignInTest, InCommandLineModeSignInStartsNoSync)
{
    Auth_Service::SetCliMode(true);
    mService->onSignedIn();
    // The reconciliation does not depend on the mode; only the sync is left out.
    EXPECT_TRUE(mService->ProductAnalytics().IsReconcilePending());
    EXPECT_TRUE(mSyncRequests.Requests().empty());
}

TEST_F(AuthServiceSignInTest, SignOutEmptiesTheAppsAndReturnsToTheMachinesChoice)
{
    // Stored before signing in, so that after the sign-out there is a machine choice other than
    // the default to return to.
    mSettings->SetProductAnalytics(false);
    mService->onSignedIn();
    // Changed before the property is announced, because the service asks isSignedIn to learn which
    // way the account went.
    mSignedIn = false;
    ZovSrv_Folder cloud("cloud", "cloud");
    mService->PropertyChanged(&cloud, "signed_in");
    EXPECT_FALSE(mService->ProductAnalytics().IsReconcilePending());
    // The rest follows once the downloads were cancelled.
    EXPECT_EQ(mApps->GetNumApps(), 1u);
    DrainMainLoop();
    EXPECT_EQ(mApps->GetNumApps(), 0u);
    EXPECT_FALSE(Cloud_Analytics::IsProductAnalyticsEnabled());
    // The first entry comes from the sign-in above. The sign-out adds two separate syncs,
    // applications before plug-ins.
    EXPECT_EQ(mSyncRequests.Requests(),
              (std::vector<std::string>{
                  "SyncAppsPlugins: Signed In force sync (ZOVCH) forced apps plugins",
                  "SyncAllApps: signed out (ZOVCH) standalone",
                  "SyncAllPlugins: signed out (ZOVCH) standalone"}));
}

TEST_F(AuthServiceSignInTest, SignInRefreshesTheUserDevicesBeforeTheForcedSync)
{
    auto devices = std::make_shared<ZovSrv_Folder>("devices", "folder");
    mService->SetSignInFolders({}, devices);
    mService->onSignedIn();
    EXPECT_EQ(mSyncRequests.Requests(),
              (std::vector<std::string>{
                  "UserDevicesSync: forced",
                  "SyncAppsPlugins: Signed In force sync (ZOVCH) forced apps plugins"}));
    // Gone folders are skipped.
    devices.reset();
    // Without a devices folder, and in a mode that starts no forced sync, this second sign-in has
    // nothing to request, so the count stays at 2.
    Auth_Service::SetCliMode(true);
    mService->onSignedIn();
    EXPECT_EQ(mSyncRequests.Requests().size(), 2u);
}

TEST_F(AuthServiceSignInTest, SignOutEmptiesTheUsersMapsAndFoldersAndNullsEveryAnalytics)
{
    auto plugins = std::make_shared<ZovSrv_Folder>("user", "folder");
    auto devices = std::make_shared<ZovSrv_Folder>("devices", "folder");
    auto child = std::make_shared<ZovSrv_Folder>("x", "folder");
    auto device = std::make_shared<ZovSrv_Folder>("d", "folder");
    // The tree is given plain pointers, so child and device are held by the test until it ends.
    plugins->AddChild(child.get());
    devices->AddChild(device.get());
    mService->SetSignInFolders(plugins, devices);
    mService->AddTestCloudPlugin();
    // The test plug-in is listed for the user and, as the later check on GetAllItems shows, in the
    // full list too.
    ASSERT_EQ(mService->GetUserItems()->size(), 1u);
    ZovJsonDocument analytics;
    // Both applications get a value that is not null, so a null afterwards means that the sign-out
    // cleared it.
    ASSERT_TRUE(ZovVar::ParseJSON(analytics, R"({"segment":{"key":"k"}})"));
    // Two separate objects under the same key, one in the user's map and one in the full map;
    // clearing one would not clear the other.
    auto userApp = zovtest::MakeCloudApp("Rec");
    auto catalogApp = zovtest::MakeCloudApp("Rec");
    userApp->SetAnalytics(analytics);
    catalogApp->SetAnalytics(analytics);
    (*mService->GetUserApps())[7] = userApp;
    (*mService->GetAllApps())[7] = catalogApp;

    mSignedIn = false;
    mService->onSignedOut();
    // The devices go at once, the rest once the downloads were cancelled.
    EXPECT_EQ(devices->GetNumChildren(), 0);
    EXPECT_EQ(plugins->GetNumChildren(), 1);
    DrainMainLoop();
    EXPECT_EQ(plugins->GetNumChildren(), 0);
    EXPECT_TRUE(mService->GetUserItems()->empty());
    // The full lists keep their entries: signing out takes away what belongs to the user, not the
    // catalogue.
    EXPECT_EQ(mService->GetAllItems()->size(), 1u);
    EXPECT_TRUE(mService->GetUserApps()->empty());
    ASSERT_EQ(mService->GetAllApps()->size(), 1u);
    // The user's map is empty by now, but the test still holds the application and can see that
    // its analytics were cleared as well.
    EXPECT_TRUE(userApp->GetAnalytics().IsNull());
    EXPECT_TRUE(catalogApp->GetAnalytics().IsNull());
    EXPECT_EQ(mApps->GetNumApps(), 0u);
}

TEST_F(AuthServiceSignInTest, InCommandLineModeSignOutStartsNoSignedOutSyncs)
{
    Auth_Service::SetCliMode(true);
    mSignedIn = false;
    mService->onSignedOut();
    DrainMainLoop();
    // The clean-up of the applications still happens in command-line mode; only the syncs after it
    // are left out.
    EXPECT_EQ(mApps->GetNumApps(), 0u);
    EXPECT_TRUE(mSyncRequests.Requests().empty());
}

// A customer reply with its error key, the campaign and Braze flag expected from it, and the log
// line it should leave.
struct CampaignCase {
    const char* name;
    const char* errorKey;
    const char* reply; // null: no document
    bool campaign;
    bool braze;
    const char* logged; // null: nothing logged
};

class AuthServiceCampaignTest : public ::testing::TestWithParam<CampaignCase> {};

TEST_P(AuthServiceCampaignTest, TheCustomerReplyYieldsACampaignOnlyForAnEnrichmentObject)
{
    const CampaignCase& row = GetParam();
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    ZovJsonDocumentPtr document;
    // Parsed only when the row has a reply; otherwise the pointer stays null, which is itself a
    // case.
    if (row.reply)
        document = ZovVar::ParseJSONShared(row.reply);
    const auto job = Auth_Service::ReadCampaignReply("alice", document, row.errorKey, "dscr");
    // Fatal on a mismatch; rows that expect no campaign skip the block below.
    ASSERT_EQ(job.has_value(), row.campaign);
    if (job) {
        EXPECT_EQ(job->mUserName, "alice");
        EXPECT_EQ(job->mBrazeEnabled, row.braze);
        ZovJsonDocument campaign;
        ASSERT_TRUE(ZovVar::ParseJSON(campaign, job->mCampaign));
        // The campaign is handed on as text. Parsed again it must equal the whole enrichment
        // object, including members such as brazeEnabled.
        EXPECT_TRUE(ZovVar::Equals(campaign, ZovVar::GetMember(*document, "enrichment")));
        EXPECT_NE(job->mCampaign.find('\n'), std::string::npos); // pretty
    }
    if (row.logged)
        EXPECT_TRUE(log.Contains(row.logged));
    else
        EXPECT_EQ(log.Find("GetCustomerCampaig"), -1);
}

// An error key wins even though the reply holds an enrichment object. An array or a string as
// enrichment gives no campaign and no log line. In braze_as_text the campaign is still made, but
// the flag stays false, because the text "true" is not the boolean true.
INSTANTIATE_TEST_SUITE_P(
    Replies, AuthServiceCampaignTest,
    ::testing::Values(
        CampaignCase{"error", "auth.http_error", R"({"enrichment":{}})", false, false,
                     "GetCustomerCampaig: failed with error 'auth.http_error', dscr 'dscr'"},
        CampaignCase{"no_document", "", nullptr, false, false,
                     "GetCustomerCampaignURL: failed because `data` is NULL"},
        CampaignCase{"enrichment_array", "", R"({"enrichment":[1]})", false, false, nullptr},
        CampaignCase{"enrichment_string", "", R"({"enrichment":"x"})", false, false, nullptr},
        CampaignCase{"braze_as_text", "", R"({"enrichment":{"brazeEnabled":"true","c":1}})", true,
                     false, nullptr},
        CampaignCase{"braze_on", "", R"({"enrichment":{"brazeEnabled":true}})", true, true,
                     nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
