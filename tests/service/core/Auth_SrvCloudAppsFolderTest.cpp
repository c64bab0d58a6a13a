// The applications folder: its name map and the install providers it binds,
// and the version information it answers for one version of one app.

#include "service/served/Auth_SrvCloudAppsFolder.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/CloudAppTestSupport.h"
#include "support/FeatureKeyValues.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using apptest::Json;
using apptest::Read;

namespace {

// Each app made by Add becomes a child of mFolder and an entry in mApps, but providers are
// resolved only when a test passes mApps to SetApps. Member order matters: mNoMonitors is declared
// before mFolder, so the key is already set when the folder is built and still set when it is
// destroyed.
class AppsFolderTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mFolder->Initialize();
    }
    void TearDown() override
    {
        // The fetch hook is static and outlives the folder, and one test installs a lambda that
        // captures its own locals by reference. Without this reset a later fetch would call into
        // variables that no longer exist.
        Auth_SrvCloudAppsFolder::SetVersionFetchForTesting(nullptr);
        VirtualTimeFixture::TearDown();
    }
    // Gives the app to the tree and to mApps under the same id, and binds nothing yet. The test
    // shares ownership through the returned pointer, so erasing the map entry does not destroy an
    // app the test still holds.
    std::shared_ptr<Auth_SrvCloudApp> Add(int64_t id, const std::string& name)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(id, 1);
        app->SetName(name);
        mFolder->AddChild(app.get());
        mApps[id] = app;
        return app;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    // No folder monitors here: the key that switches them off.
    zovtest::ScopedKeyValue<ZovFeatureKey_Bool, bool> mNoMonitors{ConfigKey_11566247071846103090,
                                                                  true};
    std::shared_ptr<Auth_SrvCloudAppsFolder> mFolder =
        std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName);
    Auth_SrvCloudAppsFolder::AppsMap mApps;
};

struct VersionReply {
    // Starts as a text no call delivers, so an empty error proves that the completion ran and
    // reported success.
    std::string error = "unset";
    ZovJsonDocumentPtr record;
};

} // namespace

TEST_F(AppsFolderTest, ABorrowingAppReadsItsProvidersValuesOnceTheFolderHoldsBoth)
{
    const auto orlen = Add(10, "ORLEN");
    const auto pro = Add(11, "ORLEN-Pro");
    const auto play = Add(12, "ORLEN-Play");
    // The two versions differ on purpose: a later read of "14.1" from the borrower can only have
    // come from the provider, since its own value is "2.0".
    orlen->SetVersion("14.1");
    pro->SetVersion("2.0");
    apptest::Notified notified;
    notified.Watch(*pro);
    notified.Watch(*play);

    mFolder->SetApps(mApps);
    EXPECT_EQ(pro->GetInstallProvider(), orlen);
    // Read gives JSON text, so strings carry their quotes. The version comes from the provider
    // while the name stays the borrower's own, so borrowing is per property.
    EXPECT_EQ(Read(*pro, "version"), "\"14.1\"");
    EXPECT_EQ(Read(*pro, "name"), "\"ORLEN-Pro\"");
    EXPECT_TRUE(mLog.Contains("BindInstallProvider: 'ORLEN-Pro' now borrows its install "
                              "lifecycle from 'ORLEN'"));
    // Take empties the record. This one discards what the binding itself announced, so the next
    // Take holds just the effect of the state change.
    notified.Take();
    orlen->SetInstallState(Auth_SrvCloudApp::eInstallState_Queued);
    // The state is set on app 10 but heard from app 11: the borrower announces its provider's
    // change under its own id. App 12 is watched too and stays silent, as it borrows nothing.
    EXPECT_EQ(notified.Take(), (std::vector<std::string>{"11 install_state"}));
    EXPECT_EQ(Read(*pro, "install_state"), "\"queued\"");

    // Resolving again changes nothing; the app outside the table never binds.
    mFolder->SetApps(mApps);
    EXPECT_TRUE(notified.Take().empty());
    EXPECT_EQ(play->GetInstallProvider(), nullptr);
    EXPECT_EQ(mFolder->FindApp("ORLEN"), orlen);
}

// A binding lasts only as long as the map given to SetApps holds the provider. The test still owns
// the erased app, so the borrower is unbound because of the map and not because the provider died.
TEST_F(AppsFolderTest, ABorrowerWithoutItsProviderStaysUnboundWithAWarning)
{
    const auto orlen = Add(10, "ORLEN");
    const auto studio = Add(13, "ORLEN-Studio-2026");
    mFolder->SetApps(mApps);
    ASSERT_EQ(studio->GetInstallProvider(), orlen);

    mApps.erase(10);
    mFolder->SetApps(mApps);
    EXPECT_EQ(studio->GetInstallProvider(), nullptr);
    // The count covers both SetApps calls: the first, with the provider present, must not warn.
    EXPECT_EQ(mLog.Count("ResolveInstallProviders: 'ORLEN-Studio-2026' borrows from 'ORLEN', "
                         "which this folder does not hold — leaving it unbound"),
              1);
    // Both apps get a new version after the unbinding. Reading "1.0" rather than "14.2" shows that
    // the borrower answers with its own value again.
    orlen->SetVersion("14.2");
    studio->SetVersion("1.0");
    EXPECT_EQ(Read(*studio, "version"), "\"1.0\"");

    std::string provider;
    // An app that lends its lifecycle is not itself a borrower, so the lookup by its name fails
    // and the output string stays empty.
    EXPECT_FALSE(Auth_SrvCloudAppsFolder::GetInstallProviderName("ORLEN", provider));
    EXPECT_EQ(provider, "");
}

TEST_F(AppsFolderTest, VersionInfoOfTheCurrentVersionIsACopyOfItsRecord)
{
    const auto app = Add(20, "Zov_Vadazid");
    app->SetVersion("1.2.3");
    auto latest = std::make_shared<ZovJsonDocument>();
    // The copy is allocated from the allocator of latest, so the record does not depend on the
    // temporary document parsed here.
    latest->CopyFrom(Json(R"({"id":77,"private_install_url":"old","version":"1.2.3"})"),
                     latest->GetAllocator());
    app->SetLatestVersionRecord(latest);

    VersionReply reply;
    // The completion runs before GetVersionInfo returns, which is why reply can be captured by
    // reference and checked on the next lines.
    mFolder->GetVersionInfo(20, "1.2.3", false, [&](const std::string& e, ZovJsonDocumentPtr r) {
        reply = {e, r};
    });
    EXPECT_EQ(reply.error, "");
    ASSERT_TRUE(reply.record);
    // A different pointer with equal JSON: the caller may change its record without touching the
    // one the app keeps.
    EXPECT_NE(reply.record, latest);
    EXPECT_EQ(ZovVar::ToJSONString(*reply.record), ZovVar::ToJSONString(*latest));

    // Full info: the three private URLs come from the fetched record.
    int64_t fetchedID = 0;
    Auth_SrvCloudAppsFolder::SetVersionFetchForTesting(
        [&](int64_t, int64_t versionID, Auth_SrvCloudAppsFolder::VersionInfoCompletion done) {
            fetchedID = versionID;
            auto fetched = std::make_shared<ZovJsonDocument>();
            // The number under private_update_url and the extra key "other" are there to test the
            // merge: a value that is not a string becomes "", and keys beyond the three URLs are
            // not taken over.
            fetched->CopyFrom(Json(R"({"private_install_url":"https://a","private_update_url":5,
                                      "private_blockmap_url":"https://c","other":1})"),
                              fetched->GetAllocator());
            done("", fetched);
        });
    mFolder->GetVersionInfo(20, "1.2.3", true, [&](const std::string& e, ZovJsonDocumentPtr r) {
        reply = {e, r};
    });
    EXPECT_EQ(fetchedID, 77);
    EXPECT_EQ(reply.error, "");
    // The stored "old" URL is gone and the three fetched ones stand at the end, so key order
    // changes from id, install URL, version to id, version, URLs. The comparison is on text, so
    // this order counts.
    EXPECT_EQ(ZovVar::ToJSONString(*reply.record),
              R"({"id":77,"version":"1.2.3","private_install_url":"https://a",)"
              R"("private_update_url":"","private_blockmap_url":"https://c"})");

    Auth_SrvCloudAppsFolder::SetVersionFetchForTesting(
        [](int64_t, int64_t, Auth_SrvCloudAppsFolder::VersionInfoCompletion done) {
            done("auth.network_error", nullptr);
        });
    mFolder->GetVersionInfo(20, "1.2.3", true, [&](const std::string& e, ZovJsonDocumentPtr r) {
        reply = {e, r};
    });
    // A failed fetch passes its error on but still delivers the plain copy of the record, with the
    // stored "old" URL in place. Callers must check the error, as a non-null record alone does not
    // mean full info.
    EXPECT_EQ(reply.error, "auth.network_error");
    EXPECT_EQ(ZovVar::ToJSONString(*reply.record), ZovVar::ToJSONString(*latest));
}

TEST_F(AppsFolderTest, AnUnknownVersionOrAppAnswersInvalidValue)
{
    const auto app = Add(20, "Zov_Vadazid");
    app->SetVersion("1.2.3");
    VersionReply reply;
    mFolder->GetVersionInfo(20, "0.9", false, [&](const std::string& e, ZovJsonDocumentPtr r) {
        reply = {e, r};
    });
    EXPECT_THAT(reply.error, zovtest::HasErrorKey("zovsrv.invalid_value"));
    EXPECT_FALSE(reply.record);
    // An unknown version of a known app leaves two log lines: this one names the app and its
    // latest version, the next one gives the app id.
    EXPECT_TRUE(mLog.Contains("GetVersionInfo - unable to find version_info for version 0.9, "
                              "latest = 1.2.3, app = Zov_Vadazid"));
    EXPECT_TRUE(mLog.Contains("GetVersionInfo - unable to find version_info for version 0.9, "
                              "appID = 20"));
    mFolder->GetVersionInfo(99, "1.2.3", false, [&](const std::string& e, ZovJsonDocumentPtr r) {
        reply = {e, r};
    });
    EXPECT_THAT(reply.error, zovtest::HasErrorKey("zovsrv.invalid_value"));
    mFolder->GetVersionInfo(99, "1.2.3", false, nullptr); // an empty completion is not called
}

TEST_F(AppsFolderTest, OffersTheRecentAppVersionsKeyAndNoMonitorUnderUnitTests)
{
    EXPECT_EQ(Read(*mFolder, "num_recent_versions"), "0");
    EXPECT_EQ(mFolder->GetRecordingAppMonitor(), nullptr);
    EXPECT_EQ(mFolder->GetType(), "folder");
}
