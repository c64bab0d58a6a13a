/*
 * Provides the process clock and a manual clock whose time moves only when told to. Schedule files
 * callbacks by due time, and AdvanceBy steps through them with FireNext, setting the time to each
 * due moment before its callback runs. One mutex guards time, wall offset and entries, and
 * callbacks run outside it.
 */
#include "runtime/dispatch/ZovClock.h"

#include "foundation/ZovThread.h"
#include "platform/ZovRunLoop.h"

#include <thread>

// Not owned: an installed clock must stay alive until another one or null is installed.
std::atomic<ZovManualClock*> ZovClock::sManual{nullptr};

namespace {

class ProcessClock final : public ZovClock {
public:
    TimePoint GetNow() const override { return Now(); }
    WallTimePoint GetWallNow() const override { return WallNow(); }
};

} // namespace

const ZovClock& ZovClock::Process()
{
    static const ProcessClock clock;
    return clock;
}

void ZovClock::Install(ZovManualClock* clock)
{
    sManual.store(clock, std::memory_order_release);
}

// The wall time starts at the real one and then follows mNow. With start at 100 s and the wall at
// 1000 s the offset is 900 s, so advancing by 5 s gives 105 and 1005.
ZovManualClock::ZovManualClock(TimePoint start)
    : mNow(start),
      mWallOffset(std::chrono::system_clock::now().time_since_epoch() -
                  std::chrono::duration_cast<WallTimePoint::duration>(start.time_since_epoch()))
{
}

ZovClock::TimePoint ZovManualClock::GetNow() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mNow;
}

ZovClock::WallTimePoint ZovManualClock::GetWallNow() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return WallTimePoint(
        std::chrono::duration_cast<WallTimePoint::duration>(mNow.time_since_epoch()) + mWallOffset);
}

void ZovManualClock::SetWallNow(WallTimePoint t)
{
    std::lock_guard<std::mutex> lock(mLock);
    mWallOffset = t.time_since_epoch() -
                  std::chrono::duration_cast<WallTimePoint::duration>(mNow.time_since_epoch());
}

ZovManualClock::Handle ZovManualClock::Schedule(TimePoint due, std::function<void()> fire)
{
    Handle handle = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        handle = mNextHandle++;
        // The handle in the key keeps entries with equal due times apart; mDueOf lets Cancel
        // rebuild the key from the handle alone.
        mEntries.emplace(Key{due, handle}, std::move(fire));
        mDueOf.emplace(handle, due);
    }
    mScheduled.notify_all();
    return handle;
}

bool ZovManualClock::Cancel(Handle handle)
{
    // Captured objects may call this clock when destroyed, which would deadlock under the lock.
    std::function<void()> dropped; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mDueOf.find(handle);
    if (it == mDueOf.end())
        return false;
    auto entry = mEntries.find(Key{it->second, handle});
    dropped = std::move(entry->second);
    mEntries.erase(entry);
    mDueOf.erase(it);
    return true;
}

bool ZovManualClock::FireNext(TimePoint limit)
{
    std::function<void()> fire;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mEntries.empty() || mEntries.begin()->first.first > limit)
            return false;
        auto entry = mEntries.begin();
        // An overdue entry does not turn the time back.
        mNow = std::max(mNow, entry->first.first);
        fire = std::move(entry->second);
        mDueOf.erase(entry->first.second);
        mEntries.erase(entry);
    }
    // The entry is already removed and the lock released, so the callback may schedule or cancel.
    fire();
    return true;
}

void ZovManualClock::AdvanceBy(Duration span)
{
    // The target is fixed before firing. Advancing 10 from 0 with a callback that reschedules
    // itself every 4 fires at 4 and 8, leaves 12 pending and ends at 10.
    const TimePoint target = GetNow() + span;
    while (FireNext(target)) {
    }
    SetNow(target);
}

void ZovManualClock::SetNow(TimePoint t)
{
    std::lock_guard<std::mutex> lock(mLock);
    mNow = std::max(mNow, t);
}

std::optional<ZovClock::TimePoint> ZovManualClock::GetNextDue() const
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mEntries.empty())
        return std::nullopt;
    return mEntries.begin()->first.first;
}

size_t ZovManualClock::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries.size();
}

bool ZovManualClock::WaitForPending(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mLock);
    // The limit is real time, not this clock's; false means it ran out first.
    return mScheduled.wait_for(lock, limit, [&] { return mEntries.size() >= count; });
}

void ZovManualClock::HandOverAndWait(const std::function<void(std::function<void()>)>& post,
                                     std::function<void()> work, const std::function<bool()>& gone)
{
    struct SetOnExit {
        std::atomic<bool>& mFlag;
        ~SetOnExit() { mFlag = true; }
    };
    // Shared, because the posted work may still run after gone() has ended the wait.
    auto done = std::make_shared<std::atomic<bool>>(false);
    post([done, work = std::move(work)] {
        // Sets the flag even if the work throws.
        const SetOnExit ran{*done};
        work();
    });
    ZovRunLoop& mainLoop = ZovRunLoop::GetMain();
    const bool onMainLoop = IsCurrentThreadMain();
    while (!*done && !gone()) {
        // The main thread must keep its loop running here, or work posted to that loop could not
        // finish.
        if (onMainLoop)
            mainLoop.RunInMode(std::chrono::milliseconds(1), true);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}
