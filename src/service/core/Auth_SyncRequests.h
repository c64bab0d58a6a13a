#pragma once
// The core's sync requests: each is told with its context text to the
// context's `Auth_SyncRequestObserver` (tests), then handed to the catalogue
// sync's door; the installed plug-ins' scan runs the pass the catalogue sync
// gave (without one the request is only told). Holds the command line's sync
// filter the start-up sync and the cloud syncs read. Main context only.

#include "service/core/Auth_Service.h"

#include <functional>
#include <string>

class Auth_SyncRequests {
public:
    explicit Auth_SyncRequests(Auth_Service& service);

    void SyncDiskPlugins(const std::string& context);
    void SetDiskPass(Auth_Service::DiskPass pass);
    void SyncAppsPlugins(const std::string& context, bool force, bool apps, bool plugins);
    void SyncAllApps(const std::string& context, bool force, bool standalone);
    void SyncAllPlugins(const std::string& context, bool force, bool standalone);
    // The user devices folder's refresh, forced, told with the syncs.
    void SyncUserDevices();

    void SetCliSyncFilter(const Auth_Service::CliSyncFilter& filter) { mCliSyncFilter = filter; }
    const Auth_Service::CliSyncFilter& GetCliSyncFilter() const { return mCliSyncFilter; }

private:
    // Tells the context's sync-request observer, when there is one, the text.
    void Tell(const std::function<std::string()>& text) const;

    Auth_Service& mService;
    Auth_Service::DiskPass mDiskPass;
    Auth_Service::CliSyncFilter mCliSyncFilter;
};
