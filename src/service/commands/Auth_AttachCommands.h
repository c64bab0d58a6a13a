#pragma once
// Where the tree's builder attaches this folder's commands: the account,
// sign-in and fetch commands to the "auth" folder, the error commands to the
// errors folder. The host the commands reach the service through is
// installed with Auth_SetCommandHost (Auth_CommandHost.h);
// Auth_ServiceCommandHost is the one over the service core.

#include "service/commands/Auth_CommandHost.h"

#include <memory>

class Auth_Service;
class ZovSrv_Object;

// "sign_in", "sign_out", "create_account", "recover_password",
// "register_running_app" and "fetch_url".
void Auth_AttachAccountCommands(ZovSrv_Object& authFolder);
// "set_error", "get_error" and "get_all_errors".
void Auth_AttachErrorsCommands(ZovSrv_Object& errorsFolder);

// The host over the service core: running applications go to
// Auth_Service::RegisterRunningApp. The errors folder, the plug-in objects
// and the served applications folder are given by the tree's builder as it
// makes them (none until then).
class Auth_ServiceCommandHost : public Auth_CommandHost {
public:
    explicit Auth_ServiceCommandHost(std::weak_ptr<Auth_Service> service);

    void RegisterRunningApp(const std::string& path, int32_t pid, bool running) override;
    std::shared_ptr<Auth_ErrorsFolderLink> GetErrorsFolder() override;
    std::shared_ptr<Auth_PluginErrorTarget> GetDiskPlugin(const std::string& id) override;
    std::shared_ptr<Auth_PluginErrorTarget> GetUserPlugin(const std::string& id) override;
    std::shared_ptr<ZovSrv_Object> GetCatalogAppsFolder() override;
    [[nodiscard]] bool IsCloudApp(const ZovSrv_Object& child) override;

    void SetErrorsFolder(std::weak_ptr<Auth_ErrorsFolderLink> errors)
    {
        mErrors = std::move(errors);
    }
    void SetCatalogAppsFolder(std::weak_ptr<ZovSrv_Object> apps) { mApps = std::move(apps); }

private:
    std::weak_ptr<Auth_Service> mService;
    std::weak_ptr<Auth_ErrorsFolderLink> mErrors;
    std::weak_ptr<ZovSrv_Object> mApps;
};
