// The volume listing and lookups over the real mount table.

#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovVolumeLookup.h"

#include "platform/ZovVolumeSourceLinux.h"
#include "support/MainLoopFixture.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

// The stream closes on return, so a caller can count on the new text being in the file at its next
// step.
void WriteText(const std::string& file, const std::string& text)
{
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

} // namespace

TEST(ZovVolumesLinux, BootVolumeIsTheRootMount)
{
    // Drops a source that another test may have set, so that the lookup falls back to the default
    // one.
    ZovVolumeSource::Set(nullptr);
    const VolumeData boot = GetBootVolumeData();
    ASSERT_FALSE(boot.mName.empty()) << "every Linux system mounts something at /";
    EXPECT_EQ(boot.mPath, "/");
    EXPECT_TRUE(boot.mIsSystem);
    EXPECT_TRUE(boot.mIsWritable);
    EXPECT_FALSE(boot.mFileSystem.empty());
    EXPECT_GT(boot.mSize, 0);
}

TEST(ZovVolumesLinux, NestedMountsInAPrivateNamespace)
{
    zovtest::TempDir dir;
    const std::string outer = dir.Path().string() + "/outer";
    const std::string inner = outer + "/inner";
    std::filesystem::create_directories(outer);

    // The callback runs in a child process with a mount namespace of its own, so its mounts stay
    // invisible to the rest of the machine. What reaches this process is the returned text, so
    // results travel as key=value lines and are checked by the parent.
    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        if (::mount("zovouter", outer.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("mount outer: ") + std::strerror(errno);
        ::mkdir(inner.c_str(), 0755);
        // The folder for this mount lives inside the outer tmpfs, so it has to be made after the
        // outer mount. The read-only flag is what shows up as "ro" later.
        if (::mount("zovinner", inner.c_str(), "tmpfs", MS_RDONLY, "size=2m") != 0)
            return std::string("mount inner: ") + std::strerror(errno);
        ::mkdir((outer + "/Data2").c_str(), 0755);
        std::ostringstream out;
        // Writes lines such as outer=/tmp/d/outer|tmpfs|uuid|rw|outer. The UUID is reduced to
        // present or absent, since the test has no value to compare it with.
        auto line = [&](const char* key, const VolumeData& v) {
            out << key << "=" << v.mPath.string() << "|" << v.mFileSystem << "|"
                << (v.mUUID.empty() ? "nouuid" : "uuid") << "|" << (v.mIsWritable ? "rw" : "ro")
                << "|" << v.mName << "\n";
        };
        // Neither file exists. The lookup must still choose the deepest mount above the path:
        // inner for the first, and outer for the second, as Data2 is a plain folder.
        line("inner", GetVolumeDataForPath(inner + "/file"));
        line("outer", GetVolumeDataForPath(outer + "/Data2/file"));
        line("innermount", GetVolumeDataForPath(inner));
        line("boot", GetBootVolumeData());
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;

    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    // A failed mount returns an error text instead of the four lines, so it stops here with that
    // text shown.
    ASSERT_EQ(got.size(), 4u) << child.mText;
    // The volume's name is the last part of the mount path, not the device name zovinner.
    EXPECT_EQ(got["inner"], inner + "|tmpfs|uuid|ro|inner");
    EXPECT_EQ(got["innermount"], got["inner"]);
    EXPECT_EQ(got["outer"], outer + "|tmpfs|uuid|rw|outer");
    EXPECT_EQ(got["boot"].substr(0, 2), "/|");
}

TEST(ZovVolumesLinux, TheMountGenerationMovesOnWithEachMountAndUnmountOnly)
{
    zovtest::TempDir dir;
    const std::string folder = dir.Path().string() + "/volume";
    std::filesystem::create_directories(folder);
    // Used first here, so that the child shows a forked process in a new
    // namespace does not go by the parent's signal.
    const auto source = std::make_shared<ZovVolumeSourceLinux>();
    const std::optional<uint64_t> parent = source->MountGeneration();
    ASSERT_TRUE(parent);

    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        std::ostringstream out;
        const auto first = source->MountGeneration();
        // An empty generation counts as "same", so a child that gets no signal at all fails too.
        out << "new_namespace=" << (first && *first != *parent ? "moved" : "same") << "\n";
        out << "nothing_changed=" << (source->MountGeneration() == first ? "same" : "moved")
            << "\n";
        if (::mount("zovgeneration", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("mount: ") + std::strerror(errno);
        const auto mounted = source->MountGeneration();
        out << "mounted=" << (mounted != first ? "moved" : "same") << "\n";
        // The second reading shows that one mount moves the value once, not at every question.
        out << "again=" << (source->MountGeneration() == mounted ? "same" : "moved") << "\n";
        if (::umount(folder.c_str()) != 0)
            return std::string("unmount: ") + std::strerror(errno);
        out << "unmounted=" << (source->MountGeneration() != mounted ? "moved" : "same") << "\n";
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    const std::map<std::string, std::string> expected = {{"new_namespace", "moved"},
                                                         {"nothing_changed", "same"},
                                                         {"mounted", "moved"},
                                                         {"again", "same"},
                                                         {"unmounted", "moved"}};
    EXPECT_EQ(zovtest::KeyValueLines(child.mText), expected) << child.mText;

    // A mount table that is not the kernel's gives no signal.
    const std::string file = dir.Path().string() + "/mountinfo";
    WriteText(file, "");
    EXPECT_FALSE(ZovVolumeSourceLinux(std::chrono::seconds(2), file).MountGeneration());
}

class ZovVolumesWatch : public zovtest::MainLoopFixture {};

TEST_F(ZovVolumesWatch, ChangesOfTheMountTableCallBackOnce)
{
    zovtest::TempDir dir;
    const std::string file = dir.Path().string() + "/mountinfo";
    WriteText(file, "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    auto source = std::make_shared<ZovVolumeSourceLinux>(std::chrono::milliseconds(20), file);
    // Set before the notifier exists, as that is given no source of its own and has to go by the
    // shared one.
    ZovVolumeSource::Set(source);

    int calls = 0;
    {
        // The block ends the notifier's life while calls lives on, so the change written
        // afterwards can show whether a callback still arrives.
        auto notifier = std::make_shared<ZovDiskChangeNotifier>([&] { ++calls; });
        RunMainFor(std::chrono::milliseconds(100));
        EXPECT_EQ(calls, 0) << "an unchanged table calls nobody";
        WriteText(file, "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                        "40 27 8:17 / /media/USB rw - vfat /dev/sdb1 rw\n");
        ASSERT_TRUE(RunMainUntil([&] { return calls == 1; }));
        // A repeated callback for the same change would turn up in this extra wait.
        RunMainFor(std::chrono::milliseconds(100));
        EXPECT_EQ(calls, 1);
    }
    WriteText(file, "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    RunMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1) << "no callback after the notifier went";
    ZovVolumeSource::Set(nullptr);
}
