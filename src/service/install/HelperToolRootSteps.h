#pragma once
// The blocking steps a service that runs as root takes itself: running the
// package installer, and installing the helper tool with its units from the
// application bundle. Each runs on a background thread and returns its
// outcome; nothing here posts or logs.

#include <cstdint>
#include <string>
#include <vector>

namespace HelperToolRootSteps {

struct RunResult {
    int32_t mCode = 0;    // as the completion receives it
    std::string mMessage; // the program's error output, or a fixed text
};

// Runs `installer` -pkg P -target V -verboseR, its standard error read
// through a pipe: (0, ""), (status, output or "installer failed"),
// (-signal, output or "installer terminated by signal"), or (-1, why).
RunResult RunInstaller(const std::string& installer, const std::string& package,
                       const std::string& volume);

// Runs a program with arguments and waits; its exit status (-1 when it could
// not be started or ended by a signal), its standard error in `output`.
int RunProgram(const std::vector<std::string>& argv, std::string& output);

// True when `program` and every folder above it are owned by root and
// writable by no one else; otherwise `reason` says which is not.
[[nodiscard]] bool IsTrustedProgram(const std::string& program, std::string& reason);

struct UnitInstall {
    std::string mBundleFolder;   // Contents/Library/LaunchServices of the bundle
    std::string mRootPrefix;     // empty: the system
    std::string mProgram;        // the client program the tool is to admit
    std::string mSocketGroup;    // empty: root only
    std::string mServiceManager; // e.g. /usr/bin/systemctl
};

// Outcome of an install: null key on success, else the "helper." key and the
// reason for the log.
struct UnitResult {
    const char* mKey = nullptr;
    std::string mReason;
};

// Copies the tool to its unit's ExecStart below the prefix and the units to
// <prefix>/etc/systemd/system, adds "allow" for the program (and the socket
// group) to <prefix>/etc/com.zovra.bsd.helper.conf, then runs the service
// manager's daemon-reload and "enable --now" of the socket unit. Files are
// written under a temporary name and moved over the old ones.
UnitResult InstallUnits(const UnitInstall& install);

} // namespace HelperToolRootSteps
