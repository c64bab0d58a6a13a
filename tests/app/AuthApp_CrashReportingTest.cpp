// The application's crash reporting on the bridge's fake client: which
// error reports are sent, the processor's tags, the test record, log lines
// as breadcrumbs and the account's user id.

#include "app/AuthApp_CrashReporting.h"
#include "foundation/ZovVar.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_Object.h"

#include "telemetry/CrashReportBridgeTestSupport.h"

namespace {

// A parse failure is recorded with the offending text but does not stop the test; the document is
// returned either way.
ZovJsonDocument Json(const char* text)
{
    ZovJsonDocument document;
    EXPECT_TRUE(ZovVar::ParseJSON(document, text)) << text;
    return document;
}

// Runs the crash reporting against the fake client in mFake, with the host facts supplied by this
// fixture's members. SetUp installs callbacks that read those members, a test adjusts the members,
// and Start() brings up the bridge and the reporting.
class CrashReportingTest : public crashtest::BridgeFixture {
protected:
    void SetUp() override
    {
        crashtest::BridgeFixture::SetUp();
        AuthApp_CrashReporting::Environment env;
        // The callbacks capture this and read the member at call time, so a value changed after
        // Start() is seen at the next call.
        env.mUserId = [this] { return mUserId; };
        env.mCloudObject = [this] { return mCloud; };
        env.mCPUDescription = [] { return std::string("Test CPU @ 3.2GHz, TestBook1,1"); };
        env.mCPUCount = [] { return 12; };
        env.mCPUFrequencyMHz = [this] { return mMHz; };
        env.mSendTestError = [this] { return mTestError; };
        AuthApp_CrashReporting::SetEnvironmentForTesting(env);
    }

    // The environment's callbacks point into this fixture, so they are replaced before it is
    // destroyed; the bridge fixture goes last, the reverse of SetUp.
    void TearDown() override
    {
        AuthApp_CrashReporting::ResetForTesting();
        AuthApp_CrashReporting::SetEnvironmentForTesting(std::nullopt);
        crashtest::BridgeFixture::TearDown();
    }

    // The bridge has to be started first: Initialize() on a bridge that did not start leaves the
    // reporting inactive.
    void Start()
    {
        StartOnFake();
        AuthApp_CrashReporting::Initialize();
    }

    // Goes through the listener registry instead of calling the reporting directly, so a report
    // arrives only while the error listener is registered.
    void Report(int32_t category, const char* record)
    {
        ZovErrorListenerRegistry::Instance()->Notify("zov.test", Json(record), category,
                                                     eZovLog_Severity_Error, "F", "f.cpp", 1);
    }

    // No value stands for no account service, 0 for no user, and any other number is sent as
    // decimal text.
    std::optional<int64_t> mUserId = 0;
    std::shared_ptr<ZovSrv_Object> mCloud;
    // 0 means the clock is unknown.
    uint32_t mMHz = 3200;
    bool mTestError = false;
};

TEST_F(CrashReportingTest, SendsAssertionsExceptionsAndCriticalErrorsOnly)
{
    Start();
    struct Case {
        int32_t category;
        const char* record;
        bool sent;
    };
    // For ordinary categories only a boolean true at details.is_critical counts: the string
    // "true", a top-level flag and a record that is no object are all refused. Assertions and
    // exceptions go out even with an empty record.
    const std::vector<Case> cases = {
        {eZovLog_Category_Errors, "{}", false},
        {eZovLog_Category_Errors, R"({"details": {"is_critical": false}})", false},
        {eZovLog_Category_Errors, R"({"details": {"is_critical": "true"}})", false},
        {eZovLog_Category_Errors, R"({"details": "is_critical"})", false},
        {eZovLog_Category_Errors, R"({"is_critical": true})", false},
        {eZovLog_Category_Errors, "[1]", false},
        {eZovLog_Category_Errors, R"({"details": {"is_critical": true}})", true},
        {eZovLog_Category_Cloud, R"({"details": {"is_critical": true}})", true},
        {eZovLog_Category_Asserts, "{}", true},
        {eZovLog_Category_Exceptions, "{}", true},
    };
    // Running total of sent reports: it stays 0 through the first six cases, becomes 1 at the
    // seventh and ends at 4, so a mismatch points at the case that caused it.
    size_t expected = 0;
    for (const Case& c : cases) {
        Report(c.category, c.record);
        expected += c.sent;
        EXPECT_EQ(mFake->Events().size(), expected) << c.category << " " << c.record;
    }
    const auto events = mFake->Events();
    EXPECT_EQ(events.front().mMessage, "zov.test");
    EXPECT_TRUE(events.back().mIsException);
    EXPECT_EQ(events.back().mExceptionName, "some_exception");
}

TEST_F(CrashReportingTest, TagsTheProcessorAndLeavesAnUnknownClockOut)
{
    Start();
    EXPECT_EQ(mFake->GetTags(),
              (ZovCrashReportClient::Tags{{"cpu_clock_speed_mhz", "3200"},
                                          {"cpu_cores", "12"},
                                          {"cpu_model", "Test CPU @ 3.2GHz, TestBook1,1"}}));
    // A second start within one test needs the reporting, the bridge and the fake all renewed, or
    // tags from the first start could satisfy the checks. mMHz changes before Start() because the
    // tags are set during it.
    AuthApp_CrashReporting::ResetForTesting();
    CrashReportBridge::ResetForTesting();
    mFake = std::make_shared<ZovCrashReportClientFake>();
    mMHz = 0;
    Start();
    EXPECT_EQ(mFake->GetTags().count("cpu_clock_speed_mhz"), 0u);
    EXPECT_EQ(mFake->GetTags().size(), 2u);
}

TEST_F(CrashReportingTest, TheTestRecordIsSentOnceWhenAsked)
{
    mTestError = true;
    Start();
    const auto events = mFake->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mMessage, "test_error_code(foo.cpp:1234)");
    EXPECT_EQ(events[0].mLevel, ZovCrashReportClient::eLevelError);
    // Compared as text, so the order of the keys and the absence of spaces matter too.
    EXPECT_EQ(events[0].mExtraJSON,
              R"({"file":"foo.cpp","line":1234,"context":[{"key1":"val1","key2":"val2"},)"
              R"({"key3":"val3","key4":"val4"}],"dict":{"key5":"val5","key6":"val6"}})");
}

TEST_F(CrashReportingTest, DoesNothingUnlessTheBridgeStarted)
{
    SetDSN("");
    Start();
    EXPECT_FALSE(CrashReportBridge::IsStarted());
    Report(eZovLog_Category_Asserts, "{}");
    AuthApp_CrashReporting::RegisterUserListener();
    EXPECT_TRUE(mFake->Events().empty());
    // Counting calls is stricter than looking at the user, which would be empty after a clearing
    // call as well.
    EXPECT_EQ(mFake->SetUserCalls(), 0);
}

TEST_F(CrashReportingTest, LogLinesBecomeBreadcrumbsUntilTheSessionEnds)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Start(); // installs the bridge's breadcrumb callback
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_MoreInfo, "a line for the crumbs");
    auto crumbs = mFake->Breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_NE(crumbs.back().mMessage.find("a line for the crumbs"), std::string::npos);
    EXPECT_EQ(crumbs.back().mLevel, ZovCrashReportClient::eLevelInfo);
    EXPECT_EQ(crumbs.back().mCategory, "zovlog");

    AuthApp_CrashReporting::Shutdown();
    Report(eZovLog_Category_Asserts, "{}");
    EXPECT_TRUE(mFake->Events().empty()) << "the error listener went at shutdown";
    CrashReportBridge::EndSession();
    // Counted after EndSession(), so crumbs left by the shutdown itself do not disturb the
    // comparison.
    const size_t before = mFake->Breadcrumbs().size();
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Error, "after the session");
    EXPECT_EQ(mFake->Breadcrumbs().size(), before);
}

TEST_F(CrashReportingTest, TheUserFollowsUserIdOfTheCloudObject)
{
    mCloud = std::make_shared<ZovSrv_Object>();
    mUserId = 42;
    Start();
    AuthApp_CrashReporting::RegisterUserListener();
    EXPECT_EQ(mFake->GetUser(), std::optional<std::string>("42"));
    // The notification carries no id; the listener asks the environment again, and 0 removes the
    // user.
    mUserId = 0;
    mCloud->NotifyPropertyChanged("user_id", "", 0, nullptr);
    EXPECT_FALSE(mFake->GetUser());
    const int calls = mFake->SetUserCalls();
    // The new id is in place before the unrelated notification, so a listener that ignored the
    // property name would be caught by the call count.
    mUserId = 7;
    mCloud->NotifyPropertyChanged("username", "", 0, nullptr);
    EXPECT_EQ(mFake->SetUserCalls(), calls) << "other properties are ignored";
    mCloud->NotifyPropertyChanged("user_id", "", 0, nullptr);
    EXPECT_EQ(mFake->GetUser(), std::optional<std::string>("7"));
}

TEST_F(CrashReportingTest, WithoutAnAccountServiceNoUserIsSet)
{
    // Unlike an id of 0, a missing value must cause no call to the client at all.
    mUserId.reset();
    Start();
    AuthApp_CrashReporting::RegisterUserListener();
    EXPECT_EQ(mFake->SetUserCalls(), 0);
}

} // namespace
