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

struct Ntwk_Cancellable::State {
    std::shared_ptr<Ntwk_Timer> mTimer;
    std::shared_ptr<asio::io_context> mIO;
};

namespace {

void ArmManualTimer(ZovManualClock& clock, const std::weak_ptr<Ntwk_Timer>& weak,
                    const std::weak_ptr<asio::io_context>& weakIO, int64_t periodMs,
                    const std::function<void()>& function, bool immediate)
{
    const auto due = clock.GetNow() + (immediate ? std::chrono::microseconds(0)
                                                 : std::chrono::microseconds(periodMs * 1000));
    clock.Schedule(due, [&clock, weak, weakIO, periodMs, function] {
        auto io = weakIO.lock();
        if (!io || weak.expired())
            return;
        ZovManualClock::HandOverAndWait(
            [&](std::function<void()> wrapped) { asio::post(*io, std::move(wrapped)); },
            [weak, function] {
                if (weak.lock())
                    function();
            },
            [&] { return io->stopped(); });
        if (!weak.expired())
            ArmManualTimer(clock, weak, weakIO, periodMs, function, false);
    });
}

void ArmTimer(const std::weak_ptr<Ntwk_Timer>& weak, int64_t periodMs,
              const std::function<void()>& function, bool immediate)
{
    auto timer = weak.lock();
    if (!timer)
        return;
    timer->expires_after(immediate ? std::chrono::microseconds(0)
                                   : std::chrono::microseconds(periodMs * 1000));
    timer->async_wait([weak, periodMs, function](const boost::system::error_code& error) {
        if (error)
            return;
        if (!weak.lock())
            return;
        function();
        ArmTimer(weak, periodMs, function, false);
    });
}

} // namespace

Ntwk_Cancellable::Ntwk_Cancellable(std::unique_ptr<State> state) : mState(std::move(state)) {}

Ntwk_Cancellable::~Ntwk_Cancellable()
{
    std::shared_ptr<Ntwk_Timer> timer = std::move(mState->mTimer);
    if (mState->mIO && timer && mState->mIO->stopped()) {
        // Nothing runs on that context any more.
        timer->cancel();
    } else if (mState->mIO && timer) {
        // The timer is touched only on its I/O thread: cancel and destroy it
        // there. A call already queued before this step still runs once.
        asio::post(*mState->mIO, [timer]() mutable {
            timer->cancel();
            timer.reset();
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
    state->mTimer = std::make_shared<Ntwk_Timer>(*io);
    state->mIO = io;
    if (ZovManualClock* clock = ZovClock::GetManual())
        ArmManualTimer(*clock, state->mTimer, io, periodMs, function, immediate);
    else
        ArmTimer(state->mTimer, periodMs, function, immediate);
    return std::make_shared<Ntwk_Cancellable>(std::move(state));
}
