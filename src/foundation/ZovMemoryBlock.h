#pragma once
// An owned, growable buffer of T handed out through shared pointers. The data
// pointer is kept aligned to Align bytes; the size (the number of valid
// elements) is set by the owner, the capacity by Resize.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

template <class T, std::size_t Align = 4> class ZovMemoryBlock {
public:
    ZovMemoryBlock() = default;
    explicit ZovMemoryBlock(std::size_t length) { Resize(length); }
    ZovMemoryBlock(const ZovMemoryBlock&) = delete;
    ZovMemoryBlock& operator=(const ZovMemoryBlock&) = delete;
    ~ZovMemoryBlock() { std::free(mBuffer); }

    T* Data() { return mData; }
    const T* Data() const { return mData; }
    uint64_t Size() const { return mSize; }
    void SetSize(uint64_t size) { mSize = size; }
    // Bytes allocated, counted from the start of the raw buffer.
    uint64_t Capacity() const { return mCapacity; }
    void SetGrowth(bool growth) { mGrowth = growth; }

    // Makes room for length elements, keeping the contents. Length 0 frees the
    // buffer. Throws std::bad_alloc when memory runs out.
    void Resize(std::size_t length)
    {
        if (length == 0) {
            std::free(mBuffer);
            mBuffer = nullptr;
            mData = nullptr;
            mCapacity = 0;
            return;
        }
        if (length > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = length * sizeof(T);
        if (bytes <= UsableBytes())
            return;
        const std::size_t capacity = RoundedCapacity(bytes);
        std::size_t offset =
            mData ? reinterpret_cast<char*>(mData) - static_cast<char*>(mBuffer) : 0;
        const std::size_t keep = mData ? UsableBytes() : 0;

        void* buffer = std::realloc(mBuffer, capacity);
        if (!buffer)
            throw std::bad_alloc();
        std::size_t allocated = capacity;
        std::size_t aligned = AlignedOffset(buffer);
        if (aligned + bytes > allocated) {
            void* wider = std::realloc(buffer, capacity + Align);
            if (!wider) {
                std::free(buffer);
                mBuffer = nullptr;
                mData = nullptr;
                mCapacity = 0;
                throw std::bad_alloc();
            }
            buffer = wider;
            allocated = capacity + Align;
            aligned = AlignedOffset(buffer);
        }
        // realloc kept the bytes at their old offset; move them when the
        // aligned start is elsewhere.
        if (keep && aligned != offset)
            std::memmove(static_cast<char*>(buffer) + aligned, static_cast<char*>(buffer) + offset,
                         keep);
        mBuffer = buffer;
        mCapacity = allocated;
        mData = reinterpret_cast<T*>(static_cast<char*>(buffer) + aligned);
    }

private:
    std::size_t UsableBytes() const
    {
        if (!mData)
            return 0;
        return mCapacity -
               (reinterpret_cast<const char*>(mData) - static_cast<const char*>(mBuffer));
    }

    std::size_t RoundedCapacity(std::size_t bytes) const
    {
        // Steps of 8 bytes; with growth, a power of two from 16 up to 4096
        // (never below the size), and whole 4096-byte steps beyond.
        if (!mGrowth || bytes <= 8)
            return (bytes + 7) & ~std::size_t(7);
        if (bytes > 4096)
            return (bytes + 4095) & ~std::size_t(4095);
        std::size_t capacity = 16;
        while (capacity < bytes)
            capacity *= 2;
        return capacity;
    }

    static std::size_t AlignedOffset(const void* buffer)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(buffer);
        return (Align - address % Align) % Align;
    }

    T* mData = nullptr;
    uint64_t mSize = 0;
    void* mBuffer = nullptr;
    uint64_t mCapacity = 0;
    bool mGrowth = false;
};
