// Trees removed as `rm -rf` removes them, on real files: nested folders
// with files and links go whole; links, at the top or inside, are removed
// themselves and what they point to stays; an entry gone meanwhile (two
// removals of overlapping trees at once) is no failure; an entry that may
// not be removed is reported with its errno while the rest goes.

#include "runtime/files/ZovTreeRemoval.h"

#include "support/ImmutableFile.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

void TouchTreeRemoval(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A bundle of folders, files, a link to a file and a link to a folder,
// both outside the bundle.
fs::path MakeBundle(const fs::path& root, const fs::path& outside, int folders = 3)
{
    const fs::path bundle = root / "item.bundle";
    for (int folder = 0; folder < folders; ++folder)
        for (int file = 0; file < 5; ++file)
            TouchTreeRemoval(bundle / "Contents" / ("d" + std::to_string(folder)) / "deeper" /
                             ("f" + std::to_string(file)));
    fs::create_directories(bundle / "Contents" / "empty");
    fs::create_symlink(outside / "kept.txt", bundle / "Contents" / "file-link");
    fs::create_symlink(outside, bundle / "Contents" / "folder-link");
    fs::create_symlink("missing", bundle / "dangling");
    return bundle;
}

class ZovTreeRemovalTest : public ::testing::Test {
protected:
    void SetUp() override { TouchTreeRemoval(mOutside / "kept.txt"); }
    zovtest::TempDir mDir;
    fs::path mOutside = mDir.Path() / "outside";
};

TEST_F(ZovTreeRemovalTest, ATreeGoesWholeAndWhatItsLinksPointToStays)
{
    const fs::path bundle = MakeBundle(mDir.Path(), mOutside);
    EXPECT_EQ(ZovTreeRemoval::Remove(bundle), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
    EXPECT_TRUE(fs::exists(mOutside / "kept.txt"));

    // A file, a missing path, and a link at the top (also written "link/").
    TouchTreeRemoval(mDir.Path() / "file");
    EXPECT_EQ(ZovTreeRemoval::Remove(mDir.Path() / "file"), 0);
    EXPECT_FALSE(fs::exists(mDir.Path() / "file"));
    EXPECT_EQ(ZovTreeRemoval::Remove(mDir.Path() / "never-there"), 0);
    for (const char* written : {"top-link", "top-link/"}) {
        SCOPED_TRACE(written);
        fs::create_symlink(mOutside, mDir.Path() / "top-link");
        EXPECT_EQ(ZovTreeRemoval::Remove((mDir.Path() / "top-link").string() +
                                         (std::string(written).back() == '/' ? "/" : "")),
                  0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(mDir.Path() / "top-link")));
        EXPECT_TRUE(fs::exists(mOutside / "kept.txt"));
    }
}

TEST_F(ZovTreeRemovalTest, OverlappingRemovalsAtOnceBothSucceed)
{
    const fs::path bundle = MakeBundle(mDir.Path(), mOutside, 200);
    int outer = -1;
    int inner = -1;
    std::thread first([&] { outer = ZovTreeRemoval::Remove(bundle); });
    std::thread second([&] { inner = ZovTreeRemoval::Remove(bundle / "Contents"); });
    first.join();
    second.join();
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, 0);
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_TRUE(fs::exists(mOutside / "kept.txt"));
}

// A folder that may not be changed: read-only for a user, an immutable file
// in it for root (who may change any folder).
TEST_F(ZovTreeRemovalTest, AnEntryThatMayNotGoIsReportedAndTheRestIsRemoved)
{
    const fs::path bundle = MakeBundle(mDir.Path(), mOutside);
    const fs::path locked = bundle / "Contents" / "locked";
    TouchTreeRemoval(locked / "stays");
    const bool root = ::geteuid() == 0;
    if (root && !zovtest::SetImmutable(locked / "stays", true))
        GTEST_SKIP() << "no immutable files on this file system";
    if (!root)
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ZovTreeRemoval::Remove(bundle), root ? EPERM : EACCES);
    EXPECT_TRUE(fs::exists(locked / "stays"));
    EXPECT_FALSE(fs::exists(bundle / "Contents" / "d0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle / "Contents" / "folder-link")));
    if (root)
        zovtest::SetImmutable(locked / "stays", false);
    else
        fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(ZovTreeRemoval::Remove(bundle), 0);
    EXPECT_FALSE(fs::exists(bundle));
}

} // namespace
