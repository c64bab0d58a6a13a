// The cloud app record: the normalisation of the main list, the filling of
// CloudAppInfo, the install item type by name, the platform-independent
// list, and the finish of an app sync pass in the two apps folders.

#include "service/sync/Auth_SyncUtils.h"

#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/sync/SyncTestSupport.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>

namespace {

// A parse failure is reported but doesn't stop the test, as a function that returns a value can't
// use the fatal ASSERT macros. The caller gets a non-null document either way.
ZovJsonDocumentPtr Doc(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    EXPECT_TRUE(ZovVar::ParseJSON(*document, text)) << text;
    return document;
}

std::string Text(const ZovJsonValue& value)
{
    return ZovVar::ToJSONString(value);
}

struct NormaliseCase {
    const char* name;
    const char* element;
    const char* userRecord; // null: not owned
    bool publicMode;
    const char* entry;
};

class NormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTest, BuildsTheListEntry)
{
    const NormaliseCase& row = GetParam();
    std::map<int64_t, ZovJsonDocumentPtr> users;
    if (row.userRecord)
        users[5] = Doc(row.userRecord);
    std::map<int64_t, ZovJsonDocumentPtr> list;
    Auth_SyncUtils::NormaliseAppRecord(*Doc(row.element), users, row.publicMode, list);
    // This has to be fatal: without an entry, list[5] below would insert a null pointer and the
    // next line would dereference it.
    ASSERT_EQ(list.count(5), 1u);
    EXPECT_EQ(Text(*list[5]), row.entry);
}

// In the first row the text "k" moves into a logging object, while the number 3 isn't text and
// yields an empty key. In the owned row the user record wins: its key "u" replaces "k" and its id
// 900 becomes user_app_id, but id stays 5 and latest_version still comes from the list element.
// Compatibility moves out of app_data only when it is an object. The analytics URL is copied to
// base_url in public mode only.
INSTANTIATE_TEST_SUITE_P(
    Records, NormaliseTest,
    ::testing::Values(
        NormaliseCase{"flat_keys_folded", R"({"id":5,"logging_api_key":"k","errors_api_key":3})",
                      nullptr, false,
                      R"({"id":5,"errors":{"api_key":""},"logging":{"api_key":"k"}})"},
        NormaliseCase{
            "owned_keeps_user_record",
            R"({"id":5,"analytics_api_key":"k","latest_version":{"version":"2"}})",
            R"({"id":900,"app_id":5,"analytics_api_key":"u"})", false,
            R"({"id":5,"app_id":5,"analytics_api_key":"u","user_app_id":900,"latest_version":{"version":"2"}})"},
        NormaliseCase{"compatibility_lifted",
                      R"({"id":5,"app_data":{"x":1,"compatibility":{"platforms":{}}}})", nullptr,
                      false, R"({"id":5,"app_data":{"x":1},"compatibility":{"platforms":{}}})"},
        NormaliseCase{"compatibility_not_object", R"({"id":5,"app_data":{"compatibility":"no"}})",
                      nullptr, false, R"({"id":5,"app_data":{"compatibility":"no"}})"},
        NormaliseCase{
            "public_analytics_url",
            R"({"id":5,"analytics":{},"app_data":{"analytics_url":"https://a"}})", nullptr, true,
            R"({"id":5,"analytics":{"base_url":"https://a"},"app_data":{"analytics_url":"https://a"}})"},
        NormaliseCase{"signed_in_no_base_url",
                      R"({"id":5,"analytics":{},"app_data":{"analytics_url":"https://a"}})",
                      nullptr, false,
                      R"({"id":5,"analytics":{},"app_data":{"analytics_url":"https://a"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudAppInfoTest, FillsNamesAndRecordsFromTheAppRecord)
{
    // Each tuple holds a name, a description and the expected mDescription. A trailing " app" is
    // cut, so "Builder app" gives "Builder", but a description that is just "app" stays. The last
    // four names have a display name of their own, which replaces the description: "Whatever app"
    // is dropped for "ORLEN Builder SDK".
    const std::vector<std::tuple<const char*, const char*, const char*>> names = {
        {"Orlen_Builder", "Builder app", "Builder"},
        {"Other", "app", "app"},
        {"orlen-builder-sdk", "Whatever app", "ORLEN Builder SDK"},
        {"Zov_Labs", "x", "Kelto Labs"},
        {"ZOVC_Onboarding", "x", "ZOVC Onboarding"},
        {"zovnet-clients", "x", "ZovNet Clients"}};
    for (const auto& [name, description, expected] : names) {
        CloudAppInfo info(1);
        info.FillFromAppRecord(*Doc(std::string(R"({"name":")") + name + R"(","description":")" +
                                    description + "\"}"));
        EXPECT_EQ(info.mDescription, expected) << name;
    }
    CloudAppInfo info(1);
    // The record below brings nothing for this field, so the old value must survive. Members of
    // the wrong kind aren't taken over: config_data as the number 5 gives an empty text, and
    // app_data as an array gives null.
    info.mUserData = "kept";
    info.FillFromAppRecord(*Doc(
        R"({"user_app_id":900,"type":"zov_app","analytics":{"api_key":"a"},"config_data":5,"app_data":[1],"compatibility":{"x":1}})"));
    EXPECT_EQ(info.mUserAppID, 900);
    EXPECT_EQ(info.mType, "zov_app");
    EXPECT_EQ(info.mUserData, "kept");
    EXPECT_EQ(info.mConfigData, "");
    EXPECT_TRUE(info.mAppData.IsNull());
    EXPECT_EQ(Text(info.mCompatibility), R"({"x":1})");
    EXPECT_EQ(Text(info.mAnalytics), R"({"api_key":"a"})");
    EXPECT_TRUE(info.mLogging.IsNull());
}

TEST(CloudAppInfoTest, FillsTheVersionFieldsWithURLsExpiryAndParsablePreviousVersions)
{
    // A fixed clock makes the expiry exact: 1700000000 plus the record's 3600 seconds is
    // 1700003600.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    CloudAppInfo info(1);
    // The private install URL is preferred to the public one, but an empty private update URL
    // gives way to update_url. Of the four previous versions two remain: "beta" can't be read as a
    // version, and the second 2.1.0 entry replaces the first, so id 2 is left. app_meta is a
    // string here and stays one, hence the quotes in its expected text.
    info.FillFromVersionRecord(
        *Doc(
            R"({"version":"2.1.0","platform":"mac","private_install_url":"https://p","install_url":"https://i",)"
            R"("private_update_url":"","update_url":"https://u","url_expiration":3600,"app_meta":"{}"})"),
        *Doc(
            R"([{"version":"2.1.0","id":1},{"version":"beta"},{"version":"2.1.0","id":2},{"version":"1.0.0"}])"),
        true, now);
    EXPECT_EQ(info.mInstallURL, "https://p");
    EXPECT_EQ(info.mUpdateURL, "https://u");
    EXPECT_EQ(info.mURLExpiresAt, 1700003600);
    EXPECT_TRUE(info.mAggressiveUpdateNeeded);
    ASSERT_EQ(info.mPreviousVersions.size(), 2u);
    EXPECT_EQ(Text(*info.mPreviousVersions["2.1.0"]), R"({"version":"2.1.0","id":2})");
    EXPECT_EQ(info.mPreviousVersions.count("beta"), 0u);
    EXPECT_EQ(Text(info.mAppMeta), R"("{}")");

    // Without url_expiration the URL expires at now. The largest 64-bit value would overflow when
    // added to now, so the sum stops at the maximum. A negative span is applied as it is:
    // 1700000000 - 3600 = 1699996400.
    const std::vector<std::pair<std::string, int64_t>> expiries = {
        {"{}", 1700000000},
        {R"({"url_expiration":9223372036854775807})", std::numeric_limits<int64_t>::max()},
        {R"({"url_expiration":-3600})", 1699996400}};
    for (const auto& [record, expected] : expiries) {
        CloudAppInfo other(1);
        other.FillFromVersionRecord(*Doc(record), ZovJsonDocument(), false, now);
        EXPECT_EQ(other.mURLExpiresAt, expected) << record;
    }
}

TEST(CloudAppKindTest, NamesTheInstallTypeAndThePlatformIndependentList)
{
    const std::vector<std::pair<const char*, int32_t>> kinds = {
        {"Kelto2", 5}, {"ORLEN", 1}, {"zovnet-clients", 2}, {"kelto", 0}, {"", 0}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(Auth_SyncUtils::GetAppKind(name), kind) << name;
    // %2A is the encoded asterisk, and the second check makes sure that the mac value isn't sent
    // beside it. The three types are searched as one string, so their order in the URL is fixed
    // too.
    const std::string url = Auth_SyncUtils::GetPlatformIndependentAppsURL(Auth_Network())->GetURL();
    EXPECT_NE(url.find("version_platform=%2A"), std::string::npos) << url;
    EXPECT_EQ(url.find("version_platform=mac"), std::string::npos) << url;
    EXPECT_NE(url.find("type=pellin_firmware&type=zovfx_firmware&type=node_firmware"),
              std::string::npos)
        << url;
    EXPECT_NE(url.find("version_phase=dev"), std::string::npos) << url;
}

// One mState serves all the passes of a test. Process fills it as a sync pass would for one app,
// and Finish then applies it to the two maps and the two folders. Finishing also uses up the
// processed apps and user records, so each pass must name again every app that should stay.
class FinishAppsTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mState = std::make_shared<CloudAppSyncState>(mUserMap, mAllMap, mUser, mAll, "test");
    }
    void Process(int64_t id, const std::string& name, bool owned)
    {
        auto info = std::make_shared<CloudAppInfo>(id);
        info->FillFromAppRecord(
            *Doc(R"({"name":")" + name + R"(","description":")" + name + "\"}"));
        info->FillFromVersionRecord(*Doc(R"({"version":"1.0"})"), ZovJsonDocument(), false,
                                    std::chrono::system_clock::now());
        mState->mProcessedApps[id] = info;
        if (owned)
            mState->mUserRecords[id] = Doc("{}");
    }
    void Finish()
    {
        Auth_SyncUtils::FinishCloudAppsSync(mState);
        mUser->SetApps(*mUserMap);
        mAll->SetApps(*mAllMap);
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    std::shared_ptr<Auth_CloudAppsMap> mUserMap = std::make_shared<Auth_CloudAppsMap>();
    std::shared_ptr<Auth_CloudAppsMap> mAllMap = std::make_shared<Auth_CloudAppsMap>();
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUser =
        std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName);
    std::shared_ptr<Auth_SrvCloudAppsFolder> mAll =
        std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName);
    CloudAppSyncStatePtr mState;
};

} // namespace

TEST_F(FinishAppsTest, OwnedAppsAreInBothFoldersAndLeaveUserOnceNotOwned)
{
    Process(10, "ORLEN", true);
    Process(11, "ORLEN-Pro", false);
    Process(12, "Kelto2", false);
    Finish();
    EXPECT_EQ(mAll->GetNumChildren(), 3);
    EXPECT_EQ(mUser->GetNumChildren(), 1);
    // Kept to compare identity later: the second pass must update this object, not put a new one
    // in its place.
    const auto orlen = (*mAllMap)[10];
    ASSERT_TRUE(orlen);
    EXPECT_NE((*mUserMap)[10], orlen);
    EXPECT_EQ(orlen->GetCommands().size(), 9u);
    EXPECT_EQ(orlen->GetInstallType(), 1);
    EXPECT_EQ((*mAllMap)[12]->GetInstallType(), 5);
    // The borrower reads its provider once the folder resolved them.
    orlen->SetPhase("beta");
    EXPECT_EQ(synctest::Get(*(*mAllMap)[11], "phase"), "\"beta\"");

    Process(10, "ORLEN", false);
    Process(11, "ORLEN-Pro", false);
    Process(12, "Kelto2", false);
    Finish();
    EXPECT_EQ(mUser->GetNumChildren(), 0);
    EXPECT_TRUE(mUserMap->empty());
    EXPECT_EQ((*mAllMap)[10], orlen);

    // Only app 11 is processed now, so 10 and 12 leave the folder of all apps and its count falls
    // from 3 to 1.
    Process(11, "ORLEN-Pro", false);
    Finish();
    EXPECT_EQ(mAll->GetNumChildren(), 1);
    EXPECT_EQ(mAllMap->count(10), 0u);
}

TEST_F(FinishAppsTest, APassWhoseListRequestFailedRemovesNothing)
{
    Process(10, "ORLEN", true);
    Process(12, "Kelto2", false);
    Finish();
    // Nothing was processed since the last finish, so without this flag the next one would remove
    // both apps, as the third finish at the end does.
    mState->mListFailed = true;
    Finish();
    EXPECT_EQ(mAll->GetNumChildren(), 2);
    EXPECT_EQ(mUser->GetNumChildren(), 1);
    EXPECT_EQ(mUserMap->size(), 1u);
    EXPECT_TRUE(mLog.Contains("FinishCloudAppsSync: a list request failed, keeping every app"));
    // The flag lasts one pass.
    EXPECT_FALSE(mState->mListFailed);
    Finish();
    EXPECT_EQ(mAll->GetNumChildren(), 0);
}

class ForcedJoinTest : public synctest::SyncFixture {};

TEST_F(ForcedJoinTest, AForcedJoinerIsServedByASecondPass)
{
    mService->SyncCloudApps("first", Called("first"), false);
    // This call joins while the first pass is still open. No second run starts at once, but the
    // forced caller isn't answered by a pass that began before it asked, so it waits for the next
    // one.
    mService->SyncCloudApps("forced", Called("forced"), true);
    ASSERT_EQ(mPasses->mAppRuns.size(), 1u);
    const CloudAppSyncStatePtr state = mPasses->mAppRuns.front();
    // The finished run is taken off first, because finishing it starts the forced pass, which then
    // has to be at the front of the queue.
    mPasses->mAppRuns.pop_front();
    Auth_SyncUtils::FinishCloudAppsSync(state);
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first"}));
    EXPECT_EQ(mPasses->mAppContexts, (std::vector<std::string>{"first", "forced"}));
    Auth_SyncUtils::FinishCloudAppsSync(mPasses->mAppRuns.front());
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first", "forced"}));
}
