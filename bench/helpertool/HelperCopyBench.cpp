// A large copy through the helper tool against cp on the same disk. The size
// is 1 GiB unless ZOV_HELPER_BENCH_BYTES says otherwise.

#include "HelperToolHarness.h"
#include "zovhelper.h"

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"
#include "service/install/HelperToolClientLinux.h"
#include "support/FeatureKeyValues.h"

#include "../ProcessCpu.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

// The processor time of the children this process waited for (cp), so far.
std::int64_t ChildrenCpuNs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (static_cast<std::int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// Times `copy(source, dest)` per iteration, removing the copy in between;
// `counted` (progress messages or calls) is reported per copy. The counter
// cpu_us is the processor time of a copy on every side of it: this process,
// the children it waited for (cp) and the running tool, when there is one.
template <typename Copy>
void TimeCopies(benchmark::State& state, const char* destName, const char* counter,
                const std::uint64_t& counted, Copy copy, pid_t tool = 0)
{
    Source& src = TheSource();
    const fs::path dest = src.dir.Path() / destName;
    std::int64_t cpuNs = 0;
    for (auto _ : state) {
        const std::int64_t before = benchcpu::ProcessCpuNs() + ChildrenCpuNs() +
                                    (tool > 0 ? benchcpu::ProcessCpuNs(tool) : 0);
        if (!copy(src.file.string(), dest.string())) {
            state.SkipWithError("copy failed");
            break;
        }
        cpuNs += benchcpu::ProcessCpuNs() + ChildrenCpuNs() +
                 (tool > 0 ? benchcpu::ProcessCpuNs(tool) : 0) - before;
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
    benchcpu::ReportCpuPerOperation(state, cpuNs, state.iterations());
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
    TimeCopies(
        state, "through-tool.bin", "progress_messages", messages,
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
        },
        tool.Pid());
}

// The service's own client of the tool, on a main loop of this thread.
class ClientSide {
public:
    explicit ClientSide(const std::string& socket) : mDispatch(ZovDispatch::CreateInstance())
    {
        mKeys.Set("helper_tool_socket", socket);
        mKeys.SetInt("helper_tool_peer_uid", static_cast<std::int64_t>(getuid()));
        HelperToolClientLinux::Options options;
        options.mEffectiveUid = 1000; // never blesses, always asks the tool
        HelperToolClient::SetFactory(
            [options] { return std::make_shared<HelperToolClientLinux>(options); });
        mClient = HelperToolClient::CreateInstance();
    }
    ~ClientSide()
    {
        mClient.reset();
        HelperToolClient::DeleteInstance();
        HelperToolClient::SetFactory({});
        ZovDispatch::DeleteInstance();
    }
    HelperToolClient& Client() { return *mClient; }
    // Runs the main loop until `pending` completions have come; true when
    // every one succeeded.
    bool Wait(const int& pending, const bool& failed)
    {
        while (pending > 0)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        return !failed;
    }

private:
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<ZovDispatch> mDispatch;
    std::shared_ptr<HelperToolClient> mClient;
};

void BM_CopyThroughClient(benchmark::State& state)
{
    TheSource();
    HelperToolProcess tool("allow = " + SelfExecutable() + "\n");
    if (!tool.Started()) {
        state.SkipWithError("the helper tool did not start");
        return;
    }
    ClientSide side(tool.SocketPath());
    std::uint64_t reports = 0;
    TimeCopies(
        state, "through-client.bin", "progress_calls", reports,
        [&](const std::string& s, const std::string& d) {
            int pending = 1;
            bool failed = false;
            side.Client().Copy(
                s, d, false, [&](float) { ++reports; },
                [&](int32_t code, const std::string&) {
                    failed = code != 0;
                    --pending;
                });
            return side.Wait(pending, failed);
        },
        tool.Pid());
}

constexpr int kRemoves = 10000;

// Removals of missing paths through the harness, with the frames the
// service's client sends for them: a failed request clears the client's
// verdict on the tool, so each removal follows a version check of its own,
// and every frame has a connection of its own.
void BM_RemovesThroughTool(benchmark::State& state)
{
    HelperToolProcess tool("allow = " + SelfExecutable() + "\n");
    if (!tool.Started()) {
        state.SkipWithError("the helper tool did not start");
        return;
    }
    const std::string missing = (tool.Dir() / "missing").string();
    const auto call = [&](const Value& request) {
        HelperClient client;
        return client.Connect(tool.SocketPath()) && client.Call(request).Find("code") != nullptr;
    };
    for (auto _ : state) {
        for (int i = 0; i < kRemoves; ++i) {
            const bool answered = call(Dict({{"refnum", ZovHelper::Value::Int64(2 * i + 2)},
                                             {"command", Str("version")}})) &&
                                  call(Dict({{"refnum", ZovHelper::Value::Int64(2 * i + 1)},
                                             {"command", Str("remove")},
                                             {"file", Str(missing)},
                                             {"recursive", ZovHelper::Value::Bool(false)}}));
            if (!answered) {
                state.SkipWithError("no answer");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRemoves);
}

// The same through the service's client: queued at once, sent one by one.
void BM_RemovesThroughClient(benchmark::State& state)
{
    HelperToolProcess tool("allow = " + SelfExecutable() + "\n");
    if (!tool.Started()) {
        state.SkipWithError("the helper tool did not start");
        return;
    }
    ClientSide side(tool.SocketPath());
    const std::string missing = (tool.Dir() / "missing").string();
    for (auto _ : state) {
        int pending = kRemoves;
        bool failed = false;
        for (int i = 0; i < kRemoves; ++i)
            side.Client().Remove(missing, false, [&](int32_t code, const std::string&) {
                failed = failed || code != 2;
                --pending;
            });
        if (!side.Wait(pending, failed)) {
            state.SkipWithError("a removal did not answer ENOENT");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRemoves);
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
ZOV_COPY_BENCHMARK(BM_CopyThroughClient);
ZOV_COPY_BENCHMARK(BM_CopyInProcess);
ZOV_COPY_BENCHMARK(BM_CopyWithCp);

#define ZOV_REMOVES_BENCHMARK(name)                                                                \
    BENCHMARK(name)                                                                                \
        ->Iterations(1)                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)                                                               \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond)
ZOV_REMOVES_BENCHMARK(BM_RemovesThroughTool);
ZOV_REMOVES_BENCHMARK(BM_RemovesThroughClient);

} // namespace
