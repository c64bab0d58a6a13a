// Running copies of the application as real processes seen by the Linux
// workspace: a sleeper ends at the quit request, a TERM-trapper is forced
// after the wait; the bundle is placed in both cases.

#include "service/orchestration/Auth_AppInstaller.h"

#include "foundation/ZovVar.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/commands/integration/FixtureApps.h"
#include "support/HelperToolClientFake.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Keeps the latest answer of the installer in one string that the test waits on. An empty mResult
// means nothing has been heard yet, so each way of ending must leave some text: an error key,
// "none" for an error call with a null key, or "yes"/"no" from completion.
class Ended : public Auth_AppInstallListener {
public:
    void InstallError(Auth_AppInstaller*, const char* error) override
    {
        mResult = error ? error : "none";
    }
    void InstallStarted(Auth_AppInstaller*) override {}
    void InstallCompleted(Auth_AppInstaller*, bool success) override
    {
        mResult = success ? "yes" : "no";
    }
    void InstallProgress(Auth_AppInstaller*, double) override {}
    void InstallMovingInPlace(Auth_AppInstaller*) override {}
    std::string mResult;
};

class AppInstallerRunningCopiesTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 1);
    }
    zovtest::TempHome mHome;
};

TEST_F(AppInstallerRunningCopiesTest, ASleeperQuitsWhenAskedATermTrapperIsForced)
{
    for (const bool trapper : {false, true}) {
        SCOPED_TRACE(trapper ? "trapper" : "sleeper");
        // Each pass gets its own tree, "sleep" then "trap". The second pass therefore can't
        // mistake the bundle placed by the first one for its own result.
        const fs::path work = mHome.Path() / (trapper ? "trap" : "sleep");
        commandstest::FixtureApps apps(mHome.Path());
        const std::string running =
            apps.MakeBundle(work / "running", "ORLEN", "com.zovra.orlen", "/bin/sh");
        // The sleeper is a plain shell loop without a signal trap, so nothing keeps it from ending
        // when asked. The 0.1 second sleeps keep its children short-lived.
        const int64_t pid = trapper ? apps.StartTermTrapper(running)
                                    : apps.Start(running, {"-c", "while :; do sleep 0.1; done"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(apps.Running("com.zovra.orlen"));

        fs::create_directories(work / "src/ORLEN.app/Contents");
        std::ofstream(work / "src/ORLEN.app/Contents/Info.plist") << "<plist/>";
        // The archive is made from inside src, so ORLEN.app sits at its root and not under the
        // work directory's path.
        const std::string zip = "bsdtar --format zip -cf '" + (work / "ORLEN.zip").string() +
                                "' -C '" + (work / "src").string() + "' .";
        ASSERT_EQ(std::system(zip.c_str()), 0);

        ZovJsonDocument data;
        data.SetObject();
        const std::string target = (work / "Applications/ORLEN.app").string();
        auto installer =
            Auth_AppInstaller::Create(Zov::eInstallItemType_Bundle, "https://c.test/ORLEN.zip",
                                      target, "ORLEN", "ORLEN", "2", false, 0, 3, data, "",
                                      {.http = nullptr,
                                       .helper = std::make_shared<zovtest::HelperToolClientFake>(),
                                       .dispatch = mDispatch});
        Auth_AppInstaller::Tuning tuning;
        // The trapper pass lasts at least as long as this wait, because that copy is forced only
        // afterwards; one second keeps the test quick.
        tuning.quitWait = std::chrono::seconds(1);
        // One made-up root volume replaces the machine's real ones. Its free space is 2^50 bytes,
        // so the result doesn't depend on how full the disk under the test is.
        tuning.listVolumes = [](std::vector<VolumeData>& volumes) {
            VolumeData root;
            root.mPath = "/";
            root.mUUID = "ROOT";
            root.mIsSystem = true;
            root.mFreeSpace = 1ull << 50;
            volumes = {root};
        };
        installer->SetTuning(tuning);
        Ended ended;
        installer->AddListener(&ended);
        // The archive is already on disk and must be named before the local install starts; with a
        // null http client there is nothing to download it with.
        installer->SetLocalInstallPath((work / "ORLEN.zip").string());
        installer->StartLocalInstall();
        ASSERT_TRUE(RunMainUntil([&] { return !ended.mResult.empty(); }));
        EXPECT_EQ(ended.mResult, "yes");
        EXPECT_TRUE(fs::exists(fs::path(target) / "Contents/Info.plist"));
        // Checked in both passes: a bundle placed while the old copy still ran would satisfy the
        // two checks above but fail here.
        EXPECT_FALSE(apps.Running("com.zovra.orlen"));
    }
}

} // namespace
