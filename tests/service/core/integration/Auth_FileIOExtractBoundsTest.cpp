// Unpacking that cannot be trusted is no unpacking: a disk that fills up
// while the members are written, a member larger than the free space and an
// archive that expands far past its own size (a gzip bomb) each fail the
// extraction with the extraction error key, the system's error number and a
// readable text, and leave nothing of the archive in the destination. The
// full disks are small tmpfs mounts in a private mount namespace (skipped
// where the machine refuses one); archives are real gzip tars written by
// libarchive, unpacked by the real extractor.

#include "service/core/Auth_FileIO.h"

#include "runtime/files/ZovArchiveExtractor.h"
#include "support/LogCapture.h"
#include "support/PrivateNamespace.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Member {
    std::string name;
    size_t size = 0;
    bool zeros = false; // else random bytes (which do not compress)
};

// A gzip tar of the members.
void WriteTar(const fs::path& archive, const std::vector<Member>& members)
{
    ::archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, archive.c_str()), ARCHIVE_OK);
    unsigned seed = 1;
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.size));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
        const std::string chunk =
            m.zeros ? std::string(1 << 20, '\0') : zovtest::RandomBytes(m.size, ++seed);
        for (size_t done = 0; done < m.size;) {
            const size_t n = std::min(chunk.size(), m.size - done);
            ASSERT_EQ(archive_write_data(a, chunk.data(), n), static_cast<la_ssize_t>(n));
            done += n;
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<Member> SmallFiles(int count, size_t size)
{
    std::vector<Member> members;
    for (int i = 0; i < count; ++i)
        members.push_back({"plugin.bundle/Contents/part-" + std::to_string(i), size});
    return members;
}

size_t Entries(const fs::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder))
        ++count;
    return count;
}

// The extraction's outcome as lines a child reports.
std::string Report(const std::optional<fs::path>& result,
                   const Auth_FileIO::ExtractFailure& failure, const fs::path& destination)
{
    std::ostringstream out;
    out << "extracted=" << result.has_value() << "\n"
        << "key=" << (failure.key ? failure.key : "none") << "\n"
        << "errno=" << (failure.osError ? ::strerrorname_np(failure.osError) : "0") << "\n"
        << "names_error="
        << (failure.text.find(failure.osError ? ::strerrorname_np(failure.osError) : "?") !=
            std::string::npos)
        << "\n"
        << "entries=" << Entries(destination) << "\n"
        << "text=" << failure.text << "\n";
    return out.str();
}

// In a child with a private mount namespace: a tmpfs with the options over
// `small`, the archive extracted into its folder "staging", the report.
zovtest::ChildResult ExtractOnTmpfs(const fs::path& archive, const fs::path& small,
                                    const char* mountOptions)
{
    fs::create_directory(small);
    return zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        if (::mount("zovextract", small.c_str(), "tmpfs", 0, mountOptions) != 0)
            return std::string("problem=mount: ") + std::strerror(errno);
        Auth_FileIO::ExtractFailure failure;
        const auto result =
            Auth_FileIO::ExtractTo(archive.string(), (small / "staging").string(), true, &failure);
        std::string report = Report(result, failure, small / "staging");
        ::umount(small.c_str());
        return report;
    });
}

struct DiskCase {
    const char* name;
    const char* mountOptions;
    std::vector<Member> members;
    bool fits;
    const char* reason = ""; // a part of the failure's text
};

TEST(AuthFileIOExtractBounds, AFullDiskFailsTheExtractionWithItsErrorAndKeepsNothing)
{
    const std::vector<DiskCase> cases = {
        // Each small file takes a whole page of the tmpfs: the announced
        // 200 KB pass the free-space bound, the disk fills while writing.
        {"the disk fills while the members are written", "size=256k", SmallFiles(200, 1000), false,
         "No space left on device (ENOSPC)"},
        // One member larger than the whole disk: refused before it is written.
        {"a member larger than the free space",
         "size=1m",
         {{"plugin.bundle/Contents/big.bin", 3 << 20}},
         false,
         "expands past the free space of the destination"},
        {"room enough", "size=8m", SmallFiles(20, 1000), true},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        zovtest::TempDir dir;
        const fs::path archive = dir.Path() / "plugin.tar.gz";
        WriteTar(archive, c.members);
        const zovtest::ChildResult child =
            ExtractOnTmpfs(archive, dir.Path() / "small", c.mountOptions);
        if (child.mRefused)
            GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
        ASSERT_TRUE(child.mFinished) << child.mText;
        std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
        ASSERT_EQ(got.count("problem"), 0u) << got["problem"];
        if (c.fits) {
            EXPECT_EQ(got["extracted"], "1") << got["text"];
            EXPECT_EQ(got["entries"], std::to_string(c.members.size() + 2)); // two folders
            continue;
        }
        EXPECT_EQ(got["extracted"], "0");
        EXPECT_EQ(got["key"], "auth.download_extraction_tar_error");
        EXPECT_EQ(got["errno"], "ENOSPC") << got["text"];
        EXPECT_EQ(got["names_error"], "1") << got["text"];
        EXPECT_NE(got["text"].find(c.reason), std::string::npos) << got["text"];
        if (std::string(c.reason).starts_with("No space")) {
            EXPECT_EQ(got["text"].find("free space"), std::string::npos)
                << "the disk was to fill while writing: " << got["text"];
        }
        EXPECT_EQ(got["entries"], "0") << "something half-written stayed";
    }
}

// The two bounds, restored after each case.
class AuthFileIOExtractBomb : public ::testing::Test {
protected:
    ~AuthFileIOExtractBomb() override
    {
        ConfigKey_ExtractMaxExpansionRatio.SetValueForTesting(std::nullopt);
        ConfigKey_ExtractMaxExpandedBytes.SetValueForTesting(std::nullopt);
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Error};
    zovtest::TempDir mDir;
};

TEST_F(AuthFileIOExtractBomb, AnArchiveExpandingPastTheCapIsRefusedBeforeItsDataIsWritten)
{
    struct Case {
        const char* name;
        std::optional<int64_t> ratio;
        std::optional<int64_t> absolute;
        std::vector<Member> members;
        bool extracted;
    };
    // 48 MiB of zeros in a gzip tar of about 50 KB: nearly 1,000 to 1.
    const std::vector<Member> bomb = {{"readme.txt", 100}, {"zeros.bin", 48 << 20, true}};
    const std::vector<Case> cases = {
        {"the default ratio of 200", std::nullopt, std::nullopt, bomb, false},
        {"the absolute cap", 0, 1 << 20, {{"random.bin", 2 << 20}}, false},
        {"both bounds off", 0, 0, bomb, true},
        {"a ratio the archive keeps to", 2000, std::nullopt, bomb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigKey_ExtractMaxExpansionRatio.SetValueForTesting(c.ratio);
        ConfigKey_ExtractMaxExpandedBytes.SetValueForTesting(c.absolute);
        const fs::path archive = mDir.Path() / "bomb.tar.gz";
        WriteTar(archive, c.members);
        const fs::path destination = mDir.Path() / c.name;
        Auth_FileIO::ExtractFailure failure;
        const auto result =
            Auth_FileIO::ExtractTo(archive.string(), destination.string(), true, &failure);
        EXPECT_EQ(result.has_value(), c.extracted) << failure.text;
        if (c.extracted) {
            EXPECT_EQ(fs::file_size(destination / c.members.back().name), c.members.back().size);
        } else {
            EXPECT_STREQ(failure.key, "auth.download_extraction_tar_error");
            EXPECT_EQ(failure.osError, EFBIG);
            EXPECT_NE(failure.text.find("the most an archive of"), std::string::npos)
                << failure.text;
            EXPECT_EQ(Entries(destination), 0u) << "something half-written stayed";
            EXPECT_GE(mLog.Find("expansion bound reached"), 0);
        }
        fs::remove_all(destination);
    }
}

TEST_F(AuthFileIOExtractBomb, ABombIsRefusedByTheFreeSpaceWhenTheCapsAreOff)
{
    ConfigKey_ExtractMaxExpansionRatio.SetValueForTesting(0);
    ConfigKey_ExtractMaxExpandedBytes.SetValueForTesting(0);
    const fs::path archive = mDir.Path() / "bomb.tar.gz";
    WriteTar(archive, {{"zeros.bin", 64 << 20, true}});
    const zovtest::ChildResult child = ExtractOnTmpfs(archive, mDir.Path() / "small", "size=16m");
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    ASSERT_EQ(got.count("problem"), 0u) << got["problem"];
    EXPECT_EQ(got["extracted"], "0");
    EXPECT_EQ(got["errno"], "ENOSPC");
    EXPECT_NE(got["text"].find("free space of the destination"), std::string::npos) << got["text"];
    EXPECT_EQ(got["entries"], "0");
}

} // namespace
