// What the desktop application's user data sets in this process: the feature
// keys' overrides layer, the log's severity overrides and the account's
// product-analytics consent, read only from its entry in the account's apps
// folder of the served tree.

#include "service/served/Auth_SrvCloudApp.h"

#include "ServedTreeTestSupport.h"
#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"
#include "telemetry/Cloud_Analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The smallest daemon that can be current: the tests need it for its feature key layers, where the
// options of the user data end up.
class OptionsDaemon : public ZovDaemon {
public:
    OptionsDaemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return "ZovCloudHelper"; }
    // Returns true without writing the port, so the caller's variable keeps its value.
    bool GetSingleInstancePort(uint16_t&) override { return true; }
};

// Three entries separate the conditions. mDesktop has the desktop application's name and sits in
// the account's folder, mOther sits there under another name, and mCatalogDesktop has the right
// name but sits in the catalogue. Only the first may change this process.
class CloudAppOptionsTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        // The volumes and the daemon are in place before the service is built, and the value cache
        // is emptied so that no value read by an earlier test is served here.
        ZovDaemon::SetCurrent(mDaemon);
        ZovFeatureKeys::ClearValueCache();
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetRoot(mRoot, false);
        mService->GetCloudAppsFolder()->AddApp(mDesktop);
        mService->GetCloudAppsFolder()->AddApp(mOther);
        mService->GetCatalogAppsFolder()->AddApp(mCatalogDesktop);
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
    }
    // The service goes before the tree is emptied and before the volumes and the daemon are
    // withdrawn. The severity overrides and the consent are process-wide, so they are reset for
    // the next test.
    void TearDown() override
    {
        mService.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        ZovDaemon::SetCurrent(nullptr);
        ZovFeatureKeys::ClearValueCache();
        ZovLog::SetSeverityOverrides(nullptr);
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
        zovtest::VirtualTimeFixture::TearDown();
    }
    // The overrides layer as JSON text, so that a test can compare it whole; "{}" means that
    // nothing is overridden.
    std::string Layer() const
    {
        return ZovVar::ToJSONString(
            *mDaemon->GetFeatureKeyLayers()->GetLayer(ZovFeatureKeyLayers::eLayer_Overrides));
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<OptionsDaemon> mDaemon = std::make_shared<OptionsDaemon>();
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_SrvCloudApp> mDesktop = zovtest::MakeCloudApp("Zov_Vadazid", 0, 11);
    std::shared_ptr<Auth_SrvCloudApp> mOther = zovtest::MakeCloudApp("ORLEN", 0, 12);
    std::shared_ptr<Auth_SrvCloudApp> mCatalogDesktop = zovtest::MakeCloudApp("Zov_Vadazid", 0, 13);
};

TEST_F(CloudAppOptionsTest, OptionsBecomeTheOverridesLayerAndDropTheCachedValues)
{
    ASSERT_TRUE(mDesktop->IsDesktopAppInUserFolder());
    // This read puts the default, true, into the value cache. Without it the false read further
    // down would not show that the cache was dropped.
    EXPECT_TRUE(ConfigKey_EnableNodeHw.Get());
    mDesktop->SetUserData(R"({"options":{"enable_node_hw":false},"launched":1})");
    EXPECT_EQ(Layer(), R"({"enable_node_hw":false})");
    EXPECT_FALSE(ConfigKey_EnableNodeHw.Get()) << "the cached value was dropped";

    // The same options in other user data change nothing.
    mLog.Clear();
    // Only "launched" differs, so the whole text is new while its options are equal. The
    // comparison has to be on the options, or each change of user data would set the layer again.
    mDesktop->SetUserData(R"({"options":{"enable_node_hw":false},"launched":2})");
    EXPECT_FALSE(mLog.Contains("SetConfigOverride"));

    // Without options, the layer is cleared and the default read again.
    mDesktop->SetUserData(R"({"launched":3})");
    EXPECT_EQ(Layer(), "{}");
    EXPECT_TRUE(ConfigKey_EnableNodeHw.Get());
    EXPECT_TRUE(mLog.Contains("SetConfigOverride: Clear overrides"));
}

TEST_F(CloudAppOptionsTest, AZovlogMemberRestartsTheLogWithItsSeveritiesAndItsRemovalAgain)
{
    // Asks the log itself whether a line would be written, because installed overrides alone do
    // not show that it took them up.
    const auto cloudDebug = [] {
        return ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Debug);
    };
    ASSERT_FALSE(cloudDebug());
    mDesktop->SetUserData(
        R"({"options":{"zovlog":{"categories_breadcrumb":{"Cloud":"debug"}},"x":1}})");
    EXPECT_TRUE(ZovLog::HasSeverityOverrides());
    EXPECT_TRUE(cloudDebug()) << "the log restarted with the overrides";

    // "x" keeps its value, so the missing zovlog member is the only change to the options.
    mDesktop->SetUserData(R"({"options":{"x":1}})");
    EXPECT_FALSE(ZovLog::HasSeverityOverrides());
    EXPECT_FALSE(cloudDebug()) << "the log restarted without them";

    // A member that does not read installs nothing and clears what was there.
    mDesktop->SetUserData(
        R"({"options":{"zovlog":{"categories_breadcrumb":{"Cloud":"debug"}},"x":2}})");
    ASSERT_TRUE(cloudDebug());
    // The severities come only from an object that reads, but the layer takes the options as they
    // are: the 5 is still there in the check below.
    mDesktop->SetUserData(R"({"options":{"zovlog":5,"x":2}})");
    EXPECT_FALSE(ZovLog::HasSeverityOverrides());
    EXPECT_FALSE(cloudDebug());
    EXPECT_EQ(Layer(), R"({"zovlog":5,"x":2})");
}

TEST_F(CloudAppOptionsTest, TheAccountsConsentIsFalseOnlyForAnExplicitFalse)
{
    struct Case {
        const char* userData;
        bool consent;
    };
    // A false comes right before "{}", "not json" and "[false]", so the true expected there must
    // have been set and can't be left over. The extra "a" members make each of the false texts
    // different from the others.
    for (const Case& c :
         {Case{R"({"product-analytics":false})", false}, Case{"{}", true},
          Case{R"({"product-analytics":false,"a":1})", false}, Case{"not json", true},
          Case{R"({"product-analytics":"no"})", true},
          Case{R"({"product-analytics":false,"a":2})", false}, Case{"[false]", true}}) {
        SCOPED_TRACE(c.userData);
        mDesktop->SetUserData(c.userData);
        EXPECT_EQ(Cloud_Analytics::IsProductAnalyticsEnabled(), c.consent);
        EXPECT_EQ(mDesktop->GetUserData(), c.userData) << "the text is kept as it came";
    }
}

TEST_F(CloudAppOptionsTest, OtherAppsAndTheCatalogueEntryTouchNothing)
{
    EXPECT_FALSE(mOther->IsDesktopAppInUserFolder());
    EXPECT_FALSE(mCatalogDesktop->IsDesktopAppInUserFolder());
    // Would change both the layer and the consent if it came from the desktop application's own
    // entry, so either check below can fail.
    const char* userData = R"({"options":{"enable_node_hw":false},"product-analytics":false})";
    for (const auto& app : {mOther, mCatalogDesktop}) {
        SCOPED_TRACE(app->GetID());
        app->SetUserData(userData);
        EXPECT_EQ(app->GetUserData(), userData);
        EXPECT_EQ(Layer(), "{}");
        EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
    }
    // Nor an entry that left its folder.
    mService->GetCloudAppsFolder()->RemoveChild(mDesktop.get());
    mDesktop->SetUserData(userData);
    EXPECT_EQ(Layer(), "{}");
}

// A client's new user data reaches the options once the patcher stored it.
TEST_F(CloudAppOptionsTest, AClientsUserDataTakesEffectWhenThePatcherStoresIt)
{
    std::vector<std::string> sent;
    // Stands in for the request to the cloud: it keeps the body and answers at once with a default
    // Auth_Error, which the patcher takes as success.
    mDesktop->SetUserDataPatcher(std::make_shared<Auth_UserDataPatcher>(
        *mDesktop, [&sent](int64_t, const std::string& body, std::function<void(Auth_Error)> a) {
            sent.push_back(body);
            a(Auth_Error());
        }));
    ZovJsonDocument value;
    ASSERT_TRUE(ZovVar::ParseJSON(value, R"({"options":{"enable_node_hw":false}})"));
    // A null result means that the value was accepted, not that it has been applied.
    EXPECT_EQ(mDesktop->SetPropertyValueImpl("user_data", value), nullptr);
    EXPECT_EQ(Layer(), "{}") << "nothing before the patch runs";
    // Moves virtual time past the delay the key gives in milliseconds, with 50 to spare, so the
    // patch is sent and answered within this call.
    AdvanceBy(std::chrono::milliseconds(ConfigKey_5783600066267209975.Get() + 50));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Layer(), R"({"enable_node_hw":false})");
    EXPECT_FALSE(ConfigKey_EnableNodeHw.Get());
}

TEST_F(CloudAppOptionsTest, WithoutADaemonOnlyTheAssertionIsReported)
{
    // SetUp made the daemon current, so it has to be withdrawn here. The text is still stored, but
    // neither the options nor the consent take effect, although the consent is not kept in the
    // daemon's layers.
    ZovDaemon::SetCurrent(nullptr);
    Cloud_Analytics::SetProductAnalyticsEnabled(true);
    zovtest::AssertRecorder asserts;
    const char* userData = R"({"options":{"enable_node_hw":false},"product-analytics":false})";
    mDesktop->SetUserData(userData);
    EXPECT_TRUE(asserts.SawOnly("daemon!=nullptr", "HandleUserDataOptions"));
    EXPECT_EQ(mDesktop->GetUserData(), userData);
    EXPECT_TRUE(Cloud_Analytics::IsProductAnalyticsEnabled());
    EXPECT_TRUE(ConfigKey_EnableNodeHw.Get());
}

// Any client of the port may write the user data: the keys that redirect the
// service or open the port stay with this machine's configuration file.
TEST_F(CloudAppOptionsTest, LocalOnlyKeysOfTheOptionsAreDroppedWithAWarningEach)
{
    // Three options, of which two are local-only: the layer keeps the third, and each dropped key
    // gets its own warning, hence the count of 2. One refused key does not discard the rest.
    mDesktop->SetUserData(R"({"options":{"cloud_server":"https://elsewhere.example",
        "allowed_web_origins":"https://evil.example","enable_node_hw":false}})");
    EXPECT_EQ(Layer(), R"({"enable_node_hw":false})");
    EXPECT_EQ(mLog.Count("HandleUserDataOptions: ignored the local-only key"), 2);
    EXPECT_EQ(mLog.SeverityOf("ignored the local-only key"), eZovLog_Severity_Warn);
    // The key is named in the log, so a user can see which option had no effect.
    EXPECT_TRUE(mLog.Contains("cloud_server"));
    EXPECT_TRUE(mLog.Contains("allowed_web_origins"));
}

} // namespace
