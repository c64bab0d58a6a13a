// The log's files: names with the date and time, the header block, rotation
// by size, clean-up by count and age, and continuing a file after a restart.
#include "LogEnvironmentStub.h"

#include <gmock/gmock.h>

#include <ctime>
#include <regex>
#include <utime.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kLogFilesGeneral = eZovLog_Category_General;
constexpr auto kLogFilesInfo = eZovLog_Severity_Info;
// 58 stars, 11 characters of title and 63 stars make 132 characters. Tests count this text to
// count headers, so it must match the log's own line exactly.
const std::string kBanner = std::string(58, '*') + " Zovra Log " + std::string(63, '*');

// The settings and old files have to be in place before Create, because that is when the log reads
// its configuration and cleans up the folder.
class LogFilesTest : public LogStubFixture {
protected:
    // The settings file with this "zovlog" member.
    void Configure(const std::string& zovlog) { WriteSettings("{\"zovlog\": " + zovlog + "}"); }

    // An old file in the logs folder, last changed at the given time.
    fs::path OldFile(const std::string& name, std::time_t modified)
    {
        // The logs folder must already exist; a test that removed it has to make it again first.
        const fs::path path = LogsFolder() / name;
        // The stream is a temporary, closed at the end of this statement. Were it still open
        // below, its late write would replace the modification time set by utime.
        std::ofstream(path) << "old\n";
        const utimbuf times{modified, modified};
        EXPECT_EQ(::utime(path.c_str(), &times), 0);
        return path;
    }

    std::vector<std::string> FileNames(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives names in no fixed order; sorting makes lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        // The search goes on one character after each hit, so overlapping hits count as well: "aa"
        // is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(LogFilesTest, NamesCarryTheDateAndTimeAndCountUpWithinOneSecond)
{
    // Two starts normally fall into one second; try again when they did not.
    std::string first, second;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // An empty folder makes the first name free of any counter, also after an attempt that did
        // not work out.
        fs::remove_all(LogsFolder());
        Level(kLogFilesGeneral, eZovLog_SinkMask_File,
              kLogFilesInfo); // the last release clears the levels
        Create();
        first = ZovLog::GetLogFilePath();
        Destroy();
        Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
        Create();
        second = ZovLog::GetLogFilePath();
        Destroy();
        // The counter "_1" adds two characters. Equal lengths mean the second start fell into a
        // later second and got a plain name of its own, so another attempt is made.
        if (second.size() == first.size() + 2)
            break;
    }
    std::smatch fields;
    const std::string name = fs::path(first).filename().string();
    // ASSERT, because the fields read below exist only after a match. Fields 1 and 3 are checked
    // as month and two-digit year.
    ASSERT_TRUE(std::regex_match(
        name, fields, std::regex(R"(LogTest_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)\.txt)")))
        << name;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900: for 2026 tm_year is 126, and 126 + 1900 - 2000
    // gives 26.
    EXPECT_EQ(std::stoi(fields[1]), local.tm_mon + 1);
    EXPECT_EQ(std::stoi(fields[3]), local.tm_year + 1900 - 2000);
    EXPECT_EQ(fs::path(first).parent_path(), LogsFolder());
    // Cutting four characters removes ".txt", so the counter is expected before the extension, not
    // after it.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_1.txt");
}

TEST_F(LogFilesTest, HeaderBlock)
{
    // A fixed load time and time zone, so the date line is known.
    const int64_t savedStart = ZovLogTimeBase::sStartLocalTime;
    const char* savedZone = std::getenv("TZ");
    // A copy, as setenv may invalidate the text getenv returned. The pointer is used afterwards
    // only to tell whether TZ was set at all.
    const std::string zone = savedZone ? savedZone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 14;
    when.tm_hour = 22;
    when.tm_min = 59;
    when.tm_sec = 8;
    // timegm reads the fields as UTC. Its seconds become microseconds, and the added 123456 shows
    // up as the fraction in the expected date line.
    ZovLogTimeBase::sStartLocalTime = int64_t(timegm(&when)) * 1000000 + 123456;

    Configure(R"({"categories_file": {"Cloud": "debug"}, "categories_timer": {"Cloud": "info"},
                 "cloud_custom_request_header": "X-Api: s3cret", "access_token": "tok"})");
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    // The password comes once as a separate argument and once behind an equals sign, since each
    // form has to be masked in its own way. The port shows that ordinary values stay readable.
    const char* argv[] = {"/opt/zovra/bin/LogTest.app", "--password", "hunter2",
                          "--password=hunter3",         "--port",     "4793"};
    ZovLog::Create(6, argv, eZovLog_Strategy_Sync, true);
    // The log is created directly here to pass several arguments, not through the fixture's
    // Create, so the fixture's count is raised by hand.
    ++mCreated;
    const std::string text = ReadFile(ZovLog::GetLogFilePath());

    // The load time and zone are put back before the checks, so the tests that follow get them
    // whatever the outcome here.
    ZovLogTimeBase::sStartLocalTime = savedStart;
    // An unset TZ and an empty one are different, so a variable that was not there is removed, not
    // set to nothing.
    if (savedZone)
        ::setenv("TZ", zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    const std::string settings = mEnvironment->mSettingsPath;
    // The labels are right-aligned so that their colons stand in column 21. General@info comes
    // from the level set in the test and Cloud@debug from the settings; timers have a list of
    // their own. The request header and the token keep their names and lose only their values.
    const std::string expected =
        "\n" + kBanner + "\n\n" +
        "               Build: LogTest 2.3.4.5 (Release built @ Dec 14 2026 10:00:00)\n"
        "                Date: 2026-Dec-14 22:59:08.123456 (UTC00:00:00)\n"
        "              System: Debian GNU/Linux 12 (bookworm) (x86_64, 8 CPUs, 16384 MB)\n"
        "                User: tester@testhost\n"
        "            Strategy: sync\n"
        "                Args: /opt/zovra/bin/LogTest.app\n"
        "                      --password\n"
        "                      ***\n"
        "                      --password=***\n"
        "                      --port\n"
        "                      4793\n"
        "              Config: " +
        settings +
        "\n"
        "                    {\n"
        "                        \"zovlog\": {\n"
        "                            \"categories_file\": {\n"
        "                                \"Cloud\": \"debug\"\n"
        "                            },\n"
        "                            \"categories_timer\": {\n"
        "                                \"Cloud\": \"info\"\n"
        "                            },\n"
        "                            \"cloud_custom_request_header\": \"***\",\n"
        "                            \"access_token\": \"***\"\n"
        "                        }\n"
        "                    }\n"
        "          Categories:\n"
        "                       General@info\n"
        "                         Cloud@debug\n"
        "\n"
        "              Timers:\n"
        "                         Cloud@info\n"
        "\n"
        "Time                     Category              Thread          Message\n" +
        std::string(142, '=') + "\n";
    EXPECT_EQ(text, expected);
    // The comparison above covers this already; these two lines name the leak directly when the
    // header's layout changes.
    EXPECT_THAT(text, Not(HasSubstr("hunter")));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
}

TEST_F(LogFilesTest, RotatesPastTheConfiguredSizeWithAHeaderInTheFileOnly)
{
    Configure(R"({"max_log_file_size_bytes": 4096, "categories_timer": {"Cloud": "info"}})");
    // Both sinks get the same lines, so the captured output can be set against the two files.
    Level(kLogFilesGeneral, eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout, kLogFilesInfo);
    ::testing::internal::CaptureStdout();
    // Capturing has begun by now, so the header written during the start is part of the captured
    // text.
    Create(eZovLog_Strategy_Sync, true, "/opt/zovra/bin/LogTest.app", false);
    const std::string first = ZovLog::GetLogFilePath();
    const std::string line(100, 'r');
    int written = 0;
    // The limit of 1000 lines ends the loop when no rotation happens; the ASSERT below then
    // reports it.
    while (ZovLog::GetLogFilePath() == first && written < 1000) {
        ZovLog::Printf(kLogFilesGeneral, kLogFilesInfo, "%04d %s", written, line.c_str());
        ++written;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string second = ZovLog::GetLogFilePath();
    ASSERT_NE(second, first);

    // The line that passed the limit is the last one of the first file.
    const uintmax_t size = fs::file_size(first);
    // The size is checked after a line is written, so the file may exceed the limit by part of one
    // line. A line here takes about 169 bytes: 63 for the columns, 105 of text and the line end,
    // well within the 300 allowed.
    EXPECT_GT(size, 4096u);
    EXPECT_LT(size, 4096u + 300u);
    const std::string old = ReadFile(first);
    // Builds the number of the last line with its leading zeros: with 25 lines written, 10000 + 24
    // is "10024", and dropping the first digit leaves "0024".
    EXPECT_THAT(old, HasSubstr(std::to_string(10000 + written - 1).substr(1) + " " + line));
    const std::string fresh = ReadFile(second);
    // Position 0 means the new file starts with the header and holds nothing of the old one.
    EXPECT_EQ(fresh.find("\n" + kBanner), 0u);
    EXPECT_THAT(fresh, HasSubstr("General@info\n"));
    EXPECT_THAT(fresh, HasSubstr("Timers:"));
    // Standard output saw the first header, the lines and the timer list of
    // the rotation, but no second header.
    EXPECT_EQ(Count(out, kBanner), 1u);
    EXPECT_EQ(Count(out, "Timers:"), 2u);
    EXPECT_THAT(out, HasSubstr(line));
}

TEST_F(LogFilesTest, CleanUpLeavesTheConfiguredCount)
{
    // The new file counts towards the three, so of the old ones just the two changed last may
    // stay.
    Configure(R"({"max_log_files": 3})");
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    const std::time_t base = 1750000000; // June 2025
    // Each file is a minute younger than the one before, which makes 04 and 05 the ones to stay.
    for (int i = 0; i < 5; ++i)
        OldFile("LogTest_01_0" + std::to_string(i + 1) + "_25_10_00_00.txt", base + i * 60);
    // Names start with the month, so in text order this one would come after the 2025 files and
    // look newest. It must go all the same.
    const fs::path ancient = OldFile("LogTest_05_10_21_10_00_00.txt", 1620640000); // May 2021
    // Older than all the others but not the program's: this has another name, and the next lacks
    // the date part.
    OldFile("OtherApp_01_01_25_10_00_00.txt", 1600000000);
    OldFile("LogTest.log", 1600000000);
    Create();
    const std::string fresh = fs::path(ZovLog::GetLogFilePath()).filename().string();
    EXPECT_EQ(FileNames(LogsFolder()),
              (std::vector<std::string>{"LogTest.log", "LogTest_01_04_25_10_00_00.txt",
                                        "LogTest_01_05_25_10_00_00.txt", fresh,
                                        "OtherApp_01_01_25_10_00_00.txt"}));
    EXPECT_FALSE(fs::exists(ancient));
}

TEST_F(LogFilesTest, CleanUpRemovesFilesOlderThanMid2021BelowTheCount)
{
    // No count is configured and two files are far below the default of 32, so a deletion here can
    // come only from the age rule.
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    const fs::path may2021 = OldFile("LogTest_05_20_21_10_00_00.txt", 1621500000);
    const fs::path july2021 = OldFile("LogTest_07_20_21_10_00_00.txt", 1626800000);
    Create();
    EXPECT_FALSE(fs::exists(may2021));
    EXPECT_TRUE(fs::exists(july2021));
}

TEST_F(LogFilesTest, CleanUpNeverTouchesFilesOfAnotherName)
{
    // A configured file name differs from the program's: its files stay.
    Configure(R"({"max_log_files": 1, "log_file_name": "Custom"})");
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    // With a count of 1 this file would have to go if the clean-up worked on the configured name.
    const fs::path custom = OldFile("Custom_01_01_25_10_00_00.txt", 1750000000);
    Create();
    EXPECT_TRUE(fs::exists(custom));
    EXPECT_THAT(ZovLog::GetLogFilePath(), HasSubstr("/Custom_"));
    Destroy();
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    Create();
    // The old file and one from each of the two starts: the count of 1 is not applied to this name
    // even for files the log wrote itself.
    EXPECT_EQ(FileNames(LogsFolder()).size(), 3u);
}

// Program names are compared as text: characters that mean something in a
// pattern neither break the clean-up nor widen it to other programs' files.
TEST_F(LogFilesTest, CleanUpTakesTheProgramNameLiterally)
{
    // Read as patterns, the first name would be an error because of its open parenthesis, the
    // second would match "ZovxHelperrr" and the third would match "Z".
    struct Case {
        const char* program;
        const char* own;   // an old file of the program: deleted (max_log_files 1)
        const char* other; // a file of another program: kept
    } cases[] = {
        {"/opt/zovra/Zov(Helper", "Zov(Helper_01_01_25_10_00_00.txt", "ZovHelper_01_01_25.txt"},
        {"/opt/zovra/Zov.Helper+.app", "Zov.Helper+_01_01_25_10_00_00.txt",
         "ZovxHelperrr_01_01_25.txt"},
        {"/opt/zovra/[Zov]*", "[Zov]*_01_01_25_10_00_00.txt", "Z_01_01_25.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        fs::remove_all(LogsFolder());
        // OldFile writes straight into this folder, before the log has had a chance to create it.
        fs::create_directories(LogsFolder());
        // Set before Configure, so that the settings are written for the program about to start.
        // stem() drops ".app": "Zov.Helper+.app" becomes "Zov.Helper+".
        mEnvironment->mSettingsApp = fs::path(c.program).stem().string();
        Configure(R"({"max_log_files": 1})");
        Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
        const fs::path own = OldFile(c.own, 1750000000);
        const fs::path other = OldFile(c.other, 1750000000);
        Create(eZovLog_Strategy_Sync, true, c.program);
        // Writing a line after the clean-up shows that the log still works with such a name.
        ZovLog::Printf(kLogFilesGeneral, kLogFilesInfo, "written");
        EXPECT_THAT(ReadFile(ZovLog::GetLogFilePath()), HasSubstr("written"));
        Destroy();
        EXPECT_FALSE(fs::exists(own));
        EXPECT_TRUE(fs::exists(other));
    }
}

TEST_F(LogFilesTest, RestartWithOverridesContinuesTheFileWithoutAHeader)
{
    // A small limit, so the loop at the end reaches a rotation after a few dozen lines.
    Configure(R"({"max_log_file_size_bytes": 8192})");
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    Create();
    const std::string path = ZovLog::GetLogFilePath();
    ZovLog::Printf(kLogFilesGeneral, kLogFilesInfo, "before the restart");

    ZovLog::SetCategorySeverityOverride(eZovLog_Category_Cloud, eZovLog_SinkMask_File,
                                        eZovLog_Severity_Debug);
    // The override for Cloud is set on a running log; this restart puts it into force while
    // keeping the file, as the Cloud line read back below shows.
    ZovLog::Instance()->RestartWithOverrides();
    EXPECT_EQ(ZovLog::GetLogFilePath(), path);
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Debug, "after the restart");
    const std::string text = ReadFile(path);
    EXPECT_EQ(Count(text, kBanner), 1u);
    EXPECT_LT(text.find("before the restart"), text.find("after the restart"));

    // An ordinary restart, and the next rotation, start new files with headers.
    ZovLog::Instance()->ReloadConfig();
    const std::string reloaded = ZovLog::GetLogFilePath();
    EXPECT_NE(reloaded, path);
    EXPECT_EQ(Count(ReadFile(reloaded), kBanner), 1u);
    // This continues the reloaded file without a header. The rotation after it must write one
    // again, so leaving out the header may hold only for the continued file and not stick.
    ZovLog::Instance()->RestartWithOverrides();
    const std::string line(200, 'k');
    while (ZovLog::GetLogFilePath() == reloaded)
        ZovLog::Printf(kLogFilesGeneral, kLogFilesInfo, "%s", line.c_str());
    EXPECT_EQ(ReadFile(ZovLog::GetLogFilePath()).find("\n" + kBanner), 0u);
}

TEST_F(LogFilesTest, ARestartWithoutAFileLevelLeavesNothingToContinue)
{
    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    Create();
    const std::string path = ZovLog::GetLogFilePath();
    // Level only adds to what is configured, so the file level set at the top has to be cleared or
    // the file sink would stay on.
    ZovLog::sConfiguredSeverities = {};
    Level(kLogFilesGeneral, eZovLog_SinkMask_Breadcrumb, kLogFilesInfo);
    ZovLog::Instance()->RestartWithOverrides();
    // With no category going to the file sink there is no current file, and the old path must not
    // be remembered.
    EXPECT_EQ(ZovLog::GetLogFilePath(), "");

    Level(kLogFilesGeneral, eZovLog_SinkMask_File, kLogFilesInfo);
    ZovLog::Instance()->ReloadConfig();
    const std::string fresh = ZovLog::GetLogFilePath();
    EXPECT_NE(fresh, path);
    EXPECT_EQ(Count(ReadFile(fresh), kBanner), 1u);
    // The old file still has its single header: the later start neither continued it nor wrote to
    // it.
    EXPECT_EQ(Count(ReadFile(path), kBanner), 1u);
}

TEST_F(LogFilesTest, NoFileWithoutAUsableFolder)
{
    // An ordinary file stands where a folder is needed, so "logs" below it cannot be created.
    const fs::path blocker = mHome.Path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    for (const std::string& dir : {std::string(), (blocker / "logs").string()}) {
        SCOPED_TRACE(dir);
        // Set in each pass, as Destroy clears the levels. The breadcrumb sink is what fills
        // Messages.
        Level(kLogFilesGeneral, eZovLog_SinkMask_File | eZovLog_SinkMask_Breadcrumb, kLogFilesInfo);
        Configure("{\"log_file_dir\": \"" + dir + "\"}");
        Create();
        EXPECT_EQ(ZovLog::GetLogFilePath(), "");
        ZovLog::Printf(kLogFilesGeneral, kLogFilesInfo, "still to the other sinks");
        // The missing file costs only the file sink; the line arrives at the breadcrumb sink
        // exactly once.
        EXPECT_EQ(Messages().size(), 1u);
        Destroy();
        // Without this the second pass would count the first one's message too.
        mMessages.clear();
    }
}

} // namespace
