#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(TempHome, RedirectsHomeAndXdgFoldersAndRestoresThem)
{
    const char* before = std::getenv("HOME");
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
    EXPECT_EQ(saved, std::getenv("HOME") ? std::getenv("HOME") : "");
}
