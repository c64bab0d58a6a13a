#include "runtime/files/ZovFileUtils.h"

#include "runtime/files/ZovPathGuards.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

void Write(const Path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const Path& path)
{
    std::string text;
    EXPECT_TRUE(ZovFileUtils::ReadFile(path, text)) << path;
    return text;
}

std::vector<std::string> Names(const Path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The kernel's copy, the buffer of one byte and the default buffer give the
// same file; an existing longer file is replaced whole, not overwritten in
// front.
TEST(JoinFiles, EveryCopyPathJoinsTheSameBytes)
{
    struct Case {
        const char* name;
        size_t bufferSize;
        bool kernelCopy;
    };
    for (const Case& c : {Case{"kernel", 4u << 20, true}, Case{"one byte", 1, false},
                          Case{"4 MiB", 4u << 20, false}}) {
        SCOPED_TRACE(c.name);
        zovtest::TempDir dir;
        const std::string parts[] = {zovtest::RandomBytes(5000, 1), zovtest::RandomBytes(0, 2),
                                     zovtest::RandomBytes(70001, 3)};
        std::deque<std::string> sources;
        for (int i = 0; i < 3; ++i) {
            sources.push_back((dir.Path() / ("seg" + std::to_string(i))).string());
            Write(sources.back(), parts[i]);
        }
        const Path dest = dir.Path() / "joined.bin";
        Write(dest, std::string(200000, 'x'));
        ZovFileUtils::JoinOptions options;
        options.bufferSize = c.bufferSize;
        options.kernelCopy = c.kernelCopy;
        ASSERT_TRUE(ZovFileUtils::JoinFiles(sources, dest, options));
        EXPECT_EQ(Read(dest), parts[0] + parts[1] + parts[2]);
        EXPECT_TRUE(sources.empty());
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"joined.bin"});
    }
}

// A source that cannot be opened or read leaves no destination, no fresh
// file and every source in place and in the queue.
TEST(JoinFiles, AFailedJoinLeavesNoFileAndKeepsEverySource)
{
    for (const char* kind : {"missing", "folder"}) {
        SCOPED_TRACE(kind);
        zovtest::TempDir dir;
        std::deque<std::string> sources;
        for (int i = 0; i < 3; ++i)
            sources.push_back((dir.Path() / ("seg" + std::to_string(i))).string());
        Write(sources[0], zovtest::RandomBytes(1000, 4));
        if (std::string(kind) == "folder")
            fs::create_directory(sources[1]);
        Write(sources[2], zovtest::RandomBytes(1000, 5));
        const std::deque<std::string> before = sources;
        for (bool kernel : {true, false}) {
            ZovFileUtils::JoinOptions options;
            options.kernelCopy = kernel;
            EXPECT_FALSE(ZovFileUtils::JoinFiles(sources, dir.Path() / "joined.bin", options));
            EXPECT_EQ(sources, before);
            EXPECT_FALSE(fs::exists(dir.Path() / "joined.bin"));
            EXPECT_TRUE(fs::exists(sources[0]));
            EXPECT_TRUE(fs::exists(sources[2]));
            EXPECT_EQ(Names(dir.Path()).size(), std::string(kind) == "folder" ? 3u : 2u);
        }
    }
}

mode_t FileMode(const Path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The shapes a component's segments come in, with the first source taken over
// as the joined file and copied: the same bytes, the fresh file's
// mode (not the first segment's), every source gone. A first source that is a link or has a second
// name is copied, so what the other name shows stays as it was.
TEST(JoinFiles, EverySegmentShapeJoinsTheSameWithAndWithoutTakingTheFirstOver)
{
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        const char* firstIs; // "file", "symlink" or "hardlink"
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const Case& c :
         {Case{"one source", {70001}, "file"}, Case{"empty first", {0, 5000, 3}, "file"},
          Case{"one-byte first", {1, 100000, 100000}, "file"},
          Case{"short last", {100000, 100000, 1}, "file"}, Case{"all empty", {0, 0}, "file"},
          Case{"many", {70001, 0, 70001, 65536, 70001, 70001, 1, 70001, 3}, "file"},
          Case{"first is a symlink", {4096, 10}, "symlink"},
          Case{"first has two names", {4096, 10}, "hardlink"}}) {
        for (bool adopt : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (adopt ? ", taken over" : ", copied"));
            zovtest::TempDir dir;
            std::deque<std::string> sources;
            std::string expected;
            for (size_t i = 0; i < c.sizes.size(); ++i) {
                sources.push_back((dir.Path() / ("seg" + std::to_string(i))).string());
                const std::string bytes =
                    zovtest::RandomBytes(c.sizes[i], static_cast<unsigned>(10 + i));
                expected += bytes;
                Write(sources.back(), bytes);
            }
            fs::permissions(sources[0], fs::perms::owner_read | fs::perms::owner_write);
            const std::string firstBytes = Read(sources[0]);
            const Path other = dir.Path() / "other";
            if (std::string(c.firstIs) == "symlink") {
                fs::rename(sources[0], other);
                fs::create_symlink(other, sources[0]);
            } else if (std::string(c.firstIs) == "hardlink") {
                fs::create_hard_link(sources[0], other);
            }
            const Path dest = dir.Path() / "joined.bin";
            ZovFileUtils::JoinOptions options;
            options.adoptFirst = adopt;
            ASSERT_TRUE(ZovFileUtils::JoinFiles(sources, dest, options));
            EXPECT_EQ(Read(dest), expected);
            EXPECT_EQ(FileMode(dest), 0666 & ~mask);
            EXPECT_TRUE(sources.empty());
            std::vector<std::string> left{"joined.bin"};
            if (std::string(c.firstIs) != "file") {
                left.insert(left.begin() + 1, "other");
                EXPECT_EQ(Read(other), firstBytes);
            }
            EXPECT_EQ(Names(dir.Path()), left);
        }
    }
}

// A join that fails after the first source was taken over gives it back: its
// name, its bytes (nothing appended stays) and its mode; no fresh file stays.
TEST(JoinFiles, AFailureAfterTakingTheFirstOverGivesItBackWhole)
{
    for (const char* kind : {"missing", "folder"}) {
        SCOPED_TRACE(kind);
        zovtest::TempDir dir;
        std::deque<std::string> sources;
        for (int i = 0; i < 4; ++i)
            sources.push_back((dir.Path() / ("seg" + std::to_string(i))).string());
        const std::string first = zovtest::RandomBytes(3000, 6);
        Write(sources[0], first);
        Write(sources[1], zovtest::RandomBytes(2000, 7));
        if (std::string(kind) == "folder")
            fs::create_directory(sources[2]);
        Write(sources[3], zovtest::RandomBytes(1000, 8));
        ::chmod(sources[0].c_str(), 0640);
        const std::deque<std::string> before = sources;
        EXPECT_FALSE(ZovFileUtils::JoinFiles(sources, dir.Path() / "joined.bin", {}));
        EXPECT_EQ(sources, before);
        EXPECT_EQ(Read(sources[0]), first);
        EXPECT_EQ(FileMode(sources[0]), 0640u);
        std::vector<std::string> left{"seg0", "seg1", "seg3"};
        if (std::string(kind) == "folder")
            left.insert(left.begin() + 2, "seg2");
        EXPECT_EQ(Names(dir.Path()), left);
    }
}

TEST(PathGuards, SinglePathElementsAndInsideByWholeElements)
{
    for (const auto& [text, single] :
         std::vector<std::pair<std::string, bool>>{{"a", true},
                                                   {"My App", true},
                                                   {"..a", true},
                                                   {"", false},
                                                   {".", false},
                                                   {"..", false},
                                                   {"a/b", false},
                                                   {"/", false},
                                                   {std::string("a\0b", 3), false}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ZovPathGuards::IsSinglePathElement(text), single);
    }
    struct Case {
        const char* root;
        const char* path;
        bool inside;
    };
    for (const Case& c :
         {Case{"/a", "/a/b", true}, Case{"/a/", "/a//b/c/", true}, Case{"/", "/etc", true},
          Case{"/a", "/a", false}, Case{"/a", "/ab", false}, Case{"/a", "/a/../etc", false},
          Case{"/a", "/a/./b", false}, Case{"/a/../b", "/b/c", false}, Case{"a", "a/b", false},
          Case{"/a", "a/b", false}, Case{"/a", "", false}, Case{"", "/a", false}}) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(ZovPathGuards::IsInside(c.root, c.path), c.inside);
    }
}

// The file a download is written into in place: sized to the component,
// with the bytes already there kept, reserved on disk or left sparse.
TEST(ZovFileUtilsPreallocate, SizesTheFileAndKeepsItsBytes)
{
    zovtest::TempHome home;
    const Path file = home.Path() / "part";
    std::error_code error;
    for (const bool reserve : {true, false}) {
        SCOPED_TRACE(reserve ? "reserved" : "sparse");
        fs::remove(file);
        ASSERT_TRUE(ZovFileUtils::Preallocate(file, 1 << 20, reserve, error)) << error.message();
        EXPECT_EQ(fs::file_size(file), 1u << 20);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        if (reserve)
            EXPECT_GE(static_cast<uint64_t>(status.st_blocks) * 512, 1u << 20);
        else
            EXPECT_LT(static_cast<uint64_t>(status.st_blocks) * 512, 1u << 20);
    }
    // A file holding bytes keeps them; a longer one loses its tail.
    Write(file, "resumed bytes and a tail");
    ASSERT_TRUE(ZovFileUtils::Preallocate(file, 13, true, error));
    EXPECT_EQ(Read(file), "resumed bytes");
    ASSERT_TRUE(ZovFileUtils::Preallocate(file, 20, true, error));
    EXPECT_EQ(Read(file).substr(0, 13), "resumed bytes");
    EXPECT_EQ(fs::file_size(file), 20u);
    // A folder in the way is an error, not a crash.
    EXPECT_FALSE(ZovFileUtils::Preallocate(home.Path(), 10, true, error));
    EXPECT_TRUE(error);
}
