/*
 * Exercises a counting semaphore from a single thread, so a count has to be there before a wait
 * can succeed, and a wait on an empty semaphore can end only by its timeout.
 */
#include "foundation/ZovSemaphore.h"

#include <gtest/gtest.h>

TEST(ZovSemaphore, TryWaitTakesOnlyWhatWasSignalled)
{
    ZovSemaphore sem(0);
    EXPECT_FALSE(sem.TryWait());
    sem.Signal(1);
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
}

TEST(ZovSemaphore, SignalCountRaisesThatManyTimes)
{
    ZovSemaphore sem(0);
    sem.Signal(3);
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(0));
}

TEST(ZovSemaphore, InitialCountIsAvailable)
{
    ZovSemaphore sem(2, true);
    EXPECT_TRUE(sem.TryWait());
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
}

TEST(ZovSemaphore, ShortTimeoutRunsOut)
{
    ZovSemaphore sem(0);
    EXPECT_FALSE(sem.Wait(20000));
}

TEST(ZovSemaphore, TimeoutsBeyondAnyClockStillWaitAndTake)
{
    // Counts above the unlimited value and huge finite ones must not overflow
    // the deadline into the past.
    ZovSemaphore sem(0);
    // Raised beforehand: with no other thread to signal, waits this long would otherwise never
    // end.
    sem.Signal(2);
    EXPECT_TRUE(sem.Wait(UINT64_MAX));
    EXPECT_TRUE(sem.Wait(kZovWaitForever - 1));
}
