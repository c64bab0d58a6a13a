#pragma once
// What the commands of this folder need of the service and its served tree:
// the running-application records, the errors folder, the plug-in objects
// that take an error record, and the catalogue's applications folder. Each
// command that needs the service is made with the host it goes through
// (Auth_HostedCommand): the composition root hands the service's host to the
// command factories it registers; a command made without one behaves as when
// the service is gone. Tests hand their own, over a small served tree.
//
// Main context only.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_ServiceCommands.h"
#include "tree/ZovSrv_Command.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_CatalogueRequests;
class Auth_Error;
class Auth_ProductAnalytics;
class Auth_ServedFolders;
class Auth_QueueRequests;
class Auth_SrvCloudPluginBase;
class Cloud_Service;
class HelperToolClient;
class ZovSrv_Object;

// The errors folder as the error commands read it.
class Auth_ErrorsFolderLink {
public:
    virtual ~Auth_ErrorsFolderLink() = default;
    // An empty object, or the state of the first error item of that plug-in.
    virtual void GetErrorJSON(const std::string& pluginId, ZovJsonDocument& result) = 0;
    // {"errors": [state, ...]} in the folder's order.
    virtual void GetAllErrorsJSON(ZovJsonDocument& result) = 0;
};

// A served plug-in object that takes an error record.
class Auth_PluginErrorTarget {
public:
    virtual ~Auth_PluginErrorTarget() = default;
    virtual void SetError(const Auth_Error& error) = 0;
};

class Auth_CommandHost {
public:
    virtual ~Auth_CommandHost() = default;

    // Records (running) or forgets the process of an application path.
    virtual void RegisterRunningApp(const std::string& path, int32_t pid, bool running) = 0;
    // The errors folder; none once it is gone.
    virtual std::shared_ptr<Auth_ErrorsFolderLink> GetErrorsFolder() = 0;
    // The installed plug-in of that id (never content); none when not installed.
    virtual std::shared_ptr<Auth_PluginErrorTarget> GetDiskPlugin(const std::string& id) = 0;
    // The plug-in of that id in the signed-in user's catalogue (never content).
    virtual std::shared_ptr<Auth_PluginErrorTarget> GetUserPlugin(const std::string& id) = 0;
    // The served applications folder "all" (/auth/apps/all); none once gone.
    virtual std::shared_ptr<ZovSrv_Object> GetCatalogAppsFolder() = 0;
    // Whether a child of that folder is a served application object.
    [[nodiscard]] virtual bool IsCloudApp(const ZovSrv_Object& child) = 0;
    // The doors of the service's rooms that the sync and application
    // commands go through, each keeping the service while held; none while
    // the process starts or stops.
    virtual std::shared_ptr<Auth_CatalogueRequests> GetCatalogueRequests() { return nullptr; }
    virtual std::shared_ptr<Auth_ServedFolders> GetServedFolders() { return nullptr; }
    virtual std::shared_ptr<Auth_ProductAnalytics> GetProductAnalytics() { return nullptr; }
    // The web API client of the service's context; none (every request
    // fails as without an account service) while there is no service.
    virtual Auth_Network GetWebApi() { return Auth_Network(); }
    // The core's installed-software pass and the download manager's NKS
    // flag; false when there is no service.
    virtual bool SyncDiskPlugins(const std::string& /*context*/) { return false; }
    virtual bool SetNksSupport(bool /*enabled*/) { return false; }
    // The privileged helper tool's client; none when the process has none.
    virtual std::shared_ptr<HelperToolClient> GetHelperToolClient() { return nullptr; }
    // The cloud account service the sign-in and account commands act on;
    // none while the process starts or stops.
    virtual std::shared_ptr<Cloud_Service> GetAccount() { return nullptr; }
    // Where the download and queue commands hand their requests; none while
    // the process starts or stops.
    virtual std::shared_ptr<Auth_QueueRequests> GetQueueRequests() { return nullptr; }
    // How the web API is asked for an item's older versions: the records of
    // this platform only, and (applications) in the developer release phases.
    struct VersionQuery {
        bool platformSpecific = true;
        bool developerPhases = false;
    };
    virtual VersionQuery GetAppVersionQuery(const std::string& /*appType*/) { return {}; }
    virtual VersionQuery GetPluginVersionQuery(const std::string& /*pluginType*/) { return {}; }

    // ---- removals, format wrappers, data folders and maintenance: the
    // service's operations of these names; each answers false (and does
    // nothing, no completion runs) when there is no service.
    using FormatsCompletion =
        std::function<void(const char* errorKey, const ZovJsonDocumentPtr& document)>;
    [[nodiscard]] virtual bool HasService() { return false; }
    virtual bool RemovePlugin(const std::string& /*id*/, bool /*expandCollection*/)
    {
        return false;
    }
    virtual bool UninstallFormats(const std::string& /*id*/,
                                  const std::vector<Zov::ESDKType>& /*formats*/,
                                  FormatsCompletion /*completion*/)
    {
        return false;
    }
    virtual bool UninstallFormatsForPlugins(const std::vector<std::string>& /*ids*/,
                                            const std::vector<Zov::ESDKType>& /*formats*/,
                                            FormatsCompletion /*completion*/)
    {
        return false;
    }
    virtual bool MovePluginData(const std::string& /*id*/, const std::string& /*destination*/,
                                bool /*wholeCollection*/)
    {
        return false;
    }
    virtual bool SendRescanPlugins(const std::vector<std::string>& /*ids*/,
                                   const std::vector<std::string>& /*paths*/,
                                   const std::string& /*defaultType*/)
    {
        return false;
    }
    virtual bool AddTestCloudPlugin() { return false; }
    // The catalogue's plug-in of that id, hidden dependencies too.
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& /*id*/)
    {
        return nullptr;
    }
    // The mount paths of every served volume.
    virtual std::vector<std::string> GetVolumePaths() { return {}; }
};

// A command that reaches the service through the host it was made with.
class Auth_HostedCommand : public ZovSrv_Command {
public:
    Auth_HostedCommand(std::string name, std::shared_ptr<Auth_CommandHost> host)
        : ZovSrv_Command(std::move(name)), mHost(std::move(host))
    {
    }

protected:
    // The host; none when the command was made without one.
    [[nodiscard]] const std::shared_ptr<Auth_CommandHost>& Host() const { return mHost; }
    // The host's queue door. Without a target or a door answers
    // "zov.invalid_type" and gives none.
    std::shared_ptr<Auth_QueueRequests> QueueOrRefuse(const ZovSrv_Object* target,
                                                      const ZovSrv_Completion& completion) const;
    // The host when it has a service and there is a target; else answers
    // "zov.invalid_type" and gives none.
    Auth_CommandHost* ServiceOrRefuse(const ZovSrv_Object* target,
                                      const ZovSrv_Completion& completion) const;
    // The host's account service; none without a host.
    [[nodiscard]] std::shared_ptr<Cloud_Service> Account() const;

private:
    std::shared_ptr<Auth_CommandHost> mHost;
};

// The factory of a hosted command class, each instance made with host.
template <class T>
Auth_ServiceCommands::Factory Auth_HostedFactory(const std::shared_ptr<Auth_CommandHost>& host)
{
    return [host]() -> std::shared_ptr<ZovSrv_Command> { return std::make_shared<T>(host); };
}
