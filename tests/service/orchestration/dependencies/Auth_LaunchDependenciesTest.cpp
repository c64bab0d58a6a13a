// The launch folder and its per-application runs against a scripted host, in
// virtual time: the asks' answers and the objects they make, what a run
// counts and weighs, when it settles (a completion, or a settle tick that
// finds a plug-in gone from the queue), the background after the
// foreground, asks made while installing, and runs replaced or destroyed.

#include "app/AuthApp_ServiceRooms.h"
#include "service/orchestration/Auth_AppLaunchDependenciesFactory.h"
#include "service/orchestration/Auth_SrvAppLaunchDependencies.h"

#include "ScriptedDependencyHost.h"
#include "foundation/ZovVar.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvLaunchDependencies.h"
#include "service/served/PluginFormatPrefs.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Launch = Auth_SrvAppLaunchDependencies;
using depstest::ScriptedHost;

ZovJsonDocument JsonLaunchDependencies(const std::string& text)
{
    ZovJsonDocument document;
    document.Parse(text.c_str());
    return document;
}

// Takes the bare members of the inner object, without its braces, so a test writes just the lists
// it cares about. An empty string gives {"install_dependencies": {}}, an application that declares
// nothing.
std::string RecordLaunchDependencies(const std::string& members)
{
    return R"({"install_dependencies": {)" + members + "}}";
}

// What an ask answered.
struct Answer {
    // Needed beside the other two fields: an ask that was never answered and one answered with no
    // key and no document both leave key empty and result "null", and the count tells them apart.
    // It also shows a second answer.
    int calls = 0;
    std::string key;
    std::string result = "null";
};

// Drives the folder the way the service does, with the host, the catalogue and the clock under the
// test's control. The folder fetches mFactory through a lambda at the time it needs it, so a test
// may replace or clear the factory after SetUp and the next ask sees the change.
class LaunchDependenciesTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the service below is built from its dispatch and its clock.
        zovtest::VirtualTimeFixture::SetUp();
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        // One catalogue fills both places, so an application added to mCatalog is found whichever
        // of the two is searched.
        mService->SetAppsFolders(mCatalog, mCatalog);
        // The aliasing constructor: the pointer leads to the folders inside the service but shares
        // ownership of the whole service. While mFolders lives, resetting mService alone does not
        // destroy the service.
        mFolders = std::shared_ptr<Auth_ServedFolders>(mService, &mService->ServedFolders());
        mFactory = std::make_shared<Auth_AppLaunchDependenciesFactory>(Links());
        mFolder = std::make_shared<Auth_SrvLaunchDependencies>([this] { return mFactory; });
        mKeyValues.Set("install_dependencies", true);
    }
    void TearDown() override
    {
        // Users go before what they use. mFolders has to be dropped as well as mService for the
        // service to end here, and all of it ends before the base takes down the virtual time it
        // runs in.
        mFolder.reset();
        mFactory.reset();
        mFolders.reset();
        mService.reset();
        // This mode is static state that outlives the fixture. One test turns it on, and without
        // the reset later tests would see "orlen_private_helper":true in their answers.
        PluginFormatPrefs::SetPrivateHelperMode(false);
        zovtest::VirtualTimeFixture::TearDown();
    }

    // The settle interval is left out, so runs made from these links tick at the default,
    // Launch::kSettleInterval.
    Launch::Links Links() { return {.dependencies = mDeps, .host = mHost, .dispatch = mDispatch}; }
    // The application in the catalogue, declaring the record's members.
    std::shared_ptr<depstest::ScriptedApp> AddApp(const std::string& name,
                                                  const std::string& members)
    {
        // The application is registered twice: with the host, which answers GetCatalogApp, and in
        // mCatalog, which the service searches. One that is merely a dependency of another needs
        // the host alone. The returned pointer lets a test change the record between two asks.
        auto app = mHost->AddApp(name);
        app->SetAppData(JsonLaunchDependencies(RecordLaunchDependencies(members)));
        mCatalog->AddApp(app);
        return app;
    }
    std::shared_ptr<Answer> Ask(const std::string& name, bool updates = true)
    {
        // The completion shares ownership of the answer, so one that is called late, after the
        // test has let go of its pointer, still writes to live memory.
        auto answer = std::make_shared<Answer>();
        mFolder->ResolveIfEnabled(
            mFolders, name,
            ZovSrv_MakeCompletion([answer](const char* key, const ZovJsonDocumentPtr& result) {
                ++answer->calls;
                answer->key = key ? key : "";
                answer->result = result ? ZovVar::ToJSONString(*result) : "null";
            }),
            updates);
        return answer;
    }
    std::shared_ptr<Launch> Object(const std::string& name)
    {
        // GetOrCreateApp makes the object when there is none, so a test that checks whether an ask
        // created one must look at GetNumEntries before it calls this. The cast gives null for an
        // object of another type.
        return std::dynamic_pointer_cast<Launch>(mFolder->GetOrCreateApp(name));
    }
    std::string Read(const std::shared_ptr<Launch>& object, const std::string& property)
    {
        // The value comes back as JSON text, so strings keep their quotes ("\"ORLEN\"") and a
        // double shows its point ("0.0"). "(none)" is not valid JSON and cannot be mistaken for a
        // property's value.
        ZovJsonDocument value;
        if (!object->GetPropertyValue(property, value, value.GetAllocator()))
            return "(none)";
        return ZovVar::ToJSONString(value);
    }
    // The queued ids in call order.
    Strings Saved() const
    {
        // The host records a request before it refuses or queues it, and dropping an item from the
        // queue does not remove its record. This is therefore the history of requests, not the
        // present queue.
        Strings ids;
        for (const auto& request : mHost->mSaved)
            ids.push_back(request.pluginID);
        return ids;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::FeatureKeyValues mKeyValues;
    servedtest::EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudAppsFolder> mCatalog = std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<Auth_ServedFolders> mFolders;
    std::shared_ptr<ScriptedHost> mHost = std::make_shared<ScriptedHost>();
    // Members are initialised in the order they are declared, so this has to stay below mHost,
    // from which it is built.
    std::shared_ptr<Auth_InstallDependencies> mDeps =
        std::make_shared<Auth_InstallDependencies>(mHost);
    std::shared_ptr<Auth_AppLaunchDependenciesFactory> mFactory;
    std::shared_ptr<Auth_SrvLaunchDependencies> mFolder;
};

// Each row removes one precondition and expects a single answer before Ask returns, with no object
// left in the folder. A closed gate is a normal answer with "enabled":false and no key; the other
// rows answer with a key and no document.
TEST_F(LaunchDependenciesTest, AsksThatMakeNoObjectAreAnsweredAtOnce)
{
    AddApp("ORLEN", R"("launch_plugins": [{"name": "p"}])");
    struct Case {
        const char* name;
        const char* app;
        bool gate;
        bool folders;
        bool factory;
        const char* key;
        const char* result;
        // Null where the row expects no particular log line.
        const char* line;
    };
    const Case cases[] = {
        {"gate_off", "ORLEN", false, true, true, "", R"({"enabled":false,"app":"ORLEN"})",
         "Auth_SrvLaunchDependencies: disabled (feature key install_dependencies) — 'ORLEN' not "
         "resolved."},
        {"unknown_app", "Nobody", true, true, true, "auth.invlalid_app", "null",
         "Auth_SrvLaunchDependencies: app 'Nobody' not found in cloud catalog."},
        {"no_service", "ORLEN", true, false, true, "zovsrv.invalid_object", "null", nullptr},
        {"no_room", "ORLEN", true, true, false, "zovsrv.invalid_object", "null", nullptr},
    };
    // Kept so that a row that clears the factory can put it back for the next one; mFolders is
    // saved in the same way inside the loop.
    const auto factory = mFactory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mKeyValues.Set("install_dependencies", c.gate);
        const auto folders = mFolders;
        if (!c.folders)
            mFolders.reset();
        if (!c.factory)
            mFactory.reset();
        const auto answer = Ask(c.app);
        mFolders = folders;
        mFactory = factory;
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->result, c.result);
        EXPECT_EQ(mFolder->GetNumEntries(), 0u);
        EXPECT_EQ(mFolder->GetNumChildren(), 0);
        if (c.line) {
            EXPECT_TRUE(mLog.Contains(c.line));
        }
    }
    // The log gathers lines over all the rows, so the severities can be checked once after the
    // loop.
    EXPECT_EQ(mLog.SeverityOf("disabled (feature key"), eZovLog_Severity_Info);
    EXPECT_EQ(mLog.SeverityOf("app 'Nobody' not found"), eZovLog_Severity_Warn);
    EXPECT_TRUE(mHost->mSaved.empty());
}

TEST_F(LaunchDependenciesTest, TheFirstAskMakesTheAppsObjectAndAnswersItsSummary)
{
    // Five foreground entries are declared but two count: the second "big" is a duplicate,
    // "current" is installed and "missing" is not in the catalogue. The total is 100 + 50 for
    // "big" plus 1 for "empty", whose size of zero still weighs one: 151.
    mHost->AddPlugin("big", true, "1.0", 7, 100, 50);
    mHost->AddPlugin("empty", true, "1.0", 7, 0, 0);
    mHost->AddPlugin("current");
    mHost->mInstalled.insert("current");
    AddApp("ORLEN", R"("launch_plugins": [{"name": "big"}, {"name": "empty"}, {"name": "big"},
                        {"name": "current"}, {"name": "missing"},
                        {"name": "later", "background": true}],
                       "plugins": [{"plugin_id": "not_for_launch"}])");
    const auto answer = Ask("ORLEN");
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->result,
              R"({"enabled":true,"state":"installing","app":"ORLEN","foreground_count":2,)"
              R"("background_count":1,"total_size":151,"orlen_private_helper":false})");
    EXPECT_EQ(Saved(), (Strings{"big", "empty"})) << "a duplicate is queued once";
    // Checked before Object is called, since that call would itself create a missing entry.
    ASSERT_EQ(mFolder->GetNumEntries(), 1u);
    const auto object = Object("ORLEN");
    ASSERT_TRUE(object);
    EXPECT_EQ(mFolder->FindChild("ORLEN"), object.get());
    EXPECT_EQ(object->GetType(), "app_launch_dependencies");
    std::vector<std::string> names;
    object->GetPropertyNames(names);
    // The last six names are compared, whatever properties come before them. With fewer than six,
    // names.end() - 6 would point outside the vector, so the test has to stop here.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(Strings(names.end() - 6, names.end()),
              (Strings{"state", "app", "percent_complete", "total_size", "foreground_count",
                       "background_count"}));
    for (const std::string& name : Strings(names.end() - 6, names.end()))
        EXPECT_TRUE(object->IsPropertyReadOnly(name)) << name;
    EXPECT_EQ(Read(object, "state"), "\"installing\"");
    EXPECT_EQ(Read(object, "app"), "\"ORLEN\"");
    EXPECT_EQ(Read(object, "total_size"), "151");
    EXPECT_EQ(object->GetRunState()->pending, (std::set<std::string>{"big", "empty"}));
    EXPECT_TRUE(object->IsSettleTimerRunning());
    // The log counts entries as declared, before duplicates, installed and unknown plug-ins are
    // left out, hence 5 here against a foreground_count of 2.
    EXPECT_TRUE(mLog.Contains("Auth_SrvLaunchDependencies: 'ORLEN' declares 5 foreground "
                              "plugin(s), 0 foreground app(s), 1 background entry (the plugin "
                              "format pref)."));
    // Each queued plug-in reports to the run's aggregator.
    for (const char* id : {"big", "empty"})
        EXPECT_TRUE(mHost->mQueue.at(id)->HasDependencyAggregator()) << id;

    // A second app gets its own object; the private helper shows in the answer.
    PluginFormatPrefs::SetPrivateHelperMode(true);
    // With nothing declared there is nothing to wait for, so the run is "done" already in its
    // first answer.
    AddApp("Other", "");
    EXPECT_EQ(Ask("Other")->result,
              R"({"enabled":true,"state":"done","app":"Other","foreground_count":0,)"
              R"("background_count":0,"total_size":0,"orlen_private_helper":true})");
    EXPECT_EQ(mFolder->GetNumEntries(), 2u);
    EXPECT_TRUE(mLog.Contains("(ORLEN's private helper, no wrappers)."));
}

// The plug-ins stay in the scripted queue throughout, so the percentage moves through their
// reported progress and not through the run settling. Each weighs its size, 300 against 100.
TEST_F(LaunchDependenciesTest, ThePercentFollowsTheWeightedProgressRoundedAndNeverLower)
{
    mHost->AddPlugin("big", true, "1.0", 7, 300, 0);
    mHost->AddPlugin("small", true, "1.0", 7, 100, 0);
    AddApp("ORLEN", R"("launch_plugins": [{"name": "big"}, {"name": "small"}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    const auto object = Object("ORLEN");
    EXPECT_EQ(Read(object, "percent_complete"), "0.0");
    struct Step {
        const char* id;
        double progress;
        double percent; // after the smoothing has caught up
    };
    const Step steps[] = {
        {"big", 50, 38},    // 300 * 50 / 400 = 37.5, away from zero
        {"small", 100, 63}, // (15000 + 10000) / 400 = 62.5
        {"big", 10, 63},    // a lower value never lowers the count
        {"big", 100, 100},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.id) + " " + std::to_string(step.progress));
        mHost->mQueue.at(step.id)->SetAggregatorProgress(step.progress);
        // The published percentage approaches its target smoothly, so virtual time has to pass
        // before the value can be compared exactly.
        AdvanceBy(3s);
        EXPECT_EQ(object->GetPercentComplete(), step.percent);
    }
}

TEST_F(LaunchDependenciesTest, SetPercentCompleteRoundsHalfAwayFromZeroAndPublishesChanges)
{
    const auto object = Launch::Create("ORLEN", Links());
    // The halves tell this rounding from its neighbours: rounding to even would make 0.5 into 0
    // and 2.5 into 2, and adding a half and flooring would make -0.5 into 0 instead of -1.
    const std::pair<double, double> cases[] = {{0.4, 0},    {0.5, 1},   {49.5, 50}, {50.49, 50},
                                               {99.5, 100}, {-0.5, -1}, {2.5, 3}};
    for (const auto& [given, expected] : cases) {
        object->SetPercentComplete(given);
        EXPECT_EQ(object->GetPercentComplete(), expected) << given;
    }
}

// A completion arrives on a thread of its own but takes effect on the main context: the pending
// set is unchanged until AdvanceBy(0ms) lets the posted work run. The background entry must wait
// for both foreground plug-ins.
TEST_F(LaunchDependenciesTest, CompletionsOnAWorkerThreadSettleTheRunAndQueueTheBackground)
{
    for (const char* id : {"a", "b", "later"})
        mHost->AddPlugin(id);
    AddApp("ORLEN", R"("launch_plugins": [{"name": "a"}, {"name": "b"},
                                          {"name": "later", "background": true}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    const auto object = Object("ORLEN");
    EXPECT_EQ(Saved(), (Strings{"a", "b"}));

    mHost->CompleteOnWorker("a", nullptr);
    EXPECT_EQ(object->GetRunState()->pending.size(), 2u) << "posted to the main context";
    AdvanceBy(0ms);
    EXPECT_TRUE(mLog.Contains("launch plugin 'a' of 'ORLEN' installed; 1 still pending."));
    EXPECT_EQ(object->GetLaunchState(), Launch::eInstalling);
    // "a" has already left the pending set. If this repeat were counted, the run would settle
    // while "b" is still waiting; the log count of 1 below shows it is ignored.
    mHost->CompleteOnWorker("a", nullptr); // again: no longer pending
    // A failed install also leaves the pending set, so one bad plug-in cannot hold back the
    // background.
    mHost->CompleteOnWorker("b", "auth.remote_data_error");
    AdvanceBy(0ms);
    EXPECT_TRUE(mLog.Contains("launch plugin 'b' of 'ORLEN' did not install "
                              "(auth.remote_data_error); 0 still pending."));
    EXPECT_EQ(mLog.Count("launch plugin 'a' of 'ORLEN' installed"), 1);
    EXPECT_EQ(object->GetLaunchState(), Launch::eDone);
    EXPECT_FALSE(object->IsSettleTimerRunning());
    EXPECT_EQ(Saved(), (Strings{"a", "b", "later"}));
    EXPECT_TRUE(mLog.Contains("foreground of 'ORLEN' settled, queueing 1 background entry."));
    // The counts stay with the finished run.
    EXPECT_EQ(Read(object, "foreground_count"), "2");
    EXPECT_EQ(Read(object, "background_count"), "1");
    // Time enough to show that a finished run does not queue its background a second time.
    AdvanceBy(1min);
    EXPECT_EQ(Saved().size(), 3u);
}

TEST_F(LaunchDependenciesTest, AllCurrentIsDoneAtOnceWithTheBackgroundQueuedInTheSameCall)
{
    mHost->AddPlugin("current");
    mHost->mInstalled.insert("current");
    mHost->AddPlugin("later");
    AddApp("ORLEN", R"("launch_plugins": [{"name": "current"},
                                          {"name": "later", "background": true}])");
    // "later" is already queued when this returns. The total stays 0 although a plug-in of size
    // zero weighs 1 when it is counted, which shows that background entries are not weighed.
    const auto answer = Ask("ORLEN");
    EXPECT_EQ(answer->result,
              R"({"enabled":true,"state":"done","app":"ORLEN","foreground_count":0,)"
              R"("background_count":1,"total_size":0,"orlen_private_helper":false})");
    EXPECT_EQ(Saved(), Strings{"later"});
    EXPECT_FALSE(Object("ORLEN")->IsSettleTimerRunning());
    EXPECT_EQ(GetClock().GetPendingCount(), 1u) << "the percentage's smoothing alone";
}

TEST_F(LaunchDependenciesTest, APluginAlreadyDownloadingIsAwaitedUntilATickFindsItGone)
{
    mHost->AddPlugin("downloading", true, "1.0", 7, 500, 0);
    mHost->AddPlugin("owned", true, "1.0", 7, 900, 0);
    // Hold puts the item into the queue without a request, as if someone else had started the
    // download. AddPlugin has to come before it, because Hold links the item to the catalogue
    // entry it finds at that moment.
    mHost->Hold("downloading");
    // Another request's aggregator already follows this one.
    const auto other = std::make_shared<Auth_DependencyProgressAggregator>(nullptr, nullptr);
    mHost->Hold("owned")->SetDependencyAggregator(other);
    AddApp("ORLEN", R"("launch_plugins": [{"name": "downloading"}, {"name": "owned"}])");
    const auto answer = Ask("ORLEN");
    // Both plug-ins are awaited, but the weight is 500 and not 1400: "owned" keeps reporting to
    // the aggregator it already had, so its 900 is left out.
    EXPECT_EQ(answer->result,
              R"({"enabled":true,"state":"installing","app":"ORLEN","foreground_count":2,)"
              R"("background_count":0,"total_size":500,"orlen_private_helper":false})")
        << "counted, but the other aggregator keeps its child";
    EXPECT_TRUE(mHost->mSaved.empty());
    const auto object = Object("ORLEN");

    // The items vanish without any completion being called, so the settle tick is all that can
    // notice. The two advances below put that tick exactly at the interval: nothing one
    // microsecond earlier, done on the microsecond.
    mHost->Drop("downloading");
    mHost->Drop("owned");
    AdvanceBy(Launch::kSettleInterval - 1us);
    EXPECT_EQ(object->GetLaunchState(), Launch::eInstalling);
    AdvanceBy(1us);
    EXPECT_EQ(object->GetLaunchState(), Launch::eDone);
    EXPECT_TRUE(mLog.Contains("launch plugin 'downloading' of 'ORLEN' is no longer queued."));
    EXPECT_FALSE(object->IsSettleTimerRunning());
    EXPECT_EQ(GetClock().GetPendingCount(), 1u) << "the percentage's smoothing alone";
}

TEST_F(LaunchDependenciesTest, TheSettleTickHasTheIntervalItWasGiven)
{
    // Replaced before the first ask, because the application's object is made then and takes its
    // links, with the interval, from the factory of that moment.
    mFactory = std::make_shared<Auth_AppLaunchDependenciesFactory>(Launch::Links{
        .dependencies = mDeps, .host = mHost, .dispatch = mDispatch, .settleInterval = 100ms});
    mHost->AddPlugin("p");
    AddApp("ORLEN", R"("launch_plugins": [{"name": "p"}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    mHost->Drop("p");
    AdvanceBy(100ms - 1us);
    EXPECT_EQ(Object("ORLEN")->GetLaunchState(), Launch::eInstalling);
    AdvanceBy(1us);
    EXPECT_EQ(Object("ORLEN")->GetLaunchState(), Launch::eDone);
}

TEST_F(LaunchDependenciesTest, AsksWhileInstallingAreAnsweredAndResolvedAgainOnce)
{
    mHost->AddPlugin("p");
    mHost->AddPlugin("u");
    // Installed, yet still queued by the first ask, because its policy is "update" and that ask
    // allows updates. Both plug-ins have size zero and weigh 1 each, which gives the total_size of
    // 2 below.
    mHost->mInstalled.insert("u");
    AddApp("ORLEN", R"("launch_plugins": [{"name": "p"}, {"name": "u", "policy": "update"}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    EXPECT_EQ(Saved(), (Strings{"p", "u"}));
    const auto object = Object("ORLEN");
    // Two asks during one run are both answered at once with the current summary but lead to a
    // single follow-up. With true first and false last, that follow-up skips updates.
    for (const bool updates : {true, false}) {
        const auto again = Ask("ORLEN", updates);
        EXPECT_EQ(again->key, "");
        EXPECT_EQ(again->result,
                  R"({"enabled":true,"state":"installing","app":"ORLEN","foreground_count":2,)"
                  R"("background_count":0,"total_size":2,"orlen_private_helper":false})");
    }
    EXPECT_EQ(mLog.Count("'ORLEN' asked again while installing — resolving again once the "
                         "foreground has settled."),
              2);
    EXPECT_EQ(Saved().size(), 2u) << "no new work while installing";
    EXPECT_TRUE(object->IsAskPending());

    // The records are cleared so that Saved shows the follow-up alone, and the queue is emptied so
    // that the next tick finds both plug-ins gone. "p" is requested again because leaving the
    // queue does not add it to mInstalled.
    mHost->mSaved.clear();
    mHost->mQueue.clear();
    mHost->mQueueOnSave = false; // the follow-up's plug-ins finish at once
    AdvanceBy(Launch::kSettleInterval);
    EXPECT_TRUE(mLog.Contains("'ORLEN' resolving again for an ask made while installing "
                              "(updates skipped)."));
    EXPECT_EQ(mLog.Count("resolving again for an ask"), 1);
    EXPECT_EQ(Saved(), Strings{"p"}) << "updates false: the update entry is dropped";
    EXPECT_FALSE(object->IsAskPending());
    EXPECT_EQ(object->GetLaunchState(), Launch::eDone);
    AdvanceBy(1min);
    EXPECT_EQ(mLog.Count("resolving again for an ask"), 1);
}

// "u" and "iu" are installed, "im" and "i" are not. With updates all four are requested; without
// them both installed ones drop out, whatever their policy, and the missing two remain in declared
// order.
TEST_F(LaunchDependenciesTest, WithoutUpdatesOnlyMissingItemsAreInstalled)
{
    struct Case {
        bool updates;
        Strings saved;
    };
    const Case cases[] = {
        {true, {"u", "iu", "im", "i"}},
        {false, {"im", "i"}},
    };
    for (const char* id : {"u", "iu", "im", "i"})
        mHost->AddPlugin(id);
    mHost->mInstalled = {"u", "iu"};
    // Nothing stays in the queue, so the first case's run has settled by the time the second one
    // asks. Were it still installing, the second ask would merely be noted for later and would
    // save nothing.
    mHost->mQueueOnSave = false;
    AddApp("ORLEN", R"("launch_plugins": [{"name": "u", "policy": "update"},
                                          {"name": "iu", "policy": "install_or_update"},
                                          {"name": "im", "policy": "install_or_update"},
                                          {"name": "i"}])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updates);
        // Both cases use the same host, so the first one's requests have to go before the second
        // is compared.
        mHost->mSaved.clear();
        ASSERT_EQ(Ask("ORLEN", c.updates)->key, "");
        EXPECT_EQ(Saved(), c.saved);
    }
}

TEST_F(LaunchDependenciesTest, TheBackgroundFollowsTheLastForegroundPluginAppsFirstOneAtATime)
{
    for (const char* id : {"fg", "bgp1", "bgp2"})
        mHost->AddPlugin(id);
    for (const char* name : {"FgApp", "BgA", "BgB"})
        mHost->AddApp(name);
    // The host keeps each application's completion instead of calling it, so the test decides when
    // a hand-off ends. mHeldApps holds them in the order of the requests: 0 is FgApp, 1 is BgA, 2
    // is BgB.
    mHost->mAppAnswer = ScriptedHost::AppAnswer::eHeld;
    AddApp("ORLEN", R"("launch_plugins": [{"name": "bgp1", "background": true}, {"name": "fg"},
                                          {"name": "bgp2", "background": true}],
                       "launch_apps": [{"name": "BgA", "background": true}, {"name": "FgApp"},
                                       {"name": "BgB", "background": true}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:fg", "app:FgApp"}))
        << "foreground apps are queued, not awaited";
    // The completion is moved out of its slot before it is called. Calling one may request the
    // next application, which appends to mHeldApps and can move its elements; the one being run
    // must not be among them. FgApp finishing queues nothing, since "fg" is still pending.
    std::exchange(mHost->mHeldApps.at(0), {})(nullptr, nullptr);
    EXPECT_EQ(mHost->mOrder.size(), 2u);

    mHost->Drop("fg");
    mHost->CompleteOnWorker("fg", nullptr);
    AdvanceBy(0ms);
    EXPECT_EQ(Object("ORLEN")->GetLaunchState(), Launch::eDone);
    EXPECT_TRUE(mLog.Contains("foreground of 'ORLEN' settled, queueing 4 background entries."));
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:fg", "app:FgApp", "app:BgA"}));
    // A failed application does not end the chain: BgB is requested after this error just as after
    // a success. The plug-ins wait until the last application has answered and are then queued
    // together.
    std::exchange(mHost->mHeldApps.at(1), {})("zovsrv.software_busy", nullptr);
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:fg", "app:FgApp", "app:BgA", "app:BgB"}));
    std::exchange(mHost->mHeldApps.at(2), {})(nullptr, nullptr);
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:fg", "app:FgApp", "app:BgA", "app:BgB", "plugin:bgp1",
                                      "plugin:bgp2"}));
}

TEST_F(LaunchDependenciesTest, AReplacedRunQueuesItsBackgroundButLeavesTheStateAndTimerAlone)
{
    for (const char* id : {"a", "b", "bg"})
        mHost->AddPlugin(id);
    const auto app = AddApp("ORLEN", R"("launch_plugins": [{"name": "a"},
                                                          {"name": "bg", "background": true}])");
    ASSERT_EQ(Ask("ORLEN")->key, "");
    const auto object = Object("ORLEN");
    // Held by the test so that the first run can still be inspected once the object has moved on
    // to a second.
    const std::shared_ptr<Launch::RunState> first = object->GetRunState();
    // The object let go of the first run while it still waits for "a".
    object->SetLaunchState(Launch::eDone);
    // The second run gets a record without background entries, so the "bg" request seen later can
    // come from the first run alone, and the object's background_count of 0 belongs to the second.
    app->SetAppData(
        JsonLaunchDependencies(RecordLaunchDependencies(R"("launch_plugins": [{"name": "b"}])")));
    ASSERT_EQ(Ask("ORLEN")->key, "");
    ASSERT_NE(object->GetRunState(), first);
    EXPECT_EQ(object->GetLaunchState(), Launch::eInstalling);

    // Ends the first run while the second still waits for "b". The old run finishes its own work,
    // its background included, but must not mark the object done or stop the timer the second run
    // relies on.
    mHost->CompleteOnWorker("a", nullptr);
    AdvanceBy(0ms);
    EXPECT_TRUE(first->settled);
    EXPECT_EQ(Saved(), (Strings{"a", "b", "bg"})) << "the first run's background";
    EXPECT_EQ(object->GetLaunchState(), Launch::eInstalling);
    EXPECT_TRUE(object->IsSettleTimerRunning());
    EXPECT_EQ(Read(object, "background_count"), "0");
}

TEST_F(LaunchDependenciesTest, ADestroyedObjectTicksNoMoreAndIgnoresLateCompletions)
{
    mHost->AddPlugin("p");
    // Made directly and not through the folder, so no folder entry keeps it alive and the reset
    // below destroys it.
    auto object = Launch::Create("ORLEN", Links());
    int answers = 0;
    object->Run(
        JsonLaunchDependencies(RecordLaunchDependencies(R"("launch_plugins": [{"name": "p"}])")),
        ZovSrv_MakeCompletion([&answers](const char*, const ZovJsonDocumentPtr&) { ++answers; }),
        true);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(object->IsSettleTimerRunning());
    object.reset();
    // Zero, where a finished but living object still has one entry for the smoothing: destruction
    // has to cancel both the settle tick and the smoothing.
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
    // The host's recorded request still holds the completion of the destroyed object. Calling it
    // must do no harm, and the advance after it lets anything it posted run before the log is
    // checked.
    mHost->CompleteOnWorker("p", nullptr);
    AdvanceBy(1h);
    EXPECT_FALSE(mLog.Contains("launch plugin 'p' of 'ORLEN' installed"));

    // Without the service a run answers at once with the key.
    auto orphan =
        Launch::Create("ORLEN", Launch::Links{.dependencies = mDeps, .dispatch = mDispatch});
    std::string key;
    orphan->Run(
        JsonLaunchDependencies(RecordLaunchDependencies(R"("launch_plugins": [{"name": "p"}])")),
        ZovSrv_MakeCompletion(
            [&key](const char* error, const ZovJsonDocumentPtr&) { key = error ? error : ""; }),
        true);
    // The same key the folder gives when it is asked without a service.
    EXPECT_EQ(key, "zovsrv.invalid_object");
}

} // namespace
