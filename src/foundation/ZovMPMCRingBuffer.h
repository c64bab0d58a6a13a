#pragma once
// A lock-free ring of fixed-size slots for many producers and one consumer at a
// time. The whole state is one 64-bit word changed by compare-and-swap:
//   bits  0-23  write index (next slot a producer claims)
//   bits 24-47  read index (next slot the consumer reads)
//   bits 48-63  busy count: claims not yet published, plus one while the
//               consumer holds a range
// A producer claims, fills its slots and publishes once; the consumer waits
// until nothing is busy, takes every published slot, reads them and releases
// them. At most capacity - 1 slots hold data.

#include "foundation/ZovAssert.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

[[nodiscard]] inline constexpr bool ZovIsPowerOf2(uint64_t value)
{
    return value && !(value & (value - 1));
}

inline void ZovCpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    // The compiler's builtin, so that no unit including the log pays for
    // parsing the intrinsics headers.
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <typename T> class ZovMPMCRingBuffer {
public:
    static constexpr uint32_t kMaxCapacity = 1u << 24;
    static constexpr uint64_t kBusyOne = uint64_t(1) << 48;

    ZovMPMCRingBuffer(uint32_t inSizePerBuffer, uint32_t inNumBuffers)
    {
        ZOV_ASSERT(ZovIsPowerOf2(inSizePerBuffer));
        ZOV_ASSERT(ZovIsPowerOf2(inNumBuffers));
        // Keep going with usable sizes after a report: round up to powers of
        // two and stay within the 24-bit indices.
        inSizePerBuffer = RoundUp(inSizePerBuffer);
        inNumBuffers = RoundUp(inNumBuffers);
        ZOV_ASSERT(uint64_t(inSizePerBuffer) * inNumBuffers <= kMaxCapacity);
        if (inSizePerBuffer > kMaxCapacity)
            inSizePerBuffer = kMaxCapacity;
        while (uint64_t(inSizePerBuffer) * inNumBuffers > kMaxCapacity)
            inNumBuffers /= 2;

        mBlockShift = 0;
        while ((1u << mBlockShift) < inSizePerBuffer)
            ++mBlockShift;
        mBlockMask = inSizePerBuffer - 1;
        mCapacity = inSizePerBuffer * inNumBuffers;
        mMask = mCapacity - 1;
        mBlocks.reserve(inNumBuffers);
        for (uint32_t i = 0; i < inNumBuffers; ++i)
            mBlocks.emplace_back(new T[inSizePerBuffer]());
    }

    ZovMPMCRingBuffer(const ZovMPMCRingBuffer&) = delete;
    ZovMPMCRingBuffer& operator=(const ZovMPMCRingBuffer&) = delete;

    uint32_t Capacity() const { return mCapacity; }
    uint32_t Mask() const { return mMask; }

    T& GetSlot(uint32_t index) { return mBlocks[index >> mBlockShift][index & mBlockMask]; }

    // Claims one slot; false (nothing changed) when the ring is full.
    [[nodiscard]] bool ClaimOne(uint32_t& outIndex)
    {
        uint64_t state = mState.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t write = WriteOf(state);
            const uint32_t next = (write + 1) & mMask;
            if (next == ReadOf(state))
                return false;
            const uint64_t desired = Make(next, ReadOf(state), BusyOf(state) + 1);
            if (mState.compare_exchange_weak(state, desired, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                outIndex = write;
                return true;
            }
            ZovCpuPause();
        }
    }

    // Claims count consecutive slots (wrapping); false when fewer than
    // count + 1 are free.
    [[nodiscard]] bool Claim(uint32_t& outIndex, uint32_t count)
    {
        uint64_t state = mState.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t write = WriteOf(state);
            const uint32_t read = ReadOf(state);
            const uint32_t free = read - write + (write >= read ? mCapacity : 0);
            if (count >= free)
                return false;
            const uint64_t desired = Make((write + count) & mMask, read, BusyOf(state) + 1);
            if (mState.compare_exchange_weak(state, desired, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                outIndex = write;
                return true;
            }
            ZovCpuPause();
        }
    }

    // Marks one claim (of one or of several slots) as filled.
    // The busy count never goes below 0 here, so one subtraction of the field
    // does what a compare-and-swap loop would.
    void Publish() { mState.fetch_sub(kBusyOne, std::memory_order_release); }

    // Takes every published slot for reading; false when the ring is empty.
    // Waits while a producer is between its claim and its publish.
    [[nodiscard]] bool AcquireRead(uint32_t& outFirst, uint32_t& outCount)
    {
        uint64_t state = mState.load(std::memory_order_acquire);
        for (;;) {
            if (BusyOf(state) != 0) {
                ZovCpuPause();
                state = mState.load(std::memory_order_acquire);
                continue;
            }
            const uint32_t write = WriteOf(state);
            const uint32_t read = ReadOf(state);
            if (write == read)
                return false;
            const uint64_t desired = Make(write, read, 1);
            if (mState.compare_exchange_weak(state, desired, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
                outFirst = read;
                outCount = write - read + (write < read ? mCapacity : 0);
                return true;
            }
            ZovCpuPause();
        }
    }

    // Frees the slots the consumer has read.
    void ReleaseRead(uint32_t count)
    {
        uint64_t state = mState.load(std::memory_order_relaxed);
        for (;;) {
            const uint64_t desired =
                Make(WriteOf(state), (ReadOf(state) + count) & mMask, BusyOf(state) - 1);
            if (mState.compare_exchange_weak(state, desired, std::memory_order_release,
                                             std::memory_order_relaxed))
                return;
            ZovCpuPause();
        }
    }

private:
    static uint32_t RoundUp(uint32_t value)
    {
        uint32_t result = 1;
        while (result < value && result < (1u << 31))
            result <<= 1;
        return result;
    }
    static uint32_t WriteOf(uint64_t state) { return uint32_t(state & 0xFFFFFF); }
    static uint32_t ReadOf(uint64_t state) { return uint32_t((state >> 24) & 0xFFFFFF); }
    static uint32_t BusyOf(uint64_t state) { return uint32_t(state >> 48); }
    static uint64_t Make(uint32_t write, uint32_t read, uint32_t busy)
    {
        return uint64_t(write & 0xFFFFFF) | (uint64_t(read & 0xFFFFFF) << 24) |
               (uint64_t(busy & 0xFFFF) << 48);
    }

    alignas(64) std::atomic<uint64_t> mState{0};
    alignas(64) uint32_t mCapacity = 0;
    uint32_t mMask = 0;
    uint32_t mBlockShift = 0;
    uint32_t mBlockMask = 0;
    std::vector<std::unique_ptr<T[]>> mBlocks;
};
