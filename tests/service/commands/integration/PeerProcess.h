#pragma once
// A peer program (the MCP client, curl) run as a child while the main loop
// keeps serving the tree the peer talks to.

#include "support/ChildWithOutputPipe.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace commandstest {

// Its standard output once it exited; exitCode gets its exit status (-1
// when it did not end by itself in time).
inline std::string RunPeer(std::vector<std::string> args, int* exitCode,
                           std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    class Loop : public zovtest::MainLoopFixture {
    public:
        using MainLoopFixture::RunMainUntil;
        void TestBody() override {}
    };
    int out = -1;
    const pid_t pid = zovtest::SpawnWithOutputPipe(std::move(args), out);
    EXPECT_GT(pid, 0);
    if (pid <= 0)
        return "";
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    std::string printed;
    bool open = true;
    Loop::RunMainUntil(
        [&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) != 0;) {
                if (n < 0)
                    return false;
                printed.append(buffer, static_cast<size_t>(n));
            }
            open = false;
            return true;
        },
        patience);
    if (open)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    *exitCode = !open && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return printed;
}

} // namespace commandstest
