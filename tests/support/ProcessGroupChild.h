#pragma once
// The service program (or a script and the fakes it starts) as a child in a
// process group of its own, its standard output and error in a file of a
// folder; the whole group is killed if still running when it goes. And the
// poll that end-to-end tests wait on such children with: no virtual time
// reaches another process, so these waits are real.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zovtest {

class ProcessGroupChild {
public:
    ProcessGroupChild(std::vector<std::string> args, const std::filesystem::path& folder,
                      const char* name)
        : mOut(folder / (std::string(name) + ".out"))
    {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            const int out = ::open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setpgid(0, 0); // a script and its fakes are stopped together
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ProcessGroupChild() { Stop(SIGKILL); }
    ProcessGroupChild(const ProcessGroupChild&) = delete;
    ProcessGroupChild& operator=(const ProcessGroupChild&) = delete;

    // The exit code after the signal, or -1.
    int Stop(int signal)
    {
        if (mPid <= 0)
            return -1;
        ::kill(-mPid, signal);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether the child has ended (by itself or by a signal another sent
    // it); what it left of its group is killed, and Stop answers -1.
    bool Ended()
    {
        if (mPid <= 0)
            return true;
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) != mPid)
            return false;
        ::kill(-mPid, SIGKILL);
        mPid = -1;
        return true;
    }
    // What the child wrote so far.
    std::string Out() const
    {
        std::ifstream in(mOut, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path mOut;
    pid_t mPid = -1;
};

// Polls until done answers true or the patience ends; done's last answer.
inline bool WaitForProcesses(const std::function<bool()>& done,
                             std::chrono::seconds patience = std::chrono::seconds(60))
{
    using Clock = std::chrono::steady_clock;
    for (const auto deadline = Clock::now() + patience; Clock::now() < deadline;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

} // namespace zovtest
