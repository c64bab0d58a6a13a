/*
 * Carves blocks out of a list of chunks by advancing the newest chunk's fill mark, and releases
 * them all at once. When that chunk has no room, MallocSlow has AddChunk add another, taken from a
 * process-wide cache if it is large and a kept block fits, else from the base allocator. Clear
 * first destroys the kept owners, whose records sit in the chunks, then offers large chunks to the
 * cache and frees the rest. The cache is guarded by a mutex, while a pool itself takes no lock.
 */
#include "foundation/json/ZovJsonAllocator.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ZovJson {

namespace {

CrtAllocator sHeap;

// Large chunks that pools have cleared, kept for the next pool. Documents of
// the same shape come and go all the time (catalogue syncs, big replies);
// handing their chunks on spares the fresh pages a new allocation of that
// size would cost. A bounded amount is kept; the rest goes back to the heap.
class LargeChunkCache {
public:
    static constexpr size_t kMinBytes = size_t{64} * 1024;
    static constexpr size_t kMaxCachedBytes = size_t{16} * 1024 * 1024;

    // A kept block of at least bytes (and at most twice that), or null.
    void* Take(size_t bytes)
    {
        std::lock_guard lock(mMutex);
        // An index equal to the entry count means that nothing has been found yet.
        size_t best = mEntries.size();
        for (size_t i = 0; i < mEntries.size(); ++i) {
            const size_t size = mEntries[i].bytes;
            // Best fit: for 100 KB, blocks of 100 to 200 KB qualify and the smallest wins, so a
            // modest request does not tie up a huge block.
            if (size >= bytes && size / 2 <= bytes &&
                (best == mEntries.size() || size < mEntries[best].bytes))
                best = i;
        }
        if (best == mEntries.size())
            return nullptr;
        void* block = mEntries[best].block;
        mTotal -= mEntries[best].bytes;
        // Order does not matter, so the last entry fills the gap. The size is taken off mTotal
        // before this line overwrites it.
        mEntries[best] = mEntries.back();
        mEntries.pop_back();
        return block;
    }

    // Keeps the block unless the cache is full.
    bool Give(void* block, size_t bytes)
    {
        std::lock_guard lock(mMutex);
        // After false the block still belongs to the caller, which has to free it.
        if (mTotal + bytes > kMaxCachedBytes)
            return false;
        mEntries.push_back({block, bytes});
        mTotal += bytes;
        return true;
    }

private:
    struct Entry {
        void* block;
        size_t bytes;
    };
    std::mutex mMutex;
    std::vector<Entry> mEntries;
    size_t mTotal = 0;
};

// Never destroyed: pools may be cleared during static destruction.
LargeChunkCache& ChunkCache()
{
    static auto* sCache = new LargeChunkCache;
    return *sCache;
}

} // namespace

MemoryPoolAllocator::MemoryPoolAllocator(size_t chunkSize, CrtAllocator* baseAllocator)
    : mChunkCapacity(chunkSize), mCurrentChunkCapacity(chunkSize), mBaseAllocator(baseAllocator)
{
}

MemoryPoolAllocator::MemoryPoolAllocator(void* buffer, size_t size, size_t chunkSize,
                                         CrtAllocator* baseAllocator)
    : mChunkCapacity(chunkSize), mCurrentChunkCapacity(chunkSize), mBaseAllocator(baseAllocator)
{
    // A buffer with no room beyond the header is ignored, and the first Malloc adds a chunk
    // instead. Otherwise the header lives in the buffer itself: with a 24-byte header, 1024 bytes
    // leave 1000 for blocks.
    if (buffer && size > kHeaderSize) {
        mUserBuffer = buffer;
        mChunkHead = static_cast<ChunkHeader*>(buffer);
        mChunkHead->capacity = size - kHeaderSize;
        mChunkHead->size = 0;
        mChunkHead->next = nullptr;
    }
}

// The chunks keep their addresses, so blocks handed out before the move stay valid. The source is
// left without chunks but usable, its chunk size starting over.
MemoryPoolAllocator::MemoryPoolAllocator(MemoryPoolAllocator&& other) noexcept
    : mChunkHead(std::exchange(other.mChunkHead, nullptr)),
      mKept(std::exchange(other.mKept, nullptr)), mChunkCapacity(other.mChunkCapacity),
      mCurrentChunkCapacity(other.mCurrentChunkCapacity),
      mUserBuffer(std::exchange(other.mUserBuffer, nullptr)), mBaseAllocator(other.mBaseAllocator)
{
    other.mCurrentChunkCapacity = other.mChunkCapacity;
}

MemoryPoolAllocator& MemoryPoolAllocator::operator=(MemoryPoolAllocator&& other) noexcept
{
    // Assigning a pool to itself must do nothing, as Clear would drop the very contents to be
    // kept.
    if (this != &other) {
        Clear();
        if (mUserBuffer == mChunkHead)
            mChunkHead = nullptr;
        mChunkHead = std::exchange(other.mChunkHead, nullptr);
        mKept = std::exchange(other.mKept, nullptr);
        mUserBuffer = std::exchange(other.mUserBuffer, nullptr);
        mChunkCapacity = other.mChunkCapacity;
        mCurrentChunkCapacity = other.mCurrentChunkCapacity;
        mBaseAllocator = other.mBaseAllocator;
        other.mCurrentChunkCapacity = other.mChunkCapacity;
    }
    return *this;
}

MemoryPoolAllocator::~MemoryPoolAllocator()
{
    Clear();
}

bool MemoryPoolAllocator::KeepAlive(std::shared_ptr<const void> owner)
{
    void* storage = Malloc(sizeof(KeptOwner));
    if (!storage)
        return false;
    // The new record goes to the front of the list, so owners are let go newest first.
    mKept = new (storage) KeptOwner{std::move(owner), mKept};
    return true;
}

void MemoryPoolAllocator::ReleaseKeptOwners()
{
    // The records sit in the chunks: let go of them before the chunks go.
    while (mKept) {
        // The link is read before the destructor ends the record. The explicit destructor call is
        // what drops the shared owner, as the pool itself runs no destructors for its blocks.
        KeptOwner* next = mKept->next;
        mKept->~KeptOwner();
        mKept = next;
    }
}

void MemoryPoolAllocator::Clear()
{
    ReleaseKeptOwners();
    // New chunks are put in front, so a caller's buffer is always the last one and stops the loop.
    while (mChunkHead && mChunkHead != mUserBuffer) {
        ChunkHeader* next = mChunkHead->next;
        const size_t bytes = kHeaderSize + mChunkHead->capacity;
        if (bytes < LargeChunkCache::kMinBytes || !ChunkCache().Give(mChunkHead, bytes))
            CrtAllocator::Free(mChunkHead);
        mChunkHead = next;
    }
    // Only a caller's buffer can be left here; it is filled again from its start.
    if (mChunkHead)
        mChunkHead->size = 0;
    mCurrentChunkCapacity = mChunkCapacity;
}

size_t MemoryPoolAllocator::Capacity() const
{
    size_t capacity = 0;
    for (ChunkHeader* c = mChunkHead; c; c = c->next)
        capacity += c->capacity;
    return capacity;
}

// Counts rounded sizes, so a request for 5 bytes adds 8. Records made by KeepAlive and old blocks
// left behind by Realloc are included.
size_t MemoryPoolAllocator::Size() const
{
    size_t size = 0;
    for (ChunkHeader* c = mChunkHead; c; c = c->next)
        size += c->size;
    return size;
}

size_t MemoryPoolAllocator::ChunkCount() const
{
    size_t count = 0;
    for (ChunkHeader* c = mChunkHead; c; c = c->next)
        ++count;
    return count;
}

bool MemoryPoolAllocator::AddChunk(size_t capacity)
{
    CrtAllocator& base = mBaseAllocator ? *mBaseAllocator : sHeap;
    const size_t bytes = kHeaderSize + capacity;
    void* block = bytes >= LargeChunkCache::kMinBytes ? ChunkCache().Take(bytes) : nullptr;
    auto* chunk = static_cast<ChunkHeader*>(block ? block : base.Malloc(bytes));
    if (!chunk)
        return false;
    chunk->capacity = capacity;
    chunk->size = 0;
    // Malloc looks only at the head, so room left in the previous chunk is not handed out any
    // more.
    chunk->next = mChunkHead;
    mChunkHead = chunk;
    return true;
}

bool MemoryPoolAllocator::Reserve(size_t bytes)
{
    bytes = AlignSize(bytes);
    if (mChunkHead && mChunkHead->capacity - mChunkHead->size >= bytes)
        return true;
    // Unlike MallocSlow, this does not advance the doubling of the chunk size.
    return AddChunk(mCurrentChunkCapacity > bytes ? mCurrentChunkCapacity : bytes);
}

// Expects a size already rounded by Malloc. With the default capacity the chunks hold 128, 256,
// 512 bytes and so on; a request for 1000 while 128 is current gets a chunk of exactly 1000, and
// the next size is still 256.
void* MemoryPoolAllocator::MallocSlow(size_t size)
{
    const size_t capacity = mCurrentChunkCapacity > size ? mCurrentChunkCapacity : size;
    if (!AddChunk(capacity))
        return nullptr;
    // The test reads the configured capacity, not the current one: a pool set up with 4096 or more
    // keeps its chunk size constant.
    if (mChunkCapacity < kDoublingLimit)
        mCurrentChunkCapacity *= 2;
    void* buffer = ChunkData(mChunkHead);
    mChunkHead->size = size;
    return buffer;
}

// The caller must pass the block's true old size, since blocks carry no header that records it.
void* MemoryPoolAllocator::Realloc(void* originalPtr, size_t originalSize, size_t newSize)
{
    if (!originalPtr)
        return Malloc(newSize);
    if (newSize == 0)
        return nullptr;
    originalSize = AlignSize(originalSize);
    newSize = AlignSize(newSize);
    // Rounding gives small growth for free: 13 to 16 bytes both round to 16, so the block stays.
    // Shrinking returns nothing to the pool.
    if (originalSize >= newSize)
        return originalPtr;
    // The last block of the newest chunk grows in place while the chunk has room.
    if (mChunkHead && originalPtr == ChunkData(mChunkHead) + mChunkHead->size - originalSize) {
        const size_t increment = newSize - originalSize;
        if (mChunkHead->size + increment <= mChunkHead->capacity) {
            mChunkHead->size += increment;
            return originalPtr;
        }
    }
    // The old block stays in the pool until Clear, so it is still intact when this returns null.
    void* buffer = Malloc(newSize);
    if (buffer && originalSize)
        std::memcpy(buffer, originalPtr, originalSize);
    return buffer;
}

} // namespace ZovJson
