// The log's environment in the service: the runtime's folders, the daemon's
// identity, and a log that follows the service's settings file.
#include "runtime/system/ZovDaemonLogEnvironment.h"

#include "NamedDaemon.h"

#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Both the daemon and the log environment are process-wide, so each test has to hand them back
// empty.
class DaemonLogEnvironment : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the temporary home still exists while the
    // daemon and the environment are let go.
    ~DaemonLogEnvironment() override
    {
        ZovDaemon::sCurrent.reset();
        ZovLogEnvironment::SetCurrent(nullptr);
    }

    // The static pointer shares ownership of the daemon, so a caller may ignore the returned one
    // and the daemon still lives until the fixture's destructor.
    std::shared_ptr<NamedDaemon> Publish(const std::string& name)
    {
        auto daemon = std::make_shared<NamedDaemon>(name);
        daemon->mVersion = "3.1.0.7";
        daemon->mBuildTime = "Dec 14 2026 10:00:00";
        ZovDaemon::sCurrent = daemon;
        return daemon;
    }

    zovtest::TempHome mHome;
};

TEST_F(DaemonLogEnvironment, FoldersIdentityAndFactsComeFromTheRuntime)
{
    const ZovDaemonLogEnvironment environment;
    EXPECT_EQ(environment.GetLogsFolder(), ZovFileUtils::GetLogsFolder().string());
    EXPECT_EQ(environment.GetAppSettingsPath("Zov Cloud Helper"),
              ZovFileUtils::GetAppSettingsPath("Zov Cloud Helper").string());
    // An empty name gives an empty path, not the path of some nameless settings file.
    EXPECT_EQ(environment.GetAppSettingsPath(""), "");
    // Nothing is published yet, and the identity is then empty text.
    EXPECT_EQ(environment.GetDaemonName(), "");
    EXPECT_EQ(environment.GetVersion(), "");

    // The environment built above is asked again after this: it looks the daemon up at each call
    // and keeps no copy from its construction.
    Publish("Zov Cloud Helper");
    EXPECT_EQ(environment.GetDaemonName(), "Zov Cloud Helper");
    EXPECT_EQ(environment.GetVersion(), "3.1.0.7");
    EXPECT_EQ(environment.GetBuildDate(), "Dec 14 2026 10:00:00");
    const ZovLogSystemFacts facts = environment.GetSystemFacts();
    EXPECT_EQ(facts.mOSVersion, ZovSystemUtils::GetOSVersionString());
    EXPECT_EQ(facts.mUserName, ZovSystemUtils::GetUserName());
    EXPECT_EQ(facts.mMemoryBytes, ZovSystemUtils::GetPhysicalMemory());
}

TEST_F(DaemonLogEnvironment, TheServiceLogFollowsItsSettingsFile)
{
    Publish("Zov Cloud Helper"); // constructing a daemon installs the environment
    const fs::path settings = ZovFileUtils::GetAppSettingsPath("Zov Cloud Helper");
    fs::create_directories(settings.parent_path());
    // The temporary stream closes at the end of the statement, so the settings are complete on
    // disk before the log is created.
    std::ofstream(settings) << R"({"zovlog": {"categories_file": {"Cloud": "info"}}})";

    const char* argv[] = {"/opt/zovra/Zov Cloud Helper", "--test"};
    ZovLog::Create(2, argv, eZovLog_Strategy_Sync, true);
    const fs::path path = ZovLog::GetLogFilePath();
    std::stringstream text;
    // The file is read while the log is still open, so the head must already have been written by
    // then.
    text << std::ifstream(path).rdbuf();
    ZovLog::Destroy();

    EXPECT_EQ(path.parent_path(), ZovFileUtils::GetLogsFolder());
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(path.filename().string().rfind("Zov Cloud Helper_", 0), 0u) << path;
    EXPECT_THAT(text.str(), HasSubstr("Build: Zov Cloud Helper 3.1.0.7 (Release built @ "));
    EXPECT_THAT(text.str(), HasSubstr("Config: " + settings.string() + "\n"));
    EXPECT_THAT(text.str(), HasSubstr("Cloud@info\n"));
}

} // namespace
