/*
 * Turns progress samples into a time left and hands it to a callback on a timer. AddSample stores
 * a sample, trims the deque, has Recompute refresh the estimate and, if no timer is held, starts
 * one whose steps call ReportEstimate. The samples, counts, estimate and timer id are shared
 * between the sampling threads and the timer step, so they are used under one mutex, while the
 * dispatcher and the callback are called with it released.
 */
#include "runtime/ZovTimeEstimater.h"

#include "runtime/dispatch/ZovDispatch.h"

#include <algorithm>
#include <cmath>

ZovTimeEstimater::ZovTimeEstimater(uint64_t window, UpdateCallback callback,
                                   std::chrono::microseconds reportInterval)
    : mWindow(window), mReportInterval(reportInterval), mCallback(std::move(callback))
{
}

ZovTimeEstimater::~ZovTimeEstimater()
{
    // Zero means no timer was started. A report step holds a shared reference while it runs, so
    // none can be under way here.
    if (mTimerID != 0) {
        if (auto dispatch = ZovDispatch::Instance())
            dispatch->StopTimer(0, mTimerID, false);
        mTimerID = 0;
    }
    mCallback = nullptr;
    mSamples.clear();
}

void ZovTimeEstimater::AddSample(uint64_t done, uint64_t total, Clock::time_point now)
{
    bool startTimer = false;
    {
        std::lock_guard lock(mMutex);
        // Clearing on a smaller amount also keeps the unsigned subtractions below from wrapping.
        // The old estimate stays until a second sample gives a new rate.
        if (!mSamples.empty() && (done < mSamples.back().done || now < mSamples.back().time))
            mSamples.clear(); // the job started over
        mSamples.push_back({now, done});
        mDone = done;
        mTotal = total;
        // Keep the samples of the last window's worth of progress, and never
        // fewer than two.
        while (mSamples.size() > 2 &&
               (mSamples.size() > kMaxSamples || done - mSamples[1].done >= mWindow))
            mSamples.pop_front();
        // Needs the mutex held and the counts already stored.
        Recompute();
        startTimer = mTimerID == 0;
        // The nonzero placeholder keeps a second thread from starting another timer while the
        // mutex is released.
        if (startTimer)
            mTimerID = 1; // claimed; replaced by the real id below
    }
    if (!startTimer)
        return;
    uint32_t id = 0;
    auto dispatch = ZovDispatch::Instance();
    std::weak_ptr<ZovTimeEstimater> weak = WeakFromThis();
    if (dispatch && !weak.expired())
        id = dispatch->StartTimer(
            0,
            [weak] {
                if (auto self = weak.lock())
                    self->ReportEstimate();
            },
            mReportInterval);
    // If no timer could be started the id goes back to 0, so the next sample tries again.
    std::lock_guard lock(mMutex);
    mTimerID = id;
}

void ZovTimeEstimater::Recompute()
{
    // Also guards the subtraction of done from total further down.
    if (mDone >= mTotal) {
        mEstimate = 0;
        return;
    }
    if (mSamples.size() < 2)
        return;
    const Sample& first = mSamples.front();
    const Sample& last = mSamples.back();
    const auto spanMs = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(
                            last.time - first.time)
                            .count();
    const uint64_t progressed = last.done - first.done;
    if (spanMs <= 0.0 || progressed == 0)
        return; // no rate yet: the last estimate stands
    // For example, 50 units in 2000 ms give 40 ms per unit, so 100 units left make 4000 ms.
    const double msPerUnit = spanMs / static_cast<double>(progressed);
    const double left = static_cast<double>(mTotal - mDone) * msPerUnit;
    // Converting a double beyond the 64-bit range is undefined, so the value saturates just below
    // 2^64.
    mEstimate = left >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(std::round(left));
}

uint64_t ZovTimeEstimater::GetEstimate() const
{
    std::lock_guard lock(mMutex);
    return mEstimate;
}

uint32_t ZovTimeEstimater::GetTimerID() const
{
    std::lock_guard lock(mMutex);
    return mTimerID;
}

void ZovTimeEstimater::ReportEstimate()
{
    UpdateCallback callback;
    uint64_t estimate = 0;
    {
        std::lock_guard lock(mMutex);
        estimate = mEstimate;
        callback = mCallback;
    }
    // The callback runs on a copy outside the lock, so it may call GetEstimate. The clamp is
    // needed because the milliseconds count is signed.
    if (callback && estimate != 0)
        callback(std::chrono::milliseconds(
            static_cast<int64_t>(std::min<uint64_t>(estimate, static_cast<uint64_t>(INT64_MAX)))));
}
