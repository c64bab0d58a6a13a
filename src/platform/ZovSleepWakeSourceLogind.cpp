/*
 * Subscribes to logind's PrepareForSleep signal and passes its boolean on to a listener. Start
 * puts the listener in a shared State and registers the match on the bus loop. Stop clears the
 * listener first and then lets a loop task drop its reference to the State.
 */
#include "platform/ZovSleepWakeSourceLogind.h"

#include "platform/ZovDBusConnection.h"

#include <systemd/sd-bus.h>

struct ZovSleepWakeSourceLogind::State {
    // Releasing the slot removes the match, so sd-bus no longer holds the State's address as
    // userdata. Unref accepts null, the case when no match was made.
    ~State() { sd_bus_slot_unref(mSlot); }

    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* state = static_cast<State*>(userdata);
        int willSleep = 0;
        if (sd_bus_message_read(message, "b", &willSleep) < 0)
            return 0; // a malformed signal is ignored
        // The copy keeps the callable alive while it runs, even if it calls Stop, which clears
        // mListener.
        const Listener listener = state->mListener;
        if (listener)
            listener(willSleep != 0);
        return 0;
    }

    Listener mListener;
    sd_bus_slot* mSlot = nullptr;
};

ZovSleepWakeSourceLogind::ZovSleepWakeSourceLogind(std::shared_ptr<ZovDBusConnection> bus)
    : mBus(std::move(bus))
{
}

ZovSleepWakeSourceLogind::~ZovSleepWakeSourceLogind()
{
    Stop();
}

void ZovSleepWakeSourceLogind::Start(Listener listener)
{
    Stop();
    auto state = std::make_shared<State>();
    state->mListener = std::move(listener);
    mState = state;
    // The lambda's own reference keeps the slot field and the userdata pointer valid while sd-bus
    // registers them, even if mState has been dropped by then.
    mBus->OnLoop([state](sd_bus* bus) {
        sd_bus_match_signal(bus, &state->mSlot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", &State::OnSignal,
                            state.get());
    });
}

void ZovSleepWakeSourceLogind::Stop()
{
    if (!mState)
        return;
    std::shared_ptr<State> state = std::move(mState);
    state->mListener = nullptr;
    // The match goes on the main thread, where the bus is used.
    mBus->OnLoop([state](sd_bus*) mutable { state.reset(); });
}
