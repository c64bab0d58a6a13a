#include "foundation/ZovSpinLock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

TEST(SpinLock, ThreadsTakingItByTurnsNeverOverlap)
{
    // Each section reads, yields now and then, and writes back: two threads
    // inside at once lose increments, and a section that is not ordered
    // after the last one reads a stale value (the thread sanitizer reports
    // that as a race).
    ZovSpinLock lock;
    uint64_t counter = 0;
    int inside = 0;
    int overlaps = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<ZovSpinLock> guard(lock);
                overlaps += ++inside != 1;
                const uint64_t seen = counter;
                if (i % 512 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                --inside;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, uint64_t(kThreads) * kEach);
    EXPECT_EQ(overlaps, 0);
}

TEST(SpinLock, TryLockFailsWhileHeldElsewhereAndSucceedsOnceLetGo)
{
    ZovSpinLock lock;
    std::unique_lock<ZovSpinLock> held(lock);
    bool taken = true;
    std::thread([&] { taken = lock.try_lock(); }).join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread([&] {
        taken = lock.try_lock();
        if (taken)
            lock.unlock();
    }).join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(held.try_lock());
}
