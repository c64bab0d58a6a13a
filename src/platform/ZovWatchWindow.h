#pragma once
// How long a loop that just handled work watches for more before it sleeps,
// learned from what the sleeps that followed found.
//
// A sleeping thread must be woken for the next piece of work, which on a
// busy or virtual machine costs more than the work itself; watching costs a
// processor for as long as it lasts. The window starts at its floor. A sleep
// that work ended before the ceiling would have been caught by a longer
// watch: the window doubles, up to the ceiling. A sleep longer than the
// ceiling shows that no watch within reason would have caught it: the
// window halves, down to the floor. A peer that asks again right after each
// answer is thus met awake, while work that comes now and then (timers,
// occasional messages) costs no more watching than the floor.
//
// Not thread-safe: one loop's runs use it, one at a time.

#include <algorithm>
#include <chrono>

class ZovWatchWindow {
public:
    using Duration = std::chrono::nanoseconds;

    ZovWatchWindow(Duration floor, Duration ceiling)
        : mFloor(floor), mCeiling(std::max(floor, ceiling)), mWindow(floor)
    {
    }

    [[nodiscard]] Duration Window() const { return mWindow; }

    // A sleep after the watch ran out lasted `slept`; woken: work ended it
    // (not the run's own time limit).
    void Slept(Duration slept, bool woken)
    {
        if (slept > mCeiling)
            mWindow = std::max(mFloor, mWindow / 2);
        else if (woken && mWindow + slept <= mCeiling)
            mWindow = std::min(mCeiling, mWindow * 2);
    }

private:
    Duration mFloor;
    Duration mCeiling;
    Duration mWindow;
};
