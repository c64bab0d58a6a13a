#pragma once
// What the log needs to know about the program and the machine but cannot
// find out on its own: where the maker's log folder is, where the settings
// file of an application lives, who the running daemon is, and the facts the
// header of each log file shows. The log asks the environment in force each
// time it loads its configuration or writes a header, so a program sets its
// own environment once at start-up (ZovLog::SetEnvironment) and tests set one
// with fixed answers.
//
// The base class answers from the process alone: the log folder under
// XDG_STATE_HOME (else HOME/.local/state),
// no settings file, no daemon, and the system facts of this machine.

#include <cstdint>
#include <memory>
#include <string>

struct ZovLogSystemFacts {
    std::string mOSVersion;    // the system's version text
    std::string mArchitecture; // the processor architecture the program was built for
    bool mTranslated = false;  // running under a binary translator
    unsigned mCPUs = 0;        // hardware threads
    uint64_t mMemoryBytes = 0; // physical memory
    std::string mUserName;     // the login user
    std::string mHostName;     // "<unknown>" when it cannot be read
};

class ZovLogEnvironment {
public:
    virtual ~ZovLogEnvironment() = default;

    // The maker's log folder of the user; empty when there is none.
    virtual std::string GetLogsFolder() const;
    // The settings file of the named application; empty means none.
    virtual std::string GetAppSettingsPath(const std::string& appName) const;
    // The running daemon's name, version and build date; empty without one.
    virtual std::string GetDaemonName() const;
    virtual std::string GetVersion() const;
    virtual std::string GetBuildDate() const;
    virtual ZovLogSystemFacts GetSystemFacts() const;

    // The environment in force (never null) and its replacement; a null
    // pointer brings back the base environment. Any thread.
    static std::shared_ptr<const ZovLogEnvironment> Current();
    static void SetCurrent(std::shared_ptr<const ZovLogEnvironment> environment);

    // The facts of this machine, as the base environment reports them.
    static ZovLogSystemFacts MachineFacts();
};
