// The version queries over the real account service and HTTP client against
// the fake web API's version table: thin and universal lists of this
// machine's architecture, latest plug-in and app versions with their recent
// and branch builds, component data, the root file and download sizes from a
// files host outside the cloud's domain. Retries wait in virtual time.

#include "webapi/Auth_Network.h"

#include "platform/ZovPlatformInfo.h"
#include "support/LinkedCloudServiceTest.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;
using PluginVersionInfo = Auth_Network::PluginVersionInfo;

// Plug-in 31: thin builds of 1.2.0 for both architectures, the universal
// 1.2.0.0 (the same version), 1.1.0, a record without an id, and two branch
// builds. Content package 40 is published for "any" platform only, 41 and
// 42 not at all. App 77:
// two releases, a branch and an internal build; app 78's latest record has
// no id. Ids above 2^32 show that they stay 64-bit.
const char* const kTable = R"({
  "per_page": 2,
  "plugins": {
    "31": [
      {"id": 5000000012, "version": "1.2.0", "platform": "mac_arm64", "phase": "beta",
       "published": true, "created_at": "2026-03-02T00:00:00Z",
       "plugin_meta": "{\"total_size\": 6000000000}",
       "components": [
         {"name": "root.json", "url": "https://{files}/files/Plug \u00e9/v 1.2/root.json"},
         {"name": "Plug.zip", "url": "https://{files}/files/Plug.zip"}]},
      {"id": 5000000013, "version": "1.2.0", "platform": "mac_x86_64", "phase": "beta",
       "published": true, "created_at": "2026-03-02T00:00:00Z",
       "components": [{"name": "Plug.zip", "url": "https://{files}/files/Plug.zip"}]},
      {"id": 5000000002, "version": "1.2.0.0", "platform": "mac", "phase": "beta",
       "published": true, "created_at": "2026-03-01T00:00:00Z",
       "components": [{"name": "root.json", "url": "https://{cdn}/files/root.json"}]},
      {"id": 5000000001, "version": "1.1.0", "platform": "mac", "phase": "final",
       "published": true, "created_at": "2026-02-01T00:00:00Z"},
      {"version": "0.9", "platform": "mac", "phase": "final", "published": true,
       "created_at": "2026-01-01T00:00:00Z"},
      {"id": 5000000020, "version": "1.3.0.7", "platform": "mac", "phase": "branch",
       "published": true, "created_at": "2026-04-01T00:00:00Z"},
      {"id": 5000000021, "version": "2", "platform": "mac", "phase": "branch",
       "published": true, "created_at": "2026-04-02T00:00:00Z"}],
    "32": [
      {"id": 5000000032, "version": "1.3.0", "platform": "mac", "phase": "dev",
       "published": false},
      {"id": 5000000031, "version": "1.2.0", "platform": "mac", "phase": "beta",
       "published": true}],
    "40": [
      {"id": 5000000040, "version": "3.0.0", "platform": "any", "phase": "final",
       "components": [{"name": "Content.zip", "url": "https://{files}/files/Content.zip"}]}],
    "41": [],
    "42": []
  },
  "apps": {
    "77": [
      {"id": 7000000003, "version": "3.1.0", "platform": "mac", "phase": "final",
       "created_at": "2026-05-01T00:00:00Z", "notes": "latest"},
      {"id": 7000000002, "version": "3.0.0", "platform": "mac", "phase": "beta",
       "created_at": "2026-04-01T00:00:00Z"},
      {"id": 7000000009, "version": "3.2.0.1", "platform": "mac", "phase": "branch",
       "created_at": "2026-05-03T00:00:00Z"},
      {"id": 7000000010, "version": "3.2.0.2", "platform": "mac", "phase": "internal_dev",
       "created_at": "2026-05-04T00:00:00Z"}],
    "78": [{"version": "1.0.0", "platform": "mac", "phase": "final"}]
  },
  "files": {
    "/files/Plug \u00e9/v 1.2/root.json": {"body": "{\"name\": \"Plug\", \"version\": \"1.2.0\"}"},
    "/files/root.json": {"body": "{\"name\": \"Plug universal\"}"},
    "/files/Plug.zip": {"size": 123456},
    "/files/Content.zip": {"size": 7}
  }
})";

// The id starts at -1 because a failed query reports 0. A test can so tell a completion that
// delivered 0 from one that never ran.
struct PluginOutcome {
    int calls = 0;
    int64_t id = -1;
    std::string version;
    std::vector<PluginVersionInfo> recent;
    ZovJsonDocumentPtr rootData;
    bool published = false;
    Auth_Error error;
};

// Shared by several kinds of query, so a test fills just the part its completion delivers: the
// list belongs to the app versions, the size to the download and bundle sizes.
struct NetworkVersionsOutcome {
    int calls = 0;
    ZovJsonDocumentPtr reply;
    ZovJsonDocumentPtr list;
    Auth_Error error;
    uint64_t size = 0;
};

// Reduces the entries to their ids in the order received, so that one comparison checks content,
// order and number together.
std::vector<int64_t> Ids(const std::vector<PluginVersionInfo>& recent)
{
    std::vector<int64_t> ids;
    for (const PluginVersionInfo& entry : recent)
        ids.push_back(entry.mId);
    return ids;
}

// A null document or one that is not an array gives an empty list. An element without a 64-bit
// integer id gives 0 instead of being dropped, so a record that should have been filtered out
// still shows in a comparison.
std::vector<int64_t> Ids(const ZovJsonDocumentPtr& document)
{
    std::vector<int64_t> ids;
    if (document && document->IsArray())
        for (uint32_t i = 0; i < document->Size(); ++i)
            ids.push_back((*document)[i]["id"].IsInt64() ? (*document)[i]["id"].GetInt64() : 0);
    return ids;
}

// Runs the service on a manual clock, so retry delays cost no real time. The fake server answers
// in real time all the same, which is why Await has to serve both clocks.
class WebApiVersionsFakeServerTest : public webapitest::LinkedCloudServiceTest {
protected:
    WebApiVersionsFakeServerTest() : LinkedCloudServiceTest(Time::eManual) {}

    // The table goes in before the service starts and signs in, so the first version query already
    // finds it. The sign-in here is explicit, and its token is kept for the header checks.
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 2);
        std::string table = kTable;
        // The file URLs need the port of the running fake, which is known only at run time. One
        // placeholder becomes the host outside the cloud's domain, the other a host inside it; the
        // header tests depend on that difference.
        Replace(table, "{files}", Host(fakeweb::kFilesHost));
        Replace(table, "{cdn}", Host(fakeweb::kOtherHost));
        ASSERT_TRUE(mFake.LoadVersionTable(table));
        Cloud_Service::SetAutoSignIn(false);
        Start(false);
        const auto status = SignIn("user@example.com", "secret");
        ASSERT_EQ(status->status, 200) << status->message;
        mToken = mService->GetAuthToken();
        ASSERT_FALSE(mToken.empty());
    }
    void TearDown() override
    {
        // A test's choice of architecture is cleared before the base fixture goes, so that it does
        // not carry over into the next test.
        SetMachineArchitectureForTesting("");
        LinkedCloudServiceTest::TearDown();
    }

    std::string Host(const char* name) const
    {
        return std::string(name) + ":" + std::to_string(mFake.HttpsPort());
    }
    // Replaces each occurrence in place. The search resumes behind the inserted text, so a
    // replacement that contained the placeholder could not make the loop run forever.
    static void Replace(std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    // Runs the main loop until done() holds; the dispatcher's delayed posts
    // (the retries) come due at once in virtual time, while the replies
    // arrive in real time. Then a while longer, so that a second completion
    // would show.
    void Await(const std::function<bool()>& done, const int& calls)
    {
        // The deadline uses the real clock. The virtual one moves only when this loop advances it,
        // so it could not end a wait for a reply that never comes.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Real time is given first, in slices of 20 ms, so that a reply on its way can arrive
            // before virtual time is moved on.
            if (RunMainUntil(done, 20ms))
                break;
            const auto next = GetClock().GetNextDue();
            // Only short waits: the account's token timers stay where they are.
            if (next && *next - GetClock().GetNow() <= 10s)
                AdvanceBy(std::max(*next - GetClock().GetNow(), ZovClock::Duration::zero()));
        }
        ASSERT_TRUE(done());
        RunMainFor(50ms);
        // The count is taken by reference and read here, after the extra running time, so a late
        // second completion is included.
        EXPECT_EQ(calls, 1);
    }

    // Builds a completion that copies its arguments into out. It holds a reference, so out must
    // outlive the request; the tests ensure this by awaiting the call before out goes out of
    // scope. The third argument is left unchecked.
    Auth_Network::PluginVersionsCompletion RecordPlugin(PluginOutcome& out)
    {
        return [&out](int64_t id, const std::string& version, const std::string&,
                      const std::vector<PluginVersionInfo>& recent,
                      const ZovJsonDocumentPtr& rootData, bool published, Auth_Error error) {
            EXPECT_TRUE(ZovDispatch::IsMainThread());
            ++out.calls;
            out.id = id;
            out.version = version;
            out.recent = recent;
            out.rootData = rootData;
            out.published = published;
            out.error = std::move(error);
        };
    }
    // The same for queries that deliver a document and an error. Both recorders also check that
    // the completion runs on the main thread, which is what lets the tests read the outcome
    // without a lock.
    Auth_Network::Completion Record(NetworkVersionsOutcome& out)
    {
        return [&out](ZovJsonDocumentPtr reply, Auth_Error error) {
            EXPECT_TRUE(ZovDispatch::IsMainThread());
            ++out.calls;
            out.reply = std::move(reply);
            out.error = std::move(error);
        };
    }
    // Sends one query and waits for it. If the wait fails, the outcome comes back with its start
    // values and the caller's checks fail as well.
    PluginOutcome LatestPluginVersions(int64_t id)
    {
        PluginOutcome out;
        Auth_Network::Current().GetLatestPluginVersions(id, true, RecordPlugin(out), true);
        Await([&] { return out.calls > 0; }, out.calls);
        return out;
    }

    // The fake's log lines of a path, and one query parameter of a line.
    std::vector<ZovJsonDocumentPtr> Sent(const std::string& path) const { return Requests(path); }
    static std::string Query(const ZovJsonDocumentPtr& line)
    {
        return JsonGetString(ZovVar::GetMember(*line, "query"));
    }
    // A plain substring test on the raw query: "platform=mac" also matches "platform=mac_arm64".
    // Where the difference matters, the tests add the following "&" to the text they look for.
    static bool Has(const ZovJsonDocumentPtr& line, const std::string& part)
    {
        return Query(line).find(part) != std::string::npos;
    }
    // Checks both headers against the same expectation, so a request that carries one without the
    // other fails either way. An empty list passes without any check, so the number of lines has
    // to be asserted separately.
    void ExpectAccountHeaders(const std::vector<ZovJsonDocumentPtr>& lines, bool expected)
    {
        for (const auto& line : lines) {
            EXPECT_EQ(Header(line, "Authorization") == mToken, expected) << Query(line);
            EXPECT_EQ(!Header(line, "X-Api-Key").empty(), expected) << Query(line);
        }
    }

    // The token of the sign-in in SetUp, against which the Authorization headers are compared.
    std::string mToken;
};

TEST_F(WebApiVersionsFakeServerTest, ThinAndUniversalListsOfThisArchitecture)
{
    // Two recent builds are enough to reach both releases that remain after the merge, while the
    // query limit stays small.
    mKeys.Set("recent_plugin_versions", "2");
    struct Case {
        const char* architecture; // nullptr: thin builds off
        int64_t latest;
        std::vector<int64_t> recent;
        // With an architecture: one thin request and two universal pages for the releases, then
        // one thin and one universal request for the branch builds, 5 in all. Without thin builds
        // the two thin requests fall away, which leaves 3.
        size_t requests;
    };
    const Case cases[] = {
        // Thin 1.2.0 hides the universal 1.2.0.0; the record without an id
        // and the branch build "2" (one version part) are left out.
        {"arm64", 5000000012, {5000000012, 5000000001, 5000000020}, 5},
        {"x86_64", 5000000013, {5000000013, 5000000001, 5000000020}, 5},
        {nullptr, 5000000002, {5000000002, 5000000001, 5000000020}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.architecture ? c.architecture : "thin off");
        mKeys.Set("thin_binary_support", c.architecture != nullptr);
        SetMachineArchitectureForTesting(c.architecture ? c.architecture : "");
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        // The fake's log grows over the cases, so the earlier lines are counted first and cut off
        // below.
        const size_t before = Sent("/plugins/31/versions").size();

        const PluginOutcome out = LatestPluginVersions(31);
        EXPECT_FALSE(out.error.IsError()) << out.error.mMessage;
        EXPECT_EQ(out.id, c.latest);
        EXPECT_EQ(out.version, c.architecture ? "1.2.0" : "1.2.0.0");
        EXPECT_TRUE(out.published);
        EXPECT_EQ(Ids(out.recent), c.recent);

        auto lines = Sent("/plugins/31/versions");
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        // Thin list, then universal list (two pages of two), for the
        // releases and then the branch builds.
        ASSERT_EQ(lines.size(), c.requests);
        ExpectAccountHeaders(lines, true);
        // With thin builds off, the open-ended prefix matches a query for either architecture, so
        // a count of 0 proves that no thin list was asked for.
        const std::string thin = c.architecture ? std::string("platform=mac_") + c.architecture
                                                : std::string("platform=mac_");
        size_t thinLines = 0;
        for (const auto& line : lines) {
            thinLines += Has(line, thin) ? 1 : 0;
            const bool branch = Has(line, "phase=branch");
            // Comparing the two conditions checks both directions: a branch query must be ordered
            // by creation, and a release query must not be.
            EXPECT_EQ(Has(line, "order_by=created_at"), branch) << Query(line);
            if (!branch) {
                EXPECT_TRUE(Has(line, "phase=dev&phase=alpha&phase=beta&phase=rc&phase=final"))
                    << Query(line);
            }
        }
        // One thin line for the releases and one for the branch builds.
        EXPECT_EQ(thinLines, c.architecture ? 2u : 0u);
        if (c.architecture) {
            EXPECT_TRUE(
                log.Contains(std::string("MergeThinAndUniversalVersionLists: 1 thin (mac_") +
                             c.architecture + ") and 3 universal versions, 2 kept"));
        }
    }
}

// The newest build of plug-in 32 is unpublished, so the published one behind it must be found. The
// number of release queries shows whether the records already received were looked through before
// a wider search was sent.
TEST_F(WebApiVersionsFakeServerTest, PublishedFilterReadsEveryRecordBeforeSearchingFurther)
{
    struct Case {
        const char* recent;
        size_t releaseQueries; // a second one searches 31 records
    };
    // One record asked for: the unpublished dev 1.3.0 alone, nothing
    // published, so 31 are searched. Two asked for: 1.2.0 is among them.
    for (const Case& c : {Case{"0", 2}, Case{"1", 1}}) {
        SCOPED_TRACE(c.recent);
        mKeys.Set("recent_plugin_versions", c.recent);
        const size_t before = Sent("/plugins/32/versions").size();
        const PluginOutcome out = LatestPluginVersions(32);
        EXPECT_FALSE(out.error.IsError()) << out.error.mMessage;
        EXPECT_EQ(out.id, 5000000031);
        EXPECT_TRUE(out.published);
        size_t releases = 0;
        const auto lines = Sent("/plugins/32/versions");
        // Starts behind the lines of the earlier case and leaves out the branch queries, whose
        // number is not what is tested here.
        for (size_t i = before; i < lines.size(); ++i)
            releases += Has(lines[i], "phase=branch") ? 0 : 1;
        EXPECT_EQ(releases, c.releaseQueries);
    }
}

// Plug-in and app queries are failed in the same way and compared with each other, so the two
// paths have to report the same error key.
TEST_F(WebApiVersionsFakeServerTest, FailedLatestQueryReachesTheCallerWithoutBranchQuery)
{
    mKeys.Set("recent_plugin_versions", "2");
    mKeys.Set("recent_app_versions", "2");
    ASSERT_TRUE(mFake.Script("/plugins/31/versions", 500, R"({"message": "broken"})"));
    ASSERT_TRUE(mFake.Script("/apps/77/versions", 500, R"({"message": "broken"})"));
    const PluginOutcome plugin = LatestPluginVersions(31);
    EXPECT_TRUE(plugin.error.IsError());
    // The 0 was delivered by the completion, since the outcome started at -1.
    EXPECT_EQ(plugin.id, 0);
    EXPECT_TRUE(plugin.recent.empty());
    NetworkVersionsOutcome app;
    Auth_Network::Current().GetLatestAppVersions(
        77, true, false, [&app](ZovJsonDocumentPtr record, ZovJsonDocumentPtr list, Auth_Error e) {
            ++app.calls;
            app.reply = std::move(record);
            app.list = std::move(list);
            app.error = std::move(e);
        });
    Await([&] { return app.calls > 0; }, app.calls);
    // The plug-in's key serves as the expected value. It was checked to be a real error above, so
    // two empty keys could not pass here.
    EXPECT_EQ(app.error.mCode, plugin.error.mCode) << app.error.mMessage;
    EXPECT_FALSE(app.reply);
    // A failed query gives null documents, not empty ones, so a caller can't mistake the failure
    // for an app without versions.
    EXPECT_FALSE(app.list);
    // One query each (500 is not retried), no branch or internal builds.
    EXPECT_EQ(Sent("/plugins/31/versions").size(), 1u);
    EXPECT_EQ(Sent("/apps/77/versions").size(), 1u);
}

// Getting an app's latest version takes two steps: a list query finds the id, then a request for
// that id fetches the record. The cases vary whether recent builds are wanted too and whether the
// first step yields a usable id.
TEST_F(WebApiVersionsFakeServerTest, LatestAppVersionWithItsRecordAndRecentBuilds)
{
    struct Case {
        const char* recent;
        int64_t app;
        int64_t record; // 0: none
        std::vector<int64_t> list;
        // The expected error key; empty means that no error is expected, since the key of a
        // successful outcome is compared with it as well.
        const char* code;
    };
    const Case cases[] = {
        {"0", 77, 7000000003, {}, ""},
        // Releases by version, then branch and internal builds by creation.
        {"1", 77, 7000000003, {7000000003, 7000000002, 7000000010, 7000000009}, ""},
        // A latest record without an id is no version at all.
        {"0", 78, 0, {}, "auth.remote_data_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.app) + " recent " + c.recent);
        mKeys.Set("recent_app_versions", c.recent);
        // The record of app 77 is fetched again in the second case, so the count is compared with
        // its value before the call.
        const size_t records = Sent("/apps/77/versions/7000000003").size();
        NetworkVersionsOutcome out;
        Auth_Network::Current().GetLatestAppVersions(
            c.app, true, false,
            [&out](ZovJsonDocumentPtr record, ZovJsonDocumentPtr list, Auth_Error error) {
                ++out.calls;
                out.reply = std::move(record);
                out.list = std::move(list);
                out.error = std::move(error);
            });
        Await([&] { return out.calls > 0; }, out.calls);
        EXPECT_EQ(out.error.mCode, c.code) << out.error.mMessage;
        // No list asked for means a null pointer, not an empty array. Ids gives an empty vector
        // for both, so the pointer is checked on its own.
        EXPECT_EQ(out.list != nullptr, !c.list.empty());
        EXPECT_EQ(Ids(out.list), c.list);
        if (c.record == 0) {
            EXPECT_FALSE(out.reply);
            // Without a record there is nothing to look into, and the checks below would
            // dereference a null reply.
            continue;
        }
        // The record is the one-record reply, not the list element.
        ASSERT_TRUE(out.reply && out.reply->IsObject());
        EXPECT_EQ((*out.reply)["id"].GetInt64(), c.record);
        EXPECT_STREQ((*out.reply)["notes"].GetString(), "latest");
        EXPECT_EQ(Sent("/apps/77/versions/7000000003").size(), records + 1);
    }
    // Goes over the queries of the three cases together. Ordering by creation must go with the
    // branch and internal phases and be absent from the release queries.
    for (const auto& line : Sent("/apps/77/versions")) {
        EXPECT_TRUE(Has(line, "platform=mac"));
        EXPECT_EQ(Has(line, "order_by=created_at"),
                  Has(line, "phase=branch&phase=internal_dev&phase=internal_final"));
    }
    ExpectAccountHeaders(Sent("/apps/77/versions"), true);
}

// Components are found in two steps, a version query for the id and then a request for that id's
// components. A content package is looked up for the host platform first and for all platforms
// second, and the cases cover success and failure at both stages.
TEST_F(WebApiVersionsFakeServerTest, ComponentDataOfPlugInsAndContentPackages)
{
    mKeys.Set("thin_binary_support", true);
    SetMachineArchitectureForTesting("arm64");
    // The per-host query of content package 41 fails; the all-platform one
    // finds nothing, and the caller sees why the first failed.
    ASSERT_TRUE(mFake.Script("/plugins/41/versions", 500, R"({"message": "broken"})"));
    struct Case {
        int64_t id;
        const char* version;
        bool content;
        std::vector<std::string> names;
        const char* code;
        // The end of the message is compared because what precedes it varies with the request.
        // Null leaves the message unchecked, as for the server error of package 41.
        const char* messageEnd;
    };
    const Case cases[] = {
        // The thin record's components, by its 64-bit id.
        {31, "1.2.0", false, {"root.json", "Plug.zip"}, "", ""},
        {40, "3.0.0", true, {"Content.zip"}, "", ""},
        {41, "3.0.0", true, {}, "auth.remote_server_error", nullptr},
        {42, "3.0.0", true, {}, "auth.version_not_found", " (after per-host + all fallback)"},
        {31, "9.9.9", false, {}, "auth.version_not_found", " is not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.version);
        NetworkVersionsOutcome out;
        Auth_Network::Current().GetComponentData(c.id, c.version, {"beta", "rc", "final"},
                                                 c.content, Record(out));
        Await([&] { return out.calls > 0; }, out.calls);
        EXPECT_EQ(out.error.mCode, c.code) << out.error.mMessage;
        if (c.messageEnd) {
            const std::string end = c.messageEnd;
            EXPECT_TRUE(out.error.mMessage.size() >= end.size() &&
                        out.error.mMessage.compare(out.error.mMessage.size() - end.size(),
                                                   end.size(), end) == 0)
                << out.error.mMessage;
        }
        // Names are collected only from a successful array reply. A failed case therefore leaves
        // the list empty, which is what its row expects.
        std::vector<std::string> names;
        if (!out.error.IsError() && out.reply && out.reply->IsArray())
            for (uint32_t i = 0; i < out.reply->Size(); ++i)
                names.push_back((*out.reply)[i]["name"].GetString());
        EXPECT_EQ(names, c.names);
    }
    const auto thin = Sent("/plugins/31/versions/5000000012/components");
    // The case with version 9.9.9 adds no components request, since no id was found for it.
    ASSERT_EQ(thin.size(), 1u);
    EXPECT_EQ(Query(thin[0]), ""); // no match_by from the public entry
    EXPECT_EQ(Sent("/plugins/40/versions/5000000040/components").size(), 1u);
    const auto content = Sent("/plugins/40/versions");
    // The lines are matched by their whole path, so the components request below the same path is
    // not among these two.
    ASSERT_EQ(content.size(), 2u);
    // The closing "&" makes sure that the plain platform was asked for and not "mac_arm64",
    // although thin builds are on.
    EXPECT_TRUE(Has(content[0], "platform=mac&"));
    EXPECT_TRUE(Has(content[1], "platform=all&"));
    for (const auto& line : content)
        EXPECT_TRUE(Has(line, "phase=beta&phase=rc&phase=final"));
}

// Account headers must depend on the host a file lies on. The same call is made for two versions,
// one with its root file outside the cloud's domain and one inside, and the headers of the file
// requests are compared.
TEST_F(WebApiVersionsFakeServerTest, RootFileFromTheFilesHostWithoutTheAccountsHeaders)
{
    // The first answer of the files host is 503: retried, still signed out.
    const std::string file = "/files/Plug%20%C3%A9/v%201.2/root.json";
    ASSERT_TRUE(mFake.Script(file, 503, "{}"));
    NetworkVersionsOutcome out;
    Auth_Network::Current().GetRootComponent(31, 5000000012, Record(out));
    Await([&] { return out.calls > 0; }, out.calls);
    EXPECT_FALSE(out.error.IsError()) << out.error.mMessage;
    ASSERT_TRUE(out.reply && out.reply->IsObject());
    EXPECT_STREQ((*out.reply)["version"].GetString(), "1.2.0");

    const auto components = Sent("/plugins/31/versions/5000000012/components");
    ASSERT_EQ(components.size(), 1u);
    // The root file is picked by the server through the query; version 5000000012 also has a
    // Plug.zip, which is not asked for.
    EXPECT_EQ(Query(components[0]), "match_by=name:root.json");
    ExpectAccountHeaders(components, true);
    const auto files = Sent(file);
    // The scripted 503 and the retry. Both lines go through the header check below, so a retry
    // that added the account's headers would show.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& line : files)
        EXPECT_EQ(JsonGetString(ZovVar::GetMember(*line, "host")), Host(fakeweb::kFilesHost));
    ExpectAccountHeaders(files, false);

    // On a host of the cloud's own domain the root file goes with the account.
    NetworkVersionsOutcome cloud;
    Auth_Network::Current().GetRootComponent(31, 5000000002, Record(cloud));
    Await([&] { return cloud.calls > 0; }, cloud.calls);
    EXPECT_FALSE(cloud.error.IsError()) << cloud.error.mMessage;
    const auto cdn = Sent("/files/root.json");
    ASSERT_EQ(cdn.size(), 1u);
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*cdn[0], "host")), Host(fakeweb::kOtherHost));
    ExpectAccountHeaders(cdn, true);
}

// A 401 from a host that never got the token says nothing about the token, so it must not cause a
// new sign-in. From a host of the cloud's domain the same answer must cause exactly one.
TEST_F(WebApiVersionsFakeServerTest, UnauthorisedFilesHostStartsNoReauthorisation)
{
    struct Case {
        int64_t version;
        std::string file;
        size_t signIns; // new POSTs of /user/tokens
    };
    const Case cases[] = {
        {5000000012, "/files/Plug%20%C3%A9/v%201.2/root.json", 0},
        {5000000002, "/files/root.json", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The sign-in of SetUp and that of the second case leave such lines too, so the difference
        // is what counts.
        const size_t before = Requests("/user/tokens", "POST").size();
        ASSERT_TRUE(mFake.Script(c.file, 401, R"({"message": "who are you"})"));
        NetworkVersionsOutcome out;
        Auth_Network::Current().GetRootComponent(31, c.version, Record(out));
        Await([&] { return out.calls > 0; }, out.calls);
        EXPECT_EQ(Requests("/user/tokens", "POST").size(), before + c.signIns);
    }
}

// The size is asked for without loading the file. The cases separate what is tried again (503)
// from what is final at once (404, and a 204).
TEST_F(WebApiVersionsFakeServerTest, ContentLengthByHeadWithRetries)
{
    const std::string zip = "https://" + Host(fakeweb::kFilesHost) + "/files/Plug.zip";
    struct Case {
        const char* name;
        std::vector<int> scripted;
        std::string url;
        const char* code;
        uint64_t length;
        size_t requests;
        // Warnings about attempts that are followed by another one; the line for the final failure
        // is added where the log is checked.
        int warnings;
    };
    const Case cases[] = {
        {"size", {}, zip, "", 123456, 1, 0},
        {"503 then size", {503}, zip, "", 123456, 2, 1},
        {"503 x3", {503, 503, 503}, zip, "auth.remote_server_error", 0, 3, 2},
        {"404",
         {},
         "https://" + Host(fakeweb::kFilesHost) + "/files/none.zip",
         "auth.remote_server_error",
         0,
         1,
         0},
        {"204", {204}, zip, "auth.remote_server_error", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case left in the fake. The line count is taken after it, so it
        // holds whether or not the log was emptied too.
        mFake.Reset();
        // The fake scripts by path, so the scheme, host and port are cut off: what remains is
        // "/files/Plug.zip" or "/files/none.zip".
        const std::string path = c.url.substr(c.url.find("/files/"));
        for (const int status : c.scripted)
            ASSERT_TRUE(mFake.Script(path, status, ""));
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        const size_t before = Sent(path).size();
        NetworkVersionsOutcome out;
        int calls = 0;
        // The completion runs on the HTTP client's thread: the outcome is
        // handed to the main context, where the test reads it.
        Auth_Network::Current().GetContentLength(
            std::make_shared<Auth_Component>("Plug.zip", c.url),
            [&](uint64_t length, Auth_Error error) {
                // The error is moved into the posted function because the argument is gone by the
                // time the main context runs it. The count and the outcome are then touched on the
                // main thread alone, which spares them a lock.
                ZovDispatch::PostOnMain([&calls, &out, length, error = std::move(error)] {
                    ++calls;
                    out.size = length;
                    out.error = error;
                });
            });
        Await([&] { return calls > 0; }, calls);
        EXPECT_EQ(out.error.mCode, c.code) << out.error.mMessage;
        // The length is left unchecked after a failure, where the error is the result.
        if (!out.error.IsError()) {
            EXPECT_EQ(out.size, c.length);
        }
        auto lines = Sent(path);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(lines.size(), c.requests);
        for (const auto& line : lines)
            EXPECT_EQ(JsonGetString(ZovVar::GetMember(*line, "method")), "HEAD");
        ExpectAccountHeaders(lines, false);
        EXPECT_EQ(log.Count("Auth_Plugin::getContentLength failed, Retries: "),
                  c.warnings + (c.code[0] ? 1 : 0));
        if (std::string(c.name) == "503 x3") {
            // Comparing the result of rfind at position 0 with 0 tests that the message begins
            // with the status.
            EXPECT_EQ(out.error.mMessage.rfind("503", 0), 0u) << out.error.mMessage;
            EXPECT_TRUE(log.Contains("Retries: 2, HTTP: 503"));
            EXPECT_TRUE(log.Contains("Retries: 3, HTTP: 503"));
        }
    }
}

// The bundle size comes from the record's plugin_meta, which is itself JSON inside a string, so it
// has to be parsed a second time.
TEST_F(WebApiVersionsFakeServerTest, BundleSizeFromTheThinRecord)
{
    mKeys.Set("thin_binary_support", true);
    SetMachineArchitectureForTesting("arm64");
    NetworkVersionsOutcome out;
    int calls = 0;
    Auth_Network::Current().GetPluginBundleSize(31, "1.2.0", true,
                                                [&](uint64_t size, Auth_Error error) {
                                                    ++calls;
                                                    out.size = size;
                                                    out.error = std::move(error);
                                                });
    Await([&] { return calls > 0; }, calls);
    EXPECT_FALSE(out.error.IsError()) << out.error.mMessage;
    // 6000000000 is above 2^32 = 4294967296, so a size cut to 32 bits on the way would come out as
    // 1705032704.
    EXPECT_EQ(out.size, 6000000000u);
    const auto lines = Sent("/plugins/31/versions");
    // The thin record answers the question, so neither a universal list nor a second query for the
    // branch builds follows.
    ASSERT_EQ(lines.size(), 1u);
    // Branch builds are part of this query although the record found is a beta: the size is looked
    // up by version, whatever the phase.
    EXPECT_TRUE(Has(lines[0], "phase=branch"));
    EXPECT_TRUE(Has(lines[0], "platform=mac_arm64"));
    EXPECT_TRUE(Has(lines[0], "version=1.2.0"));
}

} // namespace
