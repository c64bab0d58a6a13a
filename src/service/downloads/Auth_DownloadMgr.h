#pragma once
// Auth_DownloadMgr: the service's one download manager. It keeps one queue
// of download items (Auth_DownloadQueue: their order, at most a configured
// number of plug-in items in an active slot, the current application) and
// drives each active plug-in item through its steps: the component list,
// the segmented range transfers and the join (Auth_DownloadTransfer), and
// then the install steps (Auth_DownloadMgrInstallSteps.cpp, or a stage the
// caller hands in). Every step ends by posting the item's next step to the
// main context; nothing here blocks. Main context only, except where an
// operation says otherwise. Always owned by a shared pointer: posted
// continuations hold it weakly and do nothing once it has gone.

#include "service/core/Auth_Downloads.h"
#include "service/core/DownloadAppProps.h"
#include "service/downloads/Auth_AppQueueItem.h"
#include "service/downloads/Auth_DownloadQueue.h"
#include "service/downloads/Auth_DownloadTransfer.h"
#include "service/downloads/Auth_DownloadTypes.h"
#include "service/downloads/Auth_Plugin.h"

#include "cloud/IHTTP_Client.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Auth_DependencyProgressAggregator;
class Auth_DownloadHost;
class HelperToolClientBase;
class Auth_InstallExecutor;
class Auth_SrvCloudPluginBase;
class Auth_SrvPluginBase;
struct Auth_ServiceContext;

class Auth_DownloadMgr : public Auth_Downloads,
                         private Auth_DownloadTransfer::Owner,
                         public std::enable_shared_from_this<Auth_DownloadMgr> {
public:
    using EStep = Auth_DownloadSteps::EStep;
    using Completion = std::function<void()>;
    // Runs one install step (eStartInstallation ... eFinishInstallation) of
    // an item and calls done once, on the main context, with null or an
    // error key.
    using InstallStep = std::function<void(uint32_t step, const Auth_PluginPtr& item,
                                           std::function<void(const char* error)> done)>;
    using CollectionFilter = std::function<bool(const Auth_SrvCloudPluginBase& item)>;

    Auth_DownloadMgr(const Auth_ServiceContext& context, Auth_DownloadHost& host);
    ~Auth_DownloadMgr();
    Auth_DownloadMgr(const Auth_DownloadMgr&) = delete;
    Auth_DownloadMgr& operator=(const Auth_DownloadMgr&) = delete;

    // ---- Auth_Downloads
    [[nodiscard]] bool GetNksSupport() const override { return mNksSupport; }
    void SetNksSupport(bool enabled) override { mNksSupport = enabled; }
    void CancelCurDownload(Completion completion) override;
    [[nodiscard]] bool HasKelto2PluginsPending() const override;
    [[nodiscard]] bool IsKelto2SoftwarePending() const override;
    [[nodiscard]] bool IsPluginQueued(const std::string& id) const override
    {
        return FindQueuedPlugin(id) != nullptr;
    }
    // Applications in the queue (Auth_DownloadMgrApps.cpp). A second request
    // for an application already queued completes with
    // "zovsrv.software_busy".
    void DownloadApp(DownloadAppProps request) override;
    void CancelAppDownload(const std::string& name, Completion completion) override;
    void CancelBundledPlugins(const std::vector<std::string>& ids,
                              const std::string& appName) override;
    // Where application items come from (the composition root hands in the
    // one of the installer's room); without one a request completes with
    // "zov.unknown".
    void SetAppItemFactory(Auth_AppItemFactory factory) { mAppItemFactory = std::move(factory); }
    // The bundled mode and the queueing of the application item.
    void DownloadAppContinue(const std::shared_ptr<DownloadAppProps>& request);
    // The first application item in the queue, from the front, of that id.
    Auth_AppQueueItemPtr FindQueuedApp(const std::string& name) const;
    // Starts the current application item (it waits in state 0).
    void ProcessApp(const std::string& context);
    // Erases that exact item from the queue when it is there.
    void RemoveItemFromQueue(const Auth_DownloadablePtr& item);

    // ---- seams of the steps that are not this room's
    void SetInstallStep(InstallStep step) { mInstallStep = std::move(step); }
    void SetComponentSources(Auth_Plugin::RecordsSource records, Auth_Plugin::SizeSource sizes);
    // How segment transfers wait and give up (Auth_DownloadTransfer). The
    // settings download_retry_delay_ms, download_low_speed_limit and
    // download_low_speed_time give them when the manager is made.
    using TransferLimits = Auth_DownloadTransfer::Limits;
    void SetTransferLimits(const TransferLimits& limits) { mTransfer->SetLimits(limits); }

    // ---- requests
    // Null when the request was accepted or needed nothing, else an error
    // key. Every accepted request's completion runs exactly once.
    [[nodiscard]] const char* DownloadPlugin(DownloadPluginProps request) override;
    void AddCollectionToDownloadQueue(const DownloadPluginProps& request, bool& wasCollection);
    std::set<std::string> getCollectionChildren(const std::string& id, bool& wasCollection,
                                                const CollectionFilter& filter);
    // The dependencies go into the queue ahead of the item; a new item not
    // queued yet is given as the parent that owns their aggregator.
    void AddPluginDependenciesToQueue(const DownloadPluginProps& request, bool cancelable,
                                      const Auth_PluginPtr& newItem = nullptr);
    // Re-issues the request once the network is reachable again; every
    // request armed while the tracker waits is kept and re-issued once.
    void RestoreDownloadOnReconnect(DownloadPluginProps request);

    // ---- queue and slots
    void FillActiveSlots();
    void ProcessPluginsOnMainThread(const Auth_PluginPtr& item, const std::string& context,
                                    std::chrono::microseconds delay = {});
    void ProcessPlugin(const Auth_PluginPtr& item, const std::string& context);
    Auth_PluginPtr FindQueuedPlugin(const std::string& id) const;
    [[nodiscard]] bool IsPausedOrParentPaused(const Auth_PluginPtr& item) const;
    [[nodiscard]] bool IsActive(const Auth_PluginPtr& item) const override;
    void DeactivatePlugin(const Auth_PluginPtr& item);
    void RemovePluginFromQueue(const Auth_PluginPtr& item);
    void SyncDiskPluginsIfIdle();
    const std::deque<Auth_DownloadablePtr>& GetQueue() const { return mQueue.GetItems(); }
    // Appends an item (an application's, or one made from a package folder)
    // and fills the slots.
    void EnqueueItem(const Auth_DownloadablePtr& item);
    const Auth_DownloadablePtr& GetCurrentApp() const { return mQueue.GetCurrentApp(); }
    // The application item ended: it cleans up, leaves the queue, and frees
    // the application slot when it is the current one; the slots are filled.
    void FinishAppInstallation(const Auth_DownloadablePtr& item, bool success = true);
    // The active items in queue order.
    std::vector<Auth_PluginPtr> GetActivePlugins() const;

    // ---- steps
    void Init(const Auth_PluginPtr& item);
    void AddComponents(const Auth_PluginPtr& item);
    void HandleError(const Auth_PluginPtr& item);
    // The one door through which a plug-in's failure reaches its clients
    // (main context): the served object's download_failure and its error
    // (plugin_error_code and plugin_error_description, kept in the errors
    // folder that get_error answers from), and the installed copy's error
    // when one is served. Every failing step of a download or an install
    // ends here, through HandleError or BundleExtractionFailed; a step of
    // another room that fails an item stores its key in the item and goes
    // to the error step.
    // The description is the step's readable text (an extraction's "No
    // space left on device (ENOSPC)"), else a general one.
    void PublishFailure(const std::string& id, const char* key, bool installing,
                        const std::string& description = {});
    // Whether an item in this state is placing its files (extraction to the
    // check of what it placed): it can no longer be paused.
    static bool IsPlacing(Zov::EInstallState state)
    {
        return state >= Zov::eInstallState_Installing && state <= Zov::eInstallState_Activating;
    }
    [[nodiscard]] bool ShouldUpdateData(const Auth_PluginPtr& item);
    [[nodiscard]] bool IsInstallationPossible(const Auth_PluginPtr& item);
    // The archive manifest into the item's components folder.
    static void WriteComponentsJson(const Auth_PluginPtr& item);

    // ---- install steps (Auth_DownloadMgrInstallSteps.cpp), main context
    using ErrorCompletion = std::function<void(const char* error)>;
    void StartInstallation(const Auth_PluginPtr& item);
    void ExtractAndMoveFilesIntoPlace(const Auth_PluginPtr& item);
    // Low-priority context: true when every component was staged; a
    // failure is reported through BundleExtractionFailed first.
    [[nodiscard]] bool ExtractAndStage(const Auth_PluginPtr& item);
    static void ExtractComp(const Auth_PluginPtr& item, const std::string& path);
    void MoveToFinalDestination(const Auth_PluginPtr& item, ErrorCompletion done);
    void RunInstallScript(const Auth_PluginPtr& item,
                          const std::shared_ptr<Auth_InstallExecutor>& executor,
                          const std::shared_ptr<HelperToolClientBase>& helper,
                          ErrorCompletion done);
    void UpdateDataFolder(const Auth_PluginPtr& item, const std::filesystem::path& systemPath,
                          const std::filesystem::path& newPath, ErrorCompletion done);
    void ManageSymlink(const Auth_PluginPtr& item, const std::filesystem::path& systemPath,
                       const std::filesystem::path& newPath, ErrorCompletion done);
    // Any context; the rest happens on the main context.
    void BundleExtractionFailed(const std::string& id, const std::string& component,
                                const char* key, const std::string& text = {});
    void WriteContentManifest(const Auth_PluginPtr& item);
    void SyncAndVerify(const Auth_PluginPtr& item);
    // verified runs only when verification passes or there is nothing to verify.
    void Verify(const std::string& id, Completion verified);
    void PostInstallCustomCommands(const Auth_PluginPtr& item);
    void CopyTagset(const Auth_PluginPtr& item, std::function<void(const Auth_PluginPtr&)> done);
    void FinishInstallation(const Auth_PluginPtr& item);
    // Removes the installed formats the user turned off, sparing keep; done
    // (optional) runs once on the main context.
    void RemoveLeftOverFormats(const std::string& id, const std::vector<Zov::ESDKType>& keep,
                               Completion done);
    void RemoveLeftOverFormatsForPlugin(const Auth_PluginPtr& item, Completion then);
    // Whether a collection's member is queued with the collection: wanted,
    // downloadable, or installed without formats the user wants.
    [[nodiscard]] bool ShouldQueueCollectionMember(const Auth_SrvCloudPluginBase* served);
    // The volume for a relocatable plug-in's data; empty for the system volume.
    static std::string GetExternalVolumePath(Auth_DownloadHost& host, const std::string& id,
                                             const std::string& requested);

    // ---- the former package installer's plug-ins (Auth_DownloadMgrLegacyPkg.cpp)
    // done(true) once a legacy install's items were gone through (each
    // removal tried through the helper tool: the host's unless given),
    // done(false) when there was none. The root is the system prefix unless
    // given.
    void RemoveLegacyPkgPlugins(std::function<void(bool removed)> done);
    void RemoveLegacyPkgPlugins(const std::filesystem::path& root,
                                const std::shared_ptr<HelperToolClientBase>& helper,
                                std::function<void(bool removed)> done);
    [[nodiscard]] static bool HasLegacyPkgUninstaller(const std::filesystem::path& root);
    static std::vector<std::filesystem::path>
    CollectLegacyPkgPluginPaths(const std::filesystem::path& root);
    static void CollectLegacyPkgItemsInFolder(std::vector<std::filesystem::path>& out,
                                              const std::filesystem::path& folder,
                                              const std::string& prefix);

    // ---- archive mode and package folders (Auth_DownloadMgrArchive.cpp)
    // The item's archive destination: its archive path (under Downloads when
    // relative) joined with id_version.
    static std::filesystem::path ArchiveDestination(const Auth_Plugin& item);
    void ArchiveToPath(const Auth_PluginPtr& item);
    // Queues the install of the plug-in package in folder: null when
    // queued, else an error key (done is then never called).
    [[nodiscard]] const char* InstallPluginFromArchive(const std::string& folder,
                                                       ErrorCompletion done);
    // The same for an application package: its item installs the artifact
    // named by the manifest; done hears null or "zov.unknown".
    [[nodiscard]] const char* InstallAppFromArchive(const std::string& folder, ErrorCompletion done,
                                                    std::function<void(double)> progress);

    // ---- cancel, abort, stop and pause
    void CancelDownload(const std::string& id, Completion completion, bool checkMaster) override;
    [[nodiscard]] static bool IsCancellationAllowed(const Auth_SrvCloudPluginBase* served);
    void AbortDownload(const std::string& id, Completion completion, bool checkMaster);
    void AbortDownloadImpl(const std::string& id, Completion completion, bool checkMaster);
    [[nodiscard]] bool RemoveParentFromQueue(const std::string& parentID);
    void StopDownloadingPlugin(const Auth_PluginPtr& item, Completion completion);
    void PausePlugin(const Auth_PluginPtr& item);
    void PauseCurDownload() override;
    // Pauses the item of that plug-in, queued or active; an empty id pauses
    // the first active item in queue order. Nothing else is paused.
    void PauseDownload(const std::string& id) override;
    void CancelAllActivePlugins();
    void NotifyQueuedPluginsCancelled() override;

private:
    // ---- the parts of a plug-in request
    // A new request ends what the plug-in's objects say of the failure
    // before it.
    void ClearPublishedErrors(Auth_SrvCloudPluginBase& served, const std::string& id);
    // The request's archive folder, under Downloads when relative; empty:
    // no archive.
    static std::filesystem::path ArchivePathOf(const DownloadPluginProps& request);
    // Whether the version asked for is archived there already (a forced
    // request removes it and goes on).
    [[nodiscard]] static bool IsArchivedAlready(const DownloadPluginProps& request,
                                                const Auth_SrvCloudPluginBase& served,
                                                const std::filesystem::path& archivePath);
    // Whether the request needs a download: archived, forced, a version
    // asked for, formats missing or an update offered; formats are the ones
    // to install.
    [[nodiscard]] bool WantsDownload(const DownloadPluginProps& request,
                                     const Auth_SrvCloudPluginBase& served,
                                     const std::filesystem::path& archivePath,
                                     std::vector<Zov::ESDKType>& formats);
    // A request for a queued item: its completion follows the item's; a
    // paused item is queued again (true), any other goes on (false).
    [[nodiscard]] bool ResumeQueued(const Auth_PluginPtr& queued,
                                    const DownloadPluginProps& request);
    // A new item for the request, its dependencies queued ahead of it.
    void QueueNewPlugin(const DownloadPluginProps& request,
                        const std::shared_ptr<Auth_SrvCloudPluginBase>& served,
                        const std::shared_ptr<Auth_SrvPluginBase>& disk,
                        std::vector<Zov::ESDKType> formats,
                        const std::filesystem::path& archivePath);
    // ---- the parts of an application request (Auth_DownloadMgrApps.cpp)
    // Queues the DSP platform's plug-ins the catalogue offers an update of;
    // the ids and versions of those queued.
    std::vector<std::pair<std::string, std::string>>
    QueueBundledPlugins(const DownloadAppProps& request);
    // The aggregator of a bundled request: the plug-ins' progress and the
    // application's share, one end for the requester.
    std::shared_ptr<Auth_DependencyProgressAggregator>
    MakeBundleAggregator(const DownloadAppProps& request,
                         const std::vector<std::pair<std::string, std::string>>& bundled);
    void QueueAppItem(const DownloadAppProps& request,
                      const std::vector<std::pair<std::string, std::string>>& bundled,
                      std::shared_ptr<Auth_DependencyProgressAggregator> aggregator);
    // ---- the ends of FinishInstallation
    void FinishLocalInstall(const Auth_PluginPtr& item);
    void FinishArchiving(const Auth_PluginPtr& item);
    // The installed copy, its owner and its dependencies are scanned again;
    // a newer build published meanwhile offers the update.
    void RescanInstalled(const Auth_PluginPtr& item,
                         const std::shared_ptr<Auth_SrvCloudPluginBase>& served);

    void ComponentsReady(const Auth_PluginPtr& item);
    void AddComponentsDone(const Auth_PluginPtr& item, const Auth_Error& error);
    // ---- Auth_DownloadTransfer::Owner
    void StepNext(const Auth_PluginPtr& item, const std::string& context) override;
    void WaitForReconnect(const Auth_PluginPtr& item) override;
    // The archive or the install steps follow.
    void Joined(const Auth_PluginPtr& item) override;
    void RunInstallStep(const Auth_PluginPtr& item);
    void RunStep(const Auth_PluginPtr& item);
    void InUseAnswered(const Auth_PluginPtr& item, const std::optional<std::string>& answer);
    void VerifyDone(const Auth_PluginPtr& item);
    // Step eNone, item state 2, the completion with none, out of the queue.
    void ReleaseItem(const Auth_PluginPtr& item);
    void FinishItem(const Auth_PluginPtr& item);
    // An item leaving the queue for good (not paused): its requests stop
    // and its temporary folders go, wherever it stood.
    void Retire(const Auth_PluginPtr& item);
    // Fails the item for good (no retry on reconnect) with the key.
    void Refuse(const Auth_PluginPtr& item, const char* key, const std::string& message) override;
    // The restore request of an item (id, volume path, version, collection
    // flag, cancelable).
    static DownloadPluginProps RestoreRequestOf(const Auth_Plugin& item);
    void ReconnectReport(bool reachable);
    void SetPluginError(const std::string& id, const Auth_Error& error) override;
    std::weak_ptr<Auth_DownloadMgr> Weak();
    // The helper tool's client of the steps, asked of the host at each step
    // (the service makes it at its start, after the manager); may be none.
    std::shared_ptr<HelperToolClientBase> GetHelperTool() const;
    // Runs, on a later turn of the main context, the requests that waited
    // for the plug-in's item to leave the queue.
    void RunRequestsWaitingFor(const std::string& id);
    void CompleteRemovedApp(const Auth_DownloadablePtr& item);
    // Whether the current application item is the one of that name.
    [[nodiscard]] bool IsCurrentApp(const std::string& name) const;

    const Auth_ServiceContext& mContext;
    Auth_DownloadHost& mHost;
    // The items in their order and the slots.
    Auth_DownloadQueue mQueue;
    // Requests for a plug-in whose item was already past its placing when
    // they came, by id: each runs once that item has left the queue.
    std::unordered_map<std::string, std::vector<DownloadPluginProps>> mWaitingRequests;
    Auth_AppItemFactory mAppItemFactory;
    // The catalogue's items by collection master, for the current turn of
    // the main context only.
    using CollectionIndex = std::unordered_map<
        std::string, std::vector<std::pair<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>>>>;
    std::unique_ptr<CollectionIndex> mCollectionIndex;
    // The names of the DSP platform's software that entered the queue.
    std::set<std::string> mKelto2AppNames;
    // The segment transfers and the join of the active items.
    std::shared_ptr<Auth_DownloadTransfer> mTransfer;
    bool mAlwaysUpdateData = false;
    bool mQueueAllDependencies = false;
    bool mNksSupport = false;
    bool mDeferredDiskSync = false;
    InstallStep mInstallStep;
    Auth_Plugin::RecordsSource mRecords;
    Auth_Plugin::SizeSource mSizes;
    // The requests the reconnect tracker re-issues, by plug-in id, and
    // whether the tracker armed for them still listens.
    std::vector<DownloadPluginProps> mReconnectRequests;
    bool mTrackerArmed = false;
};
