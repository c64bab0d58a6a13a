// The system's terminal calls on a real pseudo-terminal (openpty) and on a
// pipe, which is none: the size, the attributes, and a line read one byte at
// a time that leaves the rest of the input where it was, and says when a
// signal cut it short.

#include "platform/ZovTerminal.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using ReadResult = ZovTerminal::ReadResult;

struct Pty {
    Pty(unsigned short columns)
    {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        ok = ::openpty(&master, &slave, nullptr, nullptr, &size) == 0;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1;
    int slave = -1;
    bool ok = false;
};

TEST(ZovTerminalPosix, APseudoTerminalIsOneAndAPipeIsNot)
{
    const std::shared_ptr<ZovTerminal> terminal = ZovTerminal::Shared();
    Pty pty(100);
    ASSERT_TRUE(pty.ok);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);

    EXPECT_TRUE(terminal->IsTerminal(pty.slave));
    EXPECT_FALSE(terminal->IsTerminal(fds[0]));
    EXPECT_EQ(terminal->GetColumns(pty.slave), 100);
    EXPECT_EQ(terminal->GetColumns(fds[1]), 0);

    termios attributes{};
    EXPECT_FALSE(terminal->GetAttributes(fds[0], attributes));
    ASSERT_TRUE(terminal->GetAttributes(pty.slave, attributes));
    ASSERT_NE(attributes.c_lflag & ECHO, 0u);
    termios quiet = attributes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_TRUE(terminal->SetAttributes(pty.slave, quiet));
    termios now{};
    ASSERT_TRUE(terminal->GetAttributes(pty.slave, now));
    EXPECT_EQ(now.c_lflag & ECHO, 0u);
    ASSERT_TRUE(terminal->SetAttributes(pty.slave, attributes));

    // A typed line on the terminal.
    ASSERT_EQ(::write(pty.master, "typed\n", 6), 6);
    std::string line;
    EXPECT_EQ(terminal->ReadLine(pty.slave, line), ReadResult::eLine);
    EXPECT_EQ(line, "typed");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ZovTerminalPosix, ALineIsReadWithoutTakingMore)
{
    const std::shared_ptr<ZovTerminal> terminal = ZovTerminal::Shared();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = "first\r\n\nlast";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    const struct {
        ReadResult result;
        std::string line;
    } reads[] = {{ReadResult::eLine, "first\r"},
                 {ReadResult::eLine, ""},
                 {ReadResult::eLine, "last"},
                 {ReadResult::eEnd, ""}};
    for (const auto& expected : reads) {
        std::string line = "stale";
        EXPECT_EQ(terminal->ReadLine(fds[0], line), expected.result);
        EXPECT_EQ(line, expected.line);
    }
    ::close(fds[0]);
}

void Ignore(int) {}

TEST(ZovTerminalPosix, ASignalCutsAWaitingReadShort)
{
    const std::shared_ptr<ZovTerminal> terminal = ZovTerminal::Shared();
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = Ignore; // no SA_RESTART, as the run loop's stop signals
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "par", 3), 3);
    std::atomic<bool> done{false};
    const pthread_t reader = ::pthread_self();
    // The read blocks in the system; the signal is sent until it returned.
    std::thread interrupter([&] {
        while (!done.load()) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string line;
    const ReadResult result = terminal->ReadLine(fds[0], line);
    done.store(true);
    interrupter.join();
    EXPECT_EQ(result, ReadResult::eInterrupted);
    EXPECT_EQ(line, ""); // what came before the signal is dropped
    ::sigaction(SIGUSR1, &old, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
