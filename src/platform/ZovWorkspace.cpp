/*
 * Keeps the process's shared workspace behind a mutex, made from the platform defaults when none
 * is held, and supplies the general lookup of several bundle identifiers.
 */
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

std::map<std::string, std::vector<ZovRunningApp>>
ZovWorkspace::RunningApplicationsOf(const std::set<std::string>& bundleIds)
{
    // Asks once per identifier, so the answers may come from different moments; a workspace that
    // can read the process list once should override this.
    std::map<std::string, std::vector<ZovRunningApp>> running;
    for (const std::string& id : bundleIds)
        if (std::vector<ZovRunningApp> apps = RunningApplications(id); !apps.empty())
            running.emplace(id, std::move(apps));
    return running;
}

void ZovWorkspace::SetShared(std::shared_ptr<ZovWorkspace> workspace)
{
    std::lock_guard lock(sSharedMutex);
    sShared = std::move(workspace);
}
