#pragma once
// The remaining time of a download (or any counted job), estimated from the
// recent rate. Samples of the amount done so far come from any thread;
// the estimate is the amount left divided by the rate over the samples of
// the window, the last stretch of the job of at most the window's amount
// (a window as large as the whole job averages from the start). Once samples
// arrive, a timer on the main context (every second unless told otherwise)
// hands the current estimate to the update callback.
//
// Owned through a shared pointer; the timer refers to it weakly, and the
// destructor stops the timer.

#include "foundation/ZovEnableSharedFromThis.h"
#include "runtime/dispatch/ZovClock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class ZovTimeEstimater : public ZovEnableSharedFromThis<ZovTimeEstimater> {
public:
    using Clock = std::chrono::steady_clock;
    using UpdateCallback = std::function<void(std::chrono::milliseconds estimate)>;

    static constexpr std::chrono::microseconds kReportInterval{1000000};
    // The most samples kept, however small they are against the window.
    static constexpr size_t kMaxSamples = 1024;

    ZovTimeEstimater(uint64_t window, UpdateCallback callback,
                     std::chrono::microseconds reportInterval = kReportInterval);
    ~ZovTimeEstimater();
    ZovTimeEstimater(const ZovTimeEstimater&) = delete;
    ZovTimeEstimater& operator=(const ZovTimeEstimater&) = delete;

    // Records that done of total are finished at the given time. A sample
    // with less done than the one before starts the job over. The first
    // sample starts the report timer (when the dispatcher exists and the
    // estimater is owned by a shared pointer).
    void AddSample(uint64_t done, uint64_t total, Clock::time_point now = ZovClock::Now());

    // The current estimate in milliseconds; 0 while none exists.
    uint64_t GetEstimate() const;

    // Hands the current estimate, when there is one, to the callback (the
    // timer's step, on the main context).
    void ReportEstimate();

    uint32_t GetTimerID() const;

private:
    struct Sample {
        Clock::time_point time;
        uint64_t done = 0;
    };

    void Recompute();

    const uint64_t mWindow;
    const std::chrono::microseconds mReportInterval;
    uint64_t mDone = 0;
    uint64_t mTotal = 0;
    uint32_t mTimerID = 0;
    std::deque<Sample> mSamples;
    uint64_t mEstimate = 0;
    UpdateCallback mCallback;
    mutable std::mutex mMutex;
};
