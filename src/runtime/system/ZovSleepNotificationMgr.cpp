/*
 * Keeps one shared set of sleep and wake listeners and one system observer for them. The first
 * AddListener creates and starts the observer, whose callback goes through Deliver, and the
 * removal that leaves no listeners stops it. One mutex guards all the shared state.
 */
#include "runtime/system/ZovSleepNotificationMgr.h"

#include "platform/ZovSleepWakeSource.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct SleepState {
    std::mutex mMutex;
    std::map<int64_t, ZovSleepNotificationMgr::Listener> mListeners;
    int64_t mNextID = 0;
    std::unique_ptr<ZovSleepWakeSource> mObserver;
};

SleepState& State()
{
    static SleepState* state = new SleepState; // outlives every static listener
    return *state;
}

} // namespace

int64_t ZovSleepNotificationMgr::AddListener(Listener listener)
{
    SleepState& s = State();
    std::lock_guard lock(s.mMutex);
    if (!s.mObserver) {
        s.mObserver = ZovSleepWakeSource::Create();
        s.mObserver->Start([](bool willSleep) { Deliver(willSleep ? eWillSleep : eDidWake); });
    }
    const int64_t id = s.mNextID++;
    s.mListeners[id] = std::move(listener);
    return id;
}

void ZovSleepNotificationMgr::RemoveListener(int64_t id)
{
    SleepState& s = State();
    std::unique_ptr<ZovSleepWakeSource> observer;
    {
        std::lock_guard lock(s.mMutex);
        s.mListeners.erase(id);
        if (!s.mListeners.empty())
            return;
        // Only moved out here and stopped once the lock is released, because the observer's
        // callback takes the same lock in Deliver.
        observer = std::move(s.mObserver);
        s.mNextID = 0;
    }
    if (observer)
        observer->Stop();
}

void ZovSleepNotificationMgr::Deliver(EEvent event)
{
    SleepState& s = State();
    // Works on copies, so changes to the map during the calls cannot disturb this loop.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(s.mMutex);
        for (const auto& [id, listener] : s.mListeners)
            listeners.push_back(listener);
    }
    for (const Listener& listener : listeners)
        if (listener)
            listener(event);
}
