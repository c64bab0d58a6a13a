#include "runtime/files/ZovFileUtils.h"

#include "runtime/files/ZovPathGuards.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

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
        const std::string parts[] = {Bytes(5000, 1), Bytes(0, 2), Bytes(70001, 3)};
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
        Write(sources[0], Bytes(1000, 4));
        if (std::string(kind) == "folder")
            fs::create_directory(sources[1]);
        Write(sources[2], Bytes(1000, 5));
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
