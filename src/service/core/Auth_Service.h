#pragma once
// The service: a facade over its rooms with the operations callers and the
// wire know, each a one-line forward. Each room (src/service/<room>) is a
// class with its own state that implements its door (the interfaces of
// service/core) and reaches another room only through that room's door: the
// core's parts (`Auth_ServiceLifeCycle`, `Auth_RunningApps`,
// `Auth_AccountSession` for the account's events, `Auth_SyncRequests`), the
// served tree (service/served `Auth_ServedTree`: its folders, the plug-in
// error hand-on), the catalogue sync (service/sync `Auth_CatalogueSync`: the
// syncs, the served maps and the installed-copy queries) and the downloads.
// The constructor opens the rooms it is handed in order (the composition
// root's, src/app) and keeps their doors; a room below that calls an
// operation defined above it fails to link.

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovEnableSharedFromThis.h"
#include "runtime/system/ZovConnectionUtils.h"
#include "service/core/Auth_AccountEvents.h"
#include "service/core/Auth_AppRequests.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_CatalogueRequests.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_HostNotifications.h"
#include "service/core/Auth_LaunchDependencyFactory.h"
#include "service/core/Auth_PluginErrorSink.h"
#include "service/core/Auth_PluginRemoval.h"
#include "service/core/Auth_PluginRequests.h"
#include "service/core/Auth_ProductAnalytics.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/Auth_SoftwareItemKey.h"
#include "service/core/Auth_SoftwareOperations.h"
#include "service/core/doors/Auth_BatchHost.h"
#include "service/core/doors/Auth_DiskPassHost.h"
#include "service/core/doors/Auth_ServiceRooms.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class Auth_AccountSession;
class Auth_DeviceClient;
class Auth_MixerServerClient;
class HelperToolClientBase;
class Auth_CatalogueSync;
class Auth_DownloadMgr;
class Auth_RunningApps;
class Auth_ServiceLifeCycle;
class Auth_SyncRequests;
class Auth_DownloadPeers;
class Auth_ObtainAllHelper;
struct DownloadPluginProps;
class Auth_SrvAuthFolder;
class Auth_SrvCloudApp;
class Auth_SrvCloudAppsFolder;
class Auth_SrvCloudFolder;
class Auth_SrvCloudPlugin;
class Auth_SrvCloudPluginBase;
class Auth_SrvDiskFolder;
class Auth_SrvDiskContent;
class Auth_SrvDiskPlugin;
class Auth_SrvDiskPluginBase;
class Auth_SrvErrors;
class Auth_SrvPluginBase;
class Auth_SrvUserDevicesFolder;
class Auth_SrvVolumeFolder;
class Auth_Settings;
class Auth_SyncPasses;
class ZovSrv_Folder;
class ZovSrv_Object;

// Told of web requests that timed out; the errors folder records the key.
class Auth_ServiceListener : public ZovListener<Auth_ServiceListener> {
public:
    virtual void RequestTimedOut(const std::string& errorKey) = 0;
};

class Auth_Service : public ZovSrv_PropertyListener,
                     public ZovEnableSharedFromThis<Auth_Service>,
                     public ZovBroadcaster<Auth_ServiceListener>,
                     public HTTP_ClientListener,
                     public Auth_AccountEvents,
                     public Auth_SoftwareOperations,
                     public Auth_QueueRequests,
                     public Auth_BatchHost,
                     public Auth_DiskPassHost {
public:
    // The running-applications check's period.
    static constexpr std::chrono::microseconds kRunningAppsInterval{4'000'000};

    // Opens the served tree, the catalogue sync and the download manager in
    // that order (std::invalid_argument when a room is missing or opens no
    // door).
    Auth_Service(const Auth_ServiceContext& context, const Auth_ServiceRooms& rooms);
    ~Auth_Service() override;
    Auth_Service(const Auth_Service&) = delete;
    Auth_Service& operator=(const Auth_Service&) = delete;

    const Auth_ServiceContext& GetContext() const override { return mContext; }
    // The process's service: the one that last ran Initialize or SetRoot,
    // while it lives; empty before and after. Callers look it up on each use.
    static std::shared_ptr<Auth_Service> Instance();

    // ---- life cycle (the instance must be owned by a shared pointer)
    void Initialize();
    void Shutdown();
    // Command-line mode: written by the daemon before the service is made.
    static bool IsCliMode() { return sCliMode; }
    static void SetCliMode(bool cliMode) { sCliMode = cliMode; }

    // Removes what earlier runs left in the temporary folders.
    void CleanupTempFolders();

    // ---- accessors
    // The product name for messages to the user: "Zov Vadazid" for the
    // cloud helper, "ORLEN" when the application registered none.
    static std::string GetAppDisplayName();
    static void SetAppProductName(const std::optional<std::string>& name);
    // The folders of the served tree, held weakly; empty once gone.
    void SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                        const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps);
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCloudAppsFolder() const;
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCatalogAppsFolder() const;
    std::shared_ptr<Auth_SrvCloudApp> GetCloudApp(const std::string& key) const;
    std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& key) const;
    std::shared_ptr<Auth_SrvCloudApp> GetVadazidApp() const override;

    // ---- downloads, reachability and software operations
    // Made with the service; never empty while it lives (service/downloads).
    Auth_DownloadMgr* GetDownloadMgr() const;
    void SetNksSupport(bool enabled);
    // Plain forwards to the download manager (service/downloads).
    void CancelDownload(const std::string& id, std::function<void()> completion);
    // Pauses that plug-in's item, queued or active; an empty id pauses the
    // first active item in queue order.
    void PauseDownload(const std::string& id = {});
    // ---- plug-in install requests and lookups: forwards to the
    // orchestration room's door, handed in by the composition root; without
    // one a request answers "zovsrv.invalid_object" and a lookup none.
    void SetPluginRequests(std::shared_ptr<Auth_PluginRequests> requests);
    using SaveAllPluginsProps = Auth_SaveAllPluginsProps;
    // (Auth_QueueRequests, as the following requests)
    [[nodiscard]] const char* SavePlugin(const DownloadPluginProps& request) override;
    void SavePlugins(const std::vector<std::string>& ids,
                     const std::vector<Zov::ESDKType>& formats) override;
    std::vector<std::string> SaveAllPlugins(const SaveAllPluginsProps& props) override;
    std::vector<std::string> SaveAllSubPlugins(const std::string& typeFilter, bool cancelable,
                                               bool dryRun) override;
    void ResetPluginStates(const std::string& keep);
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id);
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string& id);
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t id) override;
    std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string& id);
    std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string& id);
    void SetDownloadAvailable(const std::string& id, bool available);
    void SetPluginError(const std::string& id, const Auth_Error& error);
    // ---- application install requests: forwards to the orchestration
    // room's door, handed in by the composition root; without one a request
    // completes with "zovsrv.invalid_object".
    void SetAppRequests(std::shared_ptr<Auth_AppRequests> requests);
    using DownloadAndInstallAppProps = Auth_DownloadAndInstallAppProps;
    void DownloadAndInstallApp(const DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override;
    // ---- the install batch's slot (obtain_all, service/orchestration): the
    // running batch, or a finished one until its posted clearing ran. It
    // holds the batch's one strong reference; the destructor lets it go
    // first, while the doors the batch clears its items through still live.
    // (Auth_BatchHost, with this queue).
    const std::shared_ptr<Auth_ObtainAllHelper>& GetCurrentBatch() const override
    {
        return mCurrentBatch;
    }
    void SetCurrentBatch(std::shared_ptr<Auth_ObtainAllHelper> batch) override
    {
        mCurrentBatch = std::move(batch);
    }
    Auth_QueueRequests& GetBatchQueue() override { return *this; }
    // ---- the launch folder's per-application objects: made by the
    // orchestration room's factory, handed in by the composition root; none
    // until then.
    void SetLaunchDependencyFactory(std::shared_ptr<Auth_LaunchDependencyFactory> factory);
    std::shared_ptr<Auth_LaunchDependencyFactory> GetLaunchDependencyFactory() const;
    // ---- removals, format wrappers, reinstall and data folders: forwards to
    // the orchestration room's door, handed in by the composition root;
    // without one a removal completes with false, a format removal with
    // "zovsrv.invalid_object", and the rest do nothing.
    void SetPluginRemoval(std::shared_ptr<Auth_PluginRemoval> removal);
    using RemoveCompletion = Auth_PluginRemoval::RemoveCompletion;
    using FormatsCompletion = Auth_PluginRemoval::FormatsCompletion;
    void RemovePlugin(const std::string& id, bool expandCollection, RemoveCompletion completion);
    void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion);
    void FinalizePluginRemoval(const std::string& id, RemoveCompletion completion);
    void RemoveDependencies(const std::string& id, RemoveCompletion completion);
    std::vector<std::string> GetKelto2ReceiptOnlyPluginIds();
    void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion);
    void UninstallFormatsKelto2(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                FormatsCompletion completion);
    void UninstallFormatsKeltox(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                FormatsCompletion completion);
    void UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                    const std::vector<Zov::ESDKType>& formats,
                                    FormatsCompletion completion);
    void ReInstallPlugin(const std::string& id, const std::vector<Zov::ESDKType>& formats) override;
    [[nodiscard]] bool IsRemovingPlugin(const std::string& id) const override;
    void MovePluginData(const std::string& id, const std::string& destination,
                        bool wholeCollection);
    // The cancel flag of data-folder moves, made with the service (false).
    const std::shared_ptr<std::atomic<bool>>& GetDataMoveCancelFlag() const override
    {
        return mDataMoveCancel;
    }
    // The doors the removal room holds weakly.
    std::weak_ptr<Auth_PluginRequests> WeakPluginRequests() const { return mPluginRequests; }
    std::weak_ptr<Auth_HostNotifications> WeakHostNotifications() const
    {
        return mHostNotifications;
    }
    // Recomputes "update_available" of the system software installed with
    // its plug-ins, in both applications folders.
    void CheckKeltoAppUpdate() override;
    // The download manager's tracker while a download waits for the
    // network; an earlier one is shut down.
    void SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker);
    std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const;
    // Posts the stop of the tracker to the main context.
    void stopReachabilityTracking();
    // One operation at a time per software item (main context only): false,
    // with the refusal logged, when the item already has one of any kind.
    [[nodiscard]] bool BeginSoftwareOperation(const Auth_SoftwareItemKey& key,
                                              Auth_SoftwareOpKind kind) override;
    // An absent key is ignored.
    void EndSoftwareOperation(const Auth_SoftwareItemKey& key) override;
    size_t GetNumSoftwareOperations() const;
    // The host programs hear of changed plug-ins through the orchestration
    // room's door, handed in by the composition root; without one nothing is
    // sent.
    void SetHostNotifications(std::shared_ptr<Auth_HostNotifications> notifications);
    void SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths, const std::string& defaultType);
    void ScheduleKelto2MeterNotify();
    // The rooms above the downloads that its install steps ask, handed in by
    // the composition root; null: the steps' answers for their absence.
    void SetDownloadPeers(std::shared_ptr<Auth_DownloadPeers> peers)
    {
        mDownloadPeers = std::move(peers);
    }
    Auth_DownloadPeers* GetDownloadPeers() const { return mDownloadPeers.get(); }

    // ---- the catalogue's maps and the folders the sign-out empties
    // (the maps themselves are the catalogue sync's: GetUserItems, GetUserApps, ...)
    void SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                          const std::weak_ptr<ZovSrv_Object>& userDevices);

    // ---- server clients and time-outs
    void CheckNumServerClients();
    int32_t GetNumServerClients() const;
    // HTTP_ClientListener: tells the listeners the URL's time-out key.
    void RequestTimedOut(const std::string& url) override;

    // ---- running applications
    void RegisterRunningApp(const std::string& path, int32_t pid, bool running);
    void RunningAppsTimer();
    // Publishes the version on the application of that key in both
    // applications folders; true when either had one.
    bool SetRunningVersion(const std::string& key, const std::string& version);
    std::map<std::string, int32_t> GetRunningApps() const override;
    bool IsRunningAppsTimerRunning() const;

    // ---- sign-in and sign-out
    // ZovSrv_PropertyListener: the account's "signed_in" and the
    // applications' versions.
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                     const Ntwk_PathComponents& components, const std::string& name,
                                     ZovSrv_Visibility visibility,
                                     const ZovJsonDocumentPtr& value) override;
    void PropertyChanged(ZovSrv_Object* object, const std::string& name);
    void onSignedIn();
    void onSignedOut();
    // The campaign the customer record names, for the job posted to the
    // main context.
    struct CampaignJob {
        std::string mUserName;
        bool mBrazeEnabled = false;
        std::string mCampaign; // the enrichment object as pretty JSON text
    };
    // Reads the customer reply; none (and the failure logged) when it holds
    // no campaign.
    static std::optional<CampaignJob> ReadCampaignReply(const std::string& userName,
                                                        const ZovJsonDocumentPtr& document,
                                                        const std::string& errorKey,
                                                        const std::string& description);
    // The download manager's cancel of the current download; the
    // completion is posted to the main context.
    void CancelAllDownloads(std::function<void()> completion) override;

    // ---- product-analytics consent
    Auth_ProductAnalytics& ProductAnalytics() { return mProductAnalytics; }

    // ---- the core's sync requests: told to the context's observer, then
    // handed to the catalogue sync's operations below; the installed plug-ins' scan runs the pass
    // given to SetDiskPass (without one the request is only told).
    void SyncDiskPlugins(const std::string& context) override;
    using DiskPass = Auth_DiskPass;
    void SetDiskPass(DiskPass pass) override;
    void SyncAppsPlugins(const std::string& context, bool force, bool apps, bool plugins);
    void SyncAllApps(const std::string& context, bool force, bool standalone);
    void SyncAllPlugins(const std::string& context, bool force, bool standalone);
    // The user devices folder's refresh from the cloud, forced.
    void SyncUserDevices();
    void SyncUserDevicesFolder(bool force);

    // ---- the served tree
    // Builds the service's subtree below the root (nothing when the root has
    // gone), starts the start-up syncs and marks the root initialised
    // (outside command-line mode, unless the context turns the start-up off).
    // Main context, once.
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins);
    std::shared_ptr<ZovSrv_Root> GetRoot() const;
    // The folders the service keeps weakly; empty once gone.
    std::shared_ptr<Auth_SrvAuthFolder> GetAuthFolder() const;
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const;
    std::shared_ptr<ZovSrv_Folder> GetAnalyticsFolder() const;
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const;
    std::shared_ptr<Auth_SrvUserDevicesFolder> GetUserDevicesFolder() const;
    std::shared_ptr<Auth_SrvCloudFolder> GetCloudPluginsFolder() const;
    std::shared_ptr<Auth_SrvCloudFolder> GetCatalogPluginsFolder() const;
    std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const override;
    // The command line's sync filter: its flags switch the applications or
    // the plug-ins off in the start-up sync.
    struct CliSyncFilter {
        bool mNoApps = false;
        bool mNoPlugins = false;
        // While active, the cloud syncs ask only for the named items.
        bool mActive = false;
        std::vector<std::string> mPluginNames;
        std::vector<std::string> mAppNames;
    };
    void SetCliSyncFilter(const CliSyncFilter& filter);
    const CliSyncFilter& GetCliSyncFilter();
    // The relink of the plug-ins' data folders after the volumes changed,
    // forwarded to the removal room's door; each call is counted.
    void RelinkMissingDataFolder();
    int32_t GetNumRelinkRequests() const;

    // ---- the catalogue sync's orchestration (service/sync). A request that
    // meets a running sync of its kind joins it; a forced joiner is served by
    // one more complete run. Main context only.
    using SyncCompletion = std::function<void()>;
    void SyncAppsAndPlugins(const std::string& context, bool force, bool apps, bool plugins);
    void SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                     bool releaseWhenDone);
    void SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                        bool releaseWhenDone);
    void SyncCloudApps(const std::string& context, SyncCompletion completion, bool force);
    void SyncCloudPlugins(const std::string& context, SyncCompletion completion, bool force);
    void StartMultiSyncAllPlugins(const std::string& context);
    void ContinueMultiSyncAllPlugins(const std::string& context);
    void ChangeSyncCount(bool apps, bool plugins, bool raise);
    // Adds a made-up plug-in to both cloud folders.
    void AddTestCloudPlugin();
    // The desktop app must be updated first: plug-in syncs are refused.
    [[nodiscard]] bool IsAggressiveUpdateNeeded();
    // An application's installed or running version changed: the installed
    // pass runs now, or once the app sync holding the user apps folder ends.
    void InstalledOrRunningAppChanged();
    // The four cloud folders whose "syncing" the counts drive; the served
    // tree gives them once built.
    void SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allApps);
    // The three passes the orchestration starts (tests give recording ones).
    void SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes);
    Auth_SyncPasses& GetSyncPasses();
    [[nodiscard]] int32_t GetSyncCount(bool apps);
    [[nodiscard]] uint32_t GetMultiSyncPendingCount();
    [[nodiscard]] bool IsDiskPassWanted();
    // The service's served maps: the user and the all cloud folder's items,
    // and the installed items.
    const std::shared_ptr<Auth_CloudItemsMap>& GetUserItems() override;
    const std::shared_ptr<Auth_CloudItemsMap>& GetAllItems() override;
    const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() override;
    const std::shared_ptr<Auth_CloudAppsMap>& GetAllApps() override;
    const std::shared_ptr<Auth_DiskObjectsMap>& GetDiskObjects() override;

    // ---- errors and volumes of the served plug-ins
    // (Auth_PluginErrorSink)
    void PropagateSubPluginError(const std::string& pluginID, const std::string& code);
    void PropagateErrorCodeToParents(const std::string& pluginID);
    void GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const override;

    // ---- installed-copy queries (service/sync)
    // The installed plug-in of that id; none for content.
    std::shared_ptr<Auth_SrvDiskPlugin> GetDiskPlugin(const std::string& id);
    // The cloud plug-in of that id: the user's, unless it is content or a
    // system plug-in, else the catalogue's unless it is content; else none.
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) override;
    // Set flag from the installed copy; unchanged when there is none.
    void IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                 int32_t cloudBuild, const std::string& cloudPlatform, bool& flag);
    void IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                  int32_t cloudBuild, bool& flag);
    // Reads the installed component bundle of that id again (the catalogue
    // sync's scan of one bundle).
    void RescanDiskComponent(const std::string& id);

    // The catalogue sync room (service/sync), made with the service.
    Auth_CatalogueSync& Sync() override { return *mCatalogueSync; }

    // The context's answer, else the cloud account service's.
    bool IsAccountSignedIn() const override;
    // The context's cloud account service; none without one, or when gone.
    std::shared_ptr<Cloud_Service> GetAccount() const;
    // The context's settings store, else the one the start-up made; none
    // before the start-up and after the shutdown.
    std::shared_ptr<Auth_Settings> GetSettings() const;
    // The context's helper tool client, else the one the start-up made; none
    // before the start-up and after the shutdown.
    std::shared_ptr<HelperToolClientBase> GetHelperTool() const override;
    // The peer clients the start-up made (outside command-line mode), and the
    // connection utilities it holds; none before the start-up and after the
    // shutdown.
    std::shared_ptr<Auth_DeviceClient> GetDeviceClient() const;
    std::shared_ptr<Auth_MixerServerClient> GetMixerClient() const;
    std::shared_ptr<ZovConnectionUtils> GetConnectionUtils() const;
    // The rooms that hear the sign-in and the sign-out, in the order added.
    void AddAccountListener(Auth_AccountListener& listener) override;
    void RemoveAccountListener(Auth_AccountListener& listener) override;

    // The rooms' doors, as the rooms reach each other through them: opened
    // by the constructor, each by the room that implements it.
    Auth_CatalogueRequests& CatalogueRequests() { return *mCatalogueRequests; }
    Auth_CatalogueQueries& CatalogueQueries() { return *mCatalogueQueries; }
    Auth_ServedFolders& ServedFolders() { return *mServedFolders; }
    const Auth_ServedFolders& ServedFolders() const { return *mServedFolders; }
    Auth_PluginErrorSink& PluginErrorSink() { return *mPluginErrorSink; }
    Auth_Downloads& Downloads() { return *mDownloads; }
    // The download manager's door as the rooms above hold it, weakly.
    std::weak_ptr<Auth_Downloads> WeakDownloads() const override { return mDownloads; }
    // The sink as the served plug-in objects hold it, given at their making.
    std::weak_ptr<Auth_PluginErrorSink> WeakPluginErrorSink() const override
    {
        return mPluginErrorSink;
    }
    // Stops hearing the applications folder (at shutdown).
    void DetachTree();

private:
    friend class Auth_ServiceLifeCycle;
    // Makes this the process's service (Initialize, SetRoot).
    void BecomeInstance();
    // The core's own parts, made with the service.
    Auth_RunningApps& RunningApps() { return *mRunningApps; }
    Auth_AccountSession& AccountSession() { return *mAccountSession; }
    const Auth_AccountSession& AccountSession() const { return *mAccountSession; }

    std::shared_ptr<Auth_ServedFolders> mServedFolders;
    std::shared_ptr<Auth_PluginErrorSink> mPluginErrorSink;
    std::shared_ptr<Auth_CatalogueRequests> mCatalogueRequests;
    std::shared_ptr<Auth_CatalogueQueries> mCatalogueQueries;
    std::shared_ptr<Auth_Downloads> mDownloads;
    std::shared_ptr<Auth_HostNotifications> mHostNotifications;
    std::shared_ptr<Auth_DownloadPeers> mDownloadPeers;
    std::shared_ptr<Auth_PluginRequests> mPluginRequests;
    std::shared_ptr<Auth_PluginRemoval> mPluginRemoval;
    std::shared_ptr<Auth_AppRequests> mAppRequests;
    std::shared_ptr<Auth_ObtainAllHelper> mCurrentBatch;
    std::shared_ptr<Auth_LaunchDependencyFactory> mLaunchDependencyFactory;
    std::shared_ptr<std::atomic<bool>> mDataMoveCancel = std::make_shared<std::atomic<bool>>(false);
    // The catalogue sync room: its doors above, and a listener of the
    // sign-out (its maps emptied).
    std::shared_ptr<Auth_CatalogueSync> mCatalogueSync;

    static inline bool sCliMode = false;
    static inline std::weak_ptr<Auth_Service> sInstance;
    Auth_ServiceContext mContext;
    Auth_ProductAnalytics mProductAnalytics{*this};
    std::unique_ptr<Auth_ServiceLifeCycle> mLifeCycle;
    std::unique_ptr<Auth_RunningApps> mRunningApps;
    std::unique_ptr<Auth_AccountSession> mAccountSession;
    std::unique_ptr<Auth_SyncRequests> mSyncRequests;
    // Software operations in progress, one per item.
    std::map<Auth_SoftwareItemKey, Auth_SoftwareOpKind> mSoftwareOperations;
};
