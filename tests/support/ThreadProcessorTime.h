#pragma once
// The processor time the calling thread has used so far: tests that a thread
// which has nothing to do sleeps compare it before and after.

#include <chrono>
#include <ctime>

inline std::chrono::nanoseconds ThreadProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
