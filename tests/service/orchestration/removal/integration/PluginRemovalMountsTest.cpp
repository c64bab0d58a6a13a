// A data folder on a second volume: a tmpfs mounted in a private mount
// namespace holds the only copy of an installed plug-in's data. The relink
// pass links it in place of the missing folder and tells the host programs
// once; the removal then takes the link's target on that volume with the
// bundle, and leaves the volume itself.
//
// The test runs itself again under "unshare -rm" (a user and a mount
// namespace of its own, so that it may mount without being root): the inner
// run, told by the environment where to mount, does the work and leaves a
// mark when it passed. Skipped, with the reason, where namespaces are
// refused.

#include "../PluginRemovalFixture.h"

#include "platform/ZovChildProcess.h"
#include "support/RerunInMountNamespace.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace removaltest;

// Set in the inner run: the folder to mount in.
constexpr const char* kMountsVariable = "ZOV_TEST_REMOVAL_MOUNTS";

class PluginRemovalMountsTest : public PluginRemovalTest {
protected:
    // Runs this test again in namespaces of its own; false (with the reason)
    // when they are refused here.
    bool RunInside(std::string& refused)
    {
        return zovtest::RerunInMountNamespace(kMountsVariable, mMounts.Path(), refused);
    }

    zovtest::TempDir mMounts;
};

TEST_F(PluginRemovalMountsTest, ADataFolderOnASecondVolumeIsRelinkedOnceAndRemovedWithItsBundle)
{
    const char* inside = std::getenv(kMountsVariable);
    if (!inside) {
        std::string refused;
        if (!RunInside(refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    const fs::path second = fs::path(inside) / "Second";
    fs::create_directories(second);
    ASSERT_EQ(::mount("zovdata", second.c_str(), "tmpfs", 0, "size=4m"), 0)
        << "mount tmpfs on " << second << ": " << std::strerror(errno);

    const fs::path bundle = ZovFileUtils::GetCompanyPlugInsFolder() / "synth.bundle";
    const fs::path data = bundle / "Data";
    const fs::path copy =
        fs::path(Auth_FileIO::GetPluginsFolder(second.string(), false)) / "synth.bundle" / "Data";
    Touch(bundle / "Contents" / "binary");
    Touch(copy / "manifest.json", R"({"version_hash": "v1"})");
    Touch(copy / "sub" / "sample.bin", std::string(70'000, 's'));
    mSink->mVolumes = {second.string()};
    auto item = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
        "synth", std::weak_ptr<Auth_PluginErrorSink>(mSink));
    item->SetPluginType("mixer");
    item->SetPluginName("Synth");
    item->LoadFromPath(bundle.string());
    item->SetDataFolderPath(data.string());
    item->SetAlgoVersionHash("v1");
    item->SetErrorCode("auth.data_folder_is_missing", "");
    (*mService->GetDiskObjects())["synth"] = item;
    mFolders->mDisk->AddChild(item.get());

    // The relink: the copy on the second volume in place of the folder, one
    // rescan, the flag cleared.
    mRemover->RelinkMissingDataFolder();
    const uint64_t size = Auth_FileIO::GetPathSize(copy.string());
    ASSERT_TRUE(RunMainUntil([&] { return item->GetDataFolderSize() == size; }));
    DrainMainLoop();
    ASSERT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(fs::canonical(data), fs::canonical(copy));
    EXPECT_TRUE(item->IsErrorFree());
    EXPECT_FALSE(item->HasRelinkChangedError());
    ASSERT_EQ(mHosts->mRescans.size(), 1u);
    EXPECT_EQ(mHosts->mRescans[0].first, Strings{"synth"});

    // The removal takes the bundle and the link's target, not the volume.
    EXPECT_EQ(Remove("synth", false), std::vector<bool>{true});
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::is_directory(second));
    EXPECT_EQ(mService->GetDiskObjects()->count("synth"), 0u);
    EXPECT_EQ(mHosts->mRescans.size(), 2u);

    ::umount(second.c_str());
    if (!HasFailure())
        std::ofstream(fs::path(inside) / "passed") << "passed";
}

} // namespace
