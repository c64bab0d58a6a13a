/*
 * Checks that the envelope key is created by the first load, stays private to its owner, and is
 * refused once the file or its folder has been tampered with. The tests share one pattern: a
 * TempHome gives them a folder of their own, Load() makes a good key there, the disk is changed,
 * and Load() is called again. That second call has to look at the disk afresh, because nothing
 * else tells it of the change.
 */
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_Envelope.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type bits. If the call fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(EnvelopeKey, IsMadeOncePrivateAndKept)
{
    zovtest::TempHome home;
    const fs::path path = Cloud_EnvelopeKey::Path();
    EXPECT_EQ(path.filename(), "envelope.key");
    EXPECT_EQ(path.parent_path().filename(), "Zovra");
    // Asking for the path must not create the key; only Load() does that.
    EXPECT_FALSE(fs::exists(path));
    const auto first = Cloud_EnvelopeKey::Load();
    EXPECT_EQ(fs::file_size(path), 32u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
    EXPECT_EQ(Cloud_EnvelopeKey::Load(), first);
    // Nothing but the key is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// Each case spoils the key or its folder after a good key was made; every one
// must be refused with a reason, and encrypting and decrypting must fail with
// it rather than use a key someone else may have chosen or read.
TEST(EnvelopeKey, UnsafeKeysAndFoldersAreRefused)
{
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"key file is a link",
         [](const fs::path& key) {
             // The moved file is still a good key with its old mode and owner, so the link itself
             // is the only thing left to refuse.
             const fs::path elsewhere = key.parent_path().parent_path() / "planted.key";
             fs::rename(key, elsewhere);
             fs::create_symlink(elsewhere, key);
         }},
        {"folder is a link",
         [](const fs::path& key) {
             const fs::path folder = key.parent_path();
             const fs::path elsewhere = folder.parent_path() / "ZovraElsewhere";
             fs::rename(folder, elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"key readable by the group", [](const fs::path& key) { ::chmod(key.c_str(), 0640); }},
        {"key readable by others", [](const fs::path& key) { ::chmod(key.c_str(), 0604); }},
        {"folder open to others",
         [](const fs::path& key) { ::chmod(key.parent_path().c_str(), 0755); }},
        {"key of the wrong size",
         [](const fs::path& key) { std::ofstream(key, std::ios::app) << "x"; }},
        {"key is a folder",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directory(key);
             ::chmod(key.c_str(), 0700);
         }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        // A fresh home for each case keeps one case's damage out of the next.
        zovtest::TempHome home;
        Cloud_EnvelopeKey::Load();
        spoil(Cloud_EnvelopeKey::Path());
        EXPECT_THROW(Cloud_EnvelopeKey::Load(), Cloud_EnvelopeKeyError);
        EXPECT_THROW(EncryptBlob("secret", 6), Cloud_EnvelopeKeyError);
    }
}

TEST(EnvelopeKey, AKeyOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    zovtest::TempHome home;
    Cloud_EnvelopeKey::Load();
    const fs::path key = Cloud_EnvelopeKey::Path();
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    EXPECT_THROW(Cloud_EnvelopeKey::Load(), Cloud_EnvelopeKeyError);
    // The file goes back to root first, so that the second refusal can only come from the folder's
    // owner.
    ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(key.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_THROW(Cloud_EnvelopeKey::Load(), Cloud_EnvelopeKeyError);
}

} // namespace
