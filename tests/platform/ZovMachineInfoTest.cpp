// Parsing of the system's release file and processor table.

#include "platform/ZovMachineInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(ZovMachineInfo, OSReleaseFieldsLoseQuotesAndEscapes)
{
    // Four of the seven lines become fields. The comment, the line without an equals sign and the
    // line with nothing before it are dropped without spoiling their neighbours.
    const auto fields = ZovMachineInfo::ParseOSRelease(
        "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\n"
        "PRETTY_NAME=\"Say \\\"hi\\\"\"\nbroken line\n=novalue\n");
    EXPECT_EQ(fields.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(fields.at("VERSION_ID"), "12");
    EXPECT_EQ(fields.at("ID"), "debian");
    EXPECT_EQ(fields.at("PRETTY_NAME"), "Say \"hi\"");
    EXPECT_EQ(fields.size(), 4u);
    // An unreadable path gives an empty map, not an exception.
    EXPECT_TRUE(ZovMachineInfo::ReadOSRelease("/no/such/os-release").empty());
}

TEST(ZovMachineInfo, CPUInfoFieldsByExactKey)
{
    // Tabs pad each key up to its colon, and one key is the start of another, so a lookup has to
    // compare the whole key without its padding.
    const std::string text = "processor\t: 0\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R)\n"
                             "cpu MHz\t\t: 2000.000\n";
    EXPECT_EQ(ZovMachineInfo::CPUInfoField(text, "model name"), "Intel(R) Xeon(R)");
    EXPECT_EQ(ZovMachineInfo::CPUInfoField(text, "model"), "85");
    EXPECT_EQ(ZovMachineInfo::CPUInfoField(text, "cpu MHz"), "2000.000");
    // A key the text lacks gives an empty string.
    EXPECT_EQ(ZovMachineInfo::CPUInfoField(text, "flags"), "");
}

} // namespace
