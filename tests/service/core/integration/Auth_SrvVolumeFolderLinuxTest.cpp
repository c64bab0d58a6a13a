// The volumes folder over the Linux volume source, in a private mount
// namespace: a tmpfs mounted, listed and unmounted again, and a tmpfs image
// bind-mounted read-only over this program's folder, so that the service
// runs from a read-only volume.

#include "service/served/Auth_SrvVolumeFolder.h"

#include "service/served/Auth_SrvVolume.h"

#include "platform/ZovVolumeSource.h"
#include "support/AssertRecorder.h"
#include "support/MainLoopFixture.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// Checks the volumes folder against real Linux mounts, made in a child process with a private
// mount namespace so that the test's own process does not see them. The child mounts, builds the
// folder, unmounts and writes what it saw as lines of text. The parent compares that text, because
// an expectation failing in the child would not reach the parent's test result. A mount error
// comes back through the same text and so fails the comparison with its reason.
class VolumeFolderLinuxTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // Clears any source set in this process, so that the folder reads the system's mounts and
        // not a fake's.
        ZovVolumeSource::Set(nullptr);
    }

    zovtest::TempDir mMounts;
};

// Answers "listed" when a child volume has exactly this path, otherwise "absent", also for an
// empty folder. Children that are not an Auth_SrvVolume are passed over by the cast.
std::string Listing(Auth_SrvVolumeFolder& folder, const std::string& tmpfs)
{
    std::ostringstream out;
    bool found = false;
    for (int i = 0; i < folder.GetNumChildren(); ++i) {
        auto* volume = dynamic_cast<Auth_SrvVolume*>(folder.GetChild(i));
        if (volume && volume->GetPath() == tmpfs)
            found = true;
    }
    out << (found ? "listed" : "absent");
    return out.str();
}

} // namespace

TEST_F(VolumeFolderLinuxTest, MountsAreFollowedAndAReadOnlyProgramVolumeIsReported)
{
    const std::string tmpfs = (mMounts.Path() / "Content").string();
    // The folder of the running executable, read through /proc. Binding a read-only mount over it
    // makes the program appear to run from a read-only volume.
    const std::string program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    const std::string image = (mMounts.Path() / "Image").string();
    ::mkdir(tmpfs.c_str(), 0755);
    ::mkdir(image.c_str(), 0755);
    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        // The first mount is the volume the folder must list. The read-only one below takes two
        // steps after its tmpfs, because Linux ignores MS_RDONLY on the initial bind and applies
        // it only on a bind remount.
        if (::mount("zovcontent", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("mount tmpfs: ") + std::strerror(errno);
        // A tmpfs image bound read-only in place of this program's folder.
        if (::mount("zovimage", image.c_str(), "tmpfs", 0, "size=1m") != 0 ||
            ::mount(image.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, program.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                0)
            return std::string("bind read-only: ") + std::strerror(errno);
        std::ostringstream out;
        {
            // The inner scope ends the folder and the recorder before the child returns its text.
            zovtest::AssertRecorder asserts;
            const auto folder = std::make_shared<Auth_SrvVolumeFolder>(
                "disk_volumes", std::weak_ptr<Auth_Service>(),
                [] { return Auth_Settings::Instance(); });
            folder->Init();
            ZovJsonDocument readonly;
            // The result is not checked here: unless the property delivers a JSON true, the line
            // reads "readonly=false" and the parent's comparison fails.
            static_cast<void>(folder->GetPropertyValue("running_from_readonly_volume", readonly,
                                                       readonly.GetAllocator()));
            out << "readonly=" << (readonly.IsTrue() ? "true" : "false") << "\n";
            out << "mounted=" << Listing(*folder, tmpfs) << "\n";
            ::umount(tmpfs.c_str());
            // Tells the folder of the change directly, so the second listing need not wait for a
            // notification from the system.
            folder->VolumesConditionChanged();
            out << "unmounted=" << Listing(*folder, tmpfs) << "\n";
        }
        return out.str();
    });
    // Comes before the check of mFinished, so that a system which forbids such namespaces skips
    // the test instead of failing it.
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    EXPECT_EQ(child.mText, "readonly=true\nmounted=listed\nunmounted=absent\n");
}
