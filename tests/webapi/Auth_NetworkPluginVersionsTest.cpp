// The latest plug-in versions, their recent and branch versions, version
// records and the download size of a version.

#include "VersionsFixture.h"

#include "foundation/ZovVar.h"

namespace {

using webapitest::Answer;
using webapitest::ParseJSON;
using Info = Auth_Network::PluginVersionInfo;

const std::string kNetworkPluginVersionsVersions = "/plugins/7/versions";

// Keeps the last answer of the completion. id starts at -1 because a failed query reports 0, so a
// test can tell a delivered 0 from an answer that never came.
struct Latest {
    int calls = 0;
    int64_t id = -1;
    std::string version;
    std::string description;
    std::vector<Info> recent;
    ZovJsonDocumentPtr root;
    bool published = false;
    Auth_Error error;
};

class WebApiVersionsPluginTest : public webapitest::VersionsFixture {
protected:
    // The completion writes to mLatest through this, so the fixture has to live until the answer
    // is in; FinishLatest waits for that.
    Auth_Network::PluginVersionsCompletion RecordLatest()
    {
        return [this](int64_t id, const std::string& version, const std::string& description,
                      const std::vector<Info>& recent, const ZovJsonDocumentPtr& root,
                      bool published, Auth_Error error) {
            ++mLatest.calls;
            // Replaces the whole struct, with the raised count passed back in first so that it is
            // not lost. The values are matched by position, so a new or moved field in Latest has
            // to be followed here.
            mLatest = {mLatest.calls, id, version, description, recent, root, published, error};
        };
    }
    // Waits for the first answer, then lets ten more seconds pass to catch a second one.
    // mLatest.calls has to be 0 when the request starts.
    void FinishLatest()
    {
        using namespace std::chrono_literals;
        EXPECT_TRUE(AdvanceUntil([&] { return mLatest.calls > 0; }));
        AdvanceBy(10s);
        EXPECT_EQ(mLatest.calls, 1);
    }
    // Reduces the entries to their version texts, so that one comparison checks which versions
    // were kept and in what order.
    static std::vector<std::string> Versions(const std::vector<Info>& infos)
    {
        std::vector<std::string> out;
        for (const Info& info : infos)
            out.push_back(info.mVersion);
        return out;
    }

    Latest mLatest;
};

// The three records differ on purpose: the first is complete and has an id beyond 32 bits, the
// second has a version of only two parts, and the third is not published.
const Answer kMain{
    200,
    R"([{"id":5000000011,"version":"1.3.0","description":"new","phase":"beta",)"
    R"("published":true,"plugin_meta":{"algo_manifest":{"data_version_hash":"h1"}}},)"
    R"({"id":10,"version":"1.2","published":true},)"
    R"({"id":9,"version":"1.1.0","published":false}])",
    "", ""};

// Without a recent count the query asks for one version, and the recent list stays empty even
// though the scripted reply has three records.
TEST_F(WebApiVersionsPluginTest, NoRecentVersionsAsksForOne)
{
    mLink->Script(kNetworkPluginVersionsVersions, {kMain});
    // The second argument asks for the platform in the query; the last allows a second, wider
    // search when nothing published is found.
    Auth_Network::Current().GetLatestPluginVersions(7, true, RecordLatest(), true);
    FinishLatest();
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(kBase) + kNetworkPluginVersionsVersions +
                           "?order_as=desc&order_by=version&per_page=1&phase=dev&phase=alpha&"
                           "phase=beta&phase=rc&phase=final&platform=mac");
    EXPECT_FALSE(mLatest.error.IsError());
    EXPECT_EQ(mLatest.id, 5000000011);
    EXPECT_EQ(mLatest.version, "1.3.0");
    EXPECT_EQ(mLatest.description, "new");
    EXPECT_TRUE(mLatest.published);
    EXPECT_TRUE(mLatest.recent.empty());
    // The root document is the content of "plugin_meta" itself, so algo_manifest sits at its top
    // level.
    ASSERT_TRUE(mLatest.root && mLatest.root->IsObject());
    EXPECT_TRUE(mLatest.root->HasMember("algo_manifest"));
}

TEST_F(WebApiVersionsPluginTest, RecentVersionsThenBranchBuilds)
{
    mKeys.Set("recent_plugin_versions", "5");
    // The first answer goes to the query for the latest versions, the second to the one for branch
    // builds, which is sent only after it.
    mLink->Script(kNetworkPluginVersionsVersions,
                  {kMain, {200, R"([{"id":20,"version":"1.4.0.7"},{"id":21}])", "", ""}});
    Auth_Network::Current().GetLatestPluginVersions(7, true, RecordLatest(), true);
    FinishLatest();
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              std::string(kBase) + kNetworkPluginVersionsVersions +
                  "?order_as=desc&order_by=version&phase=dev&phase=alpha&phase=beta&phase=rc&"
                  "phase=final&platform=mac");
    EXPECT_EQ(sent[1], std::string(kBase) + kNetworkPluginVersionsVersions +
                           "?order_as=desc&order_by=created_at&phase=branch&platform=mac");
    EXPECT_FALSE(mLatest.error.IsError());
    EXPECT_EQ(mLatest.id, 5000000011);
    // "1.2" has too few parts; the record without a version goes too.
    EXPECT_EQ(Versions(mLatest.recent), (std::vector<std::string>{"1.3.0", "1.1.0", "1.4.0.7"}));
    EXPECT_EQ(mLatest.recent[0].mDataVersionHash, "h1");
    EXPECT_TRUE(mLatest.recent[0].mPublished);
    // Version 1.1.0 is not published and is still listed, with its flag passed on for the caller
    // to judge.
    EXPECT_FALSE(mLatest.recent[1].mPublished);
    // Id 20 came with the second reply, so branch builds follow the ordinary versions in the list.
    EXPECT_EQ(mLatest.recent[2].mId, 20);
}

TEST_F(WebApiVersionsPluginTest, FailedLatestQueryIsReportedWithoutBranchQuery)
{
    mKeys.Set("recent_plugin_versions", "5");
    mLink->Script(kNetworkPluginVersionsVersions, {{404, R"({"message":"gone"})", "", ""}});
    Auth_Network::Current().GetLatestPluginVersions(7, true, RecordLatest(), true);
    FinishLatest();
    // Recent versions were asked for, yet the failed first query ends the run before the branch
    // query is sent.
    EXPECT_EQ(SentURLs().size(), 1u);
    EXPECT_EQ(mLatest.error.mCode, "auth.remote_server_error");
    EXPECT_EQ(mLatest.id, 0);
    // The line names dev, the first of the phases asked for, and is counted twice.
    EXPECT_EQ(Count("GetLatestPluginVersionsForPhases: plugID=7 phase=dev, "
                    "error='auth.remote_server_error', description:"),
              2u);
}

TEST_F(WebApiVersionsPluginTest, UnpublishedDevLatestIsSkipped)
{
    // The published filter looks at every record, the last one too: with
    // one recent version asked, two records come.
    mLink->Script(kNetworkPluginVersionsVersions,
                  {{200,
                    R"([{"id":13,"version":"1.3.0","phase":"dev","published":false},)"
                    R"({"id":12,"version":"1.2.0","phase":"beta","published":true}])",
                    "", ""}});
    // Record 13 is an unpublished dev version and is dropped, so record 12 becomes the latest as
    // well as the only recent version.
    Auth_Network::Current().GetLatestPluginVersionsForPhases(7, true, {"dev"}, 1, false,
                                                             RecordLatest(), true);
    FinishLatest();
    // One published version is left after the filter, so no second search is needed.
    EXPECT_EQ(SentURLs().size(), 1u);
    EXPECT_EQ(Versions(mLatest.recent), std::vector<std::string>{"1.2.0"});
    EXPECT_FALSE(mLatest.error.IsError());
    EXPECT_EQ(mLatest.id, 12);
    EXPECT_EQ(Count("contains unpublished versions for plugID '7', excluding them"), 2u);
}

// The first search sees a single unpublished dev version and drops it, which leaves nothing. A
// wider search follows, and when that finds nothing published either, the run ends with an error
// instead of searching a third time.
TEST_F(WebApiVersionsPluginTest, NothingPublishedSearchesThirtyOneOnce)
{
    const Answer unpublished{200, R"([{"id":13,"version":"1.3.0","phase":"dev"}])", "", ""};
    mLink->Script(kNetworkPluginVersionsVersions, {unpublished, unpublished});
    Auth_Network::Current().GetLatestPluginVersions(7, true, RecordLatest(), true);
    FinishLatest();
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 2u);
    // The "&" closes the number, so that a larger page size such as per_page=10 would not match.
    // The second query must not have the limit of one again.
    EXPECT_NE(sent[0].find("per_page=1&"), std::string::npos);
    EXPECT_EQ(sent[1].find("per_page=1&"), std::string::npos);
    EXPECT_EQ(mLatest.error.mCode, "auth.remote_data_error");
    EXPECT_EQ(mLatest.error.mMessage, "No cloud version returned");
    EXPECT_EQ(Count("didn't find any published versions for plugID '7',"), 2u);

    // Without the retry, at once.
    mLatest = {};
    mLink->Script(kNetworkPluginVersionsVersions, {unpublished});
    Auth_Network::Current().GetLatestPluginVersions(7, true, RecordLatest(), false);
    FinishLatest();
    // SentURLs still holds the two requests from the first half, so 3 means that this call sent
    // just one.
    EXPECT_EQ(SentURLs().size(), 3u);
    EXPECT_EQ(mLatest.error.mCode, "auth.remote_data_error");
}

// The record is like the one in the test above but for its phase: an unpublished beta version is
// kept as the latest, where the dev one was dropped.
TEST_F(WebApiVersionsPluginTest, UnpublishedBetaLatestStays)
{
    mLink->Script(kNetworkPluginVersionsVersions,
                  {{200, R"([{"id":13,"version":"1.3.0","phase":"beta"}])", "", ""}});
    Auth_Network::Current().GetLatestPluginVersions(7, false, RecordLatest(), true);
    FinishLatest();
    // The second argument is false here, which leaves the platform out of the query.
    EXPECT_EQ(SentURLs()[0].find("platform="), std::string::npos);
    EXPECT_EQ(mLatest.id, 13);
    EXPECT_FALSE(mLatest.published);
}

// "plugin_meta" may be an object or the same object written as JSON text. Each record goes through
// both readers, ReadPluginVersionInfo for the root document and ReadPluginVersionListEntry for the
// hash, which have to agree on what they accept.
TEST_F(WebApiVersionsPluginTest, RootComponentDataForms)
{
    struct Case {
        const char* record;
        bool root;
        const char* hash;
        size_t warnings;
    };
    const std::vector<Case> cases = {
        {R"({"id":3,"plugin_meta":{"algo_manifest":{"data_version_hash":"h"}}})", true, "h", 0},
        {R"({"id":3,"plugin_meta":"{\"algo_manifest\":{\"data_version_hash\":\"s\"}}"})", true, "s",
         0},
        {R"({"id":3,"plugin_meta":"{"})", false, "", 1},
        {R"({"id":3,"plugin_meta":""})", false, "", 0},
        {R"({"id":3,"plugin_meta":{"algo_manifest":{"data_version_hash":5}}})", true, "", 0},
    };
    // Adds up over the cases because Count sees the lines of the earlier ones too. The one broken
    // record raises the expected count to 4, where it stays for the records after it.
    size_t warnings = 0;
    for (const Case& c : cases) {
        const ZovJsonDocumentPtr record = ParseJSON(c.record);
        ASSERT_TRUE(record) << c.record;
        int64_t id = 0;
        // The outputs start with values the records do not contain, so the checks prove that a
        // missing version is set to an empty text and a missing published flag to false, rather
        // than left alone.
        std::string version = "x";
        std::string description = "x";
        ZovJsonDocumentPtr root;
        bool published = true;
        Auth_Network::ReadPluginVersionInfo(7, *record, id, version, description, root, published);
        EXPECT_EQ(id, 3);
        EXPECT_EQ(version, "");
        EXPECT_FALSE(published);
        EXPECT_EQ(root != nullptr, c.root) << c.record;
        Info entry;
        Auth_Network::ReadPluginVersionListEntry(7, *record, entry);
        // A data_version_hash that is a number gives an empty hash, but the root document of that
        // record is still returned.
        EXPECT_EQ(entry.mDataVersionHash, c.hash) << c.record;
        warnings += c.warnings;
        // Once per read, under Authlib and TraceSync.
        EXPECT_EQ(
            Count("GetLatestVersions: invalid root component data for plugin ID 7, version 3"),
            warnings * 4)
            << c.record;
    }
}

// The main catalogue step takes the root component out of its own reply: an
// object "plugin_meta" moves over and keeps the reply's pool alive; a text
// one is parsed as by ReadPluginVersionInfo; without an owner it is copied.
TEST_F(WebApiVersionsPluginTest, TakingTheRootComponentMovesItOutOfTheRecord)
{
    // The two long texts are too big to be stored inside a value and lie in the document's pool. A
    // root component that lost its pool would then be caught by the comparison at the end.
    const char* meta =
        R"({"version":2,"icon_url":"https://cdn.example.invalid/icons/a-long-icon-name.png",)"
        R"("algo_manifest":{"name":"A name longer than the inline text","deps":["x","y"]}})";
    const std::string recordText = std::string(R"([{"id":3,"version":"1.2.3.4","published":true,)"
                                               R"("plugin_meta":)") +
                                   meta + "}]";
    // Parsed separately from the replies, so the comparison is by content and does not depend on
    // any of their memory.
    const ZovJsonDocumentPtr expected = ParseJSON(meta);
    ASSERT_TRUE(expected);
    struct Case {
        bool owner;
        bool text;
    };
    // The three cases take the three ways through TakePluginVersionInfo: moved with an owner,
    // copied without one, and parsed from text.
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        std::string text = recordText;
        if (c.text) {
            const ZovJsonDocumentPtr parsed = ParseJSON(recordText);
            ZovJsonValue& record = (*parsed)[0u];
            // The object is replaced by its own text and the document written out again, which
            // leaves the escaping of the inner quotes to the JSON writer.
            record["plugin_meta"].SetString(meta, parsed->GetAllocator());
            text = ZovVar::ToJSONString(*parsed);
        }
        ZovJsonDocumentPtr reply = ParseJSON(text);
        ASSERT_TRUE(reply);
        int64_t id = 0;
        std::string version;
        std::string description;
        ZovJsonDocumentPtr root;
        bool published = false;
        // The second argument is a value inside the reply and the third the pointer that can keep
        // the reply alive. With a null owner nothing could hold the pool, so the data has to be
        // copied.
        Auth_Network::TakePluginVersionInfo(7, (*reply)[0u], c.owner ? reply : nullptr, id, version,
                                            description, root, published);
        EXPECT_EQ(id, 3);
        EXPECT_EQ(version, "1.2.3.4");
        EXPECT_TRUE(published);
        const bool moved = c.owner && !c.text;
        // Moving leaves a null value behind in the reply, which shows that the object was not
        // copied. In the other two cases the reply keeps its "plugin_meta".
        EXPECT_EQ((*reply)[0u]["plugin_meta"].IsNull(), moved);
        reply.reset(); // the root component holds what it needs
        ASSERT_TRUE(root);
        EXPECT_TRUE(*root == *expected) << ZovVar::ToJSONString(*root);
    }
}

// One reply to the size query and the expected result; every failing case expects size 0 along
// with its code.
struct SizeCase {
    const char* name;
    Answer reply;
    uint64_t size;
    const char* code;
};

class WebApiVersionsBundleSizeTest : public WebApiVersionsPluginTest,
                                     public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WebApiVersionsBundleSizeTest, SizeFromTheTextForm)
{
    const SizeCase& c = GetParam();
    mLink->Script(kNetworkPluginVersionsVersions, {c.reply});
    int calls = 0;
    // Starts at 1 because the failing cases expect 0, so the check also proves that the completion
    // delivered a size.
    uint64_t size = 1;
    Auth_Error error;
    // The completion captures the locals by reference, so the test has to wait for it before they
    // go out of scope.
    Auth_Network::Current().GetPluginBundleSize(7, "1.2.0", true, [&](uint64_t s, Auth_Error e) {
        ++calls;
        size = s;
        error = std::move(e);
    });
    using namespace std::chrono_literals;
    EXPECT_TRUE(AdvanceUntil([&] { return calls > 0; }));
    AdvanceBy(10s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(error.mCode, c.code);
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 1u);
    // Branch builds are searched as well here, and the query has no page limit, so a version
    // number that matches two records can be noticed.
    EXPECT_EQ(sent[0], std::string(kBase) + kNetworkPluginVersionsVersions +
                           "?order_as=desc&order_by=version&phase=dev&phase=alpha&phase=beta&"
                           "phase=rc&phase=final&phase=branch&platform=mac&version=1.2.0");
}

// Only the text form of "plugin_meta" is read for total_size. A size that is a fraction or
// negative is a data error, while a missing size, the object form or more than one record counts
// as version not found. The 6000000000 of the first case needs more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsBundleSizeTest,
    ::testing::Values(
        SizeCase{"TextForm",
                 {200, R"([{"id":3,"plugin_meta":"{\"total_size\":6000000000}"}])", "", ""},
                 6000000000u,
                 ""},
        SizeCase{"ObjectFormIsNotRead",
                 {200, R"([{"id":3,"plugin_meta":{"total_size":5}}])", "", ""},
                 0,
                 "auth.version_not_found"},
        SizeCase{"Fraction",
                 {200, R"([{"id":3,"plugin_meta":"{\"total_size\":1.5}"}])", "", ""},
                 0,
                 "auth.remote_data_error"},
        SizeCase{"Negative",
                 {200, R"([{"id":3,"plugin_meta":"{\"total_size\":-1}"}])", "", ""},
                 0,
                 "auth.remote_data_error"},
        SizeCase{"NoSize",
                 {200, R"([{"id":3,"plugin_meta":"{}"}])", "", ""},
                 0,
                 "auth.version_not_found"},
        SizeCase{"TwoRecords",
                 {200, R"([{"id":3,"plugin_meta":"{\"total_size\":5}"},{"id":4}])", "", ""},
                 0,
                 "auth.version_not_found"},
        SizeCase{"Failed", {404, R"({"message":"gone"})", "", ""}, 0, "auth.remote_server_error"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
