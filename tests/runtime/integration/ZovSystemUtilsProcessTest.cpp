// Waiting for and shutting down real child processes started from fixture
// application bundles through the Linux workspace.

#include "../SystemUtilsFixture.h"

#include "platform/ZovWorkspaceLinux.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class ZovSystemUtilsProcess : public SystemUtilsFixture {
protected:
    void SetUp() override
    {
        SystemUtilsFixture::SetUp();
        ZovWorkspace::SetShared(std::make_shared<ZovWorkspaceLinux>());
    }

    void TearDown() override
    {
        for (int64_t pid : mLaunched)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        SystemUtilsFixture::TearDown();
    }

    // A bundle whose executable is a copy of a system program, with an
    // identifier no other process of the machine carries.
    std::string MakeBundle(const std::string& name, const std::string& program)
    {
        const fs::path bundle = mDir.Path() / (name + ".app");
        fs::create_directories(bundle / "Contents/MacOS");
        mId = "com.zovra.test." + name + "." + std::to_string(::getpid());
        std::ofstream(bundle / "Contents/Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>" << mId
            << "</string><key>CFBundleExecutable</key><string>" << name
            << "</string></dict></plist>";
        fs::copy_file(program, bundle / "Contents/MacOS" / name);
        return bundle.string();
    }

    int64_t Launch(const std::string& bundle, const std::vector<std::string>& args)
    {
        int64_t pid = 0;
        EXPECT_TRUE(ZovSystemUtils::LaunchProcess(bundle, args, &pid));
        mLaunched.push_back(pid);
        // Generous: the new program must have replaced the spawned image.
        auto listed = [&] {
            std::vector<int64_t> pids;
            static_cast<void>(ZovSystemUtils::AreAppsWithBundleIdentifierRunning(mId, &pids));
            return std::find(pids.begin(), pids.end(), pid) != pids.end();
        };
        for (int i = 0; i < 500 && !listed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(listed());
        return pid;
    }

    zovtest::TempDir mDir;
    std::string mId;
    std::vector<int64_t> mLaunched;
};

TEST_F(ZovSystemUtilsProcess, WaitForProcessExitFollowsTheProcess)
{
    // No such process: at once. A limit of 0 for a live one: false at once.
    EXPECT_TRUE(ZovSystemUtils::WaitForProcessExit(1000000000, 10000));
    EXPECT_FALSE(ZovSystemUtils::WaitForProcessExit(::getpid(), 0));
    // A process this user may not signal (init, EPERM) is alive, not gone.
    EXPECT_FALSE(ZovSystemUtils::WaitForProcessExit(1, 30));

    const std::string bundle = MakeBundle("Sleeper", "/bin/sleep");
    const int64_t leaving = Launch(bundle, {"1.5"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZovSystemUtils::WaitForProcessExit(static_cast<int32_t>(leaving), 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));

    const int64_t staying = Launch(bundle, {"30"});
    EXPECT_FALSE(ZovSystemUtils::WaitForProcessExit(static_cast<int32_t>(staying), 200));
    EXPECT_TRUE(ZovSystemUtils::IsProcessRunning(static_cast<int32_t>(staying)));
}

TEST_F(ZovSystemUtilsProcess, AProcessThatMayNotBeSignalledIsAlive)
{
    // kill(pid, 0) fails with EPERM for another user's process: it lives.
    // Root may signal every process, so under root the check runs in a child
    // that has dropped to an unprivileged account, against this process.
    // Results: 0 alive, 1 taken as gone, 2 no EPERM to be seen, 3 no drop.
    auto check = [](pid_t target) -> int {
        errno = 0;
        if (::kill(target, 0) == 0 || errno != EPERM)
            return 2;
        return ZovSystemUtils::WaitForProcessExit(target, 30) ? 1 : 0;
    };
    int result = 0;
    if (::geteuid() != 0) {
        result = check(1);
    } else {
        const pid_t self = ::getpid();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(3);
            ::_exit(check(self));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    }
    if (result == 2 || result == 3)
        GTEST_SKIP() << "no process here that this test may not signal";
    EXPECT_EQ(result, 0) << "a process that refuses the signal was taken as gone";
}

TEST_F(ZovSystemUtilsProcess, ShutdownOfAnAppThatQuitsOnRequest)
{
    const std::string bundle = MakeBundle("Sleeper", "/bin/sleep");
    const int64_t a = Launch(bundle, {"30"});
    const int64_t b = Launch(bundle, {"30"});
    std::vector<int64_t> pids;
    EXPECT_TRUE(ZovSystemUtils::AreAppsWithBundleIdentifierRunning(mId, &pids));
    EXPECT_THAT(pids, ElementsAre(std::min(a, b), std::max(a, b)));

    EXPECT_TRUE(ZovSystemUtils::ShutdownAppByBundleId(mId));
    EXPECT_FALSE(ZovSystemUtils::IsAppWithBundleIdentifierRunning(mId));
    const std::vector<std::string> info = Lines(eZovLog_Category_Authlib, eZovLog_Severity_Info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "ShutdownAppByBundleId - shutting down '" + mId + "' (pids: [" +
                           std::to_string(std::min(a, b)) + "," + std::to_string(std::max(a, b)) +
                           "])");
    EXPECT_TRUE(Lines(eZovLog_Category_Authlib, eZovLog_Severity_Warn).empty());
}

TEST_F(ZovSystemUtilsProcess, AnAppThatIgnoresSIGTERMIsForced)
{
    const std::string bundle = MakeBundle("Stubborn", "/bin/sh");
    const int64_t pid = Launch(bundle, {"-c", "trap '' TERM; while :; do sleep 1; done"});
    // Let the shell install its trap before anything is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_TRUE(ZovSystemUtils::ShutdownAppByBundleId(mId));
    EXPECT_TRUE(ZovSystemUtils::WaitForProcessExit(static_cast<int32_t>(pid), 10000));
    EXPECT_THAT(Lines(eZovLog_Category_Authlib, eZovLog_Severity_Warn),
                ElementsAre("ShutdownAppByBundleId - AE Quit did not stop pid " +
                                std::to_string(pid) + " for '" + mId + "'; sending SIGTERM",
                            "ShutdownAppByBundleId - SIGTERM did not stop '" + mId +
                                "'; force-terminating"));
}

TEST_F(ZovSystemUtilsProcess, LaunchOfAFolderThatIsNoBundleFails)
{
    int64_t pid = 7;
    EXPECT_FALSE(ZovSystemUtils::LaunchProcess(mDir.Path().string(), {}, &pid));
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(Lines(eZovLog_Category_General, eZovLog_Severity_Error).size(), 2u);
}

} // namespace
