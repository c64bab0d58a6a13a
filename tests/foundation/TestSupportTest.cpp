/*
 * Tests the test helpers themselves. The first test checks that a temporary home takes over the
 * environment while it lives and leaves nothing behind; the second checks the error key matchers
 * on each result form and the text they explain a failure with.
 */
#include "support/HasErrorKey.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(TempHome, RedirectsHomeAndXdgFoldersAndRestoresThem)
{
    const char* before = std::getenv("HOME");
    // Copied at once, because changing the variable may invalidate the pointer from getenv.
    const std::string saved = before ? before : "";
    std::filesystem::path root;
    {
        zovtest::TempHome home;
        root = home.Path();
        EXPECT_EQ(std::getenv("HOME"), root.string());
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), (root / ".config").string());
        EXPECT_TRUE(std::filesystem::is_directory(root / ".local/state"));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    // An unset HOME counts as empty here, as it did when it was saved.
    EXPECT_EQ(saved, std::getenv("HOME") ? std::getenv("HOME") : "");
}

namespace {

// Stands in for result types that carry their key in an mKey member, where null means success.
struct KeyedResult {
    const char* mKey;
};

} // namespace

// The matchers read a key from every form a result comes in, and say what they
// saw when they fail.
TEST(HasErrorKey, MatchesKeysOfEveryFormAndNamesWhatItSaw)
{
    using zovtest::HasErrorKey;
    using zovtest::IsSuccess;
    const char* readOnly = "zovsrv.read_only";
    EXPECT_THAT(readOnly, HasErrorKey("zovsrv.read_only"));
    EXPECT_THAT(std::string("zovsrv.read_only"), HasErrorKey("zovsrv.read_only"));
    EXPECT_THAT(std::string_view("zov.unknown"), HasErrorKey("zov.unknown"));
    EXPECT_THAT(KeyedResult{"auth.version_malformed"}, HasErrorKey("auth.version_malformed"));
    EXPECT_THAT(static_cast<const char*>(nullptr), IsSuccess());
    EXPECT_THAT(std::string(), IsSuccess());
    EXPECT_THAT(KeyedResult{nullptr}, IsSuccess());

    // The whole key has to match; a prefix is not enough.
    EXPECT_THAT(readOnly, ::testing::Not(HasErrorKey("zovsrv.read")));
    EXPECT_THAT(readOnly, ::testing::Not(IsSuccess()));
    EXPECT_THAT(static_cast<const char*>(nullptr), ::testing::Not(HasErrorKey("zovsrv.read_only")));

    ::testing::StringMatchResultListener listener;
    // Called directly so that the explanation can be read without failing this test.
    EXPECT_FALSE(::testing::ExplainMatchResult(HasErrorKey("zovsrv.read_only"),
                                               static_cast<const char*>(nullptr), &listener));
    EXPECT_EQ(listener.str(), "which is success (no error key)");
    ::testing::StringMatchResultListener other;
    EXPECT_FALSE(::testing::ExplainMatchResult(IsSuccess(), readOnly, &other));
    EXPECT_EQ(other.str(), "whose error key is \"zovsrv.read_only\"");
}
