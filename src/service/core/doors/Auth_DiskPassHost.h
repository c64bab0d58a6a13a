#pragma once
// Auth_DiskPassHost: what the installed-software pass (the catalogue sync
// room's Auth_ServiceUtils::SyncDiskPlugins, with its record updaters) and
// the sync passes' seam ask of the service: the catalogue sync whose maps the
// pass fills, the installed items' folder and the helper tool's client they
// are handed, the running applications whose bundles hold system plug-ins,
// the error sink of the objects it makes, and the pass itself as the service
// runs it. The service implements it. Main context only.

#include "service/core/Auth_CatalogueQueries.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class Auth_CatalogueSync;
class Auth_DiskPassHost;
class Auth_PluginErrorSink;
class Auth_SrvDiskFolder;
class HelperToolClientBase;
struct Auth_ServiceContext;

// The installed-software pass the service runs for SyncDiskPlugins.
using Auth_DiskPass = std::function<void(Auth_DiskPassHost& host, const std::string& context)>;

class Auth_DiskPassHost {
public:
    virtual const Auth_ServiceContext& GetContext() const = 0;
    virtual Auth_CatalogueSync& Sync() = 0;
    virtual const std::shared_ptr<Auth_CloudItemsMap>& GetUserItems() = 0;
    virtual const std::shared_ptr<Auth_CloudItemsMap>& GetAllItems() = 0;
    virtual const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() = 0;
    virtual const std::shared_ptr<Auth_DiskObjectsMap>& GetDiskObjects() = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const = 0;
    virtual std::shared_ptr<HelperToolClientBase> GetHelperTool() const = 0;
    // The running applications' paths and process ids.
    virtual std::map<std::string, int32_t> GetRunningApps() const = 0;
    virtual std::weak_ptr<Auth_PluginErrorSink> WeakPluginErrorSink() const = 0;
    // Re-reads whether the DSP platform's application has an update.
    virtual void CheckKeltoAppUpdate() = 0;
    // The desktop application's served object; none before the app pass.
    virtual std::shared_ptr<Auth_SrvCloudApp> GetVadazidApp() const = 0;

    // Runs the pass given to SetDiskPass.
    virtual void SyncDiskPlugins(const std::string& context) = 0;
    virtual void SetDiskPass(Auth_DiskPass pass) = 0;

protected:
    ~Auth_DiskPassHost() = default;
};
