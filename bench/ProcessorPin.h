#pragma once
// Keeps the calling thread, and the threads and processes it starts while
// the pin lives, on the same few processors, so that both sides of a
// comparison (our server with its I/O thread and clients against
// redis-server and the same clients; a poster and two runners, or the
// loopback echo's sender and I/O thread, against bare asio's) run on the
// same cores: where the scheduler happened to put them moved the result more
// than the code did. The old set comes back at the end.

#include <sched.h>

#include <vector>

class ProcessorPin {
public:
    // Which end of the processors the thread may use the pin takes: the
    // runtime benchmarks take the first ones, the round trips the last.
    enum EEnd { eFirst, eLast };

    ProcessorPin(int count, EEnd end)
    {
        if (sched_getaffinity(0, sizeof mOld, &mOld) != 0)
            return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int i = 0; i < CPU_SETSIZE && static_cast<int>(mTaken.size()) < count; ++i) {
            const int cpu = end == eFirst ? i : CPU_SETSIZE - 1 - i;
            if (CPU_ISSET(cpu, &mOld)) {
                CPU_SET(cpu, &pinned);
                mTaken.push_back(cpu);
            }
        }
        mPinned = static_cast<int>(mTaken.size()) == count &&
                  sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~ProcessorPin()
    {
        if (mPinned)
            sched_setaffinity(0, sizeof mOld, &mOld);
    }
    ProcessorPin(const ProcessorPin&) = delete;
    ProcessorPin& operator=(const ProcessorPin&) = delete;

    // The processors a round trip with `connections` clients is pinned to:
    // the server's main and I/O threads and the clients, at most four.
    static int ForConnections(long connections) { return connections > 1 ? 4 : 3; }

    // The i-th processor the pin took (while it holds), or -1.
    int Processor(int i) const
    {
        return mPinned && i >= 0 && i < static_cast<int>(mTaken.size()) ? mTaken[i] : -1;
    }

    // Keeps the calling thread on that one processor (within the pin: the
    // pin's end gives the caller its old set back, not other threads).
    static bool PinThisThread(int cpu)
    {
        if (cpu < 0)
            return false;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }

private:
    cpu_set_t mOld{};
    std::vector<int> mTaken;
    bool mPinned = false;
};
