#include "foundation/ZovChunkPool.h"
#include "foundation/ZovMemoryBlock.h"
#include "foundation/ZovMemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pool of its own, so that streams elsewhere in the process do not share it.
using Block = ZovMemoryBlock<char>;
using Pool = ZovChunkPool<Block, 256>;

std::vector<std::shared_ptr<Block>> TakeMany(std::size_t count)
{
    std::vector<std::shared_ptr<Block>> blocks;
    for (std::size_t i = 0; i < count; ++i)
        blocks.push_back(Pool::Take());
    return blocks;
}

} // namespace

TEST(ChunkPool, ABlockLetGoIsHandedOutAgainWithItsFullSize)
{
    Pool::Drain();
    auto block = Pool::Take();
    ASSERT_EQ(block->Size(), 256u);
    ASSERT_GE(block->Capacity(), 256u);
    const char* data = block->Data();
    std::memset(block->Data(), 'x', 256);
    // A user cut the size; the next user still gets the whole block.
    block->SetSize(3);
    block.reset();
    EXPECT_EQ(Pool::CachedOnThisThread(), 1u);

    auto again = Pool::Take();
    EXPECT_EQ(again->Data(), data);
    EXPECT_EQ(again->Size(), 256u);
    EXPECT_EQ(Pool::CachedOnThisThread(), 0u);
}

TEST(ChunkPool, ABlockComesBackOnlyOnceNoWeakPointerIsLeft)
{
    // The shared pointer's bookkeeping lives with the block: while a weak
    // pointer holds it, the block must not be handed out again.
    Pool::Drain();
    auto block = Pool::Take();
    std::weak_ptr<Block> watcher = block;
    const Block* first = block.get();
    block.reset();
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(Pool::CachedOnThisThread(), 0u);
    auto other = Pool::Take();
    EXPECT_NE(other.get(), first);

    watcher.reset();
    EXPECT_EQ(Pool::CachedOnThisThread(), 1u);
    auto again = Pool::Take();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->Size(), 256u);
}

TEST(ChunkPool, ABlockWhoseBufferChangedGoesBackToTheHeap)
{
    struct Case {
        const char* what;
        std::size_t resize;
    } cases[] = {{"grown", 5000}, {"freed", 0}};
    for (const Case& c : cases) {
        Pool::Drain();
        auto block = Pool::Take();
        block->Resize(c.resize);
        block.reset();
        EXPECT_EQ(Pool::CachedOnThisThread(), 0u) << c.what;
        auto fresh = Pool::Take();
        EXPECT_EQ(fresh->Size(), 256u) << c.what;
        EXPECT_GE(fresh->Capacity(), 256u) << c.what;
        EXPECT_LT(fresh->Capacity(), 5000u) << c.what;
    }
}

TEST(ChunkPool, WhatAThreadLetsGoReachesAThreadThatOnlyTakes)
{
    Pool::Drain();
    // Taken here, let go on another thread: its cache keeps some, the depot
    // the rest, within their bounds.
    auto blocks = TakeMany(3 * Pool::kKeptInDepot);
    std::set<const char*> given;
    for (const auto& block : blocks)
        given.insert(block->Data());
    std::size_t keptThere = 0;
    std::thread([&] {
        blocks.clear();
        keptThere = Pool::CachedOnThisThread();
    }).join();
    EXPECT_LE(keptThere, Pool::kKeptPerThread);
    EXPECT_GT(keptThere, 0u);
    // The thread ended: what it kept went to the depot, up to its bound.
    EXPECT_EQ(Pool::InDepot(), Pool::kKeptInDepot);

    // This thread takes them back from the depot, a share at a time.
    auto back = TakeMany(Pool::kKeptInDepot);
    EXPECT_EQ(Pool::InDepot(), 0u);
    std::set<const char*> taken;
    for (const auto& block : back) {
        EXPECT_EQ(given.count(block->Data()), 1u);
        taken.insert(block->Data());
    }
    EXPECT_EQ(taken.size(), back.size());
    back.clear();
    EXPECT_LE(Pool::CachedOnThisThread(), Pool::kKeptPerThread);
    EXPECT_LE(Pool::InDepot(), Pool::kKeptInDepot);
    Pool::Drain();
    EXPECT_EQ(Pool::CachedOnThisThread(), 0u);
    EXPECT_EQ(Pool::InDepot(), 0u);
}

TEST(ChunkPool, ThreadsTakingAndLettingGoTogetherLoseNoBlock)
{
    Pool::Drain();
    // Each thread fills its blocks with its own byte and checks them before
    // letting go: a block handed to two users at once shows as a wrong byte.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 50; ++round) {
                auto blocks = TakeMany(100);
                for (auto& block : blocks)
                    std::memset(block->Data(), 'a' + t, 256);
                std::this_thread::yield();
                for (auto& block : blocks)
                    for (int i = 0; i < 256; i += 17)
                        wrong[t] += block->Data()[i] != 'a' + t;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_LE(Pool::InDepot(), Pool::kKeptInDepot);
    Pool::Drain();
}

TEST(ChunkPool, StreamsWriteOverRecycledChunks)
{
    // Each stream sees only its own bytes in a chunk another stream used.
    for (int i = 0; i < 3; ++i) {
        ZovMemoryStream<char> stream;
        const std::string bytes(5000, static_cast<char>('k' + i));
        stream.Write(bytes.data(), 10);
        stream.Write(bytes.data() + 10, bytes.size() - 10);
        ASSERT_EQ(stream.GetChunks().size(), 2u);
        EXPECT_EQ(stream.GetChunks()[0]->Size(), 4096u);
        auto all = stream.Gather(0, stream.GetLength());
        EXPECT_EQ(std::string(all->Data(), all->Size()), bytes);
    }
}
