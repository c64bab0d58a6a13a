// The latest app versions, their recent, branch and internal versions, one
// version record, developer phases and aggressive update.

#include "VersionsFixture.h"

namespace {

using webapitest::Answer;
using webapitest::Ids;

// Serves twice: as the key under which the answers are scripted and, behind kBase, as the start of
// the expected URLs. The 9 has to match the app ID that Run passes.
const std::string kVersions = "/apps/9/versions";

// Holds what the completion of GetLatestAppVersions delivered; calls starts at 0 so that Run can
// wait for the first call and notice a second one.
struct AppResult {
    int calls = 0;
    ZovJsonDocumentPtr record;
    ZovJsonDocumentPtr recent;
    Auth_Error error;
};

class WebApiVersionsAppTest : public webapitest::VersionsFixture {
protected:
    // Starts the request for app 9 and moves the completion's arguments into mResult. It needs
    // mResult.calls at 0 on entry, so a test that calls it more than once must reset mResult
    // before each run.
    void Run(bool platformSpecific, bool developerPhases)
    {
        Auth_Network::Current().GetLatestAppVersions(
            9, platformSpecific, developerPhases,
            [this](ZovJsonDocumentPtr record, ZovJsonDocumentPtr recent, Auth_Error error) {
                ++mResult.calls;
                mResult.record = std::move(record);
                mResult.recent = std::move(recent);
                mResult.error = std::move(error);
            });
        using namespace std::chrono_literals;
        EXPECT_TRUE(AdvanceUntil([&] { return mResult.calls > 0; }));
        // Ten more seconds after the first answer, so that a second call of the completion would
        // still arrive before the count is checked.
        AdvanceBy(10s);
        EXPECT_EQ(mResult.calls, 1);
    }
    std::string URL(const std::string& query) { return std::string(kBase) + kVersions + query; }

    AppResult mResult;
};

// The first id, 6000000001, is above the 32-bit limit of 4294967295, so a shortened id would show
// up in the record's URL. Only kRecord has "notes", which tells the full record from its list
// entry.
const Answer kList{200, R"([{"id":6000000001,"version":"2.1.0"},{"id":5,"version":"2.0.0"}])", "",
                   ""};
const Answer kRecord{200, R"({"id":6000000001,"version":"2.1.0","notes":"full"})", "", ""};

TEST_F(WebApiVersionsAppTest, NoRecentVersionsGivesTheRecordAlone)
{
    mLink->Script(kVersions, {kList});
    mLink->Script(kVersions + "/6000000001", {kRecord});
    Run(true, false);
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 2u);
    // platformSpecific adds the platform at the end of the query, and without developerPhases the
    // five ordinary phases are asked for.
    EXPECT_EQ(sent[0], URL("?order_as=desc&order_by=version&per_page=1&phase=dev&phase=alpha&"
                           "phase=beta&phase=rc&phase=final&platform=mac"));
    EXPECT_EQ(sent[1], URL("/6000000001"));
    EXPECT_FALSE(mResult.error.IsError());
    // The list answer held two versions, yet the recent document is null, since no recent versions
    // were asked for.
    EXPECT_EQ(mResult.recent, nullptr);
    ASSERT_TRUE(mResult.record && mResult.record->IsObject());
    EXPECT_STREQ((*mResult.record)["notes"].GetString(), "full");
}

TEST_F(WebApiVersionsAppTest, RecentVersionsThenBranchAndInternalBuilds)
{
    mKeys.Set("recent_app_versions", "3");
    // The answers are used in the order of the requests: kList for the latest versions, then the
    // two ids for the branch and internal builds.
    mLink->Script(kVersions, {kList, {200, R"([{"id":70},{"id":71}])", "", ""}});
    mLink->Script(kVersions + "/6000000001", {kRecord});
    Run(false, true);
    const std::vector<std::string> sent = SentURLs();
    ASSERT_EQ(sent.size(), 3u);
    // A recent count of 3 takes per_page out of the query, where the run without recent versions
    // asks for one.
    EXPECT_EQ(sent[0], URL("?order_as=desc&order_by=version&phase=developer_dev&"
                           "phase=developer_beta&phase=developer_final"));
    EXPECT_EQ(sent[1], URL("?order_as=desc&order_by=created_at&phase=branch&"
                           "phase=internal_dev&phase=internal_final"));
    EXPECT_EQ(sent[2], URL("/6000000001"));
    EXPECT_FALSE(mResult.error.IsError());
    // The second list is appended to the first rather than sorted into it, and the latest version
    // is still taken from the first list.
    EXPECT_EQ(Ids(mResult.recent), (std::vector<int64_t>{6000000001, 5, 70, 71}));
    EXPECT_EQ((*mResult.record)["id"].GetInt64(), 6000000001);
}

TEST_F(WebApiVersionsAppTest, FailuresAndMissingLatest)
{
    struct Case {
        const char* recent;
        Answer list;
        const char* code;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"0", {200, "[]", "", ""}, "auth.remote_data_error", 1},
        {"0", {200, R"([{"id":0}])", "", ""}, "auth.remote_data_error", 1},
        {"0", {200, R"([{"version":"2.0.0"}])", "", ""}, "auth.remote_data_error", 1},
        // With recent versions asked, the failed latest query is the answer.
        {"3", {404, R"({"message":"gone"})", "", ""}, "auth.remote_server_error", 1},
        {"3", {200, "[]", "", ""}, "auth.remote_data_error", 1},
    };
    // SentURLs keeps growing over the cases, so each case is measured against the total before it.
    // One new request means that neither the branch query nor the record request was sent.
    size_t before = 0;
    for (const Case& c : cases) {
        // Without the reset, the old count would end the wait in Run at once and then fail its
        // check for a single call.
        mResult = {};
        mKeys.Set("recent_app_versions", c.recent);
        mLink->Script(kVersions, {c.list});
        Run(true, false);
        EXPECT_EQ(mResult.error.mCode, c.code) << c.list.body;
        EXPECT_EQ(mResult.record, nullptr);
        EXPECT_EQ(mResult.recent, nullptr);
        EXPECT_EQ(SentURLs().size(), before + c.requests) << c.list.body;
        before = SentURLs().size();
    }
    // Four of the five cases end with this code, and each line counts twice: 4 * 2 = 8. The 404
    // case has another code and does not match.
    EXPECT_EQ(Count("GetLatestAppVersionsForPhases: appID=9, phase=dev, "
                    "error=auth.remote_data_error, description:"),
              8u);
}

TEST_F(WebApiVersionsAppTest, RecordErrorComesWithTheList)
{
    mKeys.Set("recent_app_versions", "1");
    // The branch query finds three 503 answers in a row, so it still fails after being retried.
    mLink->Script(kVersions, {kList, {503, "", "", ""}, {503, "", "", ""}, {503, "", "", ""}});
    mLink->Script(kVersions + "/6000000001", {{404, R"({"message":"gone"})", "", ""}});
    Run(true, false);
    // The record request's result as it came, the list beside it (the
    // failed branch query adds nothing).
    EXPECT_EQ(mResult.error.mCode, "auth.remote_server_error");
    EXPECT_EQ(Ids(mResult.recent), (std::vector<int64_t>{6000000001, 5}));
}

// A known name gives its own phase and those after it in the order dev, beta, final:
// developer_beta gives two of the three. Names match exactly, so a trailing space or capitals fall
// back to the beta set.
TEST(WebApiVersionsDeveloperPhasesTest, ExactNames)
{
    using Phases = std::vector<std::string>;
    const Phases all = {"developer_dev", "developer_beta", "developer_final"};
    const Phases beta = {"developer_beta", "developer_final"};
    const std::vector<std::pair<std::string, Phases>> cases = {
        {"developer_dev", all},
        {"dev", all},
        {"developer_beta", beta},
        {"developer_final", {"developer_final"}},
        {"beta", beta},
        {"developer_beta ", beta},
        {"", beta},
        {"DEV", beta}};
    for (const auto& [name, phases] : cases)
        EXPECT_EQ(Auth_Network::GetDeveloperPhasesFrom(name), phases) << "'" << name << "'";
}

// The key is built in (always its default, off): every application is
// answered false, without a line or a request.
TEST_F(WebApiVersionsAppTest, AggressiveUpdateOffByDefault)
{
    std::vector<bool> answers;
    // The answers are compared without advancing the time, so the completion has to run before
    // VerifyCurrentAppVersion returns.
    const auto record = [&](bool aggressive) { answers.push_back(aggressive); };
    Auth_Network::Current().VerifyCurrentAppVersion(1, "Zov App", record);
    Auth_Network::Current().VerifyCurrentAppVersion(2, "Other", record);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(Count("aggressive update mode"), 0u);
    EXPECT_TRUE(SentURLs().empty());
}

} // namespace
