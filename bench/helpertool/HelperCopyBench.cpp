// A large copy through the helper tool against cp on the same disk. The size
// is 1 GiB unless ZOV_HELPER_BENCH_BYTES says otherwise.

#include "HelperToolHarness.h"
#include "zovhelper.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace helpertest;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::uint64_t CopyBytes()
{
    const char* env = std::getenv("ZOV_HELPER_BENCH_BYTES");
    return env ? std::strtoull(env, nullptr, 10) : (std::uint64_t{1} << 30);
}

// The source file, made once for all benchmarks and on the disk before the
// first of them starts: else the first one to run pays for writing it back
// while it copies.
struct Source {
    zovtest::TempDir dir;
    fs::path file = dir.Path() / "source.bin";
    std::uint64_t size = CopyBytes();
    Source()
    {
        {
            std::ofstream out(file, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<char>(i * 131 + 7);
            }
            for (std::uint64_t done = 0; done < size; done += block.size()) {
                out.write(block.data(), static_cast<std::streamsize>(
                                            std::min<std::uint64_t>(block.size(), size - done)));
            }
        }
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)fsync(fd);
            close(fd);
        }
    }
};

Source& TheSource()
{
    static Source s;
    return s;
}

// Times `copy(source, dest)` per iteration, removing the copy in between;
// `counted` (progress messages or calls) is reported per copy.
template <typename Copy>
void TimeCopies(benchmark::State& state, const char* destName, const char* counter,
                const std::uint64_t& counted, Copy copy)
{
    Source& src = TheSource();
    const fs::path dest = src.dir.Path() / destName;
    for (auto _ : state) {
        if (!copy(src.file.string(), dest.string())) {
            state.SkipWithError("copy failed");
            break;
        }
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size));
    if (counter != nullptr) {
        state.counters[counter] =
            benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
    }
}

void BM_CopyThroughTool(benchmark::State& state)
{
    TheSource();
    HelperToolProcess tool("allow = " + SelfExecutable() + "\n");
    HelperClient client;
    if (!tool.Started() || !client.Connect(tool.SocketPath())) {
        state.SkipWithError("the helper tool did not start");
        return;
    }
    std::uint64_t messages = 0;
    TimeCopies(state, "through-tool.bin", "progress_messages", messages,
               [&](const std::string& s, const std::string& d) {
                   client.Send(Dict({{"command", Str("copy")},
                                     {"refnum", ZovHelper::Value::Int64(1)},
                                     {"source", Str(s)},
                                     {"dest", Str(d)}}));
                   Value m;
                   while (client.Receive(m) && m.Find("code") == nullptr) {
                       ++messages;
                   }
                   return m.GetInt64("code") == 0 && m.Find("code") != nullptr;
               });
}

// The same copy without the socket: what the 4096-byte chunks cost alone.
void BM_CopyInProcess(benchmark::State& state)
{
    std::uint64_t calls = 0;
    auto count = [](void* ctx, float, int) {
        ++*static_cast<std::uint64_t*>(ctx);
        return 0;
    };
    TimeCopies(state, "in-process.bin", "progress_calls", calls,
               [&](const std::string& s, const std::string& d) {
                   return zovhelper_copy(s.c_str(), d.c_str(), count, &calls, false) == 0;
               });
}

void BM_CopyWithCp(benchmark::State& state)
{
    const std::uint64_t none = 0;
    TimeCopies(state, "with-cp.bin", nullptr, none, [](const std::string& s, const std::string& d) {
        const char* argv[] = {"/bin/cp", s.c_str(), d.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        return posix_spawn(&pid, "/bin/cp", nullptr, nullptr, const_cast<char* const*>(argv),
                           environ) == 0 &&
               waitpid(pid, &status, 0) == pid && status == 0;
    });
}

// Each side reports the median of seven single copies: one copy on a shared
// machine moves by half its time. Run with
// --benchmark_enable_random_interleaving=true (bench/run-hot-paths does) the
// three sides take turns, so a busy minute falls on all of them alike.
#define ZOV_COPY_BENCHMARK(name)                                                                   \
    BENCHMARK(name)                                                                                \
        ->Iterations(1)                                                                            \
        ->Repetitions(7)                                                                           \
        ->ReportAggregatesOnly(true)                                                               \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond)
ZOV_COPY_BENCHMARK(BM_CopyThroughTool);
ZOV_COPY_BENCHMARK(BM_CopyInProcess);
ZOV_COPY_BENCHMARK(BM_CopyWithCp);

} // namespace
