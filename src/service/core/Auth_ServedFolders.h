#pragma once
// The served tree's door: its folders, held weakly (each answer is empty once
// the folder has gone), and what the core asks of them. The served room
// implements it (`Auth_ServedTree`) and builds the tree when the core is given
// its root. Main context only.

#include <cstdint>
#include <memory>
#include <string>

class Auth_SrvAuthFolder;
class Auth_SrvCloudApp;
class Auth_SrvCloudAppsFolder;
class Auth_SrvCloudFolder;
class Auth_SrvDiskFolder;
class Auth_SrvErrors;
class Auth_SrvUserDevicesFolder;
class Auth_SrvVolumeFolder;
class ZovSrv_Folder;
class ZovSrv_Root;

class Auth_ServedFolders {
public:
    // Builds every folder below /auth with its commands under the root
    // (nothing when the root has gone) and keeps the ones asked for later.
    virtual void BuildTree(const std::weak_ptr<ZovSrv_Root>& root) = 0;
    virtual std::shared_ptr<ZovSrv_Root> GetRoot() const = 0;
    virtual std::shared_ptr<Auth_SrvAuthFolder> GetAuthFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const = 0;
    virtual std::shared_ptr<ZovSrv_Folder> GetAnalyticsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvUserDevicesFolder> GetUserDevicesFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvCloudFolder> GetCloudPluginsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvCloudFolder> GetCatalogPluginsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvCloudAppsFolder> GetCloudAppsFolder() const = 0;
    virtual std::shared_ptr<Auth_SrvCloudAppsFolder> GetCatalogAppsFolder() const = 0;
    // The applications folders the running applications are published on
    // (tests give their own).
    virtual void SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                                const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps) = 0;
    // The application of that key in the user's or the catalogue's folder.
    virtual std::shared_ptr<Auth_SrvCloudApp> GetCloudApp(const std::string& key) const = 0;
    virtual std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& key) const = 0;

    // Publishes the version on the application of that key in both
    // applications folders; true when either had one.
    virtual bool SetRunningVersion(const std::string& key, const std::string& version) = 0;
    // Recomputes "update_available" of the system software installed with
    // its plug-ins, in both applications folders.
    virtual void CheckKeltoAppUpdate() = 0;
    // Starts the user devices folder's refresh (none when it has gone).
    virtual void SyncUserDevicesFolder(bool force) = 0;
    // Stops hearing the applications folder (at shutdown).
    virtual void DetachTree() = 0;
    // Stand-in of the orchestration's relink of the plug-ins' data folders
    // after the volumes changed: the request is counted.
    virtual void RelinkMissingDataFolder() = 0;
    virtual int32_t GetNumRelinkRequests() const = 0;

protected:
    ~Auth_ServedFolders() = default;
};
