// The user's enabled plug-in formats: read from the preferences file (or
// every format), written by SetEnabledFormats, and the lists of formats to
// install and to remove made from them; private-helper mode uses none.

#include "service/served/PluginFormatPrefs.h"

#include "foundation/ZovVar.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Formats = PluginFormatPrefs::Formats;
constexpr Zov::ESDKType kVst = Zov::eSDKType_VST;
constexpr Zov::ESDKType kVst3 = Zov::eSDKType_VST3;
constexpr Zov::ESDKType kAu = Zov::eSDKType_AU;
constexpr Zov::ESDKType kAax = Zov::eSDKType_AAX;
// In a list of formats to install, empty stands for every format, so asking for none needs this
// marker.
constexpr Zov::ESDKType kNone = PluginFormatPrefs::kNoFormat;

// Returns the raw text, so a comparison notices even a change of spacing. A file that cannot be
// opened reads as an empty string.
std::string ReadTextPluginFormatPrefs(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PluginFormatPrefsTest : public ::testing::Test {
protected:
    // The cached list belongs to the whole process, so one left by an earlier test would hide the
    // file in this test's home.
    void SetUp() override { PluginFormatPrefs::ForgetCacheForTesting(); }
    void TearDown() override
    {
        // The mode is process-wide as well; switching it off here also covers a test that stopped
        // early at an ASSERT.
        PluginFormatPrefs::SetPrivateHelperMode(false);
        PluginFormatPrefs::ForgetCacheForTesting();
    }
    fs::path File() const { return PluginFormatPrefs::GetPrefsFilePath(); }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
};

TEST_F(PluginFormatPrefsTest, TheFileDecidesTheEnabledFormatsAndWhatToInstall)
{
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        Formats enabled;
        Formats toInstall;
        int warnings;
    };
    // Results come in the fixed order aax, vst3, au, vst whatever the file says: "vst", "au", "au"
    // gives au, vst. The repeat is dropped silently, while "bogus" and 7 make the two warnings. An
    // empty array switches every format off, but a file that cannot be used falls back to all of
    // them.
    const Case cases[] = {
        {"no_file", std::nullopt, {kAax, kVst3, kAu, kVst}, {}, 0},
        {"none_enabled", R"({"version": 1, "formats": []})", {}, {kNone}, 0},
        {"repeats_unknown_and_numbers",
         R"({"version": 1, "formats": ["vst", "au", "au", "bogus", 7]})",
         {kAu, kVst},
         {kAu, kVst},
         2},
        {"other_types_are_no_formats", R"({"formats": ["kelto2", "vst3"]})", {kVst3}, {kVst3}, 1},
        {"formats_not_an_array",
         R"({"version": 1, "formats": "vst"})",
         {kAax, kVst3, kAu, kVst},
         {},
         1},
        {"no_formats_member", R"({"version": 1})", {kAax, kVst3, kAu, kVst}, {}, 1},
        {"does_not_parse", "{\"formats\": [", {kAax, kVst3, kAu, kVst}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(File());
        if (c.file)
            std::ofstream(File()) << *c.file;
        // Without this, the rows after the first would get the list cached for the row before.
        PluginFormatPrefs::ForgetCacheForTesting();
        mLog.Clear();
        EXPECT_EQ(PluginFormatPrefs::GetEnabledFormats(), c.enabled);
        // The vst3 passed in shows up in no result unless the file enables it: outside
        // private-helper mode the file decides, not the caller's defaults.
        EXPECT_EQ(PluginFormatPrefs::GetFormatsToInstall({kVst3}), c.toInstall);
        EXPECT_EQ(mLog.Count("ignoring unknown format") +
                      mLog.Count("unreadable, using every format"),
                  c.warnings);
        if (c.file) {
            EXPECT_EQ(ReadTextPluginFormatPrefs(File()), *c.file); // reading never rewrites it
        }
        // The row with two warnings is the one with "bogus" and 7; the number has no text, so it
        // is logged as an empty name.
        if (c.warnings == 2) {
            EXPECT_TRUE(mLog.Contains("Parse: ignoring unknown format 'bogus'"));
            EXPECT_TRUE(mLog.Contains("Parse: ignoring unknown format ''"));
        }
    }
}

TEST_F(PluginFormatPrefsTest, SetEnabledFormatsStoresAndWritesTheNormalisedList)
{
    // The second vst is dropped and aax moves to the front, and the same list is returned, cached
    // and written.
    EXPECT_EQ(PluginFormatPrefs::SetEnabledFormats({kVst, kAax, kVst}), (Formats{kAax, kVst}));
    ZovJsonDocument written;
    // The file is parsed and printed again in compact form, so the check does not depend on how it
    // was laid out on disk.
    ASSERT_TRUE(ZovVar::FromFile(written, File().string()));
    EXPECT_EQ(ZovVar::ToJSONString(written, false), R"({"version":1,"formats":["aax","vst"]})");
    std::ofstream(File(), std::ios::trunc) << R"({"formats": []})"; // the cache holds
    EXPECT_EQ(PluginFormatPrefs::GetEnabledFormats(), (Formats{kAax, kVst}));
    // Unwanted are the formats passed in that are not enabled: vst is enabled, which leaves vst3
    // and au.
    EXPECT_EQ(PluginFormatPrefs::GetUnwantedFormats({kVst3, kVst, kAu}), (Formats{kVst3, kAu}));
    EXPECT_EQ(PluginFormatPrefs::GetFormatsToInstall({}), (Formats{kAax, kVst}));

    PluginFormatPrefs::SetEnabledFormats(PluginFormatPrefs::AllFormats());
    ASSERT_TRUE(ZovVar::FromFile(written, File().string()));
    EXPECT_EQ(ZovVar::ToJSONString(written, false),
              R"({"version":1,"formats":["aax","vst3","au","vst"]})");
    // All four names are written to the file, but the list to install is empty, meaning every
    // format.
    EXPECT_EQ(PluginFormatPrefs::GetFormatsToInstall({kVst}), Formats());
}

TEST_F(PluginFormatPrefsTest, PrivateHelperModeLeavesTheFileAloneAndTheDefaultsDecide)
{
    std::ofstream(File()) << R"({"version": 1, "formats": ["au"]})";
    PluginFormatPrefs::SetPrivateHelperMode(true);
    // The call neither writes the file nor stores the list: it returns an empty one, and the
    // enabled formats read below are empty too.
    EXPECT_EQ(PluginFormatPrefs::SetEnabledFormats({kVst}), Formats());
    EXPECT_EQ(ReadTextPluginFormatPrefs(File()), R"({"version": 1, "formats": ["au"]})");
    EXPECT_EQ(PluginFormatPrefs::GetEnabledFormats(), Formats());
    EXPECT_EQ(PluginFormatPrefs::GetFormatsToInstall({kVst3}), (Formats{kVst3}));
    EXPECT_EQ(PluginFormatPrefs::GetFormatsToInstall({}), (Formats{kNone})); // none asked: none
    // No format is enabled in this mode, yet vst3 is not reported as unwanted, so the mode leads
    // to no removals.
    EXPECT_EQ(PluginFormatPrefs::GetUnwantedFormats({kVst3}), Formats());
}

TEST(PluginFormatLists, CombiningMeansEveryFormatWhenAllAndTheMarkerWhenNone)
{
    struct Case {
        Formats first;
        Formats second;
        Formats combined;
    };
    // Empty means opposite things on the two sides: as an input it adds nothing, as a result it
    // stands for all four formats. Types that are not plug-in formats are dropped, so Kelto2 alone
    // ends as the marker, and a marker beside real formats disappears.
    const Case cases[] = {
        {{}, {}, {kNone}},
        {{kVst, kVst3}, {kAu, kAax}, {}},
        {{kVst, Zov::eSDKType_Cloud}, {kVst}, {kVst}},
        {{kNone}, {kAu, kVst3}, {kVst3, kAu}},
        {{Zov::eSDKType_Kelto2}, {}, {kNone}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginFormatPrefs::CombineForInstall(c.first, c.second), c.combined);
}

TEST(PluginFormatLists, FormatsApplyByTypeAndTheMissingOnesAreThoseNotInstalled)
{
    struct Case {
        const char* type;
        Zov::ESDKType format;
        bool applies;
    };
    // The same format can apply to one type and not to another: vst counts for "kelto2" but not
    // for the wrapper type. The Kelto2 type itself is not a format even there.
    const Case cases[] = {
        {"orlencomponent_with_wrappers", kVst, false},
        {"orlencomponent_with_wrappers", kAax, true},
        {"kelto2", kVst, true},
        {"kelto2", Zov::eSDKType_Kelto2, false},
        {"external", kAax, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginFormatPrefs::FormatAppliesToType(c.type, c.format), c.applies)
            << c.type << " " << c.format;
    // All four formats are enabled, the last list narrows them to aax and vst3, and vst3 is taken
    // out by the list before it, which leaves aax. vst applies to this type too but is absent from
    // the last list, so it is not reported missing.
    EXPECT_EQ(PluginFormatPrefs::ComputeMissingFormats(PluginFormatPrefs::AllFormats(), "kelto2",
                                                       {kVst3}, {kAax, kVst3}),
              (Formats{kAax}));
}

} // namespace
