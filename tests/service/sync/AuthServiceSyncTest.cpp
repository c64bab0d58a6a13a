/*
 * Checks how the sync service starts, joins, restarts and counts syncs of plug-ins and apps.
 * Passes do not end by themselves: mPasses records each run that is started, and a test ends it
 * with FinishPlugins or FinishApps, which leads to the callbacks and possibly to another run. The
 * tests then compare the order of callbacks in mCalled, the contexts of the runs, the log, and the
 * folder states, which stay "syncing" as long as a request holds a count. Work that the service
 * posts to the main loop needs an AdvanceBy before it shows.
 */
#include "SyncTestSupport.h"

#include "tree/ZovSrv_Folder.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using synctest::SyncFixture;

// The second of two plug-in requests meets the first one's running sync.
struct JoinCase {
    const char* name;
    // A forced request is not satisfied by the sync already running and needs a further run; an
    // unforced one is served by the running sync.
    bool secondForced;
    bool secondHasCompletion;
    // After the first run ends:
    std::vector<std::string> calledAfterFirst;
    size_t runsAfterFirst; // runs started in all
    // After every run ended:
    std::vector<std::string> calledAtEnd;
};

// SyncFixture is already a complete fixture, so just the parameter interface is added;
// TestWithParam would bring in a second ::testing::Test base.
class AuthServiceJoinTest : public SyncFixture, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(AuthServiceJoinTest, ASecondRequestJoinsTheRunningSyncAndIsCalledBackByTheRunThatServesIt)
{
    const JoinCase& row = GetParam();
    mService->SyncAllPlugins("first (TEST)", Called("first"), false, true);
    mService->SyncAllPlugins("second (TEST)", row.secondHasCompletion ? Called("second") : nullptr,
                             row.secondForced, true);
    // The second request has not started a run of its own.
    ASSERT_EQ(mPasses->mPluginContexts.size(), 1u);
    EXPECT_EQ(mLog.Count("SyncCloudPlugins: sync skipped because another sync is in progress:"), 2)
        << "under Authlib and TraceSync";
    EXPECT_TRUE(
        mLog.Contains("\"skipped\": \"second (TEST)\",\n    \"in_progress\": \"first (TEST)\""));
    EXPECT_EQ(State(mUserPlugins), "syncing");

    // In the forced row this calls "first" and starts run two; ending that one in the loop below
    // calls "second". In the plain row both are called here and the loop has nothing to do.
    mPasses->FinishPlugins();
    EXPECT_EQ(mCalled, row.calledAfterFirst);
    EXPECT_EQ(mPasses->mPluginContexts.size(), row.runsAfterFirst);
    while (!mPasses->mPluginRuns.empty())
        mPasses->FinishPlugins();
    EXPECT_EQ(mCalled, row.calledAtEnd);
    // Each SyncAllPlugins call has to give back the count it took, whether it started a run or
    // joined one.
    EXPECT_EQ(mService->GetSyncCount(false), 0);
    EXPECT_EQ(State(mUserPlugins), "complete");
    EXPECT_EQ(State(mAllPlugins), "complete");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AuthServiceJoinTest,
    ::testing::Values(
        JoinCase{"plain", false, true, {"first", "second"}, 1, {"first", "second"}},
        JoinCase{"forced_waits_for_one_more_run", true, true, {"first"}, 2, {"first", "second"}},
        // SyncAllPlugins always waits with its own follow-up (it holds a count).
        JoinCase{"forced_without_completion", true, false, {"first"}, 2, {"first"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncFixture, ARequestWithoutACompletionLeavesNoRecordEvenForced)
{
    mService->SyncCloudPlugins("first (TEST)", Called("first"), false);
    mService->SyncCloudPlugins("no completion (TEST)", nullptr, true);
    mService->SyncCloudApps("apps (TEST)", Called("apps"), false);
    mService->SyncCloudApps("no completion (TEST)", nullptr, true);
    // The single completion is that of the first request. Unlike SyncAllPlugins, SyncCloudPlugins
    // adds no follow-up of its own, so a forced request without a callback has nobody to serve and
    // causes no second run.
    EXPECT_EQ(mPasses->mPluginRuns.front()->mCompletions.size(), 1u);
    mPasses->FinishPlugins();
    mPasses->FinishApps();
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first", "apps"}));
    EXPECT_TRUE(mPasses->mPluginRuns.empty());
    EXPECT_TRUE(mPasses->mAppRuns.empty());
}

TEST_F(SyncFixture, AForcedJoinerIsServedByARunUnderItsOwnContext)
{
    mService->SyncCloudPlugins("first (TEST)", Called("first"), false);
    mService->SyncCloudPlugins("forced (TEST)", Called("forced"), true);
    mPasses->FinishPlugins();
    // The restart runs under the name of the request that asked for it, not under that of the sync
    // it had joined.
    EXPECT_EQ(mPasses->mPluginContexts,
              (std::vector<std::string>{"first (TEST)", "forced (TEST)"}));
    EXPECT_TRUE(mLog.Contains("FinishCloudPluginsSync: 1 callbacks wanted full sync, restarting "
                              "for contexts: [\n\tforced (TEST),\n]"));
    EXPECT_TRUE(mLog.Contains("FinishCloudPluginsSync: executing callbacks for following "
                              "contexts: [\n\tfirst (TEST),\n]"));
    mPasses->FinishPlugins();
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first", "forced"}));
    EXPECT_TRUE(mPasses->mPluginRuns.empty());
}

TEST_F(SyncFixture, ARequestMadeFromACallbackIsServedByTheRestartOfTheSameState)
{
    mService->SyncCloudPlugins(
        "first (TEST)",
        [this] {
            mCalled.push_back("first");
            // Made while the callbacks of the finished run are being called. It is not forced, yet
            // the ended run cannot serve it, so it needs a restart.
            mService->SyncCloudPlugins("from callback (TEST)", Called("inner"), false);
        },
        false);
    // Kept for comparing addresses only. It is taken before the run ends, since the list entry is
    // removed then.
    const CloudPluginSyncState* firstState = mPasses->mPluginRuns.front().get();
    mPasses->FinishPlugins();
    ASSERT_EQ(mPasses->mPluginRuns.size(), 1u);
    EXPECT_EQ(mPasses->mPluginRuns.front().get(), firstState) << "the same state runs again";
    EXPECT_EQ(mPasses->mPluginRuns.front()->mContextName, "from callback (TEST)");
    mPasses->FinishPlugins();
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first", "inner"}));
    // The state is gone: the next request starts a new one.
    mService->SyncCloudPlugins("later (TEST)", Called("later"), false);
    // The address is not compared with firstState, because a new state may be given the memory of
    // the old one. The third context below shows that another run was started.
    EXPECT_NE(mPasses->mPluginRuns.front().get(), nullptr);
    EXPECT_EQ(mPasses->mPluginContexts.size(), 3u);
}

TEST_F(SyncFixture, AppRequestsJoinAndRestartTheSameWay)
{
    mService->SyncAllApps("first (TEST)", Called("first"), false, true);
    mService->SyncAllApps("forced (TEST)", Called("forced"), true, true);
    EXPECT_TRUE(mLog.Contains("SyncCloudApps: sync skipped because another sync is in progress:"));
    EXPECT_EQ(State(mUserApps), "syncing");
    mPasses->FinishApps();
    // Two requests hold two counts. This run gives back the first one, the restart gives back the
    // second, and the folder turns "complete" only then.
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(mLog.Contains("FinishCloudAppsSync: 1 callbacks wanted full sync, restarting for "
                              "contexts:"));
    EXPECT_EQ(State(mUserApps), "syncing") << "the forced request still holds its count";
    mPasses->FinishApps();
    EXPECT_EQ(mCalled, (std::vector<std::string>{"first", "forced"}));
    EXPECT_EQ(State(mUserApps), "complete");
    // App requests leave the state of the plug-in folder as it was.
    EXPECT_EQ(State(mUserPlugins), "uninitialized");
}

TEST_F(SyncFixture, BothKindsOffEndsThePhaseAtOnceAndChangesNoCount)
{
    // The three flags are force, apps and plug-ins, in the order in which the log prints them.
    mService->SyncAppsAndPlugins("nothing (TEST)", false, false, false);
    EXPECT_TRUE(mLog.Contains("SyncAppsAndPlugins: context: nothing (TEST), force: 0, apps: 0, "
                              "plugins: 0"));
    EXPECT_TRUE(mLog.Contains("SyncAppsAndPlugins: API2 sync phase completed in 0 ms for context: "
                              "nothing (TEST)"));
    // No folder reported a change, so the state did not even pass through "syncing" for a moment.
    EXPECT_TRUE(mChanges.mChanges.empty());
    EXPECT_EQ(State(mUserPlugins), "uninitialized");
    EXPECT_EQ(State(mUserApps), "uninitialized");
}

TEST_F(SyncFixture, TheCountsOfACombinedSyncFallOnlyWhenBothKindsAreDone)
{
    mService->SyncAppsAndPlugins("both (TEST)", true, true, true);
    // The argument picks the count: true for apps, false for plug-ins. A combined sync takes one
    // of each.
    EXPECT_EQ(mService->GetSyncCount(true), 1);
    EXPECT_EQ(mService->GetSyncCount(false), 1);
    AdvanceBy(250ms);
    mPasses->FinishApps();
    EXPECT_EQ(State(mUserApps), "syncing") << "the phase is not over";
    // Together with the 250 ms above this makes the 251 ms in the log: the phase lasts until the
    // later kind is done.
    AdvanceBy(1ms);
    mPasses->FinishPlugins();
    EXPECT_TRUE(mLog.Contains("API2 sync phase completed in 251 ms for context: both (TEST)"));
    EXPECT_EQ(State(mUserApps), "complete");
    EXPECT_EQ(State(mAllPlugins), "complete");
    EXPECT_EQ(mService->GetSyncCount(true), 0);
}

TEST_F(SyncFixture, TheAggressiveUpdateModeAnswersAPluginSyncAtOnceWithoutACount)
{
    mPasses->mAggressive = true;
    mService->SyncAllPlugins("blocked (TEST)", Called("blocked"), false, true);
    // The callback has run inside the call, although no sync was started; a requester is not left
    // waiting.
    EXPECT_EQ(mCalled, (std::vector<std::string>{"blocked"}));
    EXPECT_TRUE(mLog.Contains(
        "SyncAllPlugins: sync blocked due to aggressive update mode triggered for context: "
        "blocked (TEST)"));
    EXPECT_TRUE(mPasses->mPluginContexts.empty());
    EXPECT_EQ(State(mUserPlugins), "uninitialized");
}

TEST_F(SyncFixture, ABlockedPluginHalfOfACombinedSyncLowersNoCountAtThePhaseEnd)
{
    mService->SyncAllPlugins("running (TEST)", Called("running"), false, true);
    mPasses->mAggressive = true;
    // Only the app half starts. The plug-in half is blocked and takes no count, so the count stays
    // at the 1 of the running sync.
    mService->SyncAppsAndPlugins("combined (TEST)", false, true, true);
    mPasses->FinishApps();
    // The phase ends here with the apps. Lowering the plug-in count as well would give 0 and show
    // the folder as complete while its sync is still running.
    EXPECT_EQ(mService->GetSyncCount(false), 1) << "the running plug-in sync still holds it";
    EXPECT_EQ(State(mUserPlugins), "syncing");
    mPasses->FinishPlugins();
    EXPECT_EQ(State(mUserPlugins), "complete");
}

TEST_F(SyncFixture, AMultiPassSyncRunsEachPassFromTheMainLoopAfterTheLastCallback)
{
    mService->StartMultiSyncAllPlugins("multi (TEST)");
    EXPECT_TRUE(mLog.Contains("StartMultiSyncAllPlugins: starting multi sync with 3 pending for "
                              "context: multi (TEST)"));
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_EQ(mPasses->mPluginRuns.size(), 1u) << "pass " << pass;
        mPasses->FinishPlugins();
        EXPECT_TRUE(mPasses->mPluginRuns.empty()) << "the next pass is posted, not run inline";
        // Advancing by no time still runs the posted work, which starts the next pass; after the
        // third there is none.
        AdvanceBy(0ms);
    }
    // A long wait shows that no late pass follows.
    AdvanceBy(1h);
    EXPECT_TRUE(mPasses->mPluginRuns.empty());
    EXPECT_EQ(mPasses->mPluginContexts.size(), 3u);
    EXPECT_EQ(mService->GetMultiSyncPendingCount(), 0u);
    EXPECT_EQ(State(mUserPlugins), "complete");
}

TEST_F(SyncFixture, AStartDuringTheLastPassTopsThePendingCountUpAtMoreInfoOnly)
{
    mService->StartMultiSyncAllPlugins("multi (TEST)");
    mPasses->FinishPlugins();
    AdvanceBy(0ms);
    mPasses->FinishPlugins();
    AdvanceBy(0ms);
    // The running pass is included in the count: of three, two have ended and the third is under
    // way.
    EXPECT_EQ(mService->GetMultiSyncPendingCount(), 1u);
    // Removes the message of the first start, so that the check for "starting multi sync" below
    // sees the second start alone.
    mLog.Clear();
    mService->StartMultiSyncAllPlugins("again (TEST)");
    EXPECT_EQ(mService->GetMultiSyncPendingCount(), 3u);
    EXPECT_TRUE(mLog.Contains("StartMultiSyncAllPlugins: already doing a multi sync with 3 pending "
                              "for context: again (TEST)"));
    EXPECT_FALSE(mLog.Contains("starting multi sync"));
    EXPECT_EQ(mLog.SeverityOf("already doing a multi sync"), eZovLog_Severity_MoreInfo);
    int passes = 0;
    while (!mPasses->mPluginRuns.empty()) {
        mPasses->FinishPlugins();
        // The next pass is posted, so without this the list would be empty and the loop would stop
        // after one pass.
        AdvanceBy(0ms);
        ++passes;
    }
    // The pass that was running when the count was raised to 3 is one of these, so two more follow
    // it.
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(mService->GetMultiSyncPendingCount(), 0u);
}

TEST_F(SyncFixture, BlockedPassesEndAtOnceAndLeaveNothingPending)
{
    mPasses->mAggressive = true;
    mService->StartMultiSyncAllPlugins("multi (TEST)");
    // The first pass was already blocked inside the start call; these turns of the loop are for
    // the two posted ones.
    AdvanceBy(0ms);
    AdvanceBy(0ms);
    // Three passes, each logging the message twice.
    EXPECT_EQ(mLog.Count("sync blocked due to aggressive update mode"), 3 * 2);
    EXPECT_EQ(mService->GetMultiSyncPendingCount(), 0u);
    AdvanceBy(1h);
    EXPECT_EQ(mLog.Count("sync blocked due to aggressive update mode"), 3 * 2);
    EXPECT_TRUE(mPasses->mPluginContexts.empty());
}

TEST_F(SyncFixture, AnAppChangeDuringAnAppSyncRunsTheInstalledPassWhenThatSyncEnds)
{
    // With no app sync running, the disk pass is made at once, under a context of its own.
    mService->InstalledOrRunningAppChanged();
    EXPECT_EQ(mPasses->mDiskPasses,
              (std::vector<std::string>{"Installed or running app changed (ZOVCH)"}));
    mService->SyncAllApps("apps (TEST)", nullptr, false, true);
    // During an app sync the change just marks a pass as wanted. It runs when the sync ends and
    // takes that sync's context.
    mService->InstalledOrRunningAppChanged();
    EXPECT_TRUE(mService->IsDiskPassWanted());
    EXPECT_EQ(mPasses->mDiskPasses.size(), 1u);
    mPasses->FinishApps();
    EXPECT_EQ(mPasses->mDiskPasses.back(), "apps (TEST)");
    EXPECT_FALSE(mService->IsDiskPassWanted());
}

TEST_F(SyncFixture, AServedAppsVersionChangeWaitsForTheAppSyncHoldingTheUserAppsFolder)
{
    ZovSrv_Folder app("Rec", "cloud_app");
    mService->SyncAllApps("apps (TEST)", nullptr, false, true);
    ASSERT_TRUE(mUserApps->IsSyncing());
    // Two changes while the folder is syncing set the same mark, so they lead to one pass, not
    // two.
    mService->PropertyChanged(&app, "installed_version");
    mService->PropertyChanged(&app, "running_version");
    EXPECT_TRUE(mPasses->mDiskPasses.empty());
    mPasses->FinishApps();
    // One pass for both changes, once the folder is free.
    EXPECT_EQ(mPasses->mDiskPasses, (std::vector<std::string>{"apps (TEST)"}));
    mService->PropertyChanged(&app, "running_version");
    EXPECT_EQ(mPasses->mDiskPasses.back(), "Installed or running app changed (ZOVCH)");
    // A property other than the installed and running versions asks for no disk pass: the count
    // stays at two, one from the sync's end and one from the change before.
    mService->PropertyChanged(&app, "version");
    EXPECT_EQ(mPasses->mDiskPasses.size(), 2u);
}

TEST_F(SyncFixture, AnAppChangeAfterTheAppHalfOfACombinedSyncRunsThePassAtThePhaseEnd)
{
    mService->SyncAppsAndPlugins("combined (TEST)", false, true, true);
    // The app run is over, but the combined sync holds its app count until the plug-ins are done
    // too, so a change now still has to wait.
    mPasses->FinishApps();
    mService->InstalledOrRunningAppChanged(); // the apps folder is still syncing
    EXPECT_TRUE(mPasses->mDiskPasses.empty());
    // Ends the phase, which frees the apps folder and lets the wanted pass run under the combined
    // sync's context.
    mPasses->FinishPlugins();
    EXPECT_EQ(mPasses->mDiskPasses, (std::vector<std::string>{"combined (TEST)"}));
    EXPECT_FALSE(mService->IsDiskPassWanted());
}

TEST_F(SyncFixture, AServiceGoneWhileAPluginSyncRunsStillCallsThePluginRequester)
{
    mService->SyncAllPlugins("plugins (TEST)", Called("plugins"), false, true);
    mService->SyncAllApps("apps (TEST)", Called("apps"), false, true);
    // Both runs are still recorded in mPasses and can be ended although the service no longer
    // exists.
    mService.reset();
    mPasses->FinishPlugins();
    mPasses->FinishApps();
    // The plug-in requester is called even so, while the app requester is not.
    EXPECT_EQ(mCalled, (std::vector<std::string>{"plugins"}));
}

} // namespace
