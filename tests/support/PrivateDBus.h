#pragma once
// A session-style D-Bus daemon on a socket in a temporary folder, for tests
// that play services on a bus of their own. Running() is false where
// dbus-daemon cannot be started; the daemon is stopped with the object.
//
//     zovtest::PrivateDBus bus;
//     if (!bus.Running()) GTEST_SKIP() << "dbus-daemon could not be started here";
//     sd_bus* client = ZovDBusConnection::ConnectAddress(bus.Address());

#include "support/TempHome.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace zovtest {

class PrivateDBus {
public:
    PrivateDBus()
    {
        const std::string socket = mDir.Path().string() + "/bus";
        mAddress = "unix:path=" + socket;
        const std::string listen = "--address=" + mAddress;
        // The daemon prints its address once it accepts connections; the
        // socket file alone appears before it listens.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const std::string print = "--print-address=" + std::to_string(kAddressFd);
        const char* argv[] = {"dbus-daemon",  "--session",   "--nofork", "--nopidfile",
                              listen.c_str(), print.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kAddressFd);
        const int spawned = ::posix_spawnp(&mPid, "dbus-daemon", &actions, nullptr,
                                           const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            mPid = -1;
            ::close(pipeFds[0]);
            return;
        }
        // Up to 10 s for the address line (or the daemon's end).
        pollfd ready{pipeFds[0], POLLIN, 0};
        char line[512];
        if (::poll(&ready, 1, 10000) == 1)
            mPrinted = ::read(pipeFds[0], line, sizeof line) > 0;
        ::close(pipeFds[0]);
    }
    ~PrivateDBus()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    bool Running() const { return mPid > 0 && mPrinted; }
    const std::string& Address() const { return mAddress; }

private:
    TempDir mDir;
    std::string mAddress;
    pid_t mPid = -1;
    bool mPrinted = false;
    static constexpr int kAddressFd = 3;
};

} // namespace zovtest
