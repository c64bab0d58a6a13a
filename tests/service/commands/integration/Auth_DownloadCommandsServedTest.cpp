// The download and queue commands on the real object-tree server: posted to
// their objects' paths with curl, and listed and called by name by the MCP
// SDK client (one tool per name, the last met in pre-order). The service
// behind them is real; its install requests are recorded.

#include "app/AuthApp_ServiceRooms.h"
#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_Cancel.h"
#include "service/commands/Auth_Download.h"
#include "service/commands/Auth_DownloadPlugins.h"
#include "service/commands/Auth_Pause.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/commands/CommandsTestSupport.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadPluginProps.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/MainLoopFixture.h"
#include "support/PluginRequestsStub.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reports no value for any key and never calls the visitor, so the service under test finds no
// feature key set.
class NoKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// The plug-in install requests, recorded.
class RecordingRequests final : public zovtest::PluginRequestsStub {
public:
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        // Keeps a copy, since the test reads the request after the command has finished. The size
        // of mSaved is what the curl cases count.
        mSaved.push_back(request);
        return nullptr;
    }
    void SavePlugins(const std::vector<std::string>& ids,
                     const std::vector<Zov::ESDKType>&) override
    {
        // One entry for each call, so the outer size tells calls apart from ids: two ids in one
        // request give one batch of two.
        mBatches.push_back(ids);
    }
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps&) override { return {}; }
    std::vector<std::string> SaveAllSubPlugins(const std::string&, bool, bool dryRun) override
    {
        mDryRuns.push_back(dryRun);
        // The fixed id is what the dry-run case expects in its answer. Such a request goes to
        // mDryRuns and not to mSaved, hence that case's count of 0.
        return {"zovra_marlo"};
    }
    void ResetPluginStates(const std::string&) override {}

    std::vector<DownloadPluginProps> mSaved;
    std::vector<std::vector<std::string>> mBatches;
    std::vector<bool> mDryRuns;
};

// Serves a small tree, auth/plugins/cloud/all/zovra_marlo, with a real service behind its
// commands. The peers are separate programs that reach it over HTTP, so the main loop has to keep
// running while they work.
class DownloadCommandsServedTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // Needs mDispatch from the base fixture, so it is built here and not with the other
        // members.
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, *mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        // The recorder is in place before the server starts, so no request can get past it.
        mService->SetPluginRequests(mRequests);
        // The commands below are given the host and not the service. It is filled before a request
        // can arrive.
        mHost->mService = mService;
        mRoot->AddChild(mAuth.get());
        mAuth->AddChild(mPlugins.get());
        mPlugins->AddChild(mCloud.get());
        mCloud->AddChild(mAll.get());
        mAll->AddChild(mPlugin.get());
        // The same command class may sit on several objects: cancel on the cloud folder and on the
        // plug-in, download on the "all" folder and on the plug-in. The path decides which one a
        // post reaches.
        mCloud->AddCommand(std::make_shared<Auth_Cancel>(mHost));
        mAll->AddCommand(std::make_shared<Auth_Download>(mHost));
        mAll->AddCommand(std::make_shared<Auth_DownloadPlugins>(mHost));
        mPlugin->AddCommand(std::make_shared<Auth_Download>(mHost));
        mPlugin->AddCommand(std::make_shared<Auth_Cancel>(mHost));
        mPlugin->AddCommand(std::make_shared<Auth_Pause>(mHost));
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, mRoot);
        // A failure here leaves SetUp early; googletest then skips the test body but still calls
        // TearDown.
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override
    {
        // TearDown also runs when a derived SetUp skips the test before a server exists.
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        // By now the server is down, so no request can reach the tree or the service while they
        // are dismantled.
        mRoot->RemoveAllChildren();
        mService.reset();
        zovtest::MainLoopFixture::TearDown();
    }

    // Needs the started server, so it is usable only between SetUp and TearDown.
    std::string Port() const { return std::to_string(mServer->GetPort()); }

    // What a peer printed, run while the main loop serves.
    nettest::PeerRun Peer(const std::string& command)
    {
        auto peer = nettest::SpawnPeer(command);
        // The peer's requests are answered while the main loop runs, so this polls with a zero
        // wait; blocking on the result here would leave the peer waiting for this thread.
        EXPECT_TRUE(RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)));
        // Can be read once only. If the 60 seconds ran out, get still blocks until the peer ends.
        return peer.get();
    }
    std::string CurlPost(const std::string& path, const std::string& body)
    {
        // Path and body stand between single quotes in the command line, so neither may contain
        // one. The limit of 10 seconds makes curl give up well before the 60 of Peer.
        const nettest::PeerRun run = Peer("curl -s -m 10 -X POST 'http://127.0.0.1:" + Port() +
                                          path + "' -d '" + body + "'");
        // Without its fail option curl exits with 0 for an HTTP error as well, so this checks the
        // transfer only; a refusal has to be read from the output.
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    zovtest::TempHome mHome;
    // Passed to the service's context and declared before mService, so it is destroyed after it.
    NoKeys mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<RecordingRequests> mRequests = std::make_shared<RecordingRequests>();
    std::shared_ptr<commandstest::ServiceHost> mHost =
        std::make_shared<commandstest::ServiceHost>();
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
    std::shared_ptr<ZovSrv_Folder> mPlugins = std::make_shared<ZovSrv_Folder>("plugins", "folder");
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", "folder");
    std::shared_ptr<ZovSrv_Folder> mAll = std::make_shared<ZovSrv_Folder>("all", "folder");
    // The id is also the last part of the object's path and the pluginID expected in the recorded
    // request.
    std::shared_ptr<Auth_SrvCloudPlugin> mPlugin =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("zovra_marlo");
    std::shared_ptr<ZovSrv_Server> mServer;
};

struct PostCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* path;
    const char* body;
    // A text the answer holds.
    const char* answer;
    // How many SavePlugin requests the post leads to: 1 for the real download, 0 for a refused
    // one, a dry run, a cancel or a pause.
    size_t saved;
};

class DownloadCommandsCurlTest : public DownloadCommandsServedTest,
                                 public ::testing::WithParamInterface<PostCase> {};

TEST_P(DownloadCommandsCurlTest, APostToTheObjectsPathRunsItsCommand)
{
    const std::string answer = CurlPost(GetParam().path, GetParam().body);
    EXPECT_NE(answer.find(GetParam().answer), std::string::npos) << answer;
    EXPECT_EQ(mRequests->mSaved.size(), GetParam().saved) << answer;
    if (GetParam().saved > 0) {
        EXPECT_EQ(mRequests->mSaved[0].pluginID, "zovra_marlo");
    }
}

// The two posts to the plug-in's download differ only in the body: a relative disk path is refused
// with zovsrv.invalid_value and saves nothing. The dry run goes to the "all" folder and gets back
// the id supplied by the recorder.
INSTANTIATE_TEST_SUITE_P(
    Posts, DownloadCommandsCurlTest,
    ::testing::Values(
        PostCase{"plugin", "/auth/plugins/cloud/all/zovra_marlo/download", "{}", "", 1},
        PostCase{"relative_disk_path", "/auth/plugins/cloud/all/zovra_marlo/download",
                 R"({"disk_path":"data"})", "zovsrv.invalid_value", 0},
        PostCase{"dry_run", "/auth/plugins/cloud/all/download", R"({"dry_run":true})",
                 R"("plugin_id":["zovra_marlo"])", 0},
        PostCase{"cancel_all", "/auth/plugins/cloud/cancel", "{}", "{}", 0},
        PostCase{"pause", "/auth/plugins/cloud/all/zovra_marlo/pause", "{}", "{}", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class DownloadCommandsMcpTest : public DownloadCommandsServedTest {
protected:
    // The checks come before the base SetUp, so a machine without node or the SDK builds no
    // service and starts no server.
    void SetUp() override
    {
        if (::access("/usr/bin/node", X_OK) != 0)
            GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
        if (!std::filesystem::exists(kPeerDir / "node_modules/@modelcontextprotocol/sdk"))
            GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
        DownloadCommandsServedTest::SetUp();
    }
    nettest::PeerRun Client(const std::string& tool, const std::string& arguments)
    {
        // The arguments are quoted for the command line, so their JSON may hold double quotes but
        // no single ones; the tool name is not quoted and must be a plain word.
        return Peer("/usr/bin/node '" + (kPeerDir / "client.js").string() + "' " + Port() + " " +
                    tool + " '" + arguments + "'");
    }
    // Set when the fixture is constructed, so SetUp can already read it.
    const std::filesystem::path kPeerDir = ZOV_MCP_PEER_DIR;
};

TEST_F(DownloadCommandsMcpTest, TheToolListShowsTheDownloadToolsAndACallByNameRuns)
{
    const nettest::PeerRun run = Client("download_plugins", R"({"plugin_id":["a","b"]})");
    ASSERT_EQ(run.status, 0) << run.output;
    // Has to stay alive to the end of the test, as schemas and download refer into it.
    const auto session = ZovVar::ParseJSONShared(run.output);
    ASSERT_TRUE(session && session->IsObject()) << run.output;
    const ZovJsonValue& schemas = (*session)["schemas"];
    // Each object's download is a tool of its own, named by its path.
    ASSERT_FALSE(schemas.HasMember("download")) << run.output;
    // The path /auth/plugins/cloud/all/zovra_marlo/download with its slashes turned into
    // underscores. Two objects offer "download", so the bare name would not tell them apart.
    ASSERT_TRUE(schemas.HasMember("auth_plugins_cloud_all_zovra_marlo_download")) << run.output;
    const ZovJsonValue& download =
        schemas["auth_plugins_cloud_all_zovra_marlo_download"]["inputSchema"]["properties"];
    for (const char* parameter :
         {"disk_path", "archive_path", "version", "is_cancelable", "sdk_types"})
        EXPECT_TRUE(download.HasMember(parameter)) << parameter;
    // Only the "all" folder carries this command, and it keeps its short name.
    ASSERT_TRUE(schemas.HasMember("download_plugins"));
    EXPECT_EQ(ZovVar::ToJSONString(schemas["download_plugins"]["inputSchema"]["required"]),
              R"(["plugin_id"])");
    // A single batch with both ids in order: the call by name ran once and passed the list on
    // whole.
    EXPECT_EQ(mRequests->mBatches, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

// Sends a string where the schema asks for an array. The code -32602 is JSON-RPC's "invalid
// params", and the empty record shows that nothing got as far as an install request.
TEST_F(DownloadCommandsMcpTest, ArgumentsOfTheWrongKindAreRefusedBeforeTheCommandRuns)
{
    const nettest::PeerRun run = Client("download_plugins", R"({"plugin_id":"a"})");
    EXPECT_NE(run.output.find("-32602"), std::string::npos) << run.output;
    EXPECT_TRUE(mRequests->mBatches.empty());
}

} // namespace
