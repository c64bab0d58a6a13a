// The component transfer: parallel range requests, their checks and
// retries, the pause after a permanent failure and the restore on reconnect.

#include "DownloadRoomFixture.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_Service.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dltest;
using namespace Auth_DownloadSteps;

namespace {

constexpr uint64_t kMiB = 1048576;
// A component of 25 segments of 100 MiB (its files are never written whole).
constexpr uint64_t kBig = 25 * 100 * kMiB;

class DownloadMgrTransferTest : public DownloadRoomFixture {
protected:
    Auth_PluginPtr Start(const std::string& id, uint64_t size)
    {
        AddPlugin(id, {{id + ".zip", size}});
        EXPECT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
        Settle();
        return Queued(id);
    }
};

TEST_F(DownloadMgrTransferTest, AtMostTheSegmentLimitIsInFlightAndEachAnswerStartsTheNext)
{
    const auto item = Start("big", kBig);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->mStep, eDownloadComponents);
    EXPECT_EQ(mHTTP.Open().size(), 10u);
    EXPECT_EQ(item->mPendingSegments.size(), 15u);
    // Every request asks for its own range, no redirects, TLS verified.
    const auto& first = *mHTTP.mRequests[0].options;
    EXPECT_EQ(first.mRangeStart, 0);
    EXPECT_EQ(first.mRangeEnd, static_cast<int64_t>(100 * kMiB - 1));
    EXPECT_EQ(first.mMaxRedirects, 0u);
    EXPECT_TRUE(first.mVerifyPeer && first.mVerifyHost);
    EXPECT_EQ(first.mProtocols, "https");

    // Two answers: two more requests, still ten at once.
    auto open = mHTTP.Open();
    open[0]->answered = true;
    open[0]->done(206, "", nullptr); // no file: a failed attempt, retried later
    Settle();
    EXPECT_EQ(mHTTP.Open().size(), 10u);
    EXPECT_EQ(item->mNumOutstanding, 10);
    EXPECT_EQ(item->mPendingSegments.size(), 15u) << "the failed one went to the back";
}

struct FailureCase {
    const char* name;
    int32_t code;
    int64_t delta; // bytes written beyond the range's size
};

class DownloadMgrSegmentFailureTest : public DownloadMgrTransferTest,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadMgrSegmentFailureTest, ABadAnswerIsRetriedAndTheThirdPausesTheItemWithOneTracker)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    const auto item = Start("p1", 1000);
    ASSERT_NE(item, nullptr);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto open = mHTTP.Open();
        ASSERT_EQ(open.size(), 1u) << "attempt " << attempt;
        ScriptedHTTP::Answer(*open[0], GetParam().code,
                             static_cast<uint64_t>(1000 + GetParam().delta));
        Settle();
    }
    EXPECT_TRUE(mHTTP.Open().empty());
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Paused);
    EXPECT_EQ(item->mStep, eNone) << "a late completion leaves the paused item alone";
    EXPECT_TRUE(ActiveIDs().empty());
    const auto& error = mHost.mCatalogue["p1"]->GetError();
    EXPECT_EQ(error.mCode, "auth.remote_server_error");
    EXPECT_NE(error.mMessage.find("Error saving segment: p1.zip HTTP code: " +
                                  std::to_string(GetParam().code)),
              std::string::npos)
        << error.mMessage;
    EXPECT_NE(error.mMessage.find(" num retries: 0 network reachability: false"),
              std::string::npos);
    EXPECT_EQ(mHost.mTrackersMade, 1);
    EXPECT_TRUE(mDone.empty()) << "a paused item has not ended";
    EXPECT_EQ(log.Count("Segment save permanently failed: p1.zip, pausing plugin"), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, DownloadMgrSegmentFailureTest,
                         ::testing::Values(FailureCase{"status_500", 500, 0},
                                           FailureCase{"short_206", 206, -1},
                                           FailureCase{"longer_200", 200, 5},
                                           FailureCase{"cut_off", 0, -1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// On the command line nobody resumes a paused item: a segment that fails
// for good ends the item with the key, once, and arms no tracker.
TEST_F(DownloadMgrTransferTest, OnTheCommandLineAFailedSegmentEndsTheItem)
{
    struct CliMode {
        CliMode() { Auth_Service::SetCliMode(true); }
        ~CliMode() { Auth_Service::SetCliMode(false); }
    } cliMode;
    const auto item = Start("p1", 1000);
    ASSERT_NE(item, nullptr);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto open = mHTTP.Open();
        ASSERT_EQ(open.size(), 1u) << "attempt " << attempt;
        ScriptedHTTP::Answer(*open[0], 500, 1000);
        Settle();
    }
    EXPECT_TRUE(mHTTP.Open().empty());
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].first, "p1");
    EXPECT_FALSE(mDone[0].second.empty());
    EXPECT_NE(item->mInstallState, Zov::eInstallState_Paused);
    EXPECT_TRUE(ActiveIDs().empty());
    EXPECT_EQ(mHost.mTrackersMade, 0);
}

TEST_F(DownloadMgrTransferTest, WhileUnreachableOneAttemptPausesTheItem)
{
    mHost.mReachable = false;
    const auto item = Start("p1", 1000);
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 500, 0);
    Settle();
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Paused);
    EXPECT_NE(mHost.mCatalogue["p1"]->GetError().mMessage.find(" num retries: 0"),
              std::string::npos);
}

TEST_F(DownloadMgrTransferTest, OnReconnectOnlyTheMissingRangesAreFetchedAndTheItemEnds)
{
    zovtest::ScopedKeyValue parallel(ConfigKey_2772233731297488857, 2);
    mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mHost); // reads the limit
    mManager->SetInstallStep([](uint32_t, const Auth_PluginPtr&,
                                std::function<void(const char*)> done) { done(nullptr); });
    mHost.mReachable = false;
    // Eleven segments, two at a time.
    const uint64_t size = 1073741824ull + 1;
    const auto item = Start("p1", size);
    ASSERT_EQ(item->mComponents->front()->mSegments.size(), 11u);
    auto open = mHTTP.Open();
    ASSERT_EQ(open.size(), 2u);
    // The first range arrives (no real bytes: its size is faked on disk).
    const auto first = item->mComponents->front()->mSegments[0];
    ScriptedHTTP::AnswerSparse(*open[0]);
    Settle();
    EXPECT_EQ(first->mState, Auth_Segment::eDownloaded);
    // The second fails while the network is away: paused, tracker armed.
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 0, 0);
    Settle();
    ASSERT_EQ(item->mInstallState, Zov::eInstallState_Paused);
    ASSERT_TRUE(mHost.mTracker);
    const size_t before = mHTTP.mRequests.size();

    mHost.mReachable = true;
    mHost.mTracker->SetReachable(true);
    Settle();
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Downloading);
    EXPECT_EQ(mHost.mTrackerStops, 1) << "no request is left waiting";
    // Every range but the first is asked again; the first never.
    std::set<int64_t> starts;
    for (int round = 0; round < 20 && item->mStep == eDownloadComponents; ++round) {
        for (auto* request : mHTTP.Open()) {
            starts.insert(request->options->mRangeStart);
            ScriptedHTTP::AnswerSparse(*request);
        }
        Settle();
    }
    EXPECT_EQ(starts.count(0), 0u);
    EXPECT_EQ(starts.size(), 10u);
    EXPECT_EQ(mHTTP.mRequests.size() - before, 10u);
    WaitGone("p1");
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}}));
}

TEST_F(DownloadMgrTransferTest, TwoItemsFailingForGoodBothResumeOnOneReport)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, 2);
    mHost.mReachable = false;
    const auto a = Start("a", 1000);
    const auto b = Start("b", 1000);
    for (auto* request : mHTTP.Open())
        ScriptedHTTP::Answer(*request, 503, 0);
    Settle();
    ASSERT_EQ(a->mInstallState, Zov::eInstallState_Paused);
    ASSERT_EQ(b->mInstallState, Zov::eInstallState_Paused);
    EXPECT_EQ(mHost.mTrackersMade, 1) << "the second failure joins the armed tracker";
    mHost.mReachable = true;
    mHost.mTracker->SetReachable(true);
    Settle();
    EXPECT_EQ(ActiveIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mHTTP.Open().size(), 2u);
    // A later report re-issues nothing more.
    EXPECT_EQ(mHost.mTracker, nullptr);
}

TEST_F(DownloadMgrTransferTest, AProgressReportReachesTheRequestOnTheMainContextOnce)
{
    const auto item = Start("p1", 1000);
    std::vector<double> seen;
    item->mOnProgress = [&](double p) { seen.push_back(p); };
    auto& request = *mHTTP.Open()[0];
    request.options->mProgress(0, 0); // no total: nothing
    request.options->mProgress(400, 1000);
    request.options->mProgress(400, 1000); // no change: nothing
    request.options->mProgress(500, 1000);
    EXPECT_TRUE(seen.empty()) << "reports are posted, not run on the client's thread";
    Settle();
    EXPECT_EQ(seen.size(), 1u) << "one pending report a time";
    EXPECT_EQ(request.options->mProgress ? 1 : 0, 1);
}

// A failed attempt waits before it is tried again, twice as long each time,
// as the default setting says; nothing is asked meanwhile.
TEST_F(DownloadMgrTransferTest, RetriesWaitOneThenTwoSecondsBeforeTheyAreSent)
{
    mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mHost); // the default waits
    mManager->SetInstallStep([](uint32_t, const Auth_PluginPtr&,
                                std::function<void(const char*)> done) { done(nullptr); });
    const auto item = Start("p1", 1000);
    for (const auto wait : {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)}) {
        ASSERT_EQ(mHTTP.Open().size(), 1u);
        ScriptedHTTP::Answer(*mHTTP.Open()[0], 503, 0);
        AdvanceBy(wait - std::chrono::milliseconds(1));
        EXPECT_TRUE(mHTTP.Open().empty()) << "asked again before " << wait.count() << " ms";
        EXPECT_EQ(item->mInstallState, Zov::eInstallState_Downloading);
        AdvanceBy(std::chrono::milliseconds(1));
        EXPECT_EQ(mHTTP.Open().size(), 1u) << "not asked again after " << wait.count() << " ms";
    }
    ScriptedHTTP::AnswerWhole(*mHTTP.Open()[0], 1000);
    WaitGone("p1");
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}}));
}

// A pause while a retry waits drops the retry: the resumed pass asks once.
TEST_F(DownloadMgrTransferTest, ARetryWaitingThroughAPauseIsNotSentTwice)
{
    mManager->SetTransferLimits({std::chrono::milliseconds(1000), 1024, 60, false});
    const auto item = Start("p1", 1000);
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 503, 0);
    Settle();
    mManager->PauseDownload("p1");
    Settle();
    ASSERT_EQ(item->mInstallState, Zov::eInstallState_Paused);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    Settle();
    EXPECT_EQ(mHTTP.Open().size(), 1u);
    AdvanceBy(std::chrono::seconds(2));
    EXPECT_EQ(mHTTP.Open().size(), 1u) << "the old retry stays dropped";
    EXPECT_EQ(item->mNumOutstanding, 1);
}

// A resume gives the segment its full retries again: after the pause that
// three failures caused, one more failure is retried, not paused on.
TEST_F(DownloadMgrTransferTest, AResumedItemHasItsRetriesAgain)
{
    const auto item = Start("p1", 1000);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ScriptedHTTP::Answer(*mHTTP.Open()[0], 503, 0);
        Settle();
    }
    ASSERT_EQ(item->mInstallState, Zov::eInstallState_Paused);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    Settle();
    const auto segment = item->mComponents->front()->mSegments.front();
    EXPECT_EQ(segment->mRetriesLeft, 3);
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 503, 0);
    Settle();
    EXPECT_EQ(item->mInstallState, Zov::eInstallState_Downloading);
    EXPECT_EQ(segment->mRetriesLeft, 2);
    ASSERT_EQ(mHTTP.Open().size(), 1u);
    ScriptedHTTP::AnswerWhole(*mHTTP.Open()[0], 1000);
    WaitGone("p1");
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}, {"p1", ""}})) << "both requests hear the end";
}

// The bytes a cut transfer left stay: the next attempt asks for the rest
// and writes it after them. The whole resource sent to that range starts
// the segment over, at no cost of a retry.
TEST_F(DownloadMgrTransferTest, ACutTransferIsResumedAndAWholeReplyToTheRangeStartsOver)
{
    const auto item = Start("p1", 1000);
    const auto& first = *mHTTP.Open()[0]->options;
    EXPECT_EQ(first.mRangeStart, -1);
    EXPECT_EQ(first.mExpectedBodySize, 1000u);
    ScriptedHTTP::Answer(*mHTTP.Open()[0], 0, 400); // cut after 400 bytes
    Settle();
    const auto segment = item->mComponents->front()->mSegments.front();
    EXPECT_EQ(segment->BytesOnDisk(), 400u);
    EXPECT_EQ(segment->mRetriesLeft, 2);
    ASSERT_EQ(mHTTP.Open().size(), 1u);
    auto& resumed = *mHTTP.Open()[0];
    EXPECT_EQ(resumed.options->mRangeStart, 400);
    EXPECT_EQ(resumed.options->mRangeEnd, -1);
    EXPECT_EQ(resumed.options->mDownloadFileOffset, 400);
    EXPECT_EQ(resumed.options->mExpectedBodySize, 600u);
    resumed.answered = true;
    resumed.done(200, IHTTP_Client::kWrongRangeError, nullptr);
    Settle();
    EXPECT_EQ(segment->BytesOnDisk(), 0u);
    EXPECT_EQ(segment->mRetriesLeft, 2) << "a whole reply to a range costs no retry";
    ASSERT_EQ(mHTTP.Open().size(), 1u);
    EXPECT_EQ(mHTTP.Open()[0]->options->mRangeStart, -1);
    EXPECT_EQ(mHTTP.Open()[0]->options->mDownloadFileOffset, 0);
    ScriptedHTTP::AnswerWhole(*mHTTP.Open()[0], 1000);
    WaitGone("p1");
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}}));
}

// A range of a split component resumes inside its own part of the file.
TEST_F(DownloadMgrTransferTest, ARangeResumesAtItsOffsetInTheSharedFile)
{
    const auto item = Start("big", kBig);
    auto& request = *mHTTP.Open()[1];
    EXPECT_EQ(request.options->mRangeStart, static_cast<int64_t>(100 * kMiB));
    EXPECT_EQ(request.options->mDownloadFileOffset, static_cast<int64_t>(100 * kMiB));
    request.answered = true;
    request.options->mBytesWritten->fetch_add(4096); // written before the cut
    request.done(0, "connection cut", nullptr);
    Settle();
    // It went to the back of the queue: the others arrive first.
    ScriptedHTTP::Request* again = nullptr;
    for (int round = 0; round < 20 && !again; ++round) {
        for (auto* open : mHTTP.Open()) {
            if (open->options->mRangeEnd == static_cast<int64_t>(200 * kMiB - 1))
                again = open;
            else
                ScriptedHTTP::AnswerSparse(*open);
        }
        Settle();
    }
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->options->mRangeStart, static_cast<int64_t>(100 * kMiB + 4096));
    EXPECT_EQ(again->options->mRangeEnd, static_cast<int64_t>(200 * kMiB - 1));
    EXPECT_EQ(again->options->mDownloadFileOffset, static_cast<int64_t>(100 * kMiB + 4096));
    EXPECT_EQ(again->options->mExpectedBodySize, 100 * kMiB - 4096);
    // The file was reserved at the component's size before the first request.
    const auto& file = item->mComponents->front()->mSegments.front()->mFilePath;
    EXPECT_EQ(std::filesystem::file_size(file), kBig);
}

} // namespace
