/*
 * Checks which folder the single-instance lock picks and how one lock file keeps a second holder
 * out. The pick goes from XDG_RUNTIME_DIR, when no one else can write there, to a folder named
 * after the user id under /tmp, and from there to the user's cache folder when another account
 * holds that name. The tests steer it through environment variables, which belong to the whole
 * process, so they build a temporary home before touching them.
 */
#include "app/AuthApp_InstanceLock.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A real folder outside the temporary home, /tmp/zovra-1000 for user id 1000, and nothing here
// removes it. The first test needs the name to be free or already this user's.
const std::string kFallback = "/tmp/zovra-" + std::to_string(::geteuid());

TEST(AuthAppInstanceLock, TheFolderIsTheUsersRuntimeFolderWhenItIsPrivateElseAFolderOfItsOwn)
{
    zovtest::TempHome home;
    const fs::path runtime = home.Path() / "runtime";
    // The mode comes from the umask: 022 leaves 0755, which is still expected to pass. Write
    // access for the group or others is what disqualifies the folder, as the 0770 and 0777 rows
    // show.
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string error;
    EXPECT_EQ(AuthApp_InstanceLock::Folder(error), runtime.string());

    const struct {
        const char* name;
        std::string value; // empty: unset
        mode_t mode;
    } fallbacks[] = {
        {"unset", "", 0700},
        {"relative", "runtime", 0700},
        {"missing", (home.Path() / "missing").string(), 0700},
        {"writable by others", runtime.string(), 0777},
        {"writable by the group", runtime.string(), 0770},
    };
    for (const auto& c : fallbacks) {
        SCOPED_TRACE(c.name);
        ::chmod(runtime.c_str(), c.mode);
        if (c.value.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
        EXPECT_EQ(AuthApp_InstanceLock::Folder(error), kFallback) << error;
        // lstat looks at the name itself, so a symlink in its place would be judged by its own
        // mode and not by its target's.
        struct stat info {};
        ASSERT_EQ(::lstat(kFallback.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    ::chmod(runtime.c_str(), 0700);

    // Another user's folder is not this user's runtime folder.
    if (::geteuid() == 0) {
        // The mode is 0700 again by now, so the owner is the one thing left that can rule the
        // folder out. Root could still write there, so merely trying a write would not notice.
        ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(AuthApp_InstanceLock::Folder(error), kFallback);
    }
}

TEST(AuthAppInstanceLock, OneHolderAtATimeAndTheRefusalNamesIt)
{
    zovtest::TempHome home; // its XDG_RUNTIME_DIR is the test's own
    const fs::path folder = std::getenv("XDG_RUNTIME_DIR");
    {
        AuthApp_InstanceLock first;
        std::string error;
        ASSERT_TRUE(first.Acquire("Zov Cloud Helper", error)) << error;
        EXPECT_TRUE(first.Held());
        EXPECT_EQ(first.Path(), (folder / "Zov Cloud Helper.lock").string());
        struct stat info {};
        ASSERT_EQ(::stat(first.Path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // Both objects live in one process, so the lock has to conflict inside it: a POSIX record
        // lock belongs to the process and would let this second one in. The pid in the message is
        // therefore the test's own.
        AuthApp_InstanceLock second;
        EXPECT_FALSE(second.Acquire("Zov Cloud Helper", error));
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(error, "another instance is already running for this user (pid " +
                             std::to_string(::getpid()) + ", lock " + first.Path() + ")");

        // Another name is another lock.
        AuthApp_InstanceLock other;
        EXPECT_TRUE(other.Acquire("Other", error)) << error;
    }
    // Released with its holder; a file left behind by anyone blocks nothing.
    AuthApp_InstanceLock again;
    std::string error;
    EXPECT_TRUE(again.Acquire("Zov Cloud Helper", error)) << error;
}

TEST(AuthAppInstanceLock, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    zovtest::TempHome home;
    const fs::path folder = std::getenv("XDG_RUNTIME_DIR");
    const fs::path target = home.Path() / "target";
    std::ofstream(target) << "kept";
    // Opening through the link would succeed, since the target exists and is writable, so the
    // refusal has to come from the link itself.
    fs::create_symlink(target, folder / "Zov Cloud Helper.lock");
    AuthApp_InstanceLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire("Zov Cloud Helper", error));
    EXPECT_NE(error.find("cannot open the lock"), std::string::npos) << error;
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

} // namespace

// Any account may take the shared name first: a folder of its own (private
// or open to all), a symlink to a folder of this user's, or a file. Each
// such plant sends the lock into the user's cache folder, made 0700 with its
// parents, and never refuses the start.
TEST(AuthAppInstanceLock, AnotherAccountsPlantSendsTheLockIntoTheUsersCacheFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another account needs root to give the plant away";
    constexpr uid_t kOther = 65534; // nobody
    zovtest::TempHome home;
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path cache = home.Path() / "fresh-cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const fs::path shared = home.Path() / "shared";
    fs::create_directories(shared);
    // Must match the name Folder builds under the shared folder, or the plants would sit beside it
    // and block nothing.
    const fs::path name = shared / ("zovra-" + std::to_string(::geteuid()));
    const fs::path ours = home.Path() / "ours";
    fs::create_directories(ours);
    ::chmod(ours.c_str(), 0700);

    const struct {
        const char* form;
        std::function<void()> plant;
    } plants[] = {
        {"a private folder of another account's",
         [&] {
             fs::create_directory(name);
             ::chmod(name.c_str(), 0700);
         }},
        {"a folder of another account's open to all",
         [&] {
             fs::create_directory(name);
             ::chmod(name.c_str(), 0777);
         }},
        {"a symlink to a folder of this user's", [&] { fs::create_symlink(ours, name); }},
        {"a file", [&] { std::ofstream(name) << "taken"; }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.form);
        fs::remove_all(name);
        fs::remove_all(cache);
        p.plant();
        // lchown changes the link and not what it points to. In the symlink row the target
        // therefore still belongs to this user with mode 0700, and a check that followed the link
        // would accept it.
        ASSERT_EQ(::lchown(name.c_str(), kOther, kOther), 0);
        std::string error;
        EXPECT_EQ(AuthApp_InstanceLock::Folder(shared.string(), error),
                  (cache / "Zovra/run").string())
            << error;
        for (const fs::path& made : {cache, cache / "Zovra", cache / "Zovra/run"}) {
            struct stat info {};
            ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
        }
        // The plant is left as it was.
        struct stat planted {};
        ASSERT_EQ(::lstat(name.c_str(), &planted), 0);
        EXPECT_EQ(planted.st_uid, kOther);
    }
    fs::remove_all(name);
}
