#pragma once
// Recycled blocks of one size for the chunks of memory streams. A message
// stream is often filled on one thread and let go on another (a reply built
// on the main thread and written by an I/O thread): each thread keeps a few
// of its own blocks that it freed for its next streams, and hands the surplus
// and the blocks of other threads to a depot shared by all threads, where a
// thread that only fills streams finds them again (ZovRecycler.h). Blocks
// beyond what the caches and the depot keep go back to the heap.
//
// A block is handed out through a shared pointer whose last release brings it
// back; one whose capacity was changed meanwhile is freed instead. The bytes
// of a recycled block are whatever its last user left there.

#include "foundation/ZovRecycler.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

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
        Slot* slot = Recycler::Take();
        if (slot) {
            ZOV_RECYCLER_UNPOISON(slot->mBlock.Data(), Length * sizeof(*slot->mBlock.Data()));
            slot->mBlock.SetGrowth(false);
        } else {
            slot = new Slot(Length);
            Recycler::Stamp(slot);
        }
        slot->mBlock.SetSize(Length);
        slot->mKeep = false;
        // The shared pointer's bookkeeping lives in the slot too: a recycled
        // block costs no allocation at all.
        return std::shared_ptr<Block>(&slot->mBlock, Release{slot->mBlock.Capacity(), slot},
                                      SlotAllocator<char>{slot});
    }

    // What the calling thread and the depot hold now.
    static std::size_t CachedOnThisThread() { return Recycler::CachedOnThisThread(); }
    static std::size_t InDepot() { return Recycler::InDepot(); }
    // Frees what the calling thread and the depot hold.
    static void Drain() { Recycler::Drain(); }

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
        // The thread that took it last (ZovRecycler).
        const void* mHome = nullptr;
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
            if (slot->mKeep) {
                ZOV_RECYCLER_POISON(slot->mBlock.Data(), Length * sizeof(*slot->mBlock.Data()));
                Recycler::Give(slot);
            } else {
                Delete(slot);
            }
        }
        template <class V> bool operator==(const SlotAllocator<V>& other) const noexcept
        {
            return mSlot == other.mSlot;
        }
        Slot* mSlot;
    };

    static void Delete(Slot* slot) noexcept
    {
        if (slot->mBlock.Data() && slot->mBlock.Capacity() >= Length)
            ZOV_RECYCLER_UNPOISON(slot->mBlock.Data(), Length * sizeof(*slot->mBlock.Data()));
        delete slot;
    }

    struct Recycling {
        static constexpr std::size_t kKeptPerThread = ZovChunkPool::kKeptPerThread;
        static constexpr std::size_t kKeptInDepot = ZovChunkPool::kKeptInDepot;
        static void Dispose(Slot* slot) noexcept { Delete(slot); }
    };
    using Recycler = ZovRecycler<Slot, Recycling>;
};
