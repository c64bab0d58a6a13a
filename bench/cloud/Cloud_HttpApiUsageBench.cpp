// The usage collector's Record from 1, 2, 4 and 8 threads over 100
// endpoints, against a recorder with one std::mutex around an unordered_map
// and against a bare atomic addition (the floor); and the collector's
// SplitURL + NormalizePath against libcurl's URL parser (curl_url) on the
// same URLs.

#include "cloud/Cloud_HttpApiUsage.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Measures recording one request and splitting one URL, both over a fixed table of URLs that is
// built once. The recording benchmarks share one target among all their threads through
// function-local statics, so added threads show the cost of contention. Where URLs are used there,
// each thread walks the table from its own index, wrapping at the end. The two parsing benchmarks
// run on one thread.
constexpr int kEndpoints = 100;

const std::vector<std::string>& URLs()
{
    static const std::vector<std::string> urls = [] {
        std::vector<std::string> list;
        // The letter and the number after it keep endpoints distinct: i = 27 gives plugin 10027
        // and "endpointb1", since 27 % 26 is 1 and 27 / 26 is 1.
        for (int i = 0; i < kEndpoints; ++i)
            list.push_back("https://api.zov.example/v2/plugins/" + std::to_string(10000 + i) +
                           "/endpoint" + std::string(1, static_cast<char>('a' + i % 26)) +
                           std::to_string(i / 26) + "?page=2");
        return list;
    }();
    return urls;
}

Cloud_HttpApiUsage& Collector()
{
    // Initialisation of a static is thread-safe, so threads arriving together get the same
    // configured collector.
    static Cloud_HttpApiUsage* usage = [] {
        auto* u = new Cloud_HttpApiUsage; // lives to process exit
        // Throws instead of returning a thread, so this starter can't add a background thread to
        // the measurement.
        u->SetThreadStarterForTesting(
            [](std::function<void()>) -> std::thread { throw std::runtime_error("no report"); });
        u->Configure(true, 300);
        return u;
    }();
    return *usage;
}

void BM_Record(benchmark::State& state)
{
    Cloud_HttpApiUsage& usage = Collector();
    // Each thread prepares its own timers before the loop, which keeps StartRequest out of the
    // measured time.
    std::vector<Cloud_HttpApiUsage::RequestTimer> timers;
    for (const std::string& url : URLs())
        timers.push_back(usage.StartRequest(url));
    size_t i = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        const auto& timer = timers[i % timers.size()];
        usage.Record(timer, timer.mURL, 200, 0, 12);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Record)->ThreadRange(1, 8)->UseRealTime();

// One lock around the whole map, the obvious alternative.
struct MutexRecorder {
    struct Stats {
        uint64_t requests = 0, successes = 0, latency = 0;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Stats> map;
    void Record(const std::string& url, uint64_t ms)
    {
        // Splitting needs no shared state, so it stays outside the lock; the query is handled
        // before the key is formed.
        const auto [host, path] = Cloud_HttpApiUsage::SplitURL(url);
        std::lock_guard lock(mutex);
        // A first-seen key inserts zeroed Stats; later calls add to the same entry.
        Stats& s = map[host + path];
        ++s.requests;
        ++s.successes;
        s.latency += ms;
    }
};

void BM_RecordMutexMap(benchmark::State& state)
{
    // Survives from one thread count to the next, so later runs mostly find existing keys.
    static MutexRecorder recorder;
    size_t i = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        recorder.Record(URLs()[i % URLs().size()], 12);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordMutexMap)->ThreadRange(1, 8)->UseRealTime();

void BM_RecordAtomicAdd(benchmark::State& state)
{
    static std::atomic<uint64_t> counter{0};
    // Relaxed order suffices: the count must be exact, but it orders no other memory.
    for (auto _ : state)
        counter.fetch_add(1, std::memory_order_relaxed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordAtomicAdd)->ThreadRange(1, 8)->UseRealTime();

void BM_SplitAndNormalize(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        auto parts = Cloud_HttpApiUsage::SplitURL(URLs()[i++ % URLs().size()]);
        benchmark::DoNotOptimize(parts);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitAndNormalize);

void BM_CurlURLParse(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        // The handle is made and released in each iteration, so its allocation counts towards the
        // parse.
        CURLU* handle = curl_url();
        curl_url_set(handle, CURLUPART_URL, URLs()[i++ % URLs().size()].c_str(), 0);
        // Null until curl_url_get succeeds; the strings it returns are the caller's to release
        // with curl_free, which accepts null.
        char* host = nullptr;
        char* path = nullptr;
        curl_url_get(handle, CURLUPART_HOST, &host, 0);
        curl_url_get(handle, CURLUPART_PATH, &path, 0);
        benchmark::DoNotOptimize(host);
        benchmark::DoNotOptimize(path);
        curl_free(host);
        curl_free(path);
        curl_url_cleanup(handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlURLParse);

} // namespace
