/*
 * Checks how the open beta state is read from a small JSON file, and when the answer is kept. The
 * path and the computed state are static, so the fixture points the path into a temporary folder
 * and calls Reset() before and after a test. GetOpenBetaState() reads the file on first use and
 * then repeats its answer until Reset(), except after a parse failure.
 */
#include "runtime/featurekeys/ZovFeatureKeyOpenBeta.h"

#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class OpenBetaTest : public ::testing::Test {
protected:
    // No file is written here, so a test starts with the file missing until it calls Write().
    void SetUp() override
    {
        mPath = (mDir.Path() / ZovFeatureKeyOpenBeta::kFileName).string();
        ZovFeatureKeyOpenBeta::SetPath(mPath);
        ZovFeatureKeyOpenBeta::Reset();
    }
    void TearDown() override
    {
        ZovFeatureKeyOpenBeta::SetPath("");
        ZovFeatureKeyOpenBeta::Reset();
    }
    void Write(const std::string& text) { std::ofstream(mPath) << text; }

    zovtest::TempDir mDir;
    std::string mPath;
};

} // namespace

TEST_F(OpenBetaTest, OnlyTheBooleanTrueCounts)
{
    struct Row {
        const char* text;
        bool state;
    };
    const Row rows[] = {
        {R"({"open_beta": true})", true},
        {R"({"open_beta": true, "other": 1})", true},
        {"// joined\n{\"open_beta\": true}", true},
        {R"({"open_beta": false})", false},
        {R"({"open_beta": "true"})", false},
        {R"({"open_beta": 1})", false},
        {R"({"open_beta": null})", false},
        {R"({"Open_Beta": true})", false},
        {R"([true])", false},
        {R"({})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Write(row.text);
        // Without this the state computed for the first row, true, would answer for the rest.
        ZovFeatureKeyOpenBeta::Reset();
        EXPECT_EQ(GetOpenBetaState(), row.state);
    }
}

TEST_F(OpenBetaTest, AMissingFileIsFalseAndNotLookedForAgain)
{
    EXPECT_FALSE(GetOpenBetaState());
    Write(R"({"open_beta": true})");
    EXPECT_FALSE(GetOpenBetaState()); // computed once per process
    ZovFeatureKeyOpenBeta::Reset();
    EXPECT_TRUE(GetOpenBetaState());
}

TEST_F(OpenBetaTest, AFileThatDoesNotParseIsReadAgainAtTheNextCall)
{
    Write(R"({"open_beta": tru)");
    // The cut-off text yields false, but that answer is not kept, in contrast to a missing file,
    // whose false stays until Reset().
    EXPECT_FALSE(GetOpenBetaState());
    Write(R"({"open_beta": true})");
    EXPECT_TRUE(GetOpenBetaState());
    // With the file gone, a true answer can come only from the stored state.
    std::filesystem::remove(mPath);
    EXPECT_TRUE(GetOpenBetaState()); // fixed from now on
}

TEST(OpenBetaFile, LivesInThePreferencesFolder)
{
    zovtest::TempHome home;
    ZovFeatureKeyOpenBeta::SetPath("");
    ZovFeatureKeyOpenBeta::Reset();
    const auto path = ZovFileUtils::GetPreferencesFolder(true) / "open_beta.json";
    EXPECT_EQ(ZovFeatureKeyOpenBeta::GetPath(), path.string());
    // The stream creates no folders, so this write relies on the preferences folder existing once
    // GetPreferencesFolder(true) has returned.
    std::ofstream(path) << R"({"open_beta": true})";
    EXPECT_TRUE(GetOpenBetaState());
    // Drops the stored true, which would otherwise carry over into later tests of the same
    // process.
    ZovFeatureKeyOpenBeta::Reset();
}
