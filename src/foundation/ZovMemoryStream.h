#pragma once
// A growable byte stream kept as a sequence of blocks (chunks of ChunkSize
// bytes or more). Bytes are appended with Put and Write and read back by range
// with ForEachChunk or Gather; nothing is ever moved once written. Chunks of
// ChunkSize come from a pool shared by the streams of one kind; the list of
// chunks keeps its first few entries inside the stream, so that a short
// message costs no allocation for it.

#include "foundation/ZovAssert.h"
#include "foundation/ZovChunkPool.h"
#include "foundation/ZovMemoryBlock.h"
#include "foundation/ZovRecycler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// A sequence of Element whose first Inline entries live inside the object;
// more go to one heap array that grows by doubling. Elements are contiguous,
// in the order they were added.
template <class Element, std::size_t Inline> class ZovInlineList {
public:
    ZovInlineList() = default;
    ZovInlineList(const ZovInlineList& other)
    {
        for (const Element& element : other)
            push_back(element);
    }
    ZovInlineList(ZovInlineList&& other) noexcept { Take(other); }
    ZovInlineList& operator=(const ZovInlineList& other)
    {
        if (this != &other) {
            ZovInlineList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ZovInlineList& operator=(ZovInlineList&& other) noexcept
    {
        if (this != &other) {
            clear();
            Take(other);
        }
        return *this;
    }
    ~ZovInlineList()
    {
        clear();
        if (mData != Local())
            ::operator delete(mData);
    }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    Element* begin() { return mData; }
    Element* end() { return mData + mSize; }
    const Element* begin() const { return mData; }
    const Element* end() const { return mData + mSize; }
    Element& operator[](std::size_t index) { return mData[index]; }
    const Element& operator[](std::size_t index) const { return mData[index]; }
    Element& front() { return mData[0]; }
    const Element& front() const { return mData[0]; }
    Element& back() { return mData[mSize - 1]; }
    const Element& back() const { return mData[mSize - 1]; }

    void push_back(Element element)
    {
        if (mSize == mCapacity)
            Grow();
        ::new (static_cast<void*>(mData + mSize)) Element(std::move(element));
        ++mSize;
    }
    void clear()
    {
        while (mSize > 0)
            mData[--mSize].~Element();
    }

private:
    Element* Local() { return reinterpret_cast<Element*>(mLocal); }

    void Grow()
    {
        const std::size_t capacity = mCapacity * 2;
        auto* data = static_cast<Element*>(::operator new(capacity * sizeof(Element)));
        for (std::size_t i = 0; i < mSize; ++i) {
            ::new (static_cast<void*>(data + i)) Element(std::move(mData[i]));
            mData[i].~Element();
        }
        if (mData != Local())
            ::operator delete(mData);
        mData = data;
        mCapacity = capacity;
    }

    // Leaves other empty, with its own inline room.
    void Take(ZovInlineList& other) noexcept
    {
        if (other.mData != other.Local()) {
            if (mData != Local())
                ::operator delete(mData);
            mData = other.mData;
            mCapacity = other.mCapacity;
            mSize = other.mSize;
            other.mData = other.Local();
            other.mCapacity = Inline;
            other.mSize = 0;
            return;
        }
        for (std::size_t i = 0; i < other.mSize; ++i)
            push_back(std::move(other.mData[i]));
        other.clear();
    }

    alignas(Element) unsigned char mLocal[Inline * sizeof(Element)];
    Element* mData = Local();
    std::size_t mSize = 0;
    std::size_t mCapacity = Inline;
};

template <class T, std::size_t ChunkSize = 4096> class ZovMemoryStream {
public:
    using Block = ZovMemoryBlock<T>;
    using BlockPtr = std::shared_ptr<Block>;
    // Two chunks cover the messages of up to twice the chunk size.
    using ChunkList = ZovInlineList<BlockPtr, 2>;

    // A new empty stream whose memory, with its shared pointer's bookkeeping,
    // is recycled (ZovRecycler.h): for the streams made for every message.
    static std::shared_ptr<ZovMemoryStream> Make()
    {
        return std::allocate_shared<ZovMemoryStream>(ZovRecycledAllocator<ZovMemoryStream>());
    }

    void Put(T value)
    {
        if (mChunkIndex >= mChunks.size())
            AddChunk(ChunkSize);
        mChunks[mChunkIndex]->Data()[mChunkPos] = value;
        ++mLength;
        Advance(1);
    }

    // Appends length elements (reserves them, uncopied, when data is null). A
    // new chunk holds at least minChunk elements and at least what is still to
    // write, rounded up to a multiple of the chunk size.
    void Write(const T* data, std::size_t length, std::size_t minChunk = 0)
    {
        // Most writes are small and fit the current chunk.
        if (data && mChunkIndex < mChunks.size()) {
            Block& chunk = *mChunks[mChunkIndex];
            if (length < chunk.Size() - mChunkPos) {
                std::memcpy(chunk.Data() + mChunkPos, data, length * sizeof(T));
                mChunkPos += length;
                mLength += length;
                return;
            }
        }
        while (length > 0) {
            if (mChunkIndex >= mChunks.size()) {
                const std::size_t wanted = std::max(minChunk, length);
                AddChunk((wanted + ChunkSize - 1) / ChunkSize * ChunkSize);
            }
            Block& chunk = *mChunks[mChunkIndex];
            const std::size_t step = std::min<std::size_t>(length, chunk.Size() - mChunkPos);
            if (data) {
                std::memcpy(chunk.Data() + mChunkPos, data, step * sizeof(T));
                data += step;
            }
            length -= step;
            mLength += step;
            Advance(step);
        }
    }

    // Where the next elements go, written in place by a writer that counts
    // them in with Commit: the rest of the current chunk (a new chunk when it
    // is full), at least one element. Writing the stream otherwise before
    // the Commit writes over them.
    T* Room(std::size_t& available)
    {
        if (mChunkIndex >= mChunks.size())
            AddChunk(ChunkSize);
        Block& chunk = *mChunks[mChunkIndex];
        available = static_cast<std::size_t>(chunk.Size() - mChunkPos);
        return chunk.Data() + mChunkPos;
    }
    // Counts the first count elements of the last Room as written.
    void Commit(std::size_t count)
    {
        if (count == 0)
            return;
        mLength += count;
        Advance(count);
    }

    // Calls f(pointer, count) for each piece of [offset, offset + length), one
    // piece per chunk touched, in order. A range past the end is cut to it.
    template <class F> void ForEachChunk(uint64_t offset, uint64_t length, F&& f) const
    {
        if (offset >= mLength)
            return;
        length = std::min(length, mLength - offset);
        for (const BlockPtr& chunk : mChunks) {
            if (length == 0)
                break;
            const uint64_t size = chunk->Size();
            if (offset >= size) {
                offset -= size;
                continue;
            }
            const uint64_t step = std::min(length, size - offset);
            f(static_cast<const T*>(chunk->Data() + offset), static_cast<std::size_t>(step));
            length -= step;
            offset = 0;
        }
    }

    // A new block holding exactly the range [offset, offset + length).
    std::shared_ptr<ZovMemoryBlock<T>> Gather(uint64_t offset, uint64_t length) const
    {
        const uint64_t available = offset < mLength ? mLength - offset : 0;
        ZOV_ASSERT(length <= available);
        length = std::min(length, available);
        auto block = std::make_shared<ZovMemoryBlock<T>>();
        block->Resize(static_cast<std::size_t>(length));
        block->SetSize(length);
        T* out = block->Data();
        ForEachChunk(offset, length, [&out](const T* piece, std::size_t count) {
            std::memcpy(out, piece, count * sizeof(T));
            out += count;
        });
        return block;
    }

    // Drops everything after the first length elements; the chunks stay and
    // are written over by what comes next.
    void Truncate(uint64_t length)
    {
        if (length >= mLength)
            return;
        mLength = length;
        mChunkIndex = 0;
        mChunkPos = 0;
        while (mChunkIndex < mChunks.size() && length >= mChunks[mChunkIndex]->Size()) {
            length -= mChunks[mChunkIndex]->Size();
            ++mChunkIndex;
        }
        mChunkPos = static_cast<std::size_t>(length);
    }

    uint64_t GetLength() const { return mLength; }
    const ChunkList& GetChunks() const { return mChunks; }

private:
    void AddChunk(std::size_t size)
    {
        // Chunks of the usual size are recycled (ZovChunkPool.h).
        if (size == ChunkSize) {
            mChunks.push_back(ZovChunkPool<Block, ChunkSize>::Take());
            return;
        }
        auto block = std::make_shared<Block>(size);
        block->SetSize(size);
        mChunks.push_back(std::move(block));
    }

    void Advance(std::size_t step)
    {
        mChunkPos += step;
        if (mChunkPos == mChunks[mChunkIndex]->Size()) {
            ++mChunkIndex;
            mChunkPos = 0;
        }
    }

    ChunkList mChunks;
    uint64_t mLength = 0;
    std::size_t mChunkIndex = 0;
    std::size_t mChunkPos = 0;
};
