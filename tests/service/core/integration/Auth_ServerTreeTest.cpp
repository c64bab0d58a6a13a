// The service's server on a real port, with the tree SetRoot builds: its
// identity, the local socket, the fallback port, clients counted, and what a
// subscribed client and curl see of the root and of /auth.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include "foundation/ZovThread.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovClnt_Client.h"
#include "tree/integration/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A loopback TCP port held open by the test; 0 when none could be bound.
class HeldPort {
public:
    // Binds to port 0, so the kernel picks a free port, and asks for its number afterwards. After
    // any failure mPort stays 0, which the tests check before going on.
    HeldPort()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The order is fixed: getsockname knows the port only after bind. Listening matters too,
        // since on Linux a listening socket blocks a second bind even with SO_REUSEADDR.
        if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(mFd, 1) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mPort = ntohs(address.sin_port);
    }
    ~HeldPort()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    // Lets the port go, for a server that is to bind it.
    int32_t Release()
    {
        ::close(mFd);
        // Tells the destructor that nothing is left to close; the number itself stays readable in
        // mPort.
        mFd = -1;
        return mPort;
    }
    int32_t mPort = 0;

private:
    int mFd = -1;
};

// Runs a real server over a root whose volumes come from a fake source. A test starts the server,
// then builds the service's tree or connects clients as it needs; TearDown takes down whichever of
// them exist.
class ServerTreeTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        ZovThread::SetMainThread();
        // One made-up volume, installed before the root's children are created, so the tests do
        // not depend on the machine's disks. Its id is looked for later in what curl gets.
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        mRoot->CreateBuiltInChildren();
    }

    // Goes from the outside in: clients, service, server, then the root they share, and the
    // fixture's main loop last. Service and server are tested for null because not every test
    // makes them.
    void TearDown() override
    {
        for (auto& client : mClients)
            client->Shutdown();
        mClients.clear();
        if (mService)
            mService->Shutdown();
        mService.reset();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    // Port 0 leaves the choice to the system. A failed assertion leaves only this helper, not the
    // calling test.
    void StartServer(int32_t port)
    {
        mServer = std::make_shared<Auth_Server>(mRoot, port);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->IsListening());
    }

    // Uses the port really bound, which differs from the configured one after a fallback. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<ZovClnt_Client> Connect()
    {
        auto client = std::make_shared<ZovClnt_Client>("tree_test", Auth_Server::kServiceType,
                                                       mServer->GetPort());
        client->Connect();
        EXPECT_TRUE(RunMainUntil([&] { return client->IsConnected(); }));
        // Waits until no request is pending, so a test starts with a quiet connection.
        EXPECT_TRUE(RunMainUntil([&] { return client->GetPendingCompletionCount() == 0; }));
        mClients.push_back(client);
        return client;
    }

    // Kept apart from StartServer so that a client can connect and subscribe before the root is
    // initialised.
    void BuildTree()
    {
        // The context refers to the fixture's own members, so the service must be gone before they
        // are; TearDown sees to that.
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetRoot(mRoot, true);
    }

    // Runs the command beside the main loop, which keeps turning here so that the server can do
    // main-loop work for its answer. Simply waiting for the command could block both.
    static nettest::PeerRun Shell(const std::string& command)
    {
        auto peer = nettest::SpawnPeer(command);
        RunMainUntil(
            [&] {
                // A wait of 0 ms only asks whether the result is there.
                return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(60));
        return peer.get();
    }

    zovtest::TempHome mHome;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Server> mServer;
    std::shared_ptr<Auth_Service> mService;
    std::vector<std::shared_ptr<ZovClnt_Client>> mClients;
};

} // namespace

TEST_F(ServerTreeTest, TheServerHasTheServicesIdentityAndItsLocalSocket)
{
    HeldPort free;
    ASSERT_NE(free.mPort, 0);
    // The port is let go just before the server takes it, so the test knows the number beforehand
    // and can expect configured and bound port to be the same.
    const int32_t port = free.Release();
    StartServer(port);
    EXPECT_EQ(mServer->GetServiceType(), "_zovauthd._tcp.");
    EXPECT_EQ(mServer->GetServiceName(), "auth_server");
    EXPECT_EQ(mServer->GetName(), "auth");
    EXPECT_EQ(mServer->GetDescription(), "This is a Zovra Zorir Server.");
    EXPECT_EQ(mServer->GetConfiguredPort(), port);
    EXPECT_EQ(mServer->GetPort(), port);
    EXPECT_EQ(mServer->GetRoot(), mRoot);
    EXPECT_TRUE(std::filesystem::exists("/tmp/zovra_" + std::to_string(port)));
    EXPECT_NE(mRoot->FindChild("status"), nullptr);
}

TEST_F(ServerTreeTest, ATakenPortFallsBackAndTheBoundPortIsReported)
{
    // Stays in scope to the end of the test, so the port is still held while the server tries it.
    HeldPort taken;
    ASSERT_NE(taken.mPort, 0);
    StartServer(taken.mPort);
    EXPECT_EQ(mServer->GetConfiguredPort(), taken.mPort);
    EXPECT_NE(mServer->GetPort(), taken.mPort);
    EXPECT_GT(mServer->GetPort(), 0);
    // The bound port is the one clients reach.
    Connect();
}

TEST_F(ServerTreeTest, ASubscribedClientHearsTheRootInitialisedOnce)
{
    // No tree is built yet, which is why the first answer below must be "false".
    StartServer(0);
    const auto client = Connect();
    auto heard = std::make_shared<clienttest::Heard>();
    client->AddPathListener("/", heard, true, true);
    ASSERT_TRUE(RunMainUntil([&] { return client->GetPendingCompletionCount() == 0; }));

    clienttest::Answer before;
    client->SendRequest(Ntwk_URL("/initialized", false), clienttest::Into(before));
    ASSERT_TRUE(RunMainUntil([&] { return before.called; }));
    EXPECT_NE(before.data.find("false"), std::string::npos) << before.data;

    // Drops what the subscription itself delivered, so only notices caused by building the tree
    // are counted.
    heard->mUpdates.clear();
    BuildTree();
    ASSERT_TRUE(RunMainUntil([&] {
        int seen = 0;
        for (const std::string& update : heard->mUpdates)
            seen += update.find("initialized") != std::string::npos;
        // "initialized" is also part of "initialized_percent", so the two expected notices, one of
        // each, make 2.
        return seen >= 2;
    }));
    // A second notice would be queued by now; a reply on the same connection
    // arrives behind it.
    DrainMainLoop();
    clienttest::Answer after;
    client->SendRequest(Ntwk_URL("/initialized", false), clienttest::Into(after));
    ASSERT_TRUE(RunMainUntil([&] { return after.called; }));
    int initialized = 0;
    int percent = 0;
    for (const std::string& update : heard->mUpdates) {
        // The longer name has to be tested first, because the shorter one would match it as well.
        // A right value adds 1 and a wrong one 100: one "true" gives 1, a "false" and a "true"
        // give 101, so a total of 1 means exactly one notice with the right value.
        if (update.find("initialized_percent") != std::string::npos)
            percent += update.find("100.0") != std::string::npos ? 1 : 100;
        else if (update.find("initialized") != std::string::npos)
            initialized += update.find("true") != std::string::npos ? 1 : 100;
    }
    EXPECT_EQ(initialized, 1);
    EXPECT_EQ(percent, 1);

    clienttest::Answer set;
    client->SetValue(Ntwk_URL("/initialized", false), ZovJsonValue(false), false,
                     clienttest::Into(set));
    ASSERT_TRUE(RunMainUntil([&] { return set.called; }));
    EXPECT_EQ(set.error, "zovsrv.read_only");
    clienttest::Answer version;
    client->SetValue(Ntwk_URL("/auth/version", false), ZovJsonValue("2.0.0"), false,
                     clienttest::Into(version));
    ASSERT_TRUE(RunMainUntil([&] { return version.called; }));
    EXPECT_EQ(version.error, "zovsrv.read_only");
}

TEST_F(ServerTreeTest, TheServiceCountsTwoClients)
{
    StartServer(0);
    BuildTree();
    Connect();
    Connect();
    // The count is taken by this call, so it comes after both clients are connected.
    mService->CheckNumServerClients();
    EXPECT_EQ(mService->GetNumServerClients(), 2);
}

TEST_F(ServerTreeTest, CurlSeesTheTreeAndTheVolumes)
{
    // A missing curl skips the test instead of failing it.
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    StartServer(0);
    BuildTree();
    const std::string base = "http://127.0.0.1:" + std::to_string(mServer->GetPort());
    nettest::PeerRun run = Shell("curl -s --max-time 10 " + base + "/auth");
    // The escaped quotes make "auth_folder" match only as a whole JSON string, not as part of a
    // longer name.
    for (const char* part : {"disk_volumes", "analytics", "launch_dependencies", "feedbacks",
                             "\"auth_folder\"", "sign_in", "1.0.0"})
        EXPECT_NE(run.output.find(part), std::string::npos) << part << " in " << run.output;
    run = Shell("curl -s --max-time 10 " + base + "/auth/disk_volumes");
    // The id of the fake volume from SetUp shows that the list comes from the volume source.
    EXPECT_NE(run.output.find("ROOT-UUID"), std::string::npos) << run.output;
}

TEST_F(ServerTreeTest, AnInstalledPluginIsServedReadOnlyBelowTheDiskFolder)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    StartServer(0);
    BuildTree();
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("synth");
    plugin->SetPluginName("Synth");
    plugin->SetPluginType("kelto2");
    plugin->SetSdkFormats({Zov::eSDKType_VST3});
    // More than 32 bits can hold (4294967295), so a size cut short on its way into the JSON would
    // show.
    plugin->SetDataFolderSize(5'000'000'000ULL);
    mService->GetDiskPluginsFolder()->AddChild(plugin.get());

    const std::string url =
        "http://127.0.0.1:" + std::to_string(mServer->GetPort()) + "/auth/plugins/disk/synth";
    const nettest::PeerRun run = Shell("curl -s --max-time 10 " + url);
    // The test never set "unverified" or "missing_sdk_formats"; the plugin supplies them itself.
    for (const char* part : {"\"disk_plugin\"", "\"Synth\"", "\"unverified\"", "\"vst3\"",
                             "5000000000", "missing_sdk_formats"})
        EXPECT_NE(run.output.find(part), std::string::npos) << part << " in " << run.output;

    const auto client = Connect();
    clienttest::Answer set;
    client->SetValue(Ntwk_URL("/auth/plugins/disk/synth/plugin_name", false), ZovJsonValue("X"),
                     false, clienttest::Into(set));
    ASSERT_TRUE(RunMainUntil([&] { return set.called; }));
    EXPECT_EQ(set.error, "zovsrv.read_only");
    // The refusal must also leave the value alone, not just report an error.
    EXPECT_EQ(plugin->GetPluginName(), "Synth");
    // The folder was handed a bare pointer and the test's own reference ends here, before
    // TearDown, so the plugin is taken out of the tree first.
    mService->GetDiskPluginsFolder()->RemoveChild(plugin.get());
}
