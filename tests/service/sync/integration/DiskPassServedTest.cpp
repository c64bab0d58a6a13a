// The installed plug-ins as a client meets them: a bundle put under the
// prefix appears in "/auth/plugins/disk" once curl posts the folder's sync,
// and leaves it when its files go.

#include "app/AuthApp_Commands.h"
#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/sync/Auth_DiskScan.h"
#include "service/sync/DiskScanSupport.h"
#include "support/MainLoopFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using disktest::WriteFile;

// Drives a real server and service over one shared root: curl posts the sync command, the disk
// pass looks through folders under a temporary home, and further GETs show what the tree now
// holds. SetUp changes process-wide state, namely the unit-test flag, volume source, scan folders
// and command table, and TearDown has to undo all of it. The service is shut down before the
// server, and both before the root is emptied.
class DiskPassServedTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mWasUnitTest = Zov::RunningUnderUnitTest();
        Zov::SetRunningUnderUnitTest(false);
        ZovThread::SetMainThread();
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        // The ScopedEnv members are constructed before SetUp runs, so the plug-in folder variables
        // are already set here; the manifest folder is then replaced by hand.
        Auth_ServiceUtils::ScanFolders folders = Auth_ServiceUtils::ScanFolders::FromSystem();
        folders.mManifest = mHome.Path() / "system/share/Zovra/Manifest";
        Auth_ServiceUtils::SetScanFoldersForTesting(folders);
        mRoot->CreateBuiltInChildren();

        mServer = std::make_shared<Auth_Server>(mRoot, 0);
        // A failure here leaves SetUp early with mService still null. GoogleTest then skips the
        // test body but still calls TearDown, hence the null checks there.
        ASSERT_TRUE(mServer->StartServer());
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        AuthApp_Commands::RegisterFactories(mService);
        Auth_ServiceUtils::InstallDiskPass(*mService);
        mService->SetRoot(mRoot, false);
    }

    void TearDown() override
    {
        // The table is reached through static calls and outlives the fixture, so each factory is
        // replaced by null.
        for (const auto& entry : Auth_ServiceCommands::GetTable())
            Auth_ServiceCommands::Register(entry.mWireName, nullptr);
        if (mService)
            mService->Shutdown();
        mService.reset();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        mRoot->RemoveAllChildren();
        Auth_ServiceUtils::SetScanFoldersForTesting(std::nullopt);
        ZovVolumeSource::Set(nullptr);
        Zov::SetRunningUnderUnitTest(mWasUnitTest);
        zovtest::MainLoopFixture::TearDown();
    }

    std::string Curl(const std::string& arguments)
    {
        auto peer = nettest::SpawnPeer("curl -s -m 10 " + arguments);
        // Turns the main loop while curl runs instead of blocking in get(), so work queued on that
        // loop can proceed.
        RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const nettest::PeerRun run = peer.get();
        // Without -f, curl exits 0 even for an HTTP error status, so this catches failed
        // connections and timeouts; the test looks for "error" in the body itself.
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    // The single quotes keep the shell from interpreting characters such as ? and & in the path.
    std::string URL(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(mServer->GetPort()) + path + "'";
    }

    // Must stay declared above the two ScopedEnv members, whose initialisers call mHome.Path().
    zovtest::TempHome mHome;
    zovtest::ScopedEnv mVst{"ZOV_PLUGINS_VST_DIR_FOR_SYSTEM",
                            (mHome.Path() / "system/lib/vst").string()};
    zovtest::ScopedEnv mVst3{"ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM",
                             (mHome.Path() / "system/lib/vst3").string()};
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Server> mServer;
    std::shared_ptr<Auth_Service> mService;
    bool mWasUnitTest = false;
};

TEST_F(DiskPassServedTest, ANewcomerBundleAppearsAfterTheSyncPostAndLeavesWithItsFiles)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const fs::path bundle = mHome.Path() / "system/share/Zovra/Plug-Ins/newcomer.orlencomponent";
    // Taken before any file exists, so that a later match can only come from the sync.
    EXPECT_EQ(Curl(URL("/auth/plugins/disk")).find("newcomer"), std::string::npos);

    WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json",
              R"({"name": "Newcomer", "version": "1.0.0", "author": "Zovra"})");
    // An empty folder with the bundle's name, in the directory mVst3 points to, stands for the
    // wrapper behind the orlencomponent_with_wrappers type expected below.
    fs::create_directories(mHome.Path() / "system/lib/vst3/newcomer.vst3");
    const std::string posted =
        Curl("-X POST -d '{\"context\":\"by hand\"}' " + URL("/auth/plugins/disk/sync"));
    EXPECT_EQ(posted.find("error"), std::string::npos) << posted;

    const std::string listed = Curl(URL("/auth/plugins/disk"));
    EXPECT_NE(listed.find("newcomer"), std::string::npos) << listed;
    const std::string object = Curl(URL("/auth/plugins/disk/newcomer"));
    // The search is case-sensitive: the capitalised name comes from the manifest, while the id in
    // the path is the bundle's lower-case file name.
    EXPECT_NE(object.find("Newcomer"), std::string::npos) << object;
    EXPECT_NE(object.find("orlencomponent_with_wrappers"), std::string::npos) << object;

    // Only the bundle goes; newcomer.vst3 stays, so the last check also shows that a leftover
    // wrapper does not keep the object listed.
    fs::remove_all(bundle);
    Curl("-X POST -d '{\"context\":\"by hand\"}' " + URL("/auth/plugins/disk/sync"));
    EXPECT_EQ(Curl(URL("/auth/plugins/disk")).find("newcomer"), std::string::npos);
}

} // namespace
