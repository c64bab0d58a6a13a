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

#include "foundation/ZovSpinLock.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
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
        Slot* slot = tGone ? nullptr : TakeCached();
        if (slot) {
            ZOV_CHUNK_POOL_UNPOISON(slot->mBlock.Data(), Length * sizeof(*slot->mBlock.Data()));
            slot->mBlock.SetGrowth(false);
        } else {
            slot = new Slot(Length);
        }
        slot->mBlock.SetSize(Length);
        slot->mKeep = false;
        // The shared pointer's bookkeeping lives in the slot too: a recycled
        // block costs no allocation at all.
        return std::shared_ptr<Block>(&slot->mBlock, Release{slot->mBlock.Capacity(), slot},
                                      SlotAllocator<char>{slot});
    }

    // What the calling thread and the depot hold now.
    static std::size_t CachedOnThisThread() { return tGone ? 0 : tCache.mCount; }
    static std::size_t InDepot()
    {
        Depot& depot = TheDepot();
        std::lock_guard<ZovSpinLock> lock(depot.mLock);
        return depot.mBlocks.size();
    }
    // Frees what the calling thread and the depot hold.
    static void Drain()
    {
        if (!tGone)
            tCache.Free();
        std::vector<Slot*> blocks;
        {
            Depot& depot = TheDepot();
            std::lock_guard<ZovSpinLock> lock(depot.mLock);
            blocks.swap(depot.mBlocks);
        }
        for (Slot* block : blocks)
            Delete(block);
    }

private:
    // Room in a slot for the shared pointer's bookkeeping.
    static constexpr std::size_t kControlRoom = 64;

    // A block with the room for the bookkeeping of the shared pointer that
    // hands it out.
    struct Slot {
        explicit Slot(std::size_t length) : mBlock(length) {}
        Block mBlock;
        alignas(std::max_align_t) unsigned char mControl[kControlRoom];
        // Whether the block may be handed out again once the bookkeeping is
        // gone.
        bool mKeep = false;
    };

    // Remembers the capacity the block had when it was handed out.
    struct Release {
        decltype(std::declval<const Block&>().Capacity()) mCapacity;
        Slot* mSlot;
        void operator()(Block* block) const noexcept
        {
            mSlot->mKeep = block->Capacity() == mCapacity && block->Data();
        }
    };

    // Places the bookkeeping in the slot; the slot goes back (or to the heap)
    // when the bookkeeping is let go, the last thing the shared pointer does.
    template <class U> struct SlotAllocator {
        using value_type = U;
        explicit SlotAllocator(Slot* slot) noexcept : mSlot(slot) {}
        template <class V>
        SlotAllocator(const SlotAllocator<V>& other) noexcept : mSlot(other.mSlot)
        {
        }
        U* allocate(std::size_t count)
        {
            static_assert(sizeof(U) <= kControlRoom && alignof(U) <= alignof(std::max_align_t));
            if (count != 1)
                throw std::bad_alloc();
            return reinterpret_cast<U*>(mSlot->mControl);
        }
        void deallocate(U*, std::size_t) noexcept
        {
            Slot* slot = mSlot;
            if (slot->mKeep && !tGone)
                Give(slot);
            else
                Delete(slot);
        }
        template <class V> bool operator==(const SlotAllocator<V>& other) const noexcept
        {
            return mSlot == other.mSlot;
        }
        Slot* mSlot;
    };

    // Fixed room: keeping a block never allocates.
    struct Cache {
        ~Cache()
        {
            tGone = true;
            // What the thread kept goes to the depot for the threads that
            // stay.
            Depot& depot = TheDepot();
            std::unique_lock<ZovSpinLock> lock(depot.mLock);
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
        Slot* mBlocks[kKeptPerThread];
        std::size_t mCount = 0;
    };

    struct Depot {
        // Room for all it keeps, so that giving back never allocates.
        Depot() { mBlocks.reserve(kKeptInDepot); }
        // Held only to move a few pointers, by a thread that fills streams
        // and one that lets them go, taking turns: spun on, not slept on.
        ZovSpinLock mLock;
        std::vector<Slot*> mBlocks;
    };

    // Never destroyed: threads may give blocks back while the process ends.
    static Depot& TheDepot()
    {
        static Depot* depot = new Depot;
        return *depot;
    }

    static void Delete(Slot* slot)
    {
        if (slot->mBlock.Data() && slot->mBlock.Capacity() >= Length)
            ZOV_CHUNK_POOL_UNPOISON(slot->mBlock.Data(), Length * sizeof(*slot->mBlock.Data()));
        delete slot;
    }

    static Slot* TakeCached()
    {
        Cache& mine = tCache;
        if (mine.mCount == 0) {
            Depot& depot = TheDepot();
            std::lock_guard<ZovSpinLock> lock(depot.mLock);
            while (mine.mCount < kKeptPerThread / 2 && !depot.mBlocks.empty()) {
                mine.mBlocks[mine.mCount++] = depot.mBlocks.back();
                depot.mBlocks.pop_back();
            }
        }
        return mine.mCount == 0 ? nullptr : mine.mBlocks[--mine.mCount];
    }

    static void Give(Slot* block) noexcept
    {
        ZOV_CHUNK_POOL_POISON(block->mBlock.Data(), Length * sizeof(*block->mBlock.Data()));
        Cache& mine = tCache;
        if (mine.mCount == kKeptPerThread) {
            // The newer half goes to the depot; what does not fit there goes
            // back to the heap.
            Depot& depot = TheDepot();
            std::unique_lock<ZovSpinLock> lock(depot.mLock);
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
