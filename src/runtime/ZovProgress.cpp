/*
 * Turns step counts from nested levels of work into one smoothed percentage. Callers push and pop
 * levels and move the count of the innermost one; these calls touch only the levels. RunTimer, on
 * a timer or through ProgressTimer, combines the levels into a target, moves the shown value
 * towards it and calls the callback when the value changes in its second decimal. All of this
 * lives in a State under one mutex, which the timer reaches by weak pointer, so a tick does not
 * depend on the ZovProgress object being alive.
 */
#include "runtime/ZovProgress.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Tasks;

bool LogEnabled(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kCategory, severity);
}

unsigned long long ULL(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// A weighted step counts as weight steps instead of one: 4 steps with weight 3 on step 1 make 4 +
// 2 = 6.
uint64_t TotalOf(uint64_t steps, const ZovProgress::WeightTable& weights)
{
    uint64_t total = steps;
    for (const auto& [index, weight] : weights)
        total += weight - 1;
    return total;
}

} // namespace

ZovProgress::ZovProgress(const std::string& name, uint64_t steps, ChangeCallback callback,
                         NowFunction now)
    : ZovProgress(name, steps, WeightTable{}, std::move(callback), std::move(now))
{
}

ZovProgress::ZovProgress(const std::string& name, uint64_t steps, const WeightTable& weights,
                         ChangeCallback callback, NowFunction now)
    : mState(std::make_shared<State>())
{
    mState->owner = this;
    mState->now = now ? std::move(now) : NowFunction([] { return ZovClock::Now(); });
    mState->lastSmoothing = mState->now();
    mState->callback = std::move(callback);
    if (LogEnabled(eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo, "%s: %p", "ZovProgress",
                       static_cast<const void*>(this));
    // Without a dispatcher there is no timer, and the value moves only when ProgressTimer is
    // called.
    if (ZovDispatch::Instance()) {
        std::weak_ptr<State> weak = mState;
        mTimer.emplace(
            0,
            [weak] {
                if (std::shared_ptr<State> state = weak.lock())
                    RunTimer(*state);
            },
            kSmoothingPeriod);
    }
    PushLevel(name, steps, weights);
}

ZovProgress::~ZovProgress()
{
    if (LogEnabled(eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo, "%s: %p", "~ZovProgress",
                       static_cast<const void*>(this));
    if (mTimer)
        mTimer->Stop();
}

// Both PushLevel forms end here. The start time is taken under the lock, and the step count is
// read before the level is moved away.
void ZovProgress::AddLevel(Level level)
{
    size_t count = 0;
    const uint64_t steps = level.steps;
    {
        std::lock_guard lock(mState->mutex);
        level.start = mState->now();
        mState->levels.push_back(std::move(level));
        count = mState->levels.size();
    }
    if (LogEnabled(eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo, "%s(%p): level=%lu, steps=%llu",
                       "PushLevel", static_cast<const void*>(this),
                       static_cast<unsigned long>(count), ULL(steps));
}

void ZovProgress::PushLevel(const std::string& name, uint64_t steps, const WeightTable& weights)
{
    Level level;
    level.name = name;
    level.steps = steps;
    level.total = TotalOf(steps, weights);
    level.weights = weights;
    AddLevel(std::move(level));
}

// The count of a timed level comes from the clock, so what IncProgress or SetProgress put there is
// overwritten at the next tick; a duration of 0 or less makes it an ordinary level.
void ZovProgress::PushLevel(const std::string& name, uint64_t steps, float durationSeconds)
{
    Level level;
    level.name = name;
    level.steps = steps;
    level.total = steps;
    level.duration = durationSeconds;
    AddLevel(std::move(level));
}

void ZovProgress::PopLevel()
{
    size_t left = 0;
    uint64_t parentCurrent = 0;
    {
        std::lock_guard lock(mState->mutex);
        std::vector<Level>& levels = mState->levels;
        if (levels.empty())
            return;
        levels.pop_back();
        left = levels.size();
        // Popping completes one step of the parent, however far the child got. The count is not
        // capped here; RunTimer clamps the final percentage.
        if (!levels.empty())
            parentCurrent = ++levels.back().current;
    }
    if (LogEnabled(eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo, "%s(%p): level=%lu, curr=%llu",
                       "PopLevel", static_cast<const void*>(this), static_cast<unsigned long>(left),
                       ULL(parentCurrent));
}

void ZovProgress::LogCount(const char* operation, const Level& level, uint64_t delta,
                           uint64_t next) const
{
    // Called with the mutex held, with the level as it was before the change.
    if (!LogEnabled(eZovLog_Severity_MoreInfo))
        return;
    ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo,
                   "%s(%p): level=%lu, curr=%llu, delat=%llu, new=%llu, total=%llu", operation,
                   static_cast<const void*>(this),
                   static_cast<unsigned long>(mState->levels.size()), ULL(level.current),
                   ULL(delta), ULL(next), ULL(level.steps));
}

void ZovProgress::IncProgress(uint64_t delta)
{
    std::lock_guard lock(mState->mutex);
    if (mState->levels.empty())
        return;
    Level& level = mState->levels.back();
    const uint64_t next = level.current + delta;
    LogCount("IncProgress", level, delta, next);
    // A sum that wraps past the 64-bit range is ignored; otherwise the count stops at the steps: 8
    // of 10 plus 5 gives 10.
    if (next >= level.current)
        level.current = std::min(next, level.steps);
}

void ZovProgress::DecrementProgress(uint64_t delta)
{
    std::lock_guard lock(mState->mutex);
    if (mState->levels.empty())
        return;
    Level& level = mState->levels.back();
    const uint64_t next = level.current - delta;
    LogCount("DecrementProgress", level, delta, next);
    // Taking away more than is there changes nothing, not even down to 0: 3 minus 5 stays 3.
    if (delta <= level.current)
        level.current = next;
}

void ZovProgress::SetProgress(uint64_t value)
{
    std::lock_guard lock(mState->mutex);
    if (mState->levels.empty())
        return;
    Level& level = mState->levels.back();
    if (LogEnabled(eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo,
                       "%s(%p): level=%lu, curr=%llu, new=%llu, total=%llu", "SetProgress",
                       static_cast<const void*>(this),
                       static_cast<unsigned long>(mState->levels.size()), ULL(level.current),
                       ULL(value), ULL(level.steps));
    // Moves forward only: with 6 of 10 done, 4 leaves 6 and 12 gives 10.
    level.current = std::max(level.current, std::min(value, level.steps));
}

double ZovProgress::GetProgress() const
{
    std::lock_guard lock(mState->mutex);
    // The smoothed value as of the last tick, to two decimals: 33.3333 reads as 33.33.
    return std::round(mState->value * 100.0) / 100.0;
}

double ZovProgress::GetTarget() const
{
    std::lock_guard lock(mState->mutex);
    return mState->target;
}

size_t ZovProgress::GetLevelCount() const
{
    std::lock_guard lock(mState->mutex);
    return mState->levels.size();
}

void ZovProgress::Reset()
{
    ChangeCallback callback;
    {
        std::lock_guard lock(mState->mutex);
        mState->target = 0.0;
        mState->value = 0.0;
        mState->lastSmoothing = mState->now();
        // No real value is negative, so the next tick reports even if the value is still 0: -100
        // hundredths against 0.
        mState->lastReported = -1.0;
        mState->levels.clear();
        callback = mState->callback;
    }
    // Called after the lock is released, so the callback may use methods that take the mutex.
    if (callback)
        callback(0.0);
}

void ZovProgress::ProgressTimer()
{
    RunTimer(*mState);
}

void ZovProgress::RunTimer(State& state)
{
    const bool debug = LogEnabled(eZovLog_Severity_Debug);
    std::vector<std::string> lines;
    ChangeCallback callback;
    int64_t oldHundredths = 0;
    int64_t newHundredths = 0;
    {
        std::lock_guard lock(state.mutex);
        const Clock::time_point now = state.now();
        std::vector<Level>& levels = state.levels;

        // A timed level: its count follows the time since it was pushed.
        if (!levels.empty() && levels.back().duration > 0.0f) {
            // Only the innermost level follows the clock; a timed parent stands still under a
            // child and catches up once on top again.
            Level& level = levels.back();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - level.start).count();
            const double elapsed = static_cast<double>(ms) / 1000.0;
            // 200 steps over 4 seconds give 50 after 1 second.
            const double counted =
                std::round(static_cast<double>(level.steps) * elapsed / level.duration);
            const double steps = static_cast<double>(level.steps);
            level.current = counted >= steps ? level.steps
                            : counted <= 0.0 ? 0
                                             : static_cast<uint64_t>(counted);
        }

        // Each level covers the share of its parent that the parent's
        // current step (with its weight) stands for.
        double fraction = 1.0;
        // With no level left the work counts as finished, so the fraction stays 1 and the target
        // is 100.
        if (!levels.empty()) {
            fraction = 0.0;
            double share = 1.0;
            int number = 0;
            for (const Level& level : levels) {
                ++number;
                // A level without steps adds nothing and gives its children no share.
                const double inc = level.total == 0 ? 0.0 : 1.0 / static_cast<double>(level.total);
                uint64_t done = level.current;
                uint64_t stepWeight = 1;
                // Finished weighted steps add their extra weight to done, and the current one sets
                // the share of the child. Stopping early relies on the table being walked in
                // ascending index order.
                for (const auto& [index, weight] : level.weights) {
                    if (index > level.current)
                        break;
                    if (index == level.current)
                        stepWeight = weight;
                    else
                        done += weight - 1;
                }
                fraction += static_cast<double>(done) * inc * share;
                if (debug) {
                    char line[256];
                    std::snprintf(line, sizeof line,
                                  "lvl=%d, lvl_steps=%llu(%llu), lvl_step_weight=%d, lvl_inc=%f, "
                                  "lvl_%%=%f, parent_inc=%f, total_%%=%f",
                                  number, ULL(level.current), ULL(done),
                                  static_cast<int>(stepWeight), inc,
                                  static_cast<double>(done) * inc, share, fraction);
                    lines.emplace_back(line);
                }
                // With a total of 6 and step 1, of weight 3, current, done is 1 and the fraction
                // 1/6; the child gets 1/6 * 3 = 0.5. If the child is at 1 of 2, it adds 0.25, and
                // the target is 41.67.
                share = share * inc * static_cast<double>(stepWeight);
            }
        }
        state.target = std::clamp(fraction * 100.0, 0.0, 100.0);

        // Whole smoothing periods since the last step; the remainder counts
        // towards the next one.
        int64_t periods = 1;
        if (state.timeBased) {
            const auto since =
                std::chrono::duration_cast<std::chrono::microseconds>(now - state.lastSmoothing);
            // A period of 10 ms and 25 ms passed give 2 periods; lastSmoothing moves by 20 ms,
            // keeping 5 ms for later. A clock that has not advanced gives 0 and no smoothing.
            periods = since.count() > 0 ? since.count() / state.period.count() : 0;
            state.lastSmoothing += state.period * periods;
        }
        state.lastSteps = static_cast<int32_t>(std::min<int64_t>(periods, INT32_MAX));
        for (int64_t i = 0; i < periods; ++i) {
            const double before = state.value;
            // Closes a fixed share of the remaining gap: with smoothing 0.5 and target 100, the
            // value goes 0, 50, 75.
            state.value += (state.target - state.value) * state.smoothing;
            if (state.value == before)
                break; // settled: further steps change nothing
        }

        oldHundredths = std::llround(state.lastReported * 100.0);
        newHundredths = std::llround(state.value * 100.0);
        if (debug) {
            std::string text;
            for (const std::string& line : lines) {
                if (!text.empty())
                    text += '\n';
                text += line;
            }
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, text.c_str(),
                                   "%s(%p): smoothed=%f%%, diff=%s", "ProgressTimer", state.owner,
                                   state.value, oldHundredths != newHundredths ? "true" : "false");
        }
        // Stored on each tick, reported or not. Both sides are compared as rounded hundredths, so
        // slow changes still get through when they cross to the next one.
        state.lastReported = state.value;
        callback = state.callback;
    }
    if (callback && oldHundredths != newHundredths)
        callback(static_cast<double>(newHundredths) / 100.0);
}
