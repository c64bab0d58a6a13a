/*
 * Drives ZovProgress through its two halves: counting operations on a stack of levels, which
 * decide a target percentage, and timer steps, which move a smoothed value towards that target and
 * report changes. The first tests run without a dispatcher, so they move a hand-set clock and call
 * ProgressTimer themselves. The fixture tests let the real timer fire in virtual time and cover
 * destruction from the callback, destruction from another thread and counting by several threads
 * at once.
 */
#include "runtime/ZovProgress.h"

#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when told, and a record of the reported values.
struct ProgressRig {
    // An hour past the clock's epoch, so the starting time differs from a default time_point.
    ZovProgress::Clock::time_point now{std::chrono::hours(1)};
    std::vector<double> reports;

    ZovProgress::NowFunction Now()
    {
        // The lambda holds this rig's address, as the one in Record does. The rig must stay in
        // place and outlive the progress object, so the tests declare it first.
        return [this] { return now; };
    }
    ZovProgress::ChangeCallback Record()
    {
        return [this](double percent) { reports.push_back(percent); };
    }
    std::unique_ptr<ZovProgress> Make(uint64_t steps, const ZovProgress::WeightTable& weights = {})
    {
        return std::make_unique<ZovProgress>("Test", steps, weights, Record(), Now());
    }
    // One timer step after one smoothing period.
    void Tick(ZovProgress& progress, std::chrono::microseconds step = ZovProgress::kSmoothingPeriod)
    {
        // The clock has to move before the step, since the step smooths by the time that has
        // passed since the last one.
        now += step;
        progress.ProgressTimer();
    }
};

} // namespace

TEST(ZovProgressTest, ValueApproachesTheTargetAQuarterOfTheGapPerPeriod)
{
    ProgressRig rig;
    auto progress = rig.Make(4);
    progress->IncProgress(1);

    // Less than one period since the last step: the target moves, the value not.
    rig.Tick(*progress, 29ms);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 25.0);
    EXPECT_EQ(progress->GetProgress(), 0.0);
    ASSERT_EQ(rig.reports, std::vector<double>{0.0}); // the first step always reports

    // 29 ms and 1 ms add up to one full period of 30 ms, so one smoothing step is due: a quarter
    // of the gap from 0 to 25 is 6.25.
    rig.Tick(*progress, 1ms);
    EXPECT_EQ(progress->GetProgress(), 6.25);
    rig.Tick(*progress);
    EXPECT_EQ(progress->GetProgress(), 10.94); // 25 * (1 - 0.75^2), two decimals
    EXPECT_EQ(rig.reports, (std::vector<double>{0.0, 6.25, 10.94}));

    // Two periods at once take two smoothing steps; the remainder carries over.
    rig.Tick(*progress, 75ms);
    // 75 ms holds two periods of 30 and leaves 15 over. Four smoothing steps in total give 25 * (1
    // - 0.75^4) = 17.0898, rounded to 17.09.
    EXPECT_EQ(progress->GetProgress(), std::round(25.0 * (1 - std::pow(0.75, 4)) * 100) / 100);
    rig.Tick(*progress, 15ms); // 15 + 15 left over: one more step
    EXPECT_EQ(progress->GetProgress(), std::round(25.0 * (1 - std::pow(0.75, 5)) * 100) / 100);

    // Reports stop once the value settles within a hundredth of a percent,
    // and every report differs from the one before by at least that much.
    for (int i = 0; i < 200; ++i)
        rig.Tick(*progress);
    EXPECT_EQ(progress->GetProgress(), 25.0);
    // The value now equals the target, so twenty more steps must add no report.
    const size_t settled = rig.reports.size();
    for (int i = 0; i < 20; ++i)
        rig.Tick(*progress);
    EXPECT_EQ(rig.reports.size(), settled);
    EXPECT_EQ(rig.reports.back(), 25.0);
    for (size_t i = 1; i < rig.reports.size(); ++i)
        EXPECT_GE(std::round((rig.reports[i] - rig.reports[i - 1]) * 100), 1) << i;
}

TEST(ZovProgressTest, ALongPauseSettlesAtTheTarget)
{
    ProgressRig rig;
    auto progress = rig.Make(4);
    progress->SetProgress(3);
    // Ten hours hold 1200000 periods, all due in a single timer step. The value must land on
    // exactly 75, three of four steps.
    rig.Tick(*progress, 10h);
    EXPECT_EQ(progress->GetProgress(), 75.0);
}

TEST(ZovProgressTest, CountingStaysWithinTheLevel)
{
    enum Op { Inc, Dec, Set };
    const struct {
        const char* name;
        uint64_t start;
        Op op;
        uint64_t arg;
        uint64_t expected;
    } cases[] = {
        {"inc within", 2, Inc, 3, 5},
        {"inc beyond the steps stops at the steps", 8, Inc, 5, 10},
        {"inc that wraps around is ignored", 4, Inc, UINT64_MAX, 4},
        {"dec within", 5, Dec, 2, 3},
        {"dec to zero", 5, Dec, 5, 0},
        {"dec by more than current leaves it", 3, Dec, 4, 3},
        {"set forward", 2, Set, 7, 7},
        {"set below current leaves it", 6, Set, 2, 6},
        {"set above the steps stops at the steps", 2, Set, 11, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressRig rig;
        auto progress = rig.Make(10);
        // Each row gets a fresh object at count 0, so this forward set reaches the start value
        // whatever the operation under test does.
        progress->SetProgress(c.start);
        switch (c.op) {
        case Inc:
            progress->IncProgress(c.arg);
            break;
        case Dec:
            progress->DecrementProgress(c.arg);
            break;
        case Set:
            progress->SetProgress(c.arg);
            break;
        }
        // The timer step brings the target up to date before it is read. One of ten equal steps is
        // worth 10 percent, hence the factor below.
        rig.Tick(*progress);
        EXPECT_DOUBLE_EQ(progress->GetTarget(), static_cast<double>(c.expected) * 10.0);
    }
}

TEST(ZovProgressTest, WeightedStepsAndNestedLevels)
{
    ProgressRig rig;
    // Two steps, the first weighing three: 4 in all.
    auto progress = rig.Make(2, {{0, 3}});
    // The new level subdivides the step the outer level is on, here step 0 with weight 3.
    progress->PushLevel("inner", 2);
    progress->IncProgress(1);
    rig.Tick(*progress);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 37.5); // 3/4 of the whole, half done

    progress->PopLevel(); // counts the heavy step of the outer level
    EXPECT_EQ(progress->GetLevelCount(), 1u);
    rig.Tick(*progress);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 75.0);

    // An inner level during the light second step covers the last quarter.
    progress->PushLevel("last", 4);
    progress->IncProgress(2);
    rig.Tick(*progress);
    // 75 from the finished heavy step, plus two of four steps of the remaining 25.
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 87.5);
    progress->PopLevel();
    rig.Tick(*progress);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 100.0);

    // No levels left: the whole is done.
    progress->PopLevel();
    EXPECT_EQ(progress->GetLevelCount(), 0u);
    rig.Tick(*progress);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 100.0);

    // Level operations without levels do nothing.
    progress->PopLevel();
    progress->IncProgress(1);
    progress->DecrementProgress(1);
    progress->SetProgress(1);
    EXPECT_EQ(progress->GetLevelCount(), 0u);
}

TEST(ZovProgressTest, TimedLevelAdvancesByItself)
{
    ProgressRig rig;
    auto progress = rig.Make(1);
    // The duration is in seconds, and elapsed time stands in for the count: 7.5 s of 15 s gives 50
    // percent, and later times stay at 100. The outer level has a single step, so the timed level
    // covers the whole range.
    progress->PushLevel("install", 1000, 15.0f);
    const struct {
        std::chrono::milliseconds since;
        double target;
    } steps[] = {
        {0ms, 0.0},
        {7500ms, 50.0},
        {15000ms, 100.0},
        {60000ms, 100.0},
    };
    // Each row sets the clock relative to the push, not to the row before. ProgressTimer is called
    // directly because Tick would add a period of its own.
    const auto pushed = rig.now;
    for (const auto& s : steps) {
        rig.now = pushed + s.since;
        progress->ProgressTimer();
        EXPECT_DOUBLE_EQ(progress->GetTarget(), s.target) << s.since.count();
    }
    // Whatever the counting operations set, the time decides.
    progress->SetProgress(0);
    progress->ProgressTimer();
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 100.0);
}

TEST(ZovProgressTest, ResetReportsZeroAndTheNextStepReportsAgain)
{
    ProgressRig rig;
    auto progress = rig.Make(2);
    rig.Tick(*progress);
    rig.Tick(*progress);
    ASSERT_EQ(rig.reports, std::vector<double>{0.0}); // nothing moved after the first report

    // One of two steps puts the target at 50, and one period covers a quarter of it, 12.5.
    progress->IncProgress(1);
    rig.Tick(*progress);
    EXPECT_EQ(progress->GetProgress(), 12.5);

    // Reset drops the levels and reports the zero at once, without waiting for a timer step.
    progress->Reset();
    EXPECT_EQ(progress->GetLevelCount(), 0u);
    EXPECT_EQ(progress->GetProgress(), 0.0);
    EXPECT_EQ(rig.reports, (std::vector<double>{0.0, 12.5, 0.0}));

    // Same value as before, reported all the same.
    progress->PushLevel("again", 2);
    // No time has passed, so nothing is smoothed and the value stays 0. The extra report shows
    // that Reset also restores the rule that the first step always reports.
    progress->ProgressTimer();
    EXPECT_EQ(rig.reports, (std::vector<double>{0.0, 12.5, 0.0, 0.0}));
}

TEST(ZovProgressTest, LogLines)
{
    // The capture starts before the object is made and the object is destroyed before the checks,
    // so the constructor's and destructor's lines are both in it.
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    ProgressRig rig;
    auto progress = rig.Make(4);
    progress->IncProgress(1);
    progress->PushLevel("inner", 8);
    progress->SetProgress(3);
    progress->DecrementProgress(1);
    // The inner level ends at 3 - 1 = 2 of 8, but popping it counts one whole outer step. The
    // outer level goes from 1 to 2 of 4, so the total is 0.5 and one period smooths it to 12.5.
    progress->PopLevel();
    rig.Tick(*progress);
    progress.reset();

    for (const char* line : {
             "ZovProgress: 0x",
             "): level=1, steps=4",
             "): level=1, curr=0, delat=1, new=1, total=4",
             "): level=2, steps=8",
             "): level=2, curr=0, new=3, total=8",
             "): level=2, curr=3, delat=1, new=2, total=8",
             "): level=1, curr=2",
             "lvl=1, lvl_steps=2(2), lvl_step_weight=1, lvl_inc=0.250000, lvl_%=0.500000, "
             "parent_inc=1.000000, total_%=0.500000",
             "): smoothed=12.500000%, diff=true",
             "~ZovProgress: 0x",
         })
        EXPECT_TRUE(log.Contains(line)) << line;
    for (const char* op : {"PushLevel(0x", "IncProgress(0x", "SetProgress(0x",
                           "DecrementProgress(0x", "PopLevel(0x", "ProgressTimer(0x"})
        EXPECT_TRUE(log.Contains(op)) << op;
}

// The smoothing timer on the main context, in manual time.
class ZovProgressTimerTest : public zovtest::VirtualTimeFixture {};

TEST_F(ZovProgressTimerTest, TimerOnTheMainContextReports)
{
    std::vector<double> reports;
    auto progress = std::make_shared<ZovProgress>(
        "Download", 2, [&](double percent) { reports.push_back(percent); });
    EXPECT_NE(progress->GetTimerID(), 0u);
    progress->IncProgress(2);
    // One microsecond short of the period nothing may fire. The last microsecond brings the first
    // step, a quarter of the way to 100.
    AdvanceBy(ZovProgress::kSmoothingPeriod - 1us);
    EXPECT_TRUE(reports.empty());
    AdvanceBy(1us);
    EXPECT_EQ(reports, std::vector<double>{25.0});
    EXPECT_TRUE(AdvanceUntil([&] { return reports.back() == 100.0; }));
    for (double percent : reports)
        EXPECT_LE(percent, 100.0);
}

TEST_F(ZovProgressTimerTest, DestroyedFromItsOwnCallback)
{
    std::shared_ptr<ZovProgress> progress;
    int calls = 0;
    // The callback captures the owning pointer by reference, so its reset destroys the object
    // while that object's own timer step is still on the stack. The step must not touch members
    // after the callback returns.
    progress = std::make_shared<ZovProgress>("Install", 1, [&](double) {
        ++calls;
        progress.reset(); // the owner lets go while the timer step runs
    });
    AdvanceBy(ZovProgress::kSmoothingPeriod);
    EXPECT_EQ(progress, nullptr);
    AdvanceBy(1h); // the stopped timer must not come back
    EXPECT_EQ(calls, 1);
    // Nothing may stay scheduled: a timer left behind would fire into a destroyed object.
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(ZovProgressTimerTest, DestroyedOnAnotherThreadWhileItsTimerRuns)
{
    std::atomic<bool> inCallback{false};
    std::atomic<bool> released{false};
    auto progress = std::make_shared<ZovProgress>("Extract", 1, [&](double) {
        inCallback = true;
        while (!released)
            std::this_thread::sleep_for(1ms);
    });
    // The move makes the worker the sole owner, so its reset runs the destructor on that thread.
    std::thread worker([&, owned = std::move(progress)]() mutable {
        while (!inCallback)
            std::this_thread::sleep_for(1ms);
        // The callback returns only after released is set, which happens after this reset. A
        // destructor that waited for the running step would therefore hang both threads.
        owned.reset();
        released = true;
    });
    AdvanceBy(ZovProgress::kSmoothingPeriod); // the step waits in the callback for the worker
    EXPECT_TRUE(released);
    // The worker uses the two flags by reference, so it has to end before they go out of scope.
    worker.join();
    AdvanceBy(1h);
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(ZovProgressTimerTest, WorkersCountWhileTheTimerRuns)
{
    std::vector<double> reports;
    auto progress = std::make_shared<ZovProgress>(
        "Segments", 4, [&](double percent) { reports.push_back(percent); });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([weak = std::weak_ptr<ZovProgress>(progress)] {
            for (int i = 0; i < 50; ++i) {
                auto p = weak.lock();
                if (!p)
                    return;
                p->PushLevel("segment", 2);
                p->IncProgress(1);
                p->SetProgress(2);
                p->PopLevel();
            }
        });
    std::atomic<bool> joined{false};
    // Joining on a separate thread leaves this one free to advance virtual time, and with it the
    // timer, while the workers count.
    std::thread joiner([&] {
        for (auto& worker : workers)
            worker.join();
        joined = true;
    });
    // The timer keeps stepping while the workers count (in real time).
    while (!joined)
        AdvanceBy(ZovProgress::kSmoothingPeriod);
    EXPECT_TRUE(AdvanceUntil([&] { return !reports.empty() && reports.back() == 100.0; }));
    joiner.join();
    // The threads share one stack of levels, so a pop may remove another worker's level. Pushes
    // and pops still balance at 200 each, which leaves the outer level.
    EXPECT_EQ(progress->GetLevelCount(), 1u);
}

TEST(ZovProgressNoDispatchTest, WithoutTheDispatcherThereIsNoTimer)
{
    // Without the fixture no dispatcher is set up, and a timer id of 0 means no timer. Counting,
    // stepping and Reset must still work, even with a null callback.
    ZovProgress progress("Plain", 1, nullptr);
    EXPECT_EQ(progress.GetTimerID(), 0u);
    progress.IncProgress(1);
    progress.ProgressTimer(); // no callback: nothing to call
    progress.Reset();
}
