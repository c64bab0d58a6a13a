/*
 * Feeds ZovWatchWindow made-up sleep lengths and checks the window after each one, so no real time
 * passes. Every story starts with a new window at the floor, and each result depends on the sleeps
 * before it.
 */
#include "platform/ZovWatchWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One report to the window and the value expected after it. woken is false when the run's limit,
// not work, ended the sleep.
struct Sleep {
    std::chrono::microseconds slept;
    bool woken;
    std::chrono::microseconds windowAfter;
};

struct Story {
    const char* name;
    std::vector<Sleep> sleeps;
};

} // namespace

// The window between 50 and 400 µs, after each sleep of a story.
TEST(ZovWatchWindow, GrowsWhileSleepsEndInWorkSoonAndShrinksAfterLongOnes)
{
    // The window doubles or halves within its bounds. A sleep of 60 µs doubles the window of 50,
    // as a watch of 100 would have caught that work; 350 µs at a window of 100 lies beyond the
    // doubled 200 and changes nothing. A sleep of 5 ms exceeds the ceiling and halves 200 to 100.
    const std::vector<Story> stories = {
        {"a peer that asks again 110 µs after each answer is soon met awake",
         {{60us, true, 100us}, {10us, true, 200us}}},
        {"growth stops at the ceiling",
         {{10us, true, 100us}, {10us, true, 200us}, {10us, true, 400us}, {0us, true, 400us}}},
        {"work later than a longer watch could wait for leaves the window alone",
         {{10us, true, 100us}, {350us, true, 100us}}},
        {"a sleep longer than the ceiling halves it, down to the floor",
         {{10us, true, 100us},
          {10us, true, 200us},
          {5ms, true, 100us},
          {4s, true, 50us},
          {4s, true, 50us}}},
        {"the run's own limit ending a short sleep says nothing",
         {{10us, true, 100us}, {20us, false, 100us}}},
        {"the run's own limit ending a long sleep shrinks it like work would",
         {{10us, true, 100us}, {10us, true, 200us}, {1s, false, 100us}}},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        ZovWatchWindow window(50us, 400us);
        EXPECT_EQ(window.Window(), 50us);
        for (size_t i = 0; i < story.sleeps.size(); ++i) {
            const Sleep& sleep = story.sleeps[i];
            window.Slept(sleep.slept, sleep.woken);
            EXPECT_EQ(window.Window(), sleep.windowAfter) << "after sleep " << i;
        }
    }
}

TEST(ZovWatchWindow, ACeilingBelowTheFloorKeepsTheWindowAtTheFloor)
{
    // With the bounds crossed the floor wins, so neither a short sleep nor a long one moves the
    // window.
    ZovWatchWindow window(50us, 10us);
    window.Slept(0us, true);
    EXPECT_EQ(window.Window(), 50us);
    window.Slept(1s, true);
    EXPECT_EQ(window.Window(), 50us);
}
