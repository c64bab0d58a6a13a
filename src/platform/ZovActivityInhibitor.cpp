/*
 * Holds the one process-wide inhibitor behind a mutex: Shared builds it on first use, and after
 * SetShared stores null the next Shared call builds a new one.
 */
#include "platform/ZovActivityInhibitor.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sSharedMutex;
std::shared_ptr<ZovActivityInhibitor> sShared;

} // namespace

std::shared_ptr<ZovActivityInhibitor> ZovActivityInhibitor::Shared()
{
    std::lock_guard lock(sSharedMutex);
    if (!sShared)
        sShared = ZovPlatformDefaults::MakeActivityInhibitor();
    return sShared;
}

void ZovActivityInhibitor::SetShared(std::shared_ptr<ZovActivityInhibitor> inhibitor)
{
    std::lock_guard lock(sSharedMutex);
    sShared = std::move(inhibitor);
}
