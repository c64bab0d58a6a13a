// A large copy through the helper tool against cp on the same disk. The size
// is 1 GiB unless ZOV_HELPER_BENCH_BYTES says otherwise.

#include "HelperToolHarness.h"
#include "zovhelper.h"

#include <benchmark/benchmark.h>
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

// The source file, made once for all benchmarks.
struct Source {
    zovtest::TempDir dir;
    fs::path file = dir.Path() / "source.bin";
    std::uint64_t size = CopyBytes();
    Source()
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
};

Source& TheSource()
{
    static Source s;
    return s;
}

void BM_CopyThroughTool(benchmark::State& state)
{
    Source& src = TheSource();
    HelperToolProcess tool("allow = " + SelfExecutable() + "\n");
    if (!tool.Started()) {
        state.SkipWithError("the helper tool did not start");
        return;
    }
    HelperClient client;
    client.Connect(tool.SocketPath());
    const fs::path dest = src.dir.Path() / "through-tool.bin";
    std::uint64_t messages = 0;
    for (auto _ : state) {
        client.Send(Dict({{"command", Str("copy")},
                          {"refnum", ZovHelper::Value::Int64(1)},
                          {"source", Str(src.file.string())},
                          {"dest", Str(dest.string())}}));
        Value m;
        while (client.Receive(m) && m.Find("code") == nullptr) {
            ++messages;
        }
        if (m.GetInt64("code") != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size));
    state.counters["progress_messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}

// The same copy without the socket: what the 4096-byte chunks cost alone.
void BM_CopyInProcess(benchmark::State& state)
{
    Source& src = TheSource();
    const fs::path dest = src.dir.Path() / "in-process.bin";
    std::uint64_t calls = 0;
    auto count = [](void* ctx, float, int) {
        ++*static_cast<std::uint64_t*>(ctx);
        return 0;
    };
    for (auto _ : state) {
        if (zovhelper_copy(src.file.c_str(), dest.c_str(), count, &calls, false) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size));
    state.counters["progress_calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}

void BM_CopyWithCp(benchmark::State& state)
{
    Source& src = TheSource();
    const fs::path dest = src.dir.Path() / "with-cp.bin";
    for (auto _ : state) {
        const std::string s = src.file.string();
        const std::string d = dest.string();
        const char* argv[] = {"/bin/cp", s.c_str(), d.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, const_cast<char* const*>(argv),
                        environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size));
}

BENCHMARK(BM_CopyThroughTool)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyInProcess)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWithCp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
