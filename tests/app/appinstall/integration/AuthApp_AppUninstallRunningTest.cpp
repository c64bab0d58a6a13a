// The uninstall's running checks as the program makes them (the
// composition root's install peers) against fixture bundle processes: the
// recording application running, the console app running, and its mixer
// helper, which is asked to quit first.

#include "app/AuthApp_AppInstallPeers.h"

#include "service/commands/integration/FixtureApps.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fixture that runs the uninstall in the test's own process, while separate fixture processes play
// the applications its checks look for. Each test installs a bundle, starts a process, and
// compares the error key the uninstall answers with what is left on disk.
class AppUninstallRunningTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        Auth_SrvCloudApp::Links links;
        // The weak pointer is empty, so locking it gives null: the peers work here with no
        // Auth_Service behind them.
        links.mInstallPeers =
            std::make_shared<AuthApp_AppInstallPeers>(std::weak_ptr<Auth_Service>());
        Auth_SrvCloudApp::SetLinks(std::move(links));
    }
    void TearDown() override
    {
        // The links are static and outlive the fixture, so they are reset here or a later test
        // would uninstall through these peers.
        Auth_SrvCloudApp::ResetLinksForTesting();
        zovtest::MainLoopFixture::TearDown();
    }
    // The installed copy at the app's default location.
    static fs::path Installed(const std::string& name, const std::string& product)
    {
        // Uninstall() below must get the same name and product, since both go into the path.
        const fs::path path = Auth_AppPlacement::GetAppInstallPath(name, product);
        fs::create_directories(path / "Contents");
        std::ofstream(path / "Contents" / "Info.plist") << "<plist><dict/></plist>";
        return path;
    }
    // Gives the error key, "none" for a null key, or "-" when no answer came. The completion
    // writes to a local, so it has to run before app->Uninstall returns.
    std::string Uninstall(const std::string& name, const std::string& product)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(3, 1);
        app->SetDescription(product);
        app->SetName(name);
        std::string answer = "-";
        app->Uninstall(
            false, ZovSrv_MakeCompletion([&answer](const char* error, const ZovJsonDocumentPtr&) {
                answer = error ? error : "none";
            }));
        return answer;
    }

    // Declared first because mApps and mRunning are initialised from its path.
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    commandstest::FixtureApps mApps{mHome.Path()};
    // Running copies live apart from the installed one, so removing the installed bundle does not
    // take away the files of the running process.
    fs::path mRunning = mHome.Path() / "running";
};

TEST_F(AppUninstallRunningTest, TheRunningRecordingApplicationKeepsItsBundle)
{
    const fs::path bundle = Installed("ORLEN", "ORLEN");
    const std::string running = mApps.MakeBundle(mRunning, "ORLEN", "com.zovra.orlen", "/bin/sh");
    // The loop keeps the shell alive until it is killed.
    const int64_t pid = mApps.Start(running, {"-c", "while :; do sleep 0.1; done"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Uninstall("ORLEN", "ORLEN"), "auth.can_not_delete_orlen_is_running");
    EXPECT_TRUE(fs::exists(bundle));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A signalled process does not vanish at once; uninstalling before it is gone could be refused
    // again.
    ASSERT_TRUE(RunMainUntil([&] {
        mApps.Refresh();
        return !mApps.Running("com.zovra.orlen");
    }));
    EXPECT_EQ(Uninstall("ORLEN", "ORLEN"), "none");
    EXPECT_FALSE(fs::exists(bundle));
}

TEST_F(AppUninstallRunningTest, TheConsoleAppStaysWhileItRunsAndGoesOnceItsMixerHelperIsShutDown)
{
    const fs::path bundle = Installed("kelto-console", "Kelto Console");
    const std::string console =
        mApps.MakeBundle(mRunning, "Console", "com.zovra.console3", "/bin/sh");
    // Only made here and started later, so the first refusal comes from the console alone.
    const std::string helper =
        mApps.MakeBundle(mRunning, "Helper", "com.zovra.zov_mixer_helper", "/bin/sh");

    const int64_t consolePid = mApps.Start(console, {"-c", "while :; do sleep 0.1; done"});
    ASSERT_GT(consolePid, 0);
    EXPECT_EQ(Uninstall("kelto-console", "Kelto Console"), "auth.can_not_delete_app_is_running");
    EXPECT_TRUE(mLog.Contains("cannot uninstall kelto-console: Kelto Console is still running"));
    ::kill(static_cast<pid_t>(consolePid), SIGKILL);
    ASSERT_TRUE(RunMainUntil([&] {
        mApps.Refresh();
        return !mApps.Running("com.zovra.console3");
    }));

    // A helper that quits when asked is shut down, then the console goes.
    ASSERT_GT(mApps.Start(helper, {"-c", "while :; do sleep 0.1; done"}), 0);
    EXPECT_EQ(Uninstall("kelto-console", "Kelto Console"), "none");
    EXPECT_FALSE(fs::exists(bundle));
    // The log line shows the helper was shut down, not merely overlooked by the checks.
    EXPECT_TRUE(
        mLog.Contains("ShutdownAppByBundleId - shutting down 'com.zovra.zov_mixer_helper'"));
}

} // namespace
