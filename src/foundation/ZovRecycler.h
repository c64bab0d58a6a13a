#pragma once
// Recycling of objects (or raw rooms) that are made on one thread and often
// let go on another. Each item remembers the thread that took it last (its
// home). A thread keeps the items of its own that it let go for its next
// takes, and hands the surplus to a depot shared by all threads; items of
// other threads it gathers into a batch that goes to the depot whole, where
// a thread that only takes finds them again, a share at a time. So a thread
// that makes and lets go its own items (replies built and written on one I/O
// thread) reuses memory no other core has touched since. Items beyond what
// the caches and the depot keep are disposed of. Taking and giving never
// allocate; the depot is held only to move a batch of pointers.
//
// ZovRecycledAllocator hands out the memory of std::allocate_shared this way,
// so that an object made for every message costs no trip to the heap.

#include "foundation/ZovSpinLock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZOV_RECYCLER_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ZOV_RECYCLER_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ZOV_RECYCLER_POISON(address, size) ((void)(address), (void)(size))
#define ZOV_RECYCLER_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// Item has a member `const void* mHome` for the recycler's use. Policy gives
// kKeptPerThread, kKeptInDepot and static void Dispose(Item*) noexcept, which
// frees an item nobody keeps.
template <class Item, class Policy> class ZovRecycler {
public:
    static constexpr std::size_t kKeptPerThread = Policy::kKeptPerThread;
    static constexpr std::size_t kKeptInDepot = Policy::kKeptInDepot;

    // An item this thread or another let go, or null when none is kept. The
    // caller's thread becomes the home of the item and of what it makes in
    // its place (Stamp).
    static Item* Take() noexcept
    {
        if (tGone)
            return nullptr;
        Cache& mine = tCache;
        if (mine.mCount == 0) {
            Depot& depot = TheDepot();
            std::lock_guard<ZovSpinLock> lock(depot.mLock);
            while (mine.mCount < kKeptPerThread / 2 && !depot.mItems.empty()) {
                mine.mItems[mine.mCount++] = depot.mItems.back();
                depot.mItems.pop_back();
            }
        }
        if (mine.mCount == 0)
            return nullptr;
        Item* item = mine.mItems[--mine.mCount];
        item->mHome = &mine;
        return item;
    }
    // Makes the calling thread the home of a new item.
    static void Stamp(Item* item) noexcept { item->mHome = tGone ? nullptr : &tCache; }

    // Keeps an item for a next Take (disposed of when nothing keeps it).
    static void Give(Item* item) noexcept
    {
        if (tGone) {
            Policy::Dispose(item);
            return;
        }
        Cache& mine = tCache;
        if (item->mHome != &mine) {
            // Another thread's: into the batch for the depot, which leaves
            // once full when one more comes.
            if (mine.mForeignCount == kForeignBatch)
                mine.SendForeign();
            mine.mForeign[mine.mForeignCount++] = item;
            return;
        }
        if (mine.mCount == kKeptPerThread) {
            // The newer half goes to the depot; what does not fit there is
            // disposed of.
            Depot& depot = TheDepot();
            std::unique_lock<ZovSpinLock> lock(depot.mLock);
            while (mine.mCount > kKeptPerThread / 2 && depot.mItems.size() < kKeptInDepot)
                depot.mItems.push_back(mine.mItems[--mine.mCount]);
            lock.unlock();
            while (mine.mCount > kKeptPerThread / 2)
                Policy::Dispose(mine.mItems[--mine.mCount]);
        }
        mine.mItems[mine.mCount++] = item;
    }

    // What the calling thread (its own and its batch for the depot) and the
    // depot hold now.
    static std::size_t CachedOnThisThread()
    {
        return tGone ? 0 : tCache.mCount + tCache.mForeignCount;
    }
    static std::size_t InDepot()
    {
        Depot& depot = TheDepot();
        std::lock_guard<ZovSpinLock> lock(depot.mLock);
        return depot.mItems.size();
    }
    // Disposes of what the calling thread and the depot hold.
    static void Drain()
    {
        if (!tGone)
            tCache.Free();
        std::vector<Item*> items;
        {
            Depot& depot = TheDepot();
            std::lock_guard<ZovSpinLock> lock(depot.mLock);
            items.swap(depot.mItems);
            depot.mItems.reserve(kKeptInDepot);
        }
        for (Item* item : items)
            Policy::Dispose(item);
    }

private:
    // Items of other threads sent to the depot together.
    static constexpr std::size_t kForeignBatch = kKeptPerThread / 2;

    // Fixed room: keeping an item never allocates.
    struct Cache {
        ~Cache()
        {
            tGone = true;
            // What the thread kept goes to the depot for the threads that
            // stay.
            SendForeign();
            Depot& depot = TheDepot();
            std::unique_lock<ZovSpinLock> lock(depot.mLock);
            while (mCount > 0 && depot.mItems.size() < kKeptInDepot)
                depot.mItems.push_back(mItems[--mCount]);
            lock.unlock();
            Free();
        }
        void SendForeign() noexcept
        {
            Depot& depot = TheDepot();
            std::unique_lock<ZovSpinLock> lock(depot.mLock);
            while (mForeignCount > 0 && depot.mItems.size() < kKeptInDepot)
                depot.mItems.push_back(mForeign[--mForeignCount]);
            lock.unlock();
            while (mForeignCount > 0)
                Policy::Dispose(mForeign[--mForeignCount]);
        }
        void Free() noexcept
        {
            while (mCount > 0)
                Policy::Dispose(mItems[--mCount]);
            while (mForeignCount > 0)
                Policy::Dispose(mForeign[--mForeignCount]);
        }
        Item* mItems[kKeptPerThread];
        std::size_t mCount = 0;
        Item* mForeign[kForeignBatch];
        std::size_t mForeignCount = 0;
    };

    struct Depot {
        // Room for all it keeps, so that giving back never allocates.
        Depot() { mItems.reserve(kKeptInDepot); }
        ZovSpinLock mLock;
        std::vector<Item*> mItems;
    };

    // Never destroyed: threads may give items back while the process ends.
    static Depot& TheDepot()
    {
        static Depot* depot = new Depot;
        return *depot;
    }

    static inline thread_local bool tGone = false;
    static inline thread_local Cache tCache;
};

// Raw memory of one size and alignment, recycled for every type of that
// shape.
template <std::size_t Size, std::size_t Align> struct ZovRecycledRoom {
    struct Room {
        const void* mHome = nullptr;
        alignas(Align) unsigned char mBytes[Size];
    };
    struct Policy {
        static constexpr std::size_t kKeptPerThread = 256;
        static constexpr std::size_t kKeptInDepot = 4096;
        static void Dispose(Room* room) noexcept
        {
            ZOV_RECYCLER_UNPOISON(room->mBytes, Size);
            delete room;
        }
    };
    using Recycler = ZovRecycler<Room, Policy>;

    static void* Take()
    {
        if (Room* room = Recycler::Take()) {
            ZOV_RECYCLER_UNPOISON(room->mBytes, Size);
            return room->mBytes;
        }
        auto* room = new Room;
        Recycler::Stamp(room);
        return room->mBytes;
    }
    static void Give(void* memory) noexcept
    {
        ZOV_RECYCLER_POISON(memory, Size);
        Recycler::Give(
            reinterpret_cast<Room*>(static_cast<unsigned char*>(memory) - offsetof(Room, mBytes)));
    }
};

// An allocator for std::allocate_shared whose single objects (the object
// with the shared pointer's bookkeeping) come from ZovRecycledRoom.
template <class T> struct ZovRecycledAllocator {
    using value_type = T;
    using Rooms = ZovRecycledRoom<sizeof(T), alignof(T)>;

    ZovRecycledAllocator() noexcept = default;
    template <class U> ZovRecycledAllocator(const ZovRecycledAllocator<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count == 1)
            return static_cast<T*>(Rooms::Take());
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* pointer, std::size_t count) noexcept
    {
        if (count == 1)
            Rooms::Give(pointer);
        else
            std::allocator<T>().deallocate(pointer, count);
    }
    template <class U> bool operator==(const ZovRecycledAllocator<U>&) const noexcept
    {
        return true;
    }
};
