/*
 * Checks that time stamps are taken only while the log level asks for them, and that the process
 * identifier is the same for every caller. The level is changed through scoped helpers, so the
 * readings inside and after the inner block differ.
 */
#include "net/Ntwk_Timing.h"

#include "foundation/ZovUID.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

TEST(NtwkTiming, TimingFollowsTheClientSocketsLevel)
{
    const nettest::TimingLevel below(eZovLog_Severity_MoreInfo);
    EXPECT_FALSE(Ntwk::IsTimingOn());
    EXPECT_EQ(Ntwk::TimingNow(), Ntwk::kNotTimed);
    {
        const nettest::TimingOn timing;
        EXPECT_TRUE(Ntwk::IsTimingOn());
        const int64_t first = Ntwk::TimingNow();
        EXPECT_NE(first, Ntwk::kNotTimed);
        EXPECT_GE(Ntwk::TimingNow(), first);
        // Steady readings turn into microseconds of system time near now.
        const int64_t wall = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // The limit is 60 seconds in microseconds, wide enough for the delay between the two
        // readings.
        EXPECT_LT(std::llabs(Ntwk::SteadyToSystemMicros(first) - wall), 60'000'000);
    }
    EXPECT_EQ(Ntwk::TimingNow(), Ntwk::kNotTimed);
}

TEST(NtwkTiming, ProcessIDIsOneIdentifierForTheProcess)
{
    // Sized up front, so the references handed to the threads stay valid and each thread writes
    // its own element.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (std::string& id : seen)
        threads.emplace_back([&id] { id = Ntwk::GetProcessID(); });
    for (std::thread& thread : threads)
        thread.join();
    const std::string& id = Ntwk::GetProcessID();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_FALSE(ZovUID::FromString(id).IsNil());
    EXPECT_EQ(ZovUID::FromString(id).ToDashedString(), id);
    for (const std::string& other : seen)
        EXPECT_EQ(other, id);
}
