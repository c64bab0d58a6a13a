#pragma once
// Blocking clients on threads of their own, one a connection, that live as
// long as the pool: each round of a benchmark sets them going for a number
// of round trips and waits until all are through. The threads start once,
// before the measuring begins, on both sides of a comparison alike: the
// thread that waits (our server's main loop, or nothing where the peer is
// another process) never starts or joins a thread inside a measured round.

#include "platform/ZovRunLoop.h"

#include "../ProcessCpu.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class ClientPool {
public:
    // One round trip of client `client` on its socket `fd`; false when it
    // failed (the round stops there).
    using Trip = std::function<bool(std::size_t client, int fd)>;

    ClientPool(std::vector<int> fds, Trip trip) : mFds(std::move(fds)), mTrip(std::move(trip))
    {
        mThreads.reserve(mFds.size());
        for (std::size_t c = 0; c < mFds.size(); ++c)
            mThreads.emplace_back([this, c] { Client(c); });
    }
    ~ClientPool()
    {
        mStop = true;
        mRound.fetch_add(1);
        mRound.notify_all();
        for (std::thread& thread : mThreads)
            thread.join();
    }
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    // Every client does `trips` round trips; `turn` runs on the calling
    // thread until they are done. False when a trip failed.
    template <class Turn> bool Run(int trips, Turn&& turn)
    {
        mTrips = trips;
        mRunning = static_cast<int>(mFds.size());
        mRound.fetch_add(1);
        mRound.notify_all();
        while (mRunning.load() > 0)
            turn();
        return !mFailed.load();
    }
    // The same, the calling thread turning our main loop while it waits when
    // turnMainLoop, else sleeping (the peer serves from another process).
    bool Run(int trips, bool turnMainLoop)
    {
        return Run(trips, [turnMainLoop] {
            if (turnMainLoop)
                ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    }

    // The processor time the clients' threads took in the rounds so far (to
    // leave out of the server's where both live in one process).
    int64_t ClientCpuNs() const { return mClientCpuNs.load(); }

private:
    void Client(std::size_t c)
    {
        uint32_t seen = 0;
        for (;;) {
            mRound.wait(seen);
            seen = mRound.load();
            if (mStop)
                return;
            const int trips = mTrips.load();
            const int64_t cpu = benchcpu::ThreadCpuNs();
            for (int i = 0; i < trips && !mFailed; ++i)
                if (!mTrip(c, mFds[c]))
                    mFailed = true;
            mClientCpuNs.fetch_add(benchcpu::ThreadCpuNs() - cpu);
            --mRunning;
        }
    }

    std::vector<int> mFds;
    Trip mTrip;
    std::vector<std::thread> mThreads;
    std::atomic<uint32_t> mRound{0};
    std::atomic<int> mTrips{0};
    std::atomic<int> mRunning{0};
    std::atomic<bool> mFailed{false};
    std::atomic<bool> mStop{false};
    std::atomic<int64_t> mClientCpuNs{0};
};
