/*
 * Runs the log from its producers through the level gates to the sinks, and compares what arrives
 * there. A test sets levels and callbacks first, then creates the log, since the levels decide
 * which lines reach breadcrumbs, file, cloud callback or timer statistics. Most tests read the
 * breadcrumb messages collected by the fixture and cut off the time stamp, which changes from run
 * to run. Others cover the reference count, runtime categories and timers.
 */
#include "LogTestFixture.h"

#include "foundation/log/ZovLogTimer.h"

#include <gmock/gmock.h>

#include <regex>

namespace {

using ::testing::HasSubstr;

constexpr auto kLogGeneral = eZovLog_Category_General;
constexpr auto kLogInfo = eZovLog_Severity_Info;

class LogTest : public LogTestFixture {
protected:
    // Opens the breadcrumb sink for all categories down to Debug, so that the lines a test prints
    // show up in Messages().
    void CreateWithBreadcrumbs(ZovLog_Strategy strategy = eZovLog_Strategy_Sync)
    {
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        Create(strategy);
    }
    // Expects exactly one message and returns its text. A wrong count is recorded but does not
    // stop the test, so the empty case is handled here before back() is called.
    std::string Only()
    {
        auto m = Messages();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? std::string() : m.back().text;
    }
};

// One line in fixed columns: stamp (24), category@severity (21), thread (15).
TEST_F(LogTest, PrintfLineColumns)
{
    CreateWithBreadcrumbs();
    ZovLog::Printf(eZovLog_Category_CloudLogs, eZovLog_Severity_MoreInfo, "hello %d", 42);
    // The first 25 characters are the 24 wide stamp and one separating blank. The clock takes 15
    // of them; the pattern lets the rest be blanks or a gap such as (+12).
    const std::string line = Only();
    EXPECT_TRUE(
        std::regex_match(line.substr(0, 25), std::regex(R"(\d\d\.\d\d\.\d\d\.\d{6}[ (+\d)]* )")))
        << line;
    // CloudLogs@more_info has 19 characters, so two blanks pad it to 21 and a third separates it
    // from the thread name.
    EXPECT_EQ(AfterStamp(line), "CloudLogs@more_info   Main            hello 42\n");
    EXPECT_EQ(Messages()[0].category, eZovLog_Category_CloudLogs);
    EXPECT_EQ(Messages()[0].severity, eZovLog_Severity_MoreInfo);
}

TEST_F(LogTest, PrintfKeeps127Characters)
{
    CreateWithBreadcrumbs();
    const std::string text(300, 'q');
    ZovLog::Printf(kLogGeneral, kLogInfo, "%s", text.c_str());
    const std::string line = Only();
    // The two checks together pin the length: 127 letters directly before the line end, and
    // nowhere a run of 128.
    EXPECT_THAT(line, HasSubstr(std::string(127, 'q') + "\n"));
    EXPECT_THAT(line, ::testing::Not(HasSubstr(std::string(128, 'q'))));
}

TEST_F(LogTest, SecondStampShowsTheGap)
{
    CreateWithBreadcrumbs();
    ZovLog::Printf(kLogGeneral, kLogInfo, "first");
    ZovLog::Printf(kLogGeneral, kLogInfo, "second");
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    // The first line has no predecessor, so a blank follows its six digit fraction directly. The
    // second carries the gap in parentheses at that place.
    EXPECT_TRUE(std::regex_search(m[0].text, std::regex(R"(^\d\d\.\d\d\.\d\d\.\d{6} )")));
    EXPECT_TRUE(std::regex_search(m[1].text, std::regex(R"(^\d\d\.\d\d\.\d\d\.\d{6}\(\+\d+\) )")));
}

TEST_F(LogTest, LocationColumn)
{
    CreateWithBreadcrumbs();
    // Only the last part of the path is printed. Without a file the whole bracket goes, line
    // number included, and without a function name the text starts right after the thread column.
    ZovLog::PrintfWithLocation(kLogGeneral, kLogInfo, "Run", "/a/b/Foo.cpp", 12, "go %s", "now");
    EXPECT_EQ(AfterStamp(Only()),
              "General@info          Main            Run [Foo.cpp:12] go now\n");
    // Only() counts everything collected so far, so the list is emptied before each further line.
    mMessages.clear();
    ZovLog::PrintfWithLocation(kLogGeneral, kLogInfo, "Run", nullptr, 12, "no file");
    EXPECT_EQ(AfterStamp(Only()), "General@info          Main            Run no file\n");
    mMessages.clear();
    ZovLog::PrintfWithLocation(kLogGeneral, kLogInfo, nullptr, nullptr, 0, "plain");
    EXPECT_EQ(AfterStamp(Only()), "General@info          Main            plain\n");
}

TEST_F(LogTest, HexDumpLines)
{
    CreateWithBreadcrumbs();
    uint8_t bytes[70];
    // Each byte equals its offset, which makes a misplaced byte visible in the dump.
    for (int i = 0; i < 70; ++i)
        bytes[i] = uint8_t(i);
    ZovLog::PrintfHex(kLogGeneral, kLogInfo, bytes, 10, "ten bytes");
    EXPECT_EQ(AfterStamp(Only()), "General@info          Main            ten bytes\n"
                                  "00000000  00 01 02 03  04 05 06 07  08 09 \n");
    mMessages.clear();
    // A row holds 32 bytes in groups of four, so 70 bytes give two full rows and one of six, at
    // the hexadecimal offsets 0, 20 and 40.
    ZovLog::PrintfHex(kLogGeneral, kLogInfo, bytes, 70, "seventy");
    const std::string text = Only();
    // The first line holds the columns and the title; the dump starts after its line end.
    const auto body = text.substr(text.find('\n') + 1);
    EXPECT_EQ(body, "00000000  00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f  10 11 12 13  "
                    "14 15 16 17  18 19 1a 1b  1c 1d 1e 1f \n"
                    "00000020  20 21 22 23  24 25 26 27  28 29 2a 2b  2c 2d 2e 2f  30 31 32 33  "
                    "34 35 36 37  38 39 3a 3b  3c 3d 3e 3f \n"
                    "00000040  40 41 42 43  44 45 \n");
}

TEST_F(LogTest, ElapsedLine)
{
    CreateWithBreadcrumbs();
    const int64_t end = ZovLogSteadyNanos();
    // The start is computed back from the end, so the duration is exact however fast the test
    // runs. 1234567 ns are printed as 1234 whole microseconds.
    ZovLog::PrintElapsed(kLogGeneral, kLogInfo, end - 1234567, end, "Load");
    EXPECT_EQ(AfterStamp(Only()), "General@info          Main            (+1234) Load\n");
}

// Long and multi-line texts: a header line, then the text on its own lines.
TEST_F(LogTest, LongTextsFollowTheirHeader)
{
    CreateWithBreadcrumbs();
    // Either a line break or too great a length moves the text below the header. The first case is
    // short but has two lines; 192 and 500 characters are too long for one record.
    struct Case {
        std::string text;
        std::string body; // what follows the header line
    } cases[] = {
        {"line one\nline two", "line one\nline two\n"},
        {std::string(500, 'x'), std::string(500, 'x') + "\n"},
        {std::string(192, 'y'), std::string(192, 'y') + "\n"},
        {std::string(127, 'z'), ""}, // fits one record: no header of its own
    };
    for (const auto& c : cases) {
        mMessages.clear();
        ZovLog::PrintString(kLogGeneral, kLogInfo, c.text.c_str());
        const std::string text = Only();
        const size_t eol = text.find('\n');
        // An empty body marks the case where the text stands on the header line itself.
        if (c.body.empty()) {
            EXPECT_EQ(AfterStamp(text), "General@info          Main            " + c.text + "\n");
            continue;
        }
        // The header of a split text ends after the thread column, with nothing but the line end
        // behind it.
        EXPECT_EQ(AfterStamp(text.substr(0, eol + 1)), "General@info          Main            \n");
        EXPECT_EQ(text.substr(eol + 1), c.body);
    }
}

TEST_F(LogTest, PrintfWithTextJoinsShortAndSplitsLong)
{
    CreateWithBreadcrumbs();
    // A short text is joined to the formatted part by one blank. The 200 letters below do not fit
    // and go on a line of their own.
    ZovLog::PrintfWithText(kLogGeneral, kLogInfo, "ZovLogWriter", "%p: ThreadStarted", (void*)0x10);
    EXPECT_EQ(AfterStamp(Only()), "General@info          Main            0x10: ThreadStarted "
                                  "ZovLogWriter\n");
    mMessages.clear();
    const std::string text(200, 't');
    ZovLog::PrintfWithText(kLogGeneral, kLogInfo, text.c_str(), "header %d", 7);
    const std::string all = Only();
    EXPECT_EQ(AfterStamp(all.substr(0, all.find('\n') + 1)),
              "General@info          Main            header 7\n");
    EXPECT_EQ(all.substr(all.find('\n') + 1), text + "\n");
}

TEST_F(LogTest, RoutingToFileAndCallbacks)
{
    // The two sinks of one category get different levels, so Info reaches the file alone while
    // Warn reaches both. A line of severity None passes neither.
    Level(eZovLog_Category_Cloud, eZovLog_SinkMask_File, eZovLog_Severity_Debug);
    Level(eZovLog_Category_Cloud, eZovLog_SinkMask_Cloud, eZovLog_Severity_Warn);
    std::vector<std::string> cloud;
    ZovLog::SetCloudCallback(
        [&](ZovLog_Category, ZovLog_Severity, const char* text) { cloud.push_back(text); });
    Create();
    ZovLog::Printf(eZovLog_Category_Cloud, kLogInfo, "to the file");
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn, "to both");
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_None, "nowhere");

    const std::string path = ZovLog::GetLogFilePath();
    // The file name is LogTest followed by six groups of two digits, in a folder below the test's
    // own home.
    EXPECT_TRUE(std::regex_match(
        path, std::regex(mHome.Path().string() + R"(/\.local/state/Zovra/LogTest(_\d\d){6}\.txt)")))
        << path;
    const std::string file = ReadFile(path);
    EXPECT_THAT(file, HasSubstr("Cloud@info            Main            to the file\n"));
    EXPECT_THAT(file, HasSubstr("Cloud@warn            Main            to both\n"));
    EXPECT_THAT(file, ::testing::Not(HasSubstr("nowhere")));
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_THAT(cloud[0], HasSubstr("to both"));
    // No breadcrumb level was set, so nothing may arrive there.
    EXPECT_TRUE(Messages().empty());

    // A size of 1 leaves room for the terminator alone. The x after it proves that the copy stays
    // within the given size.
    char folder[4] = {'x', 'x', 'x', 'x'};
    ZovLog::CopyLogFolderPath(folder, 1);
    EXPECT_EQ(folder[0], 0);
    EXPECT_EQ(folder[1], 'x');
}

TEST_F(LogTest, NoFileWithoutAFileLevel)
{
    // Only breadcrumbs have a level here, so the log has no file and its path is empty.
    CreateWithBreadcrumbs();
    EXPECT_EQ(ZovLog::GetLogFilePath(), "");
}

TEST_F(LogTest, CategoryNamesOfTheLiveLog)
{
    ZovLog_Category id = kLogGeneral;
    // Names belong to a live log: before it is created, lookups fail in both directions.
    // Afterwards "cloud" finds Cloud, whatever the letter case.
    EXPECT_FALSE(ZovLog::StringToCategory("Cloud", id));
    EXPECT_EQ(ZovLog::CategoryToString(eZovLog_Category_Cloud), "");
    CreateWithBreadcrumbs();
    EXPECT_TRUE(ZovLog::StringToCategory("cloud", id));
    EXPECT_EQ(id, eZovLog_Category_Cloud);

    ZovLog_Category runtime{};
    ASSERT_TRUE(ZovLog::Instance()->RegisterRuntimeCategory("PluginFarmScanner", runtime));
    // Runtime categories are numbered from 229.
    EXPECT_EQ(runtime, 229u);
    ZovLog::Printf(runtime, kLogInfo, "runtime");
    ZovLog::Printf(ZovLog_Category(200), kLogInfo, "no name");
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    // The 17 letter name loses its last letter: 16 letters and the five of @info fill the 21 wide
    // column exactly. An id without a name is still printed, as <unknown>.
    EXPECT_EQ(AfterStamp(m[0].text), "PluginFarmScanne@info Main            runtime\n");
    EXPECT_EQ(AfterStamp(m[1].text), "<unknown>@info        Main            no name\n");
}

TEST_F(LogTest, UnknownCategoryWarnsOncePerName)
{
    CreateWithBreadcrumbs();
    ZovLog_Category id = kLogGeneral;
    // A failed lookup leaves the id as it was. Three calls give two warnings, because the second
    // repeats a name already reported; a null caller is shown as <unknown>.
    EXPECT_FALSE(ZovLog::StringToCategoryOrWarn("NotACategoryX", id, "send_log"));
    EXPECT_EQ(id, kLogGeneral);
    EXPECT_FALSE(ZovLog::StringToCategoryOrWarn("NotACategoryX", id, "send_log"));
    EXPECT_FALSE(ZovLog::StringToCategoryOrWarn("NotACategoryY", id, nullptr));
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_THAT(m[0].text, HasSubstr("ZovLog::StringToCategoryOrWarn: unknown category "
                                     "'NotACategoryX' (caller=send_log) — add it to Zov "
                                     "Services.json"));
    EXPECT_THAT(m[1].text, HasSubstr("(caller=<unknown>)"));
    EXPECT_EQ(m[0].severity, eZovLog_Severity_Warn);
}

TEST_F(LogTest, ReferencesCountAndLastDestroyClosesTheGates)
{
    CreateWithBreadcrumbs();
    // The second Create only adds a reference, so it takes two Destroy calls to end the log.
    Create();
    EXPECT_TRUE(ZovLog::IsLineEnabled(kLogGeneral, kLogInfo));
    Destroy();
    EXPECT_TRUE(ZovLog::IsLineEnabled(kLogGeneral, kLogInfo));
    ZovLog::Printf(kLogGeneral, kLogInfo, "still running");
    EXPECT_EQ(Messages().size(), 1u);
    Destroy();
    // After the last release even Error must be refused, in each category row.
    for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id)
        ASSERT_FALSE(ZovLog::IsLineEnabled(ZovLog_Category(id), eZovLog_Severity_Error));
    EXPECT_FALSE(ZovLog::sConfiguredSeverities.AnyNonZero());
    // Without a log every producer does nothing.
    ZovLog::Printf(kLogGeneral, kLogInfo, "gone");
    ZovLog::PrintString(kLogGeneral, kLogInfo, "gone\ntoo");
    EXPECT_EQ(Messages().size(), 1u);
    // One release too many is reported and changes nothing.
    ZovLog::Destroy();
    EXPECT_EQ(ZovLog::Instance(), nullptr);
}

TEST_F(LogTest, ANewLogStartsFresh)
{
    CreateWithBreadcrumbs();
    ZovLog_Category runtime{};
    ASSERT_TRUE(ZovLog::Instance()->RegisterRuntimeCategory("FirstLife", runtime));
    Destroy();
    CreateWithBreadcrumbs();
    ZovLog_Category id{};
    // Runtime names end with their log, and numbering starts at 229 again.
    EXPECT_FALSE(ZovLog::StringToCategory("FirstLife", id));
    ASSERT_TRUE(ZovLog::Instance()->RegisterRuntimeCategory("SecondLife", runtime));
    EXPECT_EQ(runtime, 229u);
}

TEST_F(LogTest, CallbackThatLogsDoesNotDeadlockTheSyncWriter)
{
    Level(eZovLog_Category_All, eZovLog_SinkMask_Cloud, eZovLog_Severity_Debug);
    std::vector<std::string> seen;
    // Logs from inside the callback, but only on the first call; without that condition each
    // delivered line would produce another. The text is stored first, so the size is 1 exactly
    // once.
    ZovLog::SetCloudCallback([&](ZovLog_Category, ZovLog_Severity, const char* text) {
        seen.push_back(text);
        if (seen.size() == 1)
            ZovLog::Printf(kLogGeneral, kLogInfo, "from the callback");
    });
    Create();
    ZovLog::Printf(kLogGeneral, kLogInfo, "outer");
    ZovLog::Printf(kLogGeneral, kLogInfo, "next");
    // The nested line is delivered after the outer one and before the next.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_THAT(seen[0], HasSubstr("outer"));
    EXPECT_THAT(seen[1], HasSubstr("from the callback"));
    EXPECT_THAT(seen[2], HasSubstr("next"));
}

TEST_F(LogTest, TimerWithLineGateOnlyPrintsAndFilesASample)
{
    Level(eZovLog_Category_LaunchTime, eZovLog_SinkMask_Breadcrumb, kLogInfo);
    Create();
    {
        // The timer prints its title when it starts and the elapsed time when the block ends, so
        // the messages are read after the block. The id 255 shows up as ff in the statistics key,
        // not in the lines.
        ZovLog_Timer timer(eZovLog_Category_LaunchTime, kLogInfo, "Load", false, true, 255);
        EXPECT_TRUE(timer.IsActive());
    }
    auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(AfterStamp(m[0].text), "LaunchTime@info       Main            Load\n");
    EXPECT_TRUE(std::regex_search(m[1].text, std::regex(R"(Main            \(\+\d+\) Load\n$)")));
    std::map<std::string, ZovLog::TimerStats> stats;
    ZovLog::Instance()->GetStats("", stats);
    ASSERT_EQ(stats.count("Load(ff)"), 1u);
    EXPECT_EQ(stats["Load(ff)"].count, 1u);
}

TEST_F(LogTest, TimerGatesDecideWhatATimerDoes)
{
    // With only the timer sink open, timers collect samples but print no lines.
    Level(eZovLog_Category_Disks, eZovLog_SinkMask_Timer, kLogInfo);
    Create();
    {
        ZovLog_Timer closed(eZovLog_Category_Curl, kLogInfo, "Closed");
        EXPECT_FALSE(closed.IsActive());
        ZovLog_Timer samples(ZovLog_Timer::SamplesOnly{}, eZovLog_Category_Disks, kLogInfo, "Scan");
        EXPECT_TRUE(samples.IsActive());
        // Debug is more verbose than the Info level set for this category, so this timer stays
        // inactive, like the one whose category has no level at all.
        ZovLog_Timer quietTooVerbose(eZovLog_Category_Disks, eZovLog_Severity_Debug, "Verbose");
        EXPECT_FALSE(quietTooVerbose.IsActive());
    }
    ZovLog::Printf(kLogGeneral, kLogInfo, "drain"); // sync: drains the samples too
    std::map<std::string, ZovLog::TimerStats> stats;
    // False means that no samples were overwritten. Scan is the only key, since inactive timers
    // file nothing.
    EXPECT_FALSE(ZovLog::Instance()->GetStats("", stats));
    EXPECT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats.count("Scan"), 1u);
    EXPECT_TRUE(Messages().empty());
    ZovLog::Instance()->ResetTimers();
    // Cleared by hand, so that the check below sees only what the second query returns.
    stats.clear();
    ZovLog::Instance()->GetStats("", stats);
    EXPECT_TRUE(stats.empty());
}

} // namespace
