#pragma once
// A session-style D-Bus daemon on a socket in a temporary folder, for tests
// that play services on a bus of their own. Running() is false where
// dbus-daemon cannot be started; the daemon is stopped with the object.
//
//     zovtest::PrivateDBus bus;
//     if (!bus.Running()) GTEST_SKIP() << "dbus-daemon could not be started here";
//     sd_bus* client = ZovDBusConnection::ConnectAddress(bus.Address());

#include "support/TempHome.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace zovtest {

class PrivateDBus {
public:
    PrivateDBus()
    {
        const std::string socket = mDir.Path().string() + "/bus";
        mAddress = "unix:path=" + socket;
        const std::string listen = "--address=" + mAddress;
        const char* argv[] = {"dbus-daemon", "--session",    "--nofork",
                              "--nopidfile", listen.c_str(), nullptr};
        if (::posix_spawnp(&mPid, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            mPid = -1;
            return;
        }
        for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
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

    bool Running() const { return mPid > 0 && std::filesystem::exists(mDir.Path() / "bus"); }
    const std::string& Address() const { return mAddress; }

private:
    TempDir mDir;
    std::string mAddress;
    pid_t mPid = -1;
};

} // namespace zovtest
