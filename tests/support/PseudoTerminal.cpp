/*
 * Starts a program on a new terminal and talks to it through the master descriptor. Output enters
 * mBytes only through ReadSome, which WaitFor, Wait and WaitForEcho call in short slices, so
 * nothing is collected between waits. mClosed and mReaped are kept apart because the terminal's
 * end and the child's exit can be noticed in either order.
 */
#include "support/PseudoTerminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zovtest {

using Clock = std::chrono::steady_clock;

PseudoTerminal::PseudoTerminal(std::vector<std::string> args, unsigned short columns,
                               unsigned short rows)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    mPid = ::forkpty(&mMaster, nullptr, nullptr, &size);
    if (mPid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    if (mMaster >= 0)
        ::close(mMaster);
}

bool PseudoTerminal::ReadSome(std::chrono::milliseconds wait)
{
    if (mClosed || mMaster < 0)
        return false;
    pollfd entry{mMaster, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR)
        return true;
    // A quiet slice is not the end: true means the terminal may still deliver, and the caller
    // checks its own deadline.
    if (ready <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(mMaster, buffer, sizeof buffer);
    if (got > 0) {
        mBytes.append(buffer, static_cast<size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    mClosed = true; // EIO: the last holder of the terminal's other side is gone
    return false;
}

bool PseudoTerminal::WaitFor(const std::string& text, std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    while (mBytes.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Text already collected counts even with no patience left, since the search runs before
        // the time check.
        if (left.count() <= 0 || !ReadSome(std::min(left, std::chrono::milliseconds(200))))
            return mBytes.find(text) != std::string::npos;
    }
    return true;
}

void PseudoTerminal::Send(const std::string& keys)
{
    // A write may take only part of the keys, so the rest goes out from done onwards.
    size_t done = 0;
    while (mMaster >= 0 && done < keys.size()) {
        const ssize_t put = ::write(mMaster, keys.data() + done, keys.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

int PseudoTerminal::Wait(std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    while (!mReaped && Clock::now() < deadline) {
        // Reading goes on while waiting, because a program blocked on a full terminal buffer would
        // never exit.
        ReadSome(std::chrono::milliseconds(50));
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            mReaped = true;
            // The last output can still be buffered after the exit, so it is drained until the
            // terminal closes or the deadline passes.
            while (!mClosed && Clock::now() < deadline)
                ReadSome(std::chrono::milliseconds(50));
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // An end by SIGKILL (9) gives 137, as a shell reports it.
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
    }
    return -1;
}

bool PseudoTerminal::WaitForEcho(bool on, std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    while (EchoOn() != on) {
        if (Clock::now() >= deadline || !ReadSome(std::chrono::milliseconds(20)))
            return EchoOn() == on;
    }
    return true;
}

bool PseudoTerminal::EchoOn() const
{
    termios attributes{};
    return mMaster >= 0 && ::tcgetattr(mMaster, &attributes) == 0 &&
           (attributes.c_lflag & ECHO) != 0;
}

} // namespace zovtest
