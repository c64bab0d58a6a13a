// A deadline timer on an I/O context, re-armed after each call.

#include "net/Ntwk_Cancellable.h"

#include "runtime/dispatch/ZovClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>

namespace asio = boost::asio;

using Ntwk_Timer = asio::steady_timer;

namespace {

// The timer with what it repeats: the expiries hold it weakly and share the
// function instead of each carrying a copy.
struct Repeat {
    Repeat(asio::io_context& io, int64_t period, std::function<void()> call)
        : mTimer(io), mPeriodMs(period), mFunction(std::move(call))
    {
    }
    Ntwk_Timer mTimer;
    const int64_t mPeriodMs;
    const std::function<void()> mFunction;
};

} // namespace

// The handle's strong references. Pending expiries hold the Repeat only weakly, so the chain of
// calls ends once these are gone.
struct Ntwk_Cancellable::State {
    std::shared_ptr<Repeat> mRepeat;
    std::shared_ptr<asio::io_context> mIO;
};

namespace {

// Schedules one clock entry, which runs the function on the I/O thread and then schedules its
// successor, so at most one entry per timer is pending.
void ArmManualTimer(ZovManualClock& clock, const std::weak_ptr<Repeat>& weak,
                    const std::weak_ptr<asio::io_context>& weakIO, bool immediate)
{
    const auto repeat = weak.lock();
    if (!repeat)
        return;
    // The clock counts in microseconds: a period of 250 ms is due 250000 after now.
    const auto due =
        clock.GetNow() + (immediate ? std::chrono::microseconds(0)
                                    : std::chrono::microseconds(repeat->mPeriodMs * 1000));
    clock.Schedule(due, [&clock, weak, weakIO] {
        // Returning here schedules no successor, which is how the chain ends after the handle or
        // the context has gone.
        auto io = weakIO.lock();
        if (!io || weak.expired())
            return;
        // A stopped context runs no posted work, so the wait also gets a test for that.
        ZovManualClock::HandOverAndWait(
            [&](std::function<void()> wrapped) { asio::post(*io, std::move(wrapped)); },
            [weak] {
                // Locked again because the handle may go between the post and the call.
                if (const auto repeat = weak.lock())
                    repeat->mFunction();
            },
            [&] { return io->stopped(); });
        ArmManualTimer(clock, weak, weakIO, false);
    });
}

void ArmTimer(const std::weak_ptr<Repeat>& weak, bool immediate)
{
    const auto repeat = weak.lock();
    if (!repeat)
        return;
    // The period counts from this call, which follows the function: a period of 100 ms with a
    // function that takes 30 ms repeats about every 130 ms.
    repeat->mTimer.expires_after(immediate ? std::chrono::microseconds(0)
                                           : std::chrono::microseconds(repeat->mPeriodMs * 1000));
    repeat->mTimer.async_wait([weak](const boost::system::error_code& error) {
        // Cancelling the timer completes the wait with an error, and the chain stops here.
        if (error)
            return;
        if (const auto held = weak.lock())
            held->mFunction();
        // If the function dropped the handle itself, the destructor's posted step still holds the
        // Repeat. One more wait may then be armed here, and that step cancels it.
        ArmTimer(weak, false);
    });
}

} // namespace

Ntwk_Cancellable::Ntwk_Cancellable(std::unique_ptr<State> state) : mState(std::move(state)) {}

Ntwk_Cancellable::~Ntwk_Cancellable()
{
    std::shared_ptr<Repeat> repeat = std::move(mState->mRepeat);
    if (mState->mIO && repeat && mState->mIO->stopped()) {
        // Nothing runs on that context any more.
        repeat->mTimer.cancel();
    } else if (mState->mIO && repeat) {
        // The timer is touched only on its I/O thread: cancel and destroy it
        // there. A call already queued before this step still runs once.
        asio::post(*mState->mIO, [repeat]() mutable {
            repeat->mTimer.cancel();
            repeat.reset();
        });
    }
    mState.reset();
}

std::shared_ptr<Ntwk_Cancellable> Ntwk_Cancellable::Start(std::shared_ptr<asio::io_context> io,
                                                          int64_t periodMs,
                                                          std::function<void()> function,
                                                          bool immediate)
{
    if (!io || !function)
        return nullptr;
    auto state = std::make_unique<State>();
    state->mRepeat = std::make_shared<Repeat>(*io, periodMs, std::move(function));
    state->mIO = io;
    // The choice is made once, so a timer keeps the kind of clock it started with.
    if (ZovManualClock* clock = ZovClock::GetManual())
        ArmManualTimer(*clock, state->mRepeat, io, immediate);
    else
        ArmTimer(state->mRepeat, immediate);
    return std::make_shared<Ntwk_Cancellable>(std::move(state));
}
