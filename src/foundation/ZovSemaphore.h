#pragma once
// Counting semaphore with microsecond time-outs, shared between a waiting and
// a signalling thread (callers hold it through a shared pointer).

#include <cstdint>
#include <memory>

// Time-outs are microsecond counts: 0 does not wait, the largest signed 64-bit
// count (and anything above it) waits without limit.
inline constexpr uint64_t kZovWaitForever = 9223372036854775807ULL;

class ZovSemaphoreImpl
{
public:
    virtual ~ZovSemaphoreImpl() = default;
    // True when the semaphore was taken, false when the time ran out.
    [[nodiscard]] virtual bool Wait(uint64_t timeoutUs) = 0;
    // Raises the count `count` times.
    virtual void Signal(unsigned count) = 0;
};

class ZovSemaphore
{
public:
    // The flag asks for the first-in-first-out kernel semaphore of the original
    // platform; on Linux both choices give the same POSIX semaphore.
    explicit ZovSemaphore(int initialCount = 0, bool useMach = false);
    ~ZovSemaphore();
    ZovSemaphore(const ZovSemaphore&) = delete;
    ZovSemaphore& operator=(const ZovSemaphore&) = delete;

    [[nodiscard]] bool TryWait();
    [[nodiscard]] bool Wait(uint64_t timeoutUs);
    void Signal(unsigned count = 1);

private:
    static std::unique_ptr<ZovSemaphoreImpl> CreateImpl(int initialCount, bool useMach);

    std::unique_ptr<ZovSemaphoreImpl> mImpl;
};
