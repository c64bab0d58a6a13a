#pragma once
// A growable byte stream kept as a sequence of blocks (chunks of ChunkSize
// bytes or more). Bytes are appended with Put and Write and read back by range
// with ForEachChunk or Gather; nothing is ever moved once written. Chunks of
// ChunkSize come from a pool shared by the streams of one kind.

#include "foundation/ZovAssert.h"
#include "foundation/ZovChunkPool.h"
#include "foundation/ZovMemoryBlock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

template <class T, std::size_t ChunkSize = 4096> class ZovMemoryStream {
public:
    using Block = ZovMemoryBlock<T>;
    using BlockPtr = std::shared_ptr<Block>;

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
    const std::vector<BlockPtr>& GetChunks() const { return mChunks; }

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

    std::vector<BlockPtr> mChunks;
    uint64_t mLength = 0;
    std::size_t mChunkIndex = 0;
    std::size_t mChunkPos = 0;
};
