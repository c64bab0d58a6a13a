// Data-folder moves as a newcomer meets them: the service's server on a real
// port with the tree SetRoot builds and the composition's commands, two tmpfs
// file systems mounted in a mount namespace of the test's own and listed by
// the system's own volume list. curl posts "move_plugin_data" to an installed
// item and reads /auth/plugins/disk until "plugin_folder_moving_progress"
// reaches 100; the data then lies on the other mount behind a link, and the
// way back brings it home. A cancel during the copy leaves the data where it
// was. The formats are set through the protocol, and the MCP client lists
// the commands as tools.
//
// The mount tests run themselves again under "unshare -rm" (as
// Auth_SrvDiskDataMountsTest does): the inner run, told by the environment
// where to mount, does the work and leaves a mark when it passed. Run with -V
// to see what curl printed.

#include "app/AuthApp_Commands.h"
#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovVolumeSource.h"
#include "service/commands/integration/PeerProcess.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/orchestration/Auth_PluginRemover.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/PluginFormatPrefs.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/RandomBytes.h"
#include "support/RerunInMountNamespace.h"
#include "support/TempHome.h"
#include "tree/ZovClnt_Client.h"
#include "tree/integration/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set in the inner run: the folder to mount in.
constexpr const char* kDataMovesServedMountsVariable = "ZOV_TEST_DATA_MOVES_MOUNTS";

std::string ReadFileDataMovesServed(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The value of a property in a get reply, as JSON text; "-" without one.
std::string PropertyOf(const std::string& reply, const char* name)
{
    const ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(reply);
    if (!document || !document->IsObject() || !document->HasMember("data"))
        return "-";
    const ZovJsonValue& data = (*document)["data"];
    if (!data.IsObject() || !data.HasMember("properties") || !data["properties"].HasMember(name))
        return "-";
    return ZovVar::ToJSONString(data["properties"][name]["value"]);
}

std::string MountTmpfs(const fs::path& where)
{
    fs::create_directories(where);
    if (::mount("zovmoves", where.c_str(), "tmpfs", 0, "size=64m") != 0)
        return std::string("mount tmpfs on ") + where.string() + ": " + std::strerror(errno);
    return {};
}

class DataMovesServedTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        mWasUnitTest = Zov::RunningUnderUnitTest();
        Zov::SetRunningUnderUnitTest(false);
        ZovThread::SetMainThread();
        mRoot->CreateBuiltInChildren();
    }
    void TearDown() override
    {
        for (const auto& entry : Auth_ServiceCommands::GetTable())
            Auth_ServiceCommands::Register(entry.mWireName, nullptr);
        if (mService) {
            mService->GetDiskObjects()->clear();
            mService->Shutdown();
        }
        mService.reset();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        PluginFormatPrefs::ForgetCacheForTesting();
        Zov::SetRunningUnderUnitTest(mWasUnitTest);
        zovtest::MainLoopFixture::TearDown();
    }

    // The service as the composition root makes it, with the removal room,
    // the commands and their host, and its server on a free port.
    void StartService()
    {
        ZovVolumeSource::Set(nullptr); // the system's own volume list
        mServer = std::make_shared<Auth_Server>(mRoot, 0);
        ASSERT_TRUE(mServer->StartServer());
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetHostNotifications(std::make_shared<Auth_HostNotifier>(
            Auth_HostNotifier::Links{.mDeviceClient = [] { return Auth_DeviceClient::Instance(); },
                                     .mDispatch = mDispatch}));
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
        mService->SetRoot(mRoot, false);
    }

    // An installed component whose bundle and data folder lie in folder, as
    // the installed pass serves it, with its move command.
    std::shared_ptr<Auth_SrvDiskPlugin> Install(const std::string& id, const fs::path& folder,
                                                size_t files, size_t fileSize)
    {
        const fs::path bundle = folder / "Zovra" / "Plug-Ins" / (id + ".bundle");
        const fs::path data = bundle / "Data";
        for (size_t i = 0; i < files; ++i)
            Write(data / ("part" + std::to_string(i) + ".bin"),
                  zovtest::RandomBytes(fileSize, static_cast<unsigned>(i)));
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
            id, mService->WeakPluginErrorSink());
        plugin->SetPluginName(id);
        plugin->SetPluginType("orlencomponent");
        plugin->LoadFromPath(bundle.string());
        plugin->SetDataFolderPath(data.string());
        plugin->SetDataFolderSize(Auth_FileIO::GetPathSize(data.string()));
        plugin->AddCommand(Auth_ServiceCommands::Make("move_plugin_data"));
        (*mService->GetDiskObjects())[id] = plugin;
        mService->GetDiskPluginsFolder()->AddChild(plugin.get());
        return plugin;
    }

    std::string Curl(const std::string& arguments)
    {
        int exitCode = -1;
        std::vector<std::string> args = {"/bin/sh", "-c", "curl -s -m 10 " + arguments};
        const std::string printed = commandstest::RunPeer(args, &exitCode);
        EXPECT_EQ(exitCode, 0) << printed;
        return printed;
    }
    std::string URL(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(mServer->GetPort()) + path + "'";
    }
    std::string PostMove(const std::string& id, const std::string& body)
    {
        return Curl("-X POST -d '" + body + "' " +
                    URL("/auth/plugins/disk/" + id + "/move_plugin_data"));
    }
    // Reads the folder with curl until its move has ended; the last reply.
    std::string WaitForTheEnd()
    {
        std::string listed;
        const bool ended = RunMainUntil(
            [&] {
                listed = Curl(URL("/auth/plugins/disk"));
                return PropertyOf(listed, "plugin_folder_moving_data") == "false" &&
                       PropertyOf(listed, "plugin_folder_moving_progress") == "100";
            },
            60s);
        EXPECT_TRUE(ended) << listed;
        return listed;
    }

    // Runs this test again in namespaces of its own; false (with the reason)
    // when they are refused here.
    bool RunInside(std::string& refused)
    {
        return zovtest::RerunInMountNamespace(kDataMovesServedMountsVariable, mMounts.Path(),
                                              refused);
    }
    // The two mounts of the inner run; empty outside it.
    std::vector<fs::path> Mounts()
    {
        const char* inside = std::getenv(kDataMovesServedMountsVariable);
        if (!inside)
            return {};
        const fs::path mounts(inside);
        std::vector<fs::path> paths = {mounts / "Installed", mounts / "Second"};
        for (const fs::path& where : paths) {
            const std::string problem = MountTmpfs(where);
            EXPECT_TRUE(problem.empty()) << problem;
        }
        return paths;
    }
    void MarkPassed()
    {
        if (!HasFailure())
            std::ofstream(fs::path(std::getenv(kDataMovesServedMountsVariable)) / "passed")
                << "passed";
    }

    zovtest::TempDir mMounts;
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Server> mServer;
    std::shared_ptr<Auth_Service> mService;
    bool mWasUnitTest = false;
};

} // namespace

TEST_F(DataMovesServedTest, CurlMovesDataToTheOtherMountAndBack)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const std::vector<fs::path> mounts = Mounts();
    if (mounts.empty()) {
        std::string refused;
        if (!RunInside(refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    StartService();
    const fs::path installed = mounts[0];
    const fs::path second = mounts[1];
    const auto synth = Install("synth", installed, 40, 64 * 1024);
    const fs::path data = synth->GetDataFolderPath();
    const std::string firstFile = ReadFileDataMovesServed(data / "part7.bin");

    // Destinations a client may not choose.
    for (const std::string& body :
         {std::string(R"({"path":null})"), std::string(R"({"path":"relative"})"),
          R"({"path":")" + (second / "missing").string() + R"("})"}) {
        SCOPED_TRACE(body);
        const std::string answer = PostMove("synth", body);
        EXPECT_NE(answer.find("zovsrv.invalid_value"), std::string::npos) << answer;
    }
    EXPECT_FALSE(fs::is_symlink(data));

    const std::string answer = PostMove("synth", R"({"path":")" + second.string() + R"("})");
    std::cout << "post move_plugin_data: " << answer << "\n";
    EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
    const std::string listed = WaitForTheEnd();
    std::cout << "get /auth/plugins/disk after the move: " << listed.substr(0, 400) << "\n";
    const fs::path moved = second / "Zovra" / "Plug-Ins" / "synth.orlencomponent" / "Data";
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(fs::read_symlink(data), moved);
    EXPECT_EQ(ReadFileDataMovesServed(data / "part7.bin"), firstFile);
    EXPECT_EQ(Auth_FileIO::GetPathSize(moved.string()), synth->GetDataFolderSize());
    EXPECT_EQ(synth->GetMovingDataFolderProgress(), 100);
    EXPECT_TRUE(mLog.Contains("Auth_SrvDiskFolder::MovePlugins - synth, success. cancelled=n"));

    // Back to the system volume: the data comes home, the item's folder on
    // the other mount goes.
    const std::string back = PostMove("synth", R"({"path":"/"})");
    EXPECT_EQ(back.find("error"), std::string::npos) << back;
    WaitForTheEnd();
    EXPECT_FALSE(fs::is_symlink(data));
    EXPECT_EQ(ReadFileDataMovesServed(data / "part7.bin"), firstFile);
    EXPECT_FALSE(fs::exists(moved.parent_path()));
    EXPECT_TRUE(fs::exists(moved.parent_path().parent_path()));
    MarkPassed();
}

TEST_F(DataMovesServedTest, ACancelDuringTheCopyLeavesTheDataAndTheLinkInPlace)
{
    const std::vector<fs::path> mounts = Mounts();
    if (mounts.empty()) {
        std::string refused;
        if (!RunInside(refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    StartService();
    // The data lives on the second mount behind a link; the way back copies
    // it to staging on the home's file system, and the cancel stops that.
    const auto synth = Install("synth", mounts[1], 8, 256 * 1024);
    const fs::path there = mounts[1] / "Zovra" / "Plug-Ins" / "synth.orlencomponent" / "Data";
    fs::create_directories(there.parent_path());
    fs::rename(synth->GetDataFolderPath(), there);
    const fs::path link = mounts[0] / "Zovra" / "Plug-Ins" / "synth.bundle" / "Data";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(there, link);
    synth->SetDataFolderPath(link.string());

    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto folder = mService->GetDiskPluginsFolder();
    folder->MovePlugins({{"synth", synth}}, "/", true, cancel);
    ASSERT_TRUE(RunMainUntil([&] { return !folder->IsMovingData(); }, 60s));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), there);
    EXPECT_EQ(Auth_FileIO::GetPathSize(there.string()), synth->GetDataFolderSize());
    EXPECT_EQ(folder->GetMovingProgress(), 100);
    EXPECT_FALSE(synth->IsMovingDataFolder());
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(ZovFileUtils::GetSharedAppTempFolder(true), error))
        << "no staging is left";
    EXPECT_TRUE(mLog.Contains("failed to copy. cancelled = y"));
    MarkPassed();
}

TEST_F(DataMovesServedTest, FormatsAreSetThroughTheProtocolAndToolsAreListed)
{
    StartService();
    const auto client = std::make_shared<ZovClnt_Client>("moves_test", Auth_Server::kServiceType,
                                                         mServer->GetPort());
    client->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return client->IsConnected(); }));
    struct Case {
        const char* value;
        const char* error;
        const char* stored;
    };
    const Case cases[] = {
        {R"(["vst3","au"])", "", R"(["vst3","au"])"},
        {R"("[\"aax\"]")", "", R"(["aax"])"},
        {"7", "zovsrv.invalid_property", R"(["aax"])"},
        {R"("not json")", "zovsrv.invalid_property", R"(["aax"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ZovJsonDocumentPtr value = ZovVar::ParseJSONShared(c.value);
        clienttest::Answer set;
        client->SetValue(Ntwk_URL("/auth/plugins/plugin_formats", false), *value, false,
                         clienttest::Into(set));
        ASSERT_TRUE(RunMainUntil([&] { return set.called; }));
        EXPECT_EQ(set.error, c.error);
        const std::string listed = Curl(URL("/auth/plugins"));
        EXPECT_EQ(PropertyOf(listed, "plugin_formats"), c.stored) << listed;
    }
    // The preferences file of the home holds the list.
    EXPECT_NE(ReadFileDataMovesServed(PluginFormatPrefs::GetPrefsFilePath()).find("\"aax\""),
              std::string::npos);
    client->Shutdown();

    const fs::path peer = ZOV_MCP_PEER_DIR;
    if (::access("/usr/bin/node", X_OK) != 0 ||
        !fs::exists(peer / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
    int exitCode = -1;
    const std::string printed = commandstest::RunPeer(
        {"/usr/bin/node", (peer / "client.js").string(), std::to_string(mServer->GetPort()),
         "update_volumes_free_space", "{}"},
        &exitCode);
    ASSERT_EQ(exitCode, 0) << printed;
    const ZovJsonDocumentPtr session = ZovVar::ParseJSONShared(printed);
    ASSERT_TRUE(session && session->IsObject()) << printed;
    std::set<std::string> tools;
    for (const ZovJsonValue& tool : (*session)["tools"].GetArray())
        tools.insert(tool.GetString());
    for (const char* name :
         {"uninstall_formats_for_plugins", "delete_collection", "move_collection",
          "set_default_volume", "update_volumes_free_space", "add_test_plugin"})
        EXPECT_EQ(tools.count(name), 1u) << name << " in " << printed;
    EXPECT_EQ((*session)["schemas"]["uninstall_formats_for_plugins"]["description"].GetString(),
              std::string("Uninstalls the given plugin-format wrappers from a batch of plugins "
                          "(runs on /auth/plugins/disk)"));
    EXPECT_FALSE((*session)["calls"][0]["isError"].IsTrue()) << printed;
}
