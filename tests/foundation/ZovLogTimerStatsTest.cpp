/*
 * Feeds timer samples with fixed start and end times into the statistics and checks the summary
 * for each key. Samples go in as nanoseconds and durations come out in whole microseconds.
 * GetStats selects keys by a regular expression, an empty one taking all, and its result tells
 * whether older samples were overwritten.
 */
#include "foundation/log/ZovLogTimerStats.h"

#include <gtest/gtest.h>

namespace {

// Nanoseconds in one microsecond.
constexpr int64_t kUs = 1000;

TEST(LogTimerStats, KeysCarryTheIdInHex)
{
    EXPECT_EQ(ZovLogTimerStats::MakeKey("Load", true, 255), "Load(ff)");
    EXPECT_EQ(ZovLogTimerStats::MakeKey("Load", false, 255), "Load");
}

TEST(LogTimerStats, SummaryOfThreeSamples)
{
    ZovLogTimerStats timers;
    timers.AddSample("Load", false, 0, 0, 100 * kUs);
    timers.AddSample("Load", false, 0, 1000 * kUs, 1200 * kUs);
    // The extra 999 ns are cut off, so this sample counts as 400.
    timers.AddSample("Load", false, 0, 5000 * kUs, 5400 * kUs + 999);
    std::map<std::string, ZovLog_TimerStats> stats;
    EXPECT_FALSE(timers.GetStats("", stats));
    ASSERT_EQ(stats.count("Load"), 1u);
    const auto& s = stats["Load"];
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.min, 100);
    EXPECT_EQ(s.max, 400);
    EXPECT_EQ(s.total, 700u);
    // 700 / 3 is cut to 233. The deviation uses the exact mean and divides by n - 1: the squares
    // add up to about 46667, half of that is 23333, and its root is 152.75.
    EXPECT_EQ(s.average, 233);
    EXPECT_NEAR(s.std_dev, 152.75, 0.01);
    ASSERT_EQ(s.samples.size(), 3u);
    // Sample starts stay in nanoseconds, unlike the durations.
    EXPECT_EQ(s.samples[1].first, 1000 * kUs);
}

TEST(LogTimerStats, OneSampleHasNoDeviation)
{
    ZovLogTimerStats timers;
    timers.AddSample("One", false, 0, 0, 50 * kUs);
    std::map<std::string, ZovLog_TimerStats> stats;
    timers.GetStats("", stats);
    // Dividing by n - 1 would mean dividing by zero here, so one sample gives 0.
    EXPECT_EQ(stats["One"].std_dev, 0.0);
    EXPECT_EQ(stats["One"].average, 50);
}

TEST(LogTimerStats, ExpressionMatchesWholeKeys)
{
    ZovLogTimerStats timers;
    timers.AddSample("Load", false, 0, 0, kUs);
    timers.AddSample("Load", true, 255, 0, kUs);
    timers.AddSample("Unload", false, 0, 0, kUs);
    std::map<std::string, ZovLog_TimerStats> stats;
    // The same title with and without an id makes two separate keys, and the expression takes
    // both.
    timers.GetStats("Load.*", stats);
    EXPECT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats.count("Load"), 1u);
    EXPECT_EQ(stats.count("Load(ff)"), 1u);
}

TEST(LogTimerStats, BadExpressionIsReportedAndFillsNothing)
{
    ZovLogTimerStats timers;
    timers.AddSample("Load", false, 0, 0, kUs);
    std::map<std::string, ZovLog_TimerStats> stats;
    // The open parenthesis is never closed, which makes the expression invalid.
    EXPECT_FALSE(timers.GetStats("Load(", stats));
    EXPECT_TRUE(stats.empty());
}

// A full ring of hour-long samples: the squared deviations would overflow a
// 64-bit integer sum.
TEST(LogTimerStats, FullRingWrapsOldestFirstWithoutOverflow)
{
    ZovLogTimerStats timers;
    // One sample more than the ring holds, so exactly one is overwritten.
    const uint64_t n = ZovLogTimerStats::kMaxSamples + 1;
    const int64_t hour = 3600LL * 1000000 * kUs;
    std::map<std::string, ZovLog_TimerStats> stats;
    for (uint64_t i = 0; i < n; ++i) {
        if (i == n - 1) {
            // Exactly full: nothing overwritten yet.
            EXPECT_FALSE(timers.GetStats("Long", stats));
            EXPECT_EQ(stats["Long"].count, ZovLogTimerStats::kMaxSamples);
            stats.clear();
        }
        // Starts are 10 ns apart, so a start identifies its sample: 10 belongs to i = 1.
        const int64_t start = int64_t(i) * 10;
        timers.AddSample("Long", false, 0, start, start + (i % 2 ? hour : 0));
    }
    EXPECT_TRUE(timers.GetStats("Long", stats));
    const auto& s = stats["Long"];
    EXPECT_EQ(s.count, ZovLogTimerStats::kMaxSamples);
    // The very first sample was overwritten: the oldest is the second one.
    EXPECT_EQ(s.samples.front().first, 10);
    EXPECT_EQ(s.samples.back().first, int64_t(n - 1) * 10);
    // Durations alternate between 0 and one hour: deviation about half an hour.
    EXPECT_NEAR(s.std_dev, 1800e6, 1e4);
    EXPECT_GT(s.std_dev, 0.0);
}

} // namespace
