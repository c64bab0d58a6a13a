// Post throughput and post-to-run latency of the dispatcher, on context 1 (two
// threads) and on the main loop, each beside a bare asio post on one
// io_context run the same way (two threads, or the benchmark's own thread),
// and for the main loop also beside a bare post of a std::function.
// Latency benchmarks report the median and the 99th percentile in
// microseconds as counters.

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"

#include "../ProcessorPin.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kBatch = 10000;

// A bare io_context run by `threads` threads, kept alive by a work guard.
class BareContext {
public:
    explicit BareContext(int threads)
    {
        for (int i = 0; i < threads; ++i)
            mThreads.emplace_back([this] { mIO.run(); });
    }
    ~BareContext()
    {
        mGuard.reset();
        mIO.stop();
        for (auto& t : mThreads)
            t.join();
    }
    asio::io_context& IO() { return mIO; }

private:
    asio::io_context mIO;
    asio::executor_work_guard<asio::io_context::executor_type> mGuard = asio::make_work_guard(mIO);
    std::vector<std::thread> mThreads;
};

// The dispatcher with context 1 made, for one benchmark.
struct DispatchScope {
    DispatchScope() : mDispatch(ZovDispatch::CreateInstance()) { mDispatch->CreateContext(1, 2); }
    ~DispatchScope() { ZovDispatch::DeleteInstance(); }
    std::shared_ptr<ZovDispatch> mDispatch;
};

void ReportLatency(benchmark::State& state, std::vector<double>& latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

double MicrosecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <class PostFn> void Throughput(benchmark::State& state, PostFn post)
{
    for (auto _ : state) {
        std::atomic<int> left{kBatch};
        for (int i = 0; i < kBatch; ++i)
            post([&left] { left.fetch_sub(1, std::memory_order_relaxed); });
        while (left.load() != 0)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One post at a time from this thread to another thread, waiting for each.
template <class PostFn> void LatencyToOtherThread(benchmark::State& state, PostFn post)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        std::atomic<bool> ran{false};
        double latency = 0;
        const auto start = Clock::now();
        post([&] {
            latency = MicrosecondsSince(start);
            ran = true;
        });
        while (!ran.load())
            std::this_thread::yield();
        latencies.push_back(latency);
    }
    ReportLatency(state, latencies);
}

// The throughput comparison flipped between runs (0.7x, then 2x): both sides
// run their poster and two runners pinned to the same three processors, five
// times for at least a second each, and report the median.
void BM_ContextLowThroughput(benchmark::State& state)
{
    const ProcessorPin pin(3, ProcessorPin::eFirst);
    DispatchScope scope;
    Throughput(state, [&](auto fn) { scope.mDispatch->Post(1, fn); });
}
BENCHMARK(BM_ContextLowThroughput)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BareTwoThreadThroughput(benchmark::State& state)
{
    const ProcessorPin pin(3, ProcessorPin::eFirst);
    BareContext bare(2);
    Throughput(state, [&](auto fn) { asio::post(bare.IO(), fn); });
}
BENCHMARK(BM_BareTwoThreadThroughput)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ContextLowLatency(benchmark::State& state)
{
    DispatchScope scope;
    LatencyToOtherThread(state, [&](auto fn) { scope.mDispatch->Post(1, fn); });
}
BENCHMARK(BM_ContextLowLatency)->UseRealTime();

void BM_BareTwoThreadLatency(benchmark::State& state)
{
    BareContext bare(2);
    LatencyToOtherThread(state, [&](auto fn) { asio::post(bare.IO(), fn); });
}
BENCHMARK(BM_BareTwoThreadLatency)->UseRealTime();

// Batches posted from this thread, then run by it.
template <class PostFn, class RunReadyFn>
void SameThreadThroughput(benchmark::State& state, PostFn post, RunReadyFn runReady)
{
    for (auto _ : state) {
        int left = kBatch;
        for (int i = 0; i < kBatch; ++i)
            post([&left] { --left; });
        while (left != 0)
            runReady();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MainLoopThroughput(benchmark::State& state)
{
    DispatchScope scope;
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    SameThreadThroughput(
        state, [&](auto fn) { scope.mDispatch->Post(0, fn); }, [&] { loop.RunInMode(0us, false); });
}
BENCHMARK(BM_MainLoopThroughput)->UseRealTime();

void BM_BareOneThreadThroughput(benchmark::State& state)
{
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    SameThreadThroughput(
        state, [&](auto fn) { asio::post(io, fn); }, [&] { io.poll(); });
}
BENCHMARK(BM_BareOneThreadThroughput)->UseRealTime();

// The same bare post, of the std::function every dispatcher entry takes.
void BM_BareOneThreadFunctionThroughput(benchmark::State& state)
{
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    SameThreadThroughput(
        state, [&](auto fn) { asio::post(io, std::function<void()>(fn)); }, [&] { io.poll(); });
}
BENCHMARK(BM_BareOneThreadFunctionThroughput)->UseRealTime();

// The main loop's latency: another thread posts one function at a time while
// the main thread runs the loop.
template <class PostFn, class RunFn>
void LatencyToThisThread(benchmark::State& state, PostFn post, RunFn runOnce)
{
    std::vector<double> latencies;
    std::atomic<bool> finished{false};
    std::atomic<int64_t> wanted{0};
    std::atomic<int64_t> done{0};
    std::thread poster([&] {
        int64_t sent = 0;
        for (;;) {
            while (wanted.load() == sent && !finished.load())
                std::this_thread::yield();
            if (finished.load())
                return;
            const auto start = Clock::now();
            post([&, start] {
                latencies.push_back(MicrosecondsSince(start));
                done.fetch_add(1);
            });
            ++sent;
        }
    });
    for (auto _ : state) {
        const int64_t target = wanted.fetch_add(1) + 1;
        while (done.load() != target)
            runOnce();
    }
    finished = true;
    poster.join();
    ReportLatency(state, latencies);
}

void BM_MainLoopLatency(benchmark::State& state)
{
    DispatchScope scope;
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    LatencyToThisThread(
        state, [&](auto fn) { scope.mDispatch->Post(0, fn); }, [&] { loop.RunInMode(1ms, true); });
}
BENCHMARK(BM_MainLoopLatency)->UseRealTime();

void BM_BareOneThreadLatency(benchmark::State& state)
{
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    LatencyToThisThread(
        state, [&](auto fn) { asio::post(io, fn); }, [&] { io.run_one_for(1ms); });
}
BENCHMARK(BM_BareOneThreadLatency)->UseRealTime();

} // namespace
