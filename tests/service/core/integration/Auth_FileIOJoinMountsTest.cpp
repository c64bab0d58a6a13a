// Segment joins across file systems and on a full one: small tmpfs mounts in
// a private mount namespace (skipped where the machine refuses one). The
// segments are on one file system and the component's file on another, or
// the component's file's file system fills up half way: the first gives the
// same file as a join on one file system, the second "auth.file_io_error"
// with every segment whole and in the queue and no part of a file left.

#include "service/core/Auth_FileIO.h"

#include "runtime/files/ZovFileUtils.h"
#include "support/PrivateNamespace.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFileIOJoinMounts(const fs::path& path)
{
    std::string text;
    return ZovFileUtils::ReadFile(path, text) ? text : "<unreadable>";
}

size_t EntriesFileIOJoinMounts(const fs::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

struct Case {
    const char* name;
    const char* mountOptions; // of the tmpfs over "small"
    bool segmentsInMount;     // else beside it, on the temporary folder's file system
    bool destInMount;
    bool joins;
};

// The child's report: the join's key, whether the segments are still there
// whole and in the queue, what is left in each folder, the joined bytes.
std::string JoinInMounts(const fs::path& root, const Case& c)
{
    const fs::path small = root / "small";
    const fs::path big = root / "big";
    if (::mount("zovjoin", small.c_str(), "tmpfs", 0, c.mountOptions) != 0)
        return std::string("problem=mount: ") + std::strerror(errno);
    const fs::path segments = c.segmentsInMount ? small : big;
    const fs::path dest = (c.destInMount ? small : big) / "component.bin";
    std::deque<std::string> sources;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        sources.push_back((segments / ("seg" + std::to_string(i))).string());
        const std::string bytes =
            zovtest::RandomBytes(i == 2 ? 1 : 150000, static_cast<unsigned>(20 + i));
        expected += bytes;
        std::ofstream(sources.back(), std::ios::binary) << bytes;
    }
    const std::deque<std::string> before = sources;
    std::ostringstream out;
    const char* key = Auth_FileIO::JoinPathsToFile(sources, dest.string());
    out << "key=" << (key ? key : "none") << "\n";
    bool whole = sources == before;
    for (size_t i = 0; whole && i < before.size(); ++i)
        whole = ReadFileIOJoinMounts(before[i]) ==
                zovtest::RandomBytes(i == 2 ? 1 : 150000, static_cast<unsigned>(20 + i));
    out << "segments_whole=" << whole << "\n"
        << "segments_gone=" << (sources.empty() && !fs::exists(before[0])) << "\n"
        << "joined=" << (fs::exists(dest) && ReadFileIOJoinMounts(dest) == expected) << "\n"
        << "small_entries=" << EntriesFileIOJoinMounts(small) << "\n"
        << "big_entries=" << EntriesFileIOJoinMounts(big) << "\n";
    ::umount(small.c_str());
    return out.str();
}

TEST(AuthFileIOJoinMounts, AcrossFileSystemsJoinsAndOnAFullOneLeavesNothingHalfDone)
{
    // 320 KiB hold the three segments (about 300 KiB) but not a joined copy beside them.
    for (const Case& c : {
             Case{"segments on another file system", "size=16m", true, false, true},
             Case{"component's file on another file system", "size=16m", false, true, true},
             Case{"full, first segment taken over", "size=320k", true, true, false},
             Case{"full, copied from elsewhere", "size=200k", false, true, false},
         }) {
        SCOPED_TRACE(c.name);
        zovtest::TempDir dir;
        fs::create_directory(dir.Path() / "small");
        fs::create_directory(dir.Path() / "big");
        const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace(
            [&]() -> std::string { return JoinInMounts(dir.Path(), c); });
        if (child.mRefused)
            GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
        ASSERT_TRUE(child.mFinished) << child.mText;
        std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
        ASSERT_EQ(got.count("problem"), 0u) << got["problem"];
        const size_t withSegments = c.joins ? 0 : 3;
        const size_t withDest = c.joins ? 1 : 0;
        const std::map<std::string, std::string> expected = {
            {"key", c.joins ? "none" : "auth.file_io_error"},
            {"segments_whole", c.joins ? "0" : "1"},
            {"segments_gone", c.joins ? "1" : "0"},
            {"joined", c.joins ? "1" : "0"},
            {"small_entries", std::to_string((c.segmentsInMount ? withSegments : 0) +
                                             (c.destInMount ? withDest : 0))},
            {"big_entries", std::to_string((c.segmentsInMount ? 0 : withSegments) +
                                           (c.destInMount ? 0 : withDest))},
        };
        EXPECT_EQ(got, expected);
    }
}

} // namespace
