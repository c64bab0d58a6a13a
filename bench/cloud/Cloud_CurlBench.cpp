// The HTTP client against the curl tool on the same fake web API, in one run:
// a 1 GiB loopback download streamed, kept in memory and written to a file
// without the system's cache, against `curl -o /dev/null` and `curl -o FILE`;
// 10,000 small GETs one after another and 64 in flight, against curl's
// sequential and `--parallel --parallel-max 64` runs over the same URLs.
// Counters: bytes per second, time per request, and the growth of the
// resident set during the run (rss_growth_mb).

#include "cloud/Cloud_Curl.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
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

fakeweb::FakeWebApiProcess& Fake()
{
    static fakeweb::FakeWebApiProcess fake(ZOV_FAKE_WEB_API);
    return fake;
}

// The client, made once for the whole run.
std::shared_ptr<Cloud_Curl> Client()
{
    static std::shared_ptr<Cloud_Curl> client = [] {
        Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(1, Ntwk_CurlSettings{}));
        return Cloud_Curl::Instance();
    }();
    return client;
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

// Runs a program to its end; false when it could not run or failed.
bool RunTool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // curl's parallel progress meter ignores -s.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    return Fake().HttpURL("/bytes/" + std::to_string(kGiB));
}
std::string SmallURL()
{
    return Fake().HttpURL("/bytes/64");
}

void Download(benchmark::State& state, int where)
{
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    auto client = Client();
    const std::string file = Fake().Path("download.bin");
    double growth = 0;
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
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    const std::string file = Fake().Path("curl-download.bin");
    for (auto _ : state) {
        if (!RunTool({"curl", "-s", "-f", "-o", toFile ? file : "/dev/null", BigURL()}))
            state.SkipWithError("curl failed");
        if (toFile)
            std::remove(file.c_str());
    }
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
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    const std::string file = Fake().Path("curl-download.bin");
    for (auto _ : state) {
        if (!RunTool({"curl", "-s", "-f", "-o", file, BigURL()}) || !RunTool({"sync", file}))
            state.SkipWithError("curl or sync failed");
        std::remove(file.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}

// 10,000 small GETs, `inFlight` at a time.
void BM_ClientSmallGets(benchmark::State& state)
{
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    auto client = Client();
    const int inFlight = static_cast<int>(state.range(0));
    const std::string url = SmallURL();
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
    state.counters["us_per_request"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSmallRequests),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CurlToolSmallGets(benchmark::State& state)
{
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    const int inFlight = static_cast<int>(state.range(0));
    const std::string config = Fake().Path("small-gets.curlrc");
    {
        std::ofstream out(config);
        for (int i = 0; i < kSmallRequests; ++i)
            out << "url = \"" << SmallURL() << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state) {
        std::vector<std::string> args = {"curl", "-s", "-f", "-K", config};
        if (inFlight > 1) {
            args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(inFlight)});
        }
        if (!RunTool(args))
            state.SkipWithError("curl failed");
    }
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
