#pragma once
// Recycled blocks of one size for the chunks of memory streams. A message
// stream is often filled on one thread and let go on another (a reply built
// on the main thread and written by an I/O thread): each thread keeps a few
// blocks it freed for its next streams, and hands the surplus to a depot
// shared by all threads, where a thread that only fills streams finds them
// again. Blocks beyond what the caches and the depot keep go back to the heap.
//
// A block is handed out through a shared pointer whose last release brings it
// back; one whose capacity was changed meanwhile is freed instead. The bytes
// of a recycled block are whatever its last user left there.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZOV_CHUNK_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ZOV_CHUNK_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ZOV_CHUNK_POOL_POISON(address, size) ((void)(address), (void)(size))
#define ZOV_CHUNK_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// Block is a ZovMemoryBlock (constructed with a length, Data, Capacity,
// SetSize, SetGrowth); Length is the length of every block of the pool.
template <class Block, std::size_t Length> class ZovChunkPool {
public:
    // Blocks a thread keeps for itself; half of them go to the depot when
    // one more comes back.
    static constexpr std::size_t kKeptPerThread = 64;
    // Blocks the depot keeps for all threads together.
    static constexpr std::size_t kKeptInDepot = 1024;

    // A block of Length elements, its size set to Length.
    static std::shared_ptr<Block> Take()
    {
        Block* block = tGone ? nullptr : TakeCached();
        if (block) {
            ZOV_CHUNK_POOL_UNPOISON(block->Data(), Length * sizeof(*block->Data()));
            block->SetGrowth(false);
        } else {
            block = new Block(Length);
        }
        block->SetSize(Length);
        try {
            return std::shared_ptr<Block>(block, Release{block->Capacity()});
        } catch (...) {
            delete block;
            throw;
        }
    }

    // What the calling thread and the depot hold now.
    static std::size_t CachedOnThisThread() { return tGone ? 0 : tCache.mCount; }
    static std::size_t InDepot()
    {
        Depot& depot = TheDepot();
        std::lock_guard<std::mutex> lock(depot.mLock);
        return depot.mBlocks.size();
    }
    // Frees what the calling thread and the depot hold.
    static void Drain()
    {
        if (!tGone)
            tCache.Free();
        std::vector<Block*> blocks;
        {
            Depot& depot = TheDepot();
            std::lock_guard<std::mutex> lock(depot.mLock);
            blocks.swap(depot.mBlocks);
        }
        for (Block* block : blocks)
            Delete(block);
    }

private:
    // Remembers the capacity the block had when it was handed out.
    struct Release {
        decltype(std::declval<const Block&>().Capacity()) mCapacity;
        void operator()(Block* block) const noexcept
        {
            if (block->Capacity() != mCapacity || !block->Data() || tGone) {
                delete block;
                return;
            }
            Give(block);
        }
    };

    // Fixed room: keeping a block never allocates.
    struct Cache {
        ~Cache()
        {
            tGone = true;
            // What the thread kept goes to the depot for the threads that
            // stay.
            Depot& depot = TheDepot();
            std::unique_lock<std::mutex> lock(depot.mLock);
            while (mCount > 0 && depot.mBlocks.size() < kKeptInDepot)
                depot.mBlocks.push_back(mBlocks[--mCount]);
            lock.unlock();
            Free();
        }
        void Free()
        {
            while (mCount > 0)
                Delete(mBlocks[--mCount]);
        }
        Block* mBlocks[kKeptPerThread];
        std::size_t mCount = 0;
    };

    struct Depot {
        // Room for all it keeps, so that giving back never allocates.
        Depot() { mBlocks.reserve(kKeptInDepot); }
        std::mutex mLock;
        std::vector<Block*> mBlocks;
    };

    // Never destroyed: threads may give blocks back while the process ends.
    static Depot& TheDepot()
    {
        static Depot* depot = new Depot;
        return *depot;
    }

    static void Delete(Block* block)
    {
        ZOV_CHUNK_POOL_UNPOISON(block->Data(), Length * sizeof(*block->Data()));
        delete block;
    }

    static Block* TakeCached()
    {
        Cache& mine = tCache;
        if (mine.mCount == 0) {
            Depot& depot = TheDepot();
            std::lock_guard<std::mutex> lock(depot.mLock);
            while (mine.mCount < kKeptPerThread / 2 && !depot.mBlocks.empty()) {
                mine.mBlocks[mine.mCount++] = depot.mBlocks.back();
                depot.mBlocks.pop_back();
            }
        }
        return mine.mCount == 0 ? nullptr : mine.mBlocks[--mine.mCount];
    }

    static void Give(Block* block) noexcept
    {
        ZOV_CHUNK_POOL_POISON(block->Data(), Length * sizeof(*block->Data()));
        Cache& mine = tCache;
        if (mine.mCount == kKeptPerThread) {
            // The newer half goes to the depot; what does not fit there goes
            // back to the heap.
            Depot& depot = TheDepot();
            std::unique_lock<std::mutex> lock(depot.mLock);
            while (mine.mCount > kKeptPerThread / 2 && depot.mBlocks.size() < kKeptInDepot)
                depot.mBlocks.push_back(mine.mBlocks[--mine.mCount]);
            lock.unlock();
            while (mine.mCount > kKeptPerThread / 2)
                Delete(mine.mBlocks[--mine.mCount]);
        }
        mine.mBlocks[mine.mCount++] = block;
    }

    static inline thread_local bool tGone = false;
    static inline thread_local Cache tCache;
};
