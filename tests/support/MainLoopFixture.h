#pragma once
// A test fixture that makes the test's thread the main thread of a running
// dispatcher: SetUp takes a dispatcher reference (which records this thread
// as the main thread and starts context 0), TearDown gives it back and runs
// what is still queued on the main loop, so that nothing queued by one test
// runs in the next. The main loop only runs inside RunMainUntil/RunMainFor.
//
// In manual time (VirtualTimeFixture) a manual clock is the process's clock
// for the test: time stands still, the dispatcher's delayed posts and timers,
// connection timers, progress and estimate timers wait on that clock, and
// AdvanceBy moves it, running in order what falls due. Real sockets,
// processes and files still need the real-time waits (RunMainUntil).
//
// Header-only, so that only the suites that use it link the runtime layer.

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zovtest {

class MainLoopFixture : public ::testing::Test {
protected:
    enum class Time { eReal, eManual };

    explicit MainLoopFixture(Time time = Time::eReal) : mTime(time) {}

    void SetUp() override
    {
        if (mTime == Time::eManual) {
            mClock = std::make_unique<ZovManualClock>();
            ZovClock::Install(mClock.get());
        }
        mDispatch = ZovDispatch::CreateInstance();
    }

    void TearDown() override
    {
        if (mDispatch) {
            ZovDispatch::DeleteInstance();
            mDispatch.reset();
        }
        DrainMainLoop();
        if (mClock) {
            ZovClock::Install(nullptr);
            // Kept until the next test ends: a thread of the test that is
            // not the dispatcher's may still be reading it.
            RetiredClock() = std::move(mClock);
        }
    }

    // Manual time: moves the clock forward by span and runs, in order, what
    // falls due by then, with the clock standing at each one's due time;
    // before each of them and at the end the main loop runs what is ready,
    // so that work posted at one moment runs before a later moment comes.
    void AdvanceBy(ZovClock::Duration span)
    {
        const auto target = GetClock().GetNow() + span;
        DrainMainLoop();
        while (GetClock().FireNext(target))
            DrainMainLoop();
        GetClock().SetNow(target);
        DrainMainLoop();
    }

    // Manual time: moves the clock from one due entry to the next (as
    // AdvanceBy) until done() holds, checking after each; gives up when
    // nothing more is due within limit of clock time. While nothing is due,
    // work of other threads (removals and copies of real files on the
    // low-priority context) may still post to the main loop: it is waited
    // for in real time, up to realLimit each time. Returns done().
    bool AdvanceUntil(const std::function<bool()>& done,
                      ZovClock::Duration limit = std::chrono::hours(1),
                      std::chrono::milliseconds realLimit = std::chrono::seconds(5))
    {
        const auto end = GetClock().GetNow() + limit;
        DrainMainLoop();
        while (!done()) {
            const auto next = GetClock().GetNextDue();
            if (!next || *next > end) {
                const auto dueNow = [&] {
                    const auto due = GetClock().GetNextDue();
                    return done() || (due && *due <= end);
                };
                if (!RunMainUntil(dueNow, realLimit))
                    return done();
                continue;
            }
            AdvanceBy(std::max(*next - GetClock().GetNow(), ZovClock::Duration::zero()));
        }
        return true;
    }

    // Manual time: the same, but the main loop is not run, as while the main
    // thread is busy; expiries handed to it wait in its queue. (An expiry of
    // another context does run the main loop while it waits for that
    // context's thread, which may be waiting for the main thread in turn.)
    void AdvanceWithMainLoopBusy(ZovClock::Duration span) { GetClock().AdvanceBy(span); }

    // The clock to hand what the test makes: the manual clock in manual
    // time, the process's clock in real time (and before SetUp).
    const ZovClock& FixtureClock() const
    {
        return mClock ? static_cast<const ZovClock&>(*mClock) : ZovClock::Process();
    }

    ZovManualClock& GetClock()
    {
        if (!mClock)
            throw std::logic_error("the fixture runs in real time");
        return *mClock;
    }

    // Runs the main loop until done() holds, checking after every function the
    // loop runs; gives up after a generous limit. Returns done().
    static bool RunMainUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return done();
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        }
        return true;
    }

    // Runs the main loop for about the given time.
    static void RunMainFor(std::chrono::milliseconds span)
    {
        const auto deadline = std::chrono::steady_clock::now() + span;
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now())
            ZovRunLoop::GetMain().RunInMode(
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - now), false);
    }

    // Runs what is ready on the main loop now, without waiting.
    static void DrainMainLoop()
    {
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), false);
    }

    std::shared_ptr<ZovDispatch> mDispatch;

private:
    static std::unique_ptr<ZovManualClock>& RetiredClock()
    {
        static std::unique_ptr<ZovManualClock> sRetired;
        return sRetired;
    }

    const Time mTime;
    std::unique_ptr<ZovManualClock> mClock;
};

// The fixture in manual time: the default for new tests of timed behaviour.
class VirtualTimeFixture : public MainLoopFixture {
protected:
    VirtualTimeFixture() : MainLoopFixture(Time::eManual) {}
};

} // namespace zovtest
