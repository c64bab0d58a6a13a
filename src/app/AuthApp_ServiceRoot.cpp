/*
 * Builds the service over the process's dispatcher, root, daemon and HTTP client, hands it the
 * objects that carry out its plug-in, application, download and removal work, then starts it. Many
 * of those objects need the service or something it returns, so the service is made first, they
 * are set on it one after another, and Initialize comes last. The lambdas and the download peers
 * hold the service weakly and lock it at each call, so they do not keep it alive and have an
 * answer for when it has gone. The destructor shuts the service down before it gives up the HTTP
 * client the service uses.
 */
#include "app/AuthApp_ServiceRoot.h"

#include "app/AuthApp_Analytics.h"
#include "app/AuthApp_AppInstallPeers.h"
#include "app/AuthApp_ServiceRooms.h"
#include "app/AuthApp_Trace.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/system/ZovDaemon.h"
#include "service/commands/Auth_FetchURL.h"
#include "service/core/Auth_DownloadPeers.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/orchestration/Auth_AppInstallItem.h"
#include "service/orchestration/Auth_AppInstallRequests.h"
#include "service/orchestration/Auth_AppLaunchDependenciesFactory.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_InstallDependencies.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/orchestration/Auth_PendingReboots.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/orchestration/Auth_PluginRemover.h"
#include "service/orchestration/Auth_ServiceDependencyHost.h"
#include "service/served/Auth_AppInstallRecords.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_DiskScan.h"
#include "service/sync/Auth_SyncUtils.h"
#include "webapi/Auth_CloudLink.h"

#include <stdexcept>

namespace {

// A client the service's start-up made, asked of the service at each call;
// none once the service has gone.
template <class Client> using ServiceGetter = std::shared_ptr<Client> (Auth_Service::*)() const;
// Client is deduced from the member function passed in. The weak pointer is copied into the
// result, so the function may be kept longer than the service, and callers must be ready for a
// null client.
template <class Client>
std::function<std::shared_ptr<Client>()> FromService(const std::weak_ptr<Auth_Service>& weak,
                                                     ServiceGetter<Client> get)
{
    // The service's getter runs at each call, not here, so a client the service makes after this
    // function was handed out is still found.
    return [weak, get] {
        // The locked pointer holds the service until the getter has returned.
        const std::shared_ptr<Auth_Service> service = weak.lock();
        return service ? ((*service).*get)() : nullptr;
    };
}

// The download steps' questions to the rooms above the downloads.
class DownloadPeers final : public Auth_DownloadPeers {
public:
    std::vector<std::string>
    GetVstPluginIDs(const std::shared_ptr<Auth_SrvCloudPlugin>& plugin) override
    {
        // The manifest is lent as a raw pointer for this one call. A null plug-in gives an empty
        // list.
        return plugin ? Auth_OrchestrationUtils::GetVstPluginIDs(plugin->GetManifest().get())
                      : std::vector<std::string>();
    }
    void AskMixerInUse(const std::vector<std::string>& names, InUseCompletion completion) override
    {
        // Without the service a null mixer client is passed on together with the completion, so
        // the answer for that case comes from the called function and not from here.
        const std::shared_ptr<Auth_Service> service = mService.lock();
        Auth_OrchestrationUtils::GetKelto2PluginReloadAvailability(
            service ? service->GetMixerClient() : nullptr, names, std::move(completion));
    }
    void WriteContentManifest(const std::string& id, const ZovJsonDocumentPtr& manifest,
                              std::function<void(const char*)> completion) override
    {
        // The service is held only until this method returns. A completion that runs later cannot
        // count on this pointer to keep it alive.
        const std::shared_ptr<Auth_Service> service = mService.lock();
        Auth_OrchestrationUtils::WriteContentManifest(service ? service->GetHelperTool() : nullptr,
                                                      id, manifest, std::move(completion));
    }
    void SendPluginDownloadEvent(const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin,
                                 bool start) override
    {
        // A null plug-in sends no event. The service is not asked for anything here, so an event
        // can still be sent after it has gone.
        if (!plugin)
            return;
        Auth_OrchestrationUtils::PluginDownloadEvent event;
        event.mID = plugin->GetPluginID();
        event.mName = plugin->GetPluginName();
        event.mVersion = plugin->GetPluginVersion();
        event.mBuildNumber = plugin->GetPluginBuildNumber();
        event.mAuthor = plugin->GetPluginAuthor();
        Auth_OrchestrationUtils::SendPluginDownloadEvent(event, start);
    }
    void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion) override
    {
        // The removal room's wrapper removal; without the service nothing is
        // removed and the completion hears none.
        const std::shared_ptr<Auth_Service> service = mService.lock();
        if (!service) {
            completion(nullptr, nullptr);
            return;
        }
        // The completion is moved into the lambda, so from here on it is the service's to call.
        // The error and the document pass through unchanged.
        service->UninstallFormats(id, formats,
                                  [completion = std::move(completion)](
                                      const char* error, const ZovJsonDocumentPtr& document) {
                                      completion(error, document);
                                  });
    }

    explicit DownloadPeers(std::weak_ptr<Auth_Service> service) : mService(std::move(service)) {}

private:
    // Weak because this object is handed to the service itself; a strong pointer back could keep
    // both alive for good.
    std::weak_ptr<Auth_Service> mService;
};

// The DSP software's version as its installer recorded it, and the reboots
// still pending from the current boot (the orchestration's file).
class InstallRecords : public Auth_AppInstallRecords {
public:
    std::string ReadSoftwareVersion() override
    {
        return Auth_OrchestrationUtils::ReadSoftwareVersionXml();
    }
    std::string RestorePendingReboot(const std::string& item, std::string& session) override
    {
        // Cleared first, so the caller does not see an old session if Restore leaves the string
        // untouched.
        session.clear();
        return mReboots.Restore(item, &session);
    }
    void RecordPendingReboot(const std::string& item, const std::string& status) override
    {
        mReboots.Record(item, status);
    }
    std::string GetBootSessionID() override { return mReboots.GetBootSessionID(); }

private:
    // Restoring, recording and the boot session's id all go through this one object, so they work
    // on the same state.
    Auth_PendingReboots mReboots;
};

// The orchestration room's notifier, reading an item's type from its disk
// object, else from its catalogue plug-in or content; the meter's rescan
// waits while the download manager holds DSP-platform work.
std::shared_ptr<Auth_HostNotifier> MakeHostNotifier(const std::weak_ptr<Auth_Service>& weak)
{
    // Each link answers without the service too: no item type, no pending work, no client. That
    // lets the notifier be called at a time when the service is already gone.
    Auth_HostNotifier::Links links;
    links.mItemType = [weak](const std::string& id) -> std::optional<std::string> {
        const std::shared_ptr<Auth_Service> service = weak.lock();
        if (!service)
            return std::nullopt;
        // The disk object is asked first, so its type wins when the same id is also in the
        // catalogue. An id found in neither place gives no type, the same answer as a service that
        // has gone.
        if (const auto disk = service->GetDiskPluginObject(id))
            return disk->GetPluginType();
        if (const auto plugin = service->GetPluginOrContent(id))
            return plugin->GetPluginType();
        return std::nullopt;
    };
    links.mDspWorkPending = [weak] {
        const std::shared_ptr<Auth_Service> service = weak.lock();
        // Two weak steps: the service is locked first, then its downloads. If either is gone the
        // answer is false, so the rescan is not held back by work that nobody owns any more.
        const std::shared_ptr<Auth_Downloads> downloads =
            service ? service->WeakDownloads().lock() : nullptr;
        return downloads &&
               (downloads->HasKelto2PluginsPending() || downloads->IsKelto2SoftwarePending());
    };
    links.mDeviceClient = FromService(weak, &Auth_Service::GetDeviceClient);
    links.mMixerClient = FromService(weak, &Auth_Service::GetMixerClient);
    // The dispatcher is read once here, unlike the other links, so the service has to be alive
    // when this function is called. The constructor calls it right after making the service.
    if (const std::shared_ptr<Auth_Service> service = weak.lock())
        links.mDispatch = service->GetContext().dispatch.WeakFromThis();
    return std::make_shared<Auth_HostNotifier>(std::move(links));
}

} // namespace

// The order of the steps below matters: several doors are read from the service at the moment an
// object is made, so whatever they refer to has to be set on the service before.
AuthApp_ServiceRoot::AuthApp_ServiceRoot(Mode mode)
{
    // With both modes on, the step reads "Auth_Service created (CLI mode) (standard port)". It is
    // recorded before the checks below, so it appears even when they throw.
    AuthApp_Trace::Add(std::string("Auth_Service created") + (mode.mCliMode ? " (CLI mode)" : "") +
                       (mode.mStandardPort ? " (standard port)" : ""));
    const auto dispatch = ZovDispatch::Instance();
    const auto root = Auth_Root::Instance();
    const auto daemon = ZovDaemon::sCurrent;
    // Checked before the context is built, because the context is made by dereferencing all three.
    if (!dispatch || !root || !daemon)
        throw std::logic_error("Auth_Service needs the dispatcher, the root and the daemon");
    // Set on the class before an instance exists, so the mode is already known while the service
    // is constructed and initialized.
    Auth_Service::SetCliMode(mode.mCliMode);
    // The service's share of the process's HTTP client (the account service
    // made it), and the account as that service knows it.
    mHTTPClient = Cloud_Curl::ShareInstance();
    Auth_FetchURL::SetHTTPClient(mHTTPClient);
    // The context gets the HTTP client as a raw pointer. The share in mHTTPClient is what keeps it
    // valid, so that member must not be released before the service has been shut down.
    Auth_ServiceContext context{.dispatch = *dispatch,
                                .featureKeys = *daemon->GetFeatureKeyLayers(),
                                .root = *root,
                                .clock = ZovClock::Process(),
                                .httpClient = mHTTPClient.get()};
    // Without an account instance neither function is set and both keep the context's defaults.
    if (const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance()) {
        // The account is captured weakly, so the service does not prolong its life; once the
        // account is gone the user counts as signed out.
        context.isSignedIn = [account = std::weak_ptr<Cloud_Service>(cloud)] {
            const std::shared_ptr<Cloud_Service> locked = account.lock();
            return locked && locked->IsSignedIn();
        };
        context.account = [account = std::weak_ptr<Cloud_Service>(cloud)] {
            return account.lock();
        };
    }
    // The current link is read once, here. Auth_Application::Initialize therefore sets it before
    // it makes this object.
    context.webApi = Auth_Network(Auth_CloudLink::GetCurrent());
    mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    mService->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
    // mService is assigned by now, so the notifier can lock it and take its dispatcher.
    mService->SetHostNotifications(MakeHostNotifier(mService));
    mService->SetDownloadPeers(std::make_shared<DownloadPeers>(mService));
    // Kept as a member because its users hold it weakly; as a local it would be gone when the
    // constructor returns.
    mDependencyHost = std::make_shared<Auth_ServiceDependencyHost>(mService);
    // One object shared by the launch dependencies, the plug-in installer and the application
    // requests, so all three work with the same dependency state.
    const auto dependencies = std::make_shared<Auth_InstallDependencies>(mDependencyHost);
    mService->SetLaunchDependencyFactory(
        std::make_shared<Auth_AppLaunchDependenciesFactory>(Auth_SrvAppLaunchDependencies::Links{
            .dependencies = dependencies, .host = mDependencyHost, .dispatch = dispatch}));
    // Set before the item factory and the plug-in remover, since both take WeakPluginRequests from
    // the service further down.
    mService->SetPluginRequests(std::make_shared<Auth_PluginInstaller>(
        Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                    .folders = mService->ServedFolders(),
                                    .downloads = mService->WeakDownloads(),
                                    .errors = mService->WeakPluginErrorSink(),
                                    .dependencies = dependencies}));
    // A function rather than a client: the item factory calls it for each request, and the remover
    // gets the function itself to call when it needs the tool.
    const auto helperTool = FromService(mService, &Auth_Service::GetHelperTool);
    // The factory is stored in the download manager, so the HTTP client and the dispatcher are
    // captured weakly. The client is locked for each item, and an item asked for after it has gone
    // gets a null one.
    mService->GetDownloadMgr()->SetAppItemFactory(
        [requests = mService->WeakPluginRequests(), helperTool, http = std::weak_ptr(mHTTPClient),
         dispatch = std::weak_ptr<ZovDispatch>(dispatch)](const DownloadAppProps& request) {
            return Auth_AppInstallItem::FromRequest(
                request, {.http = http.lock(), .helper = helperTool(), .dispatch = dispatch},
                requests);
        });
    // The requests and host notifications it takes weakly were set on the service above; moving
    // this block up would hand it doors that are not in place yet.
    mService->SetPluginRemoval(std::make_shared<Auth_PluginRemover>(
        Auth_PluginRemover::Doors{.catalogue = mService->CatalogueQueries(),
                                  .folders = mService->ServedFolders(),
                                  .requests = mService->WeakPluginRequests(),
                                  .hosts = mService->WeakHostNotifications(),
                                  .sink = mService->WeakPluginErrorSink(),
                                  .moveCancel = mService->GetDataMoveCancelFlag(),
                                  .helperTool = helperTool,
                                  .context = mService->GetContext()}));
    mService->SetAppRequests(
        std::make_shared<Auth_AppInstallRequests>(Auth_AppInstallRequests::Doors{
            .isSignedIn = context.isSignedIn,
            .dependencies = dependencies,
            .canUpdate = {},
            .isPlatformIndependent = &Auth_SyncUtils::IsPlatformIndependentAppType,
            .operations = mService,
            .deviceClient = FromService(mService, &Auth_Service::GetDeviceClient),
            .context = mService->GetContext()}));
    // These links are set on the class, not on one application, so they have to be complete before
    // Initialize starts the service.
    Auth_SrvCloudApp::Links appLinks;
    appLinks.mInstallRecords = std::make_shared<InstallRecords>();
    appLinks.mInstallPeers = std::make_shared<AuthApp_AppInstallPeers>(mService, mHTTPClient);
    // Applications share the download queue with the plug-ins they bring.
    appLinks.mDownloads = mService->WeakDownloads();
    // The applications' analytics and cloud-log clients: the process's HTTP
    // client (a share each) and the account's sign-in as the sign of a user
    // about to become known.
    Telemetry_Parts telemetry;
    if (const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance())
        telemetry.mUserAboutToBeKnown = [account = std::weak_ptr<Cloud_Service>(cloud)] {
            const std::shared_ptr<Cloud_Service> locked = account.lock();
            // True while a stored sign-in is still pending or once there is a token. A pending
            // sign-in with an empty token gives true; no pending sign-in and an empty token gives
            // false, as does an account that has gone.
            return locked && (locked->IsStoredSignInPending() || !locked->GetAuthToken().empty());
        };
    appLinks.mTelemetry = std::move(telemetry);
    Auth_SrvCloudApp::SetLinks(std::move(appLinks));
    Auth_ServiceUtils::InstallDiskPass(*mService);
    // The analytics read the user apps folder and the desktop app of the
    // service while it lives.
    AuthApp_TreeLinks& treeLinks = AuthApp_TreeLinks::Current();
    // The tree links are shared by the process and the destructor does not reset them. The weak
    // pointer is what makes them answer null after the service has gone.
    const std::weak_ptr<Auth_Service> weak = mService;
    // The raw pointer carries no ownership: use it at once and do not store it.
    treeLinks.mCloudAppsFolder = [weak]() -> ZovSrv_Object* {
        const std::shared_ptr<Auth_Service> service = weak.lock();
        return service ? service->GetCloudAppsFolder().get() : nullptr;
    };
    treeLinks.mVadazidApp = [weak]() -> std::shared_ptr<Auth_SrvCloudApp> {
        const std::shared_ptr<Auth_Service> service = weak.lock();
        return service ? service->GetVadazidApp() : nullptr;
    };
    // Last, so that everything set above is in place when the service starts to work.
    mService->Initialize();
}

AuthApp_ServiceRoot::~AuthApp_ServiceRoot()
{
    AuthApp_Trace::Add("Auth_Service deleted");
    // GetService hands out shared pointers, so the reset below may not destroy the service. The
    // explicit call stops it whoever still holds one.
    mService->Shutdown();
    mService.reset();
    mDependencyHost.reset();
    // The URL command's client is cleared before this object's share goes, so it is not left with
    // a client that is being torn down.
    Auth_FetchURL::SetHTTPClient(nullptr);
    // The own share is dropped before the process's instance is deleted. If the constructor got no
    // client, there is nothing to give back.
    if (mHTTPClient) {
        mHTTPClient.reset();
        Cloud_Curl::DeleteInstance();
    }
}

void AuthApp_ServiceRoot::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    // With the sync on, the step reads "Auth_Service attached to the root (plug-in sync)".
    AuthApp_Trace::Add(std::string("Auth_Service attached to the root") +
                       (syncPlugins ? " (plug-in sync)" : ""));
    mService->SetRoot(root, syncPlugins);
}
