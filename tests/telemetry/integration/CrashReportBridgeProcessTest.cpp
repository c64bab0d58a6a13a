// The bridge on the file client: a child that calls CrashForTest dies by
// SIGSEGV and the next start in its folder logs the crash under the marker's
// id; event files reach the fake web API's crash intake through the HTTP
// client, and only a 2xx reply removes them.

#include "cloud/Cloud_Curl.h"
#include "foundation/ZovVar.h"
#include "runtime/system/ZovSleepNotificationMgr.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include "telemetry/CrashReportBridgeTestSupport.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

class CrashReportBridgeProcessTest : public crashtest::BridgeFixture {
protected:
    fs::path Events() const { return Folder() / "events"; }

    // The error code overload makes a missing folder count as empty instead of throwing. The order
    // of the files is unspecified, so callers index the list only after checking that it has one
    // entry.
    std::vector<fs::path> EventFiles() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Events(), ec))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(CrashReportBridgeProcessTest, TheNextStartReportsTheCrashOfTheChild)
{
    // Enough of a value for the bridge to start, but with no host or key to post to, so the event
    // files stay on disk to be read.
    SetDSN("file-only");
    const pid_t pid = ::fork();
    if (pid == 0) {
        CrashReportBridge::Initialize("1.0", mSetup);
        // Leaves by _exit so that the forked copy does not go on running the test program or its
        // exit handlers. The parent then sees a normal exit with status 3, which fails the
        // WIFSIGNALED check and is printed there.
        if (!CrashReportBridge::IsStarted())
            ::_exit(3);
        CrashReportBridge::CrashForTest();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::string markerId;
    // Read before the parent starts the bridge in the same folder, since that start is what
    // processes the marker.
    std::ifstream(Folder() / "crash.marker") >> markerId;
    ASSERT_EQ(markerId.size(), 32u);

    zovtest::LogCapture log(eZovLog_Severity_Info);
    CrashReportBridge::Initialize("1.0", mSetup);
    ASSERT_TRUE(CrashReportBridge::IsStarted());
    EXPECT_TRUE(log.Contains("Detected sentry crash from last run with ID: \"" + markerId + "\""));
    // Signal 11 is the SIGSEGV the child died of. The start turns the marker into an event that
    // keeps the marker's id, in the link as well as in the file name below.
    const int sent = log.Find("Sending sentry event: \"crash: signal 11\" with URL:");
    ASSERT_GE(sent, 0);
    EXPECT_NE(log.Texts()[sent].find(std::string(crashtest::kIssues) + "&query=" + markerId),
              std::string::npos);
    EXPECT_TRUE(fs::exists(Events() / (markerId + ".json")));
}

TEST_F(CrashReportBridgeProcessTest, BreadcrumbsAndTagsAreReadBackFromTheEventFile)
{
    SetDSN("file-only");
    CrashReportBridge::Initialize("1.0", mSetup);
    ASSERT_TRUE(CrashReportBridge::IsStarted());
    // Five more than the limit of 100. The oldest, "crumb 0" to "crumb 4", are pushed out, so the
    // event begins with "crumb 5".
    for (int i = 0; i < 105; ++i)
        CrashReportBridge::AddLogBreadcrumb(eZovLog_Category_General, eZovLog_Severity_Warn,
                                            ("crumb " + std::to_string(i)).c_str());
    CrashReportBridge::SetTag("cpu_cores", "4");
    ZovJsonDocument value;
    value.SetObject();
    CrashReportBridge::SendError("boom", value, eZovLog_Category_Errors, eZovLog_Severity_Error);
    const auto files = EventFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZovCrashReportClient::Event event;
    ASSERT_TRUE(ZovCrashReportClient::EventFromJSON(text, event));
    ASSERT_EQ(event.mBreadcrumbs.size(), 100u);
    EXPECT_EQ(event.mBreadcrumbs.front().mMessage, "crumb 5");
    EXPECT_EQ(event.mBreadcrumbs.front().mLevel, ZovCrashReportClient::eLevelWarning);
    EXPECT_EQ(event.mBreadcrumbs.front().mCategory, "zovlog");
    EXPECT_EQ(event.mTags.at("cpu_cores"), "4");
    EXPECT_EQ(event.mRelease, "zovcloudhelper@1.0.mac");
}

TEST_F(CrashReportBridgeProcessTest, SleepAndWakeLinesBecomeBreadcrumbsOfTheNextEvent)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    SetDSN("file-only");
    CrashReportBridge::Initialize("1.0", mSetup);
    // Connects the log to the bridge, so the sleep and wake lines become breadcrumbs by way of the
    // log and not by a direct call. The callback is global and is taken out again after the
    // report, before later lines can reach it.
    ZovLog::SetBreadcrumbCallback(&CrashReportBridge::AddLogBreadcrumb);
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eWillSleep);
    ZovSleepNotificationMgr::Deliver(ZovSleepNotificationMgr::eDidWake);
    ZovJsonDocument value;
    value.SetObject();
    CrashReportBridge::SendError("after", value, eZovLog_Category_Errors, eZovLog_Severity_Error);
    ZovLog::SetBreadcrumbCallback(nullptr);
    const auto files = EventFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZovCrashReportClient::Event event;
    ASSERT_TRUE(ZovCrashReportClient::EventFromJSON(text, event));
    std::vector<std::string> sleepCrumbs;
    // Other log lines may have become breadcrumbs too, so the sleep lines are picked out before
    // they are counted.
    for (const auto& crumb : event.mBreadcrumbs)
        if (crumb.mMessage.find("sleep mode") != std::string::npos) {
            sleepCrumbs.push_back(crumb.mMessage);
            EXPECT_EQ(crumb.mLevel, ZovCrashReportClient::eLevelWarning);
        }
    ASSERT_EQ(sleepCrumbs.size(), 2u);
    // The breadcrumbs keep the order of the log, with going to sleep before waking.
    EXPECT_NE(sleepCrumbs[0].find("System is going into a sleep mode"), std::string::npos);
    EXPECT_NE(sleepCrumbs[1].find("System is woken up from a sleep mode"), std::string::npos);
}

TEST_F(CrashReportBridgeProcessTest, ReportsOfManyThreadsStopExactlyAtTheCap)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    mSetup.mClient = mFake;
    CrashReportBridge::Initialize("1.0", mSetup);
    std::vector<std::thread> threads;
    // Eight threads with five reports each make 40 attempts for 10 places. Checking the cap and
    // counting a report have to be one step, or two threads could both take the last place and the
    // client would get more than 10.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            ZovJsonDocument value;
            value.SetObject();
            for (int i = 0; i < 5; ++i)
                CrashReportBridge::SendError("racing", value, eZovLog_Category_Errors,
                                             eZovLog_Severity_Error);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mFake->Events().size(), 10u);
    ZovJsonDocument usage;
    ASSERT_TRUE(ZovVar::FromFile(usage, (Folder() / "zov_usage.json").string()));
    EXPECT_EQ(ZovVar::GetMember(usage, "num_sent_today").GetInt64(), 10);
    int warnings = 0;
    for (const std::string& text : log.Texts())
        warnings += text.find("sent too many sentry errors (10)") != std::string::npos;
    // The other 30 reports are refused on several threads at once, yet the warning is logged a
    // single time.
    EXPECT_EQ(warnings, 1);
}

class CrashReportUploadTest : public CrashReportBridgeProcessTest {
protected:
    // The main loop runs and the fake server is up before the HTTP client is installed. The
    // bridge's setup asks for the shared Cloud_Curl when it needs one, so replacing the instance
    // later takes effect without another setup.
    void SetUp() override
    {
        CrashReportBridgeProcessTest::SetUp();
        mLoop.SetUp();
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(1, Ntwk_CurlSettings{}));
    }

    void TearDown() override
    {
        Cloud_Curl::DeleteInstance();
        mLoop.TearDown();
        CrashReportBridgeProcessTest::TearDown();
    }

    // The intake's log lines (bodies kept) once count of them came.
    std::vector<std::string> IntakeLines(size_t count)
    {
        // Gives up after 10 seconds and returns what has come so far, so the caller's size check
        // reports the shortage.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < limit) {
            // LogLines is read from the beginning in each round, so lines kept from the round
            // before would be counted twice.
            lines.clear();
            for (const std::string& line : mFake.LogLines())
                if (line.find("/events\"") != std::string::npos)
                    lines.push_back(line);
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return lines;
    }

    // A file is removed after the reply has been handled, which can be later than the request
    // shows up in the fake's log, so the tests wait here instead of looking once.
    bool WaitUntilNoEventFiles()
    {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!EventFiles().empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        return EventFiles().empty();
    }

    // Makes the main loop fixture usable as a member: TestBody has to be defined before the type
    // can be created, and the using declarations let the enclosing fixture call its set-up and
    // tear-down.
    struct Loop : zovtest::MainLoopFixture {
        void TestBody() override {}
        using zovtest::MainLoopFixture::SetUp;
        using zovtest::MainLoopFixture::TearDown;
    } mLoop;
    // Hides the fake client of the same name in the base fixture. These tests leave mSetup.mClient
    // unset, so the bridge runs on its file client.
    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
};

TEST_F(CrashReportUploadTest, AnEventIsPostedWithTheKeyHeaderAndRemovedOn201)
{
    const std::string base = mFake.HttpURL("");
    const std::string host = base.substr(7); // after "http://"
    SetDSN(std::string("http://") + crashtest::kKey + "@" + host + "/42");
    CrashReportBridge::Initialize("1.0", mSetup);
    ZovJsonDocument value;
    value.SetObject();
    CrashReportBridge::SendError("uploaded", value, eZovLog_Category_Errors,
                                 eZovLog_Severity_Error);
    const auto lines = IntakeLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"method\":\"POST\""), std::string::npos) << lines[0];
    // The project at the end of the DSN, 42, becomes the middle part of the intake path.
    EXPECT_NE(lines[0].find("\"path\":\"/api/42/events\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(std::string("Sentry sentry_key=") + crashtest::kKey), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("uploaded"), std::string::npos) << "the body is kept";
    EXPECT_TRUE(WaitUntilNoEventFiles());
}

TEST_F(CrashReportUploadTest, EventsWrittenBeforeTheHTTPClientRanGoOutLater)
{
    // Takes away the client that SetUp installed, so the report has nothing to go out through and
    // its file must remain.
    Cloud_Curl::DeleteInstance();
    const std::string host = mFake.HttpURL("").substr(7);
    SetDSN(std::string("http://") + crashtest::kKey + "@" + host + "/42");
    CrashReportBridge::Initialize("1.0", mSetup);
    ZovJsonDocument value;
    value.SetObject();
    CrashReportBridge::SendError("early", value, eZovLog_Category_Errors, eZovLog_Severity_Error);
    EXPECT_EQ(EventFiles().size(), 1u);
    Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(1, Ntwk_CurlSettings{}));
    // Installing the new HTTP client is followed by this explicit call, which hands in the file
    // that is still waiting.
    CrashReportBridge::UploadPendingEvents();
    EXPECT_EQ(IntakeLines(1).size(), 1u);
    EXPECT_TRUE(WaitUntilNoEventFiles());
}

TEST_F(CrashReportUploadTest, AnEventAnswered503StaysForTheNextStart)
{
    const std::string host = mFake.HttpURL("").substr(7);
    // The project 503 gives this test its own intake path, the one whose reply is not a 2xx.
    SetDSN(std::string("http://") + crashtest::kKey + "@" + host + "/503");
    CrashReportBridge::Initialize("1.0", mSetup);
    ZovJsonDocument value;
    value.SetObject();
    CrashReportBridge::SendError("kept", value, eZovLog_Category_Errors, eZovLog_Severity_Error);
    ASSERT_EQ(IntakeLines(1).size(), 1u);
    std::this_thread::sleep_for(200ms); // the completion of the reply
    EXPECT_EQ(EventFiles().size(), 1u);

    // The next start hands it in again.
    CrashReportBridge::EndSession();
    // Lets the next Initialize be a full start that goes through the folder again, now with a DSN
    // whose project is accepted.
    CrashReportBridge::ResetForTesting();
    mSetup.mFolder = Folder().string();
    SetDSN(std::string("http://") + crashtest::kKey + "@" + host + "/42");
    CrashReportBridge::Initialize("1.0", mSetup);
    // The fake's log still holds the refused post, so the second one brings the total to two.
    EXPECT_EQ(IntakeLines(2).size(), 2u);
    EXPECT_TRUE(WaitUntilNoEventFiles());
}

} // namespace
