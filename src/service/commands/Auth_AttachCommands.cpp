#include "service/commands/Auth_AttachCommands.h"

#include "service/commands/Auth_AccountCommands.h"
#include "service/commands/Auth_Cancel.h"
#include "service/commands/Auth_Download.h"
#include "service/commands/Auth_DownloadPlugins.h"
#include "service/commands/Auth_ErrorsCommands.h"
#include "service/commands/Auth_FetchURL.h"
#include "service/commands/Auth_GatherPreviousVersions.h"
#include "service/commands/Auth_Pause.h"
#include "service/commands/Auth_ReInstall.h"
#include "service/commands/Auth_SignInCommands.h"
#include "service/commands/Auth_Sync.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvErrors.h"
#include "tree/ZovSrv_Object.h"

#include <utility>
#include <vector>

namespace {

using Auth_ServiceCommands::MakeCommand;
using Auth_ServiceCommands::Offer;

const std::vector<Offer>& AccountCommands()
{
    static const std::vector<Offer> sCommands = {
        {"sign_in", &MakeCommand<Auth_SignIn>},
        {"sign_out", &MakeCommand<Auth_SignOut>},
        {"create_account", &MakeCommand<Auth_CreateAccount>},
        {"recover_password", &MakeCommand<Auth_RecoverPassword>},
        {"register_running_app", &MakeCommand<Auth_RegisterRunningApp>},
        {"fetch_url", &MakeCommand<Auth_FetchURL>},
    };
    return sCommands;
}

const std::vector<Offer>& ErrorsCommands()
{
    static const std::vector<Offer> sCommands = {
        {"set_error", &MakeCommand<Auth_SetError>},
        {"get_error", &MakeCommand<Auth_GetError>},
        {"get_all_errors", &MakeCommand<Auth_GetAllErrors>},
    };
    return sCommands;
}

const std::vector<Offer>& SyncCommands()
{
    static const std::vector<Offer> sCommands = {
        {"sync", &MakeCommand<Auth_Sync>},
    };
    return sCommands;
}

const std::vector<Offer>& DownloadCommands()
{
    static const std::vector<Offer> sCommands = {
        {"download", &MakeCommand<Auth_Download>},
        {"download_plugins", &MakeCommand<Auth_DownloadPlugins>},
        {"reinstall", &MakeCommand<Auth_ReInstall>},
        {"gather_previous_versions", &MakeCommand<Auth_GatherPreviousVersions>},
        {"cancel", &MakeCommand<Auth_Cancel>},
        {"pause", &MakeCommand<Auth_Pause>},
    };
    return sCommands;
}

} // namespace

void Auth_RegisterAccountCommands()
{
    Auth_ServiceCommands::RegisterOffers(AccountCommands());
}

void Auth_RegisterErrorsCommands()
{
    Auth_ServiceCommands::RegisterOffers(ErrorsCommands());
}

void Auth_RegisterSyncCommands()
{
    Auth_ServiceCommands::RegisterOffers(SyncCommands());
}

void Auth_RegisterDownloadCommands()
{
    Auth_ServiceCommands::RegisterOffers(DownloadCommands());
}

void Auth_AttachDownloadCommands(ZovSrv_Object& object)
{
    Auth_ServiceCommands::AttachOffers(object, DownloadCommands());
}

void Auth_AttachAccountCommands(ZovSrv_Object& authFolder)
{
    Auth_ServiceCommands::AttachOffers(authFolder, AccountCommands());
}

void Auth_AttachErrorsCommands(ZovSrv_Object& errorsFolder)
{
    Auth_ServiceCommands::AttachOffers(errorsFolder, ErrorsCommands());
}

void Auth_AttachSyncCommands(ZovSrv_Object& folder)
{
    Auth_ServiceCommands::AttachOffers(folder, SyncCommands());
}

Auth_SrvErrorsLink::Auth_SrvErrorsLink(std::shared_ptr<Auth_SrvErrors> errors)
    : mErrors(std::move(errors))
{
}

void Auth_SrvErrorsLink::GetErrorJSON(const std::string& pluginId, ZovJsonDocument& result)
{
    mErrors->GetErrorJSON(pluginId, result);
}

void Auth_SrvErrorsLink::GetAllErrorsJSON(ZovJsonDocument& result)
{
    mErrors->GetAllErrorsJSON(result);
}

Auth_ServiceCommandHost::Auth_ServiceCommandHost(std::weak_ptr<Auth_Service> service,
                                                 HelperToolSource helperTool)
    : mService(std::move(service)), mHelperTool(std::move(helperTool))
{
}

std::shared_ptr<Auth_QueueRequests> Auth_ServiceCommandHost::GetQueueRequests()
{
    return mService.lock();
}

std::shared_ptr<HelperToolClient> Auth_ServiceCommandHost::GetHelperToolClient()
{
    return mHelperTool ? mHelperTool() : nullptr;
}

std::shared_ptr<Cloud_Service> Auth_ServiceCommandHost::GetAccount()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetAccount() : nullptr;
}

void Auth_ServiceCommandHost::RegisterRunningApp(const std::string& path, int32_t pid, bool running)
{
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->RegisterRunningApp(path, pid, running);
}

std::shared_ptr<Auth_ErrorsFolderLink> Auth_ServiceCommandHost::GetErrorsFolder()
{
    if (std::shared_ptr<Auth_ErrorsFolderLink> given = mErrors.lock())
        return given;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    std::shared_ptr<Auth_SrvErrors> errors = service ? service->GetErrorsFolder() : nullptr;
    return errors ? std::make_shared<Auth_SrvErrorsLink>(std::move(errors)) : nullptr;
}

namespace {

// A served plug-in object as the error commands see it.
class PluginErrorTarget : public Auth_PluginErrorTarget {
public:
    explicit PluginErrorTarget(std::shared_ptr<Auth_SrvPluginBase> plugin)
        : mPlugin(std::move(plugin))
    {
    }
    void SetError(const Auth_Error& error) override { mPlugin->SetError(error); }

private:
    std::shared_ptr<Auth_SrvPluginBase> mPlugin;
};

} // namespace

std::shared_ptr<Auth_PluginErrorTarget>
Auth_ServiceCommandHost::GetDiskPlugin(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    std::shared_ptr<Auth_SrvDiskPlugin> plugin =
        service ? service->CatalogueQueries().GetDiskPlugin(id) : nullptr;
    return plugin ? std::make_shared<PluginErrorTarget>(std::move(plugin)) : nullptr;
}

std::shared_ptr<Auth_PluginErrorTarget>
Auth_ServiceCommandHost::GetUserPlugin(const std::string& id)
{
    // The service's lookup: the user's plug-in, else the catalogue's, never
    // content.
    const std::shared_ptr<Auth_Service> service = mService.lock();
    std::shared_ptr<Auth_SrvCloudPluginBase> plugin = service ? service->GetPlugin(id) : nullptr;
    return plugin ? std::make_shared<PluginErrorTarget>(std::move(plugin)) : nullptr;
}

std::shared_ptr<ZovSrv_Object> Auth_ServiceCommandHost::GetCatalogAppsFolder()
{
    if (std::shared_ptr<ZovSrv_Object> given = mApps.lock())
        return given;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetCatalogAppsFolder() : nullptr;
}

bool Auth_ServiceCommandHost::IsCloudApp(const ZovSrv_Object& child)
{
    return child.GetType() == "cloud_app";
}

// Each door shares the service's ownership while it is held.
std::shared_ptr<Auth_CatalogueRequests> Auth_ServiceCommandHost::GetCatalogueRequests()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? std::shared_ptr<Auth_CatalogueRequests>(service, &service->CatalogueRequests())
                   : nullptr;
}

std::shared_ptr<Auth_ServedFolders> Auth_ServiceCommandHost::GetServedFolders()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? std::shared_ptr<Auth_ServedFolders>(service, &service->ServedFolders())
                   : nullptr;
}

std::shared_ptr<Auth_ProductAnalytics> Auth_ServiceCommandHost::GetProductAnalytics()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? std::shared_ptr<Auth_ProductAnalytics>(service, &service->ProductAnalytics())
                   : nullptr;
}

bool Auth_ServiceCommandHost::SyncDiskPlugins(const std::string& context)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->SyncDiskPlugins(context);
    return service != nullptr;
}

bool Auth_ServiceCommandHost::SetNksSupport(bool enabled)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->SetNksSupport(enabled);
    return service != nullptr;
}

bool Auth_ServiceCommandHost::HasService()
{
    return mService.lock() != nullptr;
}

bool Auth_ServiceCommandHost::RemovePlugin(const std::string& id, bool expandCollection)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->RemovePlugin(id, expandCollection, {});
    return service != nullptr;
}

bool Auth_ServiceCommandHost::UninstallFormats(const std::string& id,
                                               const std::vector<Zov::ESDKType>& formats,
                                               FormatsCompletion completion)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->UninstallFormats(id, formats, std::move(completion));
    return service != nullptr;
}

bool Auth_ServiceCommandHost::UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                                         const std::vector<Zov::ESDKType>& formats,
                                                         FormatsCompletion completion)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->UninstallFormatsForPlugins(ids, formats, std::move(completion));
    return service != nullptr;
}

bool Auth_ServiceCommandHost::MovePluginData(const std::string& id, const std::string& destination,
                                             bool wholeCollection)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->MovePluginData(id, destination, wholeCollection);
    return service != nullptr;
}

bool Auth_ServiceCommandHost::SendRescanPlugins(const std::vector<std::string>& ids,
                                                const std::vector<std::string>& paths,
                                                const std::string& defaultType)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->SendRescanPlugins(ids, paths, defaultType);
    return service != nullptr;
}

bool Auth_ServiceCommandHost::AddTestCloudPlugin()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->AddTestCloudPlugin();
    return service != nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_ServiceCommandHost::GetCatalogPlugin(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetCatalogPlugin(id) : nullptr;
}

std::vector<std::string> Auth_ServiceCommandHost::GetVolumePaths()
{
    std::vector<std::string> paths;
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->GetVolumePaths(paths, false);
    return paths;
}
