/*
 * Checks when the post that ties an anonymous identifier to a user is made, retried or skipped.
 * The tests make a client with a userId, script or hold the HTTP replies, call Send and, where
 * retries matter, move the clock. Results are read from the posts made, from the entry kept per
 * product, anonymous identifier and user, and from the identified user recorded in
 * Cloud_AnalyticsIDs. Success removes the entry and leaves the record; a final failure leaves the
 * entry and no record.
 */
#include "service/analytics/Auth_AnonymousIdentify.h"

#include "telemetry/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The entries are reached through static calls and would outlive a test, so they are reset on both
// sides of it, each time while the base fixture is set up.
class AuthAnonymousIdentifyTest : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        Auth_AnonymousIdentify::ResetForTesting();
    }
    void TearDown() override
    {
        Auth_AnonymousIdentify::ResetForTesting();
        AnalyticsFixture::TearDown();
    }

    // Gives whole seconds since start, fractions dropped, so that a retry schedule compares as a
    // plain list.
    std::vector<int64_t> PostSeconds(ZovClock::TimePoint start)
    {
        std::vector<int64_t> seconds;
        for (const auto& sent : mHTTP->Requests())
            seconds.push_back(
                std::chrono::duration_cast<std::chrono::seconds>(sent.mTime - start).count());
        return seconds;
    }
    std::optional<Auth_AnonymousIdentify::Entry> EntryOf(const std::string& user)
    {
        return Auth_AnonymousIdentify::GetEntryForTesting(
            kProduct, Cloud_AnalyticsIDs::GetAnonymousId(kProduct), user);
    }

    static constexpr const char* kProduct = "Zov_Vadazid";
};

TEST_F(AuthAnonymousIdentifyTest, RetryableFailuresAreRetriedAfterAMinuteTenMinutesAndAnHour)
{
    auto client = MakeClient(R"({"userId": 42})");
    mHTTP->Script({503, 503, 503, 503});
    const auto start = GetClock().GetNow();
    Auth_AnonymousIdentify::Send(kProduct, client);
    AdvanceBy(2h);
    // The delays add up from the first post: 60, then 60 + 600 = 660, then 660 + 3600 = 4260. All
    // fit in the 7200 seconds advanced.
    EXPECT_EQ(PostSeconds(start), (std::vector<int64_t>{0, 60, 660, 4260}));
    const auto entry = EntryOf("42");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mState, Auth_AnonymousIdentify::eFailedThisRun);
    // The number is that of the retry, not of the post: the fourth post is retry 3.
    EXPECT_EQ(entry->mAttempt, 3u);
    Auth_AnonymousIdentify::Send(kProduct, client);
    AdvanceBy(2h);
    EXPECT_EQ(mHTTP->Requests().size(), 4u) << "no more tries in this run";
    EXPECT_EQ(Cloud_AnalyticsIDs::GetIdentifiedUser(kProduct,
                                                    Cloud_AnalyticsIDs::GetAnonymousId(kProduct)),
              "");
}

TEST_F(AuthAnonymousIdentifyTest, TheReplyDecidesBetweenRecordingRetryingAndGivingUp)
{
    const struct {
        int32_t code;
        size_t postsAfterAnHour;
        std::optional<int32_t> state; // none: the entry is gone
        const char* recorded;
    } rows[] = {
        {200, 1, std::nullopt, "42"},
        {204, 1, std::nullopt, "42"},
        {404, 1, Auth_AnonymousIdentify::eFailedThisRun, ""},
        {301, 1, Auth_AnonymousIdentify::eFailedThisRun, ""},
        {408, 2, std::nullopt, "42"},
        {429, 2, std::nullopt, "42"},
        {0, 2, std::nullopt, "42"},
        {500, 2, std::nullopt, "42"},
    };
    for (const auto& row : rows) {
        // The rows share product and user, so without a new identifier the success of one row
        // would make Send skip the next.
        Cloud_AnalyticsIDs::RotateAll();
        Auth_AnonymousIdentify::ResetForTesting();
        mHTTP->Clear();
        mHTTP->ClearScript();
        auto client = MakeClient(R"({"userId": 42})");
        // The 200 is used only if the first reply leads to a retry. After 500 the retry gets it,
        // giving 2 posts and a recorded 42; after 404 it stays unused.
        mHTTP->Script({row.code, 200});
        Auth_AnonymousIdentify::Send(kProduct, client);
        AdvanceBy(1h);
        EXPECT_EQ(mHTTP->Requests().size(), row.postsAfterAnHour) << row.code;
        const auto entry = EntryOf("42");
        EXPECT_EQ(entry ? std::optional<int32_t>(entry->mState) : std::nullopt, row.state)
            << row.code;
        EXPECT_EQ(Cloud_AnalyticsIDs::GetIdentifiedUser(
                      kProduct, Cloud_AnalyticsIDs::GetAnonymousId(kProduct)),
                  row.recorded)
            << row.code;
        // Identified: later calls are skipped without a post.
        Auth_AnonymousIdentify::Send(kProduct, client);
        AdvanceBy(1h);
        // Rows that gave up post nothing more either: a failed entry stays closed for the run.
        EXPECT_EQ(mHTTP->Requests().size(), row.postsAfterAnHour) << row.code;
        Cloud_Analytics::Release(client);
        mClients.clear();
    }
}

TEST_F(AuthAnonymousIdentifyTest, ARetryThatFindsTheClientOfflineKeepsItsAttempt)
{
    auto client = MakeClient(R"({"userId": "u-1"})");
    mHTTP->Script({503, 503});
    Auth_AnonymousIdentify::Send(kProduct, client);
    DrainMainLoop();
    ASSERT_EQ(EntryOf("u-1")->mState, Auth_AnonymousIdentify::eWaitingToRetry);
    SetOnline(false);
    // Drained before the clock moves, so that the client is already offline when the 60 second
    // retry falls due.
    DrainMainLoop();
    AdvanceBy(60s);
    EXPECT_EQ(mHTTP->Requests().size(), 1u);
    auto entry = EntryOf("u-1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mState, Auth_AnonymousIdentify::eNotPosted);
    // The due retry made no post, so its number stays 1 and the next failure moves it to 2.
    EXPECT_EQ(entry->mAttempt, 1u);

    SetOnline(true);
    DrainMainLoop();
    Auth_AnonymousIdentify::Send(kProduct, client);
    DrainMainLoop();
    EXPECT_EQ(mHTTP->Requests().size(), 2u);
    entry = EntryOf("u-1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mState, Auth_AnonymousIdentify::eWaitingToRetry);
    EXPECT_EQ(entry->mAttempt, 2u) << "continues from the kept attempt";
}

TEST_F(AuthAnonymousIdentifyTest, SendSkipsWhatIsNotOwed)
{
    // With the reply held, the second Send meets a post still in flight.
    mHTTP->Hold(true);
    auto client = MakeClient(R"({"userId": "u-1"})");
    Auth_AnonymousIdentify::Send(kProduct, client);
    Auth_AnonymousIdentify::Send(kProduct, client);
    EXPECT_EQ(mHTTP->Requests().size(), 1u) << "in flight";
    mHTTP->Complete(0, 200);
    DrainMainLoop();
    EXPECT_FALSE(EntryOf("u-1"));

    // Another user of the same identifier is not identified until rotation.
    ZovJsonDocument fields;
    ASSERT_TRUE(ZovVar::ParseJSON(fields, R"({"userId": "u-2"})"));
    client->SetCredentials(kProduct, telemetrytest::kBaseURL, telemetrytest::kWriteKey, fields);
    Auth_AnonymousIdentify::Send(kProduct, client);
    EXPECT_EQ(mHTTP->Requests().size(), 1u);
    Cloud_AnalyticsIDs::RotateAll();
    Auth_AnonymousIdentify::Send(kProduct, client);
    EXPECT_EQ(mHTTP->Requests().size(), 2u);

    // Nothing without a user id, or while the client is inactive.
    auto other = MakeClient(R"({"userId": ""})", "ORLEN");
    Auth_AnonymousIdentify::Send("ORLEN", other);
    auto inactive = MakeClient(R"({"userId": "u-3"})", "Kelto2");
    inactive->SetEnabled(false);
    Auth_AnonymousIdentify::Send("Kelto2", inactive);
    Auth_AnonymousIdentify::Send("Kelto2", nullptr);
    EXPECT_EQ(mHTTP->Requests().size(), 2u);
}

} // namespace
