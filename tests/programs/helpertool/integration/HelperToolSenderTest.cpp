// The helper tool judges every request by the process that sent it, when it
// was sent: a process that holds a connection made by another is refused,
// whatever the connecting process runs by the time the tool looks.

#include "HelperToolHarness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace helpertest;

extern char** environ;

namespace {

constexpr const char* kAllowedProgram = "/bin/sleep";

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WaitForFile(const fs::path& p)
{
    for (int i = 0; i < 6000 && !fs::exists(p); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(p);
}

TEST(HelperToolSenders, AChildOfAConnectorThatBecameAnAllowedProgramIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the race is run against the tool as root; this test runs as uid "
                     << geteuid();
    }
    HelperToolProcess tool("allow = " + SelfExecutable() + "\nallow = " + kAllowedProgram + "\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    const struct {
        const char* what;
        bool pauseTool; // the tool looks only after the connector has become the allowed program
        int delayMs;    // how long the child waits after that before it sends
    } modes[] = {
        {"tool_paused", true, 0},
        {"at_once", false, 0},
        {"after_300ms", false, 300},
    };
    constexpr int kAttempts = 10;
    for (const auto& mode : modes) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::string name = std::string(mode.what) + "-" + std::to_string(attempt);
            SCOPED_TRACE(name);
            const fs::path folder = tool.Dir() / ("made-" + name);
            const fs::path result = tool.Dir() / ("result-" + name);
            if (mode.pauseTool) {
                ASSERT_EQ(kill(tool.Pid(), SIGSTOP), 0);
            }
            const std::string socket = tool.SocketPath();
            const std::string delay = std::to_string(mode.delayMs);
            const char* argv[] = {
                ZOV_HELPER_EXEC_RACER, socket.c_str(),  folder.c_str(), result.c_str(),
                delay.c_str(),         kAllowedProgram, nullptr};
            pid_t racer = 0;
            const int spawned = posix_spawn(&racer, ZOV_HELPER_EXEC_RACER, nullptr, nullptr,
                                            const_cast<char* const*>(argv), environ);
            if (mode.pauseTool) {
                const bool sent = spawned == 0 && WaitForFile(result.string() + ".sent");
                kill(tool.Pid(), SIGCONT);
                ASSERT_TRUE(sent);
            }
            ASSERT_EQ(spawned, 0);
            int status = 0;
            waitpid(racer, &status, 0);
            ASSERT_TRUE(WaitForFile(result));
            EXPECT_EQ(ReadText(result), "closed");
            EXPECT_FALSE(fs::exists(folder));
        }
    }
    EXPECT_NE(tool.Log().find("not by the checked peer"), std::string::npos) << tool.Log();
    // A client that sends for itself is still served.
    HelperClient client;
    ASSERT_TRUE(client.Connect(tool.SocketPath()));
    const Value reply = client.Call(Dict({{"command", Str("version")}}));
    EXPECT_EQ(reply.GetInt64("code"), 0);
}

} // namespace
