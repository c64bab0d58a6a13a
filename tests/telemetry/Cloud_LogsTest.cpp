/*
 * Checks Cloud_Logs from the line handed to it up to the request it posts. A line passes the daily
 * and offline limits, waits in a queue until 33 are there or the batch timer fires, and goes out
 * as a bare JSON array to a URL that contains the key. The counts for the day live in one usage
 * file per source, so the tests write and read those files directly. Wall time is fixed at mNow,
 * while timers run on virtual time that AdvanceBy moves.
 */
#include "AnalyticsTestSupport.h"

#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "support/LogCapture.h"
#include "telemetry/Cloud_Logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* kIntake = "https://intake.example/v1/input";
// Becomes part of the intake URL's path, so anything that logs the URL could give it away; the
// last test searches the log for this text.
constexpr const char* kLogsKey = "dd0123456789secret";

class CloudLogsTest : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        // Usage files are aged against the wall clock, so it has to match the mNow from which the
        // tests work out their timestamps.
        GetClock().SetWallNow(mNow);
    }
    void TearDown() override
    {
        // Shut down before the base fixture takes away the fake network and the folder the clients
        // were given.
        for (Cloud_Logs::Ptr& client : mLogClients)
            client->Shutdown();
        mLogClients.clear();
        // A static shared pointer would carry its client over into the next test.
        Cloud_Logs::sDefault.reset();
        AnalyticsFixture::TearDown();
    }

    Cloud_Logs::Ptr MakeLogs(const std::string& source = "Zov_Vadazid",
                             const std::string& tags = "", uint32_t max = 1000,
                             uint32_t maxAnalytics = 1000, bool online = true)
    {
        auto client = std::make_shared<Cloud_Logs>(Parts());
        client->Initialize();
        client->SetCredentials(source, kIntake, kLogsKey, tags, max, maxAnalytics);
        client->SetEnabled(true);
        // The client is told directly, because SetOnline only sets flags for the analytics host.
        // Without this call it counts as offline, which the offline limit test relies on.
        if (online)
            client->NetworkGeneralReachabilityChanged(true);
        mLogClients.push_back(client);
        return client;
    }

    void Line(Cloud_Logs& client, const std::string& text,
              ZovLog_Category category = eZovLog_Category_General,
              ZovLog_Severity severity = eZovLog_Severity_Warn, const std::string& appId = "",
              const std::string& appVersion = "")
    {
        client.SendCloudLog(category, severity, text, mNow, appId, appVersion);
    }

    ZovJsonDocumentPtr ReadUsage(const Cloud_Logs& client)
    {
        auto usage = std::make_shared<ZovJsonDocument>();
        // Null means that no usage file could be read, which the tests take as "not saved yet".
        if (!ZovVar::FromFile(*usage, client.GetUsageFilePath().string()))
            return nullptr;
        return usage;
    }

    ZovSystemTimePoint mNow = ParseIso8601("2026-03-01T10:00:00Z");
    std::vector<Cloud_Logs::Ptr> mLogClients;
};

TEST_F(CloudLogsTest, TheIntakeURLEncodesTagsAndSource)
{
    // A colon, comma or space is escaped, while a slash and a tilde stay as they are; a byte
    // beyond ASCII is escaped by its value, so \xe9 gives %E9. With no tags the ddtags parameter
    // is left out altogether.
    const struct {
        const char* source;
        const char* tags;
        const char* tail;
    } rows[] = {
        {"Zov_Vadazid", "a:b,c", "?ddtags=a%3Ab%2Cc&ddsource=Zov_Vadazid"},
        {"Zov_Vadazid", "", "?ddsource=Zov_Vadazid"},
        {"a/b", "env:desktop/x", "?ddtags=env%3Adesktop/x&ddsource=a/b"},
        {"Zov Vadazid", "x y~", "?ddtags=x%20y~&ddsource=Zov%20Vadazid"},
        {"caf\xe9", "", "?ddsource=caf%E9"},
    };
    for (const auto& row : rows) {
        auto client = MakeLogs(row.source, row.tags);
        EXPECT_EQ(client->GetIntakeURL(), std::string(kIntake) + "/" + kLogsKey + row.tail)
            << row.tags;
    }
}

TEST_F(CloudLogsTest, ItemsCarryTheirMembersInOrder)
{
    auto client = MakeLogs();
    const struct {
        ZovLog_Severity severity;
        const char* level; // null: no "level"
    } rows[] = {
        {eZovLog_Severity_Error, "ERROR"},    {eZovLog_Severity_Warn, "WARN"},
        {eZovLog_Severity_Info, "INFO"},      {eZovLog_Severity_Debug, "DEBUG"},
        {eZovLog_Severity_MoreInfo, nullptr}, {eZovLog_Severity_None, nullptr},
    };
    // Six lines here and one below make seven, fewer than 33, so nothing is posted before
    // SendBatchMessage. The trailing spaces and newlines have to be gone from the message that
    // arrives.
    for (const auto& row : rows)
        Line(*client, "hello  \n\n", eZovLog_Category_General, row.severity, "ORLEN", "1.2");
    Line(*client, "plain", eZovLog_Category_General, eZovLog_Severity_Warn);
    client->SendBatchMessage(0);
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    const auto sent = mHTTP->Requests()[0];
    EXPECT_EQ(sent.mOptions->mHeaders, std::vector<std::string>{"Content-Type: application/json"});
    // The name meant for logs has a placeholder where the key stands in the real URL.
    EXPECT_EQ(sent.mOptions->mLogName, std::string(kIntake) + "/{key}");
    const ZovJsonDocumentPtr body = sent.Body();
    ASSERT_TRUE(body->IsArray());
    ASSERT_EQ(body->Size(), 7u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ZovJsonValue& item = (*body)[static_cast<ZovJson::SizeType>(i)];
        std::vector<std::string> names;
        for (auto m = item.MemberBegin(); m != item.MemberEnd(); ++m)
            names.emplace_back(m->name.GetString());
        std::vector<std::string> expected{"message"};
        if (rows[i].level)
            expected.push_back("level");
        expected.insert(expected.end(), {"timestamp", "app_id", "app_version"});
        EXPECT_EQ(names, expected) << "service is absent without a log core";
        EXPECT_STREQ(item["message"].GetString(), "hello");
        if (rows[i].level) {
            EXPECT_STREQ(item["level"].GetString(), rows[i].level);
        }
        EXPECT_STREQ(item["timestamp"].GetString(), "2026-03-01T10:00:00.000Z");
    }
    // The seventh line was sent with an empty app id, which leaves the member out instead of
    // sending it empty.
    EXPECT_FALSE((*body)[6].HasMember("app_id"));
}

TEST_F(CloudLogsTest, DailyAndOfflineLimitsDropLinesWithOneWarningEach)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // Ordinary and analytics lines have limits of their own, here 0 and 2, so the cut-off of one
    // doesn't stop the other.
    auto client = MakeLogs("Zov_Vadazid", "", 0, 2);
    Line(*client, "ordinary");
    EXPECT_EQ(client->GetPendingCount(), 0u) << "a limit of 0 drops every ordinary line";
    // The first two fit the limit of 2; the third is dropped and causes the single warning.
    for (int i = 0; i < 3; ++i)
        Line(*client, "analytics", eZovLog_Category_CloudAnalytics);
    EXPECT_EQ(client->GetPendingCount(), 2u);
    EXPECT_EQ(log.Count("sent too many regular messages (0), cutting off"), 1);
    EXPECT_EQ(log.Count("sent too many analytics messages (2), cutting off"), 1);

    auto offline = MakeLogs("ORLEN", "", 1000, 1000, false);
    // Offline nothing is posted at 33, so the queue fills up to 320 and the last two lines are
    // dropped. The daily limit of 1000 is far off and plays no part.
    for (int i = 0; i < 322; ++i)
        Line(*offline, "line " + std::to_string(i));
    EXPECT_EQ(offline->GetPendingCount(), 320u);
    EXPECT_EQ(offline->GetSentToday(), 322) << "dropped lines still count";
    EXPECT_EQ(log.Count("dropping message (over offline limit of 320)"), 1);
    EXPECT_TRUE(mHTTP->Requests().empty());
}

TEST_F(CloudLogsTest, TheThirtyThirdLineIsPostedAndFewerWaitForTheTimer)
{
    auto client = MakeLogs();
    for (int i = 0; i < 32; ++i)
        Line(*client, "x");
    EXPECT_TRUE(mHTTP->Requests().empty());
    Line(*client, "x");
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{33});
    Line(*client, "y");
    // The single line left after the full batch waits for the timer: nothing 1 us early, a request
    // of one at the full interval.
    AdvanceBy(Cloud_Logs::kBatchInterval - 1us);
    EXPECT_EQ(mHTTP->Requests().size(), 1u);
    AdvanceBy(1us);
    EXPECT_EQ(mHTTP->BatchSizes(), (std::vector<uint32_t>{33, 1}));
}

TEST_F(CloudLogsTest, MaskingMatchesTheExpressionsExactly)
{
    const std::string hex = "0123456789abcdef0123456789abcdef";
    // The two expressions define the right answer, and the masking code has to give the same for
    // every text.
    const std::regex slash("/[0-9a-f]{32}");
    const std::regex quoted(": \"[0-9a-f]{32}\"");
    // The near misses matter most: 34 digits after a slash give "/<uid>ff", capitals or 31 digits
    // stay unmasked, and 33 digits in quotes stay too because the closing quote has to follow the
    // 32nd.
    const std::vector<std::string> texts = {
        "/" + hex,
        "/" + hex + "ff",
        "//" + hex + "/" + hex,
        "/" + std::string("0123456789ABCDEF0123456789ABCDEF"),
        "/" + hex.substr(0, 31),
        "id: \"" + hex + "\" and \"x\": \"" + hex + "\"",
        "id: \"" + hex + "0\"",
        ": \"/" + hex + "\"",
        "",
        "no ids here",
    };
    for (const std::string& text : texts) {
        const std::string expected =
            std::regex_replace(std::regex_replace(text, slash, "/<uid>"), quoted, ": \"<uid>\"");
        EXPECT_EQ(Cloud_Logs::MaskIdentifiers(text), expected) << text;
    }
    // A megabyte line (the expression engine's recursion would not survive it).
    std::string big;
    // Each piece is 34 bytes: a slash, 32 digits and a space. Masked it shrinks to the 7
    // characters of "/<uid> " checked below.
    while (big.size() < (1u << 20))
        big += "/" + hex + " ";
    const std::string masked = Cloud_Logs::MaskIdentifiers(big);
    EXPECT_EQ(masked.find(hex), std::string::npos);
    EXPECT_EQ(masked.substr(0, 7), "/<uid> ");
}

TEST_F(CloudLogsTest, TheWindowHoldsForExactlyADay)
{
    // At 86400 s, exactly a day, the saved counts still hold; one second more and both start at 0.
    const struct {
        std::chrono::seconds age;
        int32_t counted;
    } rows[] = {{86400s, 7}, {86401s, 0}, {0s, 7}};
    for (const auto& row : rows) {
        const auto folder = mDir.Path() / "workspace" / "cloud_logs";
        std::filesystem::create_directories(folder);
        // Written before the client is made, as the saved counts are to be picked up when it gets
        // its source. The stream is a temporary, so the file is closed by the end of the
        // statement. The name has the source in lower case.
        std::ofstream(folder / "usage.kelto2.json")
            << R"({"timestamp": ")" << FormatUtcTimeIso8601(mNow - row.age)
            << R"(", "num_sent_today": 7, "num_analytics_sent_today": 7})";
        auto client = MakeLogs("Kelto2");
        EXPECT_EQ(client->GetSentToday(), row.counted) << row.age.count();
        EXPECT_EQ(client->GetAnalyticsSentToday(), row.counted) << row.age.count();
    }
}

TEST_F(CloudLogsTest, UsageIsSavedOnSwitchingSourcesAndAtMostEverySixtyOneSeconds)
{
    auto client = MakeLogs("ORLEN");
    Line(*client, "one");
    Line(*client, "two");
    // Switching the source has to save the two ORLEN lines at once, with no timer involved.
    client->SetCredentials("Kelto2", kIntake, kLogsKey, "", 1000, 1000);
    // Read by its path, because the client's own usage path now belongs to Kelto2.
    const ZovJsonDocumentPtr orlen = [&] {
        auto usage = std::make_shared<ZovJsonDocument>();
        EXPECT_TRUE(ZovVar::FromFile(
            *usage, (mDir.Path() / "workspace" / "cloud_logs" / "usage.orlen.json").string()));
        return usage;
    }();
    EXPECT_EQ(ZovVar::GetMember(*orlen, "num_sent_today").GetInt(), 2);
    EXPECT_EQ(client->GetSentToday(), 0) << "the new source starts its own count";

    Line(*client, "three");
    AdvanceBy(60s);
    EXPECT_EQ(ReadUsage(*client), nullptr) << "not saved before 61 s";
    AdvanceBy(Cloud_Logs::kBatchInterval); // the first batch tick after 61 s
    ASSERT_NE(ReadUsage(*client), nullptr);
    // Only "three" was sent under Kelto2, so the ORLEN lines must not be counted here.
    EXPECT_EQ(ZovVar::GetMember(*ReadUsage(*client), "num_sent_today").GetInt(), 1);
}

TEST_F(CloudLogsTest, UsageFileNamesKeepOnlyFileNameCharacters)
{
    // Letters are lowered, dots and hyphens stay, and a slash or space becomes an underscore.
    // "../../etc/x" therefore turns into one plain file name, and the parent folder checked below
    // doesn't change.
    const struct {
        const char* source;
        const char* file;
    } rows[] = {
        {"Zov_Vadazid", "usage.zov_vadazid.json"},
        {"ORLEN-2.x", "usage.orlen-2.x.json"},
        {"../../etc/x", "usage..._.._etc_x.json"},
        {"a b", "usage.a_b.json"},
    };
    for (const auto& row : rows) {
        auto client = MakeLogs(row.source);
        EXPECT_EQ(client->GetUsageFileName(), row.file);
        EXPECT_EQ(client->GetUsageFilePath().parent_path(),
                  mDir.Path() / "workspace" / "cloud_logs");
    }
}

TEST_F(CloudLogsTest, TheCallbackStaysWhileAnyClientIsActiveAndNeverShipsItsOwnLines)
{
    auto main = MakeLogs("Zov_Vadazid");
    Cloud_Logs::sDefault = main;
    auto other = MakeLogs("ORLEN");
    EXPECT_TRUE(Cloud_Logs::IsCloudCallbackInstalled());
    other->SetEnabled(false);
    EXPECT_TRUE(Cloud_Logs::IsCloudCallbackInstalled()) << "the default stays heard";
    main->SetEnabled(false);
    EXPECT_FALSE(Cloud_Logs::IsCloudCallbackInstalled());
    // Enabled again so that there is an active default client to receive the lines below.
    main->SetEnabled(true);

    Cloud_Logs::SetDefaultAppInfo("Zov_Vadazid", "4.5.6");
    Cloud_Logs::ZovLogCallback(eZovLog_Category_General, eZovLog_Severity_Warn, "from general");
    // If the client shipped lines of its own category, a warning about sending could lead to yet
    // another line to send.
    Cloud_Logs::ZovLogCallback(eZovLog_Category_CloudLogs, eZovLog_Severity_Warn, "own line");
    // Drained before the batch goes out, so that lines handed over by way of the main loop are in
    // it.
    DrainMainLoop();
    main->SendBatchMessage(0);
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    const ZovJsonDocumentPtr body = mHTTP->Requests()[0].Body();
    ASSERT_EQ(body->Size(), 1u);
    EXPECT_STREQ((*body)[0]["message"].GetString(), "from general");
    EXPECT_STREQ((*body)[0]["app_version"].GetString(), "4.5.6");
}

TEST_F(CloudLogsTest, TheIntakeKeyReachesNoLogLine)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // Lets debug lines through to the breadcrumb sink too, so the check covers more than warnings.
    ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Debug);
    auto client = MakeLogs("Zov_Vadazid", "env:desktop");
    // 33 of the 40 lines go out as a full batch and 7 are left when Shutdown runs, so the log
    // covers both a post and a shutdown with lines waiting.
    for (int i = 0; i < 40; ++i)
        Line(*client, "line");
    client->Shutdown();
    mLogClients.clear();
    // Without any captured text the next check would pass without proving anything.
    EXPECT_FALSE(log.Texts().empty());
    EXPECT_FALSE(log.Contains(kLogsKey));
}

} // namespace
