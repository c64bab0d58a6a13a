/*
 * Delivers simulated sleep and wake events to started sources through file-wide sets guarded by
 * one mutex. Start puts the listener in a shared holder and registers it, Emit posts one block per
 * registered holder to the main run loop, and Stop drops the holder's owners, so an event still
 * queued finds nothing to call.
 */
#include "platform/testing/ZovSleepWakeSourceFake.h"

#include "platform/ZovRunLoop.h"

#include <mutex>
#include <set>

namespace {

std::mutex sMutex;
std::set<ZovSleepWakeSourceFake*> sStarted;
std::set<std::shared_ptr<ZovSleepWakeSource::Listener>> sListeners;
int sCreated = 0;

} // namespace

void ZovSleepWakeSourceFake::Install()
{
    {
        std::lock_guard lock(sMutex);
        sCreated = 0;
    }
    ZovSleepWakeSource::SetFactory([]() -> std::unique_ptr<ZovSleepWakeSource> {
        std::lock_guard lock(sMutex);
        ++sCreated;
        return std::make_unique<ZovSleepWakeSourceFake>();
    });
}

void ZovSleepWakeSourceFake::Uninstall()
{
    ZovSleepWakeSource::SetFactory(nullptr);
}

void ZovSleepWakeSourceFake::Emit(bool willSleep)
{
    std::lock_guard lock(sMutex);
    for (const auto& listener : sListeners) {
        std::weak_ptr<Listener> weak = listener;
        ZovRunLoop::GetMain().PerformBlock([weak, willSleep] {
            if (const auto fn = weak.lock(); fn && *fn)
                (*fn)(willSleep);
        });
    }
}

int ZovSleepWakeSourceFake::StartedCount()
{
    std::lock_guard lock(sMutex);
    return static_cast<int>(sStarted.size());
}

int ZovSleepWakeSourceFake::CreatedCount()
{
    std::lock_guard lock(sMutex);
    return sCreated;
}

ZovSleepWakeSourceFake::~ZovSleepWakeSourceFake()
{
    Stop();
}

void ZovSleepWakeSourceFake::Start(Listener listener)
{
    // Restarting replaces the old listener. This has to come before the lock, since Stop takes the
    // same non-recursive mutex.
    Stop();
    std::lock_guard lock(sMutex);
    mListener = std::make_shared<Listener>(std::move(listener));
    sListeners.insert(mListener);
    sStarted.insert(this);
}

void ZovSleepWakeSourceFake::Stop()
{
    std::lock_guard lock(sMutex);
    // Both owners, the set and mListener, must let go for the weak pointers in queued blocks to
    // expire.
    if (mListener)
        sListeners.erase(mListener);
    mListener.reset();
    sStarted.erase(this);
}
