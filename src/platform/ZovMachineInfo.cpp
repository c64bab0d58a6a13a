/*
 * Reads machine and process facts from sysconf, the password database and text files under /proc,
 * /sys and /etc. The file-based queries fetch the whole text with ReadText, then trim it or pick a
 * field with CPUInfoField or ParseOSRelease. An unreadable file gives empty text, which leads to
 * the next source or to the empty or zero result. No state is kept between calls.
 */
#include "platform/ZovMachineInfo.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Cuts blanks and line ends at both ends and keeps those inside; text made of nothing else gives
// an empty string.
std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

namespace ZovMachineInfo {

int32_t LogicalCPUCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

uint64_t CPUFrequencyHz()
{
    const std::string khz =
        Trimmed(ReadText("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (!khz.empty()) {
        const unsigned long long v = std::strtoull(khz.c_str(), nullptr, 10);
        // cpufreq reports kHz: 3600000 becomes 3600000000 Hz. Text that is not a number parses as
        // 0 and falls through to /proc/cpuinfo.
        if (v > 0)
            return static_cast<uint64_t>(v) * 1000;
    }
    // The first matching line is used, and its value is in MHz: "2400.000" gives 2400000000 Hz.
    const std::string mhz = CPUInfoField(ReadText("/proc/cpuinfo"), "cpu MHz");
    const double v = mhz.empty() ? 0.0 : std::strtod(mhz.c_str(), nullptr);
    return v > 0 ? static_cast<uint64_t>(v * 1e6) : 0;
}

std::string CPUBrand()
{
    const std::string text = ReadText("/proc/cpuinfo");
    // The label differs between processor architectures; the first one with a value wins. The
    // comparison is case-sensitive, so "Model" does not match the numeric "model" line of x86.
    for (const char* key : {"model name", "Model", "Hardware", "cpu model", "Processor"}) {
        std::string value = CPUInfoField(text, key);
        if (!value.empty())
            return value;
    }
    return {};
}

std::string MachineModel()
{
    for (const char* path :
         {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        std::string model = ReadText(path);
        // Device-tree strings end with a NUL byte, which would otherwise stay in the result.
        const size_t nul = model.find('\0');
        if (nul != std::string::npos)
            model.resize(nul);
        model = Trimmed(model);
        if (!model.empty())
            return model;
    }
    return {};
}

uint64_t PhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

bool ResidentMemory(uint64_t& bytes, int& error)
{
    std::ifstream in("/proc/self/statm");
    unsigned long long total = 0, resident = 0;
    // The first two numbers are total and resident size, counted in pages, hence the
    // multiplication by the page size.
    if (!(in >> total >> resident)) {
        error = errno ? errno : EIO;
        return false;
    }
    bytes = static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return true;
}

std::string UserName()
{
    // Backs the strings that entry points to, so the name is copied into the returned string
    // before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    const char* user = ::getenv("USER");
    return user ? user : "";
}

std::map<std::string, std::string> ParseOSRelease(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0)
            continue;
        const std::string key = line.substr(0, eq);
        std::string raw = line.substr(eq + 1);
        std::string value;
        // A value that opens with a quote ends at the next unescaped quote of the same kind, and
        // what follows it is ignored. An unquoted value runs to the end of the line.
        const char quote = !raw.empty() && (raw[0] == '"' || raw[0] == '\'') ? raw[0] : '\0';
        for (size_t i = quote ? 1 : 0; i < raw.size(); ++i) {
            if (quote && raw[i] == quote)
                break;
            // Skips the backslash and takes the next character as it is, so "a\"b" in double
            // quotes yields a"b. Within single quotes a backslash is ordinary text.
            if (raw[i] == '\\' && i + 1 < raw.size() && quote != '\'')
                ++i;
            value += raw[i];
        }
        // When a key is repeated, the last line wins.
        fields[key] = value;
    }
    return fields;
}

std::map<std::string, std::string> ReadOSRelease(const std::string& path)
{
    // A given path is the sole source, with no fallback to the standard places.
    if (!path.empty())
        return ParseOSRelease(ReadText(path));
    for (const char* candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
        const std::string text = ReadText(candidate);
        if (!text.empty())
            return ParseOSRelease(text);
    }
    return {};
}

std::string CPUInfoField(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // The whole label must match, not just its beginning. The split is at the first colon, so
        // the value may contain more of them.
        if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != key)
            continue;
        return Trimmed(line.substr(colon + 1));
    }
    return {};
}

} // namespace ZovMachineInfo
