// The usage collector's reporting thread in virtual time, and the counting
// of real transfers of the HTTP client against the fake web API.

#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_HttpApiUsage.h"
#include "runtime/dispatch/ZovClock.h"
#include "support/LogCapture.h"

#include "CurlTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Two kinds of time meet here. The reporting thread's deadlines follow the manual clock and pass
// only on AdvanceBy, while the waits for the thread itself run in real time, with a limit of 10
// seconds.
class HttpApiUsageReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock has to be in place before Configure starts a thread, or that thread would wait
        // on real time.
        ZovClock::Install(&mClock);
        mUsage.SetChangeCallback([this] {
            std::lock_guard lock(mMutex);
            ++mReports;
            mChanged.notify_all();
        });
    }

    void TearDown() override
    {
        // Reporting stops first, while the clock is still installed and the mutex and condition
        // variable used by the callback still exist. Both are declared after mUsage and so are
        // destroyed before it.
        mUsage.Shutdown();
        ZovClock::Install(nullptr);
    }

    // Waits (in real time: a real thread) until the reporting thread waits
    // for its next deadline.
    void WaitUntilArmed()
    {
        // Call this before each AdvanceBy. If time moved before the thread had set its deadline,
        // the deadline would be counted from the later time and the report would not come when the
        // test expects it.
        ASSERT_TRUE(mClock.WaitForPending(1, 10s));
        ASSERT_EQ(mClock.GetPendingCount(), 1u);
    }

    bool WaitForReports(int count)
    {
        std::unique_lock lock(mMutex);
        // The count is compared with >=, so a report that came before the wait began is not
        // missed. False means the time ran out.
        return mChanged.wait_for(lock, 10s, [&] { return mReports >= count; });
    }

    int Reports()
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }

    ZovManualClock mClock;
    Cloud_HttpApiUsage mUsage;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mReports = 0;
};

TEST_F(HttpApiUsageReportTest, ZeroIntervalReportsEveryFiveMinutesAndNotifiesOncePerReport)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // An interval of 0 stands for the default of 300 seconds: nothing may be reported at 299, and
    // the next second brings the report.
    mUsage.Configure(true, 0);
    mUsage.Record(mUsage.StartRequest("https://api.example/v2/a"), "", 200, 0, 4);
    WaitUntilArmed();
    mClock.AdvanceBy(299s);
    EXPECT_EQ(Reports(), 0);
    mClock.AdvanceBy(1s);
    ASSERT_TRUE(WaitForReports(1));
    // Once the thread has set its next deadline, it is done with the last report, so a second
    // notification for it would already be in the count.
    WaitUntilArmed();
    EXPECT_EQ(Reports(), 1);
    EXPECT_TRUE(log.Contains("=== HTTP API Usage ===\n\napi.example\nTotal Requests: 1\n"));
    mClock.AdvanceBy(300s);
    ASSERT_TRUE(WaitForReports(2));
    WaitUntilArmed();
    EXPECT_EQ(Reports(), 2);
}

TEST_F(HttpApiUsageReportTest, DisablingJoinsTheThreadAndEnablingStartsANewOne)
{
    mUsage.Configure(true, 10);
    WaitUntilArmed();
    mUsage.Configure(false, 10);
    EXPECT_FALSE(mUsage.IsReporting());
    EXPECT_EQ(mClock.GetPendingCount(), 0u); // its deadline went with it
    // Six intervals pass, so a thread that had survived would have reported.
    mClock.AdvanceBy(60s);
    EXPECT_EQ(Reports(), 0);
    // The new thread counts from its own start: at 60 seconds on the clock its first deadline is
    // 70, not a leftover of the old schedule.
    mUsage.Configure(true, 10);
    EXPECT_TRUE(mUsage.IsReporting());
    WaitUntilArmed();
    mClock.AdvanceBy(10s);
    EXPECT_TRUE(WaitForReports(1));
    mUsage.Shutdown();
    EXPECT_FALSE(mUsage.IsReporting());
    EXPECT_FALSE(mUsage.IsEnabled());
}

TEST_F(HttpApiUsageReportTest, AThreadThatCannotStartIsAnErrorLine)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // This stands in for a std::thread constructor that finds no resources. The return type is
    // spelled out because the body only throws, and it would otherwise be deduced as void.
    mUsage.SetThreadStarterForTesting([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    });
    EXPECT_NO_THROW(mUsage.Configure(true, 10));
    EXPECT_TRUE(log.Contains("Configure - cannot start the usage report thread: thread "
                             "constructor failed"));
    // Without its thread the collector still counts; only the periodic report is lost.
    mUsage.Record(mUsage.StartRequest("https://api.example/v2/a"), "", 200, 0, 4);
    EXPECT_EQ(mUsage.Snapshot().size(), 1u);
    mUsage.SetThreadStarterForTesting(nullptr);
}

TEST_F(HttpApiUsageReportTest, ALongReportReachesTheLogWhole)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mUsage.Configure(true, 10);
    for (int host = 0; host < 40; ++host)
        for (int path = 0; path < 10; ++path)
            mUsage.Record(mUsage.StartRequest("https://host" + std::to_string(host) +
                                              ".example/endpoint" + std::string(1, 'a' + path)),
                          "", 200, 0, 1);
    // Nothing is recorded after this, so the thread's report must have the same text. 40 hosts
    // with 10 paths each give 400 endpoints, enough to pass the size checked next.
    const std::string report = mUsage.BuildReport();
    ASSERT_GT(report.size(), 20000u);
    WaitUntilArmed();
    mClock.AdvanceBy(10s);
    ASSERT_TRUE(WaitForReports(1));
    mUsage.Shutdown();
    bool whole = false;
    // The report has to stand in one log text. Split over several entries it would not be found,
    // even if no part were lost.
    for (const std::string& text : log.Texts())
        whole = whole || text.find(report) != std::string::npos;
    EXPECT_TRUE(whole);
}

// Transfers of the real client, counted by the process-wide collector.
class HttpApiUsageCurlTest : public curltest::FakeWebApiTest {
protected:
    void TearDown() override
    {
        // The collector belongs to the process and outlives the fixture, so it is shut down here
        // or it would stay enabled for later tests.
        curltest::FakeWebApiTest::TearDown();
        Cloud_HttpApiUsage::Instance().Shutdown();
    }

    const Cloud_HttpApiUsage::EndpointSnapshot* Find(const std::string& path)
    {
        // The returned pointer points into this member, and the next Find replaces it. Check one
        // endpoint fully before looking up another.
        mSnapshot = Cloud_HttpApiUsage::Instance().Snapshot();
        for (const auto& host : mSnapshot)
            if (host.mHost == fakeweb::kHost)
                for (const auto& e : host.mEndpoints)
                    if (e.mPath == path)
                        return &e;
        return nullptr;
    }

    std::vector<Cloud_HttpApiUsage::HostSnapshot> mSnapshot;
};

TEST_F(HttpApiUsageCurlTest, FinishedTransfersAreCountedUnderTheirEffectiveEndpoint)
{
    Start();
    // The client's start-up applied the built-in switch (off); turn it on.
    EXPECT_FALSE(Cloud_HttpApiUsage::Instance().IsEnabled());
    Cloud_HttpApiUsage::Instance().Configure(true, 300);
    EXPECT_EQ(Get(mFake.HttpsURL("/status/404")).status, 404);
    auto follow = std::make_shared<HTTP_Options>();
    follow->mMaxRedirects = 5;
    EXPECT_EQ(Get(mFake.HttpsURL("/redirect/0")).status, 200);
    EXPECT_EQ(Get(mFake.HttpsURL("/redirect/1")).status, 302);
    Get(mFake.HttpsURL("/close"));
    auto named = std::make_shared<HTTP_Options>();
    // A usage name takes the place of the path: the request is listed under the name, and /json
    // has no entry of its own.
    named->mUsageName = "cloud_logs_intake";
    Get(mFake.HttpsURL("/json?api_key=SECRET"), named);

    // A numeric path segment is folded into {id}, so /status/404 is found here, and /redirect/0
    // and /redirect/1 share one entry below.
    const auto* notFound = Find("/status/{id}");
    ASSERT_NE(notFound, nullptr);
    EXPECT_EQ(notFound->mFailures, 1u);
    EXPECT_EQ(notFound->mLastResponseCode, 404);
    const auto* redirect = Find("/redirect/{id}");
    ASSERT_NE(redirect, nullptr);
    EXPECT_EQ(redirect->mSuccesses, 2u); // 200 and 302
    const auto* closed = Find("/close");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->mFailures, 1u); // a transfer error
    EXPECT_EQ(Find("/json"), nullptr);
    const std::string report = Cloud_HttpApiUsage::Instance().BuildReport();
    EXPECT_EQ(report.find("SECRET"), std::string::npos);
    EXPECT_NE(report.find("cloud_logs_intake"), std::string::npos);
}

} // namespace
