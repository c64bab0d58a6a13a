// A removal as a newcomer meets it: a bundle put under the prefix appears in
// "/auth/plugins/disk" after curl posts the folder's sync; the service's
// RemovePlugin takes its files, curl's next get no longer lists it, and the
// recording application's device service (the tree server program, which
// logs every message it receives) hears one "/plugins/rescan".
// Run with -V to see the messages the peer logged.

#include "app/AuthApp_Commands.h"
#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "net/integration/RawPeer.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/orchestration/Auth_PluginRemover.h"
#include "service/sync/Auth_DiskScan.h"
#include "service/sync/DiskScanSupport.h"
#include "support/MainLoopFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"
#include "tree/integration/FixtureProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using disktest::WriteFile;

class PluginRemovalServedTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mWasUnitTest = Zov::RunningUnderUnitTest();
        Zov::SetRunningUnderUnitTest(false);
        ZovThread::SetMainThread();
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        Auth_ServiceUtils::ScanFolders folders = Auth_ServiceUtils::ScanFolders::FromSystem();
        folders.mManifest = mHome.Path() / "system/share/Zovra/Manifest";
        Auth_ServiceUtils::SetScanFoldersForTesting(folders);
        mRoot->CreateBuiltInChildren();

        mServer = std::make_shared<Auth_Server>(mRoot, 0);
        ASSERT_TRUE(mServer->StartServer());
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetHostNotifications(std::make_shared<Auth_HostNotifier>(Auth_HostNotifier::Links{
            .mDeviceClient = [this] { return mDevice; }, .mDispatch = mDispatch}));
        mService->SetPluginRequests(std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                        .folders = mService->ServedFolders(),
                                        .downloads = mService->WeakDownloads(),
                                        .errors = mService->WeakPluginErrorSink(),
                                        .dependencies = nullptr}));
        mService->SetPluginRemoval(std::make_shared<Auth_PluginRemover>(
            Auth_PluginRemover::Doors{.catalogue = mService->CatalogueQueries(),
                                      .folders = mService->ServedFolders(),
                                      .requests = mService->WeakPluginRequests(),
                                      .hosts = mService->WeakHostNotifications(),
                                      .sink = mService->WeakPluginErrorSink(),
                                      .moveCancel = mService->GetDataMoveCancelFlag(),
                                      .context = mService->GetContext()}));
        AuthApp_Commands::RegisterFactories(mService);
        Auth_ServiceUtils::InstallDiskPass(*mService);
        mService->SetRoot(mRoot, false);
    }

    void TearDown() override
    {
        if (mDevice)
            mDevice->Shutdown();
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
        RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const nettest::PeerRun run = peer.get();
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    std::string URL(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(mServer->GetPort()) + path + "'";
    }
    std::vector<std::string> PeerLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(mPeerLog);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t RescansLogged() const
    {
        size_t count = 0;
        for (const std::string& line : PeerLines())
            if (line.find("\"/plugins/rescan\"") != std::string::npos)
                ++count;
        return count;
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    zovtest::ScopedEnv mVst{"ZOV_PLUGINS_VST_DIR_FOR_SYSTEM",
                            (mHome.Path() / "system/lib/vst").string()};
    zovtest::ScopedEnv mVst3{"ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM",
                             (mHome.Path() / "system/lib/vst3").string()};
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Server> mServer;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_DeviceClient> mDevice;
    std::string mPeerLog = (mDir.Path() / "requests.log").string();
    bool mWasUnitTest = false;
};

TEST_F(PluginRemovalServedTest, ARemovedBundleLeavesTheDiskFolderAndTheRecordingAppRescansOnce)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    treefixture::FixtureProcess peer({"--port", std::to_string(rawpeer::FreePort()),
                                      "--request-log", mPeerLog, "--reply",
                                      "/plugins/rescan=data:{}"});
    ASSERT_TRUE(peer.Started());
    const std::optional<std::string> first = peer.ReadLine();
    ASSERT_TRUE(first);
    mDevice = std::make_shared<Auth_DeviceClient>(treefixture::PortOf(*first));
    mDevice->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return mDevice->IsConnected(); }, 60s));

    const fs::path bundle = mHome.Path() / "system/share/Zovra/Plug-Ins/newcomer.orlencomponent";
    WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json",
              R"({"name": "Newcomer", "version": "1.0.0", "author": "Zovra"})");
    const fs::path wrapper = mHome.Path() / "system/lib/vst3/newcomer.vst3";
    fs::create_directories(wrapper);
    Curl("-X POST -d '{\"context\":\"by hand\"}' " + URL("/auth/plugins/disk/sync"));
    ASSERT_NE(Curl(URL("/auth/plugins/disk")).find("newcomer"), std::string::npos);

    std::optional<bool> removed;
    mService->RemovePlugin("newcomer", false, [&](bool done) { removed = done; });
    ASSERT_TRUE(RunMainUntil([&] { return removed.has_value(); }, 60s));
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_FALSE(fs::exists(wrapper));
    const std::string listed = Curl(URL("/auth/plugins/disk"));
    std::cout << "get /auth/plugins/disk after the removal: " << listed << "\n";
    EXPECT_EQ(listed.find("newcomer"), std::string::npos) << listed;
    ASSERT_TRUE(RunMainUntil([&] { return RescansLogged() >= 1; }, 60s));
    RunMainUntil([] { return false; }, 200ms); // a second message would have come by now
    EXPECT_EQ(RescansLogged(), 1u);
    for (const std::string& line : PeerLines())
        std::cout << "peer got: " << line << "\n";
}

// "cancel" on the installed plug-ins folder and on an installed plug-in raises
// the data-move cancel flag; the next move of data folders clears it before
// it starts, so an earlier cancel does not stop it.
TEST_F(PluginRemovalServedTest, CancelRaisesTheDataMoveFlagAndTheNextMoveClearsIt)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const fs::path bundle = mHome.Path() / "system/share/Zovra/Plug-Ins/newcomer.orlencomponent";
    WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json",
              R"({"name": "Newcomer", "version": "1.0.0", "author": "Zovra"})");
    Curl("-X POST -d '{\"context\":\"by hand\"}' " + URL("/auth/plugins/disk/sync"));
    ASSERT_NE(Curl(URL("/auth/plugins/disk")).find("newcomer"), std::string::npos);
    const auto& flag = mService->GetDataMoveCancelFlag();
    for (const char* path : {"/auth/plugins/disk/cancel", "/auth/plugins/disk/newcomer/cancel"}) {
        flag->store(false);
        EXPECT_EQ(Curl("-X POST -d '{}' " + URL(path)),
                  std::string(R"({"path":")") + path + R"(","data":{}})");
        EXPECT_TRUE(flag->load()) << path;
    }
    mService->MovePluginData("newcomer", (mDir.Path() / "elsewhere").string(), false);
    EXPECT_FALSE(flag->load()) << "cleared before the move starts";
}

// The removal of a 30,000-file plug-in runs off the main context. While the
// low-priority context is held, the "delete" is answered, a second "delete"
// of the same item answers "zovsrv.software_busy" and the port answers gets;
// once the context is free, a concurrent client's gets are answered while
// the files are still being removed (each line of the client says whether
// the bundle was still there when its answer came, and how long it took);
// at the end the item is gone from the disk and from "/auth/plugins/disk".
TEST_F(PluginRemovalServedTest, ALargeRemovalLeavesThePortAnsweringAndASecondCommandBusy)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    mDispatch->CreateContext(1, 2); // ZovContextLowP: the removals
    const fs::path bundle = mHome.Path() / "system/share/Zovra/Plug-Ins/large.orlencomponent";
    WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json",
              R"({"name": "Large", "version": "1.0.0", "author": "Zovra"})");
    for (int folder = 0; folder < 300; ++folder) {
        const fs::path at =
            bundle / "algo.bundle/Contents/Resources/Presets" / ("bank-" + std::to_string(folder));
        fs::create_directories(at);
        for (int file = 0; file < 100; ++file)
            std::ofstream(at / ("preset-" + std::to_string(file) + ".json")) << "{}";
    }
    Curl("-X POST -d '{\"context\":\"by hand\"}' " + URL("/auth/plugins/disk/sync"));
    ASSERT_NE(Curl(URL("/auth/plugins/disk")).find("large"), std::string::npos);

    // Both threads of the low-priority context wait until released.
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 2; ++i)
        ZovDispatch::PostOnLow([&] {
            ++held;
            while (!release)
                std::this_thread::sleep_for(1ms);
            --held; // read by the test, so the test's frame outlives this
        });
    while (held < 2)
        std::this_thread::sleep_for(1ms);
    const std::string first = Curl("-X POST -d '{}' " + URL("/auth/plugins/disk/large/delete"));
    EXPECT_EQ(first.find("error"), std::string::npos) << first;
    EXPECT_TRUE(fs::exists(bundle / "algo.bundle/Contents/Resources/Presets"))
        << "the removal ran inside the command";
    const std::string second = Curl("-X POST -d '{}' " + URL("/auth/plugins/disk/large/delete"));
    EXPECT_NE(second.find("zovsrv.software_busy"), std::string::npos) << second;
    const std::string reinstall =
        Curl("-X POST -d '{}' " + URL("/auth/plugins/disk/large/reinstall"));
    EXPECT_NE(reinstall.find("zovsrv.software_busy"), std::string::npos) << reinstall;
    EXPECT_NE(Curl(URL("/auth/plugins/disk")).find("large"), std::string::npos)
        << "the item stays served until its files are gone";

    // The client's gets, each line with its time: "held" for one asked
    // before the removal was let go, "during" for one asked after it and
    // answered while the files were still there, "after" once they are gone.
    // The removal is let go once the client has had a first answer, however
    // slowly a loaded machine starts it.
    const std::string presets = (bundle / "algo.bundle/Contents/Resources/Presets").string();
    const fs::path started = mHome.Path() / "client-started";
    const fs::path released = mHome.Path() / "removal-released";
    auto client = nettest::SpawnPeer(
        "for i in $(seq 400); do r=0; [ -e '" + released.string() +
        "' ] && r=1; t=$(curl -s -o /dev/null -m 10 -w '%{time_total}' " +
        URL("/auth/plugins/disk") + "); touch '" + started.string() + "'; if [ -e '" + presets +
        "' ]; then if [ $r = 1 ]; then echo \"during $t\"; else echo \"held $t\"; fi; "
        "else echo \"after $t\"; n=$((n+1)); [ \"$n\" -ge 3 ] && break; fi; done");
    ASSERT_TRUE(RunMainUntil([&] { return fs::exists(started); }, 60s)) << "the client never ran";
    std::ofstream(released) << "1";
    release = true;
    while (held > 0)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(RunMainUntil(
        [&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        120s));
    const nettest::PeerRun run = client.get();
    size_t during = 0;
    double slowest = 0;
    std::istringstream lines(run.output);
    for (std::string word, time; lines >> word >> time;) {
        if (word == "during") {
            ++during;
            slowest = std::max(slowest, std::stod(time));
        }
    }
    std::cout << "gets answered while the files were removed: " << during << ", the slowest in "
              << slowest * 1000 << " ms\n";
    EXPECT_GE(during, 1u) << run.output;
    ASSERT_TRUE(RunMainUntil([&] { return !fs::exists(bundle); }, 180s));
    ASSERT_TRUE(RunMainUntil(
        [&] { return Curl(URL("/auth/plugins/disk")).find("large") == std::string::npos; }, 30s));
}

} // namespace
