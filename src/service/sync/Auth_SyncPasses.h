#pragma once
// The passes the sync orchestration starts: the cloud plug-in pass, the
// cloud app pass and the installed-software pass, behind one seam. Each
// cloud pass runs its state to the end and finishes through the hand-back
// (Auth_SyncUtils::HandBackCloudPlugins, HandBackCloudApps), which calls the
// requesters back. Tests give recording passes. Main context only.

#include "service/sync/CloudAppSyncState.h"
#include "service/sync/CloudPluginSyncState.h"

#include <string>

class Auth_DiskPassHost;

class Auth_SyncPasses {
public:
    virtual ~Auth_SyncPasses() = default;
    virtual void SyncCloudPlugins(const CloudPluginSyncStatePtr& state) = 0;
    virtual void SyncCloudApps(const CloudAppSyncStatePtr& state) = 0;
    virtual void SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context) = 0;
    // Whether the desktop app is in aggressive update mode.
    [[nodiscard]] virtual bool IsAggressiveUpdateNeeded(Auth_DiskPassHost& service) = 0;
};

// Until the catalogue passes exist: each cloud pass finishes on a later turn
// of the main loop with nothing learnt; the installed pass is the service's.
class Auth_EmptySyncPasses : public Auth_SyncPasses {
public:
    void SyncCloudPlugins(const CloudPluginSyncStatePtr& state) override;
    void SyncCloudApps(const CloudAppSyncStatePtr& state) override;
    void SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context) override;
    [[nodiscard]] bool IsAggressiveUpdateNeeded(Auth_DiskPassHost& service) override;
};
