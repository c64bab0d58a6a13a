// The daemon base as a program: test mode, single-instance port, signals and
// the exit code of ZovDaemon::Run.

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Runs a small daemon program as a child process and judges it from outside, by its output, its
// exit code and its hold on a UDP port. DaemonProcess spawns the child with extra environment
// entries and arguments, collects its output through a pipe and reaps it. Tests that signal the
// child or probe its port first wait for a known text, since the child starts up in parallel. Wait
// then reads the output to its end and gives the exit code.
extern char** environ;

namespace {

// A free UDP port on the loopback address, picked by the system.
uint16_t FreeUdpPort()
{
    // Binding with port 0 lets the system choose, and getsockname tells which port it chose. The
    // socket is closed again so that the daemon under test can bind that number itself.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The test daemon as a child process; standard output and error go to one pipe.
class DaemonProcess {
public:
    DaemonProcess(const std::vector<std::string>& env, const std::vector<std::string>& args)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argStore{ZOV_TEST_DAEMON};
        argStore.insert(argStore.end(), args.begin(), args.end());
        // The pointers are taken only once argStore is complete, because a later insertion could
        // move the strings and leave them dangling.
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The test's entries come before the inherited ones, so a lookup that scans from the front
        // finds the test's value when a name occurs twice. mHome is a member and thus already
        // constructed when environ is copied.
        std::vector<std::string> envStore(env);
        for (char** e = environ; *e; ++e)
            envStore.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&mPid, ZOV_TEST_DAEMON, &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own write end: while a copy is open, read never reports the
        // end of output, and Wait would sit until the poll limit.
        close(fds[1]);
        mOutput = fds[0];
    }

    ~DaemonProcess()
    {
        // mPid starts at -1, and kill with -1 addresses every process the user may signal, hence
        // the check for a positive id. mExited keeps an already reaped id, which the system may
        // have handed out again, from being signalled.
        if (mPid > 0 && !mExited) {
            kill(mPid, SIGKILL);
            Wait();
        }
        close(mOutput);
    }

    // Reads output until it holds the text or the child closed it (generous limit).
    bool WaitForText(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mText.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !ReadSome())
                return mText.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads all output, then reaps the child; returns its exit code (-1 when
    // it did not exit normally).
    int Wait()
    {
        // Draining comes before waitpid because a child that fills the pipe blocks in its write
        // and would never exit.
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(mPid, &status, 0);
        mExited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int signal) { kill(mPid, signal); }
    const std::string& Text() const { return mText; }

private:
    // Appends one chunk of at most 4096 bytes to mText. False means no data within 60 s, a failed
    // call or the end of output; callers don't learn which.
    bool ReadSome()
    {
        pollfd p{mOutput, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(mOutput, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        mText.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // The child inherits it: its configuration file and folders stay out of the real home.
    zovtest::TempHome mHome;
    pid_t mPid = -1;
    int mOutput = -1;
    bool mExited = false;
    std::string mText;
};

std::string PortEnv(uint16_t port) { return "ZOV_TEST_DAEMON_PORT=" + std::to_string(port); }

} // namespace

struct SignalCase {
    int mSignal;
    const char* mLine;
};

class ZovDaemonSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ZovDaemonSignal, StopsRunWithItsLinesAndExitCodeZero)
{
    DaemonProcess daemon({PortEnv(FreeUdpPort())}, {});
    // The signal waits for this text so that the stop comes from inside the run loop and not
    // during startup.
    ASSERT_TRUE(daemon.WaitForText("running")) << daemon.Text();
    daemon.Signal(GetParam().mSignal);
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Text();
    const std::string& out = daemon.Text();
    const auto received = out.find(GetParam().mLine);
    const auto stop = out.find("ZovDaemon::Stop - leaving the run loop");
    EXPECT_NE(received, std::string::npos) << out;
    EXPECT_NE(stop, std::string::npos) << out;
    EXPECT_LT(received, stop) << out;
    EXPECT_NE(out.find("run returned 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("stopped by someone other"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(ZovDaemon, ZovDaemonSignal,
                         testing::Values(SignalCase{SIGTERM, "ZovDaemon: SIGTERM received - stopping"},
                                         SignalCase{SIGINT, "ZovDaemon: SIGINT received - stopping"}));

TEST(ZovDaemon, TestModeComesFromTheArgumentAndArgumentsAreKeptOnce)
{
    // Three arguments give args=2: the second --test is a duplicate, while --TEST differs in case
    // and counts on its own. No port is set, hence port=0.
    DaemonProcess daemon({}, {"--test", "--test", "--TEST"});
    ASSERT_TRUE(daemon.WaitForText("ready")) << daemon.Text();
    EXPECT_NE(daemon.Text().find("ready test=1 args=2 port=0"), std::string::npos)
        << daemon.Text();
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Text();

    // --TEST alone is kept as an argument but leaves test mode off, so the switch is
    // case-sensitive.
    DaemonProcess plain({}, {"--TEST"});
    ASSERT_TRUE(plain.WaitForText("ready")) << plain.Text();
    EXPECT_NE(plain.Text().find("ready test=0 args=1"), std::string::npos) << plain.Text();
    plain.Signal(SIGTERM);
    EXPECT_EQ(plain.Wait(), 0) << plain.Text();
}

TEST(ZovDaemon, ASecondInstanceOnTheSamePortIsRefused)
{
    const uint16_t port = FreeUdpPort();
    DaemonProcess first({PortEnv(port)}, {});
    // The first child must report the port as held before the second starts, otherwise either of
    // them could win it.
    ASSERT_TRUE(first.WaitForText("ready test=0 args=0 port=1")) << first.Text();

    DaemonProcess second({PortEnv(port)}, {});
    // The refused child ends by itself with code 2, which sets it apart from 1 for an exception
    // and 0 for a normal stop.
    EXPECT_EQ(second.Wait(), 2) << second.Text();
    const std::string expected = "ZovDaemon: another 'ZovTestDaemon' already holds single-instance "
                                 "port " +
                                 std::to_string(port) + " (Address already in use) - quitting";
    EXPECT_NE(second.Text().find(expected), std::string::npos) << second.Text();
    EXPECT_EQ(second.Text().find("ready test="), std::string::npos) << second.Text();

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Text();
}

TEST(ZovDaemon, TheSingleInstancePortIsHeldOnLoopbackOnly)
{
    const uint16_t port = FreeUdpPort();
    DaemonProcess daemon({PortEnv(port)}, {});
    ASSERT_TRUE(daemon.WaitForText("ready")) << daemon.Text();
    // The same port on all interfaces conflicts only when the daemon took
    // them all; a loopback-only hold leaves 127.0.0.2 free.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0) << errno;
    close(fd);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Text();
}

TEST(ZovDaemon, AnExceptionFromWorkOnTheMainLoopEndsRunWithCodeOne)
{
    DaemonProcess daemon({"ZOV_TEST_DAEMON_MODE=throw"}, {});
    EXPECT_EQ(daemon.Wait(), 1) << daemon.Text();
    EXPECT_NE(daemon.Text().find("Unhandled exception in ZovDaemon::Run, terminating: boom on main"),
              std::string::npos)
        << daemon.Text();
}

TEST(ZovDaemon, WithTheCrashKeyOnAnExceptionFromTheMainLoopCrashesTheProcess)
{
    DaemonProcess daemon(
        {"ZOV_TEST_DAEMON_MODE=throw",
         R"(ZOV_TEST_DAEMON_OVERRIDES={"daemon_crash_on_unhandled_exception": true})"},
        {});
    EXPECT_EQ(daemon.Wait(), -1) << daemon.Text(); // ended by a signal, not an exit
    // Neither line may appear: the process dies before Run can return or report the exception.
    EXPECT_EQ(daemon.Text().find("run returned"), std::string::npos) << daemon.Text();
    EXPECT_EQ(daemon.Text().find("Unhandled exception in ZovDaemon::Run"), std::string::npos)
        << daemon.Text();
}

TEST(ZovDaemon, TheHousekeepingTimerStopsADaemonRunningItsOwnLoop)
{
    DaemonProcess daemon({"ZOV_TEST_DAEMON_MODE=loop"}, {});
    ASSERT_TRUE(daemon.WaitForText("ready")) << daemon.Text();
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Text();
    // In this mode the line gives the signal by number, 15 for SIGTERM, where the signal tests
    // above expect its name.
    EXPECT_NE(daemon.Text().find("ZovDaemon: signal 15 received - stopping"), std::string::npos)
        << daemon.Text();
    EXPECT_NE(daemon.Text().find("ZovDaemon::Stop - leaving the run loop"), std::string::npos)
        << daemon.Text();
}
