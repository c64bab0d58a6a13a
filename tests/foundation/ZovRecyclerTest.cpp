#include "foundation/ZovRecycler.h"
#include "foundation/ZovMemoryStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Items of a recycler of their own, counting what it disposes of.
struct Item {
    const void* mHome = nullptr;
    int mValue = 0;
};
std::atomic<int> sDisposed{0};
struct Policy {
    static constexpr std::size_t kKeptPerThread = 8;
    static constexpr std::size_t kKeptInDepot = 16;
    static void Dispose(Item* item) noexcept
    {
        ++sDisposed;
        delete item;
    }
};
using Recycler = ZovRecycler<Item, Policy>;

// Takes a kept item or makes one, as the recycler's users do.
Item* TakeOrMake()
{
    if (Item* item = Recycler::Take())
        return item;
    auto* item = new Item;
    Recycler::Stamp(item);
    return item;
}

std::vector<Item*> TakeManyRecycler(std::size_t count)
{
    std::vector<Item*> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(TakeOrMake());
    return items;
}

void GiveAll(const std::vector<Item*>& items)
{
    for (Item* item : items)
        Recycler::Give(item);
}

} // namespace

TEST(Recycler, AThreadKeepsItsOwnItemsUpToItsBoundAndSendsTheSurplusToTheDepot)
{
    Recycler::Drain();
    sDisposed = 0;
    auto items = TakeManyRecycler(Policy::kKeptPerThread);
    GiveAll(items);
    EXPECT_EQ(Recycler::CachedOnThisThread(), Policy::kKeptPerThread);
    EXPECT_EQ(Recycler::InDepot(), 0u);
    // One more: the newer half of the cache moves to the depot.
    Recycler::Give(TakeOrMake());
    EXPECT_EQ(Recycler::InDepot(), 0u) << "the extra one came from the cache";
    Item* extra = new Item;
    Recycler::Stamp(extra);
    Recycler::Give(extra);
    EXPECT_EQ(Recycler::CachedOnThisThread(), Policy::kKeptPerThread / 2 + 1);
    EXPECT_EQ(Recycler::InDepot(), Policy::kKeptPerThread / 2);
    EXPECT_EQ(sDisposed.load(), 0);

    // Last in, first out: the item let go last is the next one taken.
    Item* last = TakeOrMake();
    Recycler::Give(last);
    EXPECT_EQ(TakeOrMake(), last);
    Recycler::Give(last);
    Recycler::Drain();
    EXPECT_EQ(Recycler::CachedOnThisThread(), 0u);
    EXPECT_EQ(Recycler::InDepot(), 0u);
    EXPECT_EQ(sDisposed.load(), int(Policy::kKeptPerThread) + 1);
}

TEST(Recycler, ItemsOfAnotherThreadGoToTheDepotInBatchesAndBackToATakingThread)
{
    Recycler::Drain();
    sDisposed = 0;
    const std::size_t batch = Policy::kKeptPerThread / 2;
    // Made here, let go on another thread: none of them stays in that
    // thread's own cache; a batch leaves once full when one more comes.
    auto items = TakeManyRecycler(3 * batch);
    std::set<Item*> made(items.begin(), items.end());
    struct Step {
        std::size_t given;
        std::size_t heldThere;
        std::size_t inDepot;
    };
    const Step steps[] = {{batch, batch, 0}, {1, 1, batch}, {batch - 1, batch, batch}};
    std::thread([&] {
        std::size_t at = 0;
        for (const Step& step : steps) {
            for (std::size_t i = 0; i < step.given; ++i)
                Recycler::Give(items[at++]);
            EXPECT_EQ(Recycler::CachedOnThisThread(), step.heldThere) << "after " << at;
            EXPECT_EQ(Recycler::InDepot(), step.inDepot) << "after " << at;
        }
        // An item that thread made and let go itself stays with it.
        Item* own = TakeOrMake();
        EXPECT_EQ(made.count(own), 1u) << "taken from the depot";
        Recycler::Give(own);
        EXPECT_EQ(Recycler::CachedOnThisThread(), 2 * batch);
    }).join();
    // The thread ended: what it held went to the depot.
    EXPECT_EQ(Recycler::InDepot(), 2 * batch);
    EXPECT_EQ(sDisposed.load(), 0);

    // This thread takes them back, a share at a time, each once.
    auto back = TakeManyRecycler(2 * batch);
    EXPECT_EQ(Recycler::InDepot(), 0u);
    std::set<Item*> taken(back.begin(), back.end());
    EXPECT_EQ(taken.size(), back.size());
    for (Item* item : back)
        EXPECT_EQ(made.count(item), 1u);
    GiveAll(back);
    GiveAll({items.begin() + 2 * batch, items.end()});
    Recycler::Drain();
    EXPECT_EQ(sDisposed.load(), int(3 * batch));
}

TEST(Recycler, WhatNeitherTheBatchNorTheDepotHoldsIsDisposedOf)
{
    Recycler::Drain();
    sDisposed = 0;
    const std::size_t total = 4 * Policy::kKeptInDepot;
    auto items = TakeManyRecycler(total);
    std::thread([&] { GiveAll(items); }).join();
    EXPECT_EQ(Recycler::InDepot(), Policy::kKeptInDepot);
    EXPECT_EQ(sDisposed.load(), int(total - Policy::kKeptInDepot));
    Recycler::Drain();
    EXPECT_EQ(sDisposed.load(), int(total));
}

TEST(Recycler, ThreadsMakingAndLettingGoEachOthersItemsLoseNone)
{
    Recycler::Drain();
    sDisposed = 0;
    // Each thread marks the items it holds and checks them before passing
    // them on: an item handed to two holders at once shows as a wrong mark.
    constexpr int kThreads = 4;
    std::vector<std::vector<Item*>> handed(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &made] {
            for (int round = 0; round < 200; ++round) {
                std::vector<Item*> items;
                for (int i = 0; i < 20; ++i) {
                    Item* item = Recycler::Take();
                    if (!item) {
                        item = new Item;
                        Recycler::Stamp(item);
                        ++made;
                    }
                    item->mValue = t;
                    items.push_back(item);
                }
                std::this_thread::yield();
                for (Item* item : items) {
                    wrong[t] += item->mValue != t;
                    Recycler::Give(item);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_LE(Recycler::InDepot(), Policy::kKeptInDepot);
    Recycler::Drain();
    EXPECT_EQ(sDisposed.load(), made.load());
}

TEST(Recycler, MadeStreamsReuseTheMemoryOfStreamsLetGoAndStartEmpty)
{
    using Stream = ZovMemoryStream<char, 4096>;
    auto first = Stream::Make();
    const std::string bytes(100, 'r');
    first->Write(bytes.data(), bytes.size());
    std::weak_ptr<Stream> watcher = first;
    const Stream* address = first.get();
    first.reset();
    // A weak pointer keeps the bookkeeping, and with it the memory.
    EXPECT_NE(Stream::Make().get(), address);
    watcher.reset();

    auto again = Stream::Make();
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(again->GetLength(), 0u);
    EXPECT_TRUE(again->GetChunks().empty());
    again->Write("abc", 3);
    ASSERT_EQ(again->GetChunks().size(), 1u);
    EXPECT_EQ(again->GetChunks()[0]->Size(), 4096u);
    EXPECT_EQ(std::string(again->GetChunks()[0]->Data(), 3), "abc");
}
