#pragma once
// Who is on the other end of a connection: the peer's credentials and the
// program it runs, checked against the allow-list before any of its messages
// is read.

#include <sys/types.h>

#include <ctime>

#include <string>
#include <vector>

struct HelperPeer {
    pid_t mPid = 0;
    uid_t mUid = 0;
    gid_t mGid = 0;
    std::string mExecutable; // as the kernel names it; empty when unknown

    // Fills `peer` from a connected Unix socket and returns true when the
    // peer's program is one of `allowed` (compared as files, so another name
    // for the same file passes and a different file of the same name does
    // not). The process is identified by a pidfd taken with the connection,
    // so a process that has exited and whose id was reused cannot pass.
    // `acceptedAt` (CLOCK_BOOTTIME) serves kernels without SO_PEERPIDFD.
    [[nodiscard]] static bool Check(int fd, const timespec& acceptedAt, const std::vector<std::string>& allowed,
                      HelperPeer& peer);
};
