// Property-list files in XML and binary form.

#include "platform/ZovPlist.h"
#include "platform/ZovCFConversions.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test reads it.
void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The raw string opens right at the XML declaration, which XML allows only at the very start of a
// document.
const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.zovra.test</string>
  <key>Count</key><integer>-3</integer>
  <key>Schemes</key><array><string>zov</string><true/></array>
</dict>
</plist>
)";

TEST(ZovPlist, ReadsXMLAndWritesBothFormsBack)
{
    zovtest::TempDir dir;
    WriteText(dir.Path() / "Info.plist", kInfo);
    ZovCFRef info = ZovPlist::ReadFile((dir.Path() / "Info.plist").string());
    ASSERT_EQ(ZovCFGetTypeID(info.Get()), eZovCFType_Dictionary);
    EXPECT_EQ(CFStringToStdString(ZovCFDictionaryGetValue(info.Get(), "CFBundleIdentifier")),
              "com.zovra.test");
    int64_t count = 0;
    // The return value tells whether the conversion worked and the number comes back through
    // count, which starts at 0 so that -3 can only have come from the file.
    EXPECT_TRUE(ZovCFNumberGetInt64(ZovCFDictionaryGetValue(info.Get(), "Count"), count));
    EXPECT_EQ(count, -3);
    EXPECT_EQ(ZovCFArrayGetCount(ZovCFDictionaryGetValue(info.Get(), "Schemes")), 2u);

    // The order matters: both rounds write copy.plist, so the binary copy replaces the XML one and
    // is what the magic check after the loop reads.
    for (auto format : {ZovPlist::eFormat_XML, ZovPlist::eFormat_Binary}) {
        const std::string path = (dir.Path() / "copy.plist").string();
        ASSERT_TRUE(ZovPlist::WriteFile(info.Get(), path, format));
        ZovCFRef back = ZovPlist::ReadFile(path);
        EXPECT_EQ(CFStringToStdString(ZovCFDictionaryGetValue(back.Get(), "CFBundleIdentifier")),
                  "com.zovra.test");
    }
    std::ifstream bin(dir.Path() / "copy.plist", std::ios::binary);
    char magic[6] = {};
    bin.read(magic, 6);
    EXPECT_EQ(std::string(magic, 6), "bplist");
}

TEST(ZovPlist, BadInputGivesEmptyAndKeepsTheOldFile)
{
    zovtest::TempDir dir;
    // The inputs are an empty file, plain text, XML that breaks off inside a dictionary, and a
    // binary header followed by junk. The last one's length is 8 bytes of header plus 3 of junk.
    for (const std::string& text :
         {std::string(), std::string("not a plist"), std::string("<plist><dict><key>a</key>"),
          std::string("bplist00\xff\xff\xff", 11)}) {
        WriteText(dir.Path() / "bad.plist", text);
        EXPECT_FALSE(ZovPlist::ReadFile((dir.Path() / "bad.plist").string())) << text;
    }
    EXPECT_FALSE(ZovPlist::ReadFile((dir.Path() / "missing.plist").string()));

    // A write into a folder that does not exist fails and leaves nothing.
    ZovCFRef s(StdStringToCFString("x"));
    EXPECT_FALSE(ZovPlist::WriteFile(s.Get(), (dir.Path() / "no/such.plist").string()));
    // A value a file cannot hold is refused and the old file stays.
    WriteText(dir.Path() / "keep.plist", kInfo);
    // Property lists have no null type, so neither file format can store this value.
    ZovCFRef null(ZovCFNullCreate());
    EXPECT_FALSE(ZovPlist::WriteFile(null.Get(), (dir.Path() / "keep.plist").string()));
    // A writer that emptied the target before checking the value would leave a file that no longer
    // parses.
    EXPECT_TRUE(ZovPlist::ReadFile((dir.Path() / "keep.plist").string()));
}

TEST(ZovPlist, EscapedTextParsesBackExactly)
{
    // The path holds all five characters that XML has entities for. The ampersand must not be
    // escaped after the others, or &lt; would turn into &amp;lt; and parse back wrongly.
    const std::string path = "/Apps/Tom & Jerry's <\"best\">.app";
    EXPECT_EQ(ZovPlist::EscapeXML(path),
              "/Apps/Tom &amp; Jerry&apos;s &lt;&quot;best&quot;&gt;.app");
    const std::string xml = "<plist><dict><key>p</key><string>" + ZovPlist::EscapeXML(path) +
                            "</string></dict></plist>";
    // Parsing the escaped text again shows that escaping loses nothing, which the comparison of
    // the escaped form alone would not.
    ZovCFRef dict = ZovPlist::FromData(xml.data(), xml.size());
    EXPECT_EQ(CFStringToStdString(ZovCFDictionaryGetValue(dict.Get(), "p")), path);
}

} // namespace
