/*
 * Checks that a signal sent on one thread ends a wait on another, with a time limit and without
 * one.
 */
#include "foundation/ZovSemaphore.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ZovSemaphoreWait, SignalFromAnotherThreadEndsTheWait)
{
    auto sem = std::make_shared<ZovSemaphore>(0);
    std::thread signaller([sem] { sem->Signal(1); });
    EXPECT_TRUE(sem->Wait(60'000'000));
    signaller.join();
}

TEST(ZovSemaphoreWait, ForeverWaitsUntilSignalled)
{
    auto sem = std::make_shared<ZovSemaphore>(0);
    auto ready = std::make_shared<ZovSemaphore>(0);
    std::thread waiter([sem, ready] {
        ready->Signal(1);
        EXPECT_TRUE(sem->Wait(kZovWaitForever));
    });
    ASSERT_TRUE(ready->Wait(60'000'000));
    sem->Signal(1);
    waiter.join();
    // The waiter took the only signal, so the count is back at zero.
    EXPECT_FALSE(sem->TryWait());
}
