#pragma once
// Tells registered listeners when the machine is about to sleep (eWillSleep)
// and when it has woken up (eDidWake), on the main thread. The system is
// watched only while at least one listener is registered.
//
//     const int64_t id = ZovSleepNotificationMgr::AddListener(&OnSleepOrWake);
//     ...
//     ZovSleepNotificationMgr::RemoveListener(id);
//
// Add and remove from any thread. Listeners run without the lock held, so a
// listener may add or remove listeners, itself too; one removed during a
// delivery still receives that delivery.

#include <cstdint>
#include <functional>

class ZovSleepNotificationMgr {
public:
    enum EEvent : int32_t {
        eWillSleep = 0,
        eDidWake = 1,
    };
    using Listener = std::function<void(EEvent)>;

    // The id of the new listener; ids start at 0 (callers keep -1 for none)
    // and start again at 0 once every listener was removed.
    static int64_t AddListener(Listener listener);
    // Removes the listener with that id, if any; with none left the system
    // is no longer watched.
    static void RemoveListener(int64_t id);

    // Delivers an event to every listener, in ascending id order.
    static void Deliver(EEvent event);
};
