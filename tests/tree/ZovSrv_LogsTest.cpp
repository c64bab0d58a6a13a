// The logs object: "settings", get_log over the files of the log folder,
// send_log and set_severity.

#include "TreeTestSupport.h"

#include "foundation/log/ZovLog.h"
#include "runtime/NamedDaemon.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_Logs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace treetest;

namespace {

namespace fs = std::filesystem;

// Starts no log of its own. Tests that need one create a LogCapture, and WithoutALog depends on
// there being none.
class LogsTest : public TreeTest {
protected:
    // The daemon is made current because get_log falls back to its name when the request gives
    // none.
    void SetUp() override
    {
        TreeTest::SetUp();
        ZovDaemon::SetCurrent(mDaemon);
        mLogs->Initialize();
    }
    // The current daemon is shared state outside the fixture, so it is cleared here and does not
    // carry over into the next test.
    void TearDown() override { ZovDaemon::SetCurrent(nullptr); }

    // {error key or "ok", result}
    std::pair<std::string, std::string> Run(const char* command, const std::string& parameters)
    {
        // Looks the command up by name and executes it directly, without a request or a server. A
        // null error from Execute means success and is shown as "ok".
        ZovSrv_Command* found = mLogs->FindCommand(command);
        EXPECT_NE(found, nullptr) << command;
        // The expectation above does not end the function, so this guards the call below.
        // "missing" differs from all results the tests expect, which makes the caller fail as
        // well.
        if (!found)
            return {"missing", ""};
        ZovJsonDocument result;
        const char* error = found->Execute(mLogs.get(), *Parse(parameters), result);
        return {error ? error : "ok", Json(result)};
    }

    std::shared_ptr<NamedDaemon> mDaemon = std::make_shared<NamedDaemon>("zovlogtest");
    std::shared_ptr<ZovSrv_Logs> mLogs = Make<ZovSrv_Logs>();
};

// A log folder holding log files of the test daemon and of others, written
// at different times.
class GetLogTest : public LogsTest {
protected:
    // The member mLog is constructed before SetUp runs, so a log is already there when its folder
    // is asked for.
    void SetUp() override
    {
        LogsTest::SetUp();
        char buffer[1024] = {};
        // The buffer is zeroed first, so if no path is written the folder name is empty and the
        // assertion stops the test before any file is created.
        ZovLog::CopyLogFolderPath(buffer, sizeof(buffer));
        mFolder = buffer;
        ASSERT_FALSE(mFolder.empty());
        fs::create_directories(mFolder);
        std::string ten;
        for (int i = 1; i <= 10; ++i)
            ten += "line " + std::to_string(i) + "\n";
        // The ages give the order from newest to oldest: the other daemon's file, the .log file,
        // "new", "old". This file has no line feed at its end, which
        // IndexChoosesAmongTheMatchingFiles uses.
        Write("zovlogtest_old.txt", "old 1\nold 2\nold 3", 3);
        Write("zovlogtest_new.txt", ten, 2);
        Write("zovlogtest_newer.log", "not a text log\n", 1);
        Write("zovlogtestd_other.txt", "other daemon\n", 0);
        // A folder whose name fits both the prefix and the extension. It must not count as a log
        // file, or every index in the tests would shift.
        fs::create_directories(mFolder / "zovlogtest_folder.txt");
    }

    // The stream is a temporary, so the file is closed before its time is set. A later flush would
    // replace the time with the present one and spoil the order by age.
    void Write(const std::string& name, const std::string& text, int hoursAgo)
    {
        const fs::path path = mFolder / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    }

    std::string Lines(int from, int to)
    {
        std::string out;
        for (int i = from; i <= to; ++i)
            out += std::string(out.empty() ? "" : ",") + "\"line " + std::to_string(i) + "\"";
        return "[" + out + "]";
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    fs::path mFolder;
};

} // namespace

// With the name "zovlogtest_" the underscore shuts out the other daemon's file, the .log file has
// the wrong extension, and the folder is no file. Of the two left, "new" is two hours old and
// "old" three, so "new" is chosen.
TEST_F(GetLogTest, NewestFileOfTheDaemonByDefault)
{
    // "zovlogtestd_other.txt" is newest and matches the prefix too.
    const auto [error, result] = Run("get_log", "{\"name\": \"zovlogtest_\"}");
    EXPECT_EQ(error, "ok");
    EXPECT_EQ(result, "{\"name\":\"zovlogtest_new.txt\",\"data\":" + Lines(1, 10) + "}");

    EXPECT_EQ(Run("get_log", "{}").second,
              "{\"name\":\"zovlogtestd_other.txt\",\"data\":[\"other daemon\"]}")
        << "the daemon's name is a prefix of the other log's";
    // Parameters that are JSON null count as an empty object.
    EXPECT_EQ(Run("get_log", "null").second, Run("get_log", "{}").second);
}

TEST_F(GetLogTest, CountKeepsTheLastLines)
{
    const struct {
        const char* count;
        std::string data;
    } cases[] = {
        {"3", Lines(8, 10)},  {"1", Lines(10, 10)},    {"9", Lines(2, 10)},
        {"10", Lines(1, 10)}, {"11", Lines(1, 10)},    {"0", Lines(1, 10)},
        {"-1", "[]"},         {"\"3\"", Lines(1, 10)}, {"2.5", Lines(1, 10)},
    };
    for (const auto& c : cases) {
        const auto [error, result] =
            Run("get_log", std::string("{\"name\": \"zovlogtest_\", \"count\": ") + c.count + "}");
        EXPECT_EQ(error, "ok") << c.count;
        EXPECT_EQ(result, "{\"name\":\"zovlogtest_new.txt\",\"data\":" + c.data + "}") << c.count;
    }
}

// Two files match and are numbered from the newest: 0 is "new", 1 is "old". An index outside this
// range is an error, while one of the wrong type, such as the text "1", is read as 0.
TEST_F(GetLogTest, IndexChoosesAmongTheMatchingFiles)
{
    const struct {
        const char* index;
        const char* answer;
    } cases[] = {
        {"0", "zovlogtest_new.txt"},
        {"1", "zovlogtest_old.txt"},
        {"\"1\"", "zovlogtest_new.txt"},
        {"2", "zovsrv.invalid_value"},
        {"-1", "zovsrv.invalid_value"},
        {"4294967296", "zovlogtest_new.txt"}, // not a 32-bit integer: 0
    };
    for (const auto& c : cases) {
        const auto [error, result] =
            Run("get_log", std::string("{\"name\": \"zovlogtest_\", \"index\": ") + c.index + "}");
        // The answer column holds a file name for the cases that succeed and an error key for the
        // others.
        if (error == "ok")
            EXPECT_NE(result.find(c.answer), std::string::npos) << c.index << ": " << result;
        else
            EXPECT_EQ(error, c.answer) << c.index;
    }
    // The file without a last line feed keeps its last line.
    EXPECT_EQ(Run("get_log", "{\"name\": \"zovlogtest_o\"}").second,
              "{\"name\":\"zovlogtest_old.txt\",\"data\":[\"old 1\",\"old 2\",\"old 3\"]}");
    // A name that matches no file gives the same error as an index beyond the last file.
    EXPECT_EQ(Run("get_log", "{\"name\": \"nobody\"}").first, "zovsrv.invalid_value");
}

TEST_F(GetLogTest, NoNameOrNoFolder)
{
    // Without a current daemon there is no name to fall back on. The number 5 is not taken as a
    // name and fails in the same way, while a name given as text still works.
    ZovDaemon::SetCurrent(nullptr);
    EXPECT_EQ(Run("get_log", "{}").first, "zovsrv.invalid_value");
    EXPECT_EQ(Run("get_log", "{\"name\": 5}").first, "zovsrv.invalid_value");
    EXPECT_EQ(Run("get_log", "{\"name\": \"zovlogtest_\"}").first, "ok");

    fs::remove_all(mFolder);
    EXPECT_EQ(Run("get_log", "{\"name\": \"zovlogtest_\"}").first, "zovsrv.invalid_object");
    // The path now exists but cannot be listed as a folder. The command has to answer with the
    // same error as for a missing folder.
    std::ofstream(mFolder) << "a file where the folder was";
    EXPECT_EQ(Run("get_log", "{\"name\": \"zovlogtest_\"}").first, "zovsrv.invalid_object");
}

// No LogCapture is made here. Sending a message still succeeds, while reading a log and changing a
// severity are refused.
TEST_F(LogsTest, WithoutALog)
{
    EXPECT_EQ(Run("get_log", "{}").first, "zovsrv.invalid_object");
    EXPECT_EQ(Run("send_log", R"({"category":"General","severity":"warn","message":"x"})").first,
              "ok");
    EXPECT_EQ(
        Run("set_severity", R"({"category":"General","severity":"debug","destination":"file"})")
            .first,
        "zovsrv.invalid_property")
        << "no category is known without a log";
    ZovJsonDocument settings;
    // A new document is already null, so it is given another value first. Only then does the check
    // below show that the call really wrote null.
    settings.SetInt(1);
    EXPECT_TRUE(mLogs->GetPropertyValue("settings", settings, settings.GetAllocator()));
    EXPECT_TRUE(settings.IsNull());
    EXPECT_EQ(mLogs->SetPropertyValue("settings", *Parse("{}")), nullptr);
}

TEST_F(LogsTest, SettingsAndCommands)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    std::vector<std::string> names;
    mLogs->GetPropertyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "settings"}));
    EXPECT_FALSE(mLogs->IsPropertyReadOnly("settings"));
    EXPECT_EQ(mLogs->GetName(), "logs");
    std::vector<std::string> commands;
    // The commands come out sorted by name, which the expected list relies on.
    for (const auto& entry : mLogs->GetCommands())
        commands.push_back(entry.first);
    EXPECT_EQ(commands, (std::vector<std::string>{"get_log", "print_timers", "reload_config",
                                                  "reset_timers", "send_log", "set_severity"}));

    // Only one setting is given, and "log_file_dir" is still there when the settings are read
    // back, so a partial object does not drop the others.
    EXPECT_EQ(mLogs->SetPropertyValue("settings", *Parse(R"({"max_log_files": 3})")), nullptr);
    ZovJsonDocument settings;
    ASSERT_TRUE(mLogs->GetPropertyValue("settings", settings, settings.GetAllocator()));
    ASSERT_TRUE(settings.IsObject());
    EXPECT_EQ(Json(settings["max_log_files"]), "3");
    EXPECT_TRUE(settings.HasMember("log_file_dir"));
}

TEST_F(LogsTest, SetSeverityKeepsTheLogFileAndItsHistory)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // A log that writes a file, as the service's does.
    ZovLog::SetCategorySeverity(eZovLog_Category_All, 1u << eZovLog_Sink_File,
                                eZovLog_Severity_Warn);
    // After the reload the log has a file, and its path and folder are what the later checks
    // compare with.
    ZovLog::Instance()->ReloadConfig();
    const std::string file = ZovLog::GetLogFilePath();
    ASSERT_FALSE(file.empty());
    const fs::path folder = fs::path(file).parent_path();
    // A directory listing has no fixed order, so the names are sorted to make two listings
    // comparable.
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = files();
    // The number falls inside the quoted category, so each round uses a different unknown name,
    // NoSuchCategory0 to NoSuchCategory31. If a call restarted the log, failed or not, the file
    // path or the list of files would change.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(Run("set_severity", R"({"category":"NoSuchCategory)" + std::to_string(i) +
                                          R"(","severity":"debug","destination":"file"})")
                      .first,
                  "zovsrv.invalid_property");
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(
            Run("set_severity", R"({"category":"Cloud","severity":"info","destination":"file"})")
                .first,
            "ok");
    EXPECT_EQ(ZovLog::GetLogFilePath(), file) << "the log goes on in the same file";
    EXPECT_EQ(files(), before) << "no file was started or removed";
    // The new level holds at once.
    EXPECT_TRUE(ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info));
}

// Both messages are written, but the unknown category is reported only for the first of the two
// calls, hence the counts 2 and 1.
TEST_F(LogsTest, SendLogWritesUnderGeneralForAnUnknownCategory)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            Run("send_log", R"({"category":"NoSuchCategory","severity":"warn","message":"hello"})")
                .first,
            "ok");
    EXPECT_EQ(log.Count("hello"), 2);
    EXPECT_EQ(log.Count("unknown category 'NoSuchCategory' (caller=send_log)"), 1);

    EXPECT_EQ(Run("send_log", R"({"category":"cloud","severity":"info","message":{"a":1}})").first,
              "ok");
    EXPECT_TRUE(log.Contains("{\n    \"a\": 1\n}")) << "an object goes as indented JSON";
    EXPECT_EQ(log.Count("unknown category"), 1) << "names are found whatever their case";

    // A message that is neither text nor an object is empty text.
    EXPECT_EQ(Run("send_log", R"({"severity":"error","message":[1]})").first, "ok");
}

TEST_F(LogsTest, SetSeverityChecksEveryEntryBeforeItAppliesAny)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // A reference to the live table, so each Get below sees the effect of the latest command. Zero
    // means that no level is set for that pair of category and sink.
    const auto& table = ZovLog::sOverrideSeverities;
    // Only the middle entry is wrong. The first shows that nothing is applied ahead of the check,
    // and the third that nothing is applied past it.
    const auto [error, result] = Run("set_severity", R"([
        {"category":"General","severity":"debug","destination":["file","stdout"]},
        {"category":"NoSuchCategory","severity":"debug","destination":["file"]},
        {"category":"Cloud","severity":"debug","destination":["file"]}])");
    EXPECT_EQ(error, "zovsrv.invalid_property");
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_File), 0)
        << "an entry before the failing one is not applied either";
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_Stdout), 0);
    EXPECT_EQ(table.Get(eZovLog_Category_Cloud, eZovLog_Sink_File), 0);
    // The first entry of the refused list succeeds on its own, so its earlier refusal was due to
    // its neighbour.
    EXPECT_EQ(Run("set_severity", R"([
        {"category":"General","severity":"debug","destination":["file","stdout"]}])")
                  .first,
              "ok");
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_File), eZovLog_Severity_Debug);
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_Stdout), eZovLog_Severity_Debug);
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_Breadcrumb), 0);

    // One entry without an array, a single destination as text.
    EXPECT_EQ(Run("set_severity", R"({"category":"cloud","severity":"INFO","destination":"timer"})")
                  .first,
              "ok");
    EXPECT_EQ(table.Get(eZovLog_Category_Cloud, eZovLog_Sink_Timer), eZovLog_Severity_Info);
    // "warning" is not a severity name: level 0.
    EXPECT_EQ(Run("set_severity",
                  R"([{"category":"General","severity":"warning","destination":["stdout"]}])")
                  .first,
              "ok");
    // The unknown severity succeeds and resets the stdout level set above. The file level stays,
    // because only the named destination is touched.
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_Stdout), 0);
    EXPECT_EQ(table.Get(eZovLog_Category_General, eZovLog_Sink_File), eZovLog_Severity_Debug);

    // Covers no entries at all, a missing category, a missing or empty destination list, one
    // unknown destination after a good one, and a destination that is not text.
    const char* failing[] = {
        "null",
        "[]",
        R"({"severity":"debug","destination":["file"]})",
        R"({"category":"General","severity":"debug"})",
        R"({"category":"General","severity":"debug","destination":[]})",
        R"({"category":"General","severity":"debug","destination":["file","nowhere"]})",
        R"({"category":"General","severity":"debug","destination":[7]})",
    };
    for (const char* parameters : failing)
        EXPECT_EQ(Run("set_severity", parameters).first, "zovsrv.invalid_property") << parameters;

    // Lists longer than any configuration are refused before any entry runs.
    std::string many = "[";
    // Every entry is valid by itself, so the refusal comes from the number of entries alone. Its
    // key is also different: invalid_value, not the invalid_property of a bad entry.
    for (int i = 0; i < 257; ++i)
        many += std::string(i ? "," : "") +
                R"({"category":"Cloud","severity":"debug","destination":["file"]})";
    many += "]";
    EXPECT_EQ(Run("set_severity", many).first, "zovsrv.invalid_value");
    EXPECT_EQ(table.Get(eZovLog_Category_Cloud, eZovLog_Sink_File), 0);
    // The text is left open after the destinations. The call below closes the list, the entry and
    // the outer array with "]}]".
    std::string sinks = R"({"category":"Cloud","severity":"debug","destination":[)";
    for (int i = 0; i < 17; ++i)
        sinks += std::string(i ? "," : "") + "\"file\"";
    EXPECT_EQ(Run("set_severity", "[" + sinks + "]}]").first, "zovsrv.invalid_value");

    // The log runs again afterwards.
    log.Clear();
    EXPECT_EQ(
        Run("send_log", R"({"category":"General","severity":"error","message":"after"})").first,
        "ok");
    EXPECT_TRUE(log.Contains("after"));
}
