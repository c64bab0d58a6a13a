// Costs of the log: a call whose gate is closed; an enabled call on 1, 4 and
// 8 producer threads, below the capacity of both queues, next to spdlog's
// asynchronous logger writing the same text to a file; and the writer's lines
// per second next to spdlog's writer thread draining the same lines into the
// same kind of file, and next to fwrite of the lines already formatted.
#include "foundation/log/ZovLog.h"

#include "../../ProcessCpu.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private home for the benchmark's log files, new for each run of the
// program and removed with everything in it when the program ends (by the
// destructor of the static that holds it, so the path is still there).
class PrivateHome {
public:
    PrivateHome()
    {
        char pattern[] = "/tmp/zovlogbench-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            mDir = made;
        if (!mDir.empty())
            setenv("HOME", mDir.c_str(), 1);
    }
    ~PrivateHome()
    {
        std::error_code ec;
        if (!mDir.empty())
            fs::remove_all(mDir, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    // Removes what the last benchmark wrote (every log it created leaves a
    // file of its own, and each repetition creates one), keeping the home.
    void Empty() const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(mDir, ec))
            fs::remove_all(entry.path(), ec);
    }
    const fs::path& Dir() const { return mDir; }

private:
    fs::path mDir;
};

const PrivateHome& Home()
{
    static const PrivateHome sHome;
    return sHome;
}

const fs::path& BenchHome()
{
    return Home().Dir();
}

// Ends the log and removes its files.
void DestroyLog()
{
    ZovLog::Destroy();
    Home().Empty();
}

// Every file sink of this benchmark is a real file in the benchmark's home:
// the log's own file (a new one each time the log is created, as in a
// program) and, for the peers, one file per benchmark run, emptied when it
// is opened and removed after the run.
std::string PeerFile(const char* name)
{
    return (BenchHome() / name).string();
}

// The log with General at info for the file only, standard output off.
void CreateLog(ZovLog_Strategy strategy)
{
    BenchHome();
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
    DestroyLog();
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
        DestroyLog();
}

// The processor time of the whole process (every producer and the writer
// thread) per call, reported by the first thread.
void ReportCallCpu(benchmark::State& state, const benchcpu::ProcessCpuMeter& cpu)
{
    if (state.thread_index() == 0)
        cpu.Report(state, static_cast<int64_t>(state.iterations()) * state.threads());
}

void ZovLogEnabledCalls(benchmark::State& state)
{
    int i = 0;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state)
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                       "request %d done in %d us for %s", ++i, 125, "catalogue");
    ReportCallCpu(state, cpu);
    state.SetItemsProcessed(state.iterations());
}

void SetUpSpd(const benchmark::State& state)
{
    if (state.thread_index() != 0)
        return;
    // Same queue size as the log's ring and, like it, never blocking the
    // caller: a full queue gives up its oldest message.
    spdlog::init_thread_pool(32768, 1);
    sSpd = spdlog::create_async_nb<spdlog::sinks::basic_file_sink_mt>(
        "bench", PeerFile("spdlog-enabled.txt"), true);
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
    Home().Empty();
}

void SpdlogEnabledCalls(benchmark::State& state)
{
    int i = 0;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state)
        sSpd->info("request {} done in {} us for {}", ++i, 125, "catalogue");
    ReportCallCpu(state, cpu);
    state.SetItemsProcessed(state.iterations());
}

// ---- writer throughput -----------------------------------------------------

constexpr int kLines = 32000; // fits the ring (32767 records)

// Fills the ring while the writer is stopped, then times a start, the drain
// of every line into the file, and the stop.
void BM_WriterLines(benchmark::State& state)
{
    CreateLog(eZovLog_Strategy_AsyncSignal);
    auto log = ZovLog::Instance();
    int64_t cpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        log->Stop();
        for (int i = 0; i < kLines; ++i)
            ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                           "request %d done in %d us for %s", i, 125, "catalogue");
        const benchcpu::ProcessCpuMeter cpu;
        state.ResumeTiming();
        log->Start();
        log->Stop();
        cpuNs += cpu.Elapsed();
    }
    benchcpu::ReportCpuPerOperation(state, cpuNs, state.iterations() * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
    log->Start();
    log.reset();
    DestroyLog();
}
BENCHMARK(BM_WriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Holds spdlog's writer thread on the first message until it is opened, and
// counts the messages that have passed it. It is the logger's last sink, so a
// counted message is already in the file.
class GateSink : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg&) override
    {
        if (mPassed.load() == 0) {
            mHeld.store(true);
            mHeld.notify_all();
            mOpen.wait(false);
        }
        // Only the awaited message wakes the waiter: a wake-up per message
        // would cost spdlog a system call each.
        if (mPassed.fetch_add(1) + 1 == mAwaited.load())
            mPassed.notify_all();
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    // Holds the writer on the next message, which with the `more` behind it
    // WaitPassed awaits.
    void Close(uint64_t more)
    {
        mOpen.store(false);
        mHeld.store(false);
        mPassed.store(0);
        mAwaited.store(more + 1);
    }
    void WaitHeld() { mHeld.wait(false); }
    void Open()
    {
        mOpen.store(true);
        mOpen.notify_all();
    }
    void WaitPassed()
    {
        for (uint64_t seen = mPassed.load(); seen < mAwaited.load(); seen = mPassed.load())
            mPassed.wait(seen);
    }

private:
    std::atomic<bool> mOpen{true};
    std::atomic<bool> mHeld{false};
    std::atomic<uint64_t> mPassed{0};
    std::atomic<uint64_t> mAwaited{0};
};

// The peer of BM_WriterLines: spdlog's queue is filled while its writer
// thread is held, then the release, the formatting of every line into the
// file and the flush are timed. The pattern gives the log's own line: stamp
// with the gap (one digit, as the drained lines have) padded to 24, the
// category@severity as the logger's name padded to 21, the thread padded to
// 15, the text.
void BM_SpdlogAsyncWriterLines(benchmark::State& state)
{
    auto pool = std::make_shared<spdlog::details::thread_pool>(32768, 1);
    auto file =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(PeerFile("spdlog-writer.txt"), true);
    auto gate = std::make_shared<GateSink>();
    auto logger =
        std::make_shared<spdlog::async_logger>("General@info", spdlog::sinks_init_list{file, gate},
                                               pool, spdlog::async_overflow_policy::overrun_oldest);
    file->set_pattern("%H.%M.%S.%f(+%i)      %-21n %-15t %v");
    logger->set_level(spdlog::level::info);
    int64_t cpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gate->Close(kLines);
        logger->info("held");
        gate->WaitHeld();
        for (int i = 0; i < kLines; ++i)
            logger->info("request {} done in {} us for {}", i, 125, "catalogue");
        const benchcpu::ProcessCpuMeter cpu;
        state.ResumeTiming();
        gate->Open();
        gate->WaitPassed();
        file->flush();
        cpuNs += cpu.Elapsed();
    }
    benchcpu::ReportCpuPerOperation(state, cpuNs, state.iterations() * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
    logger.reset();
    file.reset();
    pool.reset();
    Home().Empty();
}
BENCHMARK(BM_SpdlogAsyncWriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    std::FILE* file = std::fopen(PeerFile("fwrite.txt").c_str(), "wb");
    if (!file) {
        state.SkipWithError("no file for the lines");
        return;
    }
    for (auto _ : state) {
        for (const auto& line : lines)
            std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
    }
    std::fclose(file);
    Home().Empty();
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_FwritePreformatted)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- enabled calls below capacity -----------------------------------------

// Left running, producers outpace any writer: the queues fill, and then the
// log drops calls cheaply while spdlog overwrites its oldest, which compares
// dropped calls with formatted ones. These runs make 24000 calls in all,
// below both capacities, so every call is a real one.
constexpr int kCappedCalls = 24000;

void BM_ZovLogCapped(benchmark::State& state)
{
    ZovLogEnabledCalls(state);
}
void BM_SpdlogAsyncCapped(benchmark::State& state)
{
    SpdlogEnabledCalls(state);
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
