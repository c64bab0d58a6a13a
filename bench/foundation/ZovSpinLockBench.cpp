// A hand-over list guarded by a lock, as a connection's posted messages are:
// the benchmark's thread appends one item a lock, a second thread takes
// everything there by swapping the list out. ZovSpinLock against std::mutex
// in the same run.

#include "foundation/ZovSpinLock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

template <class Lock> void HandOver(benchmark::State& state)
{
    Lock lock;
    std::vector<uint64_t> list;
    std::atomic<bool> stop{false};
    uint64_t taken = 0;
    std::thread taker([&] {
        std::vector<uint64_t> mine;
        while (!stop.load(std::memory_order_relaxed)) {
            {
                std::lock_guard<Lock> guard(lock);
                mine.swap(list);
            }
            taken += mine.size();
            mine.clear();
        }
    });
    constexpr int kItems = 1024;
    uint64_t given = 0;
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i) {
            std::lock_guard<Lock> guard(lock);
            list.push_back(given++);
        }
    }
    stop.store(true);
    taker.join();
    taken += list.size();
    if (taken != given)
        state.SkipWithError("items lost");
    state.SetItemsProcessed(int64_t(given));
}

void BM_HandOverSpinLock(benchmark::State& state)
{
    HandOver<ZovSpinLock>(state);
}
BENCHMARK(BM_HandOverSpinLock)->UseRealTime();

void BM_HandOverMutex(benchmark::State& state)
{
    HandOver<std::mutex>(state);
}
BENCHMARK(BM_HandOverMutex)->UseRealTime();

} // namespace
