// The cloud app pass: where each application's version record comes from,
// the signed-in chain of list requests, the public app files, and what a
// failed list leaves in place.

#include "foundation/json/JsonGetString.h"
#include "service/served/Auth_SrvCloudApp.h"

#include "CloudPluginPassSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using synctest::CloudPluginPassFixture;
using webapitest::Answer;

// A bad text is reported with EXPECT, because ASSERT cannot be used in a function that returns a
// value; the caller still gets a document.
ZovJsonDocumentPtr DocCloudAppPass(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    EXPECT_TRUE(ZovVar::ParseJSON(*document, text)) << text;
    return document;
}

// ---- the version source

struct SourceCase {
    // Used as the test's suffix, so it must be unique within the table.
    const char* name;
    const char* appName;
    const char* type;
    const char* record;      // the main-list entry
    const char* independent; // the platform-independent record, or null
    const char* thin;        // the thin latest version, or null
    // Value given to enable_node_hw for the row; it decides whether node_firmware counts as
    // supported.
    bool nodeHardware;
    bool supported;
    bool platformIndependent;
    // An empty text differs from null: a record was chosen, but no version can be read from it.
    const char* version; // of the chosen record; null: none
};

class AppVersionSourceTest : public ::testing::TestWithParam<SourceCase> {
protected:
    zovtest::FeatureKeyValues mKeys;
};

// Builds the state that the earlier list steps would leave behind and asks for the choice
// directly, so no request is sent.
TEST_P(AppVersionSourceTest, PicksTheRecordThatAppliesToThisMachine)
{
    const SourceCase& row = GetParam();
    mKeys.Set("enable_node_hw", row.nodeHardware);
    CloudAppSyncState state(std::make_shared<Auth_CloudAppsMap>(),
                            std::make_shared<Auth_CloudAppsMap>(), {}, {}, "test");
    // Both lookups go by app id, so the 7 here must match the id given to CloudAppInfo below. A
    // null in the row leaves the entry out, as when the list had no such app.
    if (row.independent)
        state.mPlatformIndependentRecords[7] = DocCloudAppPass(row.independent);
    if (row.thin)
        state.mThinLatestVersions[7] = DocCloudAppPass(row.thin);
    CloudAppInfo info(7);
    // Name and type both matter: Zov_Vadazid is supported even with the type screensaver, which is
    // refused under another name.
    info.mName = row.appName;
    info.mType = row.type;
    const Auth_SyncUtils::AppVersionSource source =
        Auth_SyncUtils::ChooseAppVersionSource(info, *DocCloudAppPass(row.record), state);
    EXPECT_EQ(source.mSupported, row.supported);
    EXPECT_EQ(source.mPlatformIndependent, row.platformIndependent);
    if (!row.version) {
        EXPECT_EQ(source.mRecord, nullptr);
        return;
    }
    // Stops the test before the record is dereferenced on the next line.
    ASSERT_NE(source.mRecord, nullptr);
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*source.mRecord, "version")), row.version);
}

constexpr const char* kUniversal2 =
    R"({"latest_version":{"id":20,"version":"2.0.0","platform":"mac"}})";

// A platform-independent type takes 3.0.0 from its own record even though the main list offers
// 2.0.0. Other types take the newer of the universal and thin records: thin 2.1.0 beats 2.0.0,
// thin 1.9.0 loses to it, and a thin record alone is enough. With node hardware off, node_firmware
// gets nothing although both lists carry a version for it.
INSTANTIATE_TEST_SUITE_P(
    Sources, AppVersionSourceTest,
    ::testing::Values(SourceCase{"independent_record", "Zov_Labs", "zov_labs_ui", kUniversal2,
                                 R"({"id":7,"latest_version":{"id":30,"version":"3.0.0"}})",
                                 nullptr, true, true, true, "3.0.0"},
                      // platform-independent types never read the main list's record
                      SourceCase{"independent_without_record", "Zov_Labs", "zov_labs_ui",
                                 kUniversal2, R"({"id":7})", nullptr, true, true, true, nullptr},
                      SourceCase{"universal_only", "ORLEN", "orlen_app", kUniversal2, nullptr,
                                 nullptr, true, true, false, "2.0.0"},
                      SourceCase{"thin_newer", "ORLEN", "orlen_app", kUniversal2, nullptr,
                                 R"({"id":21,"version":"2.1.0","platform":"mac_arm64"})", true,
                                 true, false, "2.1.0"},
                      SourceCase{"universal_newer", "ORLEN", "orlen_app", kUniversal2, nullptr,
                                 R"({"id":19,"version":"1.9.0","platform":"mac_arm64"})", true,
                                 true, false, "2.0.0"},
                      SourceCase{"thin_without_universal", "ORLEN", "orlen_app",
                                 R"({"name":"ORLEN"})", nullptr,
                                 R"({"id":21,"version":"2.1.0","platform":"mac_arm64"})", true,
                                 true, false, "2.1.0"},
                      SourceCase{"none", "ORLEN", "orlen_app", R"({"name":"ORLEN"})", nullptr,
                                 nullptr, true, true, false, nullptr},
                      // a null member is still a value: no version request, later "data is invalid"
                      SourceCase{"null_universal", "ORLEN", "orlen_app",
                                 R"({"latest_version":null})", nullptr, nullptr, true, true, false,
                                 ""},
                      SourceCase{"unsupported_type", "Other", "screensaver", kUniversal2, nullptr,
                                 nullptr, true, false, false, nullptr},
                      SourceCase{"desktop_app_any_type", "Zov_Vadazid", "screensaver", kUniversal2,
                                 nullptr, nullptr, true, true, false, "2.0.0"},
                      SourceCase{"node_firmware_on", "Node", "node_firmware", kUniversal2,
                                 R"({"latest_version":{"id":40,"version":"4.0.0"}})", nullptr, true,
                                 true, true, "4.0.0"},
                      SourceCase{"node_firmware_off", "Node", "node_firmware", kUniversal2,
                                 R"({"latest_version":{"id":40,"version":"4.0.0"}})", nullptr,
                                 false, false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the pass

const std::string kPhases =
    "version_phase=dev&version_phase=alpha&version_phase=beta&version_phase=rc&version_phase=final";

class CloudAppPassTest : public CloudPluginPassFixture {
protected:
    // Runs one whole pass: starts it, advances the loop until the completion callback arrives,
    // then checks that it arrived once. Answers must be scripted beforehand.
    void SyncApps(const std::string& context = "test")
    {
        using namespace std::chrono_literals;
        int calls = 0;
        mService->SyncCloudApps(
            context, [&calls] { ++calls; }, false);
        EXPECT_TRUE(AdvanceUntil([&] { return calls > 0; })) << "the sync did not finish";
        // The extra ten seconds give a second completion time to show up, which would make the
        // count 2.
        AdvanceBy(10s);
        EXPECT_EQ(calls, 1);
    }
    // The two answers for /apps are used in order, the platform-independent list first and the
    // main list second; swapping them would feed each list to the wrong step.
    void ScriptApps(const std::string& user, const std::string& independent,
                    const std::string& main)
    {
        mLink->Script("/user/apps", {{200, user, "", ""}});
        mLink->Script("/apps", {{200, independent, "", ""}, {200, main, "", ""}});
    }
    // Gives null for an unknown id, so that a test can assert on the pointer; looking it up with
    // operator[] would add an entry to the service's map.
    std::shared_ptr<Auth_SrvCloudApp> App(const Auth_CloudAppsMap& apps, int64_t id)
    {
        const auto found = apps.find(id);
        return found == apps.end() ? nullptr : found->second;
    }
    // Asks the service at each use, so a test with two passes reads the map as it stands after the
    // latest one.
    Auth_CloudAppsMap& AllApps() { return *mService->GetAllApps(); }
    Auth_CloudAppsMap& UserApps() { return *mService->GetUserApps(); }
};

// The first record's own id is 900, but the app is filed under its app_id, 10. The second has
// app_id 0 and must be dropped, leaving one owned app.
constexpr const char* kUserApps =
    R"([{"id":900,"app_id":10,"name":"ORLEN","type":"orlen_app","description":"Orlen app"},)"
    R"({"id":901,"app_id":0}])";
// The only list here with a version for app 30; the record with id 0 must be dropped.
constexpr const char* kIndependent =
    R"([{"id":30,"name":"Zov_Labs","type":"zov_labs_ui","latest_version":{"id":300,)"
    R"("version":"1.2.0","private_install_url":"https://dl/labs"}},{"id":0}])";
// App 30 is listed without latest_version, so its version has to come from the
// platform-independent list. App 50 has a type that is not supported.
constexpr const char* kMain =
    R"([{"id":10,"name":"ORLEN","type":"orlen_app","description":"Orlen app",)"
    R"("latest_version":{"id":100,"version":"1.4.2","platform":"mac","url_expiration":60}},)"
    R"({"id":30,"name":"Zov_Labs","type":"zov_labs_ui"},)"
    R"({"id":50,"name":"Gadget","type":"gadget_app"}])";

TEST_F(CloudAppPassTest, SignedInTheChainFillsBothFoldersFromTheThreeLists)
{
    mKeys.Set("enable_node_hw", false);
    ScriptApps(kUserApps, kIndependent, kMain);
    SyncApps();
    const std::vector<std::string> sent = Sent();
    // Three requests are the whole chain: no app here leads to a separate version request.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "/user/apps?per_page=100");
    // Finding the text at position 0 means that the URL starts with it.
    EXPECT_EQ(sent[1].rfind("/apps?", 0), 0u);
    // %2A is the URL encoding of an asterisk.
    EXPECT_NE(sent[1].find("version_platform=%2A"), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("type=pellin_firmware&type=zovfx_firmware&type=node_firmware"),
              std::string::npos);
    EXPECT_NE(sent[2].find("version_platform=mac"), std::string::npos);
    // The ampersand closes the value, so a longer type name that starts with kelto2 would not
    // match.
    EXPECT_NE(sent[2].find("type=kelto2&"), std::string::npos);
    EXPECT_NE(sent[2].find("type=zovnet_clients_lib"), std::string::npos);
    // The platform-independent request above names node_firmware even with the key off; only the
    // main request leaves it out.
    EXPECT_EQ(sent[2].find("node_firmware"), std::string::npos); // the key is off

    // App 30 is in two lists but gives one object, so the ids are 10, 30 and 50.
    ASSERT_EQ(AllApps().size(), 3u);
    const auto orlen = App(AllApps(), 10);
    ASSERT_NE(orlen, nullptr);
    // Get returns JSON text, which is why the expected values carry their own quotes.
    EXPECT_EQ(synctest::Get(*orlen, "version"), "\"1.4.2\"");
    // The list says "Orlen app"; the published description is expected to be shortened to "Orlen".
    EXPECT_EQ(synctest::Get(*orlen, "description"), "\"Orlen\"");
    const auto labs = App(AllApps(), 30);
    ASSERT_NE(labs, nullptr);
    EXPECT_EQ(synctest::Get(*labs, "version"), "\"1.2.0\"");
    EXPECT_EQ(labs->GetInstallType(), 2);
    // an unsupported type is published without version data
    const auto gadget = App(AllApps(), 50);
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(synctest::Get(*gadget, "version"), "\"\"");
    EXPECT_EQ(UserApps().size(), 1u);
    // App 10 is in both folders, but as two separate objects, so a change to one does not show in
    // the other.
    EXPECT_NE(App(UserApps(), 10), orlen);
}

// The user list names app 11 while both catalogue lists are empty. The app is still published in
// the user folder, with its data reported as invalid, and the pass completes.
TEST_F(CloudAppPassTest, AnOwnedAppMissingFromTheCatalogueEndsWithoutVersionRequests)
{
    ScriptApps(R"([{"id":901,"app_id":11,"name":"ORLEN-Play","type":"orlen_play_app"}])", "[]",
               "[]");
    SyncApps();
    EXPECT_EQ(CountLog("Permissions Error.  11 exists in '/user/apps', but not '/apps'."), 1u);
    EXPECT_EQ(CountSent("/versions"), 0u);
    EXPECT_EQ(CountLog("data is invalid"), 2u); // under both sync categories
    ASSERT_NE(App(UserApps(), 11), nullptr);
    // This is the id of the user's own record, not the app id 11 used as the map key.
    EXPECT_EQ(App(UserApps(), 11)->GetUserAppID(), 901);
}

// Neither app has a latest_version in any list, so each takes two further requests: one for its
// versions, one for the version picked from them.
TEST_F(CloudAppPassTest, WithoutARecordTheLatestVersionIsAskedPerPlatform)
{
    ScriptApps("[]", "[]",
               R"([{"id":10,"name":"ORLEN","type":"orlen_app"},)"
               R"({"id":30,"name":"Zov_Labs","type":"zov_labs_ui"}])");
    // Paths are scripted without their query; the list and the single version are separate paths
    // and need separate answers.
    mLink->Script("/apps/10/versions", {{200, R"([{"id":101,"version":"1.5.0"}])", "", ""}});
    mLink->Script("/apps/30/versions", {{200, R"([{"id":301,"version":"0.9.0"}])", "", ""}});
    mLink->Script("/apps/10/versions/101", {{200, R"({"id":101,"version":"1.5.0"})", "", ""}});
    mLink->Script("/apps/30/versions/301", {{200, R"({"id":301,"version":"0.9.0"})", "", ""}});
    SyncApps();
    // the list of versions, then the chosen version's own record
    EXPECT_EQ(CountSent("/apps/10/versions?"), 1u);
    // The question mark keeps the request for a single version, /versions/301, out of this count.
    EXPECT_EQ(CountSent("/apps/30/versions?"), 1u);
    for (const std::string& url : Sent()) {
        if (url.rfind("/apps/10/versions?", 0) == 0) {
            EXPECT_NE(url.find("platform=mac"), std::string::npos) << url;
        }
        // App 30 has a platform-independent type, so a platform filter in its request would be
        // wrong; app 10 above must have one.
        if (url.rfind("/apps/30/versions?", 0) == 0) {
            EXPECT_EQ(url.find("platform="), std::string::npos) << url;
        }
    }
    ASSERT_NE(App(AllApps(), 10), nullptr);
    EXPECT_EQ(synctest::Get(*App(AllApps(), 10), "version"), "\"1.5.0\"");
}

// The aggressive-update key is built in (off): the desktop app asks for it
// and carries the answer.
TEST_F(CloudAppPassTest, TheDesktopAppAsksWhetherItMustUpdateAggressively)
{
    // The record already has a version, so the pass needs no version request and the extra
    // question is the one step under test.
    constexpr const char* kDesktop = R"([{"id":60,"name":"Zov_Vadazid","type":"zov_desktop",)"
                                     R"("latest_version":{"id":600,"version":"5.0.0"}}])";
    ScriptApps("[]", "[]", kDesktop);
    SyncApps();
    // One line for the call and one for its completion show that the question was asked once and
    // answered before the pass ended.
    EXPECT_EQ(CountLog("appID = 60, calling VerifyCurrentAppVersion"), 1u);
    EXPECT_EQ(CountLog("appID = 60, VerifyCurrentAppVersion completion"), 1u);
    ASSERT_NE(App(AllApps(), 60), nullptr);
    EXPECT_FALSE(App(AllApps(), 60)->IsAggressiveUpdateNeeded());
    EXPECT_EQ(synctest::Get(*App(AllApps(), 60), "version"), "\"5.0.0\"");
}

// One way for the chain to break: the answers for the second pass and the warning expected from
// it.
struct AppListFailure {
    const char* name;
    // A list of pairs and not a map, because /apps can occur twice and the order of its answers
    // decides which request fails.
    std::vector<std::pair<const char*, Answer>> answers;
    // Searched for in the log as it stands, so its spelling has to follow the service's message,
    // "precessing" included.
    const char* warning;
};

// The fixture already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class CloudAppPassFailureTest : public CloudAppPassTest,
                                public ::testing::WithParamInterface<AppListFailure> {};

// A failed list ends the pass at once and removes no app object.
TEST_P(CloudAppPassFailureTest, KeepsEveryAppObject)
{
    // A good first pass fills both folders, so that the failing pass has something it could
    // wrongly remove.
    ScriptApps(kUserApps, kIndependent, kMain);
    SyncApps();
    ASSERT_EQ(AllApps().size(), 3u);
    ASSERT_EQ(UserApps().size(), 1u);
    const auto orlen = App(AllApps(), 10);
    // The first pass has used up its answers, so these serve the second one. Calls for the same
    // path queue up in the order given.
    for (const auto& [path, answer] : GetParam().answers)
        mLink->Script(path, {answer});
    SyncApps();
    // The count covers both passes: two lines, one for each sync category, mean that the good pass
    // gave no such warning.
    EXPECT_EQ(CountLog(GetParam().warning), 2u);
    EXPECT_EQ(AllApps().size(), 3u);
    // In two of the cases the user list itself succeeded and was empty. Applying it would have
    // removed this app, so nothing is applied until every list has arrived.
    EXPECT_EQ(UserApps().size(), 1u);
    // The same pointer shows that the object was kept, not rebuilt with equal contents.
    EXPECT_EQ(App(AllApps(), 10), orlen);
    EXPECT_TRUE(mLog.Contains("a list request failed, keeping every app"));
}

// Each case fails one step later in the chain, so the lists before it need good answers and those
// after it need none. In the last case the status is 200 but the body is empty, which counts as a
// failure as well.
INSTANTIATE_TEST_SUITE_P(
    Lists, CloudAppPassFailureTest,
    ::testing::Values(AppListFailure{"UserList",
                                     {{"/user/apps", {500, R"({"message":"boom"})", "", ""}}},
                                     "processing user folder for context:"},
                      AppListFailure{"IndependentList",
                                     {{"/user/apps", {200, "[]", "", ""}},
                                      {"/apps", {404, R"({"message":"gone"})", "", ""}}},
                                     "precessing platform-independent for context:"},
                      AppListFailure{"MainListWithoutDocument",
                                     {{"/user/apps", {200, "[]", "", ""}},
                                      {"/apps", {200, "[]", "", ""}},
                                      {"/apps", {200, "", "", ""}}},
                                     "got error 'no data available' precessing all folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- signed out

class CloudAppPublicTest : public CloudAppPassTest {
protected:
    void SetUp() override
    {
        CloudAppPassTest::SetUp();
        // Has to be in place before the first SyncApps, since the pass chooses its source by it.
        mSignedIn = false;
    }
};

// Complete enough to give both an app and a version; the other usable file below lacks
// latest_version.
constexpr const char* kPublicORLEN =
    R"({"schema_version":1,"id":10,"name":"ORLEN","type":"orlen_app",)"
    R"("analytics":{},"app_data":{"analytics_url":"https://a.test"},)"
    R"("latest_version":{"id":100,"version":"1.4.2"}})";

// One file that cannot be used is skipped on its own and does not fail the pass. Answers are taken
// in request order, so the second one, the 404, belongs to Zov_Vadazid.
TEST_F(CloudAppPublicTest, TheUsablePublicFilesGiveTheCatalogue)
{
    // ORLEN, Zov_Vadazid, Zov_Assistant, in that order
    mClient->Script({{200, "", 0, kPublicORLEN},
                     {404, "not found", 0, R"({"message":"nope"})"},
                     {200, "", 0,
                      R"({"schema_version":1,"id":12,"name":"Zov_Assistant",)"
                      R"("type":"zov_assistant_app"})"}});
    SyncApps();
    std::vector<std::string> urls;
    for (const auto& sent : mClient->Requests())
        urls.push_back(sent.url);
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "https://f.test/p/apps/orlen/ORLEN_mac.json",
                        "https://f.test/p/apps/Zov_Vadazid/Zov_Vadazid_mac.json",
                        "https://f.test/p/apps/zov-assistant/Zov_Assistant_mac.json"}));
    // (The capture holds the first record of a line longer than one.)
    EXPECT_EQ(CountLog("skipping public app JSON https://f.test/p/apps/Zov_Vadazid/"
                       "Zov_Vadazid_mac.json (http 404"),
              2u);
    // Signed out, the pass goes through the plain HTTP client alone and sends no list request over
    // the link.
    EXPECT_TRUE(mLink->Sent().empty());
    // Apps 10 and 12: a file without latest_version still gives an app, only with a log line about
    // the missing version.
    ASSERT_EQ(AllApps().size(), 2u);
    EXPECT_EQ(synctest::Get(*App(AllApps(), 10), "version"), "\"1.4.2\"");
    EXPECT_EQ(CountLog("public app JSON has no latest_version"), 2u); // Zov_Assistant
    EXPECT_TRUE(UserApps().empty());
}

// One usable file is enough for the first pass to succeed. With none at all, the second pass takes
// the same path as a failed list, so an outage does not empty the catalogue.
TEST_F(CloudAppPublicTest, NoFileAtAllKeepsWhatThePreviousPassFound)
{
    mClient->Script({{200, "", 0, kPublicORLEN}});
    SyncApps();
    ASSERT_EQ(AllApps().size(), 1u);
    SyncApps(); // every file answers 404 now
    EXPECT_EQ(AllApps().size(), 1u);
    EXPECT_TRUE(mLog.Contains("a list request failed, keeping every app"));
}

} // namespace

TEST_F(CloudAppPassTest, RecordsWhoseIdIsNoPositiveIntegerAreSkippedWithOneWarningAListAndPass)
{
    // 2^64, -1, null, a text and none, in each of the three lists.
    const auto bad = [](const char* name) {
        const std::string n = name;
        return "{\"" + n + "\":18446744073709551616},{\"" + n + "\":-1},{\"" + n + "\":null},{\"" +
               n + "\":\"7\"},{\"name\":\"none\"},";
    };
    // The log is not cleared between passes, so each warning is found twice after the first and
    // four times after the second. A warning given only once per run would fail at pass 2.
    for (int pass = 1; pass <= 2; ++pass) {
        // The user list is keyed by app_id, the other two by id. A good record closes each list,
        // which shows that bad ones do not end the reading.
        ScriptApps("[" + bad("app_id") + R"({"id":900,"app_id":10}])",
                   "[" + bad("id") + R"({"id":30,"name":"Zov_Labs","type":"zov_labs_ui"}])",
                   "[" + bad("id") + R"({"id":10,"name":"ORLEN","type":"orlen_app"}])");
        SyncApps();
        // App 30 is only in the platform-independent list here. That list supplies version data
        // but publishes no app by itself, so app 10 is the only one.
        ASSERT_EQ(AllApps().size(), 1u);
        EXPECT_NE(App(AllApps(), 10), nullptr);
        ASSERT_EQ(UserApps().size(), 1u);
        EXPECT_EQ(App(UserApps(), 10)->GetUserAppID(), 900);
        // Under both sync categories, once a list and pass.
        for (const char* list : {"/user/apps", "the platform-independent /apps", "/apps"})
            EXPECT_EQ(CountLog(std::string("skipping 5 record(s) of ") + list +
                               " whose id is not a positive integer, the first "),
                      2u * pass)
                << list;
    }
    // Bad ids are treated as ordinary data problems, so no assertion may have been reported in
    // either pass.
    EXPECT_TRUE(mAsserts.Reports().empty());
}
