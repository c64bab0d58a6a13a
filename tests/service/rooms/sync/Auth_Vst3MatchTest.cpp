// The loose name match of outside vendors' plug-ins against the VST3
// bundles on disk: the match table (whole words, stop words, short words)
// and the walk of a bundle tree (vendor folders entered, bundles not).

#include "service/sync/Auth_Vst3Match.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct MatchCase {
    const char* pluginName;
    const char* bundleFile;
    bool matches;
};

const MatchCase kMatchCases[] = {
    // The whole bundle name is in the name.
    {"Foo Synth", "Foo Synth.vst3", true},
    // foosynth is not a word of the name; lite and x64 are stop words.
    {"Foo Synth", "FooSynth Lite x64.vst3", false},
    // One significant word is enough.
    {"Big Reverb Pro", "Reverb.vst3", true},
    {"Reverb", "Big Reverb Pro x64.vst3", true},
    // eq is too short to decide and is not the whole name.
    {"Echo", "EQ.vst3", false},
    // Words match whole: "eve" inside "reverb" is no match.
    {"Big Reverb Pro", "Eve.vst3", false},
    {"Shimmer Verbs", "Mer Verb.vst3", false},
    {"Shimmer Verbs", "Shimmer Verbs x64.vst3", true},
    // Case and punctuation do not matter.
    {"foo-synth", "FOO_Synth.vst3", true},
    // A whole name of stop words still matches as a word sequence ...
    {"Audio Plugin Suite", "Audio Plugin.vst3", true},
    // ... but stop words alone never decide.
    {"My Audio Tool", "Vst3 Audio.vst3", false},
    // A short whole name matches as a word.
    {"EQ Eight", "EQ.vst3", true},
    {"", "Foo.vst3", false},
    {"-- --", "Foo.vst3", false},
};

class Vst3MatchTest : public ::testing::Test {
protected:
    void Touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    void Bundle(const fs::path& path) { Touch(path / "Contents" / "Info.plist"); }

    zovtest::TempDir mDir;
};

} // namespace

TEST_F(Vst3MatchTest, NamesMatchBundlesByWholeWords)
{
    for (const MatchCase& row : kMatchCases) {
        SCOPED_TRACE(std::string(row.pluginName) + " / " + row.bundleFile);
        const fs::path folder = mDir.Path() / row.bundleFile;
        Bundle(folder / row.bundleFile);
        EXPECT_EQ(Auth_Vst3Match::HasMatchingVst3Bundle(row.pluginName, folder), row.matches);
        EXPECT_EQ(
            Auth_Vst3Match::Matches(row.pluginName, Auth_Vst3Match::CollectBundleNames(folder)),
            row.matches);
    }
}

TEST_F(Vst3MatchTest, TheWalkEntersVendorFoldersButNeverABundle)
{
    const fs::path vst3 = mDir.Path() / "VST3";
    Bundle(vst3 / "Top Synth.vst3");
    Bundle(vst3 / "Vendor" / "Sub" / "Deep Delay.vst3");
    Bundle(vst3 / "Outer.vst3" / "Contents" / "Inner Chorus.vst3");
    Touch(vst3 / "Single File.vst3");
    Touch(vst3 / "Vendor" / "readme.txt");
    Bundle(vst3 / "Vendor" / "Old Phaser.vst");
    fs::create_symlink(vst3 / "nowhere", vst3 / "Dangling.vst3");

    std::vector<std::string> names = Auth_Vst3Match::CollectBundleNames(vst3);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deep delay", "outer", "single file", "top synth"}));

    EXPECT_TRUE(Auth_Vst3Match::HasMatchingVst3Bundle("Deep Delay", vst3));
    EXPECT_FALSE(Auth_Vst3Match::HasMatchingVst3Bundle("Inner Chorus", vst3));
    EXPECT_FALSE(Auth_Vst3Match::HasMatchingVst3Bundle("Old Phaser", vst3));
    EXPECT_FALSE(Auth_Vst3Match::HasMatchingVst3Bundle("Dangling", vst3));
}

// A folder that cannot be opened, or whose listing fails part way, costs
// that folder only: the walk goes on with the entries after it.
TEST_F(Vst3MatchTest, AFolderTheWalkCannotReadIsSkippedAndTheWalkGoesOn)
{
    const fs::path vst3 = mDir.Path() / "VST3";
    for (const char* vendor : {"A", "B", "Gone", "C", "D"}) {
        Bundle(vst3 / vendor / (std::string(vendor) + " Synth.vst3"));
        Bundle(vst3 / (std::string(vendor) + " Top.vst3"));
    }
    Bundle(vst3 / "Gone" / "Sub" / "Lost Delay.vst3");
    const struct {
        const char* name;
        int error; // what opening "Gone" fails with
    } rows[] = {{"RemovedSinceListed", ENOENT},
                {"OutOfDescriptors", EMFILE},
                {"NameTooLong", ENAMETOOLONG}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto open = [&](const fs::path& folder, std::error_code& error) {
            if (folder.filename() == "Gone") {
                error = std::error_code(row.error, std::generic_category());
                return fs::directory_iterator();
            }
            return fs::directory_iterator(folder, error);
        };
        std::vector<std::string> names = Auth_Vst3Match::CollectBundleNames(vst3, open);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"a synth", "a top", "b synth", "b top", "c synth",
                                            "c top", "d synth", "d top", "gone top"}));
    }
    // The real walk, with a folder removed between its listing and its
    // opening: the top folder is listed first, then "Gone" goes.
    const auto removing = [&](const fs::path& folder, std::error_code& error) {
        fs::directory_iterator listed(folder, error);
        if (folder == vst3)
            fs::remove_all(vst3 / "Gone");
        return listed;
    };
    std::vector<std::string> names = Auth_Vst3Match::CollectBundleNames(vst3, removing);
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "gone synth"), 0);
}

TEST_F(Vst3MatchTest, AMissingFolderHasNoBundles)
{
    EXPECT_TRUE(Auth_Vst3Match::CollectBundleNames(mDir.Path() / "missing").empty());
    EXPECT_FALSE(Auth_Vst3Match::HasMatchingVst3Bundle("Foo", mDir.Path() / "missing"));
}
