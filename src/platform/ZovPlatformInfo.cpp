/*
 * Answers which processor architecture the machine has and which ones an executable was built for,
 * using the same two names, "arm64" and "x86_64", so that the answers can be compared. File
 * architectures come from the first bytes of an ELF or Mach-O file, and a bundle is first resolved
 * to its executable. A mutex guards the test override. The locale set-up stands apart from these
 * queries and runs once.
 */
#include "platform/ZovPlatformInfo.h"

#include "platform/ZovBundle.h"

#include <boost/filesystem/path.hpp>

#include <array>
#include <codecvt>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <sys/utsname.h>

namespace {

constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kCpuTypeArm64 = 0x0100000C;
constexpr uint16_t kElfMachineX86_64 = 62;
constexpr uint16_t kElfMachineAArch64 = 183;
constexpr uint32_t kMaxFatArchs = 64;

// Null marks a type without a name here, and callers skip it. A 32-bit x86 slice has type 7,
// without the 64-bit bit 0x01000000, so it gives null.
const char* NameOfCpuType(uint32_t cpuType)
{
    if (cpuType == kCpuTypeX86_64)
        return "x86_64";
    if (cpuType == kCpuTypeArm64)
        return "arm64";
    return nullptr;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t LittleEndian32(const unsigned char* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

std::mutex gArchitectureMutex;
std::string gArchitectureForTesting;

} // namespace

void SetMachineArchitectureForTesting(const std::string& architecture)
{
    std::lock_guard lock(gArchitectureMutex);
    gArchitectureForTesting = architecture;
}

std::string GetMachineArchitecture()
{
    {
        // The override is looked at before the cached value and never stored in it, so clearing it
        // brings the real machine back.
        std::lock_guard lock(gArchitectureMutex);
        if (!gArchitectureForTesting.empty())
            return gArchitectureForTesting;
    }
    // A function-local static is initialised once even when several threads arrive together. The
    // x86_64 fallback for a failed uname is cached too.
    static const std::string sArchitecture = [] {
        struct utsname names {};
        if (::uname(&names) != 0)
            return std::string("x86_64");
        const std::string machine = names.machine;
        // The rfind call at position 0 is a prefix test: "armv8l", which a 32-bit process can see
        // on a 64-bit kernel, becomes arm64, while "armv7l" is returned unchanged.
        if (machine == "aarch64" || machine == "arm64" || machine.rfind("armv8", 0) == 0)
            return std::string("arm64");
        if (machine == "x86_64" || machine == "amd64")
            return std::string("x86_64");
        return machine;
    }();
    return sArchitecture;
}

std::vector<std::string> GetFileArchitectures(const std::string& executablePath)
{
    std::vector<std::string> result;
    // A named pipe would wait for a writer for ever: regular files only.
    std::error_code error;
    if (!std::filesystem::is_regular_file(executablePath, error))
        return result;
    std::ifstream in(executablePath, std::ios::binary);
    // Twenty bytes reach just past the ELF machine field at 18 and 19. A shorter file gives an
    // empty result.
    std::array<unsigned char, 20> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
        return result;

    // ELF: the machine field at offset 18, in the file's byte order.
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        // Byte 5 of an ELF file gives its byte order, 2 being big-endian. For AArch64, 183 is
        // 0x00B7, stored as B7 00 in a little-endian file and 00 B7 in a big-endian one.
        const bool big = head[5] == 2;
        const uint16_t machine =
            big ? uint16_t((head[18] << 8) | head[19]) : uint16_t((head[19] << 8) | head[18]);
        if (machine == kElfMachineX86_64)
            result.emplace_back("x86_64");
        else if (machine == kElfMachineAArch64)
            result.emplace_back("arm64");
        return result;
    }

    // Universal Mach-O: big-endian header, then one record per architecture.
    const uint32_t magic = BigEndian32(head.data());
    if (magic == 0xCAFEBABE || magic == 0xCAFEBABF) {
        const uint32_t count = BigEndian32(head.data() + 4);
        // The count comes from the file, so it is bounded before it sizes a buffer: 64 records of
        // 32 bytes make at most 2048 bytes.
        if (count == 0 || count > kMaxFatArchs)
            return result;
        // The second magic marks the layout with 64-bit offsets and longer records. Both layouts
        // begin with the CPU type, so one loop serves them.
        const size_t recordSize = magic == 0xCAFEBABE ? 20 : 32;
        in.clear();
        // The records start after the 8-byte header, inside the bytes already read, so the stream
        // goes back. With two 20-byte records the second CPU type is at file offset 28.
        in.seekg(8);
        std::vector<unsigned char> records(count * recordSize);
        if (!in.read(reinterpret_cast<char*>(records.data()), records.size()))
            return result;
        for (uint32_t i = 0; i < count; ++i)
            if (const char* name = NameOfCpuType(BigEndian32(&records[i * recordSize])))
                result.emplace_back(name);
        return result;
    }

    // Thin Mach-O in either byte order.
    const uint32_t little = LittleEndian32(head.data());
    // The byte order in which the magic reads correctly is also that of the CPU type at offset 4.
    // A file starting CF FA ED FE is little-endian.
    if (little == 0xFEEDFACF || little == 0xFEEDFACE) {
        if (const char* name = NameOfCpuType(LittleEndian32(head.data() + 4)))
            result.emplace_back(name);
    } else if (magic == 0xFEEDFACF || magic == 0xFEEDFACE) {
        if (const char* name = NameOfCpuType(BigEndian32(head.data() + 4)))
            result.emplace_back(name);
    }
    return result;
}

std::vector<std::string> GetExecutableArchitectures(const std::string& bundlePath)
{
    const std::optional<ZovBundle> bundle = ZovBundle::Open(bundlePath);
    if (!bundle)
        return {};
    const std::string executable = bundle->ExecutablePath();
    return executable.empty() ? std::vector<std::string>() : GetFileArchitectures(executable);
}

// The locale owns the codecvt facet allocated with new, so nothing here deletes it. The facet
// yields UTF-16 units, so a character above U+FFFF takes two wchar_t.
void InitializeFilesystemLocale()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Kept until the process exits: paths refer to its facet.
        static const std::locale sLocale(std::locale(),
                                         new std::codecvt_utf8_utf16<wchar_t, 0x10FFFF>());
#pragma GCC diagnostic pop
        boost::filesystem::path::imbue(sLocale);
    });
}
