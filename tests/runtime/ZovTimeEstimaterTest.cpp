#include "runtime/ZovTimeEstimater.h"

#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const ZovTimeEstimater::Clock::time_point kStart{std::chrono::hours(1)};

} // namespace

TEST(ZovTimeEstimaterTest, EstimateFromTheRateOverTheWindow)
{
    const struct {
        const char* name;
        uint64_t window;
        std::vector<std::pair<std::chrono::milliseconds, uint64_t>> samples; // time, done
        uint64_t total;
        uint64_t estimate;
    } cases[] = {
        {"no sample", 1000, {}, 1000, 0},
        {"one sample gives no rate", 1000, {{0ms, 100}}, 1000, 0},
        {"steady rate", 1000, {{0ms, 0}, {1000ms, 100}}, 1000, 9000},
        {"whole job in the window averages from the start",
         1000,
         {{0ms, 0}, {1000ms, 100}, {1500ms, 300}},
         1000,
         3500},
        {"small window follows the recent rate",
         150,
         {{0ms, 0}, {1000ms, 100}, {1500ms, 300}},
         1000,
         1750},
        {"done gives no estimate", 1000, {{0ms, 0}, {1000ms, 1000}}, 1000, 0},
        {"a stall slows the rate", 1000, {{0ms, 0}, {1000ms, 500}, {3000ms, 500}}, 1000, 3000},
        {"no progress yet gives no estimate", 1000, {{0ms, 100}, {1000ms, 100}}, 1000, 0},
        {"starting over forgets the old samples",
         1000,
         {{0ms, 0}, {1000ms, 500}, {2000ms, 100}, {3000ms, 200}},
         1000,
         8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZovTimeEstimater estimater(c.window, nullptr);
        for (const auto& [at, done] : c.samples)
            estimater.AddSample(done, c.total, kStart + at);
        EXPECT_EQ(estimater.GetEstimate(), c.estimate);
    }
}

TEST(ZovTimeEstimaterTest, WithoutTheDispatcherNoTimerRuns)
{
    int calls = 0;
    {
        auto estimater =
            std::make_shared<ZovTimeEstimater>(100, [&](std::chrono::milliseconds) { ++calls; });
        estimater->AddSample(0, 100, kStart);
        estimater->AddSample(50, 100, kStart + 1s);
        EXPECT_EQ(estimater->GetTimerID(), 0u);
        estimater->ReportEstimate();
    }
    EXPECT_EQ(calls, 1);
}

// The report timer on the main context, in manual time.
class ZovTimeEstimaterTimerTest : public zovtest::VirtualTimeFixture {};

TEST_F(ZovTimeEstimaterTimerTest, DestroyedWithoutATimerStopsNothing)
{
    auto estimater = std::make_shared<ZovTimeEstimater>(100, nullptr);
    EXPECT_EQ(estimater->GetTimerID(), 0u);
    EXPECT_EQ(estimater->GetEstimate(), 0u);
    estimater.reset();
}

TEST_F(ZovTimeEstimaterTimerTest, TimerHandsTheEstimateToTheCallbackOnTheMainThread)
{
    std::vector<std::chrono::milliseconds> estimates;
    bool onMain = true;
    auto estimater = std::make_shared<ZovTimeEstimater>(
        1000,
        [&](std::chrono::milliseconds estimate) {
            onMain = onMain && ZovDispatch::IsMainThread();
            estimates.push_back(estimate);
        },
        20ms);
    estimater->AddSample(0, 1000, kStart);
    estimater->AddSample(250, 1000, kStart + 1s);
    const uint32_t timer = estimater->GetTimerID();
    EXPECT_NE(timer, 0u);
    estimater->AddSample(500, 1000, kStart + 2s);
    EXPECT_EQ(estimater->GetTimerID(), timer); // one timer for all samples

    AdvanceBy(19ms);
    EXPECT_TRUE(estimates.empty());
    AdvanceBy(1ms);
    EXPECT_EQ(estimates, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_TRUE(onMain);

    // Once the estimater is gone its timer calls nothing more.
    estimater.reset();
    AdvanceBy(1h);
    EXPECT_EQ(estimates.size(), 1u);
}
