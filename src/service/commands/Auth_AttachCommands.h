#pragma once
// This folder's commands on the served tree: the account, sign-in and fetch
// commands hang on the "auth" folder, the error commands on the errors
// folder, the item commands on the served items the catalogue sync makes
// (Auth_ServiceCommands::Make). The composition root registers their
// factories with the service's command table before the tree is built, each
// making its commands with the host they reach the service through
// (Auth_CommandHost.h); tests may attach them to a folder of their own.
// Auth_ServiceCommandHost is the host over the service core.

#include "service/commands/Auth_CommandHost.h"

#include <functional>
#include <memory>

class Auth_Service;
class Auth_SrvErrors;
class ZovSrv_Object;

// Register the factories with Auth_ServiceCommands, replacing the stand-ins;
// the commands they make reach the service through host.
using Auth_CommandHostPtr = std::shared_ptr<Auth_CommandHost>;
void Auth_RegisterAccountCommands(const Auth_CommandHostPtr& host);
void Auth_RegisterErrorsCommands(const Auth_CommandHostPtr& host);
void Auth_RegisterSyncCommands(const Auth_CommandHostPtr& host);
void Auth_RegisterDownloadCommands(const Auth_CommandHostPtr& host);
// The commands of the served items: "delete", "uninstall_formats_for_plugin",
// "move_plugin_data", "relink_disk_plugin", "verify",
// "get_plugin_and_dep_sdk_versions", "launch", "terminate", "app_launched"
// and "app_onboarding_completed".
void Auth_RegisterItemCommands(const Auth_CommandHostPtr& host);

// "sign_in", "sign_out", "create_account", "recover_password",
// "register_running_app" and "fetch_url".
void Auth_AttachAccountCommands(ZovSrv_Object& authFolder, const Auth_CommandHostPtr& host);
// "set_error", "get_error" and "get_all_errors".
void Auth_AttachErrorsCommands(ZovSrv_Object& errorsFolder, const Auth_CommandHostPtr& host);
// "sync" (one instance; it reads its target when it runs).
void Auth_AttachSyncCommands(ZovSrv_Object& folder, const Auth_CommandHostPtr& host);
// "download", "download_plugins", "reinstall", "gather_previous_versions",
// "cancel" and "pause" (one instance each; each reads its target when it
// runs).
void Auth_AttachDownloadCommands(ZovSrv_Object& object, const Auth_CommandHostPtr& host);

// The service core's errors folder as the error commands read it.
class Auth_SrvErrorsLink : public Auth_ErrorsFolderLink {
public:
    explicit Auth_SrvErrorsLink(std::shared_ptr<Auth_SrvErrors> errors);
    void GetErrorJSON(const std::string& pluginId, ZovJsonDocument& result) override;
    void GetAllErrorsJSON(ZovJsonDocument& result) override;

private:
    std::shared_ptr<Auth_SrvErrors> mErrors;
};

// The host over the service core: running applications go to
// Auth_Service::RegisterRunningApp. The errors folder and the served
// applications folder are the ones of the service's tree once SetRoot has
// built it (none before, none once they are gone), unless given with the
// setters. Installed plug-ins and the catalogue's (never content) take error
// records.
class Auth_ServiceCommandHost : public Auth_CommandHost {
public:
    // Where the helper tool's client comes from (the composition root hands
    // in the process's); none: the commands have no client.
    using HelperToolSource = std::function<std::shared_ptr<HelperToolClient>()>;
    explicit Auth_ServiceCommandHost(std::weak_ptr<Auth_Service> service,
                                     HelperToolSource helperTool = {});

    void RegisterRunningApp(const std::string& path, int32_t pid, bool running) override;
    std::shared_ptr<Auth_ErrorsFolderLink> GetErrorsFolder() override;
    std::shared_ptr<Auth_PluginErrorTarget> GetDiskPlugin(const std::string& id) override;
    std::shared_ptr<Auth_PluginErrorTarget> GetUserPlugin(const std::string& id) override;
    std::shared_ptr<ZovSrv_Object> GetCatalogAppsFolder() override;
    [[nodiscard]] bool IsCloudApp(const ZovSrv_Object& child) override;
    std::shared_ptr<Auth_CatalogueRequests> GetCatalogueRequests() override;
    std::shared_ptr<Auth_ServedFolders> GetServedFolders() override;
    std::shared_ptr<Auth_ProductAnalytics> GetProductAnalytics() override;
    Auth_Network GetWebApi() override;
    bool SyncDiskPlugins(const std::string& context) override;
    bool SetNksSupport(bool enabled) override;
    std::shared_ptr<HelperToolClient> GetHelperToolClient() override;
    // The service's account: its context's, else the process's.
    std::shared_ptr<Cloud_Service> GetAccount() override;
    std::shared_ptr<Auth_QueueRequests> GetQueueRequests() override;
    // The type rules of the version queries live in the rooms above; the
    // composition root hands them in.
    using VersionQueryRule = std::function<VersionQuery(const std::string& type)>;
    void SetVersionQueryRules(VersionQueryRule apps, VersionQueryRule plugins)
    {
        mAppVersionQuery = std::move(apps);
        mPluginVersionQuery = std::move(plugins);
    }
    VersionQuery GetAppVersionQuery(const std::string& type) override
    {
        return mAppVersionQuery ? mAppVersionQuery(type) : VersionQuery{};
    }
    VersionQuery GetPluginVersionQuery(const std::string& type) override
    {
        return mPluginVersionQuery ? mPluginVersionQuery(type) : VersionQuery{};
    }
    [[nodiscard]] bool HasService() override;
    bool RemovePlugin(const std::string& id, bool expandCollection) override;
    bool UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion) override;
    bool UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                    const std::vector<Zov::ESDKType>& formats,
                                    FormatsCompletion completion) override;
    bool MovePluginData(const std::string& id, const std::string& destination,
                        bool wholeCollection) override;
    bool SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths,
                           const std::string& defaultType) override;
    bool AddTestCloudPlugin() override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override;
    std::vector<std::string> GetVolumePaths() override;

    void SetErrorsFolder(std::weak_ptr<Auth_ErrorsFolderLink> errors)
    {
        mErrors = std::move(errors);
    }
    void SetCatalogAppsFolder(std::weak_ptr<ZovSrv_Object> apps) { mApps = std::move(apps); }

private:
    std::weak_ptr<Auth_Service> mService;
    HelperToolSource mHelperTool;
    std::weak_ptr<Auth_ErrorsFolderLink> mErrors;
    std::weak_ptr<ZovSrv_Object> mApps;
    VersionQueryRule mAppVersionQuery;
    VersionQueryRule mPluginVersionQuery;
};
