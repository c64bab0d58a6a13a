/*
 * Builds the lists of command offers and connects the commands to the running service. Each list
 * pairs command names with factories; the register functions hand a list to the command table,
 * while the attach functions put the same kind of list on one object. The factories hold the host
 * strongly, but Auth_ServiceCommandHost holds the service weakly and locks it in each method that
 * needs it, so commands do not keep the service alive between calls. Once the service is gone,
 * lookups through it give null or empty values and requests answer false.
 */
#include "service/commands/Auth_AttachCommands.h"

#include "service/commands/Auth_AccountCommands.h"
#include "service/commands/Auth_AppLaunched.h"
#include "service/commands/Auth_AppOnboardingCompleted.h"
#include "service/commands/Auth_Cancel.h"
#include "service/commands/Auth_Delete.h"
#include "service/commands/Auth_Download.h"
#include "service/commands/Auth_DownloadPlugins.h"
#include "service/commands/Auth_ErrorsCommands.h"
#include "service/commands/Auth_FetchURL.h"
#include "service/commands/Auth_GatherPreviousVersions.h"
#include "service/commands/Auth_GetPluginAndDepSDKVersions.h"
#include "service/commands/Auth_Launch.h"
#include "service/commands/Auth_MovePluginData.h"
#include "service/commands/Auth_Pause.h"
#include "service/commands/Auth_ReInstall.h"
#include "service/commands/Auth_RelinkDiskPlugin.h"
#include "service/commands/Auth_SignInCommands.h"
#include "service/commands/Auth_Sync.h"
#include "service/commands/Auth_Terminate.h"
#include "service/commands/Auth_UninstallFormatsForPlugin.h"
#include "service/commands/Auth_Verify.h"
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

using Auth_ServiceCommands::Offer;
using Host = std::shared_ptr<Auth_CommandHost>;

// The list is rebuilt on each call. Every factory in it copies the host pointer, so all commands
// made from these offers share one host.
std::vector<Offer> AccountCommands(const Host& host)
{
    return {
        {"sign_in", Auth_HostedFactory<Auth_SignIn>(host)},
        {"sign_out", Auth_HostedFactory<Auth_SignOut>(host)},
        {"create_account", Auth_HostedFactory<Auth_CreateAccount>(host)},
        {"recover_password", Auth_HostedFactory<Auth_RecoverPassword>(host)},
        {"register_running_app", Auth_HostedFactory<Auth_RegisterRunningApp>(host)},
        {"fetch_url", Auth_HostedFactory<Auth_FetchURL>(host)},
    };
}

std::vector<Offer> ErrorsCommands(const Host& host)
{
    return {
        {"set_error", Auth_HostedFactory<Auth_SetError>(host)},
        {"get_error", Auth_HostedFactory<Auth_GetError>(host)},
        {"get_all_errors", Auth_HostedFactory<Auth_GetAllErrors>(host)},
    };
}

std::vector<Offer> SyncCommands(const Host& host)
{
    return {
        {"sync", Auth_HostedFactory<Auth_Sync>(host)},
    };
}

std::vector<Offer> DownloadCommands(const Host& host)
{
    // A name here repeats the one the command's constructor passes to its base, as "cancel" does
    // in Auth_Cancel; change both together.
    return {
        {"download", Auth_HostedFactory<Auth_Download>(host)},
        {"download_plugins", Auth_HostedFactory<Auth_DownloadPlugins>(host)},
        {"reinstall", Auth_HostedFactory<Auth_ReInstall>(host)},
        {"gather_previous_versions", Auth_HostedFactory<Auth_GatherPreviousVersions>(host)},
        {"cancel", Auth_HostedFactory<Auth_Cancel>(host)},
        {"pause", Auth_HostedFactory<Auth_Pause>(host)},
    };
}

// The commands the catalogue sync hangs on each served item it makes.
std::vector<Offer> ItemCommands(const Host& host)
{
    using Auth_ServiceCommands::MakeCommand;
    // "launch" and "terminate" come from MakeCommand, which is handed no host here; the other
    // offers capture host.
    return {
        {"delete", Auth_HostedFactory<Auth_Delete>(host)},
        {"uninstall_formats_for_plugin", Auth_HostedFactory<Auth_UninstallFormatsForPlugin>(host)},
        {"move_plugin_data", Auth_HostedFactory<Auth_MovePluginData>(host)},
        {"relink_disk_plugin", Auth_HostedFactory<Auth_RelinkDiskPlugin>(host)},
        {"verify", Auth_HostedFactory<Auth_Verify>(host)},
        {"get_plugin_and_dep_sdk_versions",
         Auth_HostedFactory<Auth_GetPluginAndDepSDKVersions>(host)},
        {"launch", &MakeCommand<Auth_Launch>},
        {"terminate", &MakeCommand<Auth_Terminate>},
        {"app_launched", Auth_HostedFactory<Auth_AppLaunched>(host)},
        {"app_onboarding_completed", Auth_HostedFactory<Auth_AppOnboardingCompleted>(host)},
    };
}

} // namespace

// The factories keep their own references to host, so it lives at least as long as the table keeps
// them. The host's reference to the service is weak, so this chain does not keep the service
// alive.
void Auth_RegisterAccountCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::RegisterOffers(AccountCommands(host));
}

void Auth_RegisterErrorsCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::RegisterOffers(ErrorsCommands(host));
}

void Auth_RegisterSyncCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::RegisterOffers(SyncCommands(host));
}

void Auth_RegisterDownloadCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::RegisterOffers(DownloadCommands(host));
}

void Auth_RegisterItemCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::RegisterOffers(ItemCommands(host));
}

// Draws on the same list as Auth_RegisterDownloadCommands, so an offer added to DownloadCommands
// reaches both the table and the objects attached here.
void Auth_AttachDownloadCommands(ZovSrv_Object& object,
                                 const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::AttachOffers(object, DownloadCommands(host));
}

void Auth_AttachAccountCommands(ZovSrv_Object& authFolder,
                                const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::AttachOffers(authFolder, AccountCommands(host));
}

void Auth_AttachErrorsCommands(ZovSrv_Object& errorsFolder,
                               const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::AttachOffers(errorsFolder, ErrorsCommands(host));
}

void Auth_AttachSyncCommands(ZovSrv_Object& folder, const std::shared_ptr<Auth_CommandHost>& host)
{
    Auth_ServiceCommands::AttachOffers(folder, SyncCommands(host));
}

// errors must not be null, as both getters dereference it without a test; GetErrorsFolder makes a
// link only after checking.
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

// The service may already have expired and helperTool may be empty: both are tested at each use,
// not here.
Auth_ServiceCommandHost::Auth_ServiceCommandHost(std::weak_ptr<Auth_Service> service,
                                                 HelperToolSource helperTool)
    : mService(std::move(service)), mHelperTool(std::move(helperTool))
{
}

// Auth_Service itself is the queue door, so the result is a strong reference to the whole service.
// Hold it for the length of a request; storing it would keep the service alive after its owner
// lets go.
std::shared_ptr<Auth_QueueRequests> Auth_ServiceCommandHost::GetQueueRequests()
{
    return mService.lock();
}

std::shared_ptr<HelperToolClient> Auth_ServiceCommandHost::GetHelperToolClient()
{
    // Calling an empty std::function throws std::bad_function_call, hence the test. The source is
    // asked on each call and its client is not cached.
    return mHelperTool ? mHelperTool() : nullptr;
}

std::shared_ptr<Cloud_Service> Auth_ServiceCommandHost::GetAccount()
{
    // The local strong reference keeps the service from being destroyed between the null test and
    // the call; the methods below rely on the same pattern.
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetAccount() : nullptr;
}

// Without a service the record is dropped and the caller gets no sign of it, unlike the methods
// below that answer bool.
void Auth_ServiceCommandHost::RegisterRunningApp(const std::string& path, int32_t pid, bool running)
{
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->RegisterRunningApp(path, pid, running);
}

std::shared_ptr<Auth_ErrorsFolderLink> Auth_ServiceCommandHost::GetErrorsFolder()
{
    // A folder given with SetErrorsFolder wins while it is alive. It is held weakly, so after its
    // destruction the lookup falls back to the service's folder.
    if (std::shared_ptr<Auth_ErrorsFolderLink> given = mErrors.lock())
        return given;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    std::shared_ptr<Auth_SrvErrors> errors = service ? service->GetErrorsFolder() : nullptr;
    // Each call wraps the folder in a new link, so two results for one folder differ as pointers.
    // A held link keeps the folder alive.
    return errors ? std::make_shared<Auth_SrvErrorsLink>(std::move(errors)) : nullptr;
}

namespace {

// A served plug-in object as the error commands see it.
class PluginErrorTarget : public Auth_PluginErrorTarget {
public:
    // plugin must not be null, because SetError dereferences it; the two lookups below wrap only
    // what they found.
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
    // The wrapper shares ownership of the plug-in, so an error can still be set on it after the
    // service has dropped it.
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
    // Same precedence as the errors folder: the given folder while it lives, then the service's.
    // This one is returned as it is, with no wrapper.
    if (std::shared_ptr<ZovSrv_Object> given = mApps.lock())
        return given;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetCatalogAppsFolder() : nullptr;
}

// Goes by the reported type string, not by a cast, so a small test object counts as an application
// if its GetType gives "cloud_app".
bool Auth_ServiceCommandHost::IsCloudApp(const ZovSrv_Object& child)
{
    return child.GetType() == "cloud_app";
}

// Each door shares the service's ownership while it is held.
std::shared_ptr<Auth_CatalogueRequests> Auth_ServiceCommandHost::GetCatalogueRequests()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    // This is shared_ptr's aliasing constructor: the pointer leads to the object
    // CatalogueRequests() refers to, but the reference count is the service's. If the owner
    // releases the service while a command holds this door, the service lives until the door is
    // let go. A plain shared_ptr built from that address would try to delete the object on its
    // own.
    return service ? std::shared_ptr<Auth_CatalogueRequests>(service, &service->CatalogueRequests())
                   : nullptr;
}

std::shared_ptr<Auth_ServedFolders> Auth_ServiceCommandHost::GetServedFolders()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? std::shared_ptr<Auth_ServedFolders>(service, &service->ServedFolders())
                   : nullptr;
}

Auth_Network Auth_ServiceCommandHost::GetWebApi()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    // Handed out by value, not as a door onto the service; with no service the caller gets a
    // default-constructed client instead of a null to test for.
    return service ? service->GetContext().webApi : Auth_Network();
}

std::shared_ptr<Auth_ProductAnalytics> Auth_ServiceCommandHost::GetProductAnalytics()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? std::shared_ptr<Auth_ProductAnalytics>(service, &service->ProductAnalytics())
                   : nullptr;
}

// True means only that a service was there to take the call, not that the pass succeeded. The
// bool-returning requests below follow the same rule.
bool Auth_ServiceCommandHost::SyncDiskPlugins(const std::string& context)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->SyncDiskPlugins(context);
    // Tests the reference already held, so the answer matches whether the call was made; a second
    // lock could give a different result.
    return service != nullptr;
}

bool Auth_ServiceCommandHost::SetNksSupport(bool enabled)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (service)
        service->SetNksSupport(enabled);
    return service != nullptr;
}

// The answer holds for this moment only, since the temporary reference ends with the return. Later
// requests lock again, and their own result still matters.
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
    // completion is moved on only when there is a service. Otherwise it is destroyed without
    // running, so a caller that gets false has to answer its own request.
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

// Gives the served object itself, where GetDiskPlugin and GetUserPlugin give a wrapper that can
// only take an error.
std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_ServiceCommandHost::GetCatalogPlugin(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetCatalogPlugin(id) : nullptr;
}

// An empty list can mean that there is no service or that the service added no paths; HasService
// tells the two apart.
std::vector<std::string> Auth_ServiceCommandHost::GetVolumePaths()
{
    std::vector<std::string> paths;
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->GetVolumePaths(paths, false);
    return paths;
}
