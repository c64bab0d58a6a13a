// The usage collector's counting and its report text, on instances of the
// test's own (the reporting thread is covered by the integration tests).

#include "cloud/Cloud_HttpApiUsage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Usage = Cloud_HttpApiUsage;

// The host is lower-cased and loses its user info and port, while the path loses its query and
// fragment. A missing path becomes "/", and a missing host is an empty string, not an error.
TEST(HttpApiUsageSplit, HostAndNormalisedPathOfAURL)
{
    struct Case {
        const char* url;
        const char* host;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"https://user:pw@API.Zov.Example:8443/v2/plugins/12345/versions?x=1#top",
         "api.zov.example", "/v2/plugins/{id}/versions"},
        {"http://[::1]:8080/a", "[::1]", "/a"},
        {"https://host.example", "host.example", "/"},
        {"https://host.example?only=query", "host.example", "/"},
        {"https://host.example#frag", "host.example", "/"},
        {"https://host.example//a//b/", "host.example", "/a/b"},
        {"host.example:80/x/y", "host.example", "/x/y"},
        {"", "", "/"},
        {"https:///no-host", "", "/no-host"},
    };
    for (const Case& c : cases) {
        const auto [host, path] = Usage::SplitURL(c.url);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(HttpApiUsageSplit, IdSegments)
{
    // Digits alone make an id, and so do letters and digits joined by a dash or underscore.
    // "abc123" has no separator and "my-plugin" no digit, so both stay words, and a dot or percent
    // sign rules a segment out. A long run such as the 17-character one counts once it holds a
    // digit.
    for (const char* id : {"12345", "0", "123e4567-E89B-12d3-a456-426614174000", "abc-123", "a_1",
                           "ABCDEFGHIJKLMNOP1"})
        EXPECT_TRUE(Usage::IsIdSegment(id)) << id;
    for (const char* word :
         {"", "v2", "my-plugin", "abc123", "ABCDEFGHIJKLMNOP", "a.1-2", "%41-1", "abc-"})
        EXPECT_FALSE(Usage::IsIdSegment(word)) << word;
    EXPECT_EQ(Usage::NormalizePath("//a//b/"), "/a/b");
    EXPECT_EQ(Usage::NormalizePath(""), "/");
    EXPECT_EQ(Usage::NormalizePath("///"), "/");
    // Unlike the host, the path keeps its case; only the id segment is replaced.
    EXPECT_EQ(Usage::NormalizePath("/V2/Users/42/My-Plugin"), "/V2/Users/{id}/My-Plugin");
}

class HttpApiUsageTest : public ::testing::Test {
protected:
    void SetUp() override { mUsage.SetThreadStarterForTesting(nullptr); }
    void TearDown() override { mUsage.Shutdown(); }

    // Enabled, without a reporting thread.
    void Enable()
    {
        // Throws the error that std::thread raises when no thread can be made. Configure() has to
        // absorb it, which leaves counting on with no thread working beside the test.
        mUsage.SetThreadStarterForTesting([](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        });
        mUsage.Configure(true, 60);
    }

    void Count(const std::string& url, int64_t code, int32_t result = 0, uint64_t ms = 10,
               const std::string& effective = "")
    {
        // The latency is handed in and not measured, so the sums in the tests are exact. A
        // non-empty effective URL stands for the address a transfer ended at.
        mUsage.Record(mUsage.StartRequest(url), effective, code, result, ms);
    }

    Usage mUsage;
};

TEST_F(HttpApiUsageTest, DisabledTimersCountNothingEvenAfterEnabling)
{
    // Whether a request counts is settled when its timer starts. This timer stays inactive
    // although Record() runs after enabling.
    const Usage::RequestTimer timer = mUsage.StartRequest("https://api.example/v2/x");
    EXPECT_FALSE(timer.mActive);
    EXPECT_EQ(Usage::ElapsedMs(timer), 0u);
    Enable();
    mUsage.Record(timer, "", 200, 0, 5);
    EXPECT_TRUE(mUsage.Snapshot().empty());
    EXPECT_EQ(mUsage.BuildReport(), "=== HTTP API Usage ===\n");
}

TEST_F(HttpApiUsageTest, ATimerStartedWhileEnabledCountsAfterDisabling)
{
    Enable();
    const Usage::RequestTimer timer = mUsage.StartRequest("https://api.example/v2/x");
    // The reverse case: the timer was active at its start, so a request under way when counting is
    // switched off is still recorded.
    mUsage.Configure(false, 60);
    mUsage.Record(timer, "", 200, 0, 5);
    ASSERT_EQ(mUsage.Snapshot().size(), 1u);
}

TEST_F(HttpApiUsageTest, SuccessAndFailureByCodeAndTransferResult)
{
    Enable();
    struct Case {
        int64_t code;
        int32_t result;
        bool success;
    };
    // Success needs both a transfer result of 0 and a code from 200 to 399. {200, 28} fails on the
    // result alone, and 199 and 400 are the nearest codes outside the range.
    const std::vector<Case> cases = {{200, 0, true},  {302, 0, true},   {399, 0, true},
                                     {404, 0, false}, {0, 0, false},    {199, 0, false},
                                     {500, 0, false}, {200, 28, false}, {400, 0, false}};
    for (const Case& c : cases) {
        // A segment such as "c200r0" has no separator and is short, so it is not taken for an id.
        // Otherwise the cases would merge into one "{id}" endpoint and could not be checked apart.
        const std::string url =
            "https://api.example/code/c" + std::to_string(c.code) + "r" + std::to_string(c.result);
        Count(url, c.code, c.result);
    }
    const auto snapshot = mUsage.Snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    ASSERT_EQ(snapshot[0].mEndpoints.size(), cases.size());
    for (const Case& c : cases) {
        const std::string path =
            "/code/c" + std::to_string(c.code) + "r" + std::to_string(c.result);
        // Endpoints are looked up by path because the order in the snapshot is not the order of
        // the cases.
        bool found = false;
        for (const auto& e : snapshot[0].mEndpoints) {
            if (e.mPath != path)
                continue;
            found = true;
            EXPECT_EQ(e.mSuccesses, c.success ? 1u : 0u) << path;
            EXPECT_EQ(e.mFailures, c.success ? 0u : 1u) << path;
            EXPECT_EQ(e.mLastResponseCode, c.code) << path;
        }
        EXPECT_TRUE(found) << path;
    }
}

TEST_F(HttpApiUsageTest, EffectiveURLWinsAndURLsWithoutHostAreNotCounted)
{
    Enable();
    Count("https://first.example/a", 200, 0, 1, "https://second.example/b");
    // Has no host, so it is dropped and must not show up as an entry with an empty name.
    Count("/relative/only", 200);
    const auto snapshot = mUsage.Snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].mHost, "second.example");
    EXPECT_EQ(snapshot[0].mEndpoints.at(0).mPath, "/b");
}

TEST_F(HttpApiUsageTest, AUsageNameHidesTheURLOfTheTransfer)
{
    Enable();
    const std::string secret = "https://intake.example/v1/logs?api_key=SECRET123";
    // The URL is passed both at the start and as the effective one, so the usage name has to win
    // over both. Elsewhere the effective URL takes precedence.
    mUsage.Record(mUsage.StartRequest(secret, "cloud_logs"), secret, 200, 0, 3);
    const std::string report = mUsage.BuildReport();
    EXPECT_EQ(report.find("SECRET123"), std::string::npos);
    EXPECT_EQ(report.find("intake.example"), std::string::npos);
    EXPECT_NE(report.find("\ncloud_logs\n"), std::string::npos) << report;
}

// Names that are not ids ("/users/<name>", one host per tenant) would grow
// the map with every value: past the caps they are counted together.
TEST_F(HttpApiUsageTest, HostsAndEndpointsAreCappedAndTheRestCountedTogether)
{
    Enable();
    // Letters only, so that no name reads as an id.
    const auto name = [](size_t i) {
        return std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26)};
    };
    for (size_t i = 0; i < Usage::kMaxEndpoints + 10; ++i)
        Count("https://api.example/users/" + name(i), 200);
    // "api.example" already holds one host slot, so only kMaxHosts - 1 tenants get their own
    // entry. Of the kMaxHosts + 5 tenants, 6 are left for "{other}".
    for (size_t i = 0; i < Usage::kMaxHosts + 5; ++i)
        Count("https://tenant" + name(i) + ".example/a", 200);
    const auto snapshot = mUsage.Snapshot();
    ASSERT_EQ(snapshot.size(), Usage::kMaxHosts + 1);
    uint64_t total = 0;
    for (const auto& host : snapshot) {
        total += host.mTotalRequests;
        if (host.mHost == "{other}") {
            EXPECT_EQ(host.mTotalRequests, 6u);
        }
        if (host.mHost != "api.example")
            continue;
        EXPECT_EQ(host.mEndpoints.size(), Usage::kMaxEndpoints + 1);
        // The overflow endpoint comes first because it has 10 requests, while each of the named
        // ones has 1.
        EXPECT_EQ(host.mEndpoints.front().mPath, "/{other}");
        EXPECT_EQ(host.mEndpoints.front().mRequests, 10u);
    }
    // Capping may merge names but must not lose requests, so the host totals add up to the number
    // of calls.
    EXPECT_EQ(total, Usage::kMaxEndpoints + 10 + Usage::kMaxHosts + 5);
}

TEST_F(HttpApiUsageTest, ReportTextSortedByCountsWithIntegerAverages)
{
    Enable();
    Count("https://b.example/v2/users/1", 200, 0, 10);
    Count("https://b.example/v2/users/2", 404, 0, 15);
    Count("https://b.example/v2/items", 200, 0, 7);
    Count("https://a.example/x", 200, 0, 1);
    // Upper case and the port fall away, so this joins "b.example", and its 302 counts as a
    // success.
    Count("https://B.example:443/v2/items", 302, 0, 4);
    Count("https://b.example/v2/users/3", 0, 7, 0);
    // Hosts and endpoints come with the highest count first. Averages drop the remainder: the
    // users endpoint has 10 + 15 + 0 = 25 ms over 3 requests, giving 8, and items has 7 + 4 = 11
    // over 2, giving 5.
    EXPECT_EQ(mUsage.BuildReport(), "=== HTTP API Usage ===\n"
                                    "\nb.example\nTotal Requests: 5\n"
                                    "\n/v2/users/{id}\nRequests: 3\nAvg Latency: 8 ms\n"
                                    "Success: 1\nFailure: 2\n"
                                    "\n/v2/items\nRequests: 2\nAvg Latency: 5 ms\n"
                                    "Success: 2\nFailure: 0\n"
                                    "\na.example\nTotal Requests: 1\n"
                                    "\n/x\nRequests: 1\nAvg Latency: 1 ms\n"
                                    "Success: 1\nFailure: 0\n");
    const auto snapshot = mUsage.Snapshot();
    EXPECT_EQ(snapshot[0].mEndpoints[0].mTotalLatencyMs, 25u);
}

TEST_F(HttpApiUsageTest, PeriodOfZeroOrLessIsFiveMinutes)
{
    for (const auto& [asked, used] : {std::pair{0, 300}, {-4, 300}, {60, 60}}) {
        // Configured as disabled, which is enough to store the period without any reporting.
        mUsage.Configure(false, asked);
        EXPECT_EQ(mUsage.GetInterval(), used) << asked;
    }
}

TEST_F(HttpApiUsageTest, AThreadThatCannotStartLeavesCountingOn)
{
    EXPECT_NO_THROW(Enable());
    // Being enabled and having a reporting thread are separate states, so the failed start must
    // only clear the second.
    EXPECT_TRUE(mUsage.IsEnabled());
    EXPECT_FALSE(mUsage.IsReporting());
    Count("https://api.example/a", 200);
    EXPECT_EQ(mUsage.Snapshot().size(), 1u);
}

} // namespace
