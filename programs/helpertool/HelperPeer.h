#pragma once
// Who is on the other end of a connection, and who sent each of its
// messages: the process's credentials and the program it runs, checked
// against the allow-list. A connection is checked before any of its messages
// is read, and every message again when it is received: only the process
// that made the connection may send on it, and only while it runs an allowed
// program.

#include <sys/types.h>

#include <ctime>

#include <string>
#include <vector>

struct HelperPeer {
    HelperPeer() = default;
    ~HelperPeer();
    HelperPeer(const HelperPeer&) = delete;
    HelperPeer& operator=(const HelperPeer&) = delete;

    pid_t mPid = 0;
    uid_t mUid = 0;
    gid_t mGid = 0;
    std::string mExecutable; // as the kernel names it; empty when unknown
    int mPidfd = -1;         // the checked process, once Check has passed; closed with this

    // Fills `peer` from a connected Unix socket and returns true when the
    // peer's program is one of `allowed` (compared as files, so another name
    // for the same file passes and a different file of the same name does
    // not). The process is identified by a pidfd taken with the connection,
    // so a process that has exited and whose id was reused cannot pass.
    // `acceptedAt` (CLOCK_BOOTTIME) serves kernels without SO_PEERPIDFD.
    [[nodiscard]] static bool Check(int fd, const timespec& acceptedAt,
                                    const std::vector<std::string>& allowed, HelperPeer& peer);

    // The process behind `pidfd` (whose id the caller read as `pid`) runs one
    // of `allowed`: the program is read after the pidfd was taken, and the
    // pidfd must still be live after that look, so a process id reused in
    // between cannot pass. Fills `mExecutable`.
    [[nodiscard]] static bool RunsAllowedProgram(int pidfd, pid_t pid,
                                                 const std::vector<std::string>& allowed,
                                                 HelperPeer& peer);
};

// A pidfd for `pid`, accepted only when that process started no later than
// `seenAt` (CLOCK_BOOTTIME): a process started afterwards cannot be the one
// seen then. -1 otherwise.
[[nodiscard]] int HelperPidfdStartedBy(pid_t pid, const timespec& seenAt);

// The process id a pidfd refers to; -1 once it has exited.
[[nodiscard]] pid_t HelperPidOfPidfd(int pidfd);

// Whether the process of a pidfd still runs.
[[nodiscard]] bool HelperPidfdAlive(int pidfd);
