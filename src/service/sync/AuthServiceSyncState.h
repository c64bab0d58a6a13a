#pragma once
// The catalogue sync's share of the service: its state, private to this
// folder.

#include "service/core/Auth_Service.h"
#include "service/sync/Auth_SyncPasses.h"
#include "service/sync/CloudAppSyncState.h"
#include "service/sync/CloudPluginSyncState.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Auth_SrvCloudFolder;

struct Auth_Service::SyncState {
    SyncState();

    std::shared_ptr<Auth_SyncPasses> mPasses;
    // The folders whose "syncing" follows the counts.
    std::weak_ptr<Auth_SrvCloudFolder> mUserPluginsFolder;
    std::weak_ptr<Auth_SrvCloudFolder> mAllPluginsFolder;
    std::weak_ptr<Auth_SrvCloudFolder> mUserAppsFolder;
    std::weak_ptr<Auth_SrvCloudFolder> mAllAppsFolder;
    // The served maps the runs fill.
    std::shared_ptr<Auth_CloudItemsMap> mUserItems = std::make_shared<Auth_CloudItemsMap>();
    std::shared_ptr<Auth_CloudItemsMap> mAllItems = std::make_shared<Auth_CloudItemsMap>();
    std::shared_ptr<Auth_CloudAppsMap> mUserApps = std::make_shared<Auth_CloudAppsMap>();
    std::shared_ptr<Auth_CloudAppsMap> mAllApps = std::make_shared<Auth_CloudAppsMap>();
    std::shared_ptr<Auth_DiskObjectsMap> mDiskObjects = std::make_shared<Auth_DiskObjectsMap>();
    // A sync of a kind runs while its weak reference reaches a state.
    std::weak_ptr<CloudPluginSyncState> mRunningPluginSync;
    std::weak_ptr<CloudAppSyncState> mRunningAppSync;
    // Syncs holding their kind's folders in "syncing"; never below 0.
    int32_t mAppsSyncCount = 0;
    int32_t mPluginsSyncCount = 0;
    // Passes of a multi-pass plug-in sync: how many, and how many are left.
    uint32_t mMultiSyncPassCount = 0;
    uint32_t mMultiSyncPending = 0;
    // An application changed while the user apps folder was syncing.
    std::atomic<bool> mDiskPassWanted{false};
    // Set while the installed-software pass runs: a nested request returns.
    bool mDiskPassRunning = false;
};
