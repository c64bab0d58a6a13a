/*
 * Builds the service core with its collaborators, starts it and takes it down again. Initialize
 * gathers the dispatcher, root, daemon and HTTP client into a context, makes the core from it,
 * wires in the sync passes, notifier, installer and install records, and only then starts the
 * core. SetRoot passes the root on to the running core, and Shutdown stops the core before giving
 * the HTTP client back. The mode flags have to be set before Initialize, which reads them once.
 */
#include "app/standins/Auth_ServiceSingleton.h"

#include "app/AuthApp_Trace.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Utils.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_PendingReboots.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/served/Auth_AppInstallRecords.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_DiskScan.h"

#include <stdexcept>

namespace {

// The DSP software's version as its installer recorded it, and the reboots
// still pending from the current boot (the orchestration's file).
class InstallRecords : public Auth_AppInstallRecords {
public:
    std::string ReadSoftwareVersion() override { return Auth_Utils::ReadSoftwareVersionXml(); }
    std::string RestorePendingReboot(const std::string& item, std::string& session) override
    {
        // Cleared first, so the caller's old text cannot pass for a session when Restore writes
        // none.
        session.clear();
        return mReboots.Restore(item, &session);
    }
    void RecordPendingReboot(const std::string& item, const std::string& status) override
    {
        mReboots.Record(item, status);
    }
    std::string GetBootSessionID() override { return mReboots.GetBootSessionID(); }

private:
    Auth_PendingReboots mReboots;
};

// The orchestration room's notifier, reading item types through the
// catalogue sync's maps. The download manager holds no DSP-platform work yet.
std::shared_ptr<Auth_HostNotifier> MakeHostNotifier(const std::weak_ptr<Auth_Service>& weak)
{
    Auth_HostNotifier::Links links;
    // The first hit decides the type: disk objects, then the service's plug-ins, then user items,
    // then all items. An id found nowhere, or a service already gone, gives nullopt. The capture
    // is weak because the service itself is handed this notifier; a strong one could keep the
    // service alive through its own member.
    links.mItemType = [weak](const std::string& id) -> std::optional<std::string> {
        const std::shared_ptr<Auth_Service> service = weak.lock();
        if (!service)
            return std::nullopt;
        const auto& disk = service->GetDiskObjects();
        // An entry holding a null object counts as not found, and the search goes on.
        if (disk)
            if (const auto found = disk->find(id); found != disk->end() && found->second)
                return found->second->GetPluginType();
        if (const auto plugin = service->GetPlugin(id))
            return plugin->GetPluginType();
        // Loops over pointers to the two holders, so neither is copied; an empty holder is
        // skipped.
        for (const auto* items : {&service->GetUserItems(), &service->GetAllItems()})
            if (*items)
                if (const auto found = (*items)->find(id);
                    found != (*items)->end() && found->second)
                    return found->second->GetPluginType();
        return std::nullopt;
    };
    return std::make_shared<Auth_HostNotifier>(std::move(links));
}

} // namespace

Auth_ServiceSingleton::Auth_ServiceSingleton() = default;
Auth_ServiceSingleton::~Auth_ServiceSingleton() = default;

void Auth_ServiceSingleton::Initialize()
{
    // The standard-port flag affects only this trace line here, while the CLI flag is also handed
    // to the core below.
    AuthApp_Trace::Add(std::string("Auth_Service created") + (sCliMode ? " (CLI mode)" : "") +
                       (sStandardPort ? " (standard port)" : ""));
    const auto dispatch = ZovDispatch::Instance();
    const auto root = Auth_Root::Instance();
    const auto daemon = ZovDaemon::sCurrent;
    // The context below dereferences all three. Throwing here happens before the core is made, so
    // a later SetRoot or Shutdown finds none and skips it.
    if (!dispatch || !root || !daemon)
        throw std::logic_error("Auth_Service needs the dispatcher, the root and the daemon");
    // Passed on before the core is constructed, so the mode is already known to its constructor.
    Auth_Service::SetCliMode(sCliMode);
    // The service's share of the process's HTTP client (the account service
    // made it), and the account as that service knows it.
    if (Cloud_Curl::Instance())
        mHTTPClient = Cloud_Curl::CreateInstance();
    // The core gets the HTTP client as a raw pointer, null when there is no Cloud_Curl instance.
    // mHTTPClient holds the reference and has to outlast the core.
    Auth_ServiceContext context{.dispatch = *dispatch,
                                .featureKeys = *daemon->GetFeatureKeyLayers(),
                                .root = *root,
                                .clock = ZovClock::Process(),
                                .httpClient = mHTTPClient.get()};
    // Stays unset without an account service. The weak capture does not prolong that service's
    // life, and once it is gone the answer is false.
    if (const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance())
        context.isSignedIn = [account = std::weak_ptr<Cloud_Service>(cloud)] {
            const std::shared_ptr<Cloud_Service> locked = account.lock();
            return locked && locked->IsSignedIn();
        };
    mService = std::make_shared<Auth_Service>(context);
    mService->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
    mService->SetHostNotifications(MakeHostNotifier(mService));
    mService->SetPluginRequests(std::make_shared<Auth_PluginInstaller>(
        Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                    .folders = mService->ServedFolders(),
                                    .downloads = mService->WeakDownloads(),
                                    .errors = mService->WeakPluginErrorSink(),
                                    .dependencies = nullptr}));
    Auth_SrvCloudApp::Links appLinks;
    appLinks.mInstallRecords = std::make_shared<InstallRecords>();
    Auth_SrvCloudApp::SetLinks(std::move(appLinks));
    Auth_ServiceUtils::InstallDiskPass(*mService);
    // Comes last, so that everything wired above is in place when the core starts.
    mService->Initialize();
}

void Auth_ServiceSingleton::Shutdown()
{
    AuthApp_Trace::Add("Auth_Service deleted");
    if (mService)
        mService->Shutdown();
    // Released before the client, to which the core was given a raw pointer.
    mService.reset();
    // DeleteInstance pairs with the CreateInstance in Initialize, so it runs only if a client was
    // obtained there, and after this object's own reference is dropped.
    if (mHTTPClient) {
        mHTTPClient.reset();
        Cloud_Curl::DeleteInstance();
    }
}

void Auth_ServiceSingleton::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    AuthApp_Trace::Add(std::string("Auth_Service attached to the root") +
                       (syncPlugins ? " (plug-in sync)" : ""));
    // Before Initialize or after Shutdown there is no core, and the call leaves only its trace
    // line.
    if (mService)
        mService->SetRoot(root, syncPlugins);
}
