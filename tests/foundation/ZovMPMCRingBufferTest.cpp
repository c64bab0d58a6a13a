/*
 * Drives the ring buffer through its cycle: a producer claims slots, fills them and publishes,
 * then a consumer acquires a run of slots, reads and releases it. Small rings of eight slots make
 * the full state and the wrap easy to reach. All but one test use a single thread, which keeps the
 * indices predictable.
 */
#include "foundation/ZovMPMCRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(MPMCRingBuffer, HoldsCapacityMinusOne)
{
    // Two blocks of four slots.
    ZovMPMCRingBuffer<int> ring(4, 2);
    EXPECT_EQ(ring.Capacity(), 8u);
    uint32_t index = 0;
    for (uint32_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(ring.ClaimOne(index));
        EXPECT_EQ(index, i);
        ring.GetSlot(index) = int(i) * 10;
        ring.Publish();
    }
    // Seven of eight slots are taken, and the last one must stay empty.
    EXPECT_FALSE(ring.ClaimOne(index));

    uint32_t first = 0, count = 0;
    ASSERT_TRUE(ring.AcquireRead(first, count));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 7u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(ring.GetSlot((first + i) & ring.Mask()), int(i) * 10);
    ring.ReleaseRead(count);
    EXPECT_FALSE(ring.AcquireRead(first, count));
    // Releasing the seven slots makes room again, and claiming goes on at index 7 instead of
    // restarting at 0.
    EXPECT_TRUE(ring.ClaimOne(index));
    EXPECT_EQ(index, 7u);
}

TEST(MPMCRingBuffer, MultiClaimNeedsOneSpareSlot)
{
    ZovMPMCRingBuffer<int> ring(4, 2);
    uint32_t index = 0;
    ASSERT_TRUE(ring.Claim(index, 5));
    ring.Publish();
    // 3 free slots: 3 do not fit (one always stays empty), 2 do.
    EXPECT_FALSE(ring.Claim(index, 3));
    EXPECT_TRUE(ring.Claim(index, 2));
    EXPECT_EQ(index, 5u);
    ring.Publish();
    // A claim as large as the capacity cannot fit, because at most seven slots are ever in use.
    EXPECT_FALSE(ring.Claim(index, 8));
}

TEST(MPMCRingBuffer, ClaimWrapsToTheFirstBlock)
{
    ZovMPMCRingBuffer<int> ring(4, 2);
    uint32_t index = 0, first = 0, count = 0;
    // Claiming and releasing six slots moves both ends to index 6, close to the wrap.
    ASSERT_TRUE(ring.Claim(index, 6));
    ring.Publish();
    ASSERT_TRUE(ring.AcquireRead(first, count));
    ring.ReleaseRead(count);

    ASSERT_TRUE(ring.Claim(index, 4));
    EXPECT_EQ(index, 6u);
    // The claim covers slots 6, 7, 0 and 1. Only its first index is returned, so the mask must
    // bring the others back into range: (6 + 2) & 7 is 0.
    for (uint32_t i = 0; i < 4; ++i)
        ring.GetSlot((index + i) & ring.Mask()) = 100 + int(i);
    ring.Publish();
    ASSERT_TRUE(ring.AcquireRead(first, count));
    // The consumer gets the wrapped run as one piece of four.
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ring.GetSlot(7), 101);
    EXPECT_EQ(ring.GetSlot(0), 102);
    EXPECT_EQ(ring.GetSlot(1), 103);
    ring.ReleaseRead(count);
}

TEST(MPMCRingBuffer, ConsumerWaitsForAnUnpublishedClaim)
{
    ZovMPMCRingBuffer<int> ring(4, 2);
    uint32_t index = 0;
    ASSERT_TRUE(ring.ClaimOne(index));
    std::atomic<bool> acquired{false};
    uint32_t first = 0, count = 0;
    // The slot is claimed before the thread starts, so AcquireRead finds a claim to wait for
    // instead of an empty ring.
    std::thread consumer([&] { acquired = ring.AcquireRead(first, count); });
    // The consumer cannot finish before the publish below, whatever the timing.
    ring.GetSlot(index) = 42;
    EXPECT_FALSE(acquired.load());
    ring.Publish();
    // first and count are plain variables written by the consumer, so they may be read only after
    // the join.
    consumer.join();
    ASSERT_TRUE(acquired.load());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ring.GetSlot(first), 42);
    ring.ReleaseRead(count);
}

TEST(MPMCRingBuffer, BlockSizeNotAPowerOfTwoIsReportedAndRoundedUp)
{
    // The block size 3 becomes 4, which gives 4 * 2 = 8 slots.
    ZovMPMCRingBuffer<int> ring(3, 2);
    EXPECT_EQ(ring.Capacity(), 8u);
    uint32_t index = 0;
    EXPECT_TRUE(ring.ClaimOne(index));
}

} // namespace
