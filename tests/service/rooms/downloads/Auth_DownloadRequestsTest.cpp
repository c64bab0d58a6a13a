// Download requests (collections, dependencies, duplicates, resume) and the
// cancel, abort, stop and pause of queued items.

#include "DownloadRoomFixture.h"

#include "foundation/ZovVar.h"
#include "runtime/ZovProgress.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dltest;
using namespace Auth_DownloadSteps;

namespace {

// The tests drive mManager by hand: AddPlugin fills the catalogue, DownloadPlugin makes a request,
// and Settle or RunMainUntil lets the posted work run, while the scripted HTTP client keeps a
// transfer open until the test answers it. How a request ended is read from mDone, which pairs an
// id with an error key that is empty on success. The item pointers taken from Queued stay valid
// after the item has left the queue, so its last state can still be read.
// ConfigKey_18118338593960390348 decides how many items are active at once, so a test that depends
// on that number sets it before its first request.
class DownloadMgrRequestsTest : public DownloadRoomFixture {
protected:
    // Keeps the queue's own order and lists waiting and active items alike, so comparing the
    // result with a vector checks order as well as membership.
    std::vector<std::string> QueueIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& item : mManager->GetQueue())
            ids.push_back(item->GetID());
        return ids;
    }
};

TEST_F(DownloadMgrRequestsTest, ACollectionQueuesItsMembersInOrderAndCompletesAfterTheLast)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 1);
    AddPlugin("bundle", {});
    for (const char* id : {"m-c", "m-a", "m-b"}) {
        AddPlugin(id, {{"c.zip", 10}})->SetCollectionMaster("bundle", nullptr);
        // The members are put in the Install state before the request, which is made for the
        // bundle alone.
        mHost.mCatalogue[id]->SetPluginState(Zov::eInstallState_Install);
    }
    ASSERT_EQ(mManager->DownloadPlugin(Request("bundle")), nullptr);
    // Expected by id, not in the order of adding (m-c, m-a, m-b). The bundle itself takes no place
    // in the queue.
    EXPECT_EQ(QueueIDs(), (std::vector<std::string>{"m-a", "m-b", "m-c"}));
    EXPECT_TRUE(mDone.empty());
    // Answers are given on every pass because, with one slot, a member's transfer opens only after
    // the member before it is through.
    ASSERT_TRUE(RunMainUntil([&] {
        AnswerAll(10);
        return mManager->GetQueue().empty();
    }));
    ASSERT_EQ(mDone, (decltype(mDone){{"bundle", ""}})) << "one completion for the whole";
}

TEST_F(DownloadMgrRequestsTest, ADependencyGoesAheadWithAnAggregatorAndAnUnknownOneIsNamed)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 1);
    AddPlugin("dep", {{"d.zip", 100}});
    // Known to the catalogue but with no download on offer, so it must neither be queued nor be
    // reported as missing.
    AddPlugin("installed-dep", {{"i.zip", 100}})->SetDownloadAvailable(false);
    auto main = AddPlugin("main", {{"m.zip", 300}}, {"dep", "ghost", "installed-dep"});
    ASSERT_EQ(mManager->DownloadPlugin(Request("main")), nullptr);
    EXPECT_EQ(QueueIDs(), (std::vector<std::string>{"dep", "main"}));
    // The missing dependency does not refuse the request, which returned nullptr above; it is
    // recorded as an error on the plug-in that asked for it.
    EXPECT_EQ(main->GetError().mCode, "auth.dependency_installation_error");
    EXPECT_EQ(main->GetError().mMessage, "'ghost' not found");
    const auto dep = Queued("dep");
    EXPECT_EQ(dep->mParentID, "main");
    EXPECT_TRUE(dep->mIsDependency);
    ASSERT_TRUE(dep->HasDependencyAggregator());
    const auto aggregator = Queued("main")->mDependencyAggregator;
    ASSERT_NE(aggregator, nullptr);
    // The total covers the queued dependency alone: neither main's own 300 bytes nor installed-dep
    // is counted in it.
    EXPECT_EQ(aggregator->GetTotalSize(), mHost.mCatalogue["dep"]->GetDownloadSize());

    // The dependency runs first and marks its parent; its failure reaches
    // the parent's aggregator and the parent's own error.
    Settle();
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"dep"});
    EXPECT_EQ(Queued("main")->mInstallState, Zov::eInstallState_InstallingDependencies);
    // With one slot dep owns the single open transfer, so Open()[0] is its current attempt each
    // time. Two failures are retried; the third is permanent and reaches main.
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 404, 0);
    Settle();
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 404, 0);
    Settle();
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 404, 0);
    Settle();
    EXPECT_EQ(Queued("main")->mInstallState, Zov::eInstallState_Paused)
        << "a dependency's permanent failure pauses its parent";
}

TEST_F(DownloadMgrRequestsTest, ADuplicateIsLoggedWithTheStateAndCompletesWithTheQueuedItem)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    // The item has to reach Downloading first, since the log line expected below spells out the
    // state in which the duplicate found it.
    Settle();
    ASSERT_EQ(Queued("p1")->mInstallState, Zov::eInstallState_Downloading);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    EXPECT_TRUE(log.Contains("DownloadPlugin: plugin 'p1' already enqueued with "
                             "state='eInstallState_Downloading', skipping duplicate"));
    EXPECT_EQ(mManager->GetQueue().size(), 1u);
    AnswerAll(10);
    WaitGone("p1");
    // One queued item answers both requests, so the same completion appears twice although the
    // queue never held a second entry.
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}, {"p1", ""}}));
}

// A request made while the item of the same plug-in verifies or finishes
// (its files already placed, such as the update asked for right after the
// version it placed shows on disk) is not merged into that item, which would
// answer it without doing it: it waits until the item has left the queue,
// then runs on its own and downloads again.
TEST_F(DownloadMgrRequestsTest, ARequestWhileTheItemFinishesRunsAfterItInsteadOfMerging)
{
    for (const uint32_t step : {eSyncAndVerify, ePostInstallCustomCommands, eFinishInstallation}) {
        SCOPED_TRACE(StepName(step));
        mDone.clear();
        mHost.mCatalogue.clear();
        AddPlugin("p1", {{"c.zip", 10}});
        // While this is set, an install step parks its completion in mHeldInstall instead of
        // finishing, which lets the loop below stop the item at an exact step. It must be set
        // before the transfer is answered.
        mHoldInstall = true;
        ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
        AnswerAll(10);
        const auto first = Queued("p1");
        ASSERT_NE(first, nullptr);
        WaitForStep(first, eStartInstallation);
        // Each released completion moves the item on by one step. The bound of six makes a step
        // that is never reached fail the assertion after the loop instead of spinning forever.
        for (int n = 0; n < 6 && first->mStep != step; ++n) {
            // The callback is taken out of its slot before it runs, because running it can start
            // the next step, which parks its own callback in the same slot.
            auto held = std::exchange(mHeldInstall["p1"], nullptr);
            ASSERT_TRUE(held);
            held(nullptr);
            Settle();
        }
        ASSERT_EQ(first->mStep, step);
        // Counted before the second request, so that a higher count at the end proves a new
        // transfer and not a shared answer.
        const size_t fetched = mHTTP.mRequests.size();

        zovtest::LogCapture log(eZovLog_Severity_Info);
        ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
        EXPECT_TRUE(log.Contains("DownloadPlugin: plugin 'p1' is finishing its install; the "
                                 "request runs after it"));
        // The waiting request is kept outside the queue: the size still counts only the finishing
        // item.
        EXPECT_EQ(mManager->GetQueue().size(), 1u);
        // The hold is lifted before the parked completion runs; otherwise the remaining steps of
        // this item and those of the second run would park again.
        mHoldInstall = false;
        std::exchange(mHeldInstall["p1"], nullptr)(nullptr);
        // The first item ends with its own completion; the request then runs.
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return !mDone.empty();
        }));
        // A single entry here shows that the first item did not answer the waiting request along
        // with its own.
        EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}}));
        AnswerAll(10);
        WaitGone("p1");
        EXPECT_GT(mHTTP.mRequests.size(), fetched) << "the second request downloads again";
        EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}, {"p1", ""}}));
    }
}

TEST_F(DownloadMgrRequestsTest, ADryRunAndAnArchivedItemCompleteAtOnceAndQueueNothing)
{
    AddPlugin("p1", {{"c.zip", 10}});
    DownloadPluginProps dry = Request("p1");
    dry.dryRun = true;
    EXPECT_EQ(mManager->DownloadPlugin(dry), nullptr);
    const auto archive = mHome.Path() / "archive";
    // An existing folder named after the id and version is what makes the archived request
    // complete without a download.
    std::filesystem::create_directories(archive / "p1_1.2.3");
    DownloadPluginProps archived = Request("p1");
    archived.archivePath = archive.string();
    EXPECT_EQ(mManager->DownloadPlugin(archived), nullptr);
    EXPECT_TRUE(mManager->GetQueue().empty());
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}, {"p1", ""}}));
    // An unknown id is refused through the return value, whereas an accepted request returns
    // nullptr and reports its end through mDone.
    EXPECT_STREQ(mManager->DownloadPlugin(Request("unknown")), "auth.invlalid_plugin");
}

TEST_F(DownloadMgrRequestsTest, ACancelInVerifyingIsRefusedNamingTheState)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    auto p1 = AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    // The state is forced by hand with no transfer answered, so the refusal can come from the
    // state alone.
    p1->SetPluginState(Zov::eInstallState_Verifying);
    int called = 0;
    mManager->CancelDownload(
        "p1", [&] { ++called; }, true);
    // A refused cancel still runs its callback, and does so before CancelDownload returns: no
    // Settle stands in between.
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(
        log.Contains("CancelDownload: deny cancellation because 'p1' state is 'Verifying'"));
    EXPECT_NE(Queued("p1"), nullptr);
}

TEST_F(DownloadMgrRequestsTest, CancelOfTheHeadStopsItsTransfersThenLeavesItInstall)
{
    const auto item = [&] {
        AddPlugin("p1", {{"c.zip", 10}});
        EXPECT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
        Settle();
        return Queued("p1");
    }();
    ASSERT_EQ(mHTTP.Open().size(), 1u);
    const auto folders = item->mTempFolders;
    // Creating the folders guarantees that there is something to remove, so their absence at the
    // end means something. Folders that already exist are accepted.
    for (const auto& folder : folders)
        std::filesystem::create_directories(folder);
    // Five of ten gives a progress above zero, without which the zero expected after the cancel
    // would prove nothing.
    mHTTP.Open()[0]->options->mProgress(5, 10); // half of it arrived
    Settle();
    int called = 0;
    mManager->CancelDownload(
        "p1", [&] { ++called; }, true);
    // The state changes inside the call, while the callback and the return to Install come only
    // after the transfer has stopped and the folders are gone.
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Canceling);
    EXPECT_EQ(called, 0) << "waits for the cancel answers";
    // The folders go off the main context; the cancel ends after them.
    ASSERT_TRUE(RunMainUntil([&] {
        Settle();
        return called > 0;
    }));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Install);
    // GetProgress hands out a weak pointer, so it is locked and checked for null before the value
    // is read.
    const auto progress = mHost.mCatalogue["p1"]->GetProgress().lock();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetProgress(), 0.0) << "no bar is left standing after a cancel";
    EXPECT_EQ(mHTTP.mCancelled.size(), 1u);
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "error_code.user_cancelled"}}));
    EXPECT_TRUE(mManager->GetQueue().empty());
    for (const auto& folder : folders)
        EXPECT_FALSE(std::filesystem::exists(folder));
    // A late answer of the cancelled request changes nothing.
    ScriptedHTTP::Answer(mHTTP.mRequests[0], 200, 10);
    Settle();
    EXPECT_EQ(called, 1);
}

// A request made while a cancel is still stopping the head's transfers and
// removing its folders is not merged into what the cancel takes away, which
// would leave with it and drop the request: it waits until the cancel has
// ended, then queues afresh, downloads again and completes on its own. The
// head is the plug-in's own item, or its dependency once the cancel of the
// plug-in has taken the plug-in's own item out of the queue.
TEST_F(DownloadMgrRequestsTest, ARequestWhileTheItemIsCancelledRunsAfterTheCancel)
{
    // With one slot the dependency case has dep alone transferring while p1 waits behind it, which
    // makes dep the head.
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 1);
    struct Case {
        const char* name;
        std::set<std::string> dependencies;
        const char* head;
    };
    const Case cases[] = {
        {"its own item at the head", {}, "p1"},
        {"its dependency at the head", {"dep"}, "dep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mDone.clear();
        // Emptied so that Open() and the request count speak of this round only.
        mHTTP.mRequests.clear();
        mHost.mCatalogue.clear();
        // Added in both cases, but queued only in the one where p1 names it as a dependency.
        AddPlugin("dep", {{"d.zip", 10}});
        AddPlugin("p1", {{"c.zip", 10}}, c.dependencies);
        ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
        Settle();
        const auto head = Queued(c.head);
        ASSERT_NE(head, nullptr);
        ASSERT_EQ(mHTTP.Open().size(), 1u);
        int cancelled = 0;
        mManager->CancelDownload(
            "p1", [&] { ++cancelled; }, true);
        // In the second case the cancel names p1, yet it is dep that turns to Canceling, because
        // dep holds the running transfer.
        ASSERT_EQ(head->mInstallState, Zov::eInstallState_Canceling);
        const size_t fetched = mHTTP.mRequests.size();

        // A failure shown from before: the waiting request's answer ends it
        // at once, as an accepted request's does.
        mHost.mCatalogue["p1"]->SetError(Auth_Error("auth.general_error", "earlier"));
        zovtest::LogCapture log(eZovLog_Severity_Info);
        ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
        EXPECT_TRUE(log.Contains(
            "DownloadPlugin: plugin 'p1' is being cancelled; the request runs after it"));
        EXPECT_EQ(mHost.mCatalogue["p1"]->GetError().mCode, "") << "the earlier failure is over";
        ASSERT_TRUE(RunMainUntil([&] {
            Settle();
            return cancelled > 0;
        }));
        // Only the cancelled request has ended so far; the waiting one must not receive the same
        // error.
        EXPECT_EQ(mDone, (decltype(mDone){{"p1", "error_code.user_cancelled"}}));
        ASSERT_TRUE(RunMainUntil([&] {
            Settle();
            // The pointer is compared because the cancelled item has the same id. Holding head
            // keeps its address from being reused, so a different pointer means a new item.
            return Queued(c.head) != nullptr && Queued(c.head) != head;
        })) << "the request queues afresh once the cancel has ended";
        AnswerAll(10);
        WaitGone("p1");
        EXPECT_GT(mHTTP.mRequests.size(), fetched) << "the new request downloads again";
        // dep ran as well in the second case but leaves no entry of its own: completions are
        // reported for the requested plug-in.
        EXPECT_EQ(mDone, (decltype(mDone){{"p1", "error_code.user_cancelled"}, {"p1", ""}}));
    }
}

TEST_F(DownloadMgrRequestsTest, AnAbortedItemBehindTheHeadLosesItsConnectionsAndFolders)
{
    // Two slots let the second item hold an open transfer although it is not the head.
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 2);
    zovtest::LogCapture log(eZovLog_Severity_MoreInfo);
    AddPlugin("head", {{"h.zip", 10}});
    AddPlugin("second", {{"s.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("head")), nullptr);
    ASSERT_EQ(mManager->DownloadPlugin(Request("second")), nullptr);
    Settle();
    const auto second = Queued("second");
    const auto folders = second->mTempFolders;
    for (const auto& folder : folders)
        std::filesystem::create_directories(folder);
    ASSERT_EQ(mHTTP.Open().size(), 2u);
    // No callback is passed, so the wait below watches the queue and a folder instead.
    mManager->CancelDownload("second", {}, true);
    ASSERT_TRUE(RunMainUntil([&] {
        Settle();
        // Both are watched because the item leaving the queue does not by itself show that its
        // folders have been removed.
        return QueueIDs().size() == 1 && !std::filesystem::exists(*folders.begin());
    }));
    EXPECT_TRUE(log.Contains("StopDownloadingPlugin: downloads in prog 1, plugin id='second'"));
    // Only the connection of the second item is cut; the head keeps its own and stays active.
    EXPECT_EQ(mHTTP.mCancelled.size(), 1u);
    for (const auto& folder : folders)
        EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(QueueIDs(), std::vector<std::string>{"head"});
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"head"});
}

TEST_F(DownloadMgrRequestsTest, ABulkCancelGivesEveryQueuedItemUserCancelled)
{
    for (const char* id : {"a", "b", "c"}) {
        AddPlugin(id, {{"c.zip", 10}});
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
    }
    Settle();
    mManager->NotifyQueuedPluginsCancelled();
    // Checked with no Settle after the call: the bulk cancel empties the queue and reports every
    // item before it returns.
    EXPECT_TRUE(mManager->GetQueue().empty());
    EXPECT_TRUE(ActiveIDs().empty());
    EXPECT_EQ(mDone, (decltype(mDone){{"a", "error_code.user_cancelled"},
                                      {"b", "error_code.user_cancelled"},
                                      {"c", "error_code.user_cancelled"}}));
}

TEST_F(DownloadMgrRequestsTest, AStopOfThreeInFlightCompletesOnceAfterTheLastAnswer)
{
    zovtest::ScopedKeyValue parallel(ConfigKey_2772233731297488857, 3);
    // The manager is built again because it reads the segment limit on construction; the one from
    // the fixture would not see the key set above.
    mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mHost);
    // 2 GiB in segments of 100 MiB makes 21, so three are in flight and 18 still wait when the
    // stop arrives.
    AddPlugin("big", {{"b.bin", 1073741824ull * 2}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("big")), nullptr);
    Settle();
    const auto item = Queued("big");
    ASSERT_EQ(item->mNumOutstanding, 3);
    int called = 0;
    mManager->StopDownloadingPlugin(item, [&] { ++called; });
    EXPECT_EQ(called, 0);
    Settle();
    // Three cancel answers come in, but the callback belongs to the last one only.
    EXPECT_EQ(called, 1);
    EXPECT_EQ(item->mNumOutstanding, 0);
    // The waiting segments are dropped too, so that an arriving answer has nothing left to start.
    EXPECT_TRUE(item->mPendingSegments.empty());
    EXPECT_EQ(mHTTP.mCancelled.size(), 3u);
}

TEST_F(DownloadMgrRequestsTest, PauseOfTheCurrentDownloadTakesTheFirstActiveInQueueOrder)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 3);
    mManager->PauseCurDownload(); // nothing active: nothing happens
    // Requested as z, a, m, so the first in the queue is not the first by id; the pause has to
    // pick z.
    for (const char* id : {"z", "a", "m"}) {
        AddPlugin(id, {{"c.zip", 10}});
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
    }
    Settle();
    mManager->PauseCurDownload();
    Settle();
    EXPECT_EQ(Queued("z")->mInstallState, Zov::eInstallState_Paused);
    EXPECT_EQ(ActiveIDs(), (std::vector<std::string>{"a", "m"}));
    // A new request resumes it.
    ASSERT_EQ(mManager->DownloadPlugin(Request("z")), nullptr);
    // Read before any Settle: the resumed item is back in line, but its transfer has not been
    // started yet.
    EXPECT_EQ(Queued("z")->mInstallState, Zov::eInstallState_Queued);
}

} // namespace

// Every way a download ends short of an install leaves the served plug-in
// idle with no bar standing, also when its stopped transfer reports late.
TEST_F(DownloadMgrRequestsTest, PercentCompleteReadsZeroAfterEveryEndingShortOfAnInstall)
{
    enum class How { eCancelTheHead, eAbortBehindTheHead, ePauseThenCancel };
    struct Ending {
        const char* name;
        How how;
        const char* state; // the served state it ends in
    };
    // The states are compared as JSON text, so the quotes are part of them. Only the item
    // cancelled as the head returns to Install; the two ended behind it read None.
    const Ending endings[] = {
        {"cancel of the head", How::eCancelTheHead, R"("Install")"},
        {"abort of an item behind the head", How::eAbortBehindTheHead, R"("None")"},
        {"cancel of a paused item behind the head", How::ePauseThenCancel, R"("None")"},
    };
    const auto read = [&](const std::string& id, const std::string& name) {
        ZovJsonDocument value;
        if (!mHost.mCatalogue[id]->GetPropertyValue(name, value, value.GetAllocator()))
            return std::string("<none>");
        return ZovVar::ToJSONString(value);
    };
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 2);
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        mHTTP.mRequests.clear();
        mHTTP.mCancelled.clear();
        // The address difference is the index of the row, giving p-0, p-1 and p-2; it works only
        // because the loop takes the row by reference. A new id each round keeps values of an
        // earlier round out.
        const std::string id = std::string("p-") + std::to_string(&ending - endings);
        AddPlugin("head", {{"h.zip", 10, "https://files.test/h.bin"}});
        AddPlugin(id, {{"c.zip", 10, "https://files.test/" + id + ".bin"}});
        ASSERT_EQ(mManager->DownloadPlugin(Request("head")), nullptr);
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
        Settle();
        ScriptedHTTP::Request* transfer = nullptr;
        // Two transfers are open, the head's and this one, and they are told apart by the id in
        // the URL.
        for (auto* request : mHTTP.Open())
            if (request->url.find(id) != std::string::npos)
                transfer = request;
        ASSERT_NE(transfer, nullptr);
        transfer->options->mProgress(6, 10);
        // Two seconds pass on the test clock before the value is read, here and after the late
        // report, so a delayed update has time to show.
        AdvanceBy(std::chrono::seconds(2));
        ASSERT_NE(read(id, "percent_complete"), R"("0.000000")") << "the bar stands meanwhile";
        // Copied so that it can still be called once the item and its transfer have ended.
        const auto late = transfer->options->mProgress;
        switch (ending.how) {
        case How::eCancelTheHead:
            // The first item has to be gone before the second cancel, since only then is the
            // tested item the head.
            mManager->CancelDownload("head", {}, true);
            WaitGone("head");
            mManager->CancelDownload(id, {}, true);
            break;
        case How::eAbortBehindTheHead:
            mManager->AbortDownload(id, {}, true);
            break;
        case How::ePauseThenCancel:
            mManager->PausePlugin(Queued(id));
            // The pause is given time to finish, so the cancel meets a paused item and not a
            // running one.
            Settle();
            mManager->CancelDownload(id, {}, true);
            break;
        }
        WaitGone(id);
        // Nine differs from the six reported before, so the report cannot be passed over as no
        // change.
        late(9, 10); // the stopped transfer reports once more
        AdvanceBy(std::chrono::seconds(2));
        EXPECT_EQ(read(id, "plugin_state"), ending.state);
        EXPECT_EQ(read(id, "percent_complete"), R"("0")");
        // In the first case head has already left and there is nothing to cancel; in the others
        // this empties the queue for the next round.
        mManager->CancelDownload("head", {}, true);
        WaitGone("head");
    }
}
