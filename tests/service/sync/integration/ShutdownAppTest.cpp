// Shutting running applications down by bundle identifier: fixture bundles
// holding /bin/sleep run as real children through the Linux workspace.

#include "service/sync/Auth_SyncUtils.h"

#include "platform/ZovWorkspaceLinux.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A child running the bundle's executable; a thread reaps it as soon as it
// ends, so that an ended child is gone at once.
class Sleeper {
public:
    explicit Sleeper(const std::string& program)
    {
        // The exec closes the write end of the close-on-exec pipe: the read
        // returns once the child runs the bundle's executable.
        int execDone[2] = {-1, -1};
        EXPECT_EQ(::pipe2(execDone, O_CLOEXEC), 0);
        mPid = ::fork();
        if (mPid == 0) {
            ::execl(program.c_str(), "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execDone[1]);
        char byte = 0;
        while (::read(execDone[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(execDone[0]);
        mReaper = std::thread([pid = mPid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        });
    }
    ~Sleeper()
    {
        ::kill(mPid, SIGKILL);
        mReaper.join();
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

private:
    pid_t mPid = -1;
    std::thread mReaper;
};

class ShutdownAppTest : public ::testing::Test {
protected:
    void SetUp() override { ZovWorkspace::SetShared(std::make_shared<ZovWorkspaceLinux>()); }
    void TearDown() override { ZovWorkspace::SetShared(nullptr); }

    // A bundle whose identifier no other process carries; its program.
    std::string MakeBundle(const std::string& name)
    {
        const fs::path bundle = mHome.Path() / "Applications" / (name + ".app");
        fs::create_directories(bundle / "Contents" / "MacOS");
        mId = "com.zovra.test." + name + "." + std::to_string(::getpid());
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>" << mId
            << "</string><key>CFBundleExecutable</key><string>" << name
            << "</string></dict></plist>";
        fs::copy_file("/bin/sleep", bundle / "Contents" / "MacOS" / name);
        return (bundle / "Contents" / "MacOS" / name).string();
    }

    zovtest::TempHome mHome;
    std::string mId;
};

TEST_F(ShutdownAppTest, EveryRunningInstanceEndsAndTheAnswerIsTrue)
{
    const std::string program = MakeBundle("Sleeper");
    Sleeper first(program);
    Sleeper second(program);
    ASSERT_TRUE(ZovSystemUtils::IsAppWithBundleIdentifierRunning(mId));
    EXPECT_TRUE(Auth_SyncUtils::ShutdownApp(mId));
    EXPECT_FALSE(ZovSystemUtils::IsAppWithBundleIdentifierRunning(mId));
}

TEST_F(ShutdownAppTest, NothingRunningIsShutDownAlready)
{
    EXPECT_TRUE(Auth_SyncUtils::ShutdownApp("com.zovra.test.none." + std::to_string(::getpid())));
    EXPECT_TRUE(Auth_SyncUtils::ShutdownMixerHelper());
}

} // namespace
