/*
 * Runs the application commands directly on served objects, with a fake workspace, a manual clock
 * and a captured log in place of the real system. Commands with a synchronous form go through Run,
 * which returns the error key; the others go through Post, whose answer object holds key, result
 * text and number of calls. Effects that come later need the main loop or the clock moved on, by
 * Settle, AdvanceBy or RunMainUntil, before they can be checked. The service and the settings are
 * shared through the host and a singleton, so the fixture builds them anew for each test and takes
 * them down again.
 */
#include "service/commands/Auth_AppCommands.h"

#include "CommandsTestSupport.h"
#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/system/ZovDaemon.h"
#include "service/commands/Auth_AppLaunched.h"
#include "service/commands/Auth_AppOnboardingCompleted.h"
#include "service/commands/Auth_Launch.h"
#include "service/commands/Auth_Terminate.h"
#include "service/core/Auth_HostQuit.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvFeedback.h"
#include "service/served/Auth_SrvLaunchDependencies.h"
#include "support/FeatureKeyValues.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using commandstest::Post;

// Run and the tests use the parsed document without a null check, so text must be valid JSON.
// Wrong parameters are tested with well-formed JSON of the wrong shape.
ZovJsonDocumentPtr Json(const char* text)
{
    return ZovVar::ParseJSONShared(text);
}

class EmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    // Reports that nothing was found and does not call the visitor, so this store supplies no
    // value for a key.
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

using commandstest::ServiceHost;

// Gives the remote feature key test a current daemon, whose layers the command changes and the
// test reads back.
class NamedDaemon : public ZovDaemon {
public:
    NamedDaemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return "ZovCloudHelper"; }
    bool GetSingleInstancePort(uint16_t&) override { return true; }
};

// An application whose patches go nowhere: the commands' effect is read from
// the patcher's first step, the owner's shown user data.
class AuthAppCommandsTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        ZovWorkspace::SetShared(mWorkspace);
        mDispatch->CreateContext(1, 1); // ZovContextLowP
        // The settings instance must exist before the service is built, since the context's
        // callback below returns it.
        mSettings = Auth_Settings::CreateInstance();
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        context.settings = [] { return Auth_Settings::Instance(); };
        // Signed out is the default here; the test of the signed-in case replaces the service with
        // one whose callback returns true.
        context.isSignedIn = [] { return false; };
        mHost->mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mApp = MakeApp("ORLEN", 5);
    }
    void TearDown() override
    {
        // Application and service go first, then the fixture's own reference to the settings, and
        // only then the singleton, so that the objects which can reach the settings are gone
        // before it is.
        mApp.reset();
        mHost->mService.reset();
        mSettings.reset();
        Auth_Settings::DeleteInstance();
        ZovWorkspace::SetShared(nullptr);
        zovtest::VirtualTimeFixture::TearDown();
    }
    std::shared_ptr<Auth_SrvCloudApp> MakeApp(const std::string& name, int64_t id)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(id, 0);
        app->SetName(name);
        app->SetUserDataPatcher(std::make_shared<Auth_UserDataPatcher>(
            *app, [](int64_t, const std::string&, std::function<void(Auth_Error)> answer) {
                // The answer is posted and not given inside the call, so the patcher meets the
                // same order of events as with a real request: the send returns first, the answer
                // follows.
                ZovDispatch::PostOnMain([answer] { answer(Auth_Error()); });
            }));
        return app;
    }
    // Runs the synchronous form; "" for success.
    static std::string Run(ZovSrv_Command& command, ZovSrv_Object* target, const char* params)
    {
        ZovJsonDocument result;
        const ZovJsonDocumentPtr parameters = Json(params);
        const char* key = command.Execute(target, *parameters, result);
        return key ? key : "";
    }
    // Lets the patcher's delay pass on the manual clock.
    void Settle()
    {
        // The delay is read from its key, so a changed default does not break the tests; the extra
        // 50 ms carry the clock past the due time.
        AdvanceBy(std::chrono::milliseconds(ConfigKey_5783600066267209975.Get() + 50));
    }
    void AddRunning(int32_t pid, const char* bundleId)
    {
        // The path is built from the bundle id, so "com.zovra.orlen" is listed at
        // "/Applications/com.zovra.orlen.app".
        mWorkspace->AddApp({pid, bundleId, std::string("/Applications/") + bundleId + ".app"});
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Settings> mSettings;
    std::shared_ptr<ServiceHost> mHost = std::make_shared<ServiceHost>();
    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    std::shared_ptr<Auth_SrvCloudApp> mApp;
};

TEST_F(AuthAppCommandsTest, AppLaunchedCountsLaunchesOnApplicationsOnly)
{
    Auth_AppLaunched command{mHost};
    struct Case {
        const char* before;
        const char* after;
    };
    // A counter that is missing or is no number starts again at 1; 41 goes to 42.
    for (const Case& c :
         {Case{"", R"({"launched":1})"}, Case{R"({"launched":41})", R"({"launched":42})"},
          Case{R"({"launched":"x"})", R"({"launched":1})"}}) {
        mApp->SetUserData(c.before);
        EXPECT_EQ(Run(command, mApp.get(), "{}"), "");
        // The user data is read only after the patcher's delay, so a launch counted in one case
        // cannot spill into the next.
        Settle();
        EXPECT_EQ(mApp->GetUserData(), c.after);
    }
    // A target that is no application is accepted and ignored, while no target at all is an error.
    ZovSrv_Folder other("all", "folder");
    EXPECT_EQ(Run(command, &other, "{}"), "");
    EXPECT_EQ(Run(command, nullptr, "{}"), "zovsrv.invalid_object");
}

TEST_F(AuthAppCommandsTest, OnboardingCompletedNeedsBothMembersAndRecordsTextOnly)
{
    Auth_AppOnboardingCompleted command{mHost};
    EXPECT_EQ(Run(command, mApp.get(), R"({"timestamp":"t"})"), "zovsrv.invalid_object");
    EXPECT_EQ(Run(command, mApp.get(), R"({"type":"zovfx"})"), "zovsrv.invalid_object");
    // The command asks only that both members are present. The number 5 passes that check but is
    // no text, so an empty timestamp is recorded for "other".
    EXPECT_EQ(Run(command, mApp.get(), R"({"type":"other","timestamp":5})"), "");
    Settle();
    EXPECT_EQ(mApp->GetUserData(), R"({"onboarding":{"other":{"timestamp":""}}})");
    // The second onboarding type is added beside the first; replacing the whole "onboarding"
    // object would lose "other".
    EXPECT_EQ(Run(command, mApp.get(), R"({"type":"zovfx","timestamp":"2026"})"), "");
    Settle();
    EXPECT_EQ(mApp->GetUserData(),
              R"({"onboarding":{"other":{"timestamp":""},"zovfx":{"timestamp":"2026"}}})");
}

TEST_F(AuthAppCommandsTest, LaunchAnswersForRunningMissingAndWrongTargets)
{
    Auth_Launch launch;
    ZovSrv_Folder other("all", "folder");
    auto answer = Post(launch, &other, Json("{}"));
    EXPECT_EQ(answer->key, "zovsrv.invalid_type");
    EXPECT_EQ(answer->ResultText(), "{}");

    // Not installed (the home has no bundle).
    EXPECT_EQ(Post(launch, mApp.get(), Json("{}"))->key, "auth.app_missing");

    // Running, and activation is not possible here.
    AddRunning(100, "com.zovra.orlen");
    // The fake now refuses to bring the running application to the front, so the command has to
    // answer with an error key.
    mWorkspace->mActivateAnswer = false;
    answer = Post(launch, mApp.get(), Json("{}"));
    EXPECT_EQ(answer->key, "auth.can_not_launch_orlen_is_running");
    // The same situation under another name gives the general key, which shows that the special
    // answer depends on the application's name.
    const auto play = MakeApp("ORLEN-Play", 6);
    AddRunning(101, "com.zovra.orlen-play");
    answer = Post(launch, play.get(), Json("{}"));
    EXPECT_EQ(answer->key, "auth.app_already_running");
    EXPECT_EQ(answer->ResultText(), "{}");
}

// The application object finds the running instance; the command alone
// decides which answer names the recording application, on the upper-cased
// name.
TEST_F(AuthAppCommandsTest, LaunchNamesTheRecordingApplicationWhateverItsCase)
{
    // Launch is fixed to the "already running" answer, so neither the workspace nor a bundle on
    // disk plays a part and just the choice of key is left to test.
    class RunningApp : public Auth_SrvCloudApp {
    public:
        using Auth_SrvCloudApp::Auth_SrvCloudApp;
        const char* Launch() override { return "auth.app_already_running"; }
    };
    Auth_Launch launch;
    struct Case {
        const char* name;
        const char* key;
    };
    // The last two names begin with the recording application's name but are not equal to it, so a
    // comparison by prefix would give them the wrong key.
    for (const Case& c : {Case{"ORLEN", "auth.can_not_launch_orlen_is_running"},
                          Case{"Orlen", "auth.can_not_launch_orlen_is_running"},
                          Case{"orlen", "auth.can_not_launch_orlen_is_running"},
                          Case{"ORLEN-Play", "auth.app_already_running"},
                          Case{"orlen2", "auth.app_already_running"}}) {
        SCOPED_TRACE(c.name);
        RunningApp app(9, 0);
        app.SetName(c.name);
        const auto answer = Post(launch, &app, Json("{}"));
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), "{}");
    }
}

TEST_F(AuthAppCommandsTest, TerminateAsksEveryProcessOfTheNameAndForcesOnlyOnTrue)
{
    Auth_Terminate terminate;
    // Process 200 survives a quit request, so it is still there for the second and third case.
    mWorkspace->mQuitEndsApp = false;
    AddRunning(200, "com.zovra.orlen");
    struct Case {
        const char* params;
        const char* call;
    };
    // The number 1 does not count as true: it leads to the gentle "terminate", and forcing needs a
    // real boolean.
    for (const Case& c : {Case{"{}", "terminate"}, Case{R"({"force_terminate":1})", "terminate"},
                          Case{R"({"force_terminate":true})", "force"}}) {
        SCOPED_TRACE(c.params);
        // The workspace keeps its calls across the cases, so the check is for exactly one more
        // than before.
        const size_t before = mWorkspace->Calls().size();
        const auto answer = Post(terminate, mApp.get(), Json(c.params));
        EXPECT_EQ(answer->key, "");
        EXPECT_EQ(answer->ResultText(), "{}");
        ASSERT_EQ(mWorkspace->Calls().size(), before + 1);
        EXPECT_EQ(mWorkspace->Calls().back().what, c.call);
        EXPECT_EQ(mWorkspace->Calls().back().pid, 200);
    }
    const auto unnamed = MakeApp("Zov_Labs", 7);
    // An application for which the command cannot do its work gives a different key than a target
    // of the wrong type, checked next.
    EXPECT_EQ(Post(terminate, unnamed.get(), Json("{}"))->key, "auth.command_failed");
    ZovSrv_Folder other("all", "folder");
    EXPECT_EQ(Post(terminate, &other, Json("{}"))->key, "zovsrv.invalid_type");
}

TEST_F(AuthAppCommandsTest, IsAppRunningPrefersTheBundleIdOverTheName)
{
    Auth_IsAppRunning command;
    AddRunning(300, "com.zovra.orlen");
    struct Case {
        const char* params;
        const char* key;
        const char* result;
    };
    // ORLEN is running throughout. In the second case the name alone would give true, but the
    // bundle id names another application and decides, so the answer is false. An empty id falls
    // back to the name, and with no name either the parameters are refused.
    for (const Case& c : {
             Case{R"({"name":"ORLEN"})", "", R"({"running":true})"},
             Case{R"({"name":"ORLEN","app_bundle_id":"com.zovra.assistant"})", "",
                  R"({"running":false})"},
             Case{R"({"name":"ORLEN","app_bundle_id":""})", "", R"({"running":true})"},
             Case{R"({"app_bundle_id":""})", "zovsrv.invalid_object", "null"},
             Case{R"({"name":"Nobody"})", "auth.name_was_not_identified", "null"},
             Case{"{}", "zovsrv.invalid_object", "null"},
         }) {
        SCOPED_TRACE(c.params);
        const auto answer = Post(command, nullptr, Json(c.params));
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
    }
}

TEST_F(AuthAppCommandsTest, GetAppVersionInfoReadsItsParametersLeniently)
{
    Auth_GetAppVersionInfo command{mHost};
    // Without the catalogue folder nothing is looked up.
    EXPECT_EQ(Post(command, nullptr, Json(R"({"app_id":5,"version":"2.0"})"))->key,
              "zovsrv.invalid_object");
    // Filled before it is handed over as the second folder; the first, which holds the user's own
    // applications, stays empty and is not needed for this lookup.
    const auto catalog = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName);
    const auto app = std::make_shared<Auth_SrvCloudApp>(5, 0);
    app->SetName("ORLEN");
    app->SetVersion("2.0");
    app->SetLatestVersionRecord(Json(R"({"id":77,"version":"2.0"})"));
    catalog->AddApp(app);
    mHost->mService->SetAppsFolders({}, catalog);
    struct Case {
        const char* params;
        const char* key;
        const char* result;
    };
    // Two kinds of refusal are told apart. Parameters that are missing or unusable, such as an
    // empty or numeric version or the id -3, give "invalid_object". Parameters that can be read
    // but match no record, such as version 9.9, give "invalid_value".
    for (const Case& c : {
             Case{R"({"app_id":5,"version":"2.0"})", "", R"({"id":77,"version":"2.0"})"},
             // The number 1 is no flag: the record is not completed remotely.
             Case{R"({"app_id":5,"version":"2.0","get_full_info":1})", "",
                  R"({"id":77,"version":"2.0"})"},
             // A text id reads as 0, which names no application.
             Case{R"({"app_id":"5","version":"2.0"})", "zovsrv.invalid_value", "null"},
             Case{R"({"app_id":5,"version":"9.9"})", "zovsrv.invalid_value", "null"},
             Case{R"({"app_id":5})", "zovsrv.invalid_object", "null"},
             Case{R"({"app_id":5,"version":""})", "zovsrv.invalid_object", "null"},
             Case{R"({"app_id":5,"version":2})", "zovsrv.invalid_object", "null"},
             Case{R"({"version":"2.0"})", "zovsrv.invalid_object", "null"},
             Case{R"({"app_id":-3,"version":"2.0"})", "zovsrv.invalid_object", "null"},
         }) {
        SCOPED_TRACE(c.params);
        const auto answer = Post(command, nullptr, Json(c.params));
        // The case stops here unless there was exactly one answer, since a callback that ran twice
        // or not at all would make the checks below meaningless.
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
    }
}

TEST_F(AuthAppCommandsTest, InstallLaunchDependenciesNeedsItsFolderAndAName)
{
    Auth_InstallLaunchDependencies command{mHost};
    Auth_SrvLaunchDependencies folder;
    ZovSrv_Folder other("auth", "folder");
    // These three refusals come before the feature key is set by the test, so they concern the
    // target and the name alone.
    EXPECT_EQ(Post(command, &other, Json(R"({"name":"ORLEN"})"))->key, "zovsrv.invalid_object");
    EXPECT_EQ(Post(command, &folder, Json(R"({"name":""})"))->key, "zovsrv.invalid_object");
    EXPECT_EQ(Post(command, &folder, Json(R"({"name":5})"))->key, "zovsrv.invalid_object");
    zovtest::FeatureKeyValues keys;
    {
        keys.Set("install_dependencies", false);
        // With the key off the command still succeeds and says so in its result. The text "no" for
        // "updates" is no boolean and does not make the command fail.
        const auto answer = Post(command, &folder, Json(R"({"name":"ORLEN","updates":"no"})"));
        EXPECT_EQ(answer->key, "");
        EXPECT_EQ(answer->ResultText(), R"({"enabled":false,"app":"ORLEN"})");
        EXPECT_TRUE(mLog.Contains("disabled (feature key install_dependencies)"));
    }
    // With the key on, the same name now has to be found in the catalogue. The service has no
    // folders here, so the lookup fails and the answer carries no result.
    keys.Set("install_dependencies", true);
    const auto unknown = Post(command, &folder, Json(R"({"name":"ORLEN","updates":false})"));
    EXPECT_EQ(unknown->key, "auth.invlalid_app");
    EXPECT_EQ(unknown->ResultText(), "null");
    EXPECT_TRUE(mLog.Contains("app 'ORLEN' not found in cloud catalog."));
    // The host outlives its service, so a command can still be called when the service is gone. It
    // must then answer with an error and not touch the missing service.
    mHost->mService.reset();
    EXPECT_EQ(Post(command, &folder, Json(R"({"name":"ORLEN"})"))->key, "zovsrv.invalid_object");
}

TEST_F(AuthAppCommandsTest, ShutdownAppsStopsIdsInOrderOffTheMainContextAndAnswersOnIt)
{
    Auth_ShutdownApps command;
    AddRunning(400, "com.zovra.console3");
    AddRunning(401, "com.zovra.zov_mixer_helper");
    // The one name "kelto-console" stands for two bundle ids, those of processes 400 and 401. The
    // unknown name is logged and skipped, because at least one other name was recognised.
    auto answer = Post(command, nullptr, Json(R"({"names":["kelto-console","Nobody"]})"));
    // The work is done on another context, so the main loop must run until the answer arrives;
    // after ten seconds the test fails instead of hanging.
    ASSERT_TRUE(RunMainUntil([&] { return answer->calls == 1; }, 10s));
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "[]");
    EXPECT_TRUE(answer->onMain);
    EXPECT_TRUE(mLog.Contains("bundle id was not found for app name Nobody"));
    const auto calls = mWorkspace->Calls();
    // At least two calls are required and not exactly two, so further calls after the first ones
    // do not break the test.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].pid, 400);
    EXPECT_EQ(calls[1].pid, 401);

    struct Case {
        const char* params;
        const char* key;
        const char* result;
    };
    // The result lists the ids that were refused, so "[]" means that none was. "ORLEN" is a known
    // name that is not running and therefore does not appear, while the number 7 shows up as "".
    // If no id comes out of the lists at all, the answer is "name_was_not_identified".
    for (const Case& c : {
             Case{"[]", "zovsrv.invalid_object", "null"},
             Case{"{}", "zovsrv.invalid_object", "null"},
             Case{R"({"names":["Nobody"]})", "auth.name_was_not_identified", "null"},
             Case{R"({"app_bundle_ids":[],"names":[]})", "auth.name_was_not_identified", "null"},
             // Not running counts as shut down; an id that is not one of the
             // catalogue's applications (a non-text id is empty) is refused.
             Case{R"({"app_bundle_ids":["com.zovra.gone",7],"names":["ORLEN"]})", "",
                  R"(["com.zovra.gone",""])"},
             Case{R"({"app_bundle_ids":["com.zovra.orlen-play"]})", "", "[]"},
         }) {
        SCOPED_TRACE(c.params);
        answer = Post(command, nullptr, Json(c.params));
        ASSERT_TRUE(RunMainUntil([&] { return answer->calls == 1; }, 10s));
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
    }
}

TEST_F(AuthAppCommandsTest, ShutdownAppsTakesAtMost256Ids)
{
    Auth_ShutdownApps command;
    AddRunning(400, "com.zovra.console3");
    // Builds a parameter object with one list of count entries, the first of them given.
    // list("names", 3, "x") gives {"names":["x","com.zovra.absent1","com.zovra.absent2"]}.
    auto list = [](const char* member, int count, const char* first) {
        std::string text = std::string("{\"") + member + "\":[\"" + first + "\"";
        for (int i = 1; i < count; ++i)
            text += ",\"com.zovra.absent" + std::to_string(i) + "\"";
        return text + "]}";
    };
    // Over the cap: refused before any id is looked at.
    for (const char* member : {"app_bundle_ids", "names"}) {
        SCOPED_TRACE(member);
        // 257 is one over the cap. The first entry is the id of a running application, so the
        // empty call list below shows that the refusal came before anything was stopped. Names are
        // counted as given, before they are turned into ids.
        const auto refused =
            Post(command, nullptr, Json(list(member, 257, "com.zovra.console3").c_str()));
        ASSERT_TRUE(RunMainUntil([&] { return refused->calls == 1; }, 10s));
        EXPECT_EQ(refused->key, "zovsrv.invalid_value");
        EXPECT_TRUE(mWorkspace->Calls().empty());
    }
    // A list far over the cap gets the same answer as one that is over by a single entry.
    const auto huge = Post(command, nullptr, Json(list("app_bundle_ids", 20000, "x").c_str()));
    ASSERT_TRUE(RunMainUntil([&] { return huge->calls == 1; }, 10s));
    EXPECT_EQ(huge->key, "zovsrv.invalid_value");

    // At the cap: the running one is stopped; the others are no application
    // of the catalogue, so they are refused by name.
    const auto answer =
        Post(command, nullptr, Json(list("app_bundle_ids", 256, "com.zovra.console3").c_str()));
    ASSERT_TRUE(RunMainUntil([&] { return answer->calls == 1; }, 10s));
    EXPECT_EQ(answer->key, "");
    // The expected answer names absent1 to absent255: 256 ids were sent and one of them belongs to
    // the catalogue. They are expected in the order in which they were sent.
    std::string refusedIds = "[";
    for (int i = 1; i < 256; ++i)
        refusedIds +=
            std::string(i > 1 ? "," : "") + "\"com.zovra.absent" + std::to_string(i) + "\"";
    EXPECT_EQ(answer->ResultText(), refusedIds + "]");
    const auto calls = mWorkspace->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].pid, 400);
}

TEST_F(AuthAppCommandsTest, TheListOnlyKeyAnswersEveryIdAndTouchesNoApplication)
{
    // The key holds for this scope only, so the tests that really stop applications are not
    // affected.
    zovtest::ScopedKeyValue listOnly(ConfigKey_15613204447593694338, true);
    Auth_ShutdownApps command;
    AddRunning(400, "com.zovra.console3");
    AddRunning(402, "com.zovra.orlen");
    // Answered on the spot: nothing is handed to the low-priority context.
    const auto answer =
        Post(command, nullptr, Json(R"({"names":["kelto-console","Nobody","ORLEN"]})"));
    // The main loop has not been run since the call, so an answer that came from another context
    // could not have arrived yet.
    ASSERT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->key, "");
    // The first name expands to two ids, of which the second is not running but is listed all the
    // same. "Nobody" has no id and leaves no entry.
    EXPECT_EQ(answer->ResultText(),
              R"(["com.zovra.console3","com.zovra.zov_mixer_helper","com.zovra.orlen"])");
    const auto ids = Post(command, nullptr, Json(R"({"app_bundle_ids":["com.zovra.orlen",3]})"));
    EXPECT_EQ(ids->ResultText(), R"(["com.zovra.orlen",""])");
    // The low-priority context runs its work in order on one thread: once a
    // marker posted there now has reached the main context, anything the
    // commands had handed to it has run too.
    std::atomic<bool> flushed{false};
    ZovDispatch::PostOnLow([&flushed] { ZovDispatch::PostOnMain([&flushed] { flushed = true; }); });
    ASSERT_TRUE(RunMainUntil([&flushed] { return flushed.load(); }, 10s));
    EXPECT_TRUE(mWorkspace->Calls().empty());
    // Besides the empty call list, the application must still be running, so nothing ended it by
    // another way.
    EXPECT_EQ(mWorkspace->RunningApplications("com.zovra.orlen").size(), 1u);
}

TEST_F(AuthAppCommandsTest, QuitNeedsTheHostsHandlerAndRunsItLater)
{
    Auth_Quit quit;
    // The handler is shared by the whole process, so it is cleared first; one left behind by other
    // code would hide the "not_implemented" answer.
    Auth_HostQuit::SetHandler(nullptr);
    EXPECT_EQ(Run(quit, nullptr, "{}"), "zovsrv.not_implemented");
    bool quitted = false;
    Auth_HostQuit::SetHandler([&quitted] { quitted = true; });
    EXPECT_EQ(Run(quit, nullptr, "{}"), "");
    // The handler must not run inside the command, so that the caller gets its answer before the
    // host begins to quit.
    EXPECT_FALSE(quitted);
    EXPECT_TRUE(AdvanceUntil([&] { return quitted; }));
    // The handler holds a reference to the local variable quitted and must be removed before the
    // test returns.
    Auth_HostQuit::SetHandler(nullptr);

    Auth_LaunchMixerServer mixer;
    // An object without the members this command needs is refused at once, so nothing is launched
    // by the test.
    EXPECT_EQ(Post(mixer, nullptr, Json(R"({"x":1})"))->key, "zovsrv.invalid_object");
}

TEST_F(AuthAppCommandsTest, SettingsCommandsCheckTheirParameters)
{
    Auth_SetProductAnalytics analytics{mHost};
    // The text "true" and the number 1 are not taken for a boolean, so a careless caller cannot
    // change this choice by accident.
    for (const char* bad : {R"({"enabled":"true"})", "{}", "[]", R"({"enabled":1})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run(analytics, nullptr, bad), "zovsrv.invalid_value");
    }
    // Checked before the valid call below, which does write this line: the refused calls must
    // leave no trace of a change.
    EXPECT_FALSE(mLog.Contains("product analytics enabled"));
    EXPECT_EQ(Run(analytics, nullptr, R"({"enabled":false})"), "");
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
    EXPECT_TRUE(mLog.Contains("Execute: product analytics enabled 'false'"));
    // Signed out, the machine's file keeps the choice.
    std::ifstream file(mSettings->GetSettingsPath());
    // The file is read back from disk and parsed, because the getter alone would also pass if the
    // choice were held just in memory.
    const ZovJsonDocumentPtr stored = ZovVar::ParseJSONShared(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(stored && stored->IsObject()) << mSettings->GetSettingsPath();
    EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(*stored, "product_analytics")), "false");

    Auth_NksSupport nks{mHost};
    // Unlike "enabled" above, "nks_support" accepts the number 1. Leaving the member out is still
    // an error.
    EXPECT_EQ(Run(nks, nullptr, R"({"nks_support":1})"), "");
    EXPECT_EQ(Run(nks, nullptr, "{}"), "zovsrv.invalid_object");
}

// Signed in, the choice goes to the account: a PATCH of the desktop
// application's entry carrying "product-analytics"; the machine keeps it too.
TEST_F(AuthAppCommandsTest, SignedInTheProductAnalyticsChoicePatchesTheAccount)
{
    Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
    context.settings = [] { return Auth_Settings::Instance(); };
    context.isSignedIn = [] { return true; };
    // Takes the place of the signed-out service built in SetUp; the command reaches it through the
    // host, so it must be in place before the command runs.
    mHost->mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    const auto userApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName);
    const auto vadazid = std::make_shared<Auth_SrvCloudApp>(12, 0);
    vadazid->SetName("Zov_Vadazid");
    // The request has to carry this id, 3131, and not the application's own id 12; the two differ
    // so that a mix-up shows.
    vadazid->SetUserAppID(3131);
    vadazid->SetUserData(R"({"launched":4})");
    struct Sent {
        int64_t id;
        std::string body;
    };
    std::vector<Sent> sent;
    vadazid->SetUserDataPatcher(std::make_shared<Auth_UserDataPatcher>(
        *vadazid,
        [&sent](int64_t id, const std::string& body, std::function<void(Auth_Error)> answer) {
            // The request is recorded and then answered with success on the main context, so the
            // test can check both its target and its exact body.
            sent.push_back({id, body});
            ZovDispatch::PostOnMain([answer] { answer(Auth_Error()); });
        }));
    userApps->AddApp(vadazid);
    mHost->mService->SetAppsFolders(userApps, {});

    Auth_SetProductAnalytics analytics{mHost};
    EXPECT_EQ(Run(analytics, nullptr, R"({"enabled":false})"), "");
    // The local choice is stored at once, while the request to the account waits for the patcher's
    // delay.
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
    EXPECT_TRUE(sent.empty()); // not before the patcher's delay
    Settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 3131);
    // "user_data" is JSON written as a text inside the JSON body, hence the escaped quotes. The
    // existing "launched" member is sent along, since the text replaces the stored one as a whole.
    EXPECT_EQ(sent[0].body, R"({"user_data":"{\"launched\":4,\"product-analytics\":false}"})");
    EXPECT_EQ(vadazid->GetUserData(), R"({"launched":4,"product-analytics":false})");
    // The same choice again changes nothing in the account.
    EXPECT_EQ(Run(analytics, nullptr, R"({"enabled":false})"), "");
    // Time passes as before, so a second request would have been sent by now if the unchanged
    // value had caused one.
    Settle();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(AuthAppCommandsTest, RemoteFeatureKeysReplaceTheLayerAsAWhole)
{
    const auto daemon = std::make_shared<NamedDaemon>();
    ZovDaemon::SetCurrent(daemon);
    // Reads the layer afresh at each call, so the checks see what the latest command left there.
    const auto remote = [&daemon] {
        return ZovVar::ToJSONString(
            *daemon->GetFeatureKeyLayers()->GetLayer(ZovFeatureKeyLayers::eLayer_Remote));
    };
    Auth_SetRemoteFeatureKeys command;
    // Confirms the default first; without it, the false read after the command would prove
    // nothing.
    EXPECT_TRUE(ConfigKey_AllowTarvikEngine.Get());
    // Of the three keys one is accepted. The unknown name and the all-digit name are left out and
    // logged, yet the command succeeds, so one bad entry does not cost the good ones.
    EXPECT_EQ(Run(command, nullptr,
                  R"({"feature_keys":{"allow_tarvik_engine":false,)"
                  R"("no_such_key":1,"5783600066267209975":5}})"),
              "");
    EXPECT_EQ(remote(), R"({"allow_tarvik_engine":false})");
    // The next read of the key already sees the new layer.
    EXPECT_FALSE(ConfigKey_AllowTarvikEngine.Get());
    EXPECT_TRUE(mLog.Contains("skipped remote feature key 'no_such_key'"));
    EXPECT_TRUE(mLog.Contains("skipped remote feature key '5783600066267209975'"));
    // An array keeps the layer.
    EXPECT_EQ(Run(command, nullptr, R"({"feature_keys":[1]})"), "zovsrv.invalid_object");
    EXPECT_EQ(remote(), R"({"allow_tarvik_engine":false})");
    // A second call replaces the whole layer; {} clears it.
    EXPECT_EQ(Run(command, nullptr, R"({"feature_keys":{"enable_buffer_selection":false}})"), "");
    EXPECT_EQ(remote(), R"({"enable_buffer_selection":false})");
    // The first key is missing from the second call, so its value from the first call must be
    // gone; merging the two calls would leave it false.
    EXPECT_TRUE(ConfigKey_AllowTarvikEngine.Get()); // back to its default
    EXPECT_FALSE(ConfigKey_EnableBufferSelection.Get());
    EXPECT_EQ(Run(command, nullptr, R"({"feature_keys":{}})"), "");
    EXPECT_EQ(remote(), "{}");
    // The daemon is taken away before the cache is cleared, so the next read of a key can find
    // neither the daemon's layers nor a value remembered from them. Without a current daemon the
    // command has nothing to change and refuses.
    ZovDaemon::SetCurrent(nullptr);
    ZovFeatureKeys::ClearValueCache();
    EXPECT_EQ(Run(command, nullptr, R"({"feature_keys":{}})"), "zovsrv.invalid_object");
}

TEST_F(AuthAppCommandsTest, FeedbackItemsKeepTheirPayloadsAndABadIdRemovesNothing)
{
    auto feedbacks = std::make_shared<Auth_SrvFeedbacks>();
    Auth_CreateFeedback create;
    Auth_RemoveFeedback remove;
    EXPECT_EQ(Run(create, feedbacks.get(), R"({"payload":{"a":1,"b":[1,2]}})"), "");
    EXPECT_EQ(Run(create, feedbacks.get(), "{}"), "");
    // The target must be the feedback folder; an application is refused although the parameters
    // are fine.
    EXPECT_EQ(Run(create, mApp.get(), "{}"), "zovsrv.invalid_object");
    const auto children = feedbacks->GetChildren();
    ASSERT_EQ(children.size(), 2u);
    // The expected text is made with the same function and arguments as the payload's own form, so
    // the test does not depend on how the spacing is written out by hand.
    EXPECT_EQ(dynamic_cast<Auth_SrvFeedback&>(*children[0]).GetPayload(),
              ZovVar::ToJSONString(*Json(R"({"a":1,"b":[1,2]})"), true));
    EXPECT_EQ(dynamic_cast<Auth_SrvFeedback&>(*children[1]).GetPayload(), "");

    // An id that cannot be read still counts as success but removes nothing, whereas a missing id
    // is an error. The count of 2 is checked after both.
    EXPECT_EQ(Run(remove, feedbacks.get(), R"({"id":"not-a-uid"})"), "");
    EXPECT_EQ(Run(remove, feedbacks.get(), "{}"), "zovsrv.invalid_object");
    EXPECT_EQ(feedbacks->GetChildren().size(), 2u);
    // An item's name serves as its id, so this is the value a client would pass back to remove it.
    const std::string id = children[0]->GetName();
    EXPECT_EQ(Run(remove, feedbacks.get(), (R"({"id":")" + id + R"("})").c_str()), "");
    EXPECT_EQ(feedbacks->GetChildren().size(), 1u);
}

TEST_F(AuthAppCommandsTest, TestHooksAnswerAtOnceForBadInput)
{
    Auth_SimulateZOVCHHang hang;
    // None of these is a usable whole number of seconds: zero, a negative, a fraction, a text, and
    // 2^32, which would become 0 if it were cut to 32 bits.
    for (const char* params : {R"({"time":0})", R"({"time":-5})", R"({"time":2.5})",
                               R"({"time":"x"})", R"({"time":4294967296})"}) {
        SCOPED_TRACE(params);
        // Real time is measured on purpose: a hang blocks the thread, and the manual clock would
        // not show it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(hang, nullptr, params), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    Auth_TestInstall install{mHost};
    // A volume without a path is not enough. The log line shows the path as empty, so the
    // parameters were read before the refusal.
    auto answer = Post(install, nullptr, Json(R"({"volume":"/Volumes/X"})"));
    EXPECT_EQ(answer->key, "zovsrv.invalid_value");
    EXPECT_TRUE(mLog.Contains("Auth_TestInstall: path: '', vol: '/Volumes/X'"));
    // No helper-tool client: answered as for a lost connection to the tool.
    answer = Post(install, nullptr, Json(R"({"path":"/tmp/p.pkg"})"));
    // Runs what is already due without letting time pass, which is enough for the answer to
    // arrive.
    AdvanceBy(0ms);
    EXPECT_EQ(answer->key, "zovsrv.filesystem_error");
    EXPECT_EQ(answer->ResultText(), R"({"error":-1,"message":"no_connection"})");
}

TEST_F(AuthAppCommandsTest, TestInstallRunsThePackageThroughTheHelperClient)
{
    const auto fake = std::make_shared<zovtest::HelperToolClientFake>();
    fake->When({"install", 0, "", {0.0f, 50.0f}, false, {}, 1});
    // The fake must be in place before the instance is created, because the client made in the
    // next step is the one the command works with.
    zovtest::HelperToolClientFake::Use(fake);
    HelperToolClient::CreateInstance();
    mHost->mHelperTool = HelperToolClient::Instance();
    Auth_TestInstall install{mHost};
    auto answer = Post(install, nullptr, Json(R"({"path":"/tmp/p.pkg","volume":"/"})"));
    AdvanceBy(0ms);
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->key, "");
    // The result carries an error number and a message even on success, here 0 and an empty text.
    EXPECT_EQ(answer->ResultText(), R"({"error":0,"message":""})");
    ASSERT_EQ(fake->Requests().size(), 1u);
    // The helper gets the path first and the volume second; swapped, they would still be two valid
    // texts, so the order is checked.
    EXPECT_EQ(fake->Requests()[0].mArgs, (std::vector<std::string>{"/tmp/p.pkg", "/"}));

    // From here on the fake reports a failed install, and the command must turn that into an error
    // key instead of passing it off as success.
    fake->When({"install", 1, "installer failed"});
    answer = Post(install, nullptr, Json(R"({"path":"/tmp/q.pkg"})"));
    AdvanceBy(0ms);
    EXPECT_EQ(answer->key, "zovsrv.filesystem_error");
    // The host's reference goes first, then the singleton, then the factory that supplied the
    // fake, so later tests do not get this client by mistake.
    mHost->mHelperTool.reset();
    HelperToolClient::DeleteInstance();
    HelperToolClient::SetFactory({});
}

TEST_F(AuthAppCommandsTest, TestHooksAreLeftOutOfTheTreeOutsideTestMode)
{
    Auth_RegisterAppCommands(mHost);
    // The mode is shared by the whole process, so it is remembered here and put back after the
    // loop.
    const bool wasTestMode = ZovDaemon::IsTestMode();
    for (const bool testMode : {false, true}) {
        // The mode must be set before the commands are attached, since that is when it decides
        // what goes into the folder.
        ZovDaemon::SetTestMode(testMode);
        // A new folder for each pass keeps the commands of one mode from being seen in the other.
        ZovSrv_Folder auth("auth", "folder");
        Auth_ServiceCommands::AttachAll(auth, "/auth");
        std::vector<std::string> names;
        for (const auto& [name, command] : auth.GetCommands())
            names.push_back(name);
        const auto has = [&names](const char* name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        EXPECT_EQ(has("simulate_zovch_hang"), testMode);
        EXPECT_EQ(has("test_install"), testMode);
        // An ordinary command is present in both modes. This shows that attaching worked, so the
        // missing test hooks are not just the sign of an empty folder.
        EXPECT_TRUE(has("shutdown_apps"));
    }
    ZovDaemon::SetTestMode(wasTestMode);
}

} // namespace
