/*
 * Creates reachability targets through a replaceable factory guarded by a mutex, with the Linux
 * implementation as the fallback.
 */
#include "platform/ZovReachabilityTarget.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sMutex;
ZovReachabilityTarget::Factory sFactory;

} // namespace

std::shared_ptr<ZovReachabilityTarget> ZovReachabilityTarget::Create(const std::string& host,
                                                                     Resolver resolver)
{
    Factory factory;
    {
        // The factory is copied under the lock and called after it is released, so it may itself
        // call SetFactory without deadlock.
        std::lock_guard lock(sMutex);
        factory = sFactory;
    }
    if (factory)
        return factory(host, std::move(resolver));
    return ZovPlatformDefaults::MakeReachabilityTarget(host, std::move(resolver));
}

void ZovReachabilityTarget::SetFactory(Factory factory)
{
    std::lock_guard lock(sMutex);
    sFactory = std::move(factory);
}
