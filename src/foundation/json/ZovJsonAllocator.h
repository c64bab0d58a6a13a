#pragma once
// Allocators of the JSON document model.
//
// CrtAllocator is the plain heap. MemoryPoolAllocator hands out storage from a
// list of chunks taken from its base allocator; single blocks are never given
// back, everything goes when the pool is cleared or destroyed. Chunks start
// small and double while the configured chunk capacity is below 4 KB, so small
// messages cost a couple of small allocations and large documents still need
// only a handful.
//
// A pool can also keep shared owners alive (KeepAlive): values in the pool
// may then refer to storage those owners hold, for as long as the pool's own
// storage lives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace ZovJson {

// The plain heap (malloc, realloc, free).
class CrtAllocator {
public:
    static constexpr bool kNeedFree = true;

    void* Malloc(size_t size) { return size ? std::malloc(size) : nullptr; }
    void* Realloc(void* originalPtr, size_t /*originalSize*/, size_t newSize)
    {
        if (newSize == 0) {
            std::free(originalPtr);
            return nullptr;
        }
        return std::realloc(originalPtr, newSize);
    }
    static void Free(void* ptr) { std::free(ptr); }
};

// Rounds a size up to a multiple of 8 bytes.
constexpr size_t AlignSize(size_t size)
{
    return (size + 7u) & ~size_t(7u);
}

class MemoryPoolAllocator {
public:
    static constexpr bool kNeedFree = false;
    static constexpr size_t kDefaultChunkCapacity = 128;
    // Chunk capacities below this limit double with every new chunk.
    static constexpr size_t kDoublingLimit = 4096;

    explicit MemoryPoolAllocator(size_t chunkSize = kDefaultChunkCapacity,
                                 CrtAllocator* baseAllocator = nullptr);
    // The first chunk is the caller's buffer, which the pool never frees.
    MemoryPoolAllocator(void* buffer, size_t size, size_t chunkSize = kDefaultChunkCapacity,
                        CrtAllocator* baseAllocator = nullptr);
    MemoryPoolAllocator(MemoryPoolAllocator&& other) noexcept;
    MemoryPoolAllocator& operator=(MemoryPoolAllocator&& other) noexcept;
    MemoryPoolAllocator(const MemoryPoolAllocator&) = delete;
    MemoryPoolAllocator& operator=(const MemoryPoolAllocator&) = delete;
    ~MemoryPoolAllocator();

    void* Malloc(size_t size)
    {
        if (size == 0)
            return nullptr;
        size = AlignSize(size);
        if (mChunkHead && mChunkHead->size + size <= mChunkHead->capacity) {
            void* buffer = ChunkData(mChunkHead) + mChunkHead->size;
            mChunkHead->size += size;
            return buffer;
        }
        return MallocSlow(size);
    }
    void* Realloc(void* originalPtr, size_t originalSize, size_t newSize);
    static void Free(void* /*ptr*/) {}

    // Makes room for bytes more in the newest chunk: a chunk of at least
    // that size is added when it has less. False when the heap has none.
    [[nodiscard]] bool Reserve(size_t bytes);

    // Holds owner until the pool is cleared or destroyed, so that values in
    // the pool may refer to what it owns (a shared document read in place).
    // False when the heap has no room for the record.
    [[nodiscard]] bool KeepAlive(std::shared_ptr<const void> owner);

    // Frees every chunk except a caller's buffer and lets go of the kept
    // owners; the chunk size starts over.
    void Clear();

    // Bytes the chunks can hold, and bytes handed out.
    size_t Capacity() const;
    size_t Size() const;

    size_t GetChunkCapacity() const { return mChunkCapacity; }
    size_t GetCurrentChunkCapacity() const { return mCurrentChunkCapacity; }
    size_t ChunkCount() const;

    bool operator==(const MemoryPoolAllocator& rhs) const { return this == &rhs; }
    bool operator!=(const MemoryPoolAllocator& rhs) const { return this != &rhs; }

private:
    struct ChunkHeader {
        size_t capacity;
        size_t size;
        ChunkHeader* next;
    };
    static constexpr size_t kHeaderSize = AlignSize(sizeof(ChunkHeader));

    static char* ChunkData(ChunkHeader* chunk)
    {
        return reinterpret_cast<char*>(chunk) + kHeaderSize;
    }
    // A kept owner, recorded in the pool's own storage.
    struct KeptOwner {
        std::shared_ptr<const void> owner;
        KeptOwner* next;
    };
    void* MallocSlow(size_t size);
    [[nodiscard]] bool AddChunk(size_t capacity);
    void ReleaseKeptOwners();

    ChunkHeader* mChunkHead = nullptr;
    KeptOwner* mKept = nullptr;
    size_t mChunkCapacity;
    size_t mCurrentChunkCapacity;
    void* mUserBuffer = nullptr;
    CrtAllocator* mBaseAllocator; // null: the plain heap
};

} // namespace ZovJson

using ZovJsonAllocator = ZovJson::MemoryPoolAllocator;
