#pragma once
// A log environment with fixed answers (a settings file of the test's
// choosing, a known daemon and the same machine facts on every machine), and
// a log fixture that uses it.

#include "LogTestFixture.h"

#include "foundation/log/ZovLogEnvironment.h"

#include <string>

class LogEnvironmentStub : public ZovLogEnvironment {
public:
    std::string GetLogsFolder() const override
    {
        return mLogsFolder.empty() ? ZovLogEnvironment::GetLogsFolder() : mLogsFolder;
    }
    std::string GetAppSettingsPath(const std::string& appName) const override
    {
        return appName == mSettingsApp ? mSettingsPath : std::string();
    }
    std::string GetDaemonName() const override { return mDaemonName; }
    std::string GetVersion() const override { return mVersion; }
    std::string GetBuildDate() const override { return mBuildDate; }
    ZovLogSystemFacts GetSystemFacts() const override { return mFacts; }

    std::string mLogsFolder; // empty: the base environment's
    std::string mSettingsApp = "LogTest";
    std::string mSettingsPath;
    std::string mDaemonName = "LogTest";
    std::string mVersion = "2.3.4.5";
    std::string mBuildDate = "Dec 14 2026 10:00:00";
    ZovLogSystemFacts mFacts = {"Debian GNU/Linux 12 (bookworm)",
                                "x86_64",
                                false,
                                8,
                                uint64_t(16) << 30,
                                "tester",
                                "testhost"};
};


// A log test whose environment is the stub: the settings file lies in the
// temporary home, the logs folder is the base environment's one there.
class LogStubFixture : public LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        mEnvironment = std::make_shared<LogEnvironmentStub>();
        mEnvironment->mSettingsPath = (mHome.Path() / "settings/LogTest.json").string();
        ZovLogEnvironment::SetCurrent(mEnvironment);
        std::filesystem::create_directories(LogsFolder());
    }

    std::filesystem::path LogsFolder() const { return mHome.Path() / ".local/state/Zovra"; }

    void WriteSettings(const std::string& text)
    {
        std::filesystem::create_directories(mHome.Path() / "settings");
        std::ofstream(mEnvironment->mSettingsPath) << text;
    }

    std::shared_ptr<LogEnvironmentStub> mEnvironment;
};
