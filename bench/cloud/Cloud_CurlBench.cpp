// The HTTP client against the curl tool on the same server, in one run: a
// 1 GiB loopback download over TLS streamed, kept in memory and written to a
// file without the system's cache, against `curl -o /dev/null` and `curl -o
// FILE`; 10,000 small GETs one after another and 64 in flight, against curl's
// sequential and `--parallel --parallel-max 64` runs over the same URLs.
// The server is nginx (NginxPeer.h), which spends little of each transfer:
// served by the fake web API of the tests, the fake was busy for 70 % to
// 99 % of every transfer and the rows measured it as much as the clients.
// Counters: bytes per second, time per request, the client's processor time
// per download or request (cpu_us: this process, or the curl tool's), and
// the growth of the resident set during the run (rss_growth_mb).

#include "cloud/Cloud_Curl.h"

#include "../ProcessCpu.h"
#include "../RunProgram.h"
#include "NginxPeer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr int kSmallRequests = 10000;

constexpr uint64_t kSmallBytes = 64;

// The server of the whole run; Started() is false where it could not start.
struct Server {
    Server() { mStarted = mNginx.Start(kGiB, kSmallBytes); }
    NginxPeer mNginx;
    bool mStarted = false;
};

Server& Peer()
{
    static Server server;
    return server;
}

// Skips the benchmark when the server did not start.
bool PeerStarted(benchmark::State& state)
{
    if (!Peer().mStarted)
        state.SkipWithError(Peer().mNginx.Why().c_str());
    return Peer().mStarted;
}

// The client, made once for the whole run, trusting the server's CA.
std::shared_ptr<Cloud_Curl> Client()
{
    static std::shared_ptr<Cloud_Curl> client = [] {
        Ntwk_CurlSettings settings;
        settings.mCABundle = Peer().mNginx.CABundle();
        Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(1, settings));
        return Cloud_Curl::Instance();
    }();
    return client;
}

// The processor time of the children this process waited for, so far.
int64_t ChildrenCpuNs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (static_cast<int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// The resident set now, in MiB.
double ResidentMiB()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Runs a program to its end; false when it could not run or failed. curl's
// parallel progress meter ignores -s, so its standard error goes.
bool RunTool(const std::vector<std::string>& arguments)
{
    return zovbench::RunProgram(arguments, zovbench::Quiet::kStderr) == 0;
}

class Waiter {
public:
    void Done(bool ok)
    {
        std::lock_guard lock(mMutex);
        ++mDone;
        mOk = mOk && ok;
        mChanged.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mDone >= count; });
        return mOk;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mDone = 0;
    bool mOk = true;
};

std::string BigURL()
{
    return Peer().mNginx.BigURL();
}
std::string SmallURL()
{
    return Peer().mNginx.SmallURL();
}

void Download(benchmark::State& state, int where)
{
    if (!PeerStarted(state))
        return;
    auto client = Client();
    const std::string file = Peer().mNginx.Path("download.bin");
    double growth = 0;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        const double before = ResidentMiB();
        Waiter waiter;
        auto received = std::make_shared<std::atomic<uint64_t>>(0);
        if (where == 0) {
            client->HTTPRequestStreaming(
                IHTTP_Client::eHTTP_GET, BigURL(),
                [received](const char*, size_t n) { received->fetch_add(n); },
                [&waiter](int32_t status, const std::string&) { waiter.Done(status == 200); },
                nullptr);
        } else {
            auto options = std::make_shared<HTTP_Options>();
            if (where == 2)
                options->mDownloadFilePath = file;
            client->HTTPRequest(
                IHTTP_Client::eHTTP_GET, BigURL(),
                [&waiter, received](int32_t status, const std::string&, ZovCharStreamPtr body) {
                    if (body)
                        received->store(body->GetLength());
                    waiter.Done(status == 200);
                },
                options);
        }
        if (!waiter.WaitFor(1))
            state.SkipWithError("download failed");
        growth = std::max(growth, ResidentMiB() - before);
        if (where == 2)
            std::remove(file.c_str());
    }
    cpu.Report(state, state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
    state.counters["rss_growth_mb"] = growth;
}

void BM_ClientDownload1GiBStreamed(benchmark::State& state)
{
    Download(state, 0);
}
void BM_ClientDownload1GiBToMemory(benchmark::State& state)
{
    Download(state, 1);
}
void BM_ClientDownload1GiBToNoCacheFile(benchmark::State& state)
{
    Download(state, 2);
}

void CurlDownload(benchmark::State& state, bool toFile)
{
    if (!PeerStarted(state))
        return;
    const std::string file = Peer().mNginx.Path("curl-download.bin");
    const int64_t cpu = ChildrenCpuNs();
    for (auto _ : state) {
        if (!RunTool({"curl", "-s", "-f", "--cacert", Peer().mNginx.CABundle(), "-o",
                      toFile ? file : "/dev/null", BigURL()}))
            state.SkipWithError("curl failed");
        if (toFile)
            std::remove(file.c_str());
    }
    benchcpu::ReportCpuPerOperation(state, ChildrenCpuNs() - cpu, state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}

void BM_CurlToolDownload1GiBToDevNull(benchmark::State& state)
{
    CurlDownload(state, false);
}
void BM_CurlToolDownload1GiBToFile(benchmark::State& state)
{
    CurlDownload(state, true);
}

// The client flushes a downloaded file to the disk before its completion;
// the curl tool does not. This is the tool with that flush (sync FILE).
void BM_CurlToolDownload1GiBToFileThenSync(benchmark::State& state)
{
    if (!PeerStarted(state))
        return;
    const std::string file = Peer().mNginx.Path("curl-download.bin");
    const int64_t cpu = ChildrenCpuNs();
    for (auto _ : state) {
        if (!RunTool(
                {"curl", "-s", "-f", "--cacert", Peer().mNginx.CABundle(), "-o", file, BigURL()}) ||
            !RunTool({"sync", file}))
            state.SkipWithError("curl or sync failed");
        std::remove(file.c_str());
    }
    benchcpu::ReportCpuPerOperation(state, ChildrenCpuNs() - cpu, state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}

// 10,000 small GETs, `inFlight` at a time.
void BM_ClientSmallGets(benchmark::State& state)
{
    if (!PeerStarted(state))
        return;
    auto client = Client();
    const int inFlight = static_cast<int>(state.range(0));
    const std::string url = SmallURL();
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        Waiter waiter;
        std::mutex mutex;
        std::condition_variable room;
        int running = 0;
        for (int i = 0; i < kSmallRequests; ++i) {
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return running < inFlight; });
                ++running;
            }
            client->HTTPRequest(
                IHTTP_Client::eHTTP_GET, url,
                [&](int32_t status, const std::string&, ZovCharStreamPtr) {
                    {
                        std::lock_guard lock(mutex);
                        --running;
                    }
                    room.notify_one();
                    waiter.Done(status == 200);
                },
                nullptr);
        }
        if (!waiter.WaitFor(kSmallRequests))
            state.SkipWithError("a request failed");
    }
    cpu.Report(state, state.iterations() * kSmallRequests);
    state.counters["us_per_request"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSmallRequests),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CurlToolSmallGets(benchmark::State& state)
{
    if (!PeerStarted(state))
        return;
    const int inFlight = static_cast<int>(state.range(0));
    const std::string config = Peer().mNginx.Path("small-gets.curlrc");
    {
        std::ofstream out(config);
        for (int i = 0; i < kSmallRequests; ++i)
            out << "url = \"" << SmallURL() << "\"\noutput = \"/dev/null\"\n";
    }
    const int64_t cpu = ChildrenCpuNs();
    for (auto _ : state) {
        std::vector<std::string> args = {"curl", "-s",  "-f", "--cacert", Peer().mNginx.CABundle(),
                                         "-K",   config};
        if (inFlight > 1) {
            args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(inFlight)});
        }
        if (!RunTool(args))
            state.SkipWithError("curl failed");
    }
    benchcpu::ReportCpuPerOperation(state, ChildrenCpuNs() - cpu,
                                    state.iterations() * kSmallRequests);
    state.counters["us_per_request"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSmallRequests),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ClientDownload1GiBStreamed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlToolDownload1GiBToDevNull)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ClientDownload1GiBToMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ClientDownload1GiBToNoCacheFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlToolDownload1GiBToFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlToolDownload1GiBToFileThenSync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ClientSmallGets)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlToolSmallGets)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
