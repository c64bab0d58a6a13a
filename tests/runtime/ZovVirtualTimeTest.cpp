// The timed behaviours of the dispatcher and of its timed users, in manual
// time: each case starts something and then moves the clock in steps,
// checking a reading after each step. The manual clock itself is checked
// first.

#include "runtime/ZovProgress.h"
#include "runtime/ZovTimeEstimater.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(ZovManualClockTest, FiresInDueOrderWithTheClockAtEachDueTime)
{
    const ZovClock::TimePoint start{1h};
    ZovManualClock clock(start);
    std::vector<std::string> fired;
    const auto note = [&](const std::string& name) {
        return [&, name] {
            fired.push_back(name + "@" + std::to_string((clock.GetNow() - start) / 1ms));
        };
    };
    clock.Schedule(start + 20ms, note("b"));
    const auto dropped = clock.Schedule(start + 15ms, note("x"));
    clock.Schedule(start + 10ms, [&] {
        note("a")();
        // Due within the same move: fires in it, after what is due earlier.
        clock.Schedule(clock.GetNow() + 15ms, note("c"));
    });
    clock.Schedule(start + 20ms, note("b2")); // same due time: in the order made
    EXPECT_TRUE(clock.Cancel(dropped));
    EXPECT_FALSE(clock.Cancel(dropped));
    EXPECT_FALSE(clock.Cancel(0));

    clock.AdvanceBy(9ms);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(clock.GetNow(), start + 9ms);
    clock.AdvanceBy(21ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "b@20", "b2@20", "c@25"}));
    EXPECT_EQ(clock.GetNow(), start + 30ms);
    EXPECT_EQ(clock.GetPendingCount(), 0u);

    // A due time already passed fires at the next move; time never goes back.
    clock.Schedule(start, note("late"));
    clock.SetNow(start);
    EXPECT_EQ(clock.GetNextDue(), start);
    clock.AdvanceBy(0ms);
    EXPECT_EQ(fired.back(), "late@30");
}

TEST(ZovManualClockTest, InstalledClockIsTheProcessClockUntilRemoved)
{
    EXPECT_EQ(ZovClock::GetManual(), nullptr);
    const auto before = ZovClock::Now();
    ZovManualClock clock(ZovClock::TimePoint{5h});
    ZovClock::Install(&clock);
    EXPECT_EQ(ZovClock::Now(), ZovClock::TimePoint{5h});
    clock.AdvanceBy(1s);
    EXPECT_EQ(ZovClock::NowNanos(), std::chrono::nanoseconds(5h + 1s).count());
    ZovClock::Install(nullptr);
    EXPECT_GE(ZovClock::Now(), before);
}

// Wall time moves with the manual clock's steady time, and may be set (back
// too, as the system clock may be) without firing anything.
TEST(ZovManualClockTest, WallTimeMovesWithTheClockAndMayBeSet)
{
    const auto realBefore = std::chrono::system_clock::now();
    ZovManualClock clock(ZovClock::TimePoint{5h});
    EXPECT_GE(clock.GetWallNow(), realBefore);
    const ZovClock::WallTimePoint noon{std::chrono::hours(24 * 20000 + 12)};
    clock.SetWallNow(noon);
    int fired = 0;
    static_cast<void>(clock.Schedule(ZovClock::TimePoint{5h} + 2s, [&] { ++fired; }));
    ZovClock::Install(&clock);
    EXPECT_EQ(ZovClock::WallNow(), noon);
    clock.AdvanceBy(3s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ZovClock::WallNow(), noon + 3s);
    EXPECT_EQ(ZovClock::Now(), ZovClock::TimePoint{5h} + 3s);
    clock.SetWallNow(noon - 1h);
    EXPECT_EQ(ZovClock::WallNow(), noon - 1h);
    EXPECT_EQ(ZovClock::Now(), ZovClock::TimePoint{5h} + 3s);
    ZovClock::Install(nullptr);
    EXPECT_GE(ZovClock::WallNow(), realBefore);
}

// A test can wait for another thread to arm a wait on the clock, and the
// wait ends as soon as the entry is there.
TEST(ZovManualClockTest, WaitForPendingEndsWhenAnotherThreadSchedules)
{
    ZovManualClock clock(ZovClock::TimePoint{1h});
    std::atomic<bool> fired{false};
    std::thread arming(
        [&] { clock.Schedule(ZovClock::TimePoint{1h + 1s}, [&] { fired = true; }); });
    EXPECT_TRUE(clock.WaitForPending(1, std::chrono::seconds(10)));
    arming.join();
    EXPECT_TRUE(clock.WaitForPending(1, std::chrono::milliseconds(0)));
    EXPECT_FALSE(clock.WaitForPending(2, std::chrono::milliseconds(0)));
    clock.AdvanceBy(1s);
    EXPECT_TRUE(fired);
}

// What one case starts and what its readings look at.
struct Rig {
    ZovDispatch* dispatch = nullptr;
    std::atomic<int> runs{0};
    uint32_t timer = 0;
    std::shared_ptr<ZovProgress> progress;
    std::shared_ptr<ZovTimeEstimater> estimater;
    std::vector<double> reports;
};

struct Step {
    ZovClock::Duration advance;
    // The main loop is not run while the clock moves (a busy main thread).
    bool mainBusy;
    double expected;
    void (*then)(Rig&) = nullptr;
};

struct TimedCase {
    const char* name;
    void (*start)(Rig&);
    double (*read)(const Rig&);
    std::vector<Step> steps;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const TimedCase& timed, std::ostream* out)
{
    *out << timed.name;
}

double Runs(const Rig& rig)
{
    return rig.runs;
}
double LastReport(const Rig& rig)
{
    return rig.reports.empty() ? -1.0 : rig.reports.back();
}

void StartMainTimer(Rig& rig)
{
    rig.timer = rig.dispatch->StartTimer(
        0, [&rig] { ++rig.runs; }, 100ms);
}

void StopMainTimer(Rig& rig)
{
    rig.dispatch->StopTimer(0, rig.timer, false);
}

const TimedCase kCases[] = {
    {"AMainTimersFirstRunComesOneIntervalAfterItsStart",
     StartMainTimer,
     Runs,
     {{99999us, false, 0}, {1us, false, 1}, {200ms, false, 3, StopMainTimer}, {1h, false, 3}}},
    {"MainTimerExpiriesCoalesceToOneRunWhileTheMainLoopIsBusy",
     StartMainTimer,
     Runs,
     {{450ms, true, 0}, {0ms, false, 1}, {100ms, false, 2}, {250ms, true, 2}, {0ms, false, 3}}},
    {"ABackgroundTimerRunsEveryIntervalUntilStoppedAndNeverComesBack",
     [](Rig& rig) {
         rig.timer = rig.dispatch->StartTimer(
             1, [&rig] { ++rig.runs; }, 5ms);
     },
     Runs,
     {{4ms, false, 0},
      {16ms, false, 4, [](Rig& rig) { rig.dispatch->StopTimer(1, rig.timer, false); }},
      {1h, false, 4}}},
    {"AThrowingBackgroundTimerKeepsFiring",
     [](Rig& rig) {
         rig.timer = rig.dispatch->StartTimer(
             1,
             [&rig] {
                 ++rig.runs;
                 throw std::runtime_error("timer boom");
             },
             5ms);
     },
     Runs,
     {{20ms, false, 4, [](Rig& rig) { rig.dispatch->StopTimer(1, rig.timer, true); }}}},
    {"DelayedPostsRunWhenTheirDelayHasPassed",
     [](Rig& rig) {
         ZovDispatch::PostOnMainAfter(3s, [&rig] { ++rig.runs; });
         ZovDispatch::PostOnLowAfter(5s, [&rig] { rig.runs += 10; });
     },
     Runs,
     {{2999ms, false, 0}, {1ms, false, 1}, {1999ms, false, 1}, {1ms, false, 11}}},
    {"AThrowingDelayedPostDoesNotStopTheClockOrItsContext",
     [](Rig& rig) {
         ZovDispatch::PostOnLowAfter(1s, [] { throw std::runtime_error("delayed boom"); });
         ZovDispatch::PostOnLowAfter(2s, [&rig] { ++rig.runs; });
     },
     Runs,
     {{1s, false, 0}, {1s, false, 1}}},
    {"ProgressMovesAQuarterOfTheGapEverySmoothingPeriod",
     [](Rig& rig) {
         rig.progress = std::make_shared<ZovProgress>(
             "Download", 2, [&rig](double percent) { rig.reports.push_back(percent); });
         rig.progress->IncProgress(2);
     },
     LastReport,
     {{29ms, false, -1}, {1ms, false, 25.0}, {30ms, false, 43.75}, {30ms, false, 57.81}}},
    {"AProgressDestroyedFromItsOwnCallbackNeverComesBack",
     [](Rig& rig) {
         rig.progress = std::make_shared<ZovProgress>("Install", 1, [&rig](double) {
             ++rig.runs;
             rig.progress.reset(); // the owner lets go while the timer step runs
         });
     },
     Runs,
     {{30ms, false, 1}, {1h, false, 1}}},
    {"TheEstimaterReportsEveryIntervalUntilItGoes",
     [](Rig& rig) {
         rig.estimater = std::make_shared<ZovTimeEstimater>(
             1000, [&rig](std::chrono::milliseconds ms) { rig.reports.push_back(ms.count()); });
         const auto start = ZovClock::Now();
         rig.estimater->AddSample(0, 1000);
         rig.estimater->AddSample(250, 1000, start + 1s);
     },
     [](const Rig& rig) { return static_cast<double>(rig.reports.size()); },
     {{999ms, false, 0},
      {1ms, false, 1},
      {2s, false, 3, [](Rig& rig) { rig.estimater.reset(); }},
      {1h, false, 3}}},
};

// The dispatcher in manual time with its low-priority context.
class ZovVirtualDispatchTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
    }
};

class ZovVirtualTimeTest : public ZovVirtualDispatchTest,
                           public ::testing::WithParamInterface<TimedCase> {};

TEST_P(ZovVirtualTimeTest, ReadingsAfterEachStep)
{
    const TimedCase& timed = GetParam();
    Rig rig;
    rig.dispatch = mDispatch.get();
    timed.start(rig);
    ZovClock::Duration elapsed{};
    for (const Step& step : timed.steps) {
        if (step.mainBusy)
            AdvanceWithMainLoopBusy(step.advance);
        else
            AdvanceBy(step.advance);
        elapsed += step.advance;
        EXPECT_EQ(timed.read(rig), step.expected)
            << "after " << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()
            << " us";
        if (step.then)
            step.then(rig);
    }
    // Whatever a case stopped or let go has no expiry left behind.
    rig.progress.reset();
    rig.estimater.reset();
    DrainMainLoop();
}

INSTANTIATE_TEST_SUITE_P(Timers, ZovVirtualTimeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZovVirtualDispatchTest, StoppedTimersLeaveNoExpiryBehind)
{
    const size_t before = GetClock().GetPendingCount();
    const uint32_t main = mDispatch->StartTimer(
        0, [] {}, 1s);
    const uint32_t low = mDispatch->StartTimer(
        1, [] {}, 1s);
    {
        ZovDispatchTimer owned(
            1, [] {}, 1s);
        EXPECT_EQ(GetClock().GetPendingCount(), before + 3);
    }
    mDispatch->StopTimer(0, main, false);
    mDispatch->StopTimer(1, low, false);
    EXPECT_EQ(GetClock().GetPendingCount(), before);
}

} // namespace
