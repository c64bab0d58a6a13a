// Post throughput and post-to-run latency of the dispatcher, on context 1 (two
// threads) and on the main loop, each beside a bare asio post on one
// io_context run the same way (two threads, or the benchmark's own thread),
// and for the main loop also beside a bare post of a std::function.
// Latency benchmarks report the median and the 99th percentile in
// microseconds as counters.

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"

#include "../ProcessCpu.h"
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

// What the poster and the runners share in one round, each on a line of its
// own: the poster writes its stack all through a batch (the function objects
// it posts), and flags among those lines made every post wait for the line to
// come back from a runner spinning on them. Where the stack began within a
// line changed from one start of the program to the next, and so did the
// result: a post of the dispatcher took 270 ns or 630 ns, one of bare asio
// 130 ns or 280 ns, and the ratio of the pair was 1.0 or 1.9.
struct Round {
    template <class T> struct alignas(128) OwnLine {
        std::atomic<T> mValue;
    };
    // The batch and the holding functions still to return: a holder still
    // inside its body must not outlive the round.
    OwnLine<int> mLeft{0};
    OwnLine<int> mHeld{0};
    OwnLine<bool> mReleased{false};
};

// Queues a function per runner that holds it in `round` until released.
template <class PostFn> void HoldRunners(Round& round, int runners, PostFn& post)
{
    round.mLeft.mValue = kBatch + runners;
    round.mHeld.mValue = 0;
    round.mReleased.mValue = false;
    for (int i = 0; i < runners; ++i)
        post([&round] {
            round.mHeld.mValue.fetch_add(1);
            while (!round.mReleased.mValue.load())
                std::this_thread::yield();
            round.mLeft.mValue.fetch_sub(1);
        });
}

// Runs batches through `runners` threads. Each batch is queued while every
// runner is held inside a function of its own, and then let go, so the
// runners find the whole batch waiting and drain it together. Queued while
// they ran, a post could find a runner asleep and wake it, and how many posts
// did (one in two, or one in a hundred) followed from timing, not from the
// code: each wake is a system call, and the result swung between 0.6x and
// 2.8x from one run to the next. The holders of the next round are queued
// behind each batch, so that the runners go from one batch to the next
// without falling asleep: waking them took about 1.4 ms a round, a quarter
// of it, and varied with the load of the machine. The counters post_ns and
// drain_ns split an item's time between queuing the batch and running it, to
// tell which of the two moved when the result does.
template <class PostFn> void Throughput(benchmark::State& state, int runners, PostFn post)
{
    Round rounds[2];
    int current = 0;
    HoldRunners(rounds[current], runners, post);
    double postNs = 0, drainNs = 0;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        Round& round = rounds[current];
        Round& next = rounds[1 - current];
        while (round.mHeld.mValue.load() != runners)
            std::this_thread::yield();
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            post([&round] { round.mLeft.mValue.fetch_sub(1, std::memory_order_relaxed); });
        const auto t1 = Clock::now();
        HoldRunners(next, runners, post);
        round.mReleased.mValue = true;
        while (round.mLeft.mValue.load() != 0)
            std::this_thread::yield();
        const auto t2 = Clock::now();
        postNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        drainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        current = 1 - current;
    }
    // Of the runners holding between batches too, on both sides alike.
    benchcpu::ReportCpuPerOperation(state, cpu.Elapsed(),
                                    static_cast<int64_t>(state.iterations()) * kBatch);
    // The last holders, with no batch behind them.
    Round& last = rounds[current];
    last.mReleased.mValue = true;
    while (last.mLeft.mValue.load() != kBatch)
        std::this_thread::yield();
    state.counters["post_ns"] = postNs / state.iterations() / kBatch;
    state.counters["drain_ns"] = drainNs / state.iterations() / kBatch;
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

// Gives this thread (the poster) the pin's first processor and each of the
// `runners` threads that run what post queues one of the next: a function
// per runner is queued, and each waits until all have started, so that each
// holds a runner of its own, before it moves its thread. Where the scheduler
// put the three, and whether a runner woke on the poster's processor, moved
// the result more than the code did.
template <class PostFn> void PinPosterAndRunners(const ProcessorPin& pin, int runners, PostFn post)
{
    std::atomic<int> started{0};
    std::atomic<int> moved{0};
    for (int i = 0; i < runners; ++i)
        post([&] {
            const int mine = started.fetch_add(1) + 1;
            while (started.load() < runners)
                std::this_thread::yield();
            ProcessorPin::PinThisThread(pin.Processor(mine));
            moved.fetch_add(1);
        });
    while (moved.load() < runners)
        std::this_thread::yield();
    ProcessorPin::PinThisThread(pin.Processor(0));
}

// Both sides run their poster and two runners on three processors of their
// own, the same three for both, with a warm-up, and report the median of
// 31 repetitions of a fifth of a second, which a run that interleaves them
// (as bench/run-hot-paths does) spreads over the load of a shared machine
// alike: with 15 of half a second, a burst of load fell on one side more
// often, and five runs under load agreed within 17 % to 19 % instead of 7 %
// to 10 %.
void ThroughputRuns(benchmark::internal::Benchmark* b)
{
    b->UseRealTime()->MinWarmUpTime(0.1)->MinTime(0.2)->Repetitions(31)->ReportAggregatesOnly(true);
}

void BM_ContextLowThroughput(benchmark::State& state)
{
    const ProcessorPin pin(3, ProcessorPin::eFirst);
    DispatchScope scope;
    const auto post = [&](auto fn) { scope.mDispatch->Post(1, fn); };
    PinPosterAndRunners(pin, 2, post);
    Throughput(state, 2, post);
}
BENCHMARK(BM_ContextLowThroughput)->Apply(ThroughputRuns);

void BM_BareTwoThreadThroughput(benchmark::State& state)
{
    const ProcessorPin pin(3, ProcessorPin::eFirst);
    BareContext bare(2);
    const auto post = [&](auto fn) { asio::post(bare.IO(), fn); };
    PinPosterAndRunners(pin, 2, post);
    Throughput(state, 2, post);
}
BENCHMARK(BM_BareTwoThreadThroughput)->Apply(ThroughputRuns);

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
// the main thread runs the loop, each post `spacing` after the previous one
// ran, so that the loop has gone to sleep and the post has to wake it (a
// request of a client that is not in a hurry, the usual case of a service).
// Posted again at once, the post would land while a loop that watches for
// work after work still watches, and the wake-up the benchmark is for would
// never happen. Beside the latency, the processor time of the process per
// post (counter cpu_us): a loop that buys its latency by watching shows it
// there.
template <class PostFn, class RunFn>
void LatencyToThisThread(benchmark::State& state, PostFn post, RunFn runOnce)
{
    const auto spacing = std::chrono::milliseconds(state.range(0));
    std::vector<double> latencies;
    std::atomic<bool> finished{false};
    std::atomic<int64_t> wanted{0};
    std::atomic<int64_t> done{0};
    std::thread poster([&] {
        int64_t sent = 0;
        for (;;) {
            while (wanted.load() == sent && !finished.load())
                wanted.wait(sent);
            if (finished.load())
                return;
            std::this_thread::sleep_for(spacing);
            const auto start = Clock::now();
            post([&, start] {
                latencies.push_back(MicrosecondsSince(start));
                done.fetch_add(1);
            });
            ++sent;
        }
    });
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        const int64_t target = wanted.fetch_add(1) + 1;
        wanted.notify_one();
        while (done.load() != target)
            runOnce();
    }
    const int64_t cpuNs = cpu.Elapsed();
    finished = true;
    wanted.fetch_add(1);
    wanted.notify_one();
    poster.join();
    ReportLatency(state, latencies);
    benchcpu::ReportCpuPerOperation(state, cpuNs, static_cast<int64_t>(state.iterations()));
}

void LatencyRuns(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(5)->ArgName("spacing_ms")->UseRealTime()->MinTime(0.5);
}

// The loop as the service runs it: it sleeps as soon as nothing is ready.
void BM_MainLoopLatency(benchmark::State& state)
{
    DispatchScope scope;
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    LatencyToThisThread(
        state, [&](auto fn) { scope.mDispatch->Post(0, fn); }, [&] { loop.RunInMode(10ms, true); });
}
BENCHMARK(BM_MainLoopLatency)->Apply(LatencyRuns);

// The same loop watching for work after work before it sleeps: what the
// watch buys (latency) and costs (processor time) when posts come spaced.
void BM_MainLoopLatencyWatching(benchmark::State& state)
{
    DispatchScope scope;
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    loop.SetWatchAfterWork(true);
    LatencyToThisThread(
        state, [&](auto fn) { scope.mDispatch->Post(0, fn); }, [&] { loop.RunInMode(10ms, true); });
    loop.SetWatchAfterWork(false);
}
BENCHMARK(BM_MainLoopLatencyWatching)->Apply(LatencyRuns);

void BM_BareOneThreadLatency(benchmark::State& state)
{
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    LatencyToThisThread(
        state, [&](auto fn) { asio::post(io, fn); }, [&] { io.run_one_for(10ms); });
}
BENCHMARK(BM_BareOneThreadLatency)->Apply(LatencyRuns);

} // namespace
