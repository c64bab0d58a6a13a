// The composed service's tree on a real port: the composition root registers
// the command subsystems' factories before the tree is built and installs the
// command host after, and a client posting to the server gets the real
// commands' answers. Commands no subsystem offers still answer "zov.unknown".

#include "app/AuthApp_Commands.h"

#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "service/analytics/Auth_AnalyticsApps.h"
#include "service/analytics/Auth_PluginAnalyticCommand.h"
#include "service/core/Auth_PluginAnalyticsFlush.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvErrors.h"
#include "support/MainLoopFixture.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"
#include "tree/ZovClnt_Client.h"
#include "tree/ZovSrv_Command.h"
#include "tree/integration/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using clienttest::Answer;
using clienttest::Into;

// Each test gets a tree, server, service and client of its own, all in this process. SetUp brings
// them up in dependency order and TearDown takes them down. The tests run on the thread that
// drives the main loop, so a wait for an answer has to go through RunMainUntil, as Post and Curl
// do, or main-loop work stands still meanwhile.
class CommandsServerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // The base comes up first and goes down last, because the service context below is built
        // from the dispatch and clock it provides.
        zovtest::MainLoopFixture::SetUp();
        // The flag is process-wide, so its earlier value is kept here for TearDown to put back.
        mWasUnitTest = Zov::RunningUnderUnitTest();
        Zov::SetRunningUnderUnitTest(false);
        ZovThread::SetMainThread();
        // The volume source is static as well. The fake goes in before the tree and the service
        // exist, so neither is built while the machine's own volumes are being served.
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
        mRoot->CreateBuiltInChildren();

        // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
        // number comes from GetPort() once the server has started.
        mServer = std::make_shared<Auth_Server>(mRoot, 0);
        // A fatal failure in SetUp skips the test body but still runs TearDown, with mService and
        // mClient null if it happens here. That is why TearDown checks the pointers.
        ASSERT_TRUE(mServer->StartServer());
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        // The context takes the recorder's address, so the recorder has to outlive the service.
        context.syncRequestObserver = &mSyncRequests;
        // The service sees a signed-out user throughout, so no test here depends on an account.
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // This has to stand between making the service and SetRoot. The factories land in a static
        // table that outlives this service, so TearDown clears them again.
        AuthApp_Commands::RegisterFactories(mService);
        mService->SetRoot(mRoot, true);

        mClient = std::make_shared<ZovClnt_Client>("commands_test", Auth_Server::kServiceType,
                                                   mServer->GetPort());
        mClient->Connect();
        ASSERT_TRUE(RunMainUntil([&] { return mClient->IsConnected(); }));
        // Being connected is not enough: completions left over from connecting are drained first,
        // so a test starts with none outstanding.
        ASSERT_TRUE(RunMainUntil([&] { return mClient->GetPendingCompletionCount() == 0; }));
    }

    // Teardown runs against the direction of SetUp: the client goes before the service and server
    // it talks to, and the tree is emptied only when both are gone. The static hooks are reset
    // last, so that nothing from this test reaches the next one.
    void TearDown() override
    {
        if (mClient)
            mClient->Shutdown();
        mClient.reset();
        // Puts a null factory on each row of the static table. Otherwise the next test would start
        // with factories registered for this test's service.
        for (const auto& entry : Auth_ServiceCommands::GetTable())
            Auth_ServiceCommands::Register(entry.mWireName, nullptr);
        // Null when a test has already dropped the service itself, or when SetUp stopped early.
        if (mService)
            mService->Shutdown();
        mService.reset();
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        mRoot->RemoveAllChildren();
        Auth_PluginAnalyticsFlush::Set({});
        ZovVolumeSource::Set(nullptr);
        Zov::SetRunningUnderUnitTest(mWasUnitTest);
        zovtest::MainLoopFixture::TearDown();
    }

    // Sends the command through the client and runs the main loop until the answer arrives. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // After a timeout the caller gets an Answer whose called is still false, and the failure shows
    // the path.
    Answer Post(const std::string& path, const char* json)
    {
        ZovJsonDocument data;
        data.Parse(json);
        Answer answer;
        mClient->PostCommand(Ntwk_URL(path, false), data, Into(answer));
        EXPECT_TRUE(RunMainUntil([&] { return answer.called; })) << path;
        return answer;
    }

    // What curl prints for its arguments against the server, and its status.
    nettest::PeerRun Curl(const std::string& arguments)
    {
        // Curl runs beside the test while this thread polls the future with a zero wait and keeps
        // the main loop turning. Calling get() straight away would block the main thread, and any
        // answer that needs it, until curl gives up after its 10 seconds (-m 10).
        auto peer = nettest::SpawnPeer("curl -s -m 10 " + arguments);
        RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return peer.get();
    }
    std::string URL(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(mServer->GetPort()) + path + "'";
    }

    bool mWasUnitTest = false;
    zovtest::TempHome mHome;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    // The server and the service are given this same tree, so what the service changes in it is
    // what a client is answered from.
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    std::shared_ptr<Auth_Server> mServer;
    // Declared before mService so that it is destroyed after it; the service's context points
    // here.
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<ZovClnt_Client> mClient;
};

// Walks the tree depth first, the starting object included. The map holds plain pointers, good
// only while the tree keeps its objects, and if two objects shared a path the later one would
// replace the earlier.
void CollectByPath(ZovSrv_Object& object, std::map<std::string, ZovSrv_Object*>& byPath)
{
    byPath[object.GetPath()] = &object;
    for (const ZovSrv_Object::Ptr& child : object.GetChildren())
        CollectByPath(*child, byPath);
}

TEST_F(CommandsServerTest, EveryRowKeepsItsNameAndTheOfferedOnesAreReal)
{
    std::map<std::string, ZovSrv_Object*> byPath;
    CollectByPath(*mRoot->FindChild("auth"), byPath);
    // Matching is by wire name alone, so a name that stands on several rows must be real on each
    // of them. Offering a new command, or withdrawing one, means changing this list.
    const std::set<std::string> offered = {"sign_in",
                                           "sign_out",
                                           "create_account",
                                           "recover_password",
                                           "register_running_app",
                                           "fetch_url",
                                           "set_error",
                                           "get_error",
                                           "get_all_errors",
                                           "send_analytic",
                                           "send_cloud_log",
                                           "loaded_plugin",
                                           "unloaded_plugin",
                                           "opened_plugin_ui",
                                           "closed_plugin_ui",
                                           "onboarding_completed",
                                           "zovc_events",
                                           "promo_followed",
                                           "sync",
                                           "get_app_version_info",
                                           "is_app_running",
                                           "install_launch_dependencies",
                                           "shutdown_apps",
                                           "quit",
                                           "launch_mixer_server",
                                           "set_product_analytics",
                                           "nks_support",
                                           "set_remote_feature_keys",
                                           "create_feedback",
                                           "remove_feedback",
                                           "obtain_all",
                                           "download",
                                           "download_plugins",
                                           "gather_previous_versions",
                                           "cancel",
                                           "delete_collection",
                                           "move_collection",
                                           "uninstall_formats_for_plugins",
                                           "set_default_volume",
                                           "update_volumes_free_space",
                                           "add_test_plugin"};
    // The test hooks are left out of a service not started with --test.
    const std::set<std::string> testHooks = {"simulate_zovch_hang", "test_install"};
    std::set<std::string> real;
    for (const auto& entry : Auth_ServiceCommands::GetTable()) {
        SCOPED_TRACE(std::string(entry.mPath) + " " + entry.mWireName);
        const auto object = byPath.find(entry.mPath);
        // Fatal, because the next line dereferences the iterator.
        ASSERT_NE(object, byPath.end());
        ZovSrv_Command* command = object->second->FindCommand(entry.mWireName);
        if (testHooks.count(entry.mWireName) != 0) {
            EXPECT_EQ(command, nullptr);
            continue;
        }
        ASSERT_NE(command, nullptr);
        // A row without a real command still has an object in the tree, so a non-null pointer
        // proves nothing; the type tells the two apart.
        const bool standIn = dynamic_cast<Auth_StandInCommand*>(command) != nullptr;
        EXPECT_EQ(standIn, offered.count(entry.mWireName) == 0);
        if (!standIn)
            real.insert(entry.mWireName);
    }
    // Catches what the loop cannot: an offered name with no row in the table is never visited
    // above, but leaves the two sets unequal.
    EXPECT_EQ(real, offered);
}

TEST_F(CommandsServerTest, TheErrorCommandsReadTheErrorsFolderAndMarkInstalledPlugins)
{
    const std::shared_ptr<Auth_SrvErrors> errors = mService->GetErrorsFolder();
    ASSERT_TRUE(errors);
    EXPECT_EQ(Post("/auth/errors/get_all_errors", "{}").data, R"({"errors":[]})");

    Auth_PluginErrorRecord record;
    record.mErrorCode = "auth.install_failed";
    // Written straight to the folder, then read back over the wire, so the two get commands are
    // tested without relying on set_error.
    ASSERT_TRUE(errors->SetError("plugin-7", record));
    const Answer all = Post("/auth/errors/get_all_errors", "{}");
    EXPECT_EQ(all.error, "");
    EXPECT_NE(all.data.find("plugin-7"), std::string::npos) << all.data;
    EXPECT_NE(all.data.find("auth.install_failed"), std::string::npos) << all.data;

    const Answer one = Post("/auth/errors/get_error", R"({"plugin_id": "plugin-7"})");
    EXPECT_EQ(one.error, "");
    EXPECT_NE(one.data.find("auth.install_failed"), std::string::npos) << one.data;

    // An installed plug-in takes the record on its served object.
    const auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("plugin-9");
    (*mService->GetDiskObjects())["plugin-9"] = installed;
    EXPECT_EQ(Post("/auth/errors/set_error", R"({"plugin_id": "plugin-9", "plugin_type": "disk",
                     "plugin_error_code": "auth.disk_full", "severity": "major"})")
                  .error,
              "");
    // The map entry and this pointer share one object, so the posted code can be read here
    // directly.
    EXPECT_EQ(installed->GetError().mCode, "auth.disk_full");
    // A record for a plug-in the tree does not serve is accepted and kept nowhere.
    EXPECT_EQ(Post("/auth/errors/set_error",
                   R"({"plugin_id": "other", "plugin_type": "disk", "plugin_error_code": "x"})")
                  .error,
              "");
    // Without the plug-in's id or type the record is refused.
    EXPECT_EQ(Post("/auth/errors/set_error", R"({"plugin_id": "other"})").error,
              "zovsrv.invalid_object");
}

TEST_F(CommandsServerTest, AnalyticsCommandsAnswerAndTheShutdownFlushReachesThePluginBatches)
{
    // An event of an application the service does not serve is refused.
    EXPECT_EQ(Post("/auth/analytics/send_analytic",
                   R"({"zov_app_id": "unknown-app", "app_version": "1.0", "event_name": "Opened",
                       "event_type": "track"})")
                  .error,
              "auth.invlalid_app");
    // The body names no application either, yet the answer is about the value: the unknown event
    // type is what gets reported.
    EXPECT_EQ(Post("/auth/analytics/send_analytic", R"({"event_type": "shout"})").error,
              "zovsrv.invalid_value");

    // The flush the service's shutdown runs empties the served commands' batches.
    EXPECT_EQ(Auth_PluginAnalyticsFlush::NumInstances(), 4u);
    EXPECT_EQ(
        Post("/auth/analytics/loaded_plugin",
             R"({"plugin_id": "A", "daw_name": "Live", "daw_version": "12", "format": "vst3"})")
            .error,
        "");
    // The batches are not part of any answer, so the test reaches into the served command for
    // them.
    const auto* loaded = dynamic_cast<Auth_PluginAnalyticCommand*>(
        mService->GetAnalyticsFolder()->FindCommand("loaded_plugin"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetBatches().size(), 1u);
    // Calling the flush directly leaves the service up, so the plain pointer is still good for the
    // check that follows.
    Auth_PluginAnalyticsFlush::FlushAll();
    EXPECT_TRUE(loaded->GetBatches().empty());
    // The volume commands answer for themselves.
    EXPECT_EQ(Post("/auth/disk_volumes/set_default_volume", "{}").error,
              "auth.volume_command_error");
}

TEST_F(CommandsServerTest, TheAnalyticsFindInstalledPluginsButNeverContent)
{
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("plugin-9");
    plugin->SetPluginName("Warm Verb");
    plugin->SetPluginVersion("2.1.0");
    plugin->SetPluginBuildNumber(44);
    (*mService->GetDiskObjects())["plugin-9"] = plugin;
    const std::shared_ptr<Auth_AnalyticsApps> apps = Auth_AnalyticsApps::ForService(mService);
    const auto found = apps->GetDiskPlugin("plugin-9");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mName, "Warm Verb");
    EXPECT_EQ(found->mVersion, "2.1.0");
    EXPECT_EQ(found->mBuildNumber, 44);
    const auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("hooks-1");
    content->SetPluginType("orlen_hooks");
    (*mService->GetDiskObjects())["hooks-1"] = content;
    // This entry sits in the same map as plugin-9, yet the lookup treats it like an id that is
    // absent.
    EXPECT_FALSE(apps->GetDiskPlugin("hooks-1"));
    EXPECT_FALSE(apps->GetDiskPlugin("absent"));
    EXPECT_FALSE(apps->GetAnalyticsClient("absent"));
    // Without a service the lookup object still exists and can be called; it just finds nothing,
    // even for an id found above.
    EXPECT_FALSE(Auth_AnalyticsApps::ForService({})->GetDiskPlugin("plugin-9"));
}

TEST_F(CommandsServerTest, CurlStartsTheSyncsOfTheFoldersItPostsTo)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // Requests may already have been recorded during SetUp, so only the growth counts: with 2
    // before, exactly 3 are expected after the post.
    const auto before = mSyncRequests.Requests().size();
    const nettest::PeerRun disk =
        Curl("-X POST -d '{\"context\": \"curl\"}' " + URL("/auth/plugins/disk/sync"));
    EXPECT_EQ(disk.status, 0) << disk.output;
    const std::vector<std::string> recorded = mSyncRequests.Requests();
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_EQ(recorded.size(), before + 1) << disk.output;
    EXPECT_EQ(recorded.back(), "SyncDiskPlugins: curl");

    // Without a context nothing starts.
    const nettest::PeerRun refused = Curl("-X POST -d '{}' " + URL("/auth/plugins/cloud/all/sync"));
    // The refusal is looked for in the body, because curl without -f exits with 0 even when the
    // server answers with an error.
    EXPECT_NE(refused.output.find("zovsrv.missing_field"), std::string::npos) << refused.output;
    EXPECT_EQ(mService->GetSyncCount(false), 0);

    // The catalogue's folders show the sync the post started until it ends.
    const nettest::PeerRun all = Curl("-X POST -d '{\"context\": \"curl\", \"force\": true}' " +
                                      URL("/auth/plugins/cloud/all/sync"));
    EXPECT_EQ(all.status, 0) << all.output;
    // The sync may already have ended while Curl was running the loop, in which case this returns
    // at once.
    EXPECT_TRUE(RunMainUntil([&] { return mService->GetSyncCount(false) == 0; }));
    // With neither -X nor -d curl sends a GET, which reads the folder's state and starts nothing.
    const nettest::PeerRun state = Curl(URL("/auth/plugins/cloud/all"));
    EXPECT_NE(state.output.find(R"("sync_state":{"read_only":true,"value":"complete"})"),
              std::string::npos)
        << state.output;
}

// The commands hold their host, not the service: once it has gone they
// answer as without one.
TEST_F(CommandsServerTest, OnceTheServiceHasGoneTheErrorCommandsHaveNoFolder)
{
    const std::weak_ptr<Auth_Service> weak = mService;
    mService->Shutdown();
    mService.reset();
    // Proves that the fixture held the last strong reference. If a command or the server kept one,
    // the lock would succeed and the check below would say nothing about a missing service.
    ASSERT_FALSE(weak.lock());
    // The server, tree and client are still up, so the post does reach the command, which answers
    // with an error instead of an empty list.
    EXPECT_EQ(Post("/auth/errors/get_all_errors", "{}").error, "zov.unknown");
}

} // namespace
