// The free-space check before a plug-in install, over listed volumes, and the
// lookup of the volume that holds a path.

#include "runtime/files/ZovByteSize.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_Utils.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The system flag follows from the path alone: it is set for "/" and for no other path, so a case
// that needs a system volume must list one mounted exactly there.
VolumeData Volume(const std::string& name, const std::string& path, const std::string& uuid,
                  uint64_t free)
{
    VolumeData v;
    v.mName = name;
    v.mPath = path;
    v.mUUID = uuid;
    v.mIsSystem = path == "/";
    v.mFreeSpace = free;
    return v;
}

struct SpaceCase {
    const char* name;
    std::vector<VolumeData> volumes;
    // An empty folder puts the content on the volume at "/", next to the bundle, and the two sizes
    // are then added up.
    std::string dataFolder;
    bool hasContent;
    uint64_t bundle, content;
    std::string key; // empty: possible
};

class InstallSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(InstallSpace, AnswersTheKeyOfTheVolumeThatLacksRoom)
{
    const SpaceCase& c = GetParam();
    const Auth_Error result = Auth_Utils::CheckIfInstallationPossible(
        c.dataFolder, c.hasContent, c.bundle, c.content, c.volumes);
    EXPECT_EQ(result.mCode, c.key);
    // Severity 2 is expected on the rows that pass as well, so here the code, not the severity,
    // tells a refusal from a yes.
    EXPECT_EQ(result.mSeverity, 2);
    if (c.key.empty()) {
        EXPECT_TRUE(result.mMessage.empty());
    }
}

// Boot has 1000 free and Data 600. The sizes in the rows below are chosen around these two limits,
// so changing either number changes what the rows prove.
const std::vector<VolumeData> kTwo = {Volume("Boot", "/", "U-BOOT", 1000),
                                      Volume("Data", "/mnt/data", "U-DATA", 600)};

// The need must stay strictly below the free space: 500 + 500 = 1000 is refused against 1000 free,
// 500 + 499 = 999 passes. Content counts against Boot only when its folder lies there: 900 + 500
// would not fit on Boot, yet passes because the 500 goes to Data with its 600 free. With zero free
// even a need of zero is refused. The folder is looked up even when the content size is zero, so a
// relative path still fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallSpace,
    ::testing::Values(
        SpaceCase{"bundle_exactly_free", kTwo, "", false, 1000, 0,
                  "auth.not_enough_space_for_bundle"},
        SpaceCase{"bundle_one_less", kTwo, "", false, 999, 0, ""},
        SpaceCase{"empty_path_sums_on_boot", kTwo, "", true, 500, 500,
                  "auth.not_enough_space_for_content"},
        SpaceCase{"empty_path_sum_fits", kTwo, "", true, 500, 499, ""},
        SpaceCase{"other_volume_fits_though_sum_would_not", kTwo, "/mnt/data/Plugins", true, 900,
                  500, ""},
        SpaceCase{"other_volume_exactly_free", kTwo, "/mnt/data/x", true, 1, 600,
                  "auth.not_enough_space_for_content"},
        SpaceCase{"same_volume_by_path_sums", kTwo, "/home/u/Plugins", true, 500, 500,
                  "auth.not_enough_space_for_content"},
        SpaceCase{"content_flag_false_skips_content", kTwo, "", false, 1, 1'000'000'000, ""},
        SpaceCase{"content_size_zero_skips_content", kTwo, "/mnt/data", true, 999, 0, ""},
        SpaceCase{"relative_path_on_no_volume", kTwo, "relative/x", true, 0, 0,
                  "auth.volume_for_data_not_found_error"},
        SpaceCase{"no_volume_at_all",
                  {},
                  "/mnt/data",
                  true,
                  0,
                  0,
                  "auth.volume_for_data_not_found_error"},
        SpaceCase{"free_zero",
                  {Volume("Boot", "/", "U", 0)},
                  "",
                  true,
                  1,
                  0,
                  "auth.not_enough_space_for_bundle"},
        SpaceCase{"free_zero_nothing_asked",
                  {Volume("Boot", "/", "U", 0)},
                  "",
                  true,
                  0,
                  0,
                  "auth.not_enough_space_for_bundle"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallSpaceMessages, NameTheVolumeAndTheSizes)
{
    EXPECT_EQ(Auth_Utils::CheckIfInstallationPossible("/nowhere", true, 0, 0, {}).mMessage,
              "'/nowhere' not found");
    // The expected sizes go through FormatByteSize as well, so the test pins the wording and not
    // the way a size is printed.
    EXPECT_EQ(Auth_Utils::CheckIfInstallationPossible("", false, 1000, 0, kTwo).mMessage,
              "Not enough space for a plugin bundle on the system volume 'Boot', volume free "
              "space " +
                  FormatByteSize(1000) + ", bundle size " + FormatByteSize(1000));
    // The bundle of 7 fits on Boot, while the content of 600 equals what Data has free, so the
    // refusal names Data and still reports the bundle size.
    EXPECT_EQ(Auth_Utils::CheckIfInstallationPossible("/mnt/data", true, 7, 600, kTwo).mMessage,
              "Not enough space for a plugin content on the volume 'Data', volume free space " +
                  FormatByteSize(600) + ", content size " + FormatByteSize(600) +
                  ", bundle size - " + FormatByteSize(7));
}

TEST(VolumeHoldingPath, AVolumeWithoutUUIDHoldsItsPathsByItsDevice)
{
    zovtest::TempDir dir;
    struct stat info {};
    // The expected identity is built from this device number, so the test stops here if the
    // directory cannot be read.
    ASSERT_EQ(::stat(dir.Path().c_str(), &info), 0);
    const std::string device =
        "dev:" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    // A tmpfs or overlay: listed without a UUID.
    const std::vector<VolumeData> volumes = {Volume("Boot", "/", "", 10),
                                             Volume("Scratch", dir.Path().string(), "", 5)};
    // Both volumes hold this path, and Scratch must win although Boot is listed first. The test
    // never creates "Plugins/a". The listing has an empty UUID, and the answer carries the device
    // identity in its place.
    const VolumeData scratch = GetVolumeHoldingPath(dir.Path() / "Plugins/a", volumes);
    EXPECT_EQ(scratch.mName, "Scratch");
    EXPECT_EQ(scratch.mUUID, device);
    EXPECT_EQ(scratch.mFreeSpace, 5u);
    // "/mnt/Data" does not hold "/mnt/Data2".
    EXPECT_EQ(GetVolumeHoldingPath(dir.Path().string() + "2/x", volumes).mName, "Boot");
    // Without a UUID the identity depends on a mount that can be read, and is empty when there is
    // none; a listed UUID is answered as it is, even for the same absent mount.
    EXPECT_EQ(GetVolumeIdentity(Volume("Gone", "/no/such/mount", "", 0)), "");
    EXPECT_EQ(GetVolumeIdentity(Volume("Disk", "/no/such/mount", "UUID-1", 0)), "UUID-1");
    // The same listing, with a container's root as the only volume, lets an
    // install go on.
    EXPECT_FALSE(
        Auth_Utils::CheckIfInstallationPossible("", true, 1, 1, {Volume("Root", "/", "", 9)})
            .IsError());
}

} // namespace
