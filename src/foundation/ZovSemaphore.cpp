/*
 * Puts a POSIX semaphore behind the ZovSemaphore interface, which forwards each call to the one
 * implementation CreateImpl makes. A semaphore that failed to initialise is reported once, in the
 * constructor; from then on its waits return false at once and its signals do nothing.
 */
#include "foundation/ZovSemaphore.h"

#include "foundation/ZovAssert.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

namespace {

// POSIX semaphore waited on against the monotonic clock, so that a change of
// the wall clock neither shortens nor stretches a time-out.
class ZovSemaphore_Posix final : public ZovSemaphoreImpl
{
public:
    explicit ZovSemaphore_Posix(int initialCount)
    {
        // A negative count would become a huge unsigned one in the cast below, so it starts at 0.
        if (initialCount < 0)
            initialCount = 0;
        mValid = sem_init(&mSem, 0, static_cast<unsigned>(initialCount)) == 0;
        if (!mValid) {
            Zov::ReportAssert("mSem", "ZovSemaphore_Posix", "ZovSemaphore.cpp", __LINE__);
            Zov::BreakIfDebuggerAttached();
        }
    }

    ~ZovSemaphore_Posix() override
    {
        if (mValid)
            sem_destroy(&mSem);
    }

    bool Wait(uint64_t timeoutUs) override
    {
        if (!mValid)
            return false;
        if (timeoutUs == 0) {
            int rc;
            // A signal handler may interrupt the call with EINTR, which says nothing about the
            // count, so it is tried again.
            do
                rc = sem_trywait(&mSem);
            while (rc != 0 && errno == EINTR);
            return rc == 0;
        }
        if (timeoutUs >= kZovWaitForever) {
            int rc;
            do
                rc = sem_wait(&mSem);
            while (rc != 0 && errno == EINTR);
            return rc == 0;
        }
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // A time-out of centuries is as good as forever; keep the sum in range.
        const uint64_t maxSeconds = uint64_t(1) << 40;
        uint64_t seconds = timeoutUs / 1000000;
        if (seconds > maxSeconds)
            seconds = maxSeconds;
        deadline.tv_sec += static_cast<time_t>(seconds);
        deadline.tv_nsec += static_cast<long>((timeoutUs % 1000000) * 1000);
        // tv_nsec must stay below one second. At 5 s 900000000 ns a time-out of 1200000 us adds 1
        // s and 200000000 ns, which carries to 7 s 100000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
        int rc;
        // The deadline is absolute, so waiting again after an interruption does not lengthen the
        // time-out.
        do
            rc = sem_clockwait(&mSem, CLOCK_MONOTONIC, &deadline);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    void Signal(unsigned count) override
    {
        if (!mValid)
            return;
        // sem_post fails when the count would pass its maximum; the posts made before that stay in
        // effect.
        for (unsigned i = 0; i < count; ++i) {
            if (sem_post(&mSem) != 0) {
                Zov::ReportAssert("rc == 0", "Signal", "ZovSemaphore.cpp", __LINE__);
                Zov::BreakIfDebuggerAttached();
                return;
            }
        }
    }

private:
    sem_t mSem{};
    bool mValid = false;
};

} // namespace

ZovSemaphore::ZovSemaphore(int initialCount, bool useMach) : mImpl(CreateImpl(initialCount, useMach))
{
}

ZovSemaphore::~ZovSemaphore() = default;

std::unique_ptr<ZovSemaphoreImpl> ZovSemaphore::CreateImpl(int initialCount, bool /*useMach*/)
{
    return std::make_unique<ZovSemaphore_Posix>(initialCount);
}

bool ZovSemaphore::TryWait() { return mImpl->Wait(0); }

bool ZovSemaphore::Wait(uint64_t timeoutUs) { return mImpl->Wait(timeoutUs); }

void ZovSemaphore::Signal(unsigned count) { mImpl->Signal(count); }
