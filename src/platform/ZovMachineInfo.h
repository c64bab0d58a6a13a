#pragma once
// Facts about the machine and the process as Linux reports them: processor
// count, clock, brand and machine model; memory; the system's release; the
// user. Each reads the system afresh; callers cache what they need.

#include <cstdint>
#include <map>
#include <string>

namespace ZovMachineInfo {

// Online logical processors (sysconf); 0 when unknown.
int32_t LogicalCPUCount();
// The highest clock of processor 0 in Hz (cpufreq, else "cpu MHz" of
// /proc/cpuinfo); 0 when the machine does not report it.
uint64_t CPUFrequencyHz();
// The processor's brand ("model name" of /proc/cpuinfo and its
// equivalents); empty when unknown.
std::string CPUBrand();
// The machine's model (the firmware's product name); empty when unknown.
std::string MachineModel();
// Physical memory in bytes; 0 when unknown.
uint64_t PhysicalMemory();
// The process's resident set in bytes (/proc/self/statm); false with errno
// in error when it cannot be read.
[[nodiscard]] bool ResidentMemory(uint64_t& bytes, int& error);
// The login name of the effective user (password database, else USER).
std::string UserName();

// The fields of an os-release file ("/etc/os-release", else
// "/usr/lib/os-release"); empty when neither can be read.
std::map<std::string, std::string> ReadOSRelease(const std::string& path = {});
// The same from its text (quotes and escapes removed, comments skipped).
std::map<std::string, std::string> ParseOSRelease(const std::string& text);
// The value of a "key : value" line of /proc/cpuinfo-style text.
std::string CPUInfoField(const std::string& text, const std::string& key);

} // namespace ZovMachineInfo
