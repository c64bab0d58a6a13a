// Placing packages against real peers: the real helper tool on a temporary
// socket applies a demo session's mode changes and touches, and a custom base
// folder on a second volume (a tmpfs in a mount namespace of the test's own)
// receives a component's relocatable data across volumes.
//
// The second-volume test runs itself again under "unshare -rm" (a user and a
// mount namespace of its own, so that it may mount): the inner run, told by
// the environment where to mount, does the work and leaves a mark when it
// passed.

#include "PlacingPeers.h"

#include "platform/ZovChildProcess.h"
#include "service/core/Auth_FileIO.h"
#include "support/RerunInMountNamespace.h"

#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace placingtest {
namespace {

constexpr const char* kMountsVariable = "ZOV_TEST_PLACING_MOUNTS";

class InstallFilesPeersTest : public PeersFixture {};

TEST_F(InstallFilesPeersTest, TheRealToolMakesADemoSessionReadOnlyAndTouchesIt)
{
    ASSERT_TRUE(StartRealTool()) << mRealTool->Log();
    mItem->mType = "orlen_demo_session";
    WriteTree(Extract(), {{"icon.svg", "i"}, {"Demo/a.session", "s"}, {"Demo/Audio/x.wav", "w"}});
    const utimbuf old{946684800, 946684800}; // 2000-01-01
    ASSERT_EQ(::utime((Extract() / "Demo").c_str(), &old), 0);
    auto outcome = std::make_shared<Outcome>();
    Auth_DownloadUtils::InstallOrlenDemoSession(mHelper, mItem, RecordingStep(outcome, nullptr),
                                                Recording(outcome));
    EXPECT_EQ(Wait(outcome), "");

    const fs::path target = ZovFileUtils::GetOrlenSessionPresetsFolder() / "Demo";
    EXPECT_EQ(Read(target / "a.session"), "s");
    EXPECT_EQ(Mode(target), 0555u);
    EXPECT_EQ(Mode(target / "Audio"), 0555u);
    EXPECT_EQ(Mode(target / "a.session"), Mode(target / "Audio/x.wav")); // files untouched
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, old.modtime);
    EXPECT_EQ(Read(Auth_FileIO::GetContentPath("zovra_x") / "icon.svg"), "i");
    EXPECT_EQ(outcome->mDataSteps, 1);
    EXPECT_EQ(outcome->mSystemDataPath, target);
    EXPECT_EQ(outcome->mRelocatableDataPath, target);
    EXPECT_EQ(mItem->mRootPath, target);
    EXPECT_EQ(mItem->mIconPath, Auth_FileIO::GetContentPath("zovra_x") / "icon.svg");
}

TEST_F(InstallFilesPeersTest, AModeChangeTheRealToolRefusesDoesNotFailTheInstall)
{
    ASSERT_TRUE(StartRealTool()) << mRealTool->Log();
    WriteTree(Extract(), {{"M/m", "m"}});
    InstallSpec plan;
    ASSERT_FALSE(plan.AddFile(0, false, Extract() / "M", PlugIns() / "M", false));
    ASSERT_FALSE(plan.AddChmod(0, PlugIns() / "M/gone", 0444, false));
    ASSERT_FALSE(plan.AddChmod(1, PlugIns() / "M/m", 0444, false));
    EXPECT_EQ(Wait(InstallFiles(plan)), "");
    EXPECT_EQ(Mode(PlugIns() / "M/m"), 0444u);
    // The tool's answer for the missing path, whatever its code, is logged.
    EXPECT_GE(mLog.Find(" doing chmod on " + (PlugIns() / "M/gone").string()), 0);
    EXPECT_LT(mLog.Find(" doing chmod on " + (PlugIns() / "M/m").string()), 0);
}

// ---- a second volume

std::string MountTmpfs(const fs::path& where)
{
    fs::create_directories(where);
    if (::mount("zovplacing", where.c_str(), "tmpfs", 0, "size=4m") != 0)
        return std::string("mount tmpfs on ") + where.string() + ": " + std::strerror(errno);
    return {};
}

class SecondVolumeTest : public PlacingFixture {
protected:
    // Runs this test again in namespaces of its own; false (with the reason)
    // when they are refused here.
    bool RunInside(std::string& refused)
    {
        return zovtest::RerunInMountNamespace(kMountsVariable, mMounts.Path(), refused);
    }

    zovtest::TempDir mMounts;
};

TEST_F(SecondVolumeTest, ACustomBaseOnAnotherVolumeReceivesTheComponentsData)
{
    const char* inside = std::getenv(kMountsVariable);
    if (!inside) {
        std::string refused;
        if (!RunInside(refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    const fs::path second = fs::path(inside) / "Second";
    const std::string problem = MountTmpfs(second);
    ASSERT_TRUE(problem.empty()) << problem;

    mItem->mType = "orlencomponent";
    mItem->mCustomPluginBase = second;
    WriteTree(Extract(), {{"C.orlencomponent/algo.bundle/a", "a"},
                          {"C.orlencomponent/data/big.bin", std::string(100000, 'd')}});
    auto outcome = std::make_shared<Outcome>();
    Auth_DownloadUtils::InstallOrlenComponent(mHelper, mItem, false,
                                              RecordingStep(outcome, nullptr), Recording(outcome));
    EXPECT_TRUE(RunMainUntil([&] { return outcome->mCalls > 0; }));
    EXPECT_EQ(outcome->mError, "");

    const fs::path data =
        fs::path(Auth_FileIO::GetPluginsFolder(second.string(), false)) / "C.orlencomponent/data";
    EXPECT_EQ(outcome->mSystemDataPath, PlugIns() / "C.orlencomponent/data");
    EXPECT_EQ(outcome->mRelocatableDataPath, data);
    EXPECT_EQ(Read(data / "big.bin"), std::string(100000, 'd'));
    EXPECT_EQ(Read(PlugIns() / "C.orlencomponent/algo.bundle/a"), "a");
    struct stat onSecond {};
    struct stat onFirst {};
    ASSERT_EQ(::stat(data.c_str(), &onSecond), 0);
    ASSERT_EQ(::stat(PlugIns().c_str(), &onFirst), 0);
    EXPECT_NE(onSecond.st_dev, onFirst.st_dev);
    EXPECT_FALSE(fs::exists(Extract() / "C.orlencomponent/data"));

    if (!::testing::Test::HasFailure())
        std::ofstream(fs::path(inside) / "passed") << "ok";
}

} // namespace
} // namespace placingtest
