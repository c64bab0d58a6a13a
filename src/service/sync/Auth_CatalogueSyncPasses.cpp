/*
 * Each override hands its call on unchanged: the two cloud passes to Auth_SyncUtils, the disk pass
 * to the service itself, and no state is kept here. The aggressive-update query instead reads the
 * desktop app object, and answers false while there is none.
 */
#include "service/sync/Auth_CatalogueSyncPasses.h"

#include "service/core/doors/Auth_DiskPassHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/sync/Auth_SyncUtils.h"

void Auth_CatalogueSyncPasses::SyncCloudPlugins(const CloudPluginSyncStatePtr& state)
{
    Auth_SyncUtils::RunCloudPluginSync(state);
}

void Auth_CatalogueSyncPasses::SyncCloudApps(const CloudAppSyncStatePtr& state)
{
    Auth_SyncUtils::RunCloudAppSync(state);
}

void Auth_CatalogueSyncPasses::SyncDiskPlugins(Auth_DiskPassHost& service,
                                               const std::string& context)
{
    service.SyncDiskPlugins(context);
}

bool Auth_CatalogueSyncPasses::IsAggressiveUpdateNeeded(Auth_DiskPassHost& service)
{
    // The desktop app's flag, as the last app pass found it.
    const std::shared_ptr<Auth_SrvCloudApp> app = service.GetVadazidApp();
    return app && app->IsAggressiveUpdateNeeded();
}
