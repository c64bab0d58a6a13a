// An application's own analytics and cloud-log clients: made, updated,
// enabled, disabled and deleted as its records and its aggressive-update
// flag change, without an api key in any log line.

#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovProcessMode.h"
#include "service/core/CloudAppTestSupport.h"
#include "support/LogCapture.h"
#include "telemetry/AnalyticsTestSupport.h"
#include "telemetry/Cloud_Logs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using apptest::Json;

namespace {

// Both keys contain the word SECRET, as do the others used below, so one search over the log finds
// any of them.
constexpr const char* kAnalyticsKey = "seg_write_key_SECRET1";
constexpr const char* kLogsKey = "dd_intake_key_SECRET2";

// With "u1" and the default key the fields part reads "fields":{"userId":"u1"}. The texts are
// pasted in without escaping, so they must hold no quotes or backslashes.
std::string AnalyticsRecord(const std::string& userId, const std::string& key = kAnalyticsKey)
{
    return std::string(R"({"base_url":"https://collector.example/v1","api_key":")") + key +
           R"(","fields":{"userId":")" + userId + R"("}})";
}

// The extra text lands just before the closing brace, so it must begin with a comma to keep the
// record valid JSON.
std::string LoggingRecord(const std::string& extra = "")
{
    return std::string(R"({"base_url":"https://intake.example/v1","api_key":")") + kLogsKey +
           R"(","max_per_day":100)" + extra + "}";
}

// The links are set on the class, not on one object, so they reach mApp although it is constructed
// before SetUp runs. They must be reset after each test, because the callback holds this fixture's
// address.
class AppAnalyticsTest : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        // The clients are on by default outside the test modes.
        Zov::SetRunningUnderUnitTest(false);
        Auth_SrvCloudApp::Links links;
        links.mTelemetry = Parts();
        // Notes the product name and whether a client came with it; a null client is recorded as
        // false.
        links.mAnonymousIdentify = [this](const std::string& product,
                                          const std::shared_ptr<Cloud_Analytics>& client) {
            mIdentified.emplace_back(product, client != nullptr);
        };
        Auth_SrvCloudApp::SetLinks(std::move(links));
        // The name goes in before any record, since the log lines carry it and objects of the same
        // name share a client.
        mApp->SetName("ORLEN-Play");
    }
    // The applications go first, while the links and the analytics parts they use are still in
    // place; the process-wide links and mode are put back after that.
    void TearDown() override
    {
        mApp.reset();
        mOther.reset();
        Auth_SrvCloudApp::ResetLinksForTesting();
        Zov::SetRunningUnderUnitTest(true);
        AnalyticsFixture::TearDown();
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<Auth_SrvCloudApp> mApp = std::make_shared<Auth_SrvCloudApp>(5, 1);
    std::shared_ptr<Auth_SrvCloudApp> mOther;
    std::vector<std::pair<std::string, bool>> mIdentified;
};

} // namespace

TEST_F(AppAnalyticsTest, TheSameRecordTwiceMakesOneClientWithItsCredentialsOnce)
{
    // The second, equal record must neither create nor update: one creation line, no update line
    // and a single identify call.
    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    ASSERT_TRUE(mApp->GetCloudAnalytics());
    EXPECT_EQ(mApp->GetCloudAnalytics()->GetApiKey(), kAnalyticsKey);
    EXPECT_TRUE(mApp->GetCloudAnalytics()->IsEnabled());
    EXPECT_EQ(mLog.Count("Creating analytics for app ORLEN-Play: baseURL: "
                         "https://collector.example/v1"),
              1);
    EXPECT_EQ(mLog.Count("Updating analytics creds"), 0);
    EXPECT_EQ(mIdentified, (std::vector<std::pair<std::string, bool>>{{"ORLEN-Play", true}}));

    // Another object of the same name shares the client.
    mOther = std::make_shared<Auth_SrvCloudApp>(6, 1);
    mOther->SetName("ORLEN-Play");
    mOther->SetAnalytics(Json(AnalyticsRecord("u1")));
    EXPECT_EQ(mOther->GetCloudAnalytics(), mApp->GetCloudAnalytics());
    // A new user id counts as changed credentials. The change is logged once under the plain text
    // and not under the "(shared)" one.
    mOther->SetAnalytics(Json(AnalyticsRecord("u9")));
    EXPECT_EQ(mLog.Count("Updating analytics creds for app ORLEN-Play (shared)"), 0);
    EXPECT_EQ(mLog.Count("Updating analytics creds for app ORLEN-Play: baseURL"), 1);
}

TEST_F(AppAnalyticsTest, ARecordWithoutAKeyMakesNoClientAndDeletesOne)
{
    mApp->SetAnalytics(Json(R"({"base_url":"https://collector.example/v1","api_key":""})"));
    EXPECT_FALSE(mApp->GetCloudAnalytics());
    // A number is no key either: 7 is treated like the empty text above.
    mApp->SetLogging(Json(R"({"base_url":"https://intake.example/v1","api_key":7})"));
    EXPECT_FALSE(mApp->GetCloudLogs());
    // The analytics record calls the identify link even though no client came of it, with false;
    // the logging record adds no call.
    EXPECT_EQ(mIdentified, (std::vector<std::pair<std::string, bool>>{{"ORLEN-Play", false}}));

    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    // Here the key is absent rather than empty, and a client already exists, so the record has to
    // remove it.
    mApp->SetAnalytics(Json(R"({"base_url":"https://collector.example/v1"})"));
    EXPECT_FALSE(mApp->GetCloudAnalytics());
    EXPECT_TRUE(mLog.Contains("Deleting analytics for app ORLEN-Play"));
}

TEST_F(AppAnalyticsTest, AggressiveUpdateModeDisablesBothClientsWithoutDeletingThem)
{
    mApp->SetLogging(Json(LoggingRecord()));
    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    ASSERT_TRUE(mApp->GetCloudLogs());
    ASSERT_TRUE(mApp->GetCloudAnalytics());
    EXPECT_TRUE(mApp->GetCloudLogs()->IsEnabled());

    // The flag reaches existing clients at once, without a new record. Both getters must still
    // return a client afterwards, only a disabled one.
    mApp->SetAggressiveUpdateNeeded(true);
    EXPECT_EQ(mLog.Count("Disabling analytics for app: ORLEN-Play (aggressive update: y)"), 1);
    EXPECT_EQ(mLog.Count("Disabling cloud logs for app: ORLEN-Play (aggressive update: y)"), 1);
    ASSERT_TRUE(mApp->GetCloudLogs());
    ASSERT_TRUE(mApp->GetCloudAnalytics());
    EXPECT_FALSE(mApp->GetCloudAnalytics()->IsEnabled());
    EXPECT_FALSE(mApp->GetCloudLogs()->IsEnabled());

    mApp->SetAggressiveUpdateNeeded(false);
    // Once when made, once more now.
    EXPECT_EQ(mLog.Count("Enabling analytics for app: ORLEN-Play (aggressive update: n)"), 2);
    EXPECT_EQ(mLog.Count("Enabling cloud logs for app: ORLEN-Play (aggressive update: n)"), 2);
    EXPECT_TRUE(mApp->GetCloudLogs()->IsEnabled());
}

TEST_F(AppAnalyticsTest, TheCloudLogTagsFollowTheAnalyticsUserAndOnlyTheLineLimitCounts)
{
    // No analytics record has come yet, so the tags hold the environment alone.
    mApp->SetLogging(Json(LoggingRecord()));
    EXPECT_TRUE(mLog.Contains("Creating cloud logs for app ORLEN-Play: baseURL: "
                              "https://intake.example/v1, tags: env:desktop, maxPerDay: 100/100"));
    // Setting the analytics record updates the cloud-log client as well: the tags grow from
    // env:desktop to env:desktop,userId:u2, with no new logging record.
    mApp->SetAnalytics(Json(AnalyticsRecord("u2")));
    EXPECT_TRUE(mLog.Contains("Updating cloud logs for app ORLEN-Play: baseURL: "
                              "https://intake.example/v1, tags: env:desktop,userId:u2, "
                              "maxPerDay: 100/100"));
    // The count so far is the baseline. The next record keeps max_per_day at 100 and adds only
    // max_analytics_per_day, so it must not cause another update.
    const int updates = mLog.Count("Updating cloud logs");
    mApp->SetLogging(Json(LoggingRecord(R"(,"max_analytics_per_day":5)")));
    EXPECT_EQ(mLog.Count("Updating cloud logs"), updates);
}

TEST_F(AppAnalyticsTest, SignOutDeletesTheAnalyticsClientAndKeepsTheCloudLogs)
{
    mApp->SetLogging(Json(LoggingRecord()));
    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    // An empty document stands for the record that sign-out leaves behind. It deletes the
    // analytics client only; the cloud logs depend on their own record.
    mApp->SetAnalytics(ZovJsonDocument());
    EXPECT_FALSE(mApp->GetCloudAnalytics());
    EXPECT_TRUE(mApp->GetCloudLogs());
}

TEST_F(AppAnalyticsTest, NoLogLineHoldsEitherKeyWhileTheServedRecordsKeepThem)
{
    mApp->SetLogging(Json(LoggingRecord()));
    mApp->SetAnalytics(Json(AnalyticsRecord("u1")));
    // A different key as well as a different user, so the update path handles two keys before the
    // lines are searched.
    mApp->SetAnalytics(Json(AnalyticsRecord("u2", "seg_write_key_SECRET3")));
    mApp->SetAggressiveUpdateNeeded(true);
    mApp->SetErrors(Json(R"({"api_key":"err_key_SECRET4"})"));
    mApp->SetAnalytics(ZovJsonDocument());
    // Destroyed before the search, so that lines written while the application goes away are
    // covered too.
    mApp.reset();
    for (const std::string& line : mLog.Texts())
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

    // A fresh object shows that the record is served with its key intact: the key is kept out of
    // the log, not taken out of the record.
    auto app = std::make_shared<Auth_SrvCloudApp>(8, 1);
    app->SetErrors(Json(R"({"api_key":"err_key_SECRET4"})"));
    EXPECT_EQ(apptest::Read(*app, "errors"), R"({"api_key":"err_key_SECRET4"})");
}
