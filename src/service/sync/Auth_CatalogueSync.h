#pragma once
// The catalogue sync room: the orchestration of the sync requests (which
// syncs run, a request joining a running sync of its kind, the "syncing"
// state of the cloud folders, the aggressive-update block, multi-pass plug-in
// syncs and the call-backs), the served maps the passes fill and the
// installed-copy queries. It is the catalogue doors the rooms below use, and
// hears the core's sign-out to empty its own maps. The service makes it and
// owns it; main context only.

#include "service/core/Auth_AccountEvents.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_CatalogueRequests.h"
#include "service/sync/Auth_SyncPasses.h"
#include "service/sync/CloudAppSyncState.h"
#include "service/sync/CloudPluginSyncState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Auth_ServedFolders;
class Auth_Service;
class Auth_SrvCloudFolder;
class ZovDispatch;

class Auth_CatalogueSync final : public Auth_CatalogueRequests,
                                 public Auth_CatalogueQueries,
                                 public Auth_AccountListener {
public:
    // The service is the core below (its passes and the sync states name
    // it); the folders are the served tree's door.
    Auth_CatalogueSync(Auth_Service& service, Auth_ServedFolders& folders);
    ~Auth_CatalogueSync() override;
    Auth_CatalogueSync(const Auth_CatalogueSync&) = delete;
    Auth_CatalogueSync& operator=(const Auth_CatalogueSync&) = delete;

    // ---- Auth_CatalogueRequests
    void SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                            bool plugins) override;
    void SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                     bool releaseWhenDone) override;
    void SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                        bool releaseWhenDone) override;
    void SyncCloudApps(const std::string& context, SyncCompletion completion, bool force) override;
    void SyncCloudPlugins(const std::string& context, SyncCompletion completion,
                          bool force) override;
    void StartMultiSyncAllPlugins(const std::string& context) override;
    void ContinueMultiSyncAllPlugins(const std::string& context) override;
    void ChangeSyncCount(bool apps, bool plugins, bool raise) override;
    void AddTestCloudPlugin() override;
    void InstalledOrRunningAppChanged() override;
    void RescanDiskComponent(const std::string& id) override;
    void SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allApps) override;
    void SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes) override;

    // ---- Auth_CatalogueQueries
    std::shared_ptr<Auth_SrvDiskPlugin> GetDiskPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) override;
    void IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                 int32_t cloudBuild, const std::string& cloudPlatform,
                                 bool& flag) override;
    void IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                  int32_t cloudBuild, bool& flag) override;
    const std::shared_ptr<Auth_CloudItemsMap>& GetUserItems() override { return mUserItems; }
    const std::shared_ptr<Auth_CloudItemsMap>& GetAllItems() override { return mAllItems; }
    const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() override { return mUserApps; }
    const std::shared_ptr<Auth_CloudAppsMap>& GetAllApps() override { return mAllApps; }
    const std::shared_ptr<Auth_DiskObjectsMap>& GetDiskObjects() override { return mDiskObjects; }
    [[nodiscard]] bool IsAggressiveUpdateNeeded() override;
    Auth_SyncPasses& GetSyncPasses() override { return *mPasses; }
    [[nodiscard]] int32_t GetSyncCount(bool apps) override;
    [[nodiscard]] uint32_t GetMultiSyncPendingCount() override { return mMultiSyncPending; }
    [[nodiscard]] bool IsDiskPassWanted() override { return mDiskPassWanted.load(); }

    // ---- Auth_AccountListener: the maps emptied on a sign-out, and the
    // applications folders shown what is left (the catalogue's applications,
    // without the account's data).
    void AccountSignedOut() override;

    // The installed-software pass: a nested request returns while one runs;
    // it takes the wish an application change left.
    bool IsDiskPassRunning() const { return mDiskPassRunning; }
    void SetDiskPassRunning(bool running) { mDiskPassRunning = running; }
    bool TakeDiskPassWanted() { return mDiskPassWanted.exchange(false); }

private:
    // Starts one plug-in sync for SyncAllPlugins; false when the aggressive
    // update rule refused it (the completion was called, no count raised).
    bool StartPluginSync(const std::string& context, SyncCompletion completion, bool force,
                         bool releaseWhenDone);
    // The call-backs run while the service lives (and so this room, its own).
    std::weak_ptr<Auth_Service> WeakService() const;
    std::weak_ptr<ZovDispatch> WeakDispatch() const;

    Auth_Service& mService;
    Auth_ServedFolders& mFolders;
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
    // Set while the installed-software pass runs.
    bool mDiskPassRunning = false;
};
