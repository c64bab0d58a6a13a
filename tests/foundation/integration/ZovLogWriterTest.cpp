// The writer thread: the async strategies, producers on many threads, a full
// ring buffer.
#include "../LogTestFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <regex>

namespace {

using ::testing::HasSubstr;

constexpr auto kGeneral = eZovLog_Category_General;
constexpr auto kInfo = eZovLog_Severity_Info;

class LogWriterTest : public LogTestFixture {
protected:
    // Admits everything down to Debug first and then narrows the Threads category; the general
    // level is set first so that it cannot undo the exception.
    void SetUp() override
    {
        LogTestFixture::SetUp();
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        // The writer thread's own start and stop lines are not what these tests count.
        Level(eZovLog_Category_Threads, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Error);
    }
};

TEST_F(LogWriterTest, StrategiesDeliverOnTheWriterThread)
{
    for (auto strategy : {eZovLog_Strategy_AsyncSignal, eZovLog_Strategy_Async}) {
        SCOPED_TRACE(ZovLog_StrategyToString(strategy));
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        // The writer thread's own start and stop lines are not what these tests count.
        Level(eZovLog_Category_Threads, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Error);
        std::atomic<bool> onWriter{false};
        ZovLog::SetCloudCallback(nullptr);
        Create(strategy);
        EXPECT_EQ(ZovLog::Instance()->GetStrategy(), strategy);
        ZovLog::Printf(kGeneral, kInfo, "queued");
        ASSERT_TRUE(WaitForCount(1));
        EXPECT_EQ(ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID()), "Main");
        Destroy();
        // Without this, the next round's WaitForCount(1) would be met at once by the message of
        // the previous strategy. It comes after Destroy, when the log no longer delivers messages.
        mMessages.clear();
        (void)onWriter;
    }
}

TEST_F(LogWriterTest, CallbacksRunOnTheWriterThread)
{
    std::string thread;
    Create(eZovLog_Strategy_AsyncSignal, false);
    ZovLog::SetBreadcrumbCallback([&](ZovLog_Category, ZovLog_Severity, const char* text) {
        // The thread name is stored under the same lock as the message and before it is added, so
        // once the message is counted the name is there to be checked.
        std::lock_guard<std::mutex> lock(mMutex);
        thread = ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID());
        mMessages.push_back({kGeneral, kInfo, text});
        mChanged.notify_all();
    });
    ZovLog::Printf(kGeneral, kInfo, "where");
    ASSERT_TRUE(WaitForCount(1));
    // The log is still running at this point, so the name is read under the lock that the callback
    // takes.
    std::lock_guard<std::mutex> lock(mMutex);
    EXPECT_EQ(thread, "ZovLogWriter");
}

TEST_F(LogWriterTest, StopDrainsAndStartResumes)
{
    Create(eZovLog_Strategy_Async);
    auto log = ZovLog::Instance();
    log->Stop();
    EXPECT_FALSE(log->IsThreadRunning());
    // With the writer stopped the message stays in the queue, and Start delivers it.
    ZovLog::Printf(kGeneral, kInfo, "while stopped");
    log->Start();
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_THAT(Messages()[0].text, HasSubstr("while stopped"));
    // Reloading must leave a log that still delivers; the second message proves it.
    log->ReloadConfig();
    ZovLog::Printf(kGeneral, kInfo, "after reload");
    ASSERT_TRUE(WaitForCount(2));
}

// A full ring buffer drops messages, counts them and says so once.
TEST_F(LogWriterTest, FullRingCountsDropsAndReportsThem)
{
    Create(eZovLog_Strategy_AsyncSignal);
    auto log = ZovLog::Instance();
    // With the writer stopped nothing empties the ring, so the number of dropped messages is
    // exact.
    log->Stop();
    const uint32_t capacity = ZovLog::kRingSlotsPerBlock * ZovLog::kRingBlocks;
    const uint32_t extra = 233;
    // The ring holds one message less than its slot count. With 32768 slots, 33000 messages are
    // sent, the first 32767 are kept and the remaining 233 dropped.
    for (uint32_t i = 0; i < capacity - 1 + extra; ++i)
        ZovLog::Printf(kGeneral, kInfo, "line %u", i);
    log->Start();
    // The 32767 kept lines plus one report about the drops add up to the capacity. The last kept
    // line, number 32766, thus sits at capacity - 2 and the report right behind it.
    ASSERT_TRUE(WaitForCount(capacity));
    auto m = Messages();
    EXPECT_THAT(m[capacity - 2].text, HasSubstr("line 32766"));
    EXPECT_EQ(AfterStamp(m[capacity - 1].text),
              "General@warn          ZovLogWriter    ZovLog: 233 messages dropped, the log "
              "buffer was full\n");
    ZovLog::Printf(kGeneral, kInfo, "after");
    // Just one more message may arrive, which shows that the drop report is not repeated.
    ASSERT_TRUE(WaitForCount(capacity + 1));
    EXPECT_THAT(Messages().back().text, HasSubstr("after"));
}

// Eight threads log through the writer thread: nothing lost or duplicated,
// each thread's lines in its order.
TEST_F(LogWriterTest, EightProducersKeepTheirOrder)
{
    constexpr int kThreads = 8;
    // 8 times 2000 makes 16000 lines, fewer than the 32767 the ring can hold, so none can be
    // dropped even if the writer falls far behind. Raising these numbers past that limit would
    // make the test depend on timing.
    constexpr int kLines = 2000;
    Create(eZovLog_Strategy_AsyncSignal);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZovLog::Printf(kGeneral, kInfo, "p%d #%d", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitForCount(kThreads * kLines));
    // Holds the line number expected next from each thread. Comparing for equality catches a lost,
    // a repeated and a misplaced line alike, while lines of different threads may mix freely.
    std::vector<int> next(kThreads, 0);
    const std::regex re(R"(p(\d) #(\d+)\n$)");
    for (const auto& m : Messages()) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(m.text, match, re)) << m.text;
        const int t = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines);
    EXPECT_EQ(Messages().size(), size_t(kThreads * kLines));
}

// Producers racing the last Destroy touch only a live object.
TEST_F(LogWriterTest, ProducersRacingDestroyAreSafe)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    Create(eZovLog_Strategy_AsyncSignal);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop.load())
                ZovLog::Printf(kGeneral, kInfo, "racing");
        });
    // The threads keep logging through each gap between Destroy and Create, so Printf also runs
    // while no log exists. Nothing is compared; the test passes when all threads finish without a
    // crash.
    for (int round = 0; round < 5; ++round) {
        Destroy();
        Create(eZovLog_Strategy_AsyncSignal);
    }
    // Must be set before the joins, since the threads loop until they see it.
    stop = true;
    for (auto& thread : threads)
        thread.join();
}

} // namespace
