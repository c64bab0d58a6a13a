/*
 * Keeps one process-wide terminal behind a mutex, made by the platform defaults on the first
 * Shared call and again on the next one after SetShared(null).
 */
#include "platform/ZovTerminal.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sSharedMutex;
std::shared_ptr<ZovTerminal> sShared;

} // namespace

std::shared_ptr<ZovTerminal> ZovTerminal::Shared()
{
    std::lock_guard lock(sSharedMutex);
    if (!sShared)
        sShared = ZovPlatformDefaults::MakeTerminal();
    return sShared;
}

void ZovTerminal::SetShared(std::shared_ptr<ZovTerminal> terminal)
{
    std::lock_guard lock(sSharedMutex);
    sShared = std::move(terminal);
}
