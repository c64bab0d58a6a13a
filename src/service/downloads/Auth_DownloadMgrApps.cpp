// Applications in the download queue: the request, the bundled mode in which
// the DSP platform's software brings the platform's plug-ins along (queued
// ahead of it, their progress and the application's in one aggregator), the
// start of the current application item, its finish and the cancels.

#include "service/downloads/Auth_DownloadMgr.h"

#include "service/downloads/Auth_DownloadMgrShared.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/DownloadAppProps.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"

#include <atomic>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace Auth_DownloadMgrShared;

namespace {

// The DSP platform's plug-ins that the catalogue offers an update of.
bool HasKelto2Update(const Auth_SrvCloudPluginBase& item)
{
    // All three tests must pass: an entry of another type, without a version string, or with a
    // latest version ID of 0 is not offered. Whether the download is needed is left to
    // QueueBundledPlugins, since a forced or an archive request takes the plug-in either way.
    return item.GetPluginType() == "kelto2" && !item.GetPluginVersion().empty() &&
           item.GetLatestVersionID() != 0;
}

// The outcome of one bundled request, shared by its progress and error
// steps: the requester hears exactly one end. failed is written on the
// reporting thread, so that an aggregate of 100 reported together with an
// error (a failed application sets its progress to 100 as it ends) never
// reads as success; completed is main context only.
struct BundleOutcome {
    // Atomic because the error step sets it on whatever thread reports, while the progress step
    // reads it in the main context.
    std::atomic<bool> failed{false};
    // Plain bool is enough as long as both posted steps run in the main context; a read or write
    // elsewhere would need the same care as failed.
    bool completed = false;
};

// The key a request hears when its application item did not succeed.
const char* FailureKey(const Auth_Downloadable& item)
{
    // Meant for items that did not succeed: a state other than eCancelled, finished ones included,
    // reads as kUnknown.
    return item.GetState() == Auth_Downloadable::eCancelled ? kUserCancelled
                                                            : ZovErrorKeys::kUnknown;
}

} // namespace

// Takes a request for one application and either refuses it or passes it on to
// DownloadAppContinue. Each refusal here ends the request through its onComplete, where it has
// one, so the caller waits on a single callback in both cases.
void Auth_DownloadMgr::DownloadApp(DownloadAppProps request)
{
    DL_LOG(Info, "%s: name='%s', displayName='%s'", "DownloadApp", request.name.c_str(),
           request.displayName.c_str());
    if (FindQueuedApp(request.name)) {
        DL_LOG(Warn, "%s: app '%s' already in queue, skipping", "DownloadApp",
               request.name.c_str());
        if (request.onComplete)
            request.onComplete(kSoftwareBusy);
        return;
    }
    if (!mAppItemFactory) {
        DL_LOG(Error, "%s: no application items in this process, '%s' not queued", "DownloadApp",
               request.name.c_str());
        if (request.onComplete)
            request.onComplete(ZovErrorKeys::kUnknown);
        return;
    }
    // The request moves into shared storage because the callback below may run after this call has
    // returned and still has to change it. From here on only shared may be read; request has been
    // moved from.
    auto shared = std::make_shared<DownloadAppProps>(std::move(request));
    // Only a plain install of the platform's software clears older packages first. A standalone or
    // an archive request goes straight to DownloadAppContinue.
    if (shared->installItemType == Zov::eInstallItemType_Kelto2ZovcInstaller &&
        !shared->standalone && !shared->archive) {
        // Set ahead of the removal, so that the application shows Preparing while the callback is
        // pending.
        if (shared->app)
            shared->app->SetInstallState(Zov::eInstallState_Preparing);
        // The removal may answer after the manager has gone; the weak pointer keeps the callback
        // from touching it then.
        const auto weak = Weak();
        RemoveLegacyPkgPlugins([weak, shared](bool removed) {
            // An older package install was removed: its plug-ins come back
            // even where the catalogue offers no download.
            if (removed) {
                // Both flags have to be set before DownloadAppContinue, which reads this same
                // object. force is the one that counts in QueueBundledPlugins: it lets a plug-in
                // past the IsDownloadAvailable test and is handed on in the plug-in's own request.
                shared->legacyPluginsRemoved = true;
                shared->force = true;
            }
            if (const auto self = weak.lock())
                self->DownloadAppContinue(shared);
        });
        return;
    }
    DownloadAppContinue(shared);
}

// Order matters here: plug-ins are queued first, then the aggregator looks them up in the queue,
// and the application item is pushed last so that it comes behind them. Unlike the removal of
// older packages in DownloadApp, the bundled mode also covers archive requests.
void Auth_DownloadMgr::DownloadAppContinue(const std::shared_ptr<DownloadAppProps>& shared)
{
    const DownloadAppProps& request = *shared;
    std::vector<std::pair<std::string, std::string>> bundled;
    std::shared_ptr<Auth_DependencyProgressAggregator> aggregator;
    if (!request.standalone &&
        request.installItemType == Zov::eInstallItemType_Kelto2ZovcInstaller) {
        DL_LOG(Info, "%s: bundled mode - queuing Kelto2 plugin downloads ahead of app",
               "DownloadAppContinue");
        bundled = QueueBundledPlugins(request);
        // Without a served application to show the total, with nothing queued, or with a caller
        // that follows the plug-ins itself, there is no aggregator, and QueueAppItem falls back on
        // the application's own progress where that applies.
        if (!bundled.empty() && request.app && !request.trackPluginsSeparately)
            aggregator = MakeBundleAggregator(request, bundled);
    }
    QueueAppItem(request, bundled, std::move(aggregator));
}

// Queues each matching catalogue plug-in through the host and returns the ID and version of those
// the host accepted. An empty result turns the request into a plain application download further
// on.
std::vector<std::pair<std::string, std::string>>
Auth_DownloadMgr::QueueBundledPlugins(const DownloadAppProps& request)
{
    std::vector<std::pair<std::string, std::string>> bundled;
    // Gathered first and queued afterwards, so that SavePlugin never runs while the host is still
    // walking its catalogue.
    std::vector<std::pair<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>>> candidates;
    mHost.ForEachCatalogItem(
        [&](const std::string& key, const std::shared_ptr<Auth_SrvCloudPluginBase>& item) {
            if (item && HasKelto2Update(*item) &&
                (request.force || request.archive || item->IsDownloadAvailable()))
                candidates.emplace_back(key, item);
        });
    std::string pluginsArchive;
    if (request.archive) {
        // Plug-ins are stored beside the applications, not below them: an archive path of
        // "/out/apps" gives "/out/plugins", and a path of "/out" gives "/out/plugins" as well.
        fs::path base(request.archivePath);
        if (base.filename() == "apps")
            base = base.parent_path();
        pluginsArchive = (base / "plugins").string();
    }
    for (const auto& [key, item] : candidates) {
        const std::string id = item->GetPluginID();
        DL_LOG(Info, "%s: queuing Kelto2 plugin '%s' for bundled %s", "DownloadAppContinue",
               id.c_str(), request.archive ? "archive" : "install");
        DownloadPluginProps props;
        props.pluginID = id;
        props.expandCollection = false;
        props.cancelable = request.cancelable;
        props.dryRun = false;
        props.sdkTypes = request.sdkTypes;
        props.force = request.force;
        if (request.archive) {
            props.archiveFormat = request.archiveFormat;
            props.archivePath = pluginsArchive;
        }
        // SavePlugin answers with an error key, or null when it took the request. A refusal of one
        // plug-in does not stop the others.
        if (mHost.SavePlugin(props) != nullptr)
            continue; // refused: the application goes without it
        // Acceptance is what counts, not a queue entry: a plug-in that needed nothing is still
        // listed here, and MakeBundleAggregator has to cope with its missing item.
        bundled.emplace_back(id, item->GetPluginVersion());
        if (request.onPluginQueued)
            request.onPluginQueued(id);
    }
    return bundled;
}

// Builds the aggregator that merges the plug-ins' and the application's progress into one figure
// and one end for the requester. Must run after the plug-ins are queued, since it finds their
// items by ID, and needs request.app to be set.
std::shared_ptr<Auth_DependencyProgressAggregator> Auth_DownloadMgr::MakeBundleAggregator(
    const DownloadAppProps& request,
    const std::vector<std::pair<std::string, std::string>>& bundled)
{
    // Held weakly because the application is given the aggregator below; a strong pointer inside
    // the aggregator's callbacks could keep the two alive through each other.
    const std::weak_ptr<Auth_SrvCloudApp> weakApp = request.app;
    // The callbacks keep this bare pointer, so the dispatch has to outlive the aggregator.
    ZovDispatch* dispatch = &mContext.dispatch;
    auto outcome = std::make_shared<BundleOutcome>();
    auto onProgress = request.onProgress;
    auto onComplete = request.onComplete;
    auto aggregator = std::make_shared<Auth_DependencyProgressAggregator>(
        [dispatch, weakApp, onProgress, onComplete, outcome](double percent) {
            dispatch->Post(kMainContext, [weakApp, onProgress, onComplete, outcome, percent] {
                if (const auto app = weakApp.lock())
                    app->SetPercentComplete(percent);
                if (onProgress)
                    onProgress(percent);
                // Say 100 is reported and an error follows before this posted step runs: failed is
                // already true, so the step still shows 100 but does not report success, and the
                // error step ends the request. A second report of 100 is stopped by completed.
                if (percent >= 100 && !outcome->completed && !outcome->failed) {
                    outcome->completed = true;
                    if (onComplete)
                        onComplete(nullptr);
                }
            });
        },
        [dispatch, weakApp, onComplete, outcome](const char* error) {
            // Must stay ahead of the Post. Set inside the posted step, it would come too late for
            // a progress step posted earlier and still waiting.
            outcome->failed = true;
            // The key is captured as a pointer, not as text, so it must stay valid until the main
            // context gets to it, as a constant key does.
            dispatch->Post(kMainContext, [weakApp, onComplete, outcome, error] {
                // The application shows the error even when the requester has already heard its
                // end; the check below guards the callback alone.
                if (const auto app = weakApp.lock())
                    app->SetErrorCode(error);
                if (outcome->completed)
                    return;
                outcome->completed = true;
                if (onComplete)
                    onComplete(error);
            });
        });
    uint64_t total = 0;
    std::vector<std::string> ids;
    for (const auto& [id, version] : bundled) {
        ids.push_back(id);
        const auto item = FindQueuedPlugin(id);
        if (!item)
            continue; // needed nothing
        const auto served = mHost.GetCatalogPlugin(id);
        // The share of a plug-in is its download size in the catalogue. An unknown plug-in or a
        // size of 0 becomes 1, so that it still counts for something.
        uint64_t weight = served ? served->GetDownloadSize() : 0;
        if (weight == 0)
            weight = 1;
        item->SetDependencyAggregator(aggregator);
        aggregator->RegisterChild(item, weight);
        total += weight;
    }
    // The application gets a ninth of the plug-ins' weight, a tenth of the sum: plug-ins of 900
    // give it 100 out of 1000. Small totals round down, 5 / 9 being 0, hence the minimum of 1,
    // which also covers a bundle where no plug-in had an item. It is registered by name because
    // its item does not exist yet.
    aggregator->RegisterNamedChild(request.name, std::max<uint64_t>(1, total / 9));
    request.app->SetBundledAggregator(aggregator);
    // Holds the ID of every accepted plug-in, including those without a queue item that the
    // aggregator does not follow.
    request.app->SetBundledPluginIds(ids);
    request.app->SetInstallState(Zov::eInstallState_InstallingDependencies);
    DL_LOG(Info, "%s: bundled aggregator created with %zu plugins + app", "DownloadAppContinue",
           bundled.size());
    return aggregator;
}

// Makes the application's queue item, decides how the request hears of progress and of its end,
// and pushes the item. All settings go on before the push, because FillActiveSlots at the end may
// start it.
void Auth_DownloadMgr::QueueAppItem(const DownloadAppProps& request,
                                    const std::vector<std::pair<std::string, std::string>>& bundled,
                                    std::shared_ptr<Auth_DependencyProgressAggregator> aggregator)
{
    const Auth_AppQueueItemPtr item = mAppItemFactory ? mAppItemFactory(request) : nullptr;
    if (!item) {
        DL_LOG(Error, "%s: no item for app '%s'", "DownloadAppContinue", request.name.c_str());
        if (request.onComplete)
            request.onComplete(ZovErrorKeys::kUnknown);
        return;
    }
    // An aggregator that the application already holds takes precedence over the one passed in.
    // After MakeBundleAggregator both are the same object; otherwise this ties the new item to a
    // bundle set up earlier.
    if (request.app)
        if (auto held = request.app->GetBundledAggregator())
            aggregator = std::move(held);
    if (aggregator)
        item->SetDependencyAggregator(aggregator);
    if (!bundled.empty())
        item->SetBundledPlugins(bundled);
    const std::string name = request.name;
    // Here the application reports for itself: nothing is bundled, the caller follows the plug-ins
    // on its own, or there is no served application to carry a total.
    if (bundled.empty() || request.trackPluginsSeparately || !request.app) {
        item->SetProgressCallback(request.onProgress);
        // The item keeps this completion, so a strong pointer to it in the capture would keep the
        // item alive for good.
        const std::weak_ptr<Auth_AppQueueItem> weakItem = item;
        item->SetCompletion([weakItem, onComplete = request.onComplete](bool success) {
            if (!onComplete)
                return;
            const auto self = weakItem.lock();
            // Success is told as null. A failure is told by the item's state, or as kUnknown if
            // the item is gone by then.
            onComplete(success ? nullptr : self ? FailureKey(*self) : ZovErrorKeys::kUnknown);
        });
    } else if (aggregator) {
        // The application's failure ends the bundled request too; its
        // success shows as its share of the aggregate reaching 100.
        const std::weak_ptr<Auth_DependencyProgressAggregator> weakAggregator = aggregator;
        const std::weak_ptr<Auth_AppQueueItem> weakItem = item;
        item->SetCompletion([weakAggregator, weakItem, name](bool success) {
            if (success)
                return;
            const auto self = weakItem.lock();
            // The name must be the one given to RegisterNamedChild. The error then runs through
            // the aggregator's error step, which sees to it that the requester hears one end only.
            if (const auto held = weakAggregator.lock())
                held->ReportChildError(name, self ? FailureKey(*self) : ZovErrorKeys::kUnknown);
        });
    }
    // Ignored when plug-ins were queued, since the application then has to wait behind them.
    if (request.startNow && bundled.empty()) {
        item->SetStartNow(true);
        DL_LOG(Info, "%s: app '%s' starts now, without waiting for the %zu items queued",
               "DownloadAppContinue", name.c_str(), mQueue.GetItems().size());
    }
    // A name in this set says only that such an item was queued at some time;
    // IsKelto2SoftwarePending compares it with what is really in the queue.
    if (request.installItemType == Zov::eInstallItemType_Kelto2ZovcInstaller)
        mKelto2AppNames.insert(name);
    mQueue.Push(item);
    // With bundled plug-ins the state is left alone, or it would overwrite the
    // InstallingDependencies that MakeBundleAggregator has set.
    if (request.app && bundled.empty())
        request.app->SetInstallState(Zov::eInstallState_Queued);
    FillActiveSlots();
}

// Tells whether the platform's software is current or still queued. The recorded names serve as a
// filter, and the answer comes from the live items, so a name left over from a finished install
// does no harm.
bool Auth_DownloadMgr::IsKelto2SoftwarePending() const
{
    if (mKelto2AppNames.empty())
        return false;
    const auto& current = mQueue.GetCurrentApp();
    if (current && mKelto2AppNames.count(current->GetID()) > 0)
        return true;
    if (!mQueue.HasApps())
        return false;
    for (const auto& queued : mQueue.GetItems())
        if (queued->IsApp() && mKelto2AppNames.count(queued->GetID()) > 0)
            return true;
    return false;
}

// Looks through the queue's items only, not at the current slot, which is why CancelAppDownload
// asks IsCurrentApp first. Null means that no application item has this ID.
Auth_AppQueueItemPtr Auth_DownloadMgr::FindQueuedApp(const std::string& name) const
{
    if (!mQueue.HasApps())
        return nullptr;
    for (const auto& queued : mQueue.GetItems())
        if (queued->IsApp() && queued->GetID() == name)
            if (auto app = std::dynamic_pointer_cast<Auth_AppQueueItem>(queued))
                return app;
    return nullptr;
}

// Starts the item in the current application slot. May be called again while it runs: only an item
// still in eWaiting is started.
void Auth_DownloadMgr::ProcessApp(const std::string& context)
{
    const Auth_DownloadablePtr current = mQueue.GetCurrentApp();
    if (!current || !current->IsApp()) {
        DL_LOG(Error, "%s: current item is not an app", "ProcessApp");
        // An item of the wrong kind is dropped from the slot and the slots are filled again, so
        // that it cannot block the applications behind it. An empty slot needs nothing.
        if (current) {
            mQueue.SetCurrentApp(nullptr);
            FillActiveSlots();
        }
        return;
    }
    DL_LOG(Info, "%s: app='%s', context='%s'", "ProcessApp", current->GetID().c_str(),
           context.c_str());
    // Has to come before the completion is wrapped: a second pass would wrap the wrapper, and the
    // item would be finished twice.
    if (current->GetState() != Auth_Downloadable::eWaiting)
        return; // started already
    if (const auto app = std::dynamic_pointer_cast<Auth_AppQueueItem>(current)) {
        // The finish ends this very item, whatever is current by then: a
        // cancelled application that ends late leaves the next one alone.
        const auto weak = Weak();
        const std::weak_ptr<Auth_AppQueueItem> weakItem = app;
        ZovDispatch* dispatch = &mContext.dispatch;
        // Wraps the completion that QueueAppItem or InstallAppFromArchive set, read out before it
        // is replaced. The end may be reported on another thread, so it is posted to the main
        // context, where the manager finishes the item first and the requester is told after that,
        // even if the manager has gone meanwhile.
        app->SetCompletion(
            [weak, weakItem, dispatch, previous = app->GetCompletion()](bool success) {
                dispatch->Post(kMainContext, [weak, weakItem, previous, success] {
                    if (const auto self = weak.lock())
                        if (const auto item = weakItem.lock())
                            self->FinishAppInstallation(item, success);
                    if (previous)
                        previous(success);
                });
            });
    }
    // Only after the completion is in place, since the item may end as soon as it starts.
    current->StartProcessing();
}

// Ends an application item: served state, a disk sync that was put off, temporary folders, then
// the queue. The item keeps its place until its folders are dealt with, so the next application
// does not start before that.
void Auth_DownloadMgr::FinishAppInstallation(const Auth_DownloadablePtr& item, bool success)
{
    if (!item)
        return;
    DL_LOG(Info, "%s: app='%s', success=%s", "FinishAppInstallation", item->GetID().c_str(),
           success ? "yes" : "no");
    // Only success lets go of the bundle; after a failure or a cancel the served application keeps
    // its aggregator and plug-in IDs.
    if (success)
        if (const auto app = std::dynamic_pointer_cast<Auth_AppQueueItem>(item))
            if (const auto served = app->GetServedApp()) {
                served->SetBundledAggregator(nullptr);
                served->SetBundledPluginIds({});
            }
    // The flag stands for a sync postponed earlier. It is done once here and cleared, so the next
    // finish does not repeat it.
    if (mDeferredDiskSync) {
        DL_LOG(Info, "%s: performing deferred SyncDiskPlugins for app '%s'",
               "FinishAppInstallation", item->GetID().c_str());
        mHost.SyncDiskPlugins("FinishAppInstallation (deferred)");
        mDeferredDiskSync = false;
    }
    const auto weak = Weak();
    // The callback may come later, so it holds the item itself but the manager only weakly. An
    // error in the cleanup does not keep the item in the queue.
    item->CleanupTempFolders([weak, item](const char* /*error*/) {
        const auto self = weak.lock();
        if (!self)
            return;
        self->RemoveItemFromQueue(item);
        // Another application may have taken the slot while the folders were being removed; then
        // only this item's queue entry goes.
        if (self->mQueue.GetCurrentApp() == item)
            self->mQueue.SetCurrentApp(nullptr);
        self->FillActiveSlots();
    });
}

void Auth_DownloadMgr::RemoveItemFromQueue(const Auth_DownloadablePtr& item)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    mQueue.Remove(item);
}

bool Auth_DownloadMgr::IsCurrentApp(const std::string& name) const
{
    const auto& current = mQueue.GetCurrentApp();
    return current && current->IsApp() && current->GetID() == name;
}

void Auth_DownloadMgr::CompleteRemovedApp(const Auth_DownloadablePtr& item)
{
    // An item that never started has no installer to end it: its request
    // hears the end here.
    const auto app = std::dynamic_pointer_cast<Auth_AppQueueItem>(item);
    if (!app)
        return;
    // The completion is taken off the item before it is called, so a call back into the manager or
    // a late end cannot report twice. The callers have cancelled the item by now, which is how
    // FailureKey can tell a cancel from an unknown failure.
    if (const auto completion = app->GetCompletion()) {
        app->SetCompletion(nullptr);
        completion(false);
    }
}

// Cancels an application whether it is current or queued. The completion is called on each path,
// also when no such application is found, so it says that the call is over, not that something was
// cancelled.
void Auth_DownloadMgr::CancelAppDownload(const std::string& name, Completion completion)
{
    DL_LOG(Info, "%s: name='%s'", "CancelAppDownload", name.c_str());
    const auto done = [&completion] {
        if (completion)
            completion();
    };
    if (IsCurrentApp(name)) {
        // Taken out of the slot before the cancel, so that a late FinishAppInstallation for this
        // item finds the slot empty or in other hands.
        const Auth_DownloadablePtr item = mQueue.TakeCurrentApp();
        // Read before Cancel, which may change the state. A started item ends through its own
        // completion; one still waiting has to be ended by CompleteRemovedApp.
        const bool waiting = item->GetState() == Auth_Downloadable::eWaiting;
        item->Cancel();
        RemoveItemFromQueue(item);
        if (waiting)
            CompleteRemovedApp(item);
        FillActiveSlots();
        done();
        return;
    }
    if (const auto queued = FindQueuedApp(name)) {
        const bool waiting = queued->GetState() == Auth_Downloadable::eWaiting;
        queued->Cancel();
        RemoveItemFromQueue(queued);
        if (waiting)
            CompleteRemovedApp(queued);
        done();
        return;
    }
    DL_LOG(Warn, "%s: app '%s' not found in queue", "CancelAppDownload", name.c_str());
    done();
}

// Undoes a bundled request in three steps: its active plug-ins are stopped, its plug-ins and the
// application leave the queue, then the current slot is cleared if the application holds it. Items
// of other requests stay as they are.
void Auth_DownloadMgr::CancelBundledPlugins(const std::vector<std::string>& pluginIDs,
                                            const std::string& appName)
{
    DL_LOG(Info, "%s: cancelling %zu bundled plugins for app '%s'", "CancelBundledPlugins",
           pluginIDs.size(), appName.c_str());
    const std::set<std::string> ids(pluginIDs.begin(), pluginIDs.end());
    for (const auto& active : GetActivePlugins()) {
        if (ids.count(active->mID) == 0)
            continue;
        DL_LOG(Info, "%s: stopping active plugin '%s'", "CancelBundledPlugins",
               active->mID.c_str());
        // The requests are cancelled while the item still lists them; bookkeeping, temporary
        // folders and the active slot follow. The requester is told in the queue walk below.
        if (mContext.httpClient)
            for (const auto& [segment, request] : active->mSegmentRequests)
                mContext.httpClient->CancelRequest(request, [](bool) {});
        Auth_DownloadTransfer::ResetDownloadBookkeeping(*active);
        active->CleanupTempFolders([](const char*) {});
        mQueue.Deactivate(active);
    }
    // Applications whose completion is called only after the walk, since a callback that changes
    // the queue would upset the iterator.
    std::vector<Auth_DownloadablePtr> removed;
    const Auth_DownloadQueue::Items& queue = mQueue.GetItems();
    for (auto position = queue.begin(); position != queue.end();) {
        // A copy, not a reference: it keeps the item alive when Erase drops the queue's own
        // pointer.
        const Auth_DownloadablePtr queued = *position;
        if (!queued->IsApp() && ids.count(queued->GetID()) > 0) {
            DL_LOG(Info, "%s: removing plugin '%s' from queue", "CancelBundledPlugins",
                   queued->GetID().c_str());
            // Relies on every queue item that is not an application being an Auth_Plugin; a new
            // kind of item would break this cast.
            const auto plugin = std::static_pointer_cast<Auth_Plugin>(queued);
            plugin->mStep = Auth_DownloadSteps::eNone;
            plugin->SetInstallState(Zov::eInstallState_None);
            plugin->ResetProgress();
            // The aggregator hears of the cancel first and with it the bundled request; the
            // plug-in's own requester, if it has one, follows. std::exchange empties the callback
            // before the call, so it cannot run twice.
            plugin->ReportErrorToAggregator(kUserCancelled);
            if (auto complete = std::exchange(plugin->mOnComplete, nullptr))
                complete(kUserCancelled);
        } else if (queued->IsApp() && queued->GetID() == appName) {
            DL_LOG(Info, "%s: removing app '%s' from queue", "CancelBundledPlugins",
                   appName.c_str());
            const bool waiting = queued->GetState() == Auth_Downloadable::eWaiting;
            queued->Cancel();
            if (waiting && queued != mQueue.GetCurrentApp())
                removed.push_back(queued);
        } else {
            ++position;
            continue;
        }
        // Erase returns the position after the removed item, so the iterator moves on without a
        // step of its own. Items that stay are stepped over in the last branch.
        position = mQueue.Erase(position);
    }
    if (IsCurrentApp(appName)) {
        const Auth_DownloadablePtr current = mQueue.TakeCurrentApp();
        // The walk above may have cancelled this very item already, as an application can be both
        // queued and current; the state check spares it a second Cancel.
        if (current->GetState() != Auth_Downloadable::eCancelled)
            current->Cancel();
    }
    for (const auto& app : removed)
        CompleteRemovedApp(app);
    // The sync comes before the slots are filled, as filling them may start new downloads.
    SyncDiskPluginsIfIdle();
    FillActiveSlots();
}
