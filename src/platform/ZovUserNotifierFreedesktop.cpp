/*
 * Sends notifications over D-Bus and calls the activation handler when one of them is clicked. Bus
 * work is passed to the connection's OnLoop, and what the callbacks need lives in a separate State
 * object. Show posts a Notify call, its reply adds the new id to State, and a later ActionInvoked
 * signal counts only if its id is there. A mutex guards the handler and the ids.
 */
#include "platform/ZovUserNotifierFreedesktop.h"

#include "platform/ZovDBusConnection.h"

#include <systemd/sd-bus.h>

#include <mutex>
#include <set>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

} // namespace

struct ZovUserNotifierFreedesktop::State {
    // Dropping the slot ends the signal match, which holds a bare pointer to this State.
    ~State() { sd_bus_slot_unref(mActionSlot); }

    static int OnAction(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* state = static_cast<State*>(userdata);
        uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "us", &id, &action) < 0)
            return 0;
        // Copied under the lock and called after it is released, so a handler that calls
        // SetActivationHandler does not deadlock.
        Activation handler;
        {
            std::lock_guard lock(state->mMutex);
            if (!state->mShown.count(id))
                return 0; // another program's notification
            handler = state->mHandler;
        }
        if (handler)
            handler();
        return 0;
    }

    // The reply of Notify: the id the service gave the notification.
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* weak = static_cast<std::weak_ptr<State>*>(userdata);
        const std::shared_ptr<State> state = weak->lock();
        uint32_t id = 0;
        if (state && !sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "u", &id) >= 0) {
            std::lock_guard lock(state->mMutex);
            state->mShown.insert(id);
        }
        return 0;
    }

    static void FreeReplyContext(void* userdata)
    {
        delete static_cast<std::weak_ptr<State>*>(userdata);
    }

    std::mutex mMutex;
    Activation mHandler;
    std::set<uint32_t> mShown;
    sd_bus_slot* mActionSlot = nullptr;
};

std::shared_ptr<ZovUserNotifierFreedesktop>
ZovUserNotifierFreedesktop::Create(std::shared_ptr<ZovDBusConnection> bus)
{
    auto notifier =
        std::shared_ptr<ZovUserNotifierFreedesktop>(new ZovUserNotifierFreedesktop(std::move(bus)));
    std::shared_ptr<State> state = notifier->mState;
    // The job holds its own reference, so the State outlives the registration even if the notifier
    // is dropped before the job runs.
    notifier->mBus->OnLoop([state](sd_bus* b) {
        sd_bus_match_signal(b, &state->mActionSlot, kService, kPath, kInterface, "ActionInvoked",
                            &State::OnAction, state.get());
    });
    return notifier;
}

ZovUserNotifierFreedesktop::ZovUserNotifierFreedesktop(std::shared_ptr<ZovDBusConnection> bus)
    : mBus(std::move(bus)), mState(std::make_shared<State>())
{
}

ZovUserNotifierFreedesktop::~ZovUserNotifierFreedesktop()
{
    {
        // A click handled before the job below runs then finds no handler.
        std::lock_guard lock(mState->mMutex);
        mState->mHandler = nullptr;
    }
    mBus->OnLoop([state = std::move(mState)](sd_bus*) mutable { state.reset(); });
}

void ZovUserNotifierFreedesktop::Show(const std::string& title, const std::string& text)
{
    // Weak, so neither a waiting job nor an unanswered call keeps the State alive once the
    // notifier is gone.
    std::weak_ptr<State> weak = mState;
    mBus->OnLoop([weak, title, text](sd_bus* bus) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "Notify") < 0)
            return;
        // The appends must follow Notify's signature, susssasa{sv}i: 0 asks for a new notification
        // instead of replacing one, the two action strings form one key and label pair, and -1
        // leaves the expiry to the service.
        const bool built = sd_bus_message_append(call, "susss", kAppName, 0u, "", title.c_str(),
                                                 text.c_str()) >= 0 &&
                           sd_bus_message_append(call, "as", 2, "default", "Open") >= 0 &&
                           sd_bus_message_append(call, "a{sv}", 1, "sound-name", "s",
                                                 "message-new-instant") >= 0 &&
                           sd_bus_message_append(call, "i", -1) >= 0;
        if (built) {
            // Freed exactly once: by the slot's destroy callback when the call was queued, or by
            // the else branch when it was not.
            auto* context = new std::weak_ptr<State>(weak);
            sd_bus_slot* slot = nullptr;
            if (sd_bus_call_async(bus, &slot, call, &State::OnReply, context, 0) >= 0) {
                sd_bus_slot_set_destroy_callback(slot, &State::FreeReplyContext);
                // The bus owns the slot from here; ours goes.
                sd_bus_slot_set_floating(slot, 1);
                sd_bus_slot_unref(slot);
            } else {
                delete context;
            }
        }
        sd_bus_message_unref(call);
    });
}

void ZovUserNotifierFreedesktop::SetActivationHandler(Activation handler)
{
    std::lock_guard lock(mState->mMutex);
    mState->mHandler = std::move(handler);
}
