#pragma once
// The served tree: builds every folder below /auth with its commands when the
// core is given the root, keeps weak references to the folders asked for
// later, and opens the served room's doors over them (`Auth_ServedFolders`,
// and `Auth_PluginErrorSink` over the catalogue's installed items). Takes the
// service (the core, below it) in its constructor; the catalogue's maps are
// read through the catalogue sync's door. Main context only.

#include "service/core/Auth_PluginErrorSink.h"
#include "service/core/Auth_ServedFolders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Auth_Service;

class Auth_ServedTree final : public Auth_ServedFolders, public Auth_PluginErrorSink {
public:
    // Makes the tree's room and links the applications' account consent to
    // the service while the room stands.
    static std::shared_ptr<Auth_ServedTree> Open(Auth_Service& service);
    explicit Auth_ServedTree(Auth_Service& service);

    // Auth_ServedFolders
    void BuildTree(const std::weak_ptr<ZovSrv_Root>& root) override;
    std::shared_ptr<ZovSrv_Root> GetRoot() const override;
    std::shared_ptr<Auth_SrvAuthFolder> GetAuthFolder() const override;
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override;
    std::shared_ptr<ZovSrv_Folder> GetAnalyticsFolder() const override;
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override;
    std::shared_ptr<Auth_SrvUserDevicesFolder> GetUserDevicesFolder() const override;
    std::shared_ptr<Auth_SrvCloudFolder> GetCloudPluginsFolder() const override;
    std::shared_ptr<Auth_SrvCloudFolder> GetCatalogPluginsFolder() const override;
    std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const override;
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCloudAppsFolder() const override;
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCatalogAppsFolder() const override;
    void SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                        const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps) override;
    std::shared_ptr<Auth_SrvCloudApp> GetCloudApp(const std::string& key) const override;
    std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& key) const override;
    bool SetRunningVersion(const std::string& key, const std::string& version) override;
    void CheckKeltoAppUpdate() override;
    void SyncUserDevicesFolder(bool force) override;
    void DetachTree() override;
    void RelinkMissingDataFolder() override;
    int32_t GetNumRelinkRequests() const override;

    // Auth_PluginErrorSink
    void PropagateSubPluginError(const std::string& pluginID, const std::string& code) override;
    void PropagateErrorCodeToParents(const std::string& pluginID) override;
    void GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const override;
    void SyncDiskPlugins(const std::string& context) override;

private:
    Auth_Service& mService;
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
    int32_t mRelinkRequests = 0;
};
