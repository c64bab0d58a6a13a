// Platform names, thin records and the merge of thin and universal version
// lists.

#include "webapi/Auth_NetworkPrivate.h"

#include "VersionsFixture.h"
#include "platform/ZovPlatformInfo.h"

namespace {

using webapitest::Answer;
using webapitest::Ids;
using webapitest::Outcome;
using webapitest::ParseJSON;

// The path must stay the one the tests script: FakeCloudLink looks its answers up by the text
// between the host and the "?", so for another path it would find nothing queued and give its
// default answer.
const std::string kNetworkThinVersions = "https://api2.example.test/plugins/7/versions";

class WebApiVersionsThinTest : public webapitest::VersionsFixture {
protected:
    // Builds a new object for each call, since AddThinPlatformParam changes the URL it is given.
    // GetURL sorts by key, so platform comes out ahead of version although it is added second.
    Auth_URLPtr VersionURL()
    {
        auto url = std::make_shared<Auth_URL>(kNetworkThinVersions);
        url->AddParameter("version", "1.2");
        url->AddParameter("platform", "mac");
        return url;
    }
};

// Runs one URL through both states of the feature key. With the key off, AddThinPlatformParam
// returns false and platform=mac stays; with it on, the thin name replaces that value instead of
// standing beside it.
TEST_F(WebApiVersionsThinTest, PlatformNamesFollowTheKey)
{
    EXPECT_EQ(Auth_Network::GetPlatformName(), "mac");
    EXPECT_EQ(Auth_Network::GetThinPlatform(), "");
    auto url = VersionURL();
    EXPECT_FALSE(Auth_Network::AddThinPlatformParam(url, "platform"));
    EXPECT_EQ(url->GetURL(), kNetworkThinVersions + "?platform=mac&version=1.2");

    SetThin(true);
    EXPECT_EQ(Auth_Network::GetThinPlatform(), "mac_" + GetMachineArchitecture());
    EXPECT_TRUE(Auth_Network::AddThinPlatformParam(url, "platform"));
    EXPECT_EQ(url->GetURL(),
              kNetworkThinVersions + "?platform=mac_" + GetMachineArchitecture() + "&version=1.2");
}

TEST_F(WebApiVersionsThinTest, ThinOffSendsTheURLUnchanged)
{
    mLink->SetDefault({200, "[{\"id\":5,\"version\":\"1.2\"}]", "", ""});
    Outcome record;
    Auth_Network::Current().GetVersionRecordPreferringThin(
        VersionURL(), true, false, Record(record), Auth_Network::GetArrayDataMax(1));
    // Waits for the completion before the next call, which fixes the order of the sent URLs. The
    // outcome must outlive this wait, because Record keeps a reference to it.
    Finish(record);
    Outcome list;
    Auth_Network::Current().GetVersionListIncludingThin(VersionURL(), true, false, 10,
                                                        Record(list));
    Finish(list);

    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 2u);
    // per_page=1 comes from GetArrayDataMax(1). The list's limit of 10 adds no parameter to its
    // URL.
    EXPECT_EQ(sent[0], kNetworkThinVersions + "?per_page=1&platform=mac&version=1.2");
    EXPECT_EQ(sent[1], kNetworkThinVersions + "?platform=mac&version=1.2");
    EXPECT_EQ(Ids(record.reply), std::vector<int64_t>{5});
    EXPECT_EQ(Ids(list.reply), std::vector<int64_t>{5});
}

// One reply to the thin query and what must follow from it. The universal reply is the same for
// each case, so the id of the result tells which query supplied it: 4 for thin, 9 for universal.
struct ThinRecordCase {
    // Becomes the last part of the test's name, so within the suite it must be unique and hold
    // only letters and digits.
    const char* name;
    Answer thin;
    bool usesThin;
    const char* line; // the one line expected, or nullptr for none
};

class WebApiVersionsThinRecordTest : public WebApiVersionsThinTest,
                                     public ::testing::WithParamInterface<ThinRecordCase> {};

TEST_P(WebApiVersionsThinRecordTest, ThinRecordOrUniversal)
{
    const ThinRecordCase& c = GetParam();
    SetThin(true);
    // The link's lookup ignores the query, so both answers wait in one queue and the order of the
    // requests decides which gets which. When the thin record is used, the second answer stays
    // queued.
    mLink->Script("/plugins/7/versions",
                  {c.thin, {200, "[{\"id\":9,\"version\":\"1.2\",\"platform\":\"mac\"}]", "", ""}});
    Outcome outcome;
    // Every page, so that a reply of two records shows.
    Auth_Network::Current().GetVersionRecordPreferringThin(
        VersionURL(), true, false, Record(outcome), Auth_Network::GetArrayData());
    Finish(outcome);

    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), c.usesThin ? 1u : 2u);
    EXPECT_NE(sent[0].find("platform=mac_" + GetMachineArchitecture()), std::string::npos);
    EXPECT_FALSE(outcome.error.IsError());
    EXPECT_EQ(Ids(outcome.reply), std::vector<int64_t>{c.usesThin ? 4 : 9});
    if (!c.usesThin) {
        EXPECT_EQ(sent[1], kNetworkThinVersions + "?platform=mac&version=1.2");
        // The universal reply is collected afresh, not added to the thin one.
        EXPECT_EQ(outcome.reply->Size(), 1u);
    }
    // Counting the method's name also catches a line with unexpected text. A null line therefore
    // demands silence from the method.
    EXPECT_EQ(Count("GetVersionRecordPreferringThin"), c.line ? 1u : 0u);
    if (c.line) {
        EXPECT_EQ(Count(c.line), 1u) << c.line;
    }
}

// Of these replies only a successful one holding a single record with a nonzero integer id is
// used. Two records are refused even though both ids are valid, and the string "4" does not pass
// for an integer. A failed query and a surplus of records are logged, whereas an unusable id or an
// empty array falls back without a line.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsThinRecordTest,
    ::testing::Values(
        ThinRecordCase{"OneValidRecord",
                       {200, "[{\"id\":4,\"version\":\"1.2\",\"platform\":\"mac_arm64\"}]", "", ""},
                       true,
                       "GetVersionRecordPreferringThin: version 1.2, thin binary (mac_arm64)"},
        ThinRecordCase{"QueryFailed",
                       {404, "{\"message\":\"gone\"}", "", ""},
                       false,
                       "thin platform query failed ('Error 404: gone'), using universal"},
        ThinRecordCase{"TwoRecords",
                       {200, "[{\"id\":4},{\"id\":3}]", "", ""},
                       false,
                       "version 1.2, 2 thin records found, expected 1, using universal"},
        ThinRecordCase{"IdZero", {200, "[{\"id\":0}]", "", ""}, false, nullptr},
        ThinRecordCase{"IdNotAnInteger", {200, "[{\"id\":\"4\"}]", "", ""}, false, nullptr},
        ThinRecordCase{"Empty", {200, "[]", "", ""}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs and expected result of one merge. The documents are given as JSON text, so that null, an
// empty array and a non-array can each be tried.
struct MergeCase {
    const char* name;
    const char* universal; // nullptr for no document
    const char* thin;
    // False sorts by version, true by created_at.
    bool byCreation;
    // Applies to the merged and sorted list, not to each input: 3 of 5 records remain in
    // MaxCountKeepsTheNewest.
    uint32_t maxCount;
    std::vector<int64_t> ids;
    const char* line; // the merge line expected, or nullptr for none
};

class WebApiVersionsMergeTest : public WebApiVersionsThinTest,
                                public ::testing::WithParamInterface<MergeCase> {};

// Calls the merge directly, with the feature key left off. The expected lines have empty
// parentheses where ListQueriesThinThenUniversalAndMerges, with the key on, expects the platform
// name.
TEST_P(WebApiVersionsMergeTest, MergedNewestFirst)
{
    const MergeCase& c = GetParam();
    const ZovJsonDocumentPtr universal = c.universal ? ParseJSON(c.universal) : nullptr;
    const ZovJsonDocumentPtr thin = c.thin ? ParseJSON(c.thin) : nullptr;
    const ZovJsonDocumentPtr merged = AuthNetworkPrivate::MergeThinAndUniversalVersionLists(
        universal, thin, c.byCreation, c.maxCount);
    // The merge must give an array even when both inputs are null. Ids returns an empty list for
    // null and for a non-array too, so the cases that expect no records rely on this check.
    ASSERT_TRUE(merged && merged->IsArray());
    EXPECT_EQ(Ids(merged), c.ids);
    EXPECT_EQ(Count("MergeThinAndUniversalVersionLists:"), c.line ? 1u : 0u);
    if (c.line) {
        EXPECT_EQ(Count(c.line), 1u) << c.line;
    }
}

// ByVersionNumerically: 1.10 leads 1.9.5 and 1.9, where a comparison as text would put it last.
// ByCreationStable: ids 3 and 1 have equal dates, so thin 3 leads; thin 4 lacks the final Z and
// comes after universal 2, so those two do not count as equal. MaxCountKeepsTheNewest: sorted, the
// ids are 3, 4, 2, 5, 1, and the limit cuts off 5 and 1. InvalidIdsDropped: the line counts 1 thin
// record of 2 but all 4 universal ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsMergeTest,
    ::testing::Values(
        // A thin 1.2 stands for the universal 1.2.0.
        MergeCase{"ThinShadowsEqualVersion",
                  R"([{"id":10,"version":"1.2.0"},{"id":11,"version":"1.1"}])",
                  R"([{"id":20,"version":"1.2"}])",
                  false,
                  10,
                  {20, 11},
                  "MergeThinAndUniversalVersionLists: 1 thin () and 2 universal versions, 2 kept"},
        // Records without a valid id go, but count among the universal ones.
        MergeCase{"InvalidIdsDropped",
                  R"([{"version":"1.4"},{"id":0,"version":"1.3"},{"id":"5","version":"1.3"},)"
                  R"({"id":11,"version":"1.1"}])",
                  R"([{"id":0,"version":"1.5"},{"id":20,"version":"1.2"}])",
                  false,
                  10,
                  {20, 11},
                  "1 thin () and 4 universal versions, 2 kept"},
        MergeCase{"ByVersionNumerically",
                  R"([{"id":1,"version":"1.9"},{"id":2,"version":"1.10"}])",
                  R"([{"id":3,"version":"1.9.5"}])",
                  false,
                  10,
                  {2, 3, 1},
                  "3 kept"},
        // Equal keys keep their order: the thin record stays ahead.
        MergeCase{"ByCreationStable",
                  R"([{"id":1,"version":"2.0","created_at":"2024-05-01T00:00:00Z"},)"
                  R"({"id":2,"version":"1.0","created_at":"2024-06-01T00:00:00Z"}])",
                  R"([{"id":3,"version":"3.0","created_at":"2024-05-01T00:00:00Z"},)"
                  R"({"id":4,"version":"0.1","created_at":"2024-06-01T00:00:00"}])",
                  true,
                  10,
                  {2, 4, 3, 1},
                  "2 thin () and 2 universal versions, 4 kept"},
        MergeCase{"MaxCountKeepsTheNewest",
                  R"([{"id":1,"version":"1.1"},{"id":2,"version":"1.3"},{"id":3,"version":"1.5"}])",
                  R"([{"id":4,"version":"1.4"},{"id":5,"version":"1.2"}])",
                  false,
                  3,
                  {3, 4, 2},
                  "2 thin () and 3 universal versions, 3 kept"},
        MergeCase{"NoThinNoLine",
                  R"([{"id":1,"version":"1.1"},{"id":2,"version":"1.3"}])",
                  "[]",
                  false,
                  10,
                  {2, 1},
                  nullptr},
        MergeCase{"NoDocuments", nullptr, nullptr, false, 10, {}, nullptr},
        MergeCase{"NotArrays", R"({"id":1})", R"({"id":2})", false, 10, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are the universal reply and error, the thin reply and error, the sort flag and the
// limit. Swapping the two pairs would turn the rules tested here around.
TEST_F(WebApiVersionsThinTest, CombineLetsTheUniversalQueryDecide)
{
    const Auth_Error failed("auth.remote_server_error", "Error 500: down");
    // Listed oldest first, so that the expected 4, 3 shows the fallback is sorted too.
    const ZovJsonDocumentPtr twoThin =
        ParseJSON(R"([{"id":3,"version":"1.3"},{"id":4,"version":"1.4"}])");
    const ZovJsonDocumentPtr universal = ParseJSON(R"([{"id":1,"version":"1.1"}])");
    const ZovJsonDocumentPtr errorReply = ParseJSON(R"({"message":"down"})");

    // A failed universal query with thin versions gives those.
    auto [withThin, withThinError] = AuthNetworkPrivate::CombineThinAndUniversalVersionLists(
        errorReply, failed, twoThin, Auth_Error(), false, 10);
    EXPECT_FALSE(withThinError.IsError());
    EXPECT_EQ(Ids(withThin), (std::vector<int64_t>{4, 3}));
    EXPECT_EQ(Count("universal platform query failed ('Error 500: down'), using the 2 thin "
                    "versions only"),
              1u);

    // Without thin versions the failure stands.
    auto [without, withoutError] = AuthNetworkPrivate::CombineThinAndUniversalVersionLists(
        errorReply, failed, ParseJSON("[]"), Auth_Error(), false, 10);
    EXPECT_EQ(withoutError.mCode, "auth.remote_server_error");
    // Compares pointers: the failed reply is passed through as the same document, so a caller can
    // still read its message.
    EXPECT_EQ(without, errorReply);
    // (The captured line is cut short at the breadcrumb length.)
    EXPECT_EQ(Count("universal platform query failed ('Error 500: down') and the thin query "
                    "returned no"),
              1u);

    // A failed thin query leaves the universal result as it is.
    auto [plain, plainError] = AuthNetworkPrivate::CombineThinAndUniversalVersionLists(
        universal, Auth_Error(), twoThin, failed, false, 10);
    EXPECT_FALSE(plainError.IsError());
    // The same document again, not a merged copy. The thin records passed with the error are
    // ignored, although they are newer.
    EXPECT_EQ(plain, universal);
}

TEST_F(WebApiVersionsThinTest, ListQueriesThinThenUniversalAndMerges)
{
    SetThin(true);
    // Queue order matters, as both requests have the same path. Thin 1.2 shadows universal 1.2.0,
    // so id 10 is gone from the result.
    mLink->Script("/plugins/7/versions",
                  {{200, R"([{"id":20,"version":"1.2"}])", "", ""},
                   {200, R"([{"id":10,"version":"1.2.0"},{"id":11,"version":"1.1"}])", "", ""}});
    Outcome outcome;
    Auth_Network::Current().GetVersionListIncludingThin(VersionURL(), true, false, 5,
                                                        Record(outcome));
    Finish(outcome);

    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              kNetworkThinVersions + "?platform=mac_" + GetMachineArchitecture() + "&version=1.2");
    EXPECT_EQ(sent[1], kNetworkThinVersions + "?platform=mac&version=1.2");
    EXPECT_FALSE(outcome.error.IsError());
    EXPECT_EQ(Ids(outcome.reply), (std::vector<int64_t>{20, 11}));
    EXPECT_EQ(Count("1 thin (mac_" + GetMachineArchitecture() + ") and 2 universal versions"), 1u);
}

TEST_F(WebApiVersionsThinTest, ListWithFailedThinQueryIsTheUniversalOne)
{
    SetThin(true);
    // The second record has no id, so a merge would drop it. Its 0 in the ids below shows that the
    // merge was skipped.
    mLink->Script("/plugins/7/versions",
                  {{404, R"({"message":"gone"})", "", ""},
                   {200, R"([{"id":10,"version":"1.2.0"},{"version":"1.1"}])", "", ""}});
    Outcome outcome;
    Auth_Network::Current().GetVersionListIncludingThin(VersionURL(), true, false, 5,
                                                        Record(outcome));
    Finish(outcome);
    EXPECT_FALSE(outcome.error.IsError());
    // Unmerged: the universal reply as it came.
    EXPECT_EQ(Ids(outcome.reply), (std::vector<int64_t>{10, 0}));
    EXPECT_EQ(Count("GetVersionListIncludingThin: thin platform query failed ('Error 404: gone'), "
                    "using universal only"),
              1u);
}

TEST_F(WebApiVersionsThinTest, RecordTests)
{
    // Indexes 0 to 2 are valid, with 0 and 1 equal in version; 3 to 6 have an id that is zero,
    // missing, a string or fractional; 7 has the largest int64, which is accepted; 8 is a bare
    // number, not an object.
    const ZovJsonDocumentPtr records = ParseJSON(
        R"([{"id":5,"version":"1.2"},{"id":6,"version":"1.2.0"},{"id":7,"version":"1.1"},)"
        R"({"id":0,"version":"9"},{"version":"9"},{"id":"5"},{"id":1.5},)"
        R"({"id":9223372036854775807}, 5])");
    const auto at = [&](uint32_t i) { return &(*records)[i]; };

    EXPECT_FALSE(Auth_Network::HasNumericID(nullptr));
    const std::vector<bool> valid = {true, true, true, false, false, false, false, true, false};
    for (uint32_t i = 0; i < valid.size(); ++i)
        EXPECT_EQ(Auth_Network::HasNumericID(at(i)), valid[i]) << i;

    using Pick = std::pair<const ZovJson::Value*, bool>;
    // Ties and newer versions go to the candidate, older ones to the current.
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(0), at(1)), Pick(at(1), true));
    // The bool tells whether the candidate, the second argument, was taken.
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(2), at(0)), Pick(at(0), true));
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(0), at(2)), Pick(at(0), false));
    // An invalid side never wins; two invalid ones give nothing.
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(3), at(2)), Pick(at(2), true));
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(nullptr, at(2)), Pick(at(2), true));
    // Record 3 has version 9 against 1.1 and loses all the same, because its id is 0: validity
    // outranks the version.
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(2), at(3)), Pick(at(2), false));
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(at(3), at(4)), Pick(nullptr, false));
    EXPECT_EQ(Auth_Network::PickNewerVersionRecord(nullptr, nullptr), Pick(nullptr, false));
}

} // namespace
