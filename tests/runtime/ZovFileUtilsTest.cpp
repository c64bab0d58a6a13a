/*
 * Checks the general file operations of ZovFileUtils on real files in a temporary directory: tests
 * of kind, creating, removing, renaming, copying, whole-file reads and writes, path arithmetic,
 * folder walks, program search and the trash. A test typically lays out a small tree, calls one
 * group of operations, then looks at the disk as well as at the return value. Much of it pins down
 * what happens on missing or unsuitable input, where some calls report success, some return a
 * marker value and some leave the output argument alone. Two tests change environment variables
 * that the functions read, and the last one switches a process-wide flag.
 */
#include "runtime/files/ZovFileUtils.h"

#include "foundation/ZovProcessMode.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

// Makes missing parent folders, so a test can lay out a deep tree with one call per file. An
// existing file is truncated, and the stream closes within the statement, so the text can be read
// back straight away.
void WriteText(const Path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A failed read is recorded with its path but does not stop the test; the caller then compares
// against an empty string.
std::string ReadText(const Path& path)
{
    std::string text;
    EXPECT_TRUE(ZovFileUtils::ReadFile(path, text)) << path;
    return text;
}

class FileUtils : public ::testing::Test {
protected:
    Path At(const std::string& relative) const { return mDir.Path() / relative; }

    zovtest::TempDir mDir;
};

// Works on the text of the paths alone, so a link found in a walk keeps its own name instead of
// turning into its target. The order of the input is kept, which the test on listing order relies
// on.
std::vector<std::string> Relative(const std::vector<Path>& paths, const Path& base)
{
    std::vector<std::string> out;
    for (const Path& p : paths)
        out.push_back(p.lexically_relative(base).string());
    return out;
}

// Directory iteration has no defined order, so lists are sorted before they are compared, except
// where the order itself is being tested.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(FileUtils, KindTestsFollowLinksExceptIsSymlink)
{
    WriteText(At("file"), "abc");
    WriteText(At("empty"), "");
    fs::create_directories(At("folder/inner"));
    fs::create_directories(At("void"));
    fs::create_symlink(At("file"), At("link"));
    fs::create_symlink(At("missing"), At("dangling"));
    fs::create_symlink(At("folder"), At("folderlink"));

    struct Row {
        const char* name;
        bool exists, isDirectory, isRegularFile, isSymlink, isEmpty;
    };
    // A link to a file is both a regular file and a symlink, while a dangling link is a symlink
    // that does not exist. Empty means a file of zero bytes or a folder without entries, and a
    // missing path is not empty. In "file/below" a regular file stands where a folder is needed;
    // that system error must come out as false and not as an exception.
    const Row rows[] = {
        {"file", true, false, true, false, false},
        {"empty", true, false, true, false, true},
        {"folder", true, true, false, false, false},
        {"void", true, true, false, false, true},
        {"link", true, false, true, true, false},
        {"dangling", false, false, false, true, false},
        {"folderlink", true, true, false, true, false},
        {"missing", false, false, false, false, false},
        {"file/below", false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Path p = At(row.name);
        EXPECT_EQ(ZovFileUtils::Exists(p), row.exists);
        EXPECT_EQ(ZovFileUtils::IsDirectory(p), row.isDirectory);
        EXPECT_EQ(ZovFileUtils::IsRegularFile(p), row.isRegularFile);
        EXPECT_EQ(ZovFileUtils::IsSymlink(p), row.isSymlink);
        EXPECT_EQ(ZovFileUtils::IsEmpty(p), row.isEmpty);
    }
}

TEST_F(FileUtils, CreatingReportsWhetherThisCallCreated)
{
    // The result says whether this call made the folder, so the second call returns false although
    // the folder is there.
    EXPECT_TRUE(ZovFileUtils::CreateDirectory(At("a")));
    EXPECT_FALSE(ZovFileUtils::CreateDirectory(At("a")));
    EXPECT_FALSE(ZovFileUtils::CreateDirectory(At("x/y"))) << "the parent must exist";
    EXPECT_FALSE(ZovFileUtils::Exists(At("x")));

    // False has two meanings here, already present or failed, and only the error argument tells
    // them apart: it is clear after the second call and set when a file blocks the way.
    std::error_code error;
    EXPECT_TRUE(ZovFileUtils::CreateDirectories(At("b/c/d"), &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(ZovFileUtils::CreateDirectories(At("b/c/d"), &error));
    EXPECT_FALSE(error);

    WriteText(At("file"), "x");
    EXPECT_FALSE(ZovFileUtils::CreateDirectories(At("file/sub"), &error));
    EXPECT_TRUE(error) << "the library's error reaches the caller";
    EXPECT_FALSE(ZovFileUtils::CreateDirectories(At("file/sub")));

    // Unlike the creating calls, this one answers whether a folder is there afterwards, so an
    // existing folder gives true and a file of that name gives false.
    EXPECT_TRUE(ZovFileUtils::EnsureDirectory(At("b/c/d")));
    EXPECT_TRUE(ZovFileUtils::EnsureDirectory(At("e/f")));
    EXPECT_TRUE(ZovFileUtils::IsDirectory(At("e/f")));
    EXPECT_FALSE(ZovFileUtils::EnsureDirectory(At("file")));

    EXPECT_TRUE(ZovFileUtils::CreateParentDirectories(At("g/h/name.txt")));
    EXPECT_TRUE(ZovFileUtils::IsDirectory(At("g/h")));
    EXPECT_FALSE(ZovFileUtils::Exists(At("g/h/name.txt")));
}

TEST_F(FileUtils, RemovingLeavesFullFoldersUnlessAll)
{
    WriteText(At("tree/a/b.txt"), "b");
    // A folder that still has entries is left whole. Removal has to go from the inside out: first
    // the file b.txt, then its emptied folder.
    EXPECT_FALSE(ZovFileUtils::Remove(At("tree")));
    EXPECT_TRUE(ZovFileUtils::Exists(At("tree/a/b.txt")));
    EXPECT_FALSE(ZovFileUtils::Remove(At("nothing")));
    EXPECT_TRUE(ZovFileUtils::Remove(At("tree/a/b.txt")));
    EXPECT_TRUE(ZovFileUtils::Remove(At("tree/a")));

    WriteText(At("tree/c/d.txt"), "d");
    EXPECT_TRUE(ZovFileUtils::RemoveAll(At("tree")));
    EXPECT_FALSE(ZovFileUtils::Exists(At("tree")));
    EXPECT_TRUE(ZovFileUtils::RemoveAll(At("tree"))) << "a missing path is no error";
}

TEST_F(FileUtils, RenameAndCopy)
{
    // The error starts out set so that clearing it can be seen. A missing source counts as
    // success, and no target appears.
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(ZovFileUtils::Rename(At("missing"), At("other"), error));
    EXPECT_FALSE(error) << "the error argument is cleared";
    EXPECT_FALSE(ZovFileUtils::Exists(At("other")));

    WriteText(At("from"), "new");
    WriteText(At("to"), "old");
    // An existing target is replaced by the rename, without being removed first by the caller.
    EXPECT_TRUE(ZovFileUtils::Rename(At("from"), At("to"), error));
    EXPECT_EQ(ReadText(At("to")), "new");
    EXPECT_FALSE(ZovFileUtils::Exists(At("from")));

    // A missing target folder is a real failure, although the system reports the same "no such
    // file" error as for a missing source. The source must still be in place afterwards.
    EXPECT_FALSE(ZovFileUtils::Rename(At("to"), At("no/such/folder/to"), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(ZovFileUtils::Exists(At("to")));

    // Copying shares the rule that a missing source is success, but differs from renaming when the
    // target exists: it refuses and leaves the old content.
    EXPECT_TRUE(ZovFileUtils::CopyFile(At("missing"), At("copy")));
    EXPECT_FALSE(ZovFileUtils::Exists(At("copy")));
    EXPECT_TRUE(ZovFileUtils::CopyFile(At("to"), At("copy")));
    EXPECT_EQ(ReadText(At("copy")), "new");
    WriteText(At("copy"), "kept");
    EXPECT_FALSE(ZovFileUtils::CopyFile(At("to"), At("copy"))) << "no overwrite";
    EXPECT_EQ(ReadText(At("copy")), "kept");
}

TEST_F(FileUtils, SizesTimesAndStreamPaths)
{
    WriteText(At("five"), "12345");
    EXPECT_EQ(ZovFileUtils::GetFileSize(At("five")), 5u);
    // The largest 64-bit value marks "no size", for a missing path and for a folder alike. Zero
    // could not serve, as it is the true size of an empty file.
    EXPECT_EQ(ZovFileUtils::GetFileSize(At("missing")), ~uint64_t(0));
    EXPECT_EQ(ZovFileUtils::GetFileSize(mDir.Path()), ~uint64_t(0));

    // The file clock may count from a different starting point than the system clock, so the time
    // is converted on the way in. The getter must return plain Unix seconds, 1700000000 here, and
    // the smallest 64-bit value for a missing file.
    fs::last_write_time(At("five"), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                        std::chrono::seconds(1700000000))));
    EXPECT_EQ(ZovFileUtils::GetLastWriteTime(At("five")), 1700000000);
    EXPECT_EQ(ZovFileUtils::GetLastWriteTime(At("missing")), INT64_MIN);

    FILE* stream = std::fopen(At("five").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Compared with the canonical path, because the temporary directory may itself be reached
    // through a link, while an open stream leads to the resolved file.
    EXPECT_EQ(ZovFileUtils::GetFilePath(stream), fs::canonical(At("five")).string());
    std::fclose(stream);
    EXPECT_EQ(ZovFileUtils::GetFilePath(nullptr), "");
}

TEST_F(FileUtils, WholeFilesAreReplacedAtomically)
{
    const Path target = At("settings.json");
    EXPECT_TRUE(ZovFileUtils::WriteFileAtomically(target, "{\"a\":1}"));
    EXPECT_EQ(ReadText(target), "{\"a\":1}");

    ::chmod(target.c_str(), 0600);
    // The target was set to mode 0600 just above. An atomic replacement puts a new file in its
    // place, so the mode has to be carried over; with a common umask of 022 a new file would show
    // 0644 and the check would notice.
    EXPECT_TRUE(ZovFileUtils::WriteFileAtomically(target, "{\"a\":2}"));
    EXPECT_EQ(ReadText(target), "{\"a\":2}");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the replacement keeps the old file's access rights";

    std::error_code error;
    // The parent folder is not created by this call; the failure is reported through the error
    // argument.
    EXPECT_FALSE(ZovFileUtils::WriteFileAtomically(At("missing/settings.json"), "x", &error));
    EXPECT_TRUE(error);

    // A folder cannot be replaced by a file, so the write must fail and leave the folder's content
    // alone.
    fs::create_directories(At("folder/inside"));
    EXPECT_FALSE(ZovFileUtils::WriteFileAtomically(At("folder"), "x", &error));
    EXPECT_TRUE(ZovFileUtils::IsDirectory(At("folder/inside")));

    // Lists the directory after both successful and failed writes, since a failure at the last
    // step is where a half-finished file could be left over.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mDir.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(Sorted(left), (std::vector<std::string>{"folder", "settings.json"}))
        << "no temporary file stays behind";

    // On failure the caller's string must keep its old value, so a default put there before the
    // call survives. A folder counts as unreadable too.
    std::string content = "unchanged";
    EXPECT_FALSE(ZovFileUtils::ReadFile(At("missing"), content));
    EXPECT_FALSE(ZovFileUtils::ReadFile(At("folder"), content));
    EXPECT_EQ(content, "unchanged");
}

TEST_F(FileUtils, CanonicalRelativeAndLinkTargets)
{
    fs::create_directories(At("a/b"));
    fs::create_symlink("a/b", At("lb"));
    const Path real = fs::canonical(At("a/b"));

    // The link lb leads to a/b, so lb/.. is a, and adding b gives a/b. Cancelling "lb/.." as text
    // would give b directly under the temporary directory, which does not exist.
    EXPECT_EQ(ZovFileUtils::GetCanonicalPath(At("lb/../b")), real) << "links resolved before ..";
    EXPECT_EQ(ZovFileUtils::GetCanonicalPath(At("a/./b")), real);
    // A path that cannot be resolved comes back as it was given, and so does an empty one.
    EXPECT_EQ(ZovFileUtils::GetCanonicalPath(At("missing/x")), At("missing/x"));
    EXPECT_EQ(ZovFileUtils::GetCanonicalPath(Path()), Path());

    EXPECT_EQ(ZovFileUtils::GetRelativePath(At("a/b/c.txt"), At("a")), Path("b/c.txt"));
    // Links are resolved before the paths are compared: lb stands for a/b, which is b seen from a.
    // By text alone the answer would be ../lb.
    EXPECT_EQ(ZovFileUtils::GetRelativePath(At("lb"), At("a")), Path("b"));

    EXPECT_EQ(ZovFileUtils::ReadSymlink(At("lb")), Path("a/b"))
        << "a relative target stays relative";
    EXPECT_EQ(ZovFileUtils::ReadSymlink(At("a")), Path());
}

TEST(FileUtilsPaths, SplitJoinAndCommonPrefix)
{
    // The root is an element of its own, so joining the parts again yields an absolute path and
    // not usr/lib.
    EXPECT_EQ(ZovFileUtils::SplitPath("/usr/lib/vst3"),
              (std::vector<std::string>{"/", "usr", "lib", "vst3"}));
    EXPECT_EQ(ZovFileUtils::SplitPath("a/b.txt"), (std::vector<std::string>{"a", "b.txt"}));
    EXPECT_EQ(ZovFileUtils::JoinPath({"/", "usr", "lib"}), Path("/usr/lib"));
    EXPECT_EQ(ZovFileUtils::JoinPath({}), Path());

    struct Row {
        const char* a;
        const char* b;
        const char* common;
    };
    // The comparison goes element by element and ends at the first difference. If one path
    // contains the other, the shorter one is the result, and nothing in common gives an empty
    // path.
    const Row rows[] = {
        {"/a/b/c", "/a/b/d", "/a/b"},
        {"/a/b/c", "/a/b", "/a/b"},
        {"a/b", "c/d", ""},
        {"/", "/x", "/"},
        // Elements that match again after a difference name other folders.
        {"/a/x/c/d", "/a/y/c/d", "/a"},
        {"pkg/one/file", "pkg/two/file", "pkg"},
        {"", "/a", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ZovFileUtils::GetCommonPath(row.a, row.b), Path(row.common))
            << row.a << " " << row.b;
}

TEST_F(FileUtils, FindInParentsPrefersTheNearestFolder)
{
    WriteText(At("conf/x.json"), "outer");
    WriteText(At("one/conf/x.json"), "inner");
    fs::create_directories(At("one/two/three"));

    Path found = "untouched";
    // The search begins in the start folder itself and moves up. From one/two/three it passes two
    // levels without a match and stops at one, so the outer conf/x.json is not reached.
    EXPECT_TRUE(ZovFileUtils::FindInParents(At("one/two/three"), "conf/x.json", found));
    EXPECT_EQ(found, At("one/conf/x.json"));
    EXPECT_TRUE(ZovFileUtils::FindInParents(At("one"), "conf/x.json", found));
    EXPECT_EQ(found, At("one/conf/x.json"));

    // A failed search leaves the output argument as it was. The file name is an unlikely one, so
    // that a folder above the temporary directory does not hold it by chance.
    found = "untouched";
    EXPECT_FALSE(ZovFileUtils::FindInParents(At("one/two"), "conf/none-such-file.json", found));
    EXPECT_EQ(found, Path("untouched"));
}

TEST_F(FileUtils, UniquePathsFollowTheModelAndCreateNothing)
{
    const std::regex model("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
    std::error_code error;
    std::set<std::string> names;
    // The calls must differ although nothing is created between them, so a name cannot depend on
    // what is already on disk. A generator that repeated itself would leave the set with a single
    // entry.
    for (int i = 0; i < 20; ++i) {
        const Path p = ZovFileUtils::MakeUniquePath(mDir.Path(), error);
        ASSERT_FALSE(error);
        EXPECT_EQ(p.parent_path(), mDir.Path());
        EXPECT_TRUE(std::regex_match(p.filename().string(), model)) << p;
        EXPECT_FALSE(ZovFileUtils::Exists(p));
        names.insert(p.filename().string());
    }
    EXPECT_GT(names.size(), 15u);
    EXPECT_TRUE(fs::is_empty(mDir.Path()));

    // An error already held on entry makes this call give up with an empty path, unlike the
    // rename, which clears the argument first.
    std::error_code held = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(ZovFileUtils::MakeUniquePath(mDir.Path(), held), Path());

    zovtest::ScopedEnv tmpdir("TMPDIR", mDir.Path().string());
    EXPECT_EQ(ZovFileUtils::MakeUniqueTempPath(error).parent_path(), mDir.Path());
    tmpdir.Set(std::nullopt);
    // TMP and TEMP are unset so that the lookup gets as far as TEMPDIR, and /tmp is the answer
    // once none of the four is set. The folder t has not been created, so the value is returned
    // without a check that it exists.
    zovtest::ScopedEnv tmp("TMP", std::nullopt), temp("TEMP", std::nullopt),
        tempdir("TEMPDIR", (mDir.Path() / "t").string());
    EXPECT_EQ(ZovFileUtils::GetSystemTempFolder(), mDir.Path() / "t");
    tempdir.Set(std::nullopt);
    EXPECT_EQ(ZovFileUtils::GetSystemTempFolder(), Path("/tmp"));
}

TEST_F(FileUtils, GetFilesWalksEveryLevelAndStopsAtListedFolders)
{
    WriteText(At("p/a.json"), "");
    WriteText(At("p/b.txt"), "");
    WriteText(At("p/x.json/inner.json"), ""); // a folder whose name ends in .json
    WriteText(At("p/sub/c.json"), "");
    WriteText(At("p/sub/deeper/d.JSON"), "");
    WriteText(At("p/sub/deeper/e.json"), "");
    fs::create_directories(At("p/sub/deeper/f"));
    fs::create_directories(At("elsewhere/g.json"));
    WriteText(At("elsewhere/h.json"), "");
    fs::create_symlink(At("elsewhere"), At("p/linked"));

    const Path root = At("p");
    // The folder x.json is not a file, so it is entered instead of listed and its inner.json is
    // found. The file d.JSON differs in case and is left out, as is h.json behind the link.
    EXPECT_EQ(Sorted(Relative(ZovFileUtils::GetFiles(root, ".json", ZovFileUtils::eFiles), root)),
              (std::vector<std::string>{"a.json", "sub/c.json", "sub/deeper/e.json",
                                        "x.json/inner.json"}))
        << "case-sensitive extension, no walk through the link";
    EXPECT_EQ(Sorted(Relative(ZovFileUtils::GetFiles(root, ".json", 7), root)),
              Sorted(Relative(ZovFileUtils::GetFiles(root, ".json", ZovFileUtils::eFiles), root)));

    EXPECT_EQ(Sorted(Relative(ZovFileUtils::GetFiles(root, "", ZovFileUtils::eDirectories), root)),
              (std::vector<std::string>{"linked", "sub", "x.json"}))
        << "a listed folder is not descended into";
    // With the extension set, sub does not match and is walked further without being listed. The
    // folder g.json is missing from the result because it lies behind the link.
    EXPECT_EQ(
        Sorted(Relative(ZovFileUtils::GetFiles(root, ".json", ZovFileUtils::eDirectories), root)),
        (std::vector<std::string>{"x.json"}));
    // Here x.json is itself a match, so the walk stops there and inner.json, which the files-only
    // call returned, is absent.
    EXPECT_EQ(Sorted(Relative(
                  ZovFileUtils::GetFiles(root, ".json", ZovFileUtils::eFilesAndDirectories), root)),
              (std::vector<std::string>{"a.json", "sub/c.json", "sub/deeper/e.json", "x.json"}));

    // This call lists a folder and still goes into it, which is why sub/deeper/f appears. The link
    // is listed but not entered.
    EXPECT_EQ(Sorted(Relative(ZovFileUtils::GetDirectories(root), root)),
              (std::vector<std::string>{"linked", "sub", "sub/deeper", "sub/deeper/f", "x.json"}));
    EXPECT_TRUE(ZovFileUtils::GetFiles(At("missing"), "", ZovFileUtils::eFiles).empty());
    EXPECT_TRUE(ZovFileUtils::GetDirectories(At("p/a.json")).empty());
}

TEST_F(FileUtils, GetFilesListsParentsBeforeTheirEntries)
{
    WriteText(At("p/sub/deeper/e.json"), "");
    const std::vector<std::string> walk =
        Relative(ZovFileUtils::GetFiles(At("p"), "", ZovFileUtils::eFilesAndDirectories), At("p"));
    // The order is compared unsorted here. An empty extension matches sub, so the first walk ends
    // there with one entry, while GetDirectories goes on and must put sub before sub/deeper.
    EXPECT_EQ(walk, (std::vector<std::string>{"sub"}));
    EXPECT_EQ(Relative(ZovFileUtils::GetDirectories(At("p")), At("p")),
              (std::vector<std::string>{"sub", "sub/deeper"}));
}

TEST_F(FileUtils, SearchPathFindsOnlyExecutableFiles)
{
    WriteText(At("bin1/tool"), "#!/bin/sh\n");
    WriteText(At("bin2/tool"), "#!/bin/sh\n");
    ::chmod(At("bin2/tool").c_str(), 0755);
    fs::create_directories(At("bin0/tool"));
    WriteText(At("cwd/tool"), "");
    ::chmod(At("cwd/tool").c_str(), 0755);

    zovtest::ScopedEnv path("PATH", At("bin0").string() + ":" + At("bin1").string() +
                                        "::" + At("bin2").string());
    // The search follows the order of PATH and has to skip two wrong matches: bin0/tool is a
    // folder, whose own execute bits do not make it a program, and bin1/tool is a file without
    // execute permission. The first usable hit is in bin2.
    EXPECT_EQ(ZovFileUtils::SearchPath("tool"), At("bin2/tool"));
    EXPECT_EQ(ZovFileUtils::SearchPath("other"), Path());
    EXPECT_EQ(ZovFileUtils::SearchPath(""), Path());

    path.Set(At("bin1").string());
    EXPECT_EQ(ZovFileUtils::SearchPath("tool"), Path()) << "present but not executable";
    // Without PATH there is nothing to search, and the result is empty instead of coming from a
    // built-in list of folders.
    path.Set(std::nullopt);
    EXPECT_EQ(ZovFileUtils::SearchPath("tool"), Path());
}

TEST(FileUtilsTrash, UnitTestModeDeletesAndOtherwiseTheTrashReceives)
{
    zovtest::TempHome home;
    const Path data = home.Path() / ".local/share";
    WriteText(home.Path() / "work/doomed/file.txt", "x");
    WriteText(home.Path() / "work/kept.txt", "y");

    // As with renaming and copying, a missing source is success.
    EXPECT_TRUE(ZovFileUtils::MoveToTrash(home.Path() / "work/missing"));

    // With the flag set, the folder and its content are deleted outright and nothing arrives in
    // the trash. The flag belongs to the whole process and is cleared right after the call,
    // because the next move must take the other way.
    Zov::SetRunningUnderUnitTest(true);
    EXPECT_TRUE(ZovFileUtils::MoveToTrash(home.Path() / "work/doomed"));
    Zov::SetRunningUnderUnitTest(false);
    EXPECT_FALSE(ZovFileUtils::Exists(home.Path() / "work/doomed"));
    EXPECT_FALSE(ZovFileUtils::Exists(data / "Trash/files/doomed"));

    EXPECT_TRUE(ZovFileUtils::MoveToTrash(home.Path() / "work/kept.txt"));
    EXPECT_FALSE(ZovFileUtils::Exists(home.Path() / "work/kept.txt"));
    // The freedesktop trash layout keeps the item under files and a record named after it under
    // info, and both must be present after the move.
    EXPECT_EQ(ReadText(data / "Trash/files/kept.txt"), "y");
    EXPECT_TRUE(ZovFileUtils::IsRegularFile(data / "Trash/info/kept.txt.trashinfo"));
}
