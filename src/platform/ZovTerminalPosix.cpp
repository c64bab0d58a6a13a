/*
 * Carries out the terminal operations as direct system calls, turning their failures into false, 0
 * or a ReadResult.
 */
#include "platform/ZovTerminalPosix.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

bool ZovTerminalPosix::IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool ZovTerminalPosix::GetAttributes(int fd, termios& attributes)
{
    return ::tcgetattr(fd, &attributes) == 0;
}

bool ZovTerminalPosix::SetAttributes(int fd, const termios& attributes)
{
    return ::tcsetattr(fd, TCSANOW, &attributes) == 0;
}

int ZovTerminalPosix::GetColumns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

ZovTerminal::ReadResult ZovTerminalPosix::ReadLine(int fd, std::string& line)
{
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n')
                return ReadResult::eLine;
            line += c;
            continue;
        }
        // The end of the input closes an unfinished line: "abc" followed by the end gives eLine
        // with "abc".
        if (got == 0)
            return line.empty() ? ReadResult::eEnd : ReadResult::eLine;
        // The read is not retried, so the caller can react to the signal. This needs a handler
        // installed without SA_RESTART; with that flag the kernel may resume the read by itself.
        if (errno == EINTR) {
            line.clear();
            return ReadResult::eInterrupted;
        }
        line.clear();
        return ReadResult::eError;
    }
}
