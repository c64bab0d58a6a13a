#pragma once
// A lock for sections of a few instructions that two threads take by turns
// many times a millisecond (a sender appending to a hand-over list, the
// thread that empties it). A std::mutex that finds such a lock taken puts
// its thread to sleep and makes the holder wake it with a system call, which
// costs far more than the section; this one spins instead, and yields its
// time slice when the holder seems to have been preempted. Not for sections
// that block or take long. Meets Lockable, for std::lock_guard and
// std::unique_lock.

#include <atomic>
#include <thread>

class ZovSpinLock {
public:
    ZovSpinLock() = default;
    ZovSpinLock(const ZovSpinLock&) = delete;
    ZovSpinLock& operator=(const ZovSpinLock&) = delete;

    void lock() noexcept
    {
        for (;;) {
            if (!mHeld.exchange(true, std::memory_order_acquire))
                return;
            // Wait reading only, so that the line stays shared until the
            // holder lets go.
            for (int spins = 0; mHeld.load(std::memory_order_relaxed); ++spins) {
                if (spins < kSpinsBeforeYield) {
                    Pause();
                } else {
                    std::this_thread::yield();
                    spins = 0;
                }
            }
        }
    }
    [[nodiscard]] bool try_lock() noexcept
    {
        return !mHeld.load(std::memory_order_relaxed) &&
               !mHeld.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { mHeld.store(false, std::memory_order_release); }

private:
    // Pauses before giving the time slice away: several times the longest
    // section, short against a time slice.
    static constexpr int kSpinsBeforeYield = 64;

    static void Pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        // The compiler's builtin for the PAUSE instruction: <immintrin.h>
        // would add about 0.7 s of parsing to every unit that includes this
        // header (the log and the send queue reach it).
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> mHeld{false};
};
