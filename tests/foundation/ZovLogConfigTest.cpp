// The log's configuration: parsing the "zovlog" object, loading it from the
// settings file or a run-time replacement, and writing it back.
#include "LogEnvironmentStub.h"

#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kGeneral = eZovLog_Category_General;
constexpr auto kCloud = eZovLog_Category_Cloud;
constexpr auto kInfo = eZovLog_Severity_Info;

// The tests that start a log set levels and write settings before Create, since Create is where
// both are taken up. Changes after that go through SetRuntimeConfig.
class LogConfigTest : public LogStubFixture {
protected:
    // A log that only feeds the breadcrumb sink, for its category names.
    void CreateQuiet()
    {
        // These are levels of the running log and stay apart from those of a parsed configuration:
        // the case for General's breadcrumb sink still expects 0 in mLevels although debug is set
        // here.
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        Create();
    }

    // Needs a running log when the JSON names categories, because names are matched against that
    // log's list. The checks are EXPECT, not ASSERT, as ASSERT can't be used in a function that
    // returns a value; after a failure the configuration is still returned.
    static ZovLogConfigFile Parsed(const std::string& json)
    {
        ZovJsonDocument document;
        EXPECT_TRUE(ZovVar::ParseJSON(document, json)) << json;
        // The starting values are neither zero nor empty on purpose for the callers: a 0 found in
        // mMaxLogFiles later was written by Parse, as the field began at 32.
        ZovLogConfigFile config(32, 16777216, "LogTest");
        EXPECT_TRUE(config.Parse(document));
        return config;
    }

    // Asks the running log, so it may be called only after Create. It shows what is in force once
    // settings and preset levels are combined, whereas mLevels holds just what one configuration
    // said.
    int32_t EffectiveLevel(ZovLog_Category category, ZovLog_Sink sink)
    {
        return ZovLog::Instance()->EffectiveSeverities().Get(category, sink);
    }
};

TEST_F(LogConfigTest, CategoryMembersApplyInOrder)
{
    // Without a log no name is known and the levels would land in mPendingCategories, leaving
    // mLevels at 0 for all the cases.
    CreateQuiet();
    // The cases fix how members combine. "categories" reaches the file and stdout sinks but not
    // breadcrumb. The release member gives 5 even though "categories_file" follows it in the text
    // with info. A "none" does not lower the 3 that "categories" gave. Names and levels ignore
    // case, and a level given as the number 3 is not taken.
    struct Case {
        const char* json;
        ZovLog_Category category;
        ZovLog_Sink sink;
        // Levels as numbers: none is 0, error 1, warn 2, info 3 and debug 5.
        int32_t level;
    } cases[] = {
        {R"({"categories": {"General": "debug"}})", kGeneral, eZovLog_Sink_File, 5},
        {R"({"categories": {"General": "debug"}})", kGeneral, eZovLog_Sink_Stdout, 5},
        {R"({"categories": {"General": "debug"}})", kGeneral, eZovLog_Sink_Breadcrumb, 0},
        {R"({"categories_release_file": {"Cloud": "debug"}, "categories_file": {"Cloud": "info"}})",
         kCloud, eZovLog_Sink_File, 5},
        {R"({"categories": {"Cloud": "info"}, "categories_file": {"Cloud": "none"}})", kCloud,
         eZovLog_Sink_File, 3},
        {R"({"categories_file": {"cloud": "INFO"}})", kCloud, eZovLog_Sink_File, 3},
        {R"({"categories_file": {"Cloud": 3}})", kCloud, eZovLog_Sink_File, 0},
        {R"({"categories_cloud": {"Cloud": "warn"}})", kCloud, eZovLog_Sink_Cloud, 2},
        {R"({"categories_release_timer": {"Cloud": "error"}})", kCloud, eZovLog_Sink_Timer, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Each case is parsed into a configuration of its own, so no level carries over from the
        // case before.
        EXPECT_EQ(Parsed(c.json).mLevels.Get(c.category, c.sink), c.level);
    }
}

TEST_F(LogConfigTest, ScalarMembersAndTheirWrongTypes)
{
    CreateQuiet();
    ZovLogConfigFile config = Parsed(R"({"max_log_files": 5, "max_log_file_size_bytes": 4096,
        "log_file_dir": "/var/tmp/x", "log_file_name": "Name", "strategy": "async_signal"})");
    EXPECT_EQ(config.mMaxLogFiles, 5);
    EXPECT_EQ(config.mMaxLogFileSize, 4096u);
    EXPECT_EQ(config.mLogFileDir, "/var/tmp/x");
    EXPECT_EQ(config.mLogFileName, "Name");
    EXPECT_TRUE(config.mHasStrategy);
    EXPECT_EQ(config.mStrategy, eZovLog_Strategy_AsyncSignal);

    // A member of the wrong type does not keep the starting value; it ends as zero or empty. The
    // text "5" turns the 32 set in Parsed into 0, and null turns the name "LogTest" into an empty
    // one.
    config = Parsed(R"({"max_log_files": "5", "max_log_file_size_bytes": 1.5,
        "log_file_dir": 7, "log_file_name": null})");
    EXPECT_EQ(config.mMaxLogFiles, 0);
    EXPECT_EQ(config.mMaxLogFileSize, 0u);
    EXPECT_EQ(config.mLogFileDir, "");
    EXPECT_EQ(config.mLogFileName, "");

    // Strategy texts are exact; any other value is reported and ignored.
    for (const char* json : {R"({"strategy": "Sync"})", R"({"strategy": 2})"}) {
        SCOPED_TRACE(json);
        // Must exist before Parse runs, or the report would not be recorded.
        zovtest::AssertRecorder asserts;
        // Parsed also expects Parse to return true, so a bad strategy is reported without making
        // the rest of the configuration fail.
        config = Parsed(json);
        EXPECT_TRUE(asserts.SawOnly("false", "Parse"));
        EXPECT_FALSE(config.mHasStrategy);
    }

    ZovJsonDocument notAnObject;
    // An array is valid JSON, so reading succeeds here and the refusal below comes from Parse
    // itself.
    ASSERT_TRUE(ZovVar::ParseJSON(notAnObject, "[1]"));
    ZovLogConfigFile untouched(7, 99, "Keep");
    EXPECT_FALSE(untouched.Parse(notAnObject));
    // A refused document leaves the fields alone, unlike a wrong-typed member, which resets its
    // own field.
    EXPECT_EQ(untouched.mMaxLogFiles, 7);
}

TEST_F(LogConfigTest, NamesTheLogDoesNotKnowWaitInPending)
{
    // Without a log every name is unknown; the stem is the daemon's name.
    mEnvironment->mDaemonName = "Zov Cloud Helper";
    // The default constructor takes the file name from the environment, so the daemon's name has
    // to be set first.
    ZovLogConfigFile config;
    EXPECT_EQ(config.mLogFileName, "Zov Cloud Helper");
    EXPECT_EQ(config.mMaxLogFiles, 32);
    ZovJsonDocument document;
    ASSERT_TRUE(ZovVar::ParseJSON(document, R"({"categories": {"General": "info"},
        "categories_cloud": {"General": "none", "Later": "debug"}})"));
    // Unknown names are no error: Parse succeeds and keeps their levels by name and sink.
    ASSERT_TRUE(config.Parse(document));
    ASSERT_EQ(config.mPendingCategories.size(), 2u);
    // Both members add to one entry: "categories" gives the file and stdout sinks 3, while
    // "categories_cloud" with "none" leaves the cloud sink at 0.
    const auto& general = config.mPendingCategories["General"];
    EXPECT_EQ(general[eZovLog_Sink_File], 3);
    EXPECT_EQ(general[eZovLog_Sink_Stdout], 3);
    EXPECT_EQ(general[eZovLog_Sink_Cloud], 0);
    EXPECT_EQ(config.mPendingCategories["Later"][eZovLog_Sink_Cloud], 5);
    // Pending levels are not mixed into mLevels, which stays zero throughout.
    EXPECT_FALSE(config.mLevels.AnyNonZero());
}

TEST_F(LogConfigTest, SettingsFileConfiguresTheLogAtStart)
{
    WriteSettings(R"({"zovlog": {"strategy": "async_signal", "max_log_files": 4,
        "categories_file": {"General": "info", "PluginFarm": "debug"}}})");
    // Create asks for sync but the settings say async_signal; the settings win.
    Create(eZovLog_Strategy_Sync);
    EXPECT_EQ(ZovLog::Instance()->GetStrategy(), eZovLog_Strategy_AsyncSignal);
    ZovLog_Category farm{};
    // The settings alone introduced this name. It is found in lower case too, so the lookup
    // ignores case, and it carries its own level like a built-in category.
    ASSERT_TRUE(ZovLog::StringToCategory("pluginfarm", farm));
    EXPECT_EQ(farm, 229u);
    EXPECT_EQ(EffectiveLevel(farm, eZovLog_Sink_File), 5);
    EXPECT_EQ(EffectiveLevel(kGeneral, eZovLog_Sink_File), 3);
    EXPECT_FALSE(ZovLog::GetLogFilePath().empty());
}

TEST_F(LogConfigTest, UnreadableSettingsLeaveTheDefaults)
{
    WriteSettings(R"({"zovlog": {"categories_file": {"General": "info"}})"); // one brace short
    // The file sink needs a level set here: the broken settings supply none, and without a file
    // there would be no place to look for the notice.
    Level(kGeneral, eZovLog_SinkMask_File | eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Warn);
    Create();
    // Still warn (2), not the info (3) that stands in the broken text: nothing of it is applied in
    // part.
    EXPECT_EQ(EffectiveLevel(kGeneral, eZovLog_Sink_File), 2);
    const std::string text = ReadFile(ZovLog::GetLogFilePath());
    EXPECT_THAT(text, HasSubstr("could not be read, the log keeps its defaults"));
    EXPECT_THAT(text, Not(HasSubstr("Config:")));
}

TEST_F(LogConfigTest, GetConfigWritesTheConfigurationsLevels)
{
    WriteSettings(R"({"zovlog": {"max_log_files": 9, "categories_file": {"General": "info"}}})");
    Create();
    ZovJsonDocument out;
    ZovLog::GetConfig(out, out.GetAllocator());
    ASSERT_TRUE(out.IsObject());
    EXPECT_EQ(ZovVar::ToInt64(out["max_log_files"]), 9);
    EXPECT_EQ(std::string(out["log_file_dir"].GetString()), LogsFolder().string());
    EXPECT_EQ(std::string(out["log_file_name"].GetString()), "LogTest");
    // Strategy and size were not given in the settings and are left out, while folder and name are
    // written with the values in use.
    EXPECT_FALSE(out.HasMember("strategy"));
    EXPECT_FALSE(out.HasMember("max_log_file_size_bytes"));
    for (const char* sink : {"categories_file", "categories_stdout", "categories_breadcrumb",
                             "categories_cloud", "categories_timer"}) {
        SCOPED_TRACE(sink);
        const ZovJsonValue& levels = out[sink];
        ASSERT_TRUE(levels.IsObject());
        // Every named category is listed for every sink, even where its level is "none", so a
        // reader of the output sees the full set.
        EXPECT_EQ(levels.MemberCount(), uint32_t(eZovLog_Category_NumNamed) - 1); // not None
        EXPECT_FALSE(levels.HasMember("None"));
    }
    EXPECT_EQ(std::string(out["categories_file"]["General"].GetString()), "info");
    EXPECT_EQ(std::string(out["categories_file"]["Cloud"].GetString()), "none");
    EXPECT_EQ(std::string(out["categories_stdout"]["General"].GetString()), "none");
}

// A run-time configuration comes from a client of the served tree: it may
// choose a folder inside the logs folder and a plain file name, nothing else.
TEST_F(LogConfigTest, RuntimeConfigKeepsItsFilesInTheLogsFolder)
{
    const std::string logs = LogsFolder().string();
    // A refused folder falls back to the logs folder but keeps the name "Mine"; a refused name
    // falls back to "LogTest". The fourth folder begins with the logs folder's own text yet leads
    // out of it, so comparing the beginning of the path would not be enough.
    struct Case {
        std::string dir;
        std::string name;
        std::string expectedDir;
        std::string expectedName;
        bool warned;
    } cases[] = {
        {logs + "/sub", "Mine", logs + "/sub", "Mine", false},
        {logs, "Mine", logs, "Mine", false},
        {mHome.Path().string() + "/elsewhere", "Mine", logs, "Mine", true},
        {logs + "/../../escape", "Mine", logs, "Mine", true},
        {"relative/logs", "Mine", logs, "Mine", true},
        {logs, "../../escape", logs, "LogTest", true},
    };
    WriteSettings(R"({"zovlog": {"categories_file": {"Cloud": "debug"}}})");
    // The run-time configurations below hold no categories, so this level is what keeps a file
    // open in each pass.
    Level(kGeneral, eZovLog_SinkMask_File, eZovLog_Severity_Warn);
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        ZovJsonDocument config;
        config.SetObject();
        config.AddMember(ZovJson::StringRef("log_file_dir"),
                         ZovJsonValue(c.dir, config.GetAllocator()), config.GetAllocator());
        config.AddMember(ZovJson::StringRef("log_file_name"),
                         ZovJsonValue(c.name, config.GetAllocator()), config.GetAllocator());
        ZovLog::SetRuntimeConfig(config);
        // Has to be asked for after SetRuntimeConfig, which may move the log to a different file
        // and folder.
        const fs::path path = ZovLog::GetLogFilePath();
        EXPECT_EQ(path.parent_path().string(), c.expectedDir);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the date
        // and time after the underscore are left open.
        EXPECT_EQ(path.filename().string().rfind(c.expectedName + "_", 0), 0u) << path;
        const std::string text = ReadFile(path);
        EXPECT_THAT(text, HasSubstr("Config: Config File Runtime Override"));
        EXPECT_EQ(text.find("is used instead") != std::string::npos, c.warned);
        // The settings file is not read while a run-time configuration is set.
        EXPECT_EQ(EffectiveLevel(kCloud, eZovLog_Sink_File), 0);
    }
    // Refused folders must not even be created. Two steps up from the logs folder is ".local",
    // which is where the fourth case would have ended.
    EXPECT_FALSE(fs::exists(mHome.Path() / "elsewhere"));
    EXPECT_FALSE(fs::exists(mHome.Path() / ".local/escape"));

    // A value that is not an object drops the run-time configuration.
    ZovLog::SetRuntimeConfig(ZovVar::sNullValue);
    // The settings file counts again: Cloud goes from 0 back to its debug level, 5.
    EXPECT_EQ(EffectiveLevel(kCloud, eZovLog_Sink_File), 5);
    EXPECT_EQ(fs::path(ZovLog::GetLogFilePath()).parent_path(), LogsFolder());
}

TEST_F(LogConfigTest, SettingsFileMayNameAnyFolder)
{
    const fs::path elsewhere = mHome.Path() / "elsewhere";
    WriteSettings("{\"zovlog\": {\"log_file_dir\": \"" + elsewhere.string() + "\"}}");
    Level(kGeneral, eZovLog_SinkMask_File, kInfo);
    Create();
    // The same folder is refused in a run-time configuration; the limit to the logs folder does
    // not apply to the settings file. The test does not create the folder itself.
    EXPECT_EQ(fs::path(ZovLog::GetLogFilePath()).parent_path(), elsewhere);
}

} // namespace
