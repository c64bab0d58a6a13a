// The signed-out plug-in pass over the public catalogue files: where the
// files lie, which fetched files are used, and the component records a
// plug-in's file yields.

#include "CloudPluginPassSupport.h"

#include <gtest/gtest.h>

namespace {

using synctest::CloudPluginPassFixture;
using webapitest::ClientAnswer;

// Tests the signed-out catalogue pass in two layers. Table-driven tests call the Auth_SyncUtils
// helpers directly: the base address, the file URLs built on it, the check a fetched record must
// pass, and the component records taken from it. The run tests then drive the whole pass: they
// script the HTTP answers on mClient, call Sync(), and read the result back from the requests
// sent, the log and the plug-in items. Answers must be scripted before the Sync() that uses them,
// and items left by one Sync() are still there for the next, which the pruning tests rely on.
struct BaseCase {
    const char* name;
    const char* apiBase;
    const char* override;
    const char* base;
};

// Uses the pass fixture as its base and adds the parameter through WithParamInterface, because
// TestWithParam would bring in a second ::testing::Test base.
class PublicBaseURLTest : public CloudPluginPassFixture,
                          public ::testing::WithParamInterface<BaseCase> {};

TEST_P(PublicBaseURLTest, TheProductionHostOrTheOverrideGivesTheBase)
{
    EXPECT_EQ(Auth_SyncUtils::GetPublicCatalogueBaseURL(GetParam().apiBase, GetParam().override),
              GetParam().base);
}

// The OtherHost row begins with the full production host and then goes on with ".evil", so a plain
// prefix comparison would fail it. The row names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PublicBaseURLTest,
    ::testing::Values(
        BaseCase{"Production", "https://api2.example.test", "", "https://f.test/p"},
        BaseCase{"HostInCapitals", "https://API2.Example.TEST/v1", "", "https://f.test/p"},
        BaseCase{"HostWithPort", "https://api2.example.test:8443", "", "https://f.test/p"},
        BaseCase{"HostWithoutScheme", "api2.example.test", "", "https://f.test/p"},
        BaseCase{"OtherHost", "https://api2.example.test.evil", "", ""},
        BaseCase{"NoService", "", "", ""},
        BaseCase{"OverrideWithTwoSlashes", "https://other.test", "https://o.test/base//",
                 "https://o.test/base"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudPluginPassFixture, PublicFileNamesPerPlatformThenForAllPlatforms)
{
    // The settings are read, changed and written back whole, so that fields this test doesn't name
    // keep their values.
    Auth_SyncUtils::PublicCatalogueSettings settings = Auth_SyncUtils::GetPublicCatalogueSettings();
    settings.mPlatformPluginIDs = {"alpha", "beta"};
    settings.mAllPlatformPluginIDs = {"model"};
    Auth_SyncUtils::SetPublicCatalogueSettings(settings);
    // The order is part of the expectation: the per-platform ids in list order, then those for all
    // platforms. Each id serves as both folder and file stem, and the suffix is the platform or
    // "all": "alpha" on "mac" gives plugins/alpha/alpha_mac.json.
    EXPECT_EQ(Auth_SyncUtils::GetPublicPluginFileURLs("https://b.test/p", "mac"),
              (std::vector<std::string>{"https://b.test/p/plugins/alpha/alpha_mac.json",
                                        "https://b.test/p/plugins/beta/beta_mac.json",
                                        "https://b.test/p/plugins/model/model_all.json"}));
    // An empty base must give no URLs at all, not paths without a host.
    EXPECT_TRUE(Auth_SyncUtils::GetPublicPluginFileURLs("", "mac").empty());
    // Unlike plug-ins, an app's folder and file stem can differ, in letter case or in punctuation,
    // so one can't be derived from the other.
    EXPECT_EQ(
        Auth_SyncUtils::GetPublicAppFileURLs("https://b.test", "mac"),
        (std::vector<std::string>{"https://b.test/apps/orlen/ORLEN_mac.json",
                                  "https://b.test/apps/Zov_Vadazid/Zov_Vadazid_mac.json",
                                  "https://b.test/apps/zov-assistant/Zov_Assistant_mac.json"}));
    EXPECT_TRUE(Auth_SyncUtils::GetPublicAppFileURLs("", "mac").empty());
    // With the second part of the pair empty, the file lies directly under the base, with neither
    // the apps folder nor a platform suffix.
    EXPECT_EQ(Auth_SyncUtils::GetPublicAppFileURL("https://b.test", {"Solo", ""}, "mac"),
              "https://b.test/Solo.json");
}

struct UsableCase {
    const char* json;
    bool usable;
};

TEST(PublicRecordTest, OnlySchemaOneWithAnIdAndANameIsUsable)
{
    // Each rejected row differs from the accepted first row in one respect. The 1.5 row guards
    // against a version cut down to the integer 1, the "1" row against text read as a number, and
    // the last against a valid record wrapped in an array.
    const UsableCase cases[] = {
        {R"({"schema_version":1,"id":5,"name":"a"})", true},
        {R"({"schema_version":2,"id":5,"name":"a"})", false},
        {R"({"schema_version":1.5,"id":5,"name":"a"})", false},
        {R"({"schema_version":"1","id":5,"name":"a"})", false},
        {R"({"schema_version":1,"id":0,"name":"a"})", false},
        {R"({"schema_version":1,"id":5,"name":""})", false},
        {R"({"schema_version":1,"id":5})", false},
        {R"([{"schema_version":1,"id":5,"name":"a"}])", false},
    };
    for (const UsableCase& c : cases) {
        ZovJsonDocument document;
        document.Parse(c.json);
        // The row's JSON is printed on failure because all rows share one test and have no names
        // of their own.
        EXPECT_EQ(Auth_SyncUtils::IsUsablePublicRecord(document), c.usable) << c.json;
    }
}

// One plug-in file and the exact JSON text its component records must serialize to, so member
// order and spacing count in the comparison.
struct ComponentCase {
    const char* name;
    const char* record;
    const char* records; // compact JSON, or "none"
};

// Component digests: 96 hex digits, in either case.
#define HASH_1                                                                                     \
    "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" \
    "0f0f"
// The digests are macros because only string literals join with the raw literals next to them at
// compile time; a constant could not be spliced in this way.
#define HASH_2                                                                                     \
    "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1" \
    "a1a1"
// In capitals, to show that the digest reaches both the version and the URL with its letter case
// unchanged.
#define HASH_3                                                                                     \
    "B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2" \
    "B2B2"
// One digit short of a valid digest. It also serves behind a leading "g", where the length is a
// correct 96 and only the digit check can reject it.
#define HASH_95                                                                                    \
    "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" \
    "0f0"

class PublicComponentsTest : public ::testing::TestWithParam<ComponentCase> {
protected:
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
};

TEST_P(PublicComponentsTest, RecordsOfTheLatestVersionOrNoneAtAll)
{
    ZovJsonDocument document;
    document.Parse(GetParam().record);
    const ZovJsonDocumentPtr records = Auth_SyncUtils::PublicComponentRecords(document);
    // A null result is written as "none", which keeps it apart from an empty array, "[]". A file
    // with an empty components object must give null.
    EXPECT_EQ(records ? ZovVar::ToJSONString(*records) : std::string("none"), GetParam().records);
}

// A component's URL is base, name and digest joined by single slashes, whether or not the base
// ends in one. Odd optional fields are tolerated: a size given as text becomes 0, an absent root
// becomes false, and the text "True" counts as true. A bad name, digest or base is not: one faulty
// component drops the whole set, so a plug-in never gets a partial list.
INSTANTIATE_TEST_SUITE_P(
    Components, PublicComponentsTest,
    ::testing::Values(
        ComponentCase{"BaseWithoutSlash",
                      R"({"name":"p","base_url":"https://c.test/v1","latest_version":{)"
                      R"("components":{"root.json":{"hash":")" HASH_1
                      R"(","root":true,"size":12}}}})",
                      R"([{"name":"root.json","version":")" HASH_1
                      R"(","url":"https://c.test/v1/root.json/)" HASH_1 R"(",)"
                      R"("root":true,"size":12}])"},
        ComponentCase{"BaseWithSlashAbsentRootTextSize",
                      R"({"name":"p","base_url":"https://c.test/v1/","latest_version":{)"
                      R"("components":{"a.zip":{"hash":")" HASH_2 R"(","size":"12"},)"
                      R"("b.zip":{"hash":")" HASH_3 R"(","root":"True"}}}})",
                      R"([{"name":"a.zip","version":")" HASH_2
                      R"(","url":"https://c.test/v1/a.zip/)" HASH_2 R"(",)"
                      R"("root":false,"size":0},{"name":"b.zip","version":")" HASH_3 R"(",)"
                      R"("url":"https://c.test/v1/b.zip/)" HASH_3 R"(","root":true,"size":0}])"},
        ComponentCase{"OneMissingHashDropsAll",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":")" HASH_1 R"("},"b":{"size":1}}}})",
                      "none"},
        ComponentCase{"NotAnObject",
                      R"({"base_url":"https://c.test","latest_version":{"components":{"a":1}}})",
                      "none"},
        ComponentCase{"EmptyName",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("":{"hash":")" HASH_1 R"("}}}})",
                      "none"},
        ComponentCase{"NameClimbsOut",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("..":{"hash":")" HASH_1 R"("}}}})",
                      "none"},
        ComponentCase{"HashWithSlash",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":"x/../../y"}}}})",
                      "none"},
        ComponentCase{"NoBase",
                      R"({"latest_version":{"components":{"a":{"hash":")" HASH_1 R"("}}}})",
                      "none"},
        ComponentCase{"HashOf95Digits",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":")" HASH_95 R"("}}}})",
                      "none"},
        ComponentCase{"HashOf97Digits",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":")" HASH_1 R"(0"}}}})",
                      "none"},
        ComponentCase{"HashWithANonHexDigit",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":"g)" HASH_95 R"("}}}})",
                      "none"},
        ComponentCase{"ShortHash",
                      R"({"base_url":"https://c.test","latest_version":{"components":{)"
                      R"("a":{"hash":"h1"}}}})",
                      "none"},
        ComponentCase{"NoComponents",
                      R"({"base_url":"https://c.test","latest_version":{"components":{}}})",
                      "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a signed-out run

class CloudPluginPublicRunTest : public CloudPluginPassFixture {
protected:
    // The flag is cleared after the base SetUp, so nothing done there can overwrite it.
    void SetUp() override
    {
        CloudPluginPassFixture::SetUp();
        mSignedIn = false;
    }

    // A usable record with a single root component. The plug-in's id, 10, and its latest version's
    // id, 11, differ so that a test can tell which one was taken.
    const std::string mAlpha =
        R"({"schema_version":1,"id":10,"name":"alpha","description":"Alpha",)"
        R"("base_url":"https://c.test/alpha","latest_version":{"id":11,"version":"1.2.0",)"
        R"("platform":"mac","published":true,"root":{"version":2},)"
        R"("components":{"root.json":{"hash":")" HASH_1 R"(","root":true,"size":3}}}})";
};

TEST_F(CloudPluginPublicRunTest, UsableFilesBecomeRecordsAndTheOthersAreSkipped)
{
    // The answers match the requests in order: alpha is usable, beta fails with 404, and gamma
    // arrives with 200 but has schema version 2, so a good status alone isn't enough.
    mClient->Script(
        {{200, "", 0, mAlpha},
         {404, "not found", 0, R"({"message":"gone"})"},
         {200, "", 0,
          R"({"schema_version":2,"id":30,"name":"gamma","latest_version":{"id":31}})"}});
    Sync();
    std::vector<std::string> urls;
    for (const auto& sent : mClient->Requests())
        urls.push_back(sent.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://f.test/p/plugins/alpha/alpha_mac.json",
                                              "https://f.test/p/plugins/beta/beta_mac.json",
                                              "https://f.test/p/plugins/gamma/gamma_mac.json"}));
    // The run must use only the public files and send nothing over the link.
    EXPECT_TRUE(mLink->Sent().empty());
    // (The capture holds the first record of a line longer than one.)
    EXPECT_EQ(CountLog("skipping public plugin JSON https://f.test/p/plugins/beta/beta_mac.json "
                       "(http 404"),
              2u);
    EXPECT_EQ(CountLog("gamma/gamma_mac.json (http 200"), 2u);

    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"alpha"}));
    const auto alpha = Item(All(), "alpha");
    EXPECT_EQ(alpha->GetLatestVersionID(), 11);
    EXPECT_EQ(alpha->GetPluginVersion(), "1.2.0");
    EXPECT_EQ(alpha->GetError().mCode, "");
    // An ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(alpha->GetPublicComponents(), nullptr);
    EXPECT_EQ(ZovVar::ToJSONString(*alpha->GetPublicComponents()),
              R"([{"name":"root.json","version":")" HASH_1
              R"(","url":"https://c.test/alpha/root.json/)" HASH_1 R"(",)"
              R"("root":true,"size":3}])");
}

TEST_F(CloudPluginPublicRunTest, ALatestVersionWithoutARootWarnsAndAsksNothing)
{
    // This record passes the usability check, which asks only for schema, id and name, yet has no
    // components to take a root from.
    mClient->Script({{200, "", 0,
                      R"({"schema_version":1,"id":10,"name":"alpha","latest_version":{"id":11,)"
                      R"("version":"1.0.0"}})"},
                     {404, "", 0, ""},
                     {404, "", 0, ""}});
    Sync();
    EXPECT_EQ(CountLog("public plugin JSON of alpha carries no root component"), 2u);
    EXPECT_EQ(CountLog("from the public plugin JSON without a root component"), 2u);
    // Three requests are the three catalogue files, so the missing root set off no further fetch.
    EXPECT_EQ(mClient->Requests().size(), 3u);
    EXPECT_TRUE(mLink->Sent().empty());
}

TEST_F(CloudPluginPublicRunTest, FilesThatGotNoAnswerKeepTheFoldersAndGoodEmptyAnswersPrune)
{
    mClient->Script({{200, "", 0, mAlpha}, {404, "", 0, ""}, {404, "", 0, ""}});
    Sync();
    // An ASSERT, because the later steps prove that alpha stays or goes only if it was there
    // first.
    ASSERT_EQ(Ids(All()), (std::vector<std::string>{"alpha"}));

    // No file got any HTTP status (offline): the last good picture stays.
    mClient->Script({{0, "could not connect", 0, ""},
                     {0, "could not connect", 0, ""},
                     {0, "could not connect", 0, ""}});
    Sync();
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"alpha"}));
    // The folder tree is checked as well as the item list, since both must survive.
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 1);

    // Every file answered 404: no document came, so the catalogue is
    // unknown, not empty (the app pass's rule): the picture stays.
    mClient->Script({{404, "", 0, ""}, {404, "", 0, ""}, {404, "", 0, ""}});
    Sync();
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"alpha"}));

    // A document came, none usable: the catalogue is empty.
    mClient->Script({{200, "", 0, "{}"}, {404, "", 0, ""}, {404, "", 0, ""}});
    Sync();
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 0);
}

TEST_F(CloudPluginPublicRunTest, WithoutAPublicBaseTheRunFinishesAtOnceAndPrunes)
{
    mClient->Script({{200, "", 0, mAlpha}, {404, "", 0, ""}, {404, "", 0, ""}});
    Sync();
    ASSERT_EQ(Ids(All()), (std::vector<std::string>{"alpha"}));
    // This host isn't the production one, so the public base comes out empty and there are no
    // files to ask for.
    mLink->SetAPI2BaseURL("https://other.test");
    Sync();
    EXPECT_EQ(CountLog("SyncCloudPluginsForState: not signed in, finishing sync for context:"), 2u);
    EXPECT_TRUE(All().empty());
    // The three requests all belong to the first run; the second added none, which is why it needs
    // no script.
    EXPECT_EQ(mClient->Requests().size(), 3u);
}

} // namespace
