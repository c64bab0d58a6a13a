// The Dock's preferences file: pinning and unpinning applications.

#include "SystemUtilsFixture.h"

#include "platform/ZovCFConversions.h"
#include "platform/ZovPlist.h"
#include "runtime/system/ZovSystemUtils.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Points the Dock code at a file in a temporary folder, so the user's own Dock preferences stay
// untouched. Pinning and unpinning are then checked by reading that file back.
class ZovSystemUtilsDock : public SystemUtilsFixture {
protected:
    void SetUp() override
    {
        SystemUtilsFixture::SetUp();
        // Neither the file nor its "Preferences" folder exists yet. Pinning has to create both,
        // and a test that needs an existing file makes it with WriteDock.
        mDock = (mDir.Path() / "Preferences/com.apple.dock.plist").string();
        ZovSystemUtils::SetDockPreferencesPath(mDock);
    }

    void TearDown() override
    {
        // The path is set for the whole process, so it is cleared here; later tests would
        // otherwise still use a folder that is gone.
        ZovSystemUtils::SetDockPreferencesPath({});
        SystemUtilsFixture::TearDown();
    }

    // The "_CFURLString" texts of the Dock's entries, in order.
    std::vector<std::string> Entries()
    {
        ZovCFRef dock = ZovPlist::ReadFile(mDock);
        // The URL text lies four levels down: persistent-apps, the entry, tile-data, then
        // file-data. The parsed dock is held in a variable because everything below is looked up
        // inside it.
        ZovCFTypeRef apps = ZovCFDictionaryGetValue(dock.Get(), "persistent-apps");
        std::vector<std::string> urls;
        for (size_t i = 0; i < ZovCFArrayGetCount(apps); ++i) {
            ZovCFTypeRef tile =
                ZovCFDictionaryGetValue(ZovCFArrayGetValueAtIndex(apps, i), "tile-data");
            urls.push_back(CFStringToStdString(ZovCFDictionaryGetValue(
                ZovCFDictionaryGetValue(tile, "file-data"), "_CFURLString")));
        }
        return urls;
    }

    // The raw bytes, for tests that must show the file was left alone and not merely that its
    // entries are equal.
    std::string FileText()
    {
        std::ifstream in(mDock, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A Dock file as the platform writes it: URL strings and identifiers.
    void WriteDock()
    {
        fs::create_directories(fs::path(mDock).parent_path());
        // Here the entries hold percent-escaped file URLs with type 15, unlike the plain paths
        // that pinning writes. The tilesize entry stands for settings that pinning and unpinning
        // must carry over.
        std::ofstream(mDock) << R"(<plist version="1.0"><dict>
<key>persistent-apps</key><array>
 <dict><key>tile-data</key><dict><key>bundle-identifier</key><string>com.zovra.vadazid</string>
  <key>file-data</key><dict><key>_CFURLString</key><string>file:///Applications/Zov%20Vadazid.app/</string>
  <key>_CFURLStringType</key><integer>15</integer></dict></dict></dict>
 <dict><key>tile-data</key><dict><key>bundle-identifier</key><string>com.other.app</string>
  <key>file-data</key><dict><key>_CFURLString</key><string>file:///Applications/Other.app/</string>
  <key>_CFURLStringType</key><integer>15</integer></dict></dict></dict>
</array><key>tilesize</key><integer>48</integer></dict></plist>)";
    }

    zovtest::TempDir mDir;
    std::string mDock;
};

TEST_F(ZovSystemUtilsDock, PinAddsExactlyThePathWhateverItsCharacters)
{
    // The ampersand, quotes and angle brackets all have a meaning in XML, so the path survives the
    // round trip only if it is escaped on writing and restored on reading.
    const std::string odd = "/Applications/Tom & Jerry's \"<Best>\".app";
    EXPECT_TRUE(ZovSystemUtils::PinApplicationToDock("/Applications/Zov Vadazid.app"));
    EXPECT_TRUE(ZovSystemUtils::PinApplicationToDock(odd));
    EXPECT_THAT(Entries(), ElementsAre("/Applications/Zov Vadazid.app", odd));
    // Starts at -1 so that the expected 0 cannot come from a value that was never written.
    int64_t type = -1;
    ZovCFRef dock = ZovPlist::ReadFile(mDock);
    ZovCFTypeRef first =
        ZovCFArrayGetValueAtIndex(ZovCFDictionaryGetValue(dock.Get(), "persistent-apps"), 0);
    EXPECT_TRUE(ZovCFNumberGetInt64(
        ZovCFDictionaryGetValue(
            ZovCFDictionaryGetValue(ZovCFDictionaryGetValue(first, "tile-data"), "file-data"),
            "_CFURLStringType"),
        type));
    // Type 0 goes with a plain path. It has to match the form of the text beside it, since the
    // file URLs in WriteDock carry 15.
    EXPECT_EQ(type, 0);

    // Pinned again (also with a trailing separator): skipped.
    EXPECT_TRUE(ZovSystemUtils::PinApplicationToDock(odd + "/"));
    EXPECT_EQ(Entries().size(), 2u);
    // One line in all, from the repeated pin; the two that added an entry log nothing here.
    EXPECT_THAT(Lines(eZovLog_Category_General, eZovLog_Severity_Info),
                ElementsAre(HasSubstr("PinApplicationToDock - already in dock, skipping")));
}

TEST_F(ZovSystemUtilsDock, PinMatchesFileURLsAndKeepsOtherSettings)
{
    WriteDock();
    EXPECT_TRUE(ZovSystemUtils::PinApplicationToDock("/Applications/Zov Vadazid.app"));
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_TRUE(ZovSystemUtils::PinApplicationToDock("/Applications/New.app"));
    EXPECT_EQ(Entries().size(), 3u);
    ZovCFRef dock = ZovPlist::ReadFile(mDock);
    int64_t size = 0;
    EXPECT_TRUE(ZovCFNumberGetInt64(ZovCFDictionaryGetValue(dock.Get(), "tilesize"), size));
    // Pinning rewrites the file, so settings it knows nothing about must come through unchanged.
    EXPECT_EQ(size, 48);
}

TEST_F(ZovSystemUtilsDock, PinIntoAFileThatIsNoDictionaryFails)
{
    fs::create_directories(fs::path(mDock).parent_path());
    // Valid XML, but the root is an array, so there is no place for persistent-apps.
    std::ofstream(mDock) << "<plist><array/></plist>";
    EXPECT_FALSE(ZovSystemUtils::PinApplicationToDock("/Applications/A.app"));
    // The file must stay as it was: replacing it with a new dictionary would throw away whatever
    // it held.
    EXPECT_EQ(FileText(), "<plist><array/></plist>");
    const auto errors = Lines(eZovLog_Category_General, eZovLog_Severity_Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("PinApplicationToDock - non-zero exit code 2"));
    EXPECT_THAT(errors[0], HasSubstr("/Applications/A.app"));
}

TEST_F(ZovSystemUtilsDock, UnpinByPathOrIdentifier)
{
    WriteDock();
    const std::string before = FileText();
    // The first list holds paths, the second identifiers. Finding no match is a success, since the
    // applications are not in the Dock either way.
    EXPECT_TRUE(
        ZovSystemUtils::UnpinApplicationFromDock({{"/Applications/None.app"}, {"com.none"}}));
    EXPECT_EQ(FileText(), before); // nothing to remove: the file is not written

    // A plain path with a trailing slash removes the entry stored as a file URL; the identifier
    // list may stay empty.
    EXPECT_TRUE(ZovSystemUtils::UnpinApplicationFromDock({{"/Applications/Zov Vadazid.app/"}, {}}));
    EXPECT_THAT(Entries(), ElementsAre("file:///Applications/Other.app/"));
    // This time only the identifier is given, matched against bundle-identifier in the entry. It
    // takes out the last application.
    EXPECT_TRUE(ZovSystemUtils::UnpinApplicationFromDock({{}, {"com.other.app"}}));
    EXPECT_TRUE(Entries().empty());
    ZovCFRef dock = ZovPlist::ReadFile(mDock);
    // With no entries left the file still keeps its other settings.
    EXPECT_TRUE(ZovCFDictionaryGetValue(dock.Get(), "tilesize"));
}

TEST_F(ZovSystemUtilsDock, UnpinWithoutADockFileFailsAndNamesTheList)
{
    // Unlike pinning, unpinning needs an existing file: it fails and does not create one.
    EXPECT_FALSE(ZovSystemUtils::UnpinApplicationFromDock({{"/Applications/A.app"}, {"com.a"}}));
    EXPECT_FALSE(fs::exists(mDock));
    const auto errors = Lines(eZovLog_Category_AuthApp, eZovLog_Severity_Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0],
                HasSubstr("UnpinApplicationFromDock - failed to read 'com.apple.dock.plist'"));
    // The error line repeats the request with its two lists, so the log shows what was to be
    // removed.
    EXPECT_THAT(errors[0], HasSubstr("\"paths\""));
    EXPECT_THAT(errors[0], HasSubstr("\"IDs\""));
}

TEST(ZovSystemUtilsDockPath, DefaultsToTheUserPreferencesFolder)
{
    zovtest::TempHome home;
    // An empty path selects the default location, so GetDockPreferencesPath has to work it out
    // from the environment.
    ZovSystemUtils::SetDockPreferencesPath({});
    // Read after the temporary home is set up, so that the expected value and the code under test
    // see the same environment.
    const char* config = ::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; an unset, empty or relative one falls back to
    // .config in the home folder.
    const std::string expected = config && config[0] == '/'
                                     ? std::string(config) + "/com.apple.dock.plist"
                                     : home.Path().string() + "/.config/com.apple.dock.plist";
    EXPECT_EQ(ZovSystemUtils::GetDockPreferencesPath(), expected);
}

} // namespace
