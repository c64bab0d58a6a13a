#include "service/sync/Auth_CatalogueSyncPasses.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_Service.h"
#include "service/sync/Auth_Utils.h"

void Auth_CatalogueSyncPasses::SyncCloudPlugins(const CloudPluginSyncStatePtr& state)
{
    Auth_Utils::RunCloudPluginSync(state);
}

void Auth_CatalogueSyncPasses::SyncCloudApps(const CloudAppSyncStatePtr& state)
{
    Auth_Utils::RunCloudAppSync(state);
}

void Auth_CatalogueSyncPasses::SyncDiskPlugins(Auth_Service& service, const std::string& context)
{
    service.SyncDiskPlugins(context);
}

bool Auth_CatalogueSyncPasses::IsAggressiveUpdateNeeded(Auth_Service&)
{
    return false;
}
