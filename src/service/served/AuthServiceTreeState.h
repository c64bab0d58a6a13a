#pragma once
// The served tree's share of the service: the root and the folders the
// service keeps weakly once SetRoot has built them. Private to this room.

#include "service/core/Auth_Service.h"

#include <cstdint>
#include <memory>

struct Auth_Service::TreeState {
    std::weak_ptr<ZovSrv_Root> mRoot;
    std::weak_ptr<Auth_SrvAuthFolder> mAuth;
    std::weak_ptr<Auth_SrvVolumeFolder> mVolumes;
    std::weak_ptr<ZovSrv_Folder> mAnalytics;
    std::weak_ptr<Auth_SrvErrors> mErrors;
    std::weak_ptr<Auth_SrvUserDevicesFolder> mDevices;
    std::weak_ptr<Auth_SrvCloudFolder> mCloudPlugins;
    std::weak_ptr<Auth_SrvCloudFolder> mCatalogPlugins;
    std::weak_ptr<Auth_SrvDiskFolder> mDiskPlugins;
    // The applications folders the running applications are published on.
    std::weak_ptr<Auth_SrvCloudAppsFolder> mUserApps;
    std::weak_ptr<Auth_SrvCloudAppsFolder> mCatalogApps;
    // The folder the service hears every property change below.
    std::weak_ptr<Auth_SrvCloudAppsFolder> mListenedApps;
    CliSyncFilter mCliSyncFilter;
    int32_t mRelinkRequests = 0;
};
