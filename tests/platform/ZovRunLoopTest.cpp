/*
 * Pins down how ZovRunLoop takes in work and when a run ends. Blocks, delayed blocks, timers and
 * stops are queued from any thread and take effect once the test's own thread, which drives the
 * loop, is inside RunInMode. A run ends at its time limit, after one handled source if asked, on a
 * stop, or with an exception thrown by a block. Helper threads play the outside callers, and the
 * later tests also check when a run sleeps and which thread queued work is counted for.
 */
#include "platform/ZovRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs the loop until done() holds or a generous limit passes.
template <class Done> bool RunUntil(ZovRunLoop& loop, Done done)
{
    // Each turn lasts at most 10 ms or one handled source, so done() is asked again soon after
    // work. It is asked once more at the end, so the result tells whether the condition was met,
    // not whether time was left. An exception from a block passes through to the test.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        loop.RunInMode(10ms, true);
    return done();
}

} // namespace

TEST(ZovRunLoop, PerformedBlocksRunInOrderOnTheLoopThreadNeverInTheCallersFrame)
{
    ZovRunLoop loop;
    std::vector<int> order;
    std::thread::id ranOn;
    loop.PerformBlock([&] { order.push_back(1); });
    loop.PerformBlock([&] {
        order.push_back(2);
        ranOn = std::this_thread::get_id();
    });
    // Waking the loop runs nothing by itself, so the list is still empty on the next line.
    loop.WakeUp();
    EXPECT_TRUE(order.empty());
    // A zero limit still runs what is already queued. The result is a timeout because the run was
    // not asked to return after one source.
    EXPECT_EQ(loop.RunInMode(0us, false), ZovRunLoop::eRunTimedOut);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ZovRunLoop, ReturnsAfterOneHandledSourceWhenAsked)
{
    ZovRunLoop loop;
    int runs = 0;
    loop.PerformBlock([&] { ++runs; });
    loop.PerformBlock([&] { ++runs; });
    // The run returns after the first block and leaves the second one queued, so the count is 1
    // and not 2.
    EXPECT_EQ(loop.RunInMode(1s, true), ZovRunLoop::eRunHandledSource);
    EXPECT_EQ(runs, 1);
}

TEST(ZovRunLoop, StopFromAnotherThreadEndsTheRunAndAStopBeforeARunEndsTheNextOne)
{
    ZovRunLoop loop;
    // The stop may arrive before or after the run begins. Both have to end it, so the threads need
    // no handshake.
    std::thread stopper([&] { loop.Stop(); });
    EXPECT_EQ(loop.RunInMode(std::chrono::hours(1), false), ZovRunLoop::eRunStopped);
    stopper.join();

    loop.Stop();
    EXPECT_EQ(loop.RunInMode(std::chrono::hours(1), false), ZovRunLoop::eRunStopped);
    // The stop is used up: work queued meanwhile runs on the next run.
    bool ran = false;
    loop.PerformBlock([&] { ran = true; });
    EXPECT_EQ(loop.RunInMode(0us, false), ZovRunLoop::eRunTimedOut);
    EXPECT_TRUE(ran);
}

TEST(ZovRunLoop, AThrowingBlockLeavesTheRunAndTheLoopGoesOn)
{
    ZovRunLoop loop;
    bool later = false;
    loop.PerformBlock([] { throw std::runtime_error("boom"); });
    loop.PerformBlock([&] { later = true; });
    // The exception comes out of RunInMode and cuts that run short, so it takes another run to
    // reach the second block.
    EXPECT_THROW(loop.RunInMode(0us, false), std::runtime_error);
    loop.RunInMode(0us, false);
    EXPECT_TRUE(later);
}

TEST(ZovRunLoop, PerformAfterRunsNoEarlierThanTheDelay)
{
    ZovRunLoop loop;
    // Taken before the block is queued, so the time measured to its run cannot come out shorter
    // than the delay because of a late start.
    const auto start = std::chrono::steady_clock::now();
    // The clock's zero point stands for a block that has not run yet.
    std::chrono::steady_clock::time_point ranAt{};
    loop.PerformAfter(50ms, [&] { ranAt = std::chrono::steady_clock::now(); });
    loop.RunInMode(0us, false);
    // Only meaningful when this thread was not held up past the delay itself.
    if (std::chrono::steady_clock::now() - start < 50ms) {
        EXPECT_EQ(ranAt, std::chrono::steady_clock::time_point{});
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return ranAt != std::chrono::steady_clock::time_point{}; }));
    EXPECT_GE(ranAt - start, 50ms);
}

TEST(ZovRunLoop, PerformSyncRunsOnTheLoopAndHandsExceptionsToTheCaller)
{
    ZovRunLoop loop;
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    bool threw = false;
    // PerformSync holds its caller until the loop has run the block, so this thread has to drive
    // the loop before it joins; joining first would deadlock. ranOn and threw need no atomics
    // because they are read after the join.
    std::thread caller([&] {
        loop.PerformSync([&] { ranOn = std::this_thread::get_id(); });
        try {
            loop.PerformSync([] { throw std::runtime_error("sync"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        done = true;
    });
    EXPECT_TRUE(RunUntil(loop, [&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);

    // On the loop's own thread it runs at once.
    bool inline_ = false;
    // The outer block already runs on the loop's thread. If PerformSync queued its work there and
    // waited, the thread would be waiting for itself.
    loop.PerformBlock([&] { loop.PerformSync([&] { inline_ = true; }); });
    loop.RunInMode(0us, false);
    EXPECT_TRUE(inline_);
}

TEST(ZovRunLoop, TimersRepeatSurviveAThrowAndStopWhenRemoved)
{
    ZovRunLoop loop;
    int runs = 0;
    // The first firing counts itself before it throws, so runs is 1 when the exception leaves the
    // run. The timer has to stay alive and reach 3 in the next RunUntil.
    const auto id = loop.AddTimer(5ms, [&] {
        ++runs;
        if (runs == 1)
            throw std::runtime_error("first");
    });
    EXPECT_NE(id, 0u);
    EXPECT_THROW(RunUntil(loop, [&] { return runs >= 1; }), std::runtime_error);
    EXPECT_TRUE(RunUntil(loop, [&] { return runs >= 3; }));
    EXPECT_TRUE(loop.RemoveTimer(id));
    // The first removal has used up the id, so a second one finds nothing.
    EXPECT_FALSE(loop.RemoveTimer(id));
    // Removing a timer queues work of its own, so one run has to pass before the count is noted.
    loop.RunInMode(0us, false); // the cancel step
    const int stoppedAt = runs;
    // 30 ms is six periods of this timer, enough for one that is still alive to show.
    loop.RunInMode(30ms, false);
    EXPECT_EQ(runs, stoppedAt);
}

namespace {

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    // This clock counts only the calling thread's time on a processor, so sleep adds nothing to it
    // and other threads do not disturb it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

// Work that comes right after work is watched for without sleeping, but only
// briefly: a run with nothing more to do goes to sleep and takes next to no
// processor time, whether it handled work first or not.
TEST(ZovRunLoop, AfterWorkTheRunWatchesBrieflyThenSleepsAndAnIdleRunOnlySleeps)
{
    ZovRunLoop loop;
    for (const bool workFirst : {true, false}) {
        SCOPED_TRACE(workFirst ? "after work" : "idle");
        bool ran = false;
        if (workFirst)
            loop.PerformBlock([&] { ran = true; });
        const uint64_t sleeps = loop.GetSleepCount();
        const auto cpu = ThreadCpuTime();
        EXPECT_EQ(loop.RunInMode(100ms, false), ZovRunLoop::eRunTimedOut);
        const auto used = ThreadCpuTime() - cpu;
        EXPECT_EQ(ran, workFirst);
        EXPECT_GT(loop.GetSleepCount(), sleeps);
        // A run that watched without sleeping for its whole 100 ms would use close to 100 ms of
        // processor time on a free core; 40 ms tells that apart and leaves room for the brief
        // watch.
        EXPECT_LT(used, 40ms);
    }
}

// A stop asked for while the run watches for more work still ends it, and
// work queued from another thread meanwhile runs in the same run.
TEST(ZovRunLoop, WorkAndStopsFromOtherThreadsReachARunThatJustHandledWork)
{
    ZovRunLoop loop;
    loop.PerformBlock([] {});
    ASSERT_EQ(loop.RunInMode(1s, true), ZovRunLoop::eRunHandledSource);
    std::atomic<bool> ran{false};
    std::thread poster([&] { loop.PerformBlock([&] { ran = true; }); });
    // The block may be queued before or after this run starts. Either way the run has to handle
    // it, and the 10 s limit only matters on failure.
    EXPECT_EQ(loop.RunInMode(10s, true), ZovRunLoop::eRunHandledSource);
    poster.join();
    EXPECT_TRUE(ran);

    loop.PerformBlock([] {});
    std::thread stopper([&] { loop.Stop(); });
    EXPECT_EQ(loop.RunInMode(std::chrono::hours(1), false), ZovRunLoop::eRunStopped);
    stopper.join();
}

TEST(ZovRunLoop, EveryKindOfQueuedWorkCountsForTheQueueingThreadOnly)
{
    ZovRunLoop loop;
    const ZovRunLoop::OwnerToken owner = ZovRunLoop::OpenOwnerToken();
    // Owned work is queued together with a token and a function that is handed the block to call.
    // This one simply calls it.
    const auto run = [](const std::function<void()>& fn) { fn(); };
    ZovRunLoop::TimerID timer = 0;
    // The rows depend on their order: adding the timer stores the id that the last row removes.
    // Its one-hour period keeps it from firing during the test.
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"block", [&] { loop.PerformBlock([] {}); }},
        {"owned block", [&] { loop.PerformBlock([] {}, owner, run); }},
        {"delayed", [&] { loop.PerformAfter(0us, [] {}); }},
        {"owned delayed",
         [&] {
             loop.PerformAfter(
                 0us, [] {}, owner, run);
         }},
        {"timer added", [&] { timer = loop.AddTimer(1h, [] {}); }},
        {"timer removed", [&] { EXPECT_TRUE(loop.RemoveTimer(timer)); }},
    };
    for (const auto& [name, queue] : kinds) {
        SCOPED_TRACE(name);
        const uint64_t before = ZovRunLoop::GetQueuedFromThisThread();
        queue();
        EXPECT_EQ(ZovRunLoop::GetQueuedFromThisThread(), before + 1);
    }
    // A hand-over from another thread counts there, not here.
    const uint64_t here = ZovRunLoop::GetQueuedFromThisThread();
    std::atomic<uint64_t> there{0};
    // A new thread's count starts at zero, so one PerformSync brings it to 1. The stored count
    // also serves as the signal that the thread is done, as it is zero until then.
    std::thread other([&] {
        loop.PerformSync([] {});
        there = ZovRunLoop::GetQueuedFromThisThread();
    });
    EXPECT_TRUE(RunUntil(loop, [&] { return there != 0; }));
    other.join();
    EXPECT_EQ(there.load(), 1u);
    EXPECT_EQ(ZovRunLoop::GetQueuedFromThisThread(), here);
    loop.RunInMode(0us, false);
    // Closed only after the last run, since blocks were queued under this token.
    ZovRunLoop::CloseOwnerToken(owner);
}
