#pragma once
// The service's passes: the cloud plug-in pass over the web API (or the
// public catalogue files while nobody is signed in), the cloud app pass (the
// same two ways) and
// the service's installed-software pass. Main context only.

#include "service/sync/Auth_SyncPasses.h"

class Auth_CatalogueSyncPasses : public Auth_SyncPasses {
public:
    void SyncCloudPlugins(const CloudPluginSyncStatePtr& state) override;
    void SyncCloudApps(const CloudAppSyncStatePtr& state) override;
    void SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context) override;
    [[nodiscard]] bool IsAggressiveUpdateNeeded(Auth_DiskPassHost& service) override;
};
