// The queue, its slots and the step machine of the download manager.

#include "DownloadRoomFixture.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dltest;
using namespace Auth_DownloadSteps;

namespace {

class DownloadMgrQueueTest : public DownloadRoomFixture {};

// An application item the test drives: it records its start.
class FakeApp : public Auth_Downloadable {
public:
    // alongside is what StartsAlongside returns: whether the queue may start this app while
    // plug-ins are active, or has to let those ahead of it finish first.
    FakeApp(std::string id, bool alongside) : mID(std::move(id)), mAlongside(alongside) {}
    std::string GetID() const override { return mID; }
    std::string GetName() const override { return mID; }
    bool IsApp() const override { return true; }
    int32_t GetState() const override { return mState; }
    void SetState(int32_t state) override { mState = state; }
    Zov::EInstallState GetInstallState() const override { return Zov::eInstallState_Queued; }
    std::weak_ptr<ZovProgress> GetProgress() const override { return {}; }
    void ResetProgress() override {}
    bool IsCancelable() const override { return true; }
    void Cancel() override {}
    // Counts the start and does nothing more, so the app never finishes by itself. It stays the
    // current app until the test calls FinishAppInstallation.
    void StartProcessing() override { ++mStarts; }
    bool IsBusy() const override { return false; }
    const char* GetError() const override { return nullptr; }
    // Completes at once and without an error, so removing the app never makes the queue wait.
    void CleanupTempFolders(ErrorCompletion completion) override { completion(nullptr); }
    bool StartsAlongside() const override { return mAlongside; }

    std::string mID;
    bool mAlongside;
    int32_t mState = 0;
    int mStarts = 0;
};

// expectedActive is for three queued plug-ins. Zero and negative keys still give one slot, since
// otherwise nothing would ever start, and six slots give three active items because there are no
// more to start.
struct SlotCase {
    const char* name;
    int64_t slots;
    size_t expectedActive;
};

class DownloadMgrSlotsTest : public DownloadRoomFixture,
                             public ::testing::WithParamInterface<SlotCase> {};

TEST_P(DownloadMgrSlotsTest, TheSlotKeyBoundsTheActiveItemsAndAFreedSlotStartsTheNext)
{
    // Set before the first request, because requests fill the slots at once, and the count is
    // checked without a settle in between.
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, GetParam().slots);
    for (const char* id : {"p1", "p2", "p3"}) {
        AddPlugin(id, {{"c.zip", 10}});
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
    }
    EXPECT_EQ(ActiveIDs().size(), GetParam().expectedActive);
    // With all three active nobody waits for a slot, so there is no handover left to check.
    if (GetParam().expectedActive == 3)
        return;
    // The hold has to be on before the transfers are answered; otherwise p1 could run through its
    // installation and give up its slot before the test looks.
    mHoldInstall = true;
    AnswerAll(10);
    const auto first = Queued("p1");
    WaitForStep(first, eStartInstallation);
    EXPECT_EQ(ActiveIDs().size(), GetParam().expectedActive) << "p1 still holds its slot";
    // The held steps of p1 end one by one: then the next plug-in gets the slot.
    for (int step = 0; step < 6 && Queued("p1"); ++step) {
        // The callback is taken out of the map before it is called, since finishing one step lets
        // p1 reach the next, which stores a new callback under the same id. The limit of six
        // rounds keeps a step that never ends from looping forever.
        auto held = std::exchange(mHeldInstall["p1"], nullptr);
        ASSERT_TRUE(held);
        held(nullptr);
        Settle();
    }
    EXPECT_EQ(Queued("p1"), nullptr);
    const auto active = ActiveIDs();
    EXPECT_EQ(active.size(), GetParam().expectedActive);
    // With one slot p2 is the next in line. With two, p2 has been active from the start and is
    // itself held at its installation, so the freed slot goes to p3.
    EXPECT_NE(std::find(active.begin(), active.end(), GetParam().expectedActive == 1 ? "p2" : "p3"),
              active.end());
    EXPECT_EQ(mDone.front(), (std::pair<std::string, std::string>{"p1", ""}));
}

INSTANTIATE_TEST_SUITE_P(Keys, DownloadMgrSlotsTest,
                         ::testing::Values(SlotCase{"zero", 0, 1}, SlotCase{"one", 1, 1},
                                           SlotCase{"negative", -3, 1}, SlotCase{"two", 2, 2},
                                           SlotCase{"six", 6, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The queue order is p1, app, p2. The app waits for p1, and p2 must not overtake the app even
// though it is a plug-in like p1; otherwise a steady stream of plug-ins could keep the app
// waiting.
TEST_F(DownloadMgrQueueTest, AnAppWithoutStartsAlongsideWaitsForThePluginsAheadAndHoldsThoseBehind)
{
    AddPlugin("p1", {{"c.zip", 10}});
    AddPlugin("p2", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    auto app = std::make_shared<FakeApp>("app", false);
    mManager->EnqueueItem(app);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p2")), nullptr);
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"p1"});
    EXPECT_EQ(app->mStarts, 0);

    // Once p1 is through the queue, the app starts; p2 still waits for it.
    AnswerAll(10);
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(0));
        return !Queued("p1");
    }));
    EXPECT_EQ(app->mStarts, 1);
    // A running app is kept as the current app and not among the active plug-ins, so the active
    // list is empty while p2 waits.
    EXPECT_EQ(mManager->GetCurrentApp(), app);
    EXPECT_TRUE(ActiveIDs().empty());
    // Finishing the app fills the slots itself: p2 is active right after this call, with no turn
    // of the main loop in between.
    mManager->FinishAppInstallation(app);
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"p2"});
}

// The counterpart of the waiting app: with StartsAlongside true it starts inside EnqueueItem,
// before p1 has received a byte, and p1 keeps its slot.
TEST_F(DownloadMgrQueueTest, AnAppWithStartsAlongsideStartsAtOnceBesideActivePlugins)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    auto app = std::make_shared<FakeApp>("app", true);
    mManager->EnqueueItem(app);
    EXPECT_EQ(app->mStarts, 1);
    EXPECT_TRUE(
        log.Contains("FillActiveSlots: starting app 'app' now, alongside 1 active plugins"));
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"p1"});
}

// Asking for "main" queues "dep" as well. Pausing the dependency pauses the parent in its place:
// "main" becomes Paused, while "dep" goes back to Queued and no longer holds the slot.
TEST_F(DownloadMgrQueueTest, APausedParentKeepsItsDependencyOutOfTheSlots)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 1);
    AddPlugin("dep", {{"d.zip", 10}});
    AddPlugin("main", {{"m.zip", 10}}, {"dep"});
    ASSERT_EQ(mManager->DownloadPlugin(Request("main")), nullptr);
    const auto dep = Queued("dep");
    ASSERT_NE(dep, nullptr);
    mManager->PausePlugin(dep);
    Settle();
    EXPECT_EQ(Queued("main")->mInstallState, Zov::eInstallState_Paused);
    EXPECT_EQ(dep->mInstallState, Zov::eInstallState_Queued);
    // Called by hand with the single slot free, this would start "dep" if its Queued state alone
    // decided. A dependency whose parent is paused has to be passed over, or the pause would undo
    // itself.
    mManager->FillActiveSlots();
    EXPECT_TRUE(ActiveIDs().empty()) << "neither the dependency nor its paused parent starts";
}

// A pause reaches an item only while its files are not being placed: from
// the extraction to the check of what was placed it keeps its slot, its
// step and its state, by its id and as the current download alike.
TEST_F(DownloadMgrQueueTest, APauseLeavesAnItemPlacingItsFilesGoingOn)
{
    // Each row runs twice, once paused by id and once as the current download, because these are
    // separate entry points that must follow the same rule.
    const struct {
        Zov::EInstallState state;
        uint32_t step;
        bool paused;
    } rows[] = {
        {Zov::eInstallState_Downloading, eDownloadComponents, true},
        {Zov::eInstallState_Moving, eExtractAndMoveBundle, false},
        {Zov::eInstallState_Verifying, eSyncAndVerify, false},
    };
    for (const auto& row : rows)
        for (const bool current : {false, true}) {
            SCOPED_TRACE(std::to_string(row.state) + (current ? ", current" : ", by id"));
            AddPlugin("p1", {{"c.zip", 10}});
            ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
            const auto item = Queued("p1");
            ASSERT_NE(item, nullptr);
            // The state and the step are set by hand instead of being reached by a real run, and
            // they have to describe the same phase for the row to make sense.
            item->SetInstallState(row.state);
            item->mStep = row.step;
            // A fresh capture for each round: a refusal logged in an earlier round would otherwise
            // spoil the check that a pausable item logs none.
            zovtest::LogCapture log(eZovLog_Severity_Info);
            if (current)
                mManager->PauseCurDownload();
            else
                mManager->PauseDownload("p1");
            // Refused at once: the item keeps its slot and its step.
            const auto active = ActiveIDs();
            EXPECT_EQ(std::count(active.begin(), active.end(), "p1"), row.paused ? 0 : 1);
            EXPECT_EQ(item->mStep, row.paused ? eNone : row.step);
            EXPECT_EQ(log.Contains("PausePlugin plugin id='p1' is being placed, not paused"),
                      !row.paused);
            // The slot and step are checked before this and the state after it, so both the
            // immediate effect and what remains once posted work has run are covered.
            Settle();
            EXPECT_EQ(item->mInstallState, row.paused ? Zov::eInstallState_Paused : row.state);
            // Takes p1 out of the queue, so that the next round can request the same id from a
            // clean start.
            mManager->AbortDownload("p1", {}, true);
            Settle();
        }
}

// The item comes with its step already set, and queueing must not reset it to the beginning.
// EnqueueItem posts its processing and the explicit call posts it again; the count of one shows
// that the second post finds the step already taken.
TEST_F(DownloadMgrQueueTest, AnItemAtStartInstallationKeepsItsStepAndTwoPostsRunItOnce)
{
    AddPlugin("p1", {{"c.zip", 10}});
    auto item = Auth_Plugin::CreateFromArchive("pkg", "1.0.0", "native", "Package");
    item->mStep = eStartInstallation;
    mManager->EnqueueItem(item);
    EXPECT_EQ(item->mStep, eStartInstallation);
    mManager->ProcessPluginsOnMainThread(item, "again");
    Settle();
    EXPECT_EQ(std::count(mInstallSteps.begin(), mInstallSteps.end(),
                         std::pair<std::string, uint32_t>{"pkg", eStartInstallation}),
              1);
}

// The item is deactivated before the main loop has run, so its first step is still posted when it
// loses its slot. That step runs in the settle and has to notice this: the item stays at eInit and
// sends no request.
TEST_F(DownloadMgrQueueTest, AStepOfAnItemNoLongerActiveDoesNothing)
{
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    const auto item = Queued("p1");
    mManager->DeactivatePlugin(item);
    Settle();
    EXPECT_EQ(item->mStep, eInit);
    EXPECT_TRUE(mHTTP.mRequests.empty());
}

// The error and the step are set directly and ProcessPlugin is called in place, so the outcome is
// there without a settle. The item leaves the queue in the Install state, which lets the user
// start it again, and the error key goes to the completion along with one notification.
TEST_F(DownloadMgrQueueTest, ASessionErrorTakesTheItemOutWithInstallAndItsKey)
{
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    const auto item = Queued("p1");
    item->mError = "auth.session_recording_error";
    item->mStep = eHandleError;
    mManager->ProcessPlugin(item, "test");
    EXPECT_EQ(Queued("p1"), nullptr);
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Install);
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "auth.session_recording_error"}}));
    ASSERT_EQ(mHost.mNotifications.size(), 1u);
    EXPECT_EQ(mHost.mNotifications[0], "p1 name install has paused. Close the open session and "
                                       "finish installing from the MANAGE page.");
}

// The request itself is accepted and returns null. The scheme is checked later, while the item is
// processed, so the error arrives through the completion and not as the return value.
TEST_F(DownloadMgrQueueTest, ANonHttpsComponentFailsTheItemBeforeAnyRequest)
{
    AddPlugin("p1", {{"c.zip", 10, "http://files.test/c.zip"}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    // The refusal ends the item through the removal of its folders, which
    // a loaded machine may finish after a first settle.
    WaitGone("p1");
    Settle();
    EXPECT_TRUE(mHTTP.mRequests.empty());
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "auth.remote_data_error"}}));
    EXPECT_EQ(Queued("p1"), nullptr);
}

// The two names are caught at different moments. The unsafe component name passes the request and
// ends the item during processing, with a single completion entry and no tracker made; the unsafe
// id is refused by DownloadPlugin itself through its return value.
TEST_F(DownloadMgrQueueTest, AnUnsafeNameOrIdAbortsTheItemWithoutARetry)
{
    AddPlugin("p1", {{"../escape.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    Settle();
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "auth.invlalid_plugin"}}));
    EXPECT_EQ(mHost.mTrackersMade, 0);
    EXPECT_EQ(mHost.mCatalogue["p1"]->GetError().mCode, "auth.invlalid_plugin");

    AddPlugin("a/b", {{"c.zip", 10}});
    EXPECT_STREQ(mManager->DownloadPlugin(Request("a/b")), "auth.invlalid_plugin");
}

// A plug-in without components is also accepted at first. It ends during processing with an error,
// and does not count as installed merely because there is nothing to fetch.
TEST_F(DownloadMgrQueueTest, AnEmptyComponentListEndsTheItemWithVersionNotFound)
{
    AddPlugin("p1", {});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    Settle();
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "auth.version_not_found"}}));
    EXPECT_EQ(Queued("p1"), nullptr);
}

} // namespace

namespace {

// The meter's rescan waits while a DSP-platform plug-in is queued or active,
// and goes once the last one has left the queue.
TEST_F(DownloadMgrQueueTest, DspPlatformWorkIsPendingWhileSuchAPluginIsQueuedOrActive)
{
    // A single slot keeps "dsp" queued behind "native", so the queued and the active phase can be
    // checked one after the other.
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, int64_t{1});
    // The two addresses differ by the plug-in's name, which lets the test answer the transfer of
    // one without touching the other.
    AddPlugin("native", {{"c.zip", 10, "https://files.test/native.bin"}});
    AddPlugin("dsp", {{"d.zip", 10, "https://files.test/dsp.bin"}})->SetPluginType("kelto2");
    ASSERT_EQ(mManager->DownloadPlugin(Request("native")), nullptr);
    // A queued plug-in of another type does not count, so the flag stays false until "dsp" is
    // requested.
    EXPECT_FALSE(mManager->HasKelto2PluginsPending());
    ASSERT_EQ(mManager->DownloadPlugin(Request("dsp")), nullptr);
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"native"}) << "dsp waits for the slot";
    EXPECT_TRUE(mManager->HasKelto2PluginsPending()) << "queued";
    // Only native's transfer: dsp, which starts once native's join ends,
    // stays active until it is answered below.
    AnswerMatching(10, "native");
    WaitGone("native");
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"dsp"});
    EXPECT_TRUE(mManager->HasKelto2PluginsPending()) << "active";
    AnswerAll(10);
    WaitGone("dsp");
    // Leaving the queue is what clears the flag: it was still set while "dsp" was active, and no
    // separate reset is needed once the item is gone.
    EXPECT_FALSE(mManager->HasKelto2PluginsPending());
    EXPECT_FALSE(mManager->IsKelto2SoftwarePending());
}

} // namespace
