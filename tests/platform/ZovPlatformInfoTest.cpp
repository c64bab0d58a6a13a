// Machine and executable architectures, and the path conversion locale.

#include "platform/ZovPlatformInfo.h"
#include "support/TempHome.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/utsname.h>

namespace {

// Highest byte first, the order of a universal Mach-O header whatever the host: 0xCAFEBABE becomes
// CA FE BA BE.
void PutBE(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// Lowest byte first, as in a thin little-endian Mach-O file: 0xFEEDFACF becomes CF FA ED FE.
void PutLE(std::string& out, uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// A universal Mach-O header listing the CPU types, padded like a file.
std::string FatHeader(const std::vector<uint32_t>& cpuTypes)
{
    std::string out;
    PutBE(out, 0xCAFEBABE);
    PutBE(out, static_cast<uint32_t>(cpuTypes.size()));
    for (uint32_t cpu : cpuTypes) {
        // Each entry takes 20 bytes: the CPU type and four words left at zero. Two types make 8 +
        // 2 * 20 = 48 bytes, or 112 with the padding.
        PutBE(out, cpu);
        for (int i = 0; i < 4; ++i)
            PutBE(out, 0);
    }
    out.resize(out.size() + 64, '\0');
    return out;
}

// Lays out the little a bundle needs here: an Info.plist naming the executable, and that
// executable with the given bytes. Both streams are temporaries, so the files are closed before
// the path is returned.
std::string MakeBundle(const std::filesystem::path& root, const std::string& executable)
{
    const auto bundle = root / "Tool.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<plist><dict><key>CFBundleExecutable</key><string>Tool</string></dict></plist>";
    std::ofstream(bundle / "Contents/MacOS/Tool", std::ios::binary) << executable;
    return bundle.string();
}

TEST(ZovPlatformInfo, MachineArchitectureNamesThisMachine)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const std::string machine = names.machine;
    // The kernel says aarch64 where the code under test says arm64; other names pass through
    // unchanged.
    const std::string expected = machine == "x86_64"    ? "x86_64"
                                 : machine == "aarch64" ? "arm64"
                                                        : machine;
    EXPECT_EQ(GetMachineArchitecture(), expected);
    EXPECT_EQ(GetMachineArchitecture(), GetMachineArchitecture());
    // The test program itself is built for this machine.
    EXPECT_EQ(GetFileArchitectures("/proc/self/exe"), std::vector<std::string>{expected});
}

TEST(ZovPlatformInfo, ArchitectureOverrideForTests)
{
    const std::string machine = GetMachineArchitecture();
    // Two names are tried because one of them may be the real machine's, which would not show that
    // the override acts.
    for (const char* other : {"arm64", "x86_64"}) {
        SetMachineArchitectureForTesting(other);
        EXPECT_EQ(GetMachineArchitecture(), other);
    }
    // This call lifts the override, as the next check shows. Without it the rest of the process
    // would go on with a false architecture.
    SetMachineArchitectureForTesting("");
    EXPECT_EQ(GetMachineArchitecture(), machine);
}

TEST(ZovPlatformInfo, ExecutableArchitecturesOfBundles)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> expected;
    };
    std::string thinArm;
    PutLE(thinArm, 0xFEEDFACF);
    PutLE(thinArm, 0x0100000C);
    thinArm.resize(64, '\0');
    std::string javaClass;
    // Java class files begin with the same magic as universal binaries. Read as a count, the next
    // word would mean 52 architectures, or 8 + 52 * 20 = 1048 bytes, while the file has 64.
    PutBE(javaClass, 0xCAFEBABE);
    PutBE(javaClass, 0x00000034); // a class file's version, not an architecture count
    javaClass.resize(64, '\0');
    // Results keep the order of the header, and a skipped CPU type does not end the list. Files
    // that are too short or of another kind give an empty list, not an error.
    const Case cases[] = {
        {"universal", FatHeader({0x01000007, 0x0100000C}), {"x86_64", "arm64"}},
        {"arm first, i386 skipped", FatHeader({0x0100000C, 7, 0x01000007}), {"arm64", "x86_64"}},
        {"thin arm64", thinArm, {"arm64"}},
        {"java class", javaClass, {}},
        {"short file",
         "\x7f"
         "EL",
         {}},
        {"script", "#!/bin/sh\necho hi\n" + std::string(40, ' '), {}},
    };
    // A fresh folder for each case keeps one case's bundle out of the next one's way.
    for (const Case& c : cases) {
        zovtest::TempDir dir;
        EXPECT_EQ(GetExecutableArchitectures(MakeBundle(dir.Path(), c.bytes)), c.expected)
            << c.name;
    }
    EXPECT_TRUE(GetExecutableArchitectures("/no/such/Bundle.app").empty());
}

TEST(ZovPlatformInfo, FilesystemLocaleConvertsPathsAsUtf8)
{
    // The second call shows that repeating the set-up does no harm.
    InitializeFilesystemLocale();
    InitializeFilesystemLocale();
    // Boost converts between wide and narrow paths through its path locale. U+00E9 has to become
    // the two bytes C3 A9, and the three bytes E2 82 AC have to become U+20AC.
    const boost::filesystem::path wide(L"/tmp/caf\u00e9");
    EXPECT_EQ(wide.string(), "/tmp/caf\xC3\xA9");
    const boost::filesystem::path narrow("/tmp/\xE2\x82\xAC");
    EXPECT_EQ(narrow.wstring(), L"/tmp/\u20ac");
}

} // namespace
