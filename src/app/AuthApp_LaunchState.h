#pragma once
// What the entry point keeps of its last call for the rest of the process:
// the caller's arguments (by reference, not copied), the build-identity
// strings of the launch block and, on the run path, the command-line flag.
// Written by Launch_AuthFramework on the calling thread; read afterwards on
// the main thread.

#include <string>

struct AuthApp_LaunchState {
    int argc = 0;
    char** argv = nullptr;
    std::string productName;
    std::string version;
    std::string buildNumber;
    std::string buildDate;
    std::string buildTime;
    std::string branch;
    std::string flavour;
    std::string channel;
    std::string fullVersion;
    bool commandLineMode = false;

    static AuthApp_LaunchState& Get();
};
