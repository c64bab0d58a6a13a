#pragma once
// Waits for a child process to end without polling: the child's pidfd
// becomes readable when it exits.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace zovtest {

// Reaps `pid` if it ends within `patience`: its wait status, or none while it
// still runs.
inline std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds patience)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return status;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd exit{pidfd, POLLIN, 0};
        ::poll(&exit, 1, static_cast<int>(patience.count()));
        ::close(pidfd);
    }
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return status;
    return std::nullopt;
}

} // namespace zovtest
