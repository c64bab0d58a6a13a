#pragma once
// Platform queries: the machine's processor architecture, the architectures
// of a bundle's main executable, and the one-time set-up that makes path
// text convert as UTF-8. (The platform name the maker's services expect is
// ZovDaemon::GetPlatformName.)

#include <string>
#include <vector>

// "arm64" or "x86_64" for the machine's processor (from uname, so a 32-bit
// process on a 64-bit kernel still names the machine); another machine
// gives its own uname name. Cached for the life of the process.
std::string GetMachineArchitecture();
// Tests: GetMachineArchitecture answers `architecture` instead of the
// machine's until it is called again; "" gives the machine's back.
void SetMachineArchitectureForTesting(const std::string& architecture);

// The architectures of the bundle's main executable, each "arm64" or
// "x86_64", in the order the executable lists them (an ELF file names one, a
// universal Mach-O file several); other architectures are skipped; empty
// when nothing is known.
std::vector<std::string> GetExecutableArchitectures(const std::string& bundlePath);
// The same for an executable file.
std::vector<std::string> GetFileArchitectures(const std::string& executablePath);

// Makes boost.filesystem paths convert between narrow and wide text as
// UTF-8 whatever the C locale is. Once per process; later calls do nothing.
void InitializeFilesystemLocale();
