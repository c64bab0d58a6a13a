// The free-space check on real volumes: two size-limited tmpfs mounts in a
// private mount namespace, each counted with its own free space, seen by the
// first check after they were mounted or unmounted.

#include "platform/ZovVolumeSource.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_Utils.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

TEST(InstallSpaceMounts, ContentIsCheckedAgainstTheVolumeItGoesTo)
{
    ZovVolumeSource::Set(nullptr); // the Linux mount table
    zovtest::TempDir dir;
    const std::string small = dir.Path().string() + "/small";
    const std::string large = dir.Path().string() + "/large";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(large);

    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        std::ostringstream out;
        constexpr uint64_t kContent = 2'000'000; // more than 1 MiB, less than 4 MiB
        // Each check sees the volumes mounted and unmounted since the last.
        out << "before_mount="
            << Auth_Utils::CheckIfInstallationPossible(small + "/Plugins", true, 1, kContent).mCode
            << "\n";
        if (::mount("zovsmall", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("mount small: ") + std::strerror(errno);
        if (::mount("zovlarge", large.c_str(), "tmpfs", 0, "size=4m") != 0)
            return std::string("mount large: ") + std::strerror(errno);
        out << "small="
            << Auth_Utils::CheckIfInstallationPossible(small + "/Plugins", true, 1, kContent).mCode
            << "\n";
        out << "large="
            << Auth_Utils::CheckIfInstallationPossible(large + "/Plugins", true, 1, kContent).mCode
            << "\n";
        out << "large_exact="
            << Auth_Utils::CheckIfInstallationPossible(large, true, 1, 4u << 20).mCode << "\n";
        // Free space is read at each check.
        std::ofstream(large + "/filler") << std::string(3u << 20, 'x');
        out << "large_filled="
            << Auth_Utils::CheckIfInstallationPossible(large + "/Plugins", true, 1, kContent).mCode
            << "\n";
        if (::umount(small.c_str()) != 0)
            return std::string("unmount small: ") + std::strerror(errno);
        out << "small_unmounted="
            << Auth_Utils::CheckIfInstallationPossible(small + "/Plugins", true, 1, kContent).mCode
            << "\n";
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    ASSERT_EQ(got.size(), 6u) << child.mText;
    // Before the mounts and after the unmount, the folder lies on the volume
    // of the test's folder, which has room.
    EXPECT_EQ(got["before_mount"], "");
    EXPECT_EQ(got["small"], "auth.not_enough_space_for_content");
    EXPECT_EQ(got["large"], "");
    EXPECT_EQ(got["large_exact"], "auth.not_enough_space_for_content");
    EXPECT_EQ(got["large_filled"], "auth.not_enough_space_for_content");
    EXPECT_EQ(got["small_unmounted"], "");
}

} // namespace
