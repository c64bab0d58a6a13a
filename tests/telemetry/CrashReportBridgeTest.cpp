// The crash-report bridge on the fake client: start and its settings, the
// error reports it sends, breadcrumbs, tags, the user, the daily cap, the
// sleep lines and silence after the session ended.

#include "foundation/ZovAssert.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/system/ZovSleepNotificationMgr.h"
#include "support/LogCapture.h"

#include "telemetry/CrashReportBridgeTestSupport.h"

#include <fstream>
#include <memory>

namespace {

using Client = ZovCrashReportClient;
using crashtest::kIssues;
using crashtest::kKey;

// Malformed text marks the test as failed but does not stop it, and the document is still
// returned, so a bad literal shows up with its text in the failure message.
ZovJsonDocument Json(const char* text)
{
    ZovJsonDocument document;
    EXPECT_TRUE(ZovVar::ParseJSON(document, text)) << text;
    return document;
}

// FNV-1a, 32 bits, bytes taken as signed chars.
uint32_t ReferenceFnv(const std::string& text)
{
    uint32_t hash = 0x811C9DC5u;
    for (char c : text) {
        // The cast makes the sign extension the same whether plain char is signed or not. For
        // example 0xC3 becomes -61, or 0xFFFFFFC3 after the cast back, so the XOR also flips the
        // upper 24 bits of the hash. ASCII bytes are unaffected.
        const int32_t widened = static_cast<signed char>(c);
        hash ^= static_cast<uint32_t>(widened);
        hash *= 16777619u;
    }
    return hash;
}

class CrashReportBridgeTest : public crashtest::BridgeFixture {
protected:
    // Parses json first, then hands it to SendError as the report's value. The category decides
    // which kind of report comes out, so the exception and assertion tests pass their own and the
    // rest rely on the defaults.
    void Send(const char* text, const char* json, int32_t category = eZovLog_Category_Errors,
              int32_t severity = eZovLog_Severity_Error)
    {
        CrashReportBridge::SendError(text, Json(json), category, severity);
    }

    // Plants the file that the bridge reads its sent count from, so it has to run before
    // StartOnFake. The timestamp is pasted between quotes without escaping. The stream is a
    // temporary, closed at the end of the statement, so the text is on disk before the bridge
    // starts.
    void WriteUsage(const std::string& timestamp, int count)
    {
        std::filesystem::create_directories(Folder());
        std::ofstream(Folder() / "zov_usage.json")
            << R"({"timestamp": ")" << timestamp << R"(", "num_sent_today": )" << count << "}";
    }

    // Reads back what the bridge saved. A missing or unreadable file fails the test without ending
    // it.
    ZovJsonDocument ReadUsage()
    {
        ZovJsonDocument usage;
        EXPECT_TRUE(ZovVar::FromFile(usage, (Folder() / "zov_usage.json").string()));
        return usage;
    }
};

TEST_F(CrashReportBridgeTest, StaysOffWithoutADSNOrAnIssuesPage)
{
    for (const auto& [dsn, issues] :
         {std::pair<std::string, std::string>{"", kIssues}, {"https://k@h/1", ""}}) {
        SetDSN(dsn);
        mKeys.Set("crash_report_issues_url", issues);
        StartOnFake();
        EXPECT_FALSE(CrashReportBridge::IsStarted());
        // Both rounds share one fake, so the zero in the second round covers the first as well.
        EXPECT_EQ(mFake->StartCount(), 0);
    }
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // The capture is open down to Debug severity, so a missing line means that no callback ran and
    // not that its severity was filtered out.
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eWillSleep);
    EXPECT_FALSE(log.Contains("sleep mode")) << "no sleep callback while off";
}

TEST_F(CrashReportBridgeTest, StartsTheClientWithTheOptionsBlockAndKeepsTheDSNOutOfTheLog)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    StartOnFake("1.11.1.3915");
    ASSERT_TRUE(CrashReportBridge::IsStarted());
    const Client::Options options = mFake->GetOptions();
    // The client gets the complete DSN with the key in it, while the loop over the log texts below
    // checks that the key stays out of the log.
    EXPECT_EQ(options.mDSN, std::string("https://") + kKey + "@ingest.example/42");
    EXPECT_EQ(options.mInAppIncludes, std::vector<std::string>{"ZovAuth"});
    EXPECT_EQ(options.mMaxBreadcrumbs, 100u);
    // The release name wraps the version handed to Initialize: "zovcloudhelper@" in front and
    // ".mac" behind.
    EXPECT_EQ(options.mRelease, "zovcloudhelper@1.11.1.3915.mac");
    EXPECT_EQ(options.mFolder, Folder().string());
    EXPECT_TRUE(options.mBeforeSend);
    EXPECT_TRUE(options.mOnCrashedLastRun);
    EXPECT_TRUE(options.mUpload);
    EXPECT_FALSE(options.mDebug);
    EXPECT_EQ(mFake->SessionsStarted(), 1);
    EXPECT_TRUE(
        log.Contains("Initializing sentry for release: \"zovcloudhelper@1.11.1.3915.mac\""));
    EXPECT_FALSE(log.Contains("verbose"));
    for (const std::string& text : log.Texts())
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;

    // A second start only re-sets the settings; one sleep callback stays.
    CrashReportBridge::Initialize("2.0", mSetup);
    // The start count stays at 1 although the release name follows the new version, so code that
    // needs a really fresh start has to call ResetForTesting first.
    EXPECT_EQ(mFake->StartCount(), 1);
    EXPECT_EQ(CrashReportBridge::GetReleaseName(), "zovcloudhelper@2.0.mac");
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eWillSleep);
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eDidWake);
    // The value 7 is neither of the two events delivered above and must add no sleep or wake line
    // to the counts below.
    ZovSleepNotificationMgr::Deliver(static_cast<ZovSleepNotificationMgr::EEvent>(7));
    int sleeps = 0, wakes = 0;
    for (const std::string& text : log.Texts()) {
        // The comparison yields 0 or 1, so the sum is the number of matching lines. A second
        // registered callback would make it 2 for one delivered event.
        sleeps += text.find("System is going into a sleep mode") != std::string::npos;
        wakes += text.find("System is woken up from a sleep mode") != std::string::npos;
    }
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 1);
}

TEST_F(CrashReportBridgeTest, VerboseKeyTurnsOnTheLibrarysDebugLevel)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // StartOnFake passes mSetup on to Initialize, so the flag has to be set before that call.
    mSetup.mVerbose = true;
    StartOnFake();
    EXPECT_TRUE(mFake->GetOptions().mDebug);
    EXPECT_TRUE(log.Contains("Initialize_block_invoke enabling verbose sentry logging"));
}

TEST_F(CrashReportBridgeTest, ErrorsBecomeEventsWithMessageTagsAndExtra)
{
    StartOnFake();
    struct Case {
        const char* text;
        const char* value;
        int32_t severity;
        const char* message;
        int32_t level;
    };
    // The message gets its "(file:line)" suffix only if file is a text. The line counts only as a
    // number and otherwise becomes 0, so the text "7" gives "x(a.cpp:0)". A line without a usable
    // file adds nothing, as the fourth and fifth rows show. The unknown severity 42 is reported at
    // level 4, the same as an error.
    const std::vector<Case> cases = {
        {"x", R"({"file": "a.cpp", "line": 7})", eZovLog_Severity_Error, "x(a.cpp:7)", 4},
        {"x", R"({"file": "a.cpp"})", eZovLog_Severity_Warn, "x(a.cpp:0)", 3},
        {"x", R"({"file": "a.cpp", "line": "7"})", eZovLog_Severity_Info, "x(a.cpp:0)", 2},
        {"x", R"({"line": 7})", eZovLog_Severity_Debug, "x", 1},
        {"x", R"({"file": 5, "line": 7})", 42, "x", 4},
        {"x", "[1, 2]", eZovLog_Severity_MoreInfo, "x", 2},
    };
    for (const Case& c : cases)
        Send(c.text, c.value, eZovLog_Category_Errors, c.severity);
    const auto events = mFake->Events();
    // Must be an ASSERT, because the loop below indexes events by the positions in cases.
    ASSERT_EQ(events.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(events[i].mMessage, cases[i].message);
        EXPECT_EQ(events[i].mLevel, cases[i].level);
        EXPECT_FALSE(events[i].mIsException);
        EXPECT_TRUE(events[i].mTags.empty());
    }
    // The extra is the value written out again in compact form, so the blanks of the input literal
    // are gone. A comparison with the text that was sent would fail.
    EXPECT_EQ(events[0].mExtraJSON, R"({"file":"a.cpp","line":7})");
    EXPECT_EQ(events[5].mExtraJSON, "") << "an array is no extra";
}

TEST_F(CrashReportBridgeTest, AnErrorMemberGivesItsFnvHashAsErrorCode)
{
    StartOnFake();
    Send("e", R"({"error": "auth.x"})");
    Send("e", R"({"error": 12})");
    // The escapes are encoded by the compiler, while the expected value below spells out the UTF-8
    // bytes C3 A9. The two agree when the execution character set is UTF-8.
    Send("e", "{\"error\": \"zov.\u00e9t\u00e9\"}");
    const auto events = mFake->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].mTags,
              (Client::Tags{{"error", "auth.x"},
                            {"error_code", std::to_string(ReferenceFnv("auth.x"))}}));
    // An error member that is a number gives neither of the two tags, not even the plain one.
    EXPECT_TRUE(events[1].mTags.empty());
    // Bytes above 0x7f are taken as signed.
    EXPECT_EQ(events[2].mTags.at("error_code"),
              std::to_string(ReferenceFnv("zov.\xc3\xa9t\xc3\xa9")));
}

TEST_F(CrashReportBridgeTest, ExceptionsAreCapturedByNameAndReason)
{
    StartOnFake();
    struct Case {
        const char* value;
        const char* name;
        const char* reason;
    };
    // A missing member and one of the wrong type are treated differently. Without exception_type
    // the name falls back to "some_exception", but an exception_type of 3 gives an empty name. The
    // reason is empty in both situations. Details that are absent or not an object count as
    // missing.
    const std::vector<Case> cases = {
        {"{}", "some_exception", ""},
        {"null", "some_exception", ""},
        {R"({"details": "text"})", "some_exception", ""},
        {R"({"details": {"exception_type": "std::bad_alloc", "message": "no memory"}})",
         "std::bad_alloc", "no memory"},
        {R"({"details": {"exception_type": 3, "message": false}})", "", ""},
        {R"({"details": {"message": "only a reason"}})", "some_exception", "only a reason"},
    };
    for (const Case& c : cases)
        Send("exc", c.value, eZovLog_Category_Exceptions);
    const auto events = mFake->Events();
    ASSERT_EQ(events.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_TRUE(events[i].mIsException);
        EXPECT_EQ(events[i].mExceptionName, cases[i].name);
        EXPECT_EQ(events[i].mExceptionReason, cases[i].reason);
    }
}

// Records the id and link that assertion listeners are handed. It registers its own address for as
// long as it lives, so it has to stay in place and be gone before another test raises assertions.
class ReportInfoRecorder : public Zov::AssertListener {
public:
    ReportInfoRecorder() { Zov::AddAssertListener(this); }
    ~ReportInfoRecorder() override { Zov::RemoveAssertListener(this); }
    void OnAssert(const char*, const char*, const char*, int, const std::string& id,
                  const std::string& link, Zov::EAssertType) override
    {
        // Both lists grow together, so one index refers to the same assertion in each.
        mIds.push_back(id);
        mLinks.push_back(link);
    }
    std::vector<std::string> mIds, mLinks;
};

TEST_F(CrashReportBridgeTest, AnAssertsIdAndLinkReachTheNextAssertionReport)
{
    StartOnFake();
    ReportInfoRecorder recorder;
    // The report comes before the assertion it informs: SendError keeps the id it got back, and
    // the next ZOV_ASSERT passes it to the listeners.
    Send("assert", R"({"file": "a.cpp", "line": 1})", eZovLog_Category_Asserts);
    const auto events = mFake->Events();
    ASSERT_EQ(events.size(), 1u);
    ZOV_ASSERT(false);
    ASSERT_EQ(recorder.mIds.size(), 1u);
    EXPECT_EQ(recorder.mIds[0], events[0].mId);
    // The link appends "&query=" and the id to the issues page, which works because kIssues
    // already carries a query string.
    EXPECT_EQ(recorder.mLinks[0], std::string(kIssues) + "&query=" + events[0].mId);

    // An error (not an assertion), or no id back, hands nothing on.
    Send("error", "{}", eZovLog_Category_Errors);
    mFake->SetReturnNoId(true);
    Send("assert", "{}", eZovLog_Category_Asserts);
    ZOV_ASSERT(false);
    ASSERT_EQ(recorder.mIds.size(), 2u);
    // An empty id here also shows that the first assertion used up the id handed on earlier, since
    // it does not turn up a second time.
    EXPECT_EQ(recorder.mIds[1], "");
    // The three reports are the assertion, the error and the assertion that got no id. The daily
    // count goes by reports handed to the client, not by ids returned.
    EXPECT_EQ(ZovVar::GetMember(ReadUsage(), "num_sent_today").GetInt64(), 3)
        << "saved also without an id";
}

TEST_F(CrashReportBridgeTest, BeforeSendLogsTheMessageAndTheIssueLink)
{
    zovtest::LogCapture log(eZovLog_Severity_Error);
    StartOnFake();
    Send("visible text", "{}");
    const auto events = mFake->Events();
    ASSERT_EQ(events.size(), 1u);
    const int at = log.Find("Sending sentry event: \"visible text\" with URL:");
    // Guards the index into Texts() on the next line.
    ASSERT_GE(at, 0);
    EXPECT_NE(log.Texts()[at].find(std::string(kIssues) + "&query=" + events[0].mId),
              std::string::npos)
        << log.Texts()[at];
    // With no event given, the hook returns none. An event without a message still gets its log
    // line, with a placeholder in place of the text.
    EXPECT_FALSE(CrashReportBridge::BeforeSend(std::nullopt));
    CrashReportBridge::BeforeSend(Client::Event{});
    EXPECT_TRUE(log.Contains("Sending sentry event: \"<unknown>\" with URL:"));
}

TEST_F(CrashReportBridgeTest, ACrashOfTheLastRunIsLoggedWithItsId)
{
    zovtest::LogCapture log(eZovLog_Severity_Error);
    Client::Event crashed;
    crashed.mId = "feedfacefeedfacefeedfacefeedface";
    // Has to be set before the start, because the crash of the last run is reported during
    // Initialize.
    mFake->SetCrashedLastRun(crashed);
    StartOnFake();
    EXPECT_TRUE(log.Contains(
        "Detected sentry crash from last run with ID: \"feedfacefeedfacefeedfacefeedface\""));
}

TEST_F(CrashReportBridgeTest, LogLinesBecomeBreadcrumbsByTheLevelTable)
{
    // Sent before the start and meant to be dropped. The size check below would find one crumb too
    // many if it had been kept for later.
    CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_Cloud, eZovLog_Severity_Error, "early");
    StartOnFake();
    // Pairs of log severity and client level. The values 6 and -1 lie outside the severities and
    // map to 4, so an unknown severity is shown as an error and is not lost.
    const std::vector<std::pair<int32_t, int32_t>> table = {{0, 1}, {1, 4}, {2, 3}, {3, 2},
                                                            {4, 2}, {5, 1}, {6, 4}, {-1, 4}};
    for (const auto& [severity, level] : table)
        CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_Cloud,
                                            static_cast<ZovLog_Severity>(severity),
                                            ("line " + std::to_string(severity)).c_str());
    const auto crumbs = mFake->Breadcrumbs();
    ASSERT_EQ(crumbs.size(), table.size()) << "nothing before the start";
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(crumbs[i].mLevel, table[i].second) << table[i].first;
        EXPECT_EQ(crumbs[i].mCategory, "zovlog");
        EXPECT_EQ(crumbs[i].mType, "user");
        EXPECT_EQ(crumbs[i].mMessage, "line " + std::to_string(table[i].first));
    }
}

TEST_F(CrashReportBridgeTest, AnAutotestNameBecomesATag)
{
    StartOnFake();
    // The tag value is what follows the marker, trimmed at both ends. Here "  smoke run \n"
    // becomes "smoke run", and the blank inside the name stays.
    CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_General, eZovLog_Severity_Info,
                                        "starting autotest_name:  smoke run \n");
    EXPECT_EQ(mFake->GetTags().at("autotest"), "smoke run");
    CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_General, eZovLog_Severity_Info,
                                        "autotest_name: \n");
    EXPECT_EQ(mFake->GetTags().at("autotest"), "smoke run") << "an empty name sets nothing";
    CrashReportBridge::SetTag("", "v");
    CrashReportBridge::SetTag("k", "");
    // A tag needs both a key and a value, so the two calls above add nothing and the autotest tag
    // remains the single one.
    EXPECT_EQ(mFake->GetTags().size(), 1u);
}

TEST_F(CrashReportBridgeTest, TheUserFollowsTheAccountsId)
{
    StartOnFake();
    std::optional<int64_t> id = 42;
    // The lambda captures id by reference, so each UpdateUser below sees the value assigned just
    // before it.
    CrashReportBridge::SetUserIdSource([&] { return id; });
    CrashReportBridge::UpdateUser();
    EXPECT_EQ(mFake->GetUser(), std::optional<std::string>("42"));
    // An id of 0 means that nobody is signed in and clears the user.
    id = 0;
    CrashReportBridge::UpdateUser();
    EXPECT_FALSE(mFake->GetUser());
    // Sets a user again first. Without this step the user would still be empty from the id 0, and
    // the check after the reset would prove nothing.
    id = 7;
    CrashReportBridge::UpdateUser();
    id.reset(); // no account service
    CrashReportBridge::UpdateUser();
    EXPECT_FALSE(mFake->GetUser());
}

TEST_F(CrashReportBridgeTest, NothingReachesTheClientAfterTheSessionEnded)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    StartOnFake();
    // Gives UpdateUser a real id to pass on, so the zero calls counted below come from the ended
    // session and not from a missing user.
    CrashReportBridge::SetUserIdSource([] { return std::optional<int64_t>(42); });
    CrashReportBridge::EndSession();
    // Ending twice is allowed, and the client is told once.
    CrashReportBridge::EndSession();
    EXPECT_FALSE(CrashReportBridge::IsStarted());
    EXPECT_EQ(mFake->SessionsEnded(), 1);
    Send("late", "{}");
    Send("late", "{}", eZovLog_Category_Exceptions);
    CrashReportBridge::UpdateUser();
    CrashReportBridge::SetTag("k", "v");
    CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_General, eZovLog_Severity_Info, "late");
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eWillSleep);
    EXPECT_TRUE(mFake->Events().empty());
    EXPECT_EQ(mFake->SetUserCalls(), 0);
    EXPECT_TRUE(mFake->GetTags().empty());
    EXPECT_TRUE(mFake->Breadcrumbs().empty());
    EXPECT_FALSE(log.Contains("sleep mode")) << "the sleep callback went with the session";
    // A report after the end stops before it is counted, so not even the usage file is created.
    EXPECT_FALSE(std::filesystem::exists(Folder() / "zov_usage.json"));
}

// ---- the daily cap ----------------------------------------------------------

TEST_F(CrashReportBridgeTest, AFullWindowCutsTheFirstErrorWithOneWarning)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // The window is one minute old and already holds the full 10, so the first report of this run
    // is over the cap.
    WriteUsage(FormatUtcTimeIso8601(std::time(nullptr) - 60), 10);
    StartOnFake();
    for (int i = 0; i < 5; ++i)
        Send("cut", "{}");
    EXPECT_TRUE(mFake->Events().empty());
    int warnings = 0;
    for (const std::string& text : log.Texts())
        warnings += text.find("SendError - sent too many sentry errors (10), cutting off") !=
                    std::string::npos;
    // Five reports are refused, but the warning is logged for the first of them and not repeated.
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(ZovVar::GetMember(ReadUsage(), "num_sent_today").GetInt64(), 10)
        << "the file is not rewritten";
}

TEST_F(CrashReportBridgeTest, AnOldWindowStartsANewOneAtStart)
{
    const std::time_t now = std::time(nullptr);
    // A window lasts 86400 seconds, and this one began a second longer ago than that.
    WriteUsage(FormatUtcTimeIso8601(now - 86401), 10);
    StartOnFake();
    // Checked before anything is sent: the old count is dropped during the start, not at the first
    // report.
    EXPECT_EQ(CrashReporting_UsageState::Get().GetCount(), 0);
    Send("sent", "{}");
    EXPECT_EQ(mFake->Events().size(), 1u);
    const ZovJsonDocument usage = ReadUsage();
    EXPECT_EQ(ZovVar::GetMember(usage, "num_sent_today").GetInt64(), 1);
    const auto stamp = ParseIso8601(ZovVar::GetMember(usage, "timestamp").GetString());
    // The new window is stamped with about the current time. The 5 seconds allow for the time that
    // passes between taking now and saving the file.
    EXPECT_LE(
        std::abs(
            std::chrono::duration_cast<std::chrono::seconds>(stamp.time_since_epoch()).count() -
            now),
        5);
}

TEST_F(CrashReportBridgeTest, UnreadableUsageFilesStartANewWindow)
{
    // These texts cover a file that is not JSON, one that is JSON but no object, and two whose
    // timestamp cannot be used. In the last two the stored count of 10 must be dropped along with
    // the timestamp, or the run would begin at the cap.
    for (const char* text : {"not json", "[1]", R"({"timestamp": 5, "num_sent_today": 10})",
                             R"({"timestamp": "", "num_sent_today": 10})"}) {
        SCOPED_TRACE(text);
        // Without the reset, the second round would find the bridge started and Initialize would
        // merely renew the settings, so the new file would not be read.
        CrashReportBridge::ResetForTesting();
        std::filesystem::create_directories(Folder());
        std::ofstream(Folder() / "zov_usage.json") << text;
        StartOnFake();
        EXPECT_EQ(CrashReporting_UsageState::Get().GetCount(), 0);
        mFake = std::make_shared<ZovCrashReportClientFake>();
    }
}

TEST_F(CrashReportBridgeTest, TheCapLiftsInANewWindowOfTheSameRun)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    ZovManualClock clock;
    ZovClock::Install(&clock);
    // Owns nothing: the deleter puts the real clock back on any way out, including an early return
    // from an ASSERT. It is declared after clock and therefore destroyed first, so the installed
    // pointer does not outlive the object.
    const std::unique_ptr<ZovManualClock, void (*)(ZovManualClock*)> installed(
        &clock, [](ZovManualClock*) { ZovClock::Install(nullptr); });
    const auto now = clock.GetWallNow();
    // Nine are already used, so "tenth" still goes out and "cut" is refused.
    WriteUsage(FormatUtcTimeIso8601(std::chrono::time_point_cast<std::chrono::microseconds>(now)),
               9);
    StartOnFake();
    Send("tenth", "{}");
    Send("cut", "{}");
    ASSERT_EQ(mFake->Events().size(), 1u);
    // Moves one second past the 86400 of the window without a restart, so the next report itself
    // has to notice that the window is over.
    clock.SetWallNow(now + std::chrono::seconds(86401));
    Send("new day", "{}");
    Send("new day again", "{}");
    // The three are "tenth", "new day" and "new day again". As "cut" is missing, "new day" stands
    // at index 1.
    ASSERT_EQ(mFake->Events().size(), 3u);
    EXPECT_EQ(mFake->Events()[1].mMessage, "new day");
    // The new window counts from zero, so the two reports of the new day give 2 and not 11 or 12.
    EXPECT_EQ(ZovVar::GetMember(ReadUsage(), "num_sent_today").GetInt64(), 2);
}

TEST_F(CrashReportBridgeTest, AnUnusableFolderCountsInMemoryAndSavesNothing)
{
    std::filesystem::create_directories(mDir.Path() / "ro");
    // A regular file stands where the path needs a folder, so creating anything below it fails
    // even for a user whom permissions would not stop.
    std::ofstream(mDir.Path() / "ro" / "file") << "x";
    mSetup.mFolder = (mDir.Path() / "ro" / "file" / "sentry").string();
    StartOnFake();
    Send("one", "{}");
    EXPECT_EQ(mFake->Events().size(), 1u);
    // The count has to come from memory here, which keeps the cap working when nothing can be
    // saved.
    EXPECT_EQ(CrashReporting_UsageState::Get().GetCount(), 1);
}

TEST(CrashReportBridgeDSN, ParsedIntoBaseProjectAndKey)
{
    const auto parts = CrashReportBridge::ParseDSN("https://abc@o1.ingest.example:8443/42");
    ASSERT_TRUE(parts);
    // The base keeps the scheme and the port, while the key and the project are cut out of it.
    EXPECT_EQ(parts->mBase, "https://o1.ingest.example:8443");
    EXPECT_EQ(parts->mProject, "42");
    EXPECT_EQ(parts->mKey, "abc");
    // Scheme, key, host and project are all required, and the project is a single path segment, so
    // "/1/2" is refused. An @ after the host's slash does not mark a key, which the last entry
    // covers.
    for (const char* bad :
         {"", "abc@host/1", "https://host/1", "https://abc@host", "https://@host/1",
          "https://abc@host/", "https://abc@/1", "https://abc@host/1/2", "https://host/x@y"})
        EXPECT_FALSE(CrashReportBridge::ParseDSN(bad)) << bad;
}

} // namespace
