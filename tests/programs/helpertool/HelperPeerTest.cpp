/*
 * Checks that a peer is accepted by the path of the program it runs. Both ends of the socket pair
 * belong to this process, so the expected peer is the test itself.
 */
#include "HelperPeer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace {

std::string Self()
{
    char buf[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(HelperPeer, ComparesTheProgramFileNotItsName)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const std::string self = Self();
    const struct {
        std::vector<std::string> allowed;
        bool pass;
    } cases[] = {
        {{self}, true},
        {{"/bin/sh"}, false},
        {{}, false},
        {{"/nonexistent", self}, true},
    };
    for (const auto& c : cases) {
        HelperPeer peer;
        EXPECT_EQ(HelperPeer::Check(fds[0], now, c.allowed, peer), c.pass);
        // The peer's details are filled in for refused peers as well, whatever the allowed list
        // holds.
        EXPECT_EQ(peer.mPid, getpid());
        EXPECT_EQ(peer.mUid, geteuid());
        EXPECT_EQ(peer.mExecutable, self);
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace
