/*
 * Picks a sleep and wake source in order: the installed factory, the platform default, then a
 * source whose Start drops the listener.
 */
#include "platform/ZovSleepWakeSource.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sMutex;
ZovSleepWakeSource::Factory sFactory;

class SilentSleepWakeSource : public ZovSleepWakeSource {
public:
    void Start(Listener) override {}
    void Stop() override {}
};

} // namespace

std::unique_ptr<ZovSleepWakeSource> ZovSleepWakeSource::Create()
{
    // The factory is copied under the lock and called after it is released, so a factory that
    // calls SetFactory does not deadlock on sMutex.
    Factory factory;
    {
        std::lock_guard lock(sMutex);
        factory = sFactory;
    }
    if (factory)
        return factory();
    if (auto source = ZovPlatformDefaults::MakeSleepWakeSource())
        return source;
    return CreateSilent();
}

void ZovSleepWakeSource::SetFactory(Factory factory)
{
    std::lock_guard lock(sMutex);
    sFactory = std::move(factory);
}

std::unique_ptr<ZovSleepWakeSource> ZovSleepWakeSource::CreateSilent()
{
    return std::make_unique<SilentSleepWakeSource>();
}
