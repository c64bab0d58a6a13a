// Error records, assertions, backtraces and thread lines as they reach the log.
#include "LogTestFixture.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovSemaphore.h"
#include "foundation/ZovThread.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class ErrorLogTest : public LogTestFixture
{
protected:
    // The unit-test flag belongs to the process, not to the fixture, so it is put back here even
    // when an assertion ended the test early.
    void TearDown() override
    {
        Zov::SetRunningUnderUnitTest(false);
        LogTestFixture::TearDown();
    }

    // Filters what has arrived so far and keeps its order. It does not wait, so callers first wait
    // for the messages they need.
    std::vector<std::string> TextsOf(ZovLog_Category category)
    {
        std::vector<std::string> texts;
        for (const Message& m : Messages())
            if (m.category == category)
                texts.push_back(m.text);
        return texts;
    }
};

} // namespace

TEST_F(ErrorLogTest, AssertionsAreLoggedWithTheirRecord)
{
    Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
    Create();
    Zov::ReportAssert("count > 0", "Load", "Loader.cpp", 31);
    // The flag changes only after the assertion was reported: the assertion is logged with its
    // JSON record, the error after it with function, file and line instead.
    Zov::SetRunningUnderUnitTest(true);
    Zov::ReportError("auth.bad", nullptr, "Sync", "Sync.cpp", 7, false);
    ASSERT_TRUE(WaitFor([](const std::vector<Message>& m) { return m.size() >= 2; }));
    const auto asserts = TextsOf(eZovLog_Category_Asserts);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_THAT(asserts[0], HasSubstr("ASSERT: count > 0"));
    EXPECT_THAT(asserts[0], HasSubstr("\"file\": \"Loader.cpp\""));
    const auto errors = TextsOf(eZovLog_Category_Errors);
    ASSERT_EQ(errors.size(), 1u);
    // Under unit tests the record gives way to the source location.
    EXPECT_THAT(errors[0], HasSubstr("Sync [Sync.cpp:7]"));
    EXPECT_THAT(errors[0], HasSubstr("ERROR: auth.bad"));
    EXPECT_THAT(errors[0], ::testing::Not(HasSubstr("\"file\"")));
}

TEST_F(ErrorLogTest, ClosedGateLogsNothingButListenersStillHear)
{
    // All is closed first and General opened after it, which leaves the marker below a way through
    // while asserts and errors have none.
    Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_None);
    Level(eZovLog_Category_General, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
    Create();
    // Not removed by hand: a listener leaves the registry when it is destroyed, as
    // ListenerThatGoesAwayLeavesTheRegistry checks.
    struct Counter : ZovErrorListener
    {
        int mCount = 0;
        void OnError(const char*, const ZovJsonValue&, int32_t, int32_t, const char*,
                     const char*, int32_t) override
        {
            ++mCount;
        }
    } counter;
    ZovErrorListenerRegistry::Instance()->AddListener(&counter);
    Zov::ReportAssert("false", "Quiet", "Quiet.cpp", 1);
    ZovLog::LogBacktrace(eZovLog_Category_Errors, eZovLog_Severity_Error);
    // Absence can't be waited for, so a marker is sent last. Once it has arrived alone, the
    // assertion and the backtrace before it were dropped at the gate.
    ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info, "marker");
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Messages().size(), 1u);
    // The count is one because the assertion reaches listeners although its category is closed,
    // while a backtrace is log output only.
    EXPECT_EQ(counter.mCount, 1);
}

TEST_F(ErrorLogTest, BacktraceLinesAreIndentedFrames)
{
    Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
    Create();
    ZovLog::LogBacktrace(eZovLog_Category_Async, eZovLog_Severity_Warn);
    ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info, "marker");
    // The marker is logged after the backtrace, so once it stands last the frame lines are in and
    // can be counted on.
    ASSERT_TRUE(WaitFor([](const std::vector<Message>& m) {
        return !m.empty() && m.back().category == eZovLog_Category_General;
    }));
    const auto frames = TextsOf(eZovLog_Category_Async);
    ASSERT_FALSE(frames.empty());
    for (const std::string& line : frames)
        EXPECT_THAT(line, HasSubstr("  ")) << line;
}

TEST_F(ErrorLogTest, ThreadLinesCarryTheThreadName)
{
    Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_None);
    Level(eZovLog_Category_Threads, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_MoreInfo);
    Create();
    // Shared with the thread's lambda by value, so the semaphore lives on even if an assertion
    // leaves this test before the thread has ended.
    auto done = std::make_shared<ZovSemaphore>(0);
    auto thread = std::make_shared<ZovThread>(
        "ZovTestLogged", [done](ZovThread::StopFlag&) { done->Signal(1); }, nullptr, -1, 0, 0);
    thread->Start();
    ASSERT_TRUE(done->Wait(60'000'000));
    ASSERT_TRUE(thread->Stop());
    // The closing line can reach the log after Stop() has returned, hence a wait for its text
    // rather than for a number of messages.
    ASSERT_TRUE(WaitFor([](const std::vector<Message>& m) {
        for (const Message& message : m)
            if (message.text.find("ThreadFinished") != std::string::npos)
                return true;
        return false;
    }));
    const auto lines = TextsOf(eZovLog_Category_Threads);
    bool started = false, state = false;
    for (const std::string& line : lines) {
        if (line.find("ThreadStarted") != std::string::npos) {
            started = true;
            EXPECT_THAT(line, HasSubstr("ZovTestLogged"));
        }
        // Both parts must stand in the same line; finding them in two different lines would not
        // count.
        if (line.find("std:") != std::string::npos && line.find("qos:unsp") != std::string::npos)
            state = true;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(state);
}
