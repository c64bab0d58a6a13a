// Costs of the log: a call whose gate is closed, an enabled call on 1, 4 and
// 8 producer threads next to spdlog's asynchronous logger writing the same
// text to a file, and the writer's lines per second next to fwrite of the same
// lines already formatted.
#include "foundation/log/ZovLog.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private home for the benchmark's log files, removed at exit.
const fs::path& BenchHome()
{
    static const fs::path home = [] {
        char pattern[] = "/tmp/zovlogbench-XXXXXX";
        const char* made = mkdtemp(pattern);
        fs::path dir = made ? made : "/tmp/zovlogbench";
        setenv("HOME", dir.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(BenchHome(), ec);
        });
        return dir;
    }();
    return home;
}

// Every file sink of this benchmark writes to /dev/null: the costs measured
// are formatting and the write calls, not the disk.
const char* kNullFile = "/dev/null";

// The log with General at info for the file only, standard output off. Its
// file is a link to /dev/null.
void CreateLog(ZovLog_Strategy strategy)
{
    const fs::path dir = BenchHome() / "Library/Logs/Zovra";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_symlink(dir / "ZovLogBench.txt", ec))
        fs::create_symlink(kNullFile, dir / "ZovLogBench.txt", ec);
    ZovLog::SetCategorySeverity(eZovLog_Category_General, eZovLog_SinkMask_File,
                                eZovLog_Severity_Info);
    const char* argv[] = {"/bench/ZovLogBench"};
    ZovLog::Create(1, argv, strategy, true);
}

// ---- a closed gate ---------------------------------------------------------

void BM_GateClosed(benchmark::State& state)
{
    CreateLog(eZovLog_Strategy_Async);
    int value = 1;
    for (auto _ : state) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Debug))
            ZovLog::Printf(eZovLog_Category_Curl, eZovLog_Severity_Debug, "value %d", value);
        benchmark::ClobberMemory();
    }
    ZovLog::Destroy();
}
BENCHMARK(BM_GateClosed);

// ---- enabled calls: ZovLog against spdlog ----------------------------------

std::shared_ptr<spdlog::logger> sSpd;

void SetUpZov(const benchmark::State& state)
{
    if (state.thread_index() == 0)
        CreateLog(eZovLog_Strategy_Async);
}

void TearDownZov(const benchmark::State& state)
{
    if (state.thread_index() == 0)
        ZovLog::Destroy();
}

void BM_ZovLogEnabled(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                       "request %d done in %d us for %s", ++i, 125, "catalogue");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZovLogEnabled)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Setup(SetUpZov)
    ->Teardown(TearDownZov)
    ->UseRealTime();

void SetUpSpd(const benchmark::State& state)
{
    if (state.thread_index() != 0)
        return;
    // Same queue size as the log's ring and, like it, never blocking the
    // caller: a full queue gives up its oldest message.
    spdlog::init_thread_pool(32768, 1);
    sSpd = spdlog::create_async_nb<spdlog::sinks::basic_file_sink_mt>("bench", kNullFile, false);
    sSpd->set_pattern("%H.%M.%S.%f %-21n %-15t %v");
    sSpd->set_level(spdlog::level::info);
}

void TearDownSpd(const benchmark::State& state)
{
    if (state.thread_index() != 0)
        return;
    sSpd.reset();
    spdlog::drop_all();
    spdlog::shutdown();
}

void BM_SpdlogAsyncEnabled(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        sSpd->info("request {} done in {} us for {}", ++i, 125, "catalogue");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsyncEnabled)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Setup(SetUpSpd)
    ->Teardown(TearDownSpd)
    ->UseRealTime();

// ---- writer throughput -----------------------------------------------------

constexpr int kLines = 32000; // fits the ring (32767 records)

// Fills the ring while the writer is stopped, then times a start, the drain
// of every line into the file, and the stop.
void BM_WriterLines(benchmark::State& state)
{
    CreateLog(eZovLog_Strategy_AsyncSignal);
    auto log = ZovLog::Instance();
    for (auto _ : state) {
        state.PauseTiming();
        log->Stop();
        for (int i = 0; i < kLines; ++i)
            ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                           "request %d done in %d us for %s", i, 125, "catalogue");
        state.ResumeTiming();
        log->Start();
        log->Stop();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    log->Start();
    log.reset();
    ZovLog::Destroy();
}
BENCHMARK(BM_WriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same lines, formatted beforehand, written with fwrite and
// flushed once.
void BM_FwritePreformatted(benchmark::State& state)
{
    std::vector<std::string> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        char buf[160];
        std::snprintf(buf, sizeof(buf), "%-24s %-21s %-15s request %d done in %d us for %s\n",
                      "19.30.07.123456(+12)", "General@info", "Main", i, 125, "catalogue");
        lines.emplace_back(buf);
    }
    for (auto _ : state) {
        std::FILE* file = std::fopen(kNullFile, "ab");
        for (const auto& line : lines)
            std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_FwritePreformatted)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- enabled calls below capacity -----------------------------------------

// Left running, producers outpace any writer: the queues fill, and then the
// log drops calls cheaply while spdlog overwrites its oldest. These runs make
// 24000 calls in all, below both capacities, so every call is a real one.
constexpr int kCappedCalls = 24000;

void BM_ZovLogCapped(benchmark::State& state)
{
    BM_ZovLogEnabled(state);
}
void BM_SpdlogAsyncCapped(benchmark::State& state)
{
    BM_SpdlogAsyncEnabled(state);
}

// Iterations are one setting per registration, so each thread count has its own.
int RegisterCapped()
{
    for (int threads : {1, 4, 8}) {
        benchmark::RegisterBenchmark("BM_ZovLogCapped", BM_ZovLogCapped)
            ->Threads(threads)
            ->Iterations(kCappedCalls / threads)
            ->Repetitions(30)
            ->ReportAggregatesOnly(true)
            ->Setup(SetUpZov)
            ->Teardown(TearDownZov)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_SpdlogAsyncCapped", BM_SpdlogAsyncCapped)
            ->Threads(threads)
            ->Iterations(kCappedCalls / threads)
            ->Repetitions(30)
            ->ReportAggregatesOnly(true)
            ->Setup(SetUpSpd)
            ->Teardown(TearDownSpd)
            ->UseRealTime();
    }
    return 0;
}
const int sCapped = RegisterCapped();

} // namespace
