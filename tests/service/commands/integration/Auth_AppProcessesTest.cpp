// The application commands on real processes: fixture bundles started by the
// test or by "launch", seen through the Linux workspace, stopped by
// "terminate" and "shutdown_apps"; and the same commands through the MCP SDK
// client on a served tree.

#include "service/commands/Auth_AppCommands.h"

#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/commands/Auth_Launch.h"
#include "service/commands/Auth_Terminate.h"
#include "service/commands/CommandsTestSupport.h"
#include "service/commands/integration/FixtureApps.h"
#include "service/commands/integration/PeerProcess.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commandstest::Answer;
using commandstest::FixtureApps;

// The expected answers and log texts below spell these ids out again, so an id changed here has to
// be changed in those strings too.
constexpr const char* kOrlen = "com.zovra.orlen";
constexpr const char* kConsole = "com.zovra.console3";
constexpr const char* kMixerHelper = "com.zovra.zov_mixer_helper";

// Each test makes and starts its own bundles through mApps, runs a command on the main loop, and
// then asks mApps by bundle id which processes are still there.
class AppProcessesTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the next line already uses mDispatch.
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP
        mApps.emplace(mHome.Path());
        // The constructor was given the temporary home only. The applications folder is added
        // before a test puts a bundle there, since InstallOrlen and the first test build outside
        // the tests' own folders.
        mApps->AddRoot(ZovFileUtils::GetApplicationsFolder());
    }
    void TearDown() override
    {
        // Members would otherwise be destroyed only after TearDown returns. The explicit reset
        // lets the fixture applications go while the base fixture is still up, which is why mApps
        // is an optional.
        mApps.reset();
        zovtest::MainLoopFixture::TearDown();
    }

    // The installed recording application: the idle program as ORLEN.app in
    // the applications folder, where "launch" looks for it.
    std::string InstallOrlen()
    {
        // Making the bundle starts nothing. The returned path is what Start takes, so a test can
        // either run it at once or leave that to "launch".
        return mApps->MakeBundle(ZovFileUtils::GetApplicationsFolder(), "ORLEN", kOrlen,
                                 ZOV_IDLE_APP);
    }
    // The object is not added to a tree; the tests hand it straight to a command as its target.
    // The name and the display text can differ, as with "ORLEN-Play" and "ORLEN Play", where the
    // bundle on disk carries the spelling with the space.
    std::shared_ptr<Auth_SrvCloudApp> App(const std::string& name, const std::string& display)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(5, 0);
        app->SetName(name);
        app->SetDescription(display);
        return app;
    }
    // Posts the command and waits for its answer.
    std::shared_ptr<Answer> Call(ZovSrv_Command& command, ZovSrv_Object* target,
                                 const char* parameters)
    {
        const auto answer =
            commandstest::Post(command, target, ZovVar::ParseJSONShared(parameters));
        // The wait runs the main loop, so work posted to it goes on meanwhile. The check is not
        // fatal: after 60 seconds without an answer the failure is recorded with the parameters,
        // and the caller still gets the answer object, with no calls counted.
        EXPECT_TRUE(RunMainUntil([&] { return answer->calls > 0; }, 60s)) << parameters;
        return answer;
    }
    // Polls until no process with the id is seen, and gives false when one is still there after 30
    // seconds. It is needed after "terminate", which answers while the application may still be
    // closing.
    bool Ends(const char* bundleId)
    {
        return RunMainUntil([&] { return !mApps->Running(bundleId); }, 30s);
    }
    // The position of the first log text holding part; npos when none does.
    size_t LogIndex(const std::string& part) const
    {
        // The position stands for the order of logging, so comparing two results tells which
        // message came first.
        const auto texts = mLog.Texts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(part) != std::string::npos)
                return i;
        // npos is greater than any index, so a text that was never logged would look like the
        // latest one. Rule it out before comparing positions.
        return std::string::npos;
    }

    // Declared ahead of mApps, which is built from its path: members are destroyed in reverse
    // order, so the folder outlives the applications in it.
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::optional<FixtureApps> mApps;
};

// Walks one application through its whole cycle: installed, launched, refused a second launch,
// terminated and launched again. Each step needs the state the one before it left, so the order
// cannot change.
TEST_F(AppProcessesTest, LaunchStartsTheInstalledApplicationAndTerminateEndsIt)
{
    InstallOrlen();
    const auto orlen = App("ORLEN", "ORLEN");
    Auth_Launch launch;
    Auth_Terminate terminate;
    // Guards the test's starting point: an instance left from elsewhere would turn the first
    // launch into the "is running" case.
    ASSERT_FALSE(mApps->Running(kOrlen));
    auto answer = Call(launch, orlen.get(), "{}");
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
    // The answer does not prove that the process can be seen yet, so the test polls. The launch
    // below must find it running to be refused.
    ASSERT_TRUE(RunMainUntil([&] { return mApps->Running(kOrlen); }, 30s));

    // Running: the recording application is named in the answer, another
    // application is not.
    answer = Call(launch, orlen.get(), "{}");
    EXPECT_EQ(answer->key, "auth.can_not_launch_orlen_is_running");
    EXPECT_EQ(answer->ResultText(), "{}");
    const std::string play = mApps->MakeBundle(ZovFileUtils::GetApplicationsFolder(), "ORLEN Play",
                                               "com.zovra.orlen-play", "/bin/sleep");
    // This process is started by the test and not by "launch", so the refusal below must come from
    // looking at what runs and not from a record of earlier launches. The argument 600 keeps sleep
    // alive far beyond the waits here.
    ASSERT_GT(mApps->Start(play, {"600"}), 0);
    EXPECT_EQ(Call(launch, App("ORLEN-Play", "ORLEN Play").get(), "{}")->key,
              "auth.app_already_running");
    // No bundle of this name was made, so there is nothing to start and the answer is a third key,
    // distinct from the two for running applications.
    EXPECT_EQ(Call(launch, App("Zov_Assistant", "Zov Assistant").get(), "{}")->key,
              "auth.app_missing");

    // "terminate" answers before the application has gone.
    const auto start = std::chrono::steady_clock::now();
    answer = Call(terminate, orlen.get(), "{}");
    // Call alone would accept an answer after up to 60 seconds. The tighter bound of 2 seconds is
    // what shows that "terminate" does not wait for the process to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
    EXPECT_TRUE(Ends(kOrlen));
    // Only valid after Ends has seen the process go; a launch sent earlier could still meet the
    // old instance and get the "is running" key.
    EXPECT_EQ(Call(launch, orlen.get(), "{}")->key, "");
    EXPECT_TRUE(RunMainUntil([&] { return mApps->Running(kOrlen); }, 30s));
}

TEST_F(AppProcessesTest, OnlyAForcedTerminateEndsAnApplicationThatIgnoresTheQuitRequest)
{
    // The bundle lies outside the applications folder but carries the ORLEN id. The forced call
    // below still ends it, so "terminate" finds its process without needing the installed copy.
    const std::string stubborn =
        mApps->MakeBundle(mHome.Path() / "Stubborn", "ORLEN", kOrlen, "/bin/sh");
    ASSERT_GT(mApps->StartTermTrapper(stubborn), 0);
    const auto orlen = App("ORLEN", "ORLEN");
    Auth_Terminate terminate;
    // Neither a missing nor a non-boolean flag forces.
    for (const char* params : {"{}", R"({"force_terminate":"true"})"}) {
        // Adds the parameters to a failure message, as both rounds fail on the same lines.
        SCOPED_TRACE(params);
        EXPECT_EQ(Call(terminate, orlen.get(), params)->key, "");
        // Gives the quit request time to arrive. Checked at once, the application could count as
        // running merely because the signal had not reached it yet.
        RunMainFor(300ms);
        EXPECT_TRUE(mApps->Running(kOrlen));
    }
    // The same flag as in the loop, now as a JSON boolean: the string "true" left the process
    // alone, the value true ends it.
    EXPECT_EQ(Call(terminate, orlen.get(), R"({"force_terminate":true})")->key, "");
    EXPECT_TRUE(Ends(kOrlen));
    // Nothing left to end.
    EXPECT_EQ(Call(terminate, orlen.get(), "{}")->key, "");
}

TEST_F(AppProcessesTest, IsAppRunningAndShutdownAppsOnRunningApplications)
{
    // The idle program stays up without arguments, unlike /bin/sleep below, which needs its 600.
    ASSERT_GT(mApps->Start(InstallOrlen(), {}), 0);
    Auth_IsAppRunning running;
    EXPECT_EQ(Call(running, nullptr, R"({"name":"ORLEN"})")->ResultText(), R"({"running":true})");
    // The bundle id beats the name.
    EXPECT_EQ(Call(running, nullptr, R"({"name":"ORLEN","app_bundle_id":"com.zovra.orlen-play"})")
                  ->ResultText(),
              R"({"running":false})");

    // "kelto-console" names two ids, shut down in the map's order; the mixer
    // helper ignores the quit request and is killed in the end.
    const fs::path console = mHome.Path() / "Console";
    // The two console processes differ in how they end: sleep goes at the quit request, while the
    // shell started by StartTermTrapper holds out. One shutdown call thus meets both ways.
    ASSERT_GT(
        mApps->Start(mApps->MakeBundle(console, "Kelto Console", kConsole, "/bin/sleep"), {"600"}),
        0);
    ASSERT_GT(mApps->StartTermTrapper(
                  mApps->MakeBundle(console, "Zov Mixer Helper", kMixerHelper, "/bin/sh")),
              0);
    Auth_ShutdownApps shutdown;
    {
        // The list-only key: every id answered, nothing touched.
        zovtest::ScopedKeyValue listOnly(ConfigKey_15613204447593694338, true);
        const auto listed = Call(shutdown, nullptr, R"({"names":["kelto-console","ORLEN"]})");
        // Two names give three ids: "kelto-console" expands to the console and the mixer helper,
        // and ORLEN follows in the order of the request.
        EXPECT_EQ(listed->ResultText(),
                  R"(["com.zovra.console3","com.zovra.zov_mixer_helper","com.zovra.orlen"])");
        EXPECT_TRUE(mApps->Running(kConsole));
        EXPECT_TRUE(mApps->Running(kMixerHelper));
        EXPECT_TRUE(mApps->Running(kOrlen));
    }
    // The unknown name neither fails the command nor appears in the answer, which lists only ids
    // that could not be shut down; it is seen in the log alone.
    const auto answer = Call(shutdown, nullptr, R"({"names":["Nobody","kelto-console"]})");
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "[]");
    EXPECT_TRUE(answer->onMain);
    // Read without polling, unlike after "terminate": "shutdown_apps" answers once the processes
    // are gone, including the one that had to be killed.
    EXPECT_FALSE(mApps->Running(kConsole));
    EXPECT_FALSE(mApps->Running(kMixerHelper));
    // ORLEN was not among the names this time, so it must survive.
    EXPECT_TRUE(mApps->Running(kOrlen));
    EXPECT_NE(LogIndex("bundle id was not found for app name Nobody"), std::string::npos);
    const size_t first = LogIndex("shutting down 'com.zovra.console3'");
    const size_t second = LogIndex("shutting down 'com.zovra.zov_mixer_helper'");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // Shows that the helper was asked to quit first and killed only after that had no effect.
    EXPECT_NE(LogIndex("SIGTERM did not stop 'com.zovra.zov_mixer_helper'"), std::string::npos);
}

// A client may stop only the catalogue's applications: any other bundle id
// is refused by name, answered as not shut down, and left running.
TEST_F(AppProcessesTest, ShutdownAppsStopsOnlyTheCatalogueApplications)
{
    constexpr const char* kOther = "com.example.editor";
    ASSERT_GT(
        mApps->Start(mApps->MakeBundle(mHome.Path() / "Other", "Editor", kOther, "/bin/sleep"),
                     {"600"}),
        0);
    ASSERT_GT(mApps->Start(InstallOrlen(), {}), 0);
    Auth_ShutdownApps shutdown;
    // Three kinds of id in one request: a running application outside the catalogue, a running one
    // inside it, and a program path. That path is also the program behind the Editor bundle, so a
    // match by path would end kOther.
    const auto answer =
        Call(shutdown, nullptr,
             R"({"app_bundle_ids":["com.example.editor","com.zovra.orlen","/bin/sleep"]})");
    EXPECT_EQ(answer->key, "");
    // The refused ids come back in the order of the request; ORLEN is absent because it was
    // stopped.
    EXPECT_EQ(answer->ResultText(), R"(["com.example.editor","/bin/sleep"])");
    EXPECT_TRUE(mApps->Running(kOther));
    EXPECT_FALSE(mApps->Running(kOrlen));
    EXPECT_NE(LogIndex("bundle id com.example.editor is not an application of the catalogue"),
              std::string::npos);
}

// The MCP SDK client against a served "auth" folder with the commands.
TEST_F(AppProcessesTest, TheMcpClientListsAndCallsTheApplicationTools)
{
    const fs::path peer = ZOV_MCP_PEER_DIR;
    // Checked before anything is started, so a machine without node or the SDK skips the test with
    // nothing to undo.
    if (::access("/usr/bin/node", X_OK) != 0 ||
        !fs::exists(peer / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
    ASSERT_GT(mApps->Start(InstallOrlen(), {}), 0);
    const auto root = std::make_shared<ZovSrv_Root>(false, false, false);
    const auto auth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
    // AddChild takes a raw pointer, so the local shared pointer has to live as long as the folder
    // is served.
    root->AddChild(auth.get());
    auth->AddCommand(std::make_shared<Auth_IsAppRunning>());
    auth->AddCommand(std::make_shared<Auth_ShutdownApps>());
    auth->AddCommand(std::make_shared<Auth_SetRemoteFeatureKeys>());
    const auto server = std::make_shared<ZovSrv_Server>(
        "_zovtest._tcp.", "test_server", "test", 0, "This is a Zovra Zorir Server.", false, root);
    ASSERT_TRUE(server->StartServer());
    ASSERT_TRUE(server->Start());
    // Read after the server has started, and passed to the client, so the test depends on no fixed
    // port.
    const std::string port = std::to_string(server->GetPort());
    const std::string client = (peer / "client.js").string();

    // Starts at a value other than success, so a run that never sets it fails the check below.
    int exitCode = -1;
    std::string printed = commandstest::RunPeer(
        {"/usr/bin/node", client, port, "is_app_running", R"({"name":"ORLEN"})"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << printed;
    // One run of the client prints both the results under "calls" and the tool list under
    // "schemas", so a single call serves all the checks up to the second run.
    auto session = ZovVar::ParseJSONShared(printed);
    ASSERT_TRUE(session && session->IsObject()) << printed;
    EXPECT_EQ(std::string((*session)["calls"][0]["content"][0]["text"].GetString()),
              R"({"running":true})");
    // This and the references taken from it point into the parsed session. They must not be used
    // after session is assigned again further down.
    const ZovJsonValue& schemas = (*session)["schemas"];
    ASSERT_TRUE(schemas.HasMember("shutdown_apps") && schemas.HasMember("set_remote_feature_keys"))
        << printed;
    const ZovJsonValue& shutdown = schemas["shutdown_apps"];
    EXPECT_EQ(std::string(shutdown["description"].GetString()),
              "Shuts down the given running apps and returns the ids of the ones that could not "
              "be shut down; at least one of the two lists must be supplied (runs on /auth)");
    for (const char* list : {"app_bundle_ids", "names"}) {
        SCOPED_TRACE(list);
        const ZovJsonValue& property = shutdown["inputSchema"]["properties"][list];
        EXPECT_EQ(ZovVar::ToJSONString(property["type"]), R"("array")");
        EXPECT_EQ(ZovVar::ToJSONString(property["items"]), R"({"type":"string"})");
    }
    // Each list is optional by itself, so the schema demands neither; that at least one must be
    // given is said only in the description. A missing "required" and an empty one mean the same.
    const ZovJsonValue& required = ZovVar::GetMember(shutdown["inputSchema"], "required");
    EXPECT_TRUE(required.IsNull() || (required.IsArray() && required.Empty()))
        << ZovVar::ToJSONString(required);
    const ZovJsonValue& keys = schemas["set_remote_feature_keys"]["inputSchema"];
    EXPECT_EQ(ZovVar::ToJSONString(keys["properties"]["feature_keys"]["type"]), R"("object")");
    EXPECT_EQ(ZovVar::ToJSONString(keys["required"]), R"(["feature_keys"])");

    // What a newcomer runs: node tests/peers/mcp/client.js PORT shutdown_apps '{"names":["ORLEN"]}'
    printed = commandstest::RunPeer(
        {"/usr/bin/node", client, port, "shutdown_apps", R"({"names":["ORLEN"]})"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << printed;
    session = ZovVar::ParseJSONShared(printed);
    ASSERT_TRUE(session && session->IsObject()) << printed;
    EXPECT_EQ(std::string((*session)["calls"][0]["content"][0]["text"].GetString()), "[]");
    EXPECT_FALSE(mApps->Running(kOrlen));
    // The server stops before the tree it serves is taken apart. The child is then detached while
    // both objects exist, as auth is declared after root and would be released first.
    server->Shutdown();
    root->RemoveAllChildren();
}

} // namespace
