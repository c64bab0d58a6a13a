#pragma once
// The served tree's door: its folders, held weakly (each answer is empty once
// the folder has gone), and what the core asks of them. The served room
// implements it once it has built the tree. Main context only.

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

class Auth_ServedFolders {
public:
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

    // Publishes the version on the application of that key in both
    // applications folders; true when either had one.
    virtual bool SetRunningVersion(const std::string& key, const std::string& version) = 0;
    // Starts the user devices folder's refresh (none when it has gone).
    virtual void SyncUserDevicesFolder(bool force) = 0;
    // Stops hearing the applications folder (at shutdown).
    virtual void DetachTree() = 0;

protected:
    ~Auth_ServedFolders() = default;
};
