#include "platform/ZovWorkspace.h"

#include "platform/ZovPlatformDefaults.h"

#include <mutex>

namespace {

std::mutex sSharedMutex;
std::shared_ptr<ZovWorkspace> sShared;

} // namespace

std::shared_ptr<ZovWorkspace> ZovWorkspace::Shared()
{
    std::lock_guard lock(sSharedMutex);
    if (!sShared)
        sShared = ZovPlatformDefaults::MakeWorkspace();
    return sShared;
}

void ZovWorkspace::SetShared(std::shared_ptr<ZovWorkspace> workspace)
{
    std::lock_guard lock(sSharedMutex);
    sShared = std::move(workspace);
}
