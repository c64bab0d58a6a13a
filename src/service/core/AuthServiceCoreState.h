#pragma once
// The service core's own share of the service: its state, private to this
// folder.

#include "service/core/Auth_Service.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Auth_Service::CoreState {
    // The served folders the running applications are published on.
    std::weak_ptr<Auth_SrvCloudAppsFolder> mUserApps;
    std::weak_ptr<Auth_SrvCloudAppsFolder> mCatalogApps;
    // Registered applications by bundle path, in path order.
    std::map<std::filesystem::path, int32_t> mRunningApps;
    uint32_t mRunningAppsTimer = 0;
    int32_t mConnectedClients = 0;
    bool mInitialized = false;
    bool mPeerClients = false;
    // Given by SetRoot: the syncs after sign-in and sign-out include plug-ins.
    bool mSyncPlugins = true;
    // Stand-in of the catalogue sync: the requests it was given, in order.
    std::vector<std::string> mSyncRequests;
};
