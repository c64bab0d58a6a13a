/*
 * Finishes both cloud passes by posting their hand-back to the main loop without fetching
 * anything, and forwards the disk pass and the aggressive-update question to the service host.
 */
#include "service/sync/Auth_SyncPasses.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/doors/Auth_DiskPassHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/sync/Auth_SyncUtils.h"

void Auth_EmptySyncPasses::SyncCloudPlugins(const CloudPluginSyncStatePtr& state)
{
    // The captured pointer keeps the state alive until the posted hand-back runs.
    ZovPostToMain(state->mDispatch, [state] { Auth_SyncUtils::HandBackCloudPlugins(state); });
}

void Auth_EmptySyncPasses::SyncCloudApps(const CloudAppSyncStatePtr& state)
{
    ZovPostToMain(state->mDispatch, [state] { Auth_SyncUtils::HandBackCloudApps(state); });
}

void Auth_EmptySyncPasses::SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context)
{
    service.SyncDiskPlugins(context);
}

bool Auth_EmptySyncPasses::IsAggressiveUpdateNeeded(Auth_DiskPassHost& service)
{
    const std::shared_ptr<Auth_SrvCloudApp> app = service.GetVadazidApp();
    // No app object reads as no update needed.
    return app && app->IsAggressiveUpdateNeeded();
}
