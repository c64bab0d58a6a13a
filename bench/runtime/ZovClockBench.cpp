// The cost of reading the process's clock without a manual clock installed
// (the product's case), beside a bare read of the steady clock.

#include "runtime/dispatch/ZovClock.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_SteadyClockNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_ZovClockNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ZovClock::Now());
}
BENCHMARK(BM_ZovClockNow);

} // namespace
