#pragma once
// Processor time of a whole process (all its threads), for the CPU columns
// beside the times: a server that answers fast by watching for work with a
// busy thread shows it here. The process is this one (pid 0) or a peer the
// benchmark started (redis-server, nginx).

#include <sys/types.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace benchcpu {

// The process's processor time so far in nanoseconds, or -1 when it cannot
// be read (the process has gone).
inline int64_t ProcessCpuNs(pid_t pid = 0)
{
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid != 0 && clock_getcpuclockid(pid, &clock) != 0)
        return -1;
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The calling thread's processor time so far in nanoseconds.
inline int64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reports `cpuNs` spread over `operations` as the counter "cpu_us" (processor
// microseconds per operation), the column bench/run-hot-paths shows.
inline void ReportCpuPerOperation(benchmark::State& state, int64_t cpuNs, int64_t operations)
{
    if (cpuNs < 0 || operations <= 0)
        return;
    state.counters["cpu_us"] = static_cast<double>(cpuNs) / 1e3 / static_cast<double>(operations);
}

// Measures a process from construction to Report: the processor time it
// took per operation.
class ProcessCpuMeter {
public:
    explicit ProcessCpuMeter(pid_t pid = 0) : mPid(pid), mStart(ProcessCpuNs(pid)) {}
    // The processor time since construction, less `excludedNs` (the
    // benchmark's own client threads, where they live in the same process).
    int64_t Elapsed(int64_t excludedNs = 0) const
    {
        const int64_t now = ProcessCpuNs(mPid);
        return now < 0 || mStart < 0 ? -1 : now - mStart - excludedNs;
    }
    void Report(benchmark::State& state, int64_t operations, int64_t excludedNs = 0) const
    {
        ReportCpuPerOperation(state, Elapsed(excludedNs), operations);
    }

private:
    pid_t mPid;
    int64_t mStart;
};

} // namespace benchcpu
