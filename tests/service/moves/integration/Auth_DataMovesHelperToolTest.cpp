// A move whose destination the service may not write: the second volume is
// read-only in the service's mount namespace but writable for the real
// helper tool, which runs on a temporary socket in the namespace above it.
// Every step the plain file routines cannot do (the staging folder, the copy,
// the move out of staging, the clean-up) goes to the tool, and the move ends
// as a plain one would. The steps reach the tool only through the client the
// objects were handed: a folder made with it, the disk folder of the tree
// the service builds with the client its context gives, and an item whose
// data folder is relinked on the read-only volume.
//
// Three runs of this test: the first runs it again under "unshare -rm" (a
// user and mount namespace of its own); that one mounts two tmpfs file
// systems, starts the tool and runs the test a third time under "unshare -m",
// which remounts the second volume read-only and moves. Each inner run
// leaves a mark when it passed.

#include "HelperToolHarness.h"

#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovVolumeSource.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/core/HelperToolClient.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/install/HelperToolClientLinux.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The folder of the mounts, set in both inner runs; the tool's socket, set
// in the innermost.
constexpr const char* kMountsVariable = "ZOV_TEST_HELPER_MOVES_MOUNTS";
constexpr const char* kSocketVariable = "ZOV_TEST_HELPER_MOVES_SOCKET";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataMovesHelperToolTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
    }
    void TearDown() override
    {
        if (mClient)
            mClient->Stop();
        mClient.reset();
        HelperToolClient::SetFactory({});
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    // Runs this test again under the program and its arguments with the
    // variables set; its exit status.
    static int RunAgain(const std::vector<std::string>& prefix,
                        const std::vector<std::string>& variables)
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::vector<std::string> args(prefix.begin() + 1, prefix.end());
        args.push_back(ZovChildProcess::FindProgram("env"));
        args.insert(args.end(), variables.begin(), variables.end());
        args.push_back(fs::read_symlink("/proc/self/exe").string());
        args.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." +
                       test->name());
        return ZovChildProcess::Run(prefix[0], args);
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<HelperToolClient> mClient;
};

} // namespace

TEST_F(DataMovesHelperToolTest, TheToolWritesWhereTheServiceMayNot)
{
    const char* mountsText = std::getenv(kMountsVariable);
    const char* socket = std::getenv(kSocketVariable);
    const std::string unshare = ZovChildProcess::FindProgram("unshare");
    if (!mountsText) {
        ZovChildProcess::Options quiet;
        quiet.discardOutput = true;
        quiet.discardError = true;
        if (unshare.empty() || ZovChildProcess::Run(unshare, {"-rm", "true"}, quiet) != 0)
            GTEST_SKIP() << "private mount namespaces are refused here (no unshare -rm)";
        const zovtest::TempDir mounts;
        EXPECT_EQ(RunAgain({unshare, "-rm"},
                           {std::string(kMountsVariable) + "=" + mounts.Path().string()}),
                  0);
        EXPECT_TRUE(fs::exists(mounts.Path() / "passed")) << "the inner runs did not finish";
        return;
    }
    const fs::path mounts(mountsText);
    const fs::path first = mounts / "First";
    const fs::path second = mounts / "Second";
    if (!socket) {
        // The middle run: the volumes, the tool, and the service's run.
        for (const fs::path& where : {first, second}) {
            fs::create_directories(where);
            ASSERT_EQ(::mount("zovmoves", where.c_str(), "tmpfs", 0, "size=16m"), 0)
                << where << ": " << std::strerror(errno);
        }
        helpertest::HelperToolProcess tool("allow = " + helpertest::SelfExecutable() + "\n");
        ASSERT_TRUE(tool.Started()) << tool.Log();
        EXPECT_EQ(
            RunAgain({unshare, "-m"}, {std::string(kMountsVariable) + "=" + mountsText,
                                       std::string(kSocketVariable) + "=" + tool.SocketPath()}),
            0)
            << tool.Log();
        EXPECT_TRUE(fs::exists(mounts / "moved")) << tool.Log();
        if (!HasFailure())
            std::ofstream(mounts / "passed") << "passed";
        return;
    }

    // The service's run: the second volume is read-only here. The bundle of
    // the item whose data folder is relinked lies on it, made before.
    const fs::path keysBundle = second / "Zovra" / "Plug-Ins" / "Keys.bundle";
    fs::create_directories(keysBundle);
    ASSERT_EQ(::mount(nullptr, second.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
    ASSERT_FALSE(std::ofstream(second / "probe").good()) << "the volume is still writable";
    mKeys.Set("helper_tool_socket", socket);
    mKeys.SetInt("helper_tool_peer_uid", static_cast<int64_t>(getuid()));
    HelperToolClientLinux::Options options;
    options.mBundlePath = mHome.Path() / "App.app";
    options.mProgramPath = "/proc/self/exe";
    options.mEffectiveUid = 1000; // as a user: the tool acts as root
    HelperToolClient::SetFactory(
        [options] { return std::make_shared<HelperToolClientLinux>(options); });
    // A client of the test's own, not the process's: every step reaches the
    // tool only through what the folder and the items were handed.
    mClient = std::make_shared<HelperToolClient>();
    mClient->Initialize();

    // The service hands its client to the disk folder of the tree it builds.
    ZovVolumeSource::Set(nullptr); // the system's own volume list
    servedtest::EmptyFeatureKeyStore store;
    const auto root = std::make_shared<Auth_Root>();
    Auth_ServiceContext context{*mDispatch, store, *root, FixtureClock()};
    context.isSignedIn = [] { return false; };
    context.helperTool = [client = mClient] { return client; };
    auto service = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    service->SetRoot(root, false);

    struct Row {
        const char* mWay;
        std::string mID;
        std::shared_ptr<Auth_SrvDiskFolder> mFolder;
    };
    const std::vector<Row> rows = {
        {"a folder made with the client", "synth",
         std::make_shared<Auth_SrvDiskFolder>("disk", mClient)},
        {"the served tree's folder", "drums", service->GetDiskPluginsFolder()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mWay);
        ASSERT_TRUE(row.mFolder);
        const fs::path data = first / "Zovra" / "Plug-Ins" / (row.mID + ".bundle") / "Data";
        fs::create_directories(data / "sub");
        const std::string bytes = zovtest::RandomBytes(300'000, 3);
        std::ofstream(data / "sub" / "samples.bin", std::ios::binary) << bytes;
        const auto item = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(row.mID, {});
        item->SetPluginType("orlencomponent");
        item->SetDataFolderPath(data.string());
        item->SetDataFolderSize(Auth_FileIO::GetPathSize(data.string()));
        mLog.Clear();
        row.mFolder->MovePlugins({{row.mID, item}}, second.string(), false,
                                 std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(RunMainUntil([&] { return !row.mFolder->IsMovingData(); }, 60s));

        const fs::path moved =
            second / "Zovra" / "Plug-Ins" / (row.mID + ".orlencomponent") / "Data";
        EXPECT_TRUE(fs::is_symlink(data));
        EXPECT_EQ(fs::read_symlink(data), moved);
        EXPECT_EQ(ReadFile(moved / "sub" / "samples.bin"), bytes);
        EXPECT_TRUE(mLog.Contains("HelperToolClient::Copy err: 0")) << "the copy went to the tool";
        EXPECT_TRUE(mLog.Contains("Auth_SrvDiskFolder::MovePlugins - " + row.mID +
                                  ", success. cancelled=n"));
        std::error_code error;
        size_t staging = 0;
        for (auto it = fs::directory_iterator(second / "Zovra" / "Temp", error);
             !error && it != fs::directory_iterator(); it.increment(error))
            for (auto inner = fs::directory_iterator(it->path(), error);
                 !error && inner != fs::directory_iterator(); inner.increment(error))
                ++staging;
        EXPECT_EQ(staging, 0u) << "the tool removed the staging folder";
    }

    // A relink whose link lies on the read-only volume: the item's own
    // client makes it, as the installed pass hands it the service's.
    const fs::path copy = first / "Zovra" / "Plug-Ins" / "Keys.bundle" / "Data";
    fs::create_directories(copy);
    std::ofstream(copy / "manifest.json") << R"({"version_hash": "k1", "files": {}})";
    const auto keys = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
        "keys", service->WeakPluginErrorSink());
    keys->SetPluginName("Keys");
    keys->LoadFromPath(keysBundle.string());
    keys->SetDataFolderPath((keysBundle / "Data").string());
    keys->SetAlgoVersionHash("k1");
    keys->SetHelperTool(service->GetHelperTool());
    (*service->GetDiskObjects())["keys"] = keys;
    std::optional<std::string> relinked;
    keys->RelinkDataFolder([&](const char* key) { relinked = key ? key : "null"; });
    ASSERT_TRUE(RunMainUntil([&] { return relinked.has_value(); }, 60s));
    EXPECT_EQ(relinked, "null");
    EXPECT_TRUE(fs::is_symlink(keysBundle / "Data"));
    std::error_code linkError;
    EXPECT_EQ(fs::read_symlink(keysBundle / "Data", linkError), copy);
    EXPECT_TRUE(mLog.Contains("Keys data folder relinked"));

    service->GetDiskObjects()->clear();
    service.reset();
    root->RemoveAllChildren();
    if (!HasFailure())
        std::ofstream(mounts / "moved") << "moved";
}
