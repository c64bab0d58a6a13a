#pragma once
// The steady time of the process, and the seam that lets tests run it by
// hand.
//
// Everything that measures or waits for steady time reads ZovClock::Now and,
// when it waits, asks ZovClock::GetManual first: with no manual clock
// installed (always so in the product) Now is the steady clock's reading and
// the dispatcher's delayed posts and timers (and so the timers of the
// progress, the time estimater and the network server) and the connection
// timers run on their own asio timers as before, at the cost of one atomic
// load. With a manual clock installed, time stands still
// until its owner moves it: each of those waits becomes an entry of the
// manual clock, and moving the clock forward fires the entries that fall due,
// in order of their due time (entries due at the same time in the order they
// were made), with the clock standing at each entry's due time while it
// fires.
//
// A manual clock is installed by its owner (a test fixture) before anything
// schedules on it and uninstalled once nothing runs that could still read it
// (after the dispatcher is gone). Entries still pending then are dropped, as
// cancelled timers are.
// A delay of 0 is an entry due at once: it runs at the next move, even by 0.
//
// Wall time (dates, expiries, day windows) reads ZovClock::WallNow: the
// system clock's reading, or with a manual clock installed the wall time that
// clock stands at, which moves as its steady time moves and which its owner
// may also set (as the system clock may jump).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

class ZovManualClock;

class ZovClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTimePoint = std::chrono::system_clock::time_point;

    virtual ~ZovClock() = default;
    virtual TimePoint GetNow() const = 0;
    virtual WallTimePoint GetWallNow() const = 0;

    // The time of the process: the installed manual clock's, else the steady
    // clock's.
    static TimePoint Now();
    // Now as steady-clock nanoseconds since the clock's epoch.
    static int64_t NowNanos()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch())
            .count();
    }
    // The wall time of the process: the installed manual clock's, else the
    // system clock's.
    static WallTimePoint WallNow();
    // The process's clock as an object, for those handed a clock: its
    // readings are Now and WallNow.
    static const ZovClock& Process();
    // The installed manual clock, or null (the product, and tests in real time).
    static ZovManualClock* GetManual() { return sManual.load(std::memory_order_acquire); }

    // Makes clock the process's clock (null: back to the steady clock).
    static void Install(ZovManualClock* clock);

private:
    static std::atomic<ZovManualClock*> sManual;
};

// A clock that moves only when told. Every operation may be called from any
// thread; entries fire on the thread that moves the clock, one at a time and
// without any lock of the clock held, so an entry may schedule or cancel
// others (an entry due by the end of the current move fires in the same move).
class ZovManualClock final : public ZovClock {
public:
    using Handle = uint64_t;

    // Starts at the steady clock's reading, so that times from the two never
    // look far apart, and at the system clock's wall time.
    explicit ZovManualClock(TimePoint start = std::chrono::steady_clock::now());

    TimePoint GetNow() const override;
    WallTimePoint GetWallNow() const override;
    // Sets the wall time the clock stands at, forward or back, without
    // moving its steady time or firing anything; it moves on from there.
    void SetWallNow(WallTimePoint t);

    // fire runs once the clock reaches due (a due time already passed fires
    // at the next move). Returns a handle for Cancel, never 0.
    Handle Schedule(TimePoint due, std::function<void()> fire);
    // Drops a pending entry; false when it already fired, was cancelled or
    // never existed.
    bool Cancel(Handle handle);

    // Fires the earliest entry due at or before limit, the clock standing at
    // its due time (or at the current time, if that is later) while it fires.
    // False when none is due by then.
    bool FireNext(TimePoint limit);
    // Fires, in order, every entry that falls due by now + span, then leaves
    // the clock at now + span.
    void AdvanceBy(Duration span);
    // Moves the clock to t without firing anything; never moves it back.
    void SetNow(TimePoint t);

    std::optional<TimePoint> GetNextDue() const;
    size_t GetPendingCount() const;
    // Blocks (in real time, for at most limit) until at least count entries
    // are pending: for a test whose other thread arms a wait on this clock.
    // True when they are.
    [[nodiscard]] bool WaitForPending(size_t count, std::chrono::milliseconds limit) const;

    // For the code behind a fired entry that hands work to another thread:
    // post(wrapped) queues a wrapper of work there, and this waits until the
    // wrapper has run (also when work threw) or gone() holds (that thread
    // will never run it). On the main thread it runs the main loop
    // meanwhile, so that the other thread may wait for the main thread in
    // turn.
    static void HandOverAndWait(const std::function<void(std::function<void()>)>& post,
                                std::function<void()> work, const std::function<bool()>& gone);

private:
    using Key = std::pair<TimePoint, Handle>;

    mutable std::mutex mLock;
    mutable std::condition_variable mScheduled;
    TimePoint mNow;
    // The wall time is mNow + mWallOffset.
    WallTimePoint::duration mWallOffset;
    Handle mNextHandle = 1;
    std::map<Key, std::function<void()>> mEntries;
    std::map<Handle, TimePoint> mDueOf;
};

inline ZovClock::TimePoint ZovClock::Now()
{
    const ZovManualClock* manual = sManual.load(std::memory_order_acquire);
    return manual ? manual->GetNow() : std::chrono::steady_clock::now();
}

inline ZovClock::WallTimePoint ZovClock::WallNow()
{
    const ZovManualClock* manual = sManual.load(std::memory_order_acquire);
    return manual ? manual->GetWallNow() : std::chrono::system_clock::now();
}
