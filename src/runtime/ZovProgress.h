#pragma once
// One smoothed percentage for a long, nested operation. The operation pushes
// a level for each nested phase, counts the steps done in the innermost level
// and pops the level when the phase ends, which counts one step of its parent.
// A level may instead advance by itself over an expected duration. About
// every 30 ms a timer on the main context moves the reported value a quarter
// of the way towards the level counts and calls the owner back when the value
// changed by at least a hundredth of a percent.
//
// Held by a shared pointer; workers keep weak references and may call the
// level operations from any thread. The timer and the change callback run on
// the main context; the callback is called without any lock held. The timer
// refers to the object weakly, so the object may go (on any thread, also from
// its own callback) while its timer is due or running.

#include "runtime/dispatch/ZovDispatch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZovProgress {
public:
    using Clock = std::chrono::steady_clock;
    // The time source of the timed levels and of the smoothing; the
    // process's clock (ZovClock::Now) unless given.
    using NowFunction = std::function<Clock::time_point()>;
    // Step index -> that step's weight: a step of weight w counts as w steps.
    using WeightTable = std::map<uint64_t, uint64_t>;
    using ChangeCallback = std::function<void(double percent)>;

    static constexpr double kSmoothingFactor = 0.25;
    static constexpr std::chrono::microseconds kSmoothingPeriod{30000};

    ZovProgress(const std::string& name, uint64_t steps, ChangeCallback callback,
                NowFunction now = {});
    ZovProgress(const std::string& name, uint64_t steps, const WeightTable& weights,
                ChangeCallback callback, NowFunction now = {});
    ~ZovProgress();
    ZovProgress(const ZovProgress&) = delete;
    ZovProgress& operator=(const ZovProgress&) = delete;

    void PushLevel(const std::string& name, uint64_t steps, const WeightTable& weights = {});
    // A level that advances by itself from 0 to steps over the duration.
    void PushLevel(const std::string& name, uint64_t steps, float durationSeconds);
    // Removes the innermost level and counts one step of its parent (beyond
    // the parent's steps if need be).
    void PopLevel();

    // The counting operations work on the innermost level and keep its count
    // within 0..steps; a delta that would wrap around is ignored.
    void IncProgress(uint64_t delta);
    void DecrementProgress(uint64_t delta);
    // Never lowers the count, never sets it above steps.
    void SetProgress(uint64_t value);

    // The smoothed value in percent, to two decimals.
    double GetProgress() const;
    // The percentage the levels stand for now, as of the last timer step.
    double GetTarget() const;
    size_t GetLevelCount() const;

    // Empties the object for reuse and calls the callback with 0; the next
    // timer step reports whatever value it reaches.
    void Reset();

    // One step of the smoothing timer (main context).
    void ProgressTimer();

    uint32_t GetTimerID() const { return mTimer ? mTimer->GetTimerID() : 0; }

private:
    struct Level {
        std::string name;
        uint64_t steps = 0;
        uint64_t total = 0;
        uint64_t current = 0;
        float duration = 0.0f;
        Clock::time_point start;
        WeightTable weights;
    };
    // Everything the timer touches; the timer holds it weakly.
    struct State {
        const void* owner = nullptr; // for log lines only
        NowFunction now;
        double target = 0.0;
        double value = 0.0;
        double smoothing = kSmoothingFactor;
        std::chrono::microseconds period = kSmoothingPeriod;
        Clock::time_point lastSmoothing;
        bool timeBased = true;
        int32_t lastSteps = 0;
        double lastReported = -1.0;
        std::vector<Level> levels;
        ChangeCallback callback;
        mutable std::mutex mutex;
    };

    static void RunTimer(State& state);
    void AddLevel(Level level);
    void LogCount(const char* operation, const Level& level, uint64_t delta, uint64_t next) const;

    std::shared_ptr<State> mState;
    std::optional<ZovDispatchTimer> mTimer;
};
