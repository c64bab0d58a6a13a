#include "service/commands/Auth_AttachCommands.h"

#include "service/commands/Auth_AccountCommands.h"
#include "service/commands/Auth_ErrorsCommands.h"
#include "service/commands/Auth_FetchURL.h"
#include "service/commands/Auth_SignInCommands.h"
#include "service/core/Auth_Service.h"
#include "tree/ZovSrv_Object.h"

void Auth_AttachAccountCommands(ZovSrv_Object& authFolder)
{
    authFolder.AddCommand(std::make_shared<Auth_SignIn>());
    authFolder.AddCommand(std::make_shared<Auth_SignOut>());
    authFolder.AddCommand(std::make_shared<Auth_CreateAccount>());
    authFolder.AddCommand(std::make_shared<Auth_RecoverPassword>());
    authFolder.AddCommand(std::make_shared<Auth_RegisterRunningApp>());
    authFolder.AddCommand(std::make_shared<Auth_FetchURL>());
}

void Auth_AttachErrorsCommands(ZovSrv_Object& errorsFolder)
{
    errorsFolder.AddCommand(std::make_shared<Auth_SetError>());
    errorsFolder.AddCommand(std::make_shared<Auth_GetError>());
    errorsFolder.AddCommand(std::make_shared<Auth_GetAllErrors>());
}

Auth_ServiceCommandHost::Auth_ServiceCommandHost(std::weak_ptr<Auth_Service> service)
    : mService(std::move(service))
{
}

void Auth_ServiceCommandHost::RegisterRunningApp(const std::string& path, int32_t pid, bool running)
{
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->RegisterRunningApp(path, pid, running);
}

std::shared_ptr<Auth_ErrorsFolderLink> Auth_ServiceCommandHost::GetErrorsFolder()
{
    return mErrors.lock();
}

std::shared_ptr<Auth_PluginErrorTarget> Auth_ServiceCommandHost::GetDiskPlugin(const std::string&)
{
    return nullptr; // no installed plug-in objects are served yet
}

std::shared_ptr<Auth_PluginErrorTarget> Auth_ServiceCommandHost::GetUserPlugin(const std::string&)
{
    return nullptr; // no catalogue plug-in objects are served yet
}

std::shared_ptr<ZovSrv_Object> Auth_ServiceCommandHost::GetCatalogAppsFolder()
{
    return mApps.lock();
}

bool Auth_ServiceCommandHost::IsCloudApp(const ZovSrv_Object& child)
{
    return child.GetType() == "cloud_app";
}
