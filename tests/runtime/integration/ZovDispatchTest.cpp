/*
 * Exercises the dispatcher's posts, waiting dispatches, timers, removal and shutdown, with real
 * threads and, where exact timing matters, in manual time. Context 0 is the main thread, whose
 * work runs only while a test pumps the main loop; other contexts run on their own threads, so a
 * test waits for them with WaitFor or RunMainUntil. The fixture's mDispatch and the global
 * instance both refer to the dispatcher, and tests of shutdown must let go of both. Reported
 * failures are gathered by an ErrorRecorder and matched as text.
 */
#include "runtime/dispatch/ZovDispatch.h"

#include "foundation/ZovError.h"
#include "runtime/dispatch/ZovClock.h"
#include "support/MainLoopFixture.h"

#include <boost/asio/io_context.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits (without running the main loop) until done() holds, with a generous limit.
template <class Done> bool WaitFor(Done done)
{
    // The condition is polled every millisecond from the calling thread, so it must be free of
    // side effects and may read only data that is safe to share, such as atomics. It is asked once
    // more at the end, so one that comes true right at the limit still counts.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa", at 0 and at 1.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Collects the error records (assertions included) raised on any thread while
// it exists, each as its id, reporting function and JSON text.
class ErrorRecorder : public ZovErrorListener {
public:
    ErrorRecorder() { ZovErrorListenerRegistry::Instance()->AddListener(this); }
    // The listener is removed in the destructor's body, while mLock and mText still exist, so the
    // registry no longer knows the object once they are destroyed.
    ~ErrorRecorder() override { ZovErrorListenerRegistry::Instance()->RemoveListener(this); }

    void OnError(const char* id, const ZovJsonValue& record, int32_t, int32_t, const char* function,
                 const char*, int32_t) override
    {
        // The record is turned into text before the lock is taken, so threads that report at the
        // same time wait only for the append. A null function name becomes an empty string.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        record.Accept(writer);
        std::lock_guard<std::mutex> lock(mLock);
        mText +=
            std::string(id) + " " + (function ? function : "") + " " + buffer.GetString() + "\n";
    }

    std::string Text()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mText;
    }

private:
    std::mutex mLock;
    std::string mText;
};

template <class TimeFixture> class DispatchFixture : public TimeFixture {
protected:
    void SetUp() override
    {
        TimeFixture::SetUp();
        // Contexts 2 and 3 are deliberately not created here: the test of missing contexts relies
        // on their absence.
        this->mDispatch->CreateContext(1, 2);
    }

    // Runs everything queued on a one-thread context before returning.
    void Flush(uint32_t id)
    {
        // A waiting dispatch of an empty function returns once that function has run. With one
        // thread, the work queued earlier has then finished; with several threads, an earlier task
        // could still be running beside it.
        this->mDispatch->Dispatch(
            id, [] {}, true);
    }
};

using ZovDispatchTest = DispatchFixture<zovtest::MainLoopFixture>;
// Timers and delays, in manual time.
using ZovDispatchTimeTest = DispatchFixture<zovtest::VirtualTimeFixture>;

} // namespace

TEST_F(ZovDispatchTest, PostsRunOnTheirContextAndMainPostsOnTheMainThreadAfterThePosterReturned)
{
    std::atomic<uint32_t> lowID{99};
    std::atomic<bool> lowRan{false};
    mDispatch->Post(1, [&] {
        uint32_t id = 99;
        if (mDispatch->GetCurrentContextID(id))
            lowID = id;
        lowRan = true;
    });
    ASSERT_TRUE(WaitFor([&] { return lowRan.load(); }));
    EXPECT_EQ(lowID, 1u);

    bool onMain = false;
    std::atomic<bool> posterReturned{false};
    // The main loop is not pumped until the poster has been joined, so the posted function must
    // find posterReturned true. Had the post run inside the call, on the poster's thread, onMain
    // would stay false.
    std::thread poster([&] {
        ZovDispatch::PostOnMain([&] { onMain = ZovDispatch::IsMainThread() && posterReturned; });
        posterReturned = true;
    });
    poster.join();
    EXPECT_TRUE(RunMainUntil([&] { return onMain; }));

    uint32_t id = 99;
    EXPECT_TRUE(mDispatch->GetCurrentContextID(id));
    EXPECT_EQ(id, 0u);
    // A plain thread belongs to no context, so the query fails there.
    std::thread elsewhere([&] { EXPECT_FALSE(mDispatch->GetCurrentContextID(id)); });
    elsewhere.join();
}

TEST_F(ZovDispatchTest, AddedContextsTakeIdsFromFourAndRemovingOneStopsIt)
{
    const uint32_t a = mDispatch->AddContext("First", 1, -1);
    const uint32_t b = mDispatch->AddContext("Second", 1, -1);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 5u);
    EXPECT_TRUE(mDispatch->RemoveContext(a, ZovDispatch::kForever));
    EXPECT_TRUE(mDispatch->RemoveContext(a, ZovDispatch::kForever)); // no longer there
    EXPECT_EQ(mDispatch->AddContext("Third", 1, -1), 6u);            // ids are never reused

    // A context on the caller's I/O context runs the caller's work too.
    auto io = std::make_shared<boost::asio::io_context>();
    const uint32_t c = mDispatch->AddContextWithIOContext("Socket", 1, -1, io, false);
    std::atomic<uint32_t> seen{0};
    mDispatch->Post(c, [&] {
        uint32_t id = 0;
        EXPECT_TRUE(mDispatch->GetCurrentContextID(id));
        seen = id;
    });
    ASSERT_TRUE(WaitFor([&] { return seen.load() != 0; }));
    EXPECT_EQ(seen, c);
}

// SetUp has already created context 1, so this second call meets an existing one. The post
// afterwards shows that the replacement takes work.
TEST_F(ZovDispatchTest, RecreatingAFixedContextReplacesIt)
{
    std::atomic<int> ran{0};
    mDispatch->CreateContext(1, 2);
    mDispatch->Post(1, [&] { ++ran; });
    EXPECT_TRUE(WaitFor([&] { return ran == 1; }));
}

TEST_F(ZovDispatchTest, PostLimitedKeepsAtMostTheBoundPending)
{
    auto counter = std::make_shared<std::atomic<uint32_t>>(0);
    int runs = 0;
    bool postedWhileRunning = false;
    auto work = [&] {
        ++runs;
        // This inner post succeeds with a bound of 1 only because the counter goes back to 0
        // before the function starts. If it went down after the run, a request made during the run
        // would be lost.
        if (runs == 1) // a request arriving while the function runs queues one more run
            postedWhileRunning = mDispatch->PostLimited(
                0, counter, [&] { ++runs; }, 1);
    };
    EXPECT_TRUE(mDispatch->PostLimited(0, counter, work, 1));
    EXPECT_EQ(counter->load(), 1u);
    EXPECT_FALSE(mDispatch->PostLimited(0, counter, work, 1));
    EXPECT_EQ(counter->load(), 1u);
    EXPECT_TRUE(RunMainUntil([&] { return runs == 2; }));
    EXPECT_TRUE(postedWhileRunning);
    EXPECT_EQ(counter->load(), 0u);
    // A refused post must leave nothing queued, so another pass over the main loop may not raise
    // the count above 2.
    DrainMainLoop();
    EXPECT_EQ(runs, 2);

    struct Case {
        uint32_t start, bound;
        bool posted;
        uint32_t after;
    };
    // A post is accepted when start is below bound, and the counter ends at the smaller of start +
    // 1 and bound. So 1 with bound 3 gives 2, while 5 with bound 1 is refused and also lowered to
    // 1. A bound of 0 accepts nothing.
    const Case cases[] = {{0, 1, true, 1}, {1, 1, false, 1}, {5, 1, false, 1},
                          {1, 3, true, 2}, {3, 3, false, 3}, {0, 0, false, 0}};
    for (const Case& c : cases) {
        auto pending = std::make_shared<std::atomic<uint32_t>>(c.start);
        EXPECT_EQ(mDispatch->PostLimited(
                      0, pending, [] {}, c.bound),
                  c.posted)
            << c.start << "/" << c.bound;
        EXPECT_EQ(pending->load(), c.after) << c.start << "/" << c.bound;
    }
    DrainMainLoop();
}

TEST_F(ZovDispatchTest, DelayedPostsRunNoEarlierThanTheirDelay)
{
    // The start is taken before both posts, so the measured time can't come out shorter than the
    // real delay. Only a lower limit of 40000 microseconds is checked, since a busy machine may
    // run the work late.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> lowAt{0};
    int64_t mainAt = 0;
    auto since = [start] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    ZovDispatch::PostOnLowAfter(40ms, [&] { lowAt = since(); });
    ZovDispatch::PostOnMainAfter(40ms, [&] { mainAt = since(); });
    EXPECT_TRUE(RunMainUntil([&] { return mainAt != 0 && lowAt != 0; }));
    EXPECT_GE(lowAt.load(), 40000);
    EXPECT_GE(mainAt, 40000);
}

TEST_F(ZovDispatchTest, AThrowingPostedTaskIsReportedAndTheContextGoesOn)
{
    ErrorRecorder errors;
    std::atomic<int> later{0};
    // With a single thread, the second task can run only if that thread survived the first one's
    // exception.
    const uint32_t id = mDispatch->AddContext("Single", 1, -1);
    mDispatch->Post(id, [] { throw std::runtime_error("posted boom"); });
    mDispatch->Post(id, [&] { ++later; });
    ZovDispatch::PostOnMain([] { throw std::logic_error("main boom"); });
    bool mainLater = false;
    ZovDispatch::PostOnMain([&] { mainLater = true; });
    EXPECT_TRUE(WaitFor([&] { return later == 1; }));
    EXPECT_TRUE(RunMainUntil([&] { return mainLater; }));
    const std::string err = errors.Text();
    EXPECT_NE(err.find("zov.one_time operator()"), std::string::npos) << err;
    EXPECT_NE(err.find("what(): posted boom"), std::string::npos) << err;
    EXPECT_NE(err.find("runtime_error"), std::string::npos) << err;
    EXPECT_NE(err.find("OSMainThreadCallback"), std::string::npos) << err;
    EXPECT_NE(err.find("what(): main boom"), std::string::npos) << err;
}

TEST_F(ZovDispatchTest, WaitingDispatchRunsInlineOnItsOwnContextAndWaitsElsewhere)
{
    const uint32_t id = mDispatch->AddContext("Single", 1, -1);
    std::atomic<bool> inlineRan{false};
    std::atomic<bool> checked{false};
    // The dispatch is made from the context's only thread. Queueing the function and waiting for
    // it would block that thread forever, so it has to run inline.
    mDispatch->Post(id, [&] {
        bool ran = false;
        mDispatch->Dispatch(
            id, [&] { ran = true; }, true);
        inlineRan = ran; // ran before Dispatch returned
        checked = true;
    });
    ASSERT_TRUE(WaitFor([&] { return checked.load(); }));
    EXPECT_TRUE(inlineRan);

    bool ranThere = false;
    mDispatch->Dispatch(
        id, [&] { ranThere = !ZovDispatch::IsMainThread(); }, true);
    EXPECT_TRUE(ranThere);

    // A waiting dispatch to the main thread from elsewhere returns after it ran.
    std::atomic<bool> returned{false};
    bool ranOnMain = false;
    // The caller needs a thread of its own because the main thread has to pump the loop that runs
    // the function; RunMainUntil does so until the caller has come back.
    std::thread caller([&] {
        ZovDispatch::DispatchOnMain([&] { ranOnMain = ZovDispatch::IsMainThread(); }, true);
        returned = true;
    });
    EXPECT_TRUE(RunMainUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_TRUE(ranOnMain);

    // Without wait, on the main thread, it runs before returning.
    bool now = false;
    // The flag is checked without pumping the main loop, so only a run inside the call can have
    // set it.
    ZovDispatch::DispatchOnMain([&] { now = true; }, false);
    EXPECT_TRUE(now);
}

TEST_F(ZovDispatchTest, AWaitingDispatchWhoseFunctionThrowsWakesTheWaiterWithTheException)
{
    const uint32_t id = mDispatch->AddContext("Single", 1, -1);
    // The exception is carried from the context's thread to the waiting one and thrown again
    // there. The post that follows shows that the context's thread has survived it.
    EXPECT_THROW(mDispatch->Dispatch(
                     id, [] { throw std::runtime_error("waited"); }, true),
                 std::runtime_error);
    std::atomic<bool> later{false};
    mDispatch->Post(id, [&] { later = true; });
    EXPECT_TRUE(WaitFor([&] { return later.load(); }));

    std::atomic<bool> done{false};
    std::atomic<bool> threw{false};
    std::thread caller([&] {
        // The exception must be caught within the thread's function, since one that leaves it
        // would end the whole test program through std::terminate.
        try {
            ZovDispatch::DispatchOnMain([] { throw std::runtime_error("on main"); }, true);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        done = true;
    });
    EXPECT_TRUE(RunMainUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_TRUE(threw);
}

TEST_F(ZovDispatchTest, AWaitingDispatchWakesWhenItsContextStopsBeforeTheFunctionRan)
{
    ErrorRecorder errors;
    // A context that no thread runs: the dispatched function can only be lost.
    const uint32_t id = mDispatch->AddContext("Idle", 0, -1);
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        mDispatch->Dispatch(
            id, [&] { ran = true; }, true);
        returned = true;
    });
    // Give the waiter time to queue its function; if it has not, it finds the
    // context gone instead, which must not hang either.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(mDispatch->RemoveContext(id, ZovDispatch::kForever));
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    waiter.join();
    EXPECT_FALSE(ran);
    const std::string err = errors.Text();
    // Both orders of events are accepted: the first text belongs to a function that was queued and
    // then lost, the second to a dispatch that found the context already removed.
    EXPECT_TRUE(err.find("context stopped before the dispatched function ran") !=
                    std::string::npos ||
                err.find("context || mShuttingDown") != std::string::npos)
        << err;
}

TEST_F(ZovDispatchTest, WorkForAMissingContextIsReportedAndAfterShutdownDroppedSilently)
{
    auto errors = std::make_unique<ErrorRecorder>();
    bool ran = false;
    mDispatch->Post(2, [&] { ran = true; });
    // A timer id of 0 means that no timer was started; valid ids begin at 1.
    EXPECT_EQ(mDispatch->StartTimer(
                  3, [] {}, 1s),
              0u);
    mDispatch->StopTimer(1, 12345, false); // unknown timer id: nothing at all
    std::string err = errors->Text();
    EXPECT_EQ(Count(err, "context || mShuttingDown Post"), 1u) << err;
    EXPECT_EQ(Count(err, "context || mShuttingDown StartTimer"), 1u) << err;
    EXPECT_EQ(Count(err, "context || mShuttingDown"), 2u) << err;

    // This extra reference keeps the object alive after shutdown, so the calls below reach a
    // dispatcher that has stopped and not a destroyed one.
    auto keep = mDispatch;
    ZovDispatch::DeleteInstance(); // the last reference: shuts down
    mDispatch.reset();
    EXPECT_EQ(ZovDispatch::Instance(), nullptr);
    // A fresh recorder starts with empty text, so the two reports expected above don't hide a
    // report made after shutdown.
    errors = std::make_unique<ErrorRecorder>();
    keep->Post(1, [&] { ran = true; });
    keep->Post(3, [&] { ran = true; });
    keep->Post(0, [&] { ran = true; });
    // Even the waiting form has to return here, although its function will never run.
    keep->Dispatch(
        1, [&] { ran = true; }, true);
    EXPECT_EQ(keep->StartTimer(
                  1, [] {}, 1s),
              0u);
    EXPECT_EQ(keep->AddContext("Late", 1, -1), ZovDispatch::kInvalidContextID);
    EXPECT_FALSE(keep->RemoveContext(1, ZovDispatch::kForever));
    ZovDispatch::PostOnMain([&] { ran = true; }); // no dispatcher: dropped
    DrainMainLoop();
    err = errors->Text();
    EXPECT_FALSE(ran);
    EXPECT_EQ(err, "");
}

TEST_F(ZovDispatchTest, TimerIdsStartAtOneInEveryContext)
{
    const uint32_t main1 = mDispatch->StartTimer(
        0, [] {}, 1h);
    const uint32_t low1 = mDispatch->StartTimer(
        1, [] {}, 1h);
    const uint32_t low2 = mDispatch->StartTimer(
        1, [] {}, 1h);
    // The ids are counted per context, so main1 and low1 are both 1. A timer is therefore
    // identified only by its context and id together, which is why StopTimer takes both.
    EXPECT_EQ(main1, 1u);
    EXPECT_EQ(low1, 1u);
    EXPECT_EQ(low2, 2u);
    mDispatch->StopTimer(0, main1, false);
    mDispatch->StopTimer(1, low1, true);
    mDispatch->StopTimer(1, low2, true);
}

TEST_F(ZovDispatchTimeTest, ATimersFirstRunComesOneIntervalAfterItStarted)
{
    const uint32_t id = mDispatch->AddContext("Single", 1, -1);
    std::atomic<int> longRuns{0};
    const uint32_t longTimer = mDispatch->StartTimer(
        id, [&] { ++longRuns; }, 1h);
    // Flush and an advance by zero give a run queued at the start the chance to show itself before
    // the count is checked.
    Flush(id);
    AdvanceBy(0ms);
    EXPECT_EQ(longRuns, 0); // not at once

    const auto start = ZovClock::Now();
    std::atomic<int64_t> firstAt{0};
    std::atomic<int> runs{0};
    std::atomic<bool> onContext{true};
    const uint32_t shortTimer = mDispatch->StartTimer(
        id,
        [&] {
            uint32_t current = 0;
            // The flag is combined with its former value, so a single run on a wrong context keeps
            // it false.
            onContext = onContext && mDispatch->GetCurrentContextID(current) && current == id;
            if (runs++ == 0)
                firstAt =
                    std::chrono::duration_cast<std::chrono::microseconds>(ZovClock::Now() - start)
                        .count();
        },
        30ms);
    // 29999 microseconds stop one short of the first interval. The next 60001 bring the total to
    // 90 ms, so the timer fires at 30, 60 and 90 ms, and the first run is seen at 30000.
    AdvanceBy(29999us);
    EXPECT_EQ(runs, 0);
    AdvanceBy(60001us);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(firstAt.load(), 30000);
    EXPECT_TRUE(onContext);
    mDispatch->StopTimer(id, shortTimer, true);
    // 90 ms have already passed since the long timer started, so this advance ends exactly at its
    // hour. The short timer has been stopped and stays at 3.
    AdvanceBy(1h - 90ms);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(longRuns, 1); // its hour has come
    mDispatch->StopTimer(id, longTimer, false);
}

TEST_F(ZovDispatchTimeTest, AThrowingTimerIsReportedOnceAndKeepsFiring)
{
    ErrorRecorder errors;
    std::atomic<int> runs{0};
    const uint32_t timer = mDispatch->StartTimer(
        1,
        [&] {
            ++runs;
            throw std::runtime_error("timer boom");
        },
        5ms);
    AdvanceBy(20ms);
    // The 5 ms timer expires at 5, 10, 15 and 20 ms, so it runs four times, yet the same failure
    // is recorded only once.
    EXPECT_EQ(runs, 4);
    mDispatch->StopTimer(1, timer, true);
    const std::string err = errors.Text();
    EXPECT_EQ(Count(err, "timer boom"), 1u) << err;
}

TEST_F(ZovDispatchTimeTest, MainTimersCoalesceToOnePendingRunWhileTheMainLoopIsBlocked)
{
    int mainRuns = 0;
    bool onMain = true;
    const uint32_t timer = mDispatch->StartTimer(
        0,
        [&] {
            ++mainRuns;
            onMain = onMain && ZovDispatch::IsMainThread();
        },
        4s);
    // The main thread is blocked for 20 s: five expiries, one pending run.
    AdvanceWithMainLoopBusy(20s);
    EXPECT_EQ(mainRuns, 0);
    DrainMainLoop();
    EXPECT_EQ(mainRuns, 1);
    // The timer next expires at 24 and 28 s. With the loop free, each expiry gets its own run,
    // which makes 1 + 2 = 3.
    AdvanceBy(8s); // and it goes on firing, once per interval
    EXPECT_EQ(mainRuns, 3);
    EXPECT_TRUE(onMain);
    mDispatch->StopTimer(0, timer, false);
    AdvanceBy(1h);
    EXPECT_EQ(mainRuns, 3);
}

TEST_F(ZovDispatchTimeTest, StoppingMainTimersFromAnotherThreadWarnsTheFirstTenTimesOnly)
{
    testing::internal::CaptureStderr();
    std::atomic<int> runs{0};
    std::thread other([&] {
        // The manual clock doesn't move between start and stop, so none of the timers comes due
        // and runs stays 0. Fifteen stops pass the limit of ten warnings by five.
        for (int i = 0; i < 15; ++i) {
            const uint32_t timer = mDispatch->StartTimer(
                0, [&] { ++runs; }, 1ms);
            mDispatch->StopTimer(0, timer, false);
        }
    });
    other.join();
    AdvanceBy(20ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "main-thread timer stopped from another thread"), 10u) << err;
    EXPECT_EQ(runs, 0);

    // From the main thread: no warning.
    testing::internal::CaptureStderr();
    mDispatch->StopTimer(0,
                         mDispatch->StartTimer(
                             0, [] {}, 1h),
                         false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ZovDispatchTimeTest, DispatchTimerStartsOnConstructionAndStopsWhenDestroyed)
{
    std::atomic<int> runs{0};
    {
        // The timer lives only within this block. It runs at 5 and 10 ms, and the hour after the
        // block ends adds no further run.
        ZovDispatchTimer timer(
            1, [&] { ++runs; }, 5ms);
        EXPECT_EQ(timer.GetContextID(), 1u);
        EXPECT_EQ(timer.GetTimerID(), 1u);
        AdvanceBy(10ms);
        EXPECT_EQ(runs, 2);
    }
    AdvanceBy(1h);
    EXPECT_EQ(runs, 2);
}

// Without a manual clock timers and delayed posts run on the contexts' own
// timers (their timing is checked in manual time above).
TEST_F(ZovDispatchTest, WithoutAManualClockTimersAndDelayedPostsRunOnTheirOwnTimers)
{
    ASSERT_EQ(ZovClock::GetManual(), nullptr);
    int mainRuns = 0;
    std::atomic<int> lowRuns{0};
    bool mainDelayed = false;
    std::atomic<bool> lowDelayed{false};
    const uint32_t mainTimer = mDispatch->StartTimer(
        0, [&] { ++mainRuns; }, 1ms);
    const uint32_t lowTimer = mDispatch->StartTimer(
        1, [&] { ++lowRuns; }, 1ms);
    ZovDispatch::PostOnMainAfter(2ms, [&] { mainDelayed = true; });
    ZovDispatch::PostOnLowAfter(2ms, [&] { lowDelayed = true; });
    // Two runs of each timer are required because one alone would not show that it repeats.
    EXPECT_TRUE(RunMainUntil(
        [&] { return mainRuns >= 2 && lowRuns >= 2 && mainDelayed && lowDelayed.load(); }));
    mDispatch->StopTimer(0, mainTimer, false);
    mDispatch->StopTimer(1, lowTimer, true);
}

TEST_F(ZovDispatchTest, MainWorkQueuedBeforeTheDispatcherWentIsDroppedWhenItComesToRun)
{
    bool ran = false;
    bool delayedRan = false;
    ZovDispatch::PostOnMain([&] { ran = true; });
    ZovDispatch::PostOnMainAfter(1ms, [&] { delayedRan = true; });
    // Both references go while the two functions are still waiting in the main loop. Pumping for
    // 30 ms then covers the 1 ms delay as well, so both get their turn and must do nothing.
    mDispatch.reset();
    ZovDispatch::DeleteInstance(); // the last reference: the dispatcher is destroyed
    RunMainFor(30ms);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(delayedRan);
}

TEST_F(ZovDispatchTest, AContextRemovedFromItsOwnWorkStopsWithoutWaitingForItself)
{
    const uint32_t id = mDispatch->AddContext("Self", 2, -1);
    std::atomic<bool> removed{false};
    std::atomic<bool> later{false};
    mDispatch->Post(id, [&] {
        // The request to wait forever comes from one of the context's own threads, which can't end
        // while it is still inside this call. RemoveContext must therefore not wait for that
        // thread, or removed would never be set.
        static_cast<void>(mDispatch->RemoveContext(id, ZovDispatch::kForever));
        removed = true;
    });
    EXPECT_TRUE(WaitFor([&] { return removed.load(); }));
    // The post to the removed context is expected to be reported; capturing and discarding the
    // text keeps it out of the test's output.
    testing::internal::CaptureStderr();
    mDispatch->Post(id, [&] { later = true; }); // gone: reported, never run
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(later);
}

// The completion forms: while the dispatcher takes work they queue it on the
// context (never running it inside the call); for a context it does not have,
// and once it shuts down, "post or run" runs the work on the calling thread and
// "try" drops it and says so. Neither reports an assertion.
TEST_F(ZovDispatchTest, PostOrRunAndTryPostQueueWhileTheyCanAndOtherwiseRunHereOrSaySo)
{
    auto errors = std::make_unique<ErrorRecorder>();
    struct Seen {
        std::atomic<int> runs{0};
        std::thread::id where;
    };
    const auto record = [](Seen& seen) {
        return [&seen] {
            // The thread id is written before the atomic count goes up, so a reader that has seen
            // the new count can read where without a lock.
            seen.where = std::this_thread::get_id();
            ++seen.runs;
        };
    };

    struct Case {
        const char* what;
        uint32_t id;
    };
    for (const Case& c :
         {Case{"main", ZovDispatch::kMainContextID}, Case{"low", ZovDispatch::kLowContextID}}) {
        SCOPED_TRACE(c.what);
        Seen orRun, tried, delayed;
        mDispatch->PostOrRun(c.id, record(orRun));
        EXPECT_TRUE(mDispatch->TryPost(c.id, record(tried)));
        EXPECT_TRUE(mDispatch->TryPost(c.id, 1ms, record(delayed)));
        // Only the main context can be checked here, as its loop is not being pumped. The low
        // context has its own threads and may already have run the work.
        if (c.id == ZovDispatch::kMainContextID) {
            EXPECT_EQ(orRun.runs + tried.runs, 0) << "ran inside the call";
        }
        // The queued functions refer to the locals of this loop pass, so all three must have run
        // before the pass ends.
        EXPECT_TRUE(RunMainUntil([&] { return orRun.runs + tried.runs + delayed.runs == 3; }));
        EXPECT_EQ(orRun.where == std::this_thread::get_id(), c.id == ZovDispatch::kMainContextID);
    }

    Seen viaWeak;
    const std::weak_ptr<ZovDispatch> weak = mDispatch;
    ZovPostToMain(weak, record(viaWeak));
    EXPECT_EQ(viaWeak.runs, 0) << "ran inside the call";
    EXPECT_TRUE(RunMainUntil([&] { return viaWeak.runs == 1; }));

    Seen missingOrRun, missingTried;
    // No context 7 exists in this test, so the first call runs its work here before returning, and
    // the other two return false.
    mDispatch->PostOrRun(7, record(missingOrRun));
    EXPECT_FALSE(mDispatch->TryPost(7, record(missingTried)));
    EXPECT_FALSE(mDispatch->TryPost(7, 1ms, record(missingTried)));
    EXPECT_EQ(missingOrRun.runs, 1);
    EXPECT_EQ(missingOrRun.where, std::this_thread::get_id());

    auto keep = mDispatch;
    ZovDispatch::DeleteInstance(); // the last reference: shuts down
    mDispatch.reset();
    for (const uint32_t id : {ZovDispatch::kMainContextID, ZovDispatch::kLowContextID}) {
        Seen goneOrRun, goneTried;
        // The calls come from a separate thread so that work run by the caller can be told from
        // work run on the main thread.
        std::thread elsewhere([&] {
            keep->PostOrRun(id, record(goneOrRun));
            EXPECT_FALSE(keep->TryPost(id, record(goneTried)));
            EXPECT_FALSE(keep->TryPost(id, 1ms, record(goneTried)));
        });
        // The id is read before the join, because a joined thread object no longer has one.
        const std::thread::id asker = elsewhere.get_id();
        elsewhere.join();
        EXPECT_EQ(goneOrRun.runs, 1) << id;
        EXPECT_EQ(goneOrRun.where, asker) << id;
        DrainMainLoop();
        EXPECT_EQ(goneTried.runs, 0) << id;
    }
    EXPECT_EQ(missingTried.runs, 0);
    // This drops the last strong reference, so the weak pointer has expired when ZovPostToMain
    // uses it, and viaWeak keeps its count of 1.
    keep.reset();
    ZovPostToMain(weak, record(viaWeak)); // the dispatcher has gone: nothing
    DrainMainLoop();
    EXPECT_EQ(viaWeak.runs, 1);
    EXPECT_EQ(errors->Text(), "");
}
