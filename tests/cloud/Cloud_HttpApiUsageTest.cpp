// The usage collector's stand-in: it keeps its switch and period and hands
// out inactive timers, so that nothing is counted until the collector lands.

#include "cloud/Cloud_HttpApiUsage.h"

#include <gtest/gtest.h>

TEST(HttpApiUsageStandIn, KeepsTheSwitchAndPeriodAndCountsNothing)
{
    Cloud_HttpApiUsage& usage = Cloud_HttpApiUsage::Instance();
    for (const auto& [asked, used] : {std::pair{0, 300}, {-4, 300}, {60, 60}}) {
        usage.Configure(true, asked);
        EXPECT_EQ(usage.GetInterval(), used) << asked;
    }
    EXPECT_TRUE(usage.IsEnabled());
    const Cloud_HttpApiUsage::RequestTimer timer =
        usage.StartRequest("https://api.zov.localhost/v2/x");
    EXPECT_FALSE(timer.mActive);
    EXPECT_EQ(Cloud_HttpApiUsage::ElapsedMs(timer), 0u);
    usage.Record(timer, "", 200, 0, 5);
    usage.Shutdown();
    EXPECT_FALSE(usage.IsEnabled());
}
