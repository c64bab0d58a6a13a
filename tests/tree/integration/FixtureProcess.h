#pragma once
// The tree server program of the tests (tests/support/TreeServerFixture) as a
// child process whose standard output is a pipe, and the port it names on its
// first line.

#include "support/ChildWithOutputPipe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace treefixture {

// Generous: the program starts under the sanitizers.
constexpr auto kPatience = std::chrono::seconds(60);

// The fixture program as a child process whose standard output is a pipe.
class FixtureProcess {
public:
    explicit FixtureProcess(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> args = {ZOV_TREE_SERVER_FIXTURE};
        args.insert(args.end(), arguments.begin(), arguments.end());
        mPid = zovtest::SpawnWithOutputPipe(std::move(args), mOut);
    }
    ~FixtureProcess()
    {
        if (mPid > 0 && !mStatus) {
            ::kill(mPid, SIGKILL);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
        if (mOut >= 0)
            ::close(mOut);
    }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    bool Started() const { return mPid > 0 && mOut >= 0; }

    // The next line of its output without the newline; nothing at the end
    // of the output or when no line comes in time.
    std::optional<std::string> ReadLine()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd entry{mOut, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char c = 0;
            const ssize_t got = ::read(mOut, &c, 1);
            if (got <= 0)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Waits for the exit and returns the wait status; nothing when it does
    // not exit in time.
    std::optional<int> Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!mStatus && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(mPid, &status, WNOHANG);
            if (done == mPid)
                mStatus = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return mStatus;
    }

    void Signal(int signal) const { ::kill(mPid, signal); }

private:
    pid_t mPid = -1;
    int mOut = -1;
    std::optional<int> mStatus;
};

// The port of a "listening on 127.0.0.1:PORT" line, or 0.
inline int PortOf(const std::string& line)
{
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string digits = line.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(digits);
    return port <= 65535 ? port : 0;
}


} // namespace treefixture
