#pragma once
// The service core's own share of the service: its state, private to this
// folder.

#include "service/core/Auth_Service.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct Auth_Service::CoreState {
    // The rooms that hear the sign-in and the sign-out, in the order added.
    std::vector<Auth_AccountListener*> mAccountListeners;
    // The folders the sign-out empties.
    std::weak_ptr<ZovSrv_Object> mUserCloudPlugins;
    std::weak_ptr<ZovSrv_Object> mUserDevices;
    // The catalogue sync's maps.
    // Set while a download waits for the network.
    std::shared_ptr<ZovConnectionUtils::IReachability> mReachability;
    // Software operations in progress, by item.
    std::map<Auth_SoftwareItemKey, Auth_SoftwareOpKind> mSoftwareOperations;
    // Registered applications by bundle path, in path order.
    std::map<std::filesystem::path, int32_t> mRunningApps;
    uint32_t mRunningAppsTimer = 0;
    int32_t mConnectedClients = 0;
    bool mInitialized = false;
    bool mPeerClients = false;
    // The HTTP client whose time-outs the service hears, and whether the
    // service holds a share of the process's own.
    IHTTP_Client* mHTTPClient = nullptr;
    bool mHoldsCurl = false;
    // The counted shares of the dispatcher and the reachability owner.
    bool mHoldsSingletons = false;
    // Given by SetRoot: the syncs after sign-in and sign-out include plug-ins.
    bool mSyncPlugins = true;
    // The installed-software pass, when the catalogue sync gave one.
    DiskPass mDiskPass;
};
