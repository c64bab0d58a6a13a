/*
 * Moves folders into the trash of a temporary home and checks what is left behind. Each move puts
 * the item under files and a record of its origin and deletion time under info, both with the same
 * base name. The steps share one trash folder and build on each other.
 */
#include "platform/ZovTrash.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so it shows up as a failed comparison.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Trash, ItemsKeepTheirOriginAndNamesNeverCollide)
{
    zovtest::TempHome home;
    const fs::path trash = home.Path() / ".local/share/Trash";
    EXPECT_EQ(ZovTrash::HomeTrashFolder(), trash);

    // The same path is made and trashed twice, with 0 and then 1 as content. The second item gets
    // the suffix .2 and the first stays untouched.
    for (int i = 0; i < 2; ++i) {
        fs::create_directories(home.Path() / "a b" / "old notes");
        std::ofstream(home.Path() / "a b" / "old notes" / "n.txt") << i;
        std::error_code error;
        EXPECT_TRUE(ZovTrash::MoveToTrash(home.Path() / "a b" / "old notes", error))
            << error.message();
        EXPECT_FALSE(fs::exists(home.Path() / "a b" / "old notes"));
    }
    EXPECT_EQ(Slurp(trash / "files/old notes/n.txt"), "0");
    EXPECT_EQ(Slurp(trash / "files/old notes.2/n.txt"), "1");

    const std::string info = Slurp(trash / "info/old notes.2.trashinfo");
    // The record escapes spaces as %20 but keeps the slashes.
    const std::string escaped = (home.Path() / "a%20b/old%20notes").string();
    EXPECT_TRUE(std::regex_match(
        info, std::regex("\\[Trash Info\\]\nPath=" + escaped +
                         "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    // Only the owner may enter the trash, mode 0700.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

    std::error_code error;
    EXPECT_FALSE(ZovTrash::MoveToTrash(home.Path() / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // A failed move must not leave a record without an item.
    EXPECT_FALSE(fs::exists(trash / "info/missing.trashinfo"));
}
