/*
 * Answers the application objects' install and uninstall requests by passing them on to the
 * installer, the orchestration helpers and the service. The service is held weakly and locked
 * afresh in each call that needs it, so a call keeps it alive only while it runs. When the lock
 * fails, queries give empty lists and plug-in removals complete with false. The running checks,
 * the mixer helper's shutdown, the receipt uninstall and the helper tool do not go through the
 * service at all.
 */
#include "app/AuthApp_AppInstallPeers.h"

#include "cloud/IHTTP_Client.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_Uninstall.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/sync/Auth_SyncUtils.h"

#include <utility>

namespace {

// An application installer as the application object drives it.
class InstallRun final : public Auth_AppInstallRun {
public:
    // The installer must not be null, since the forwarding methods use it unchecked; MakeInstaller
    // tests it before wrapping.
    explicit InstallRun(std::shared_ptr<Auth_AppInstaller> installer)
        : mInstaller(std::move(installer))
    {
    }
    void AddListener(Auth_AppInstallListener* listener) override
    {
        mInstaller->AddListener(listener);
    }
    void RemoveListener(Auth_AppInstallListener* listener) override
    {
        mInstaller->RemoveListener(listener);
    }
    void SetReceiptFolderName(const std::string& name) override
    {
        mInstaller->SetReceiptFolderName(name);
    }
    void Start() override { mInstaller->Start(); }
    void Cancel() override { mInstaller->Cancel(); }
    const char* GetError() const override { return mInstaller->GetError(); }
    bool IsCancelled() const override { return mInstaller->IsCancelled(); }
    // Answered by the installer's IsArchive(), not by the customLocation value of the request.
    bool IsCustomLocation() const override { return mInstaller->IsArchive(); }
    std::string GetAppID() const override { return mInstaller->GetAppID(); }
    std::string GetInstallPath() const override { return mInstaller->GetInstallPath(); }
    std::string GetPackagePath() const override { return mInstaller->GetPackagePath(); }
    Zov::ERebootStatus GetRebootStatus() const override { return mInstaller->GetRebootStatus(); }

private:
    // Shared ownership keeps the installer alive for as long as the run object exists.
    std::shared_ptr<Auth_AppInstaller> mInstaller;
};

} // namespace

AuthApp_AppInstallPeers::AuthApp_AppInstallPeers(std::weak_ptr<Auth_Service> service,
                                                 std::weak_ptr<IHTTP_Client> http)
    : mService(std::move(service)), mHTTP(std::move(http))
{
}

std::shared_ptr<Auth_AppInstallRun>
AuthApp_AppInstallPeers::MakeInstaller(const InstallerRequest& request)
{
    ZovJsonDocument none;
    // Missing metadata becomes an empty document. The HTTP client and the dispatcher are resolved
    // at this moment, and either may be empty if its owner has gone; the installer is still asked
    // for.
    std::shared_ptr<Auth_AppInstaller> installer = Auth_AppInstaller::Create(
        request.kind, request.url, request.installPath, request.name, request.displayName,
        request.version, request.customLocation, request.archiveFormat, request.logSeverity,
        request.appMeta ? *request.appMeta : none, request.type,
        {.http = mHTTP.lock(), .helper = HelperTool(), .dispatch = Dispatch()});
    // A null installer stays a null run, so the caller must test the result before adding
    // listeners or starting it.
    return installer ? std::make_shared<InstallRun>(std::move(installer)) : nullptr;
}

int32_t AuthApp_AppInstallPeers::GetAppInstallKind(int32_t appKind, const ZovJsonValue& appMeta)
{
    return Auth_OrchestrationUtils::GetAppInstallKind(appKind, appMeta);
}

bool AuthApp_AppInstallPeers::IsAppRunningByName(const std::string& name)
{
    return Auth_OrchestrationUtils::IsAppRunningByName(name);
}

bool AuthApp_AppInstallPeers::IsMixerConsoleAppRunning()
{
    return Auth_OrchestrationUtils::IsMixerConsoleAppRunning();
}

bool AuthApp_AppInstallPeers::ShutdownMixerHelper()
{
    return Auth_SyncUtils::ShutdownMixerHelper();
}

// Looks the id up in the user's apps first and then in all apps. An id present in both maps gives
// two entries, the user's one first, and duplicates are not removed: id 7 in both gives two
// pointers, in one map gives one.
std::vector<std::shared_ptr<Auth_SrvCloudApp>> AuthApp_AppInstallPeers::AppsWithID(int64_t id)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> apps;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (!service)
        return apps;
    Auth_CatalogueQueries& catalogue = service->CatalogueQueries();
    for (const auto* map : {&catalogue.GetUserApps(), &catalogue.GetAllApps()}) {
        // The catalogue hands out pointers to its maps, and a map may not be there yet; an empty
        // pointer counts as no match.
        if (!*map)
            continue;
        const auto found = (*map)->find(id);
        if (found != (*map)->end() && found->second)
            apps.push_back(found->second);
    }
    return apps;
}

// Tells only whether the service exists now. RemovePlugin locks it again and can still complete
// with false.
bool AuthApp_AppInstallPeers::CanRemovePlugins()
{
    return !mService.expired();
}

std::vector<std::string> AuthApp_AppInstallPeers::InstalledKelto2PluginIds()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    std::vector<std::string> ids;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    if (!service)
        return ids;
    const auto& disk = service->CatalogueQueries().GetDiskObjects();
    if (!disk)
        return ids;
    // The ids are the map's keys. Entries without an object are skipped, as their type cannot be
    // read.
    for (const auto& [id, object] : *disk)
        if (object && Auth_SyncUtils::IsKelto2Type(object->GetPluginType()))
            ids.push_back(id);
    return ids;
}

std::vector<std::string> AuthApp_AppInstallPeers::Kelto2ReceiptOnlyPluginIds()
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetKelto2ReceiptOnlyPluginIds() : std::vector<std::string>();
}

// With no service the completion runs with false inside this call, before it returns, so callers
// must be ready for that.
void AuthApp_AppInstallPeers::RemovePlugin(const std::string& id, RemoveCompletion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->RemovePlugin(id, false, std::move(completion));
    else
        completion(false);
}

// Same rule as RemovePlugin: without a service, false is reported before the call returns.
void AuthApp_AppInstallPeers::RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion)
{
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->RemoveKelto2Plugin(id, std::move(completion));
    else
        completion(false);
}

// Does not ask for the service, so it goes ahead with the helper tool even after the service has
// gone.
void AuthApp_AppInstallPeers::UninstallFromReceipt(const std::string& receiptPath,
                                                   const std::string& name,
                                                   UninstallCompletion completion,
                                                   std::shared_ptr<Zov::ERebootStatus> rebootStatus)
{
    Auth_Uninstall::UninstallFromReceipt(HelperTool(), receiptPath, name, std::move(completion),
                                         std::move(rebootStatus));
}

// The service is locked only while its context is read. The result does not keep the dispatcher
// alive, so whoever uses it must lock it and handle an empty pointer.
std::weak_ptr<ZovDispatch> AuthApp_AppInstallPeers::Dispatch() const
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetContext().dispatch.WeakFromThis() : std::weak_ptr<ZovDispatch>();
}

std::shared_ptr<HelperToolClientBase> AuthApp_AppInstallPeers::HelperTool()
{
    return HelperToolClient::Instance();
}
