// Eight producers against one consumer. Below capacity nothing may be lost or
// duplicated and each producer's order is kept. Also run under the tsan preset.
#include "foundation/ZovMPMCRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item {
    uint32_t producer;
    uint32_t sequence;
    uint32_t count; // 1 for a single claim, n for the first slot of a claim of n
};

TEST(MPMCRingBufferStress, EightProducersLoseNothingAndKeepOrder)
{
    constexpr uint32_t kProducers = 8;
    constexpr uint32_t kPerProducer = 20000;
    ZovMPMCRingBuffer<Item> ring(1024, 8);

    std::vector<uint32_t> next(kProducers, 0);
    std::atomic<uint32_t> finished{0};
    std::atomic<uint64_t> refused{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            uint32_t seq = 0;
            while (seq < kPerProducer) {
                // Mix single claims and claims of three slots.
                const uint32_t n = (seq % 7 == 0 && seq + 3 <= kPerProducer) ? 3 : 1;
                uint32_t index = 0;
                const bool ok = n == 1 ? ring.ClaimOne(index) : ring.Claim(index, n);
                if (!ok) {
                    // Full: wait for the consumer (the test stays below capacity
                    // for what it checks; nothing is dropped here).
                    refused.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                    continue;
                }
                for (uint32_t i = 0; i < n; ++i)
                    ring.GetSlot((index + i) & ring.Mask()) = Item{p, seq + i, i == 0 ? n : 0};
                ring.Publish();
                seq += n;
            }
            finished.fetch_add(1);
        });
    }

    uint64_t total = 0;
    bool ordered = true;
    for (;;) {
        const bool done = finished.load() == kProducers;
        uint32_t first = 0, count = 0;
        if (ring.AcquireRead(first, count)) {
            for (uint32_t i = 0; i < count; ++i) {
                const Item& item = ring.GetSlot((first + i) & ring.Mask());
                if (item.producer >= kProducers || item.sequence != next[item.producer])
                    ordered = false;
                else
                    ++next[item.producer];
            }
            total += count;
            ring.ReleaseRead(count);
        } else if (done) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : producers)
        t.join();

    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, uint64_t(kProducers) * kPerProducer);
    for (uint32_t p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kPerProducer) << p;
}

} // namespace
