#pragma once
// The usage collector that the HTTP client feeds with every finished transfer.
// This is its stand-in: Configure and Shutdown keep the switch and the period,
// but every timer it hands out is inactive, so nothing is counted yet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class Cloud_HttpApiUsage {
public:
    struct RequestTimer {
        bool mActive = false;
        std::chrono::steady_clock::time_point mStart;
        std::string mURL;
    };

    // Copies of the counters of one endpoint and one host.
    struct EndpointSnapshot {
        std::string mPath;
        uint64_t mRequests = 0;
        uint64_t mSuccesses = 0;
        uint64_t mFailures = 0;
        uint64_t mTotalLatencyMs = 0;
        uint64_t mAverageLatencyMs = 0;
        int64_t mLastResponseCode = 0;
    };
    struct HostSnapshot {
        std::string mHost;
        uint64_t mTotalRequests = 0;
        std::vector<EndpointSnapshot> mEndpoints;
    };

    static Cloud_HttpApiUsage& Instance();

    // A period of 0 or less reads as 300 seconds.
    void Configure(bool enabled, int32_t intervalSeconds);
    void Shutdown();
    RequestTimer StartRequest(const std::string& url) const;
    static uint64_t ElapsedMs(const RequestTimer& timer);
    void Record(const RequestTimer& timer, const std::string& effectiveURL, int64_t httpCode,
                int32_t result, uint64_t elapsedMs);

    // Nothing is counted yet, so the snapshot is empty.
    std::vector<HostSnapshot> Snapshot() const;
    // Called after each report; no reports are made yet.
    void SetChangeCallback(std::function<void()> callback);
    bool IsEnabled() const;
    int32_t GetInterval() const;

private:
    mutable std::mutex mMutex;
    bool mEnabled = false;
    int32_t mInterval = 300;
    std::function<void()> mChangeCallback;
};
