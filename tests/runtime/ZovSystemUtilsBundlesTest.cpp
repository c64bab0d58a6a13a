// Bundle versions, URLs for running applications, revealing files and empty
// property lists.

#include "SystemUtilsFixture.h"

#include "platform/ZovCFConversions.h"
#include "platform/ZovPlist.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Builds small application bundles in a temporary folder. Each test writes the Info.plist it
// needs, so version and URL scheme lookups run on real files while the workspace stays a fake.
class ZovSystemUtilsBundles : public SystemUtilsFixture {
protected:
    // A bundle whose Info.plist is the given XML text, or its binary form.
    std::string Bundle(const std::string& name, const std::string& xml, bool binary = false)
    {
        const fs::path bundle = mDir.Path() / (name + ".app");
        fs::create_directories(bundle / "Contents");
        const std::string plist = (bundle / "Contents/Info.plist").string();
        // The temporary stream closes here, so the complete XML is on disk when it is read back
        // for the binary form.
        std::ofstream(plist) << xml;
        if (binary) {
            // The XML is parsed into memory first and then written over the same path, so both
            // forms of a bundle hold the same entries.
            ZovCFRef info = ZovPlist::ReadFile(plist);
            EXPECT_TRUE(ZovPlist::WriteFile(info.Get(), plist, ZovPlist::eFormat_Binary));
        }
        return bundle.string();
    }

    // An empty argument leaves its key out altogether, which is how the cases get a missing
    // version instead of an empty one.
    static std::string Versions(const std::string& shortVersion, const std::string& build)
    {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        if (!shortVersion.empty())
            xml += "\t<key>CFBundleShortVersionString</key>\n\t<string>" + shortVersion +
                   "</string>\n";
        if (!build.empty())
            xml += "\t<key>CFBundleVersion</key>\n\t<string>" + build + "</string>\n";
        return xml + "</dict>\n</plist>\n";
    }

    zovtest::TempDir mDir;
};

TEST_F(ZovSystemUtilsBundles, VersionReadersOnXMLAndBinaryInfoFiles)
{
    // The two readers differ on purpose, so each has its own pair of expected values, without and
    // with the build appended.
    struct Case {
        std::string shortVersion, build;
        std::string bundle, bundleAppended; // GetBundleVersion without and with the build
        std::string text, textAppended;     // ReadBundleVersionFromPlist of the XML file
    };
    const Case cases[] = {
        {"2.1", "456", "2.1", "2.1.456", "2.1", "2.1.456"},
        {"2.1", "2.1.0.9", "2.1", "2.1.2.1.0.9", "2.1", "2.1.0.9"},
        {"1.2", "1.2", "1.2", "1.2.1.2", "1.2", "1.2"},
        {"", "77", "", ".77", "77", "77"},
        {"3.0", "", "3.0", "3.0", "3.0", "3.0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string xml = Versions(c.shortVersion, c.build);
        const std::string name = "V" + std::to_string(n++);
        const std::string text = Bundle(name, xml);
        // The binary copy gets its own bundle, "V0b" beside "V0", because the conversion
        // overwrites the plist and the XML is still needed for the text reader.
        const std::string binary = Bundle(name + "b", xml, true);
        for (const std::string& bundle : {text, binary}) {
            EXPECT_EQ(ZovSystemUtils::GetBundleVersion(bundle, false), c.bundle) << bundle;
            EXPECT_EQ(ZovSystemUtils::GetBundleVersion(bundle, true), c.bundleAppended) << bundle;
        }
        EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(text, false), c.text) << xml;
        EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(text, true), c.textAppended) << xml;
        // The text reader does not read the binary form.
        EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(binary, true), "");
    }
    // A bundle that does not exist gives an empty version, not an error, so callers cannot tell it
    // from a bundle without version keys.
    EXPECT_EQ(ZovSystemUtils::GetBundleVersion((mDir.Path() / "none.app").string(), true), "");
    EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist((mDir.Path() / "none.app").string(), true),
              "");
}

TEST_F(ZovSystemUtilsBundles, TextReaderLineRules)
{
    // The value on its key's line, after blank lines, or a line without markers.
    const std::string sameLine =
        Bundle("Same", "<dict><key>CFBundleShortVersionString</key><string>4.5</string>\n"
                       "<key>CFBundleVersion</key>   <string>99</string>\n</dict>");
    // Both values stand on the line of their key, one directly behind it and one after spaces.
    EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(sameLine, true), "4.5.99");
    // The text has no dictionary around it and still reads: the reader goes by lines, not by XML
    // structure. It passes over empty lines and a line of spaces until a value comes.
    const std::string later = Bundle("Later", "<key>CFBundleShortVersionString</key>\n\n   \n"
                                              "   <string>5.0</string>\n");
    EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(later, false), "5.0");
    // Without string markers the trimmed line is the value: the outer spaces go, the one inside
    // "12.3 build" stays. The build key also serves here because the short version is missing.
    const std::string bare = Bundle("Bare", "<key>CFBundleVersion</key>\n   12.3 build  \n");
    EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(bare, false), "12.3 build");
    // The file ends after the key, so the search for a value must stop there and give an empty
    // text.
    const std::string atEnd = Bundle("End", "<key>CFBundleShortVersionString</key>\n");
    EXPECT_EQ(ZovSystemUtils::ReadBundleVersionFromPlist(atEnd, true), "");
}

// True covers much more than an empty dictionary: a missing file, a broken one and a root of
// another type all count as empty. Only false tells something definite, namely that a dictionary
// with entries was read.
TEST_F(ZovSystemUtilsBundles, IsPlistEmptyUnlessADictionaryHoldsEntries)
{
    const fs::path p = mDir.Path();
    // The array has an element, yet the file counts as empty because its root is not a dictionary.
    std::ofstream(p / "array.plist") << "<plist><array><string>a</string></array></plist>";
    std::ofstream(p / "empty.plist") << "<plist><dict/></plist>";
    std::ofstream(p / "full.plist") << "<plist><dict><key>a</key><true/></dict></plist>";
    std::ofstream(p / "broken.plist") << "<plist><dict><key>a</key>";
    // The same entries in binary form, to show that the answer does not depend on the format.
    ZovCFRef full = ZovPlist::ReadFile((p / "full.plist").string());
    ASSERT_TRUE(
        ZovPlist::WriteFile(full.Get(), (p / "full.bin").string(), ZovPlist::eFormat_Binary));
    EXPECT_TRUE(ZovSystemUtils::IsPlistEmpty((p / "missing.plist").string()));
    EXPECT_TRUE(ZovSystemUtils::IsPlistEmpty((p / "array.plist").string()));
    EXPECT_TRUE(ZovSystemUtils::IsPlistEmpty((p / "empty.plist").string()));
    EXPECT_TRUE(ZovSystemUtils::IsPlistEmpty((p / "broken.plist").string()));
    EXPECT_FALSE(ZovSystemUtils::IsPlistEmpty((p / "full.plist").string()));
    EXPECT_FALSE(ZovSystemUtils::IsPlistEmpty((p / "full.bin").string()));
}

TEST_F(ZovSystemUtilsBundles, URLGoesToTheFirstInstanceThatDeclaresItsScheme)
{
    const std::string plain = Bundle("Plain", "<plist><dict/></plist>");
    // The string "x" ahead of the dictionary checks that entries of the wrong type are stepped
    // over. The scheme is declared as "ZovMeter" but asked for as "zovmeter", so the match must
    // ignore case.
    const std::string meter =
        Bundle("Meter", "<plist><dict><key>CFBundleURLTypes</key><array><string>x</string><dict>"
                        "<key>CFBundleURLSchemes</key><array><string>ZovMeter</string></array>"
                        "</dict></array></dict></plist>");
    // The instance without the scheme comes first, so a search that stopped at the first match by
    // identifier would fail here.
    mWorkspace->AddApp({1000000001, "com.zovra.meter", plain, false});
    mWorkspace->AddApp({1000000002, "com.zovra.meter", meter, false});

    EXPECT_TRUE(
        ZovSystemUtils::OpenURLInRunningApplication("zovmeter://rescan", "com.zovra.meter"));
    ASSERT_EQ(mWorkspace->Calls().size(), 1u);
    // One call, carrying the URL and the bundle path of the second instance, so the URL goes to
    // that copy.
    EXPECT_THAT(mWorkspace->Calls()[0].args, ElementsAre("zovmeter://rescan", meter));
    // Checked before the calls below, which may add further lines for the plain instance.
    EXPECT_THAT(Lines(eZovLog_Category_Launch, eZovLog_Severity_Info),
                ElementsAre("OpenURLInRunningApplication - com.zovra.meter at " + plain +
                            " does not declare the 'zovmeter' URL scheme, not opening "
                            "zovmeter://rescan"));

    // From here on the workspace refuses to open anything. No error text is set, hence "unknown
    // error" in the warning.
    mWorkspace->mOpenAnswer = false;
    EXPECT_FALSE(ZovSystemUtils::OpenURLInRunningApplication("ZOVMETER:x", "com.zovra.meter"));
    EXPECT_FALSE(ZovSystemUtils::OpenURLInRunningApplication("other:x", "com.zovra.meter"));
    EXPECT_FALSE(ZovSystemUtils::OpenURLInRunningApplication("zovmeter:x", "com.zovra.none"));
    EXPECT_FALSE(ZovSystemUtils::OpenURLInRunningApplication("no url", "com.zovra.meter"));
    EXPECT_FALSE(ZovSystemUtils::OpenURLInRunningApplication("://x", "com.zovra.meter"));
    // Only ZOVMETER:x got as far as the workspace, making 2 with the earlier call. The undeclared
    // scheme, the unknown identifier and the two malformed texts stop before it.
    EXPECT_EQ(mWorkspace->Calls().size(), 2u);
    // An undeclared scheme or an application that is not running gives no warning. "://x" counts
    // as no URL because nothing stands before the colon.
    EXPECT_THAT(Lines(eZovLog_Category_Launch, eZovLog_Severity_Warn),
                ElementsAre("OpenURLInRunningApplication - failed to open ZOVMETER:x with " +
                                meter + ": unknown error",
                            "OpenURLInRunningApplication - not a URL: no url",
                            "OpenURLInRunningApplication - not a URL: ://x"));
}

TEST_F(ZovSystemUtilsBundles, RevealFallsBackOneLevelOnly)
{
    const fs::path file = mDir.Path() / "file.txt";
    std::ofstream(file) << "x";
    ZovSystemUtils::RevealInFinder(file.string());
    // The file is missing but its folder exists, so the folder is shown instead.
    ZovSystemUtils::RevealInFinder((mDir.Path() / "missing.txt").string());
    // Here the parent "no/such" is missing as well. The search does not climb further, and no call
    // is made.
    ZovSystemUtils::RevealInFinder((mDir.Path() / "no/such/file").string());
    ZovSystemUtils::OpenFile(file.string());
    const auto calls = mWorkspace->Calls();
    // Four requests, three calls: the reveal without an existing parent left none, so the openFile
    // call is third.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "select");
    EXPECT_THAT(calls[0].args, ElementsAre(file.string()));
    EXPECT_THAT(calls[1].args, ElementsAre(mDir.Path().string()));
    EXPECT_EQ(calls[2].what, "openFile");
}

} // namespace
