#pragma once
// Usage of the HTTP APIs: every transfer the HTTP client finishes is counted
// per host and per normalised endpoint path (ids become "{id}"): requests,
// successes, failures, latency and the last response code. While enabled, a
// reporting thread writes the usage report to the log (category Curl, info)
// every interval and then calls the change callback (the served
// "http_telemetry" object publishes "stats" through it).
//
//     auto timer = usage.StartRequest(url);
//     ... transfer ...
//     usage.Record(timer, effectiveURL, httpCode, curlResult,
//                  Cloud_HttpApiUsage::ElapsedMs(timer));
//
// Record is safe from any thread; once an endpoint exists it takes only
// shared locks and atomic additions. Statistics live as long as the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class Cloud_HttpApiUsage {
public:
    struct RequestTimer {
        bool mActive = false;
        std::chrono::steady_clock::time_point mStart;
        std::string mURL;
        // When set, the transfer is counted under this host name and the
        // path "/", whatever its URL (an intake whose URL carries a key).
        std::string mUsageName;
    };

    struct EndpointStats {
        std::atomic<uint64_t> mRequests{0};
        std::atomic<uint64_t> mSuccesses{0};
        std::atomic<uint64_t> mFailures{0};
        std::atomic<uint64_t> mTotalLatencyMs{0};
        std::atomic<int64_t> mLastResponseCode{0};
    };

    struct HostStats {
        HostStats() { mEndpoints.max_load_factor(1.0f); }
        std::atomic<uint64_t> mTotalRequests{0};
        mutable std::shared_mutex mMutex;
        std::unordered_map<std::string, std::unique_ptr<EndpointStats>> mEndpoints;
    };

    struct EndpointSnapshot {
        std::string mPath;
        uint64_t mRequests = 0;
        uint64_t mSuccesses = 0;
        uint64_t mFailures = 0;
        uint64_t mTotalLatencyMs = 0;
        uint64_t mAvgLatencyMs = 0;
        int64_t mLastResponseCode = 0;
    };

    struct HostSnapshot {
        std::string mHost;
        uint64_t mTotalRequests = 0;
        std::vector<EndpointSnapshot> mEndpoints;
    };

    // Starts the reporting thread; the tests hand in one that fails.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    static Cloud_HttpApiUsage& Instance();

    Cloud_HttpApiUsage();
    ~Cloud_HttpApiUsage();
    Cloud_HttpApiUsage(const Cloud_HttpApiUsage&) = delete;
    Cloud_HttpApiUsage& operator=(const Cloud_HttpApiUsage&) = delete;

    // A period of 0 or less reads as 300 seconds. Starts the reporting
    // thread when enabled, else stops (joins) it. A thread that cannot be
    // started is an error line: counting goes on without reports.
    void Configure(bool enabled, int32_t intervalSeconds);
    void SetChangeCallback(std::function<void()> callback);
    // Disables, stops the reporting thread and empties the callback.
    void Shutdown();

    RequestTimer StartRequest(const std::string& url, const std::string& usageName = {}) const;
    static uint64_t ElapsedMs(const RequestTimer& timer);
    void Record(const RequestTimer& timer, const std::string& effectiveURL, int64_t httpCode,
                int32_t result, uint64_t elapsedMs);

    // Hosts by total requests and each host's endpoints by requests, both
    // largest first.
    std::vector<HostSnapshot> Snapshot() const;
    std::string BuildReport() const;

    [[nodiscard]] bool IsEnabled() const { return mEnabled.load(std::memory_order_acquire); }
    int32_t GetInterval() const;
    bool IsReporting() const;

    // (lower-cased host without user information and port, normalised path).
    static std::pair<std::string, std::string> SplitURL(std::string_view url);
    static std::string NormalizePath(std::string_view path);
    static bool IsIdSegment(std::string_view segment);

    void SetThreadStarterForTesting(ThreadStarter starter);

    // The most hosts, and endpoints per host, counted apart; the rest are
    // counted together under kOtherName (and the path "/" + kOtherName).
    static constexpr size_t kMaxHosts = 64;
    static constexpr size_t kMaxEndpoints = 256;
    static constexpr const char* kOtherName = "{other}";

private:
    EndpointStats& FindOrCreateEndpoint(const std::string& host, const std::string& path);
    void StartThread();
    void StopThread();
    void ThreadProc();
    // Waits until the interval has passed (true) or a stop is asked (false).
    bool WaitForNextReport(std::unique_lock<std::mutex>& lock);
    void Report();

    std::atomic<bool> mEnabled{false};

    mutable std::shared_mutex mHostsMutex;
    std::unordered_map<std::string, std::unique_ptr<HostStats>> mHosts;

    mutable std::mutex mThreadMutex;
    std::condition_variable mWakeUp;
    std::thread mThread;
    bool mRunning = false;
    bool mStopRequested = false;
    int32_t mInterval = 300;
    ThreadStarter mStarter;

    std::mutex mCallbackMutex;
    std::function<void()> mCallback;
};
