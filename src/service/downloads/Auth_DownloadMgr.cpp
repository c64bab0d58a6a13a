/*
 * Takes download requests for plug-ins, queues them with their dependencies and drives each active
 * item through its steps until it finishes, fails, is paused or is cancelled. A request enters at
 * DownloadPlugin, becomes an Auth_Plugin in mQueue and gets a slot in FillActiveSlots; from then
 * on ProcessPlugin dispatches on mStep, and a step that is done sets the next one and asks for
 * another run. Work that ends later finds the manager through a weak pointer and checks that the
 * item is still active, since it may have been paused or cancelled meanwhile. Finishing, failing,
 * pausing and aborting lead back to FillActiveSlots, which starts what comes next.
 */
#include "service/downloads/Auth_DownloadMgr.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/Auth_Utils.h"
#include "service/downloads/Auth_ArchiveManifest.h"
#include "service/downloads/Auth_DownloadMgrShared.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "service/served/PluginFormatPrefs.h"
#include "webapi/Auth_Network.h"

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;
using namespace Auth_DownloadSteps;
using namespace Auth_DownloadMgrShared;

namespace {

std::string StateName(Zov::EInstallState state)
{
    std::string name;
    // A state without a name gives an empty text, so the log does not show a bare prefix.
    if (!InstallStateToString(state, name, true))
        return {};
    return "eInstallState_" + name;
}

// Whether a cancel of that plug-in is still stopping: its own item, or its
// dependency at the head once its own item has left, is being cancelled.
bool IsCancelStoppingFor(const Auth_DownloadQueue::Items& items, const std::string& id)
{
    for (const auto& queued : items)
        if (!queued->IsApp()) {
            // The cast rests on the rule that a queue entry whose IsApp is false is an
            // Auth_Plugin; the other loops over the queue rely on it too.
            const auto& plugin = static_cast<const Auth_Plugin&>(*queued);
            if ((plugin.mID == id || plugin.mParentID == id) &&
                plugin.mInstallState == Zov::eInstallState_Canceling)
                return true;
        }
    return false;
}

} // namespace

const char* Auth_DownloadSteps::StepName(uint32_t step)
{
    // Indexed by the step's value, so the order must follow the step constants: step 3 gives
    // "eDownloadComponents". A value of 12 or more is past the table and gives an empty text.
    static constexpr const char* kNames[] = {"eNone",
                                             "eInit",
                                             "eAddComponents",
                                             "eDownloadComponents",
                                             "eJoinSegments",
                                             "eStartInstallation",
                                             "eExtractAndMoveBundle",
                                             "eWriteContentManifest",
                                             "eSyncAndVerify",
                                             "ePostInstallCustomCommands",
                                             "eFinishInstallation",
                                             "eHandleError"};
    return step < std::size(kNames) ? kNames[step] : "";
}

// The queue is handed RunRequestsWaitingFor, which turns the requests held for an id into real
// ones. It captures this and not a weak pointer, because none can be had during construction; the
// queue is a member and goes with the manager.
Auth_DownloadMgr::Auth_DownloadMgr(const Auth_ServiceContext& context, Auth_DownloadHost& host)
    : mContext(context), mHost(host),
      mQueue([this](const std::string& id) { RunRequestsWaitingFor(id); }),
      mTransfer(std::make_shared<Auth_DownloadTransfer>(
          context, host, static_cast<Auth_DownloadTransfer::Owner&>(*this)))
{
    // At least one segment at a time: a configured 0 or a negative number would otherwise leave
    // the transfer unable to fetch anything.
    mTransfer->SetMaxConcurrentSegments(
        static_cast<int32_t>(std::max<int64_t>(1, ConfigKey_2772233731297488857.Get())));
    mAlwaysUpdateData = ConfigKey_1985832504618943735.Get();
    mQueueAllDependencies = ConfigKey_16511878784041478444.Get();
    // The limits are read, changed in three places and written back, so the remaining ones keep
    // their values. A retry delay of 0 is allowed, whereas the speed limit and the stall time are
    // raised to at least 1.
    TransferLimits limits = mTransfer->GetLimits();
    limits.retryDelay =
        std::chrono::milliseconds(std::max<int64_t>(0, ConfigKey_DownloadRetryDelayMs.Get()));
    limits.lowSpeedLimit = std::max<int64_t>(1, ConfigKey_DownloadLowSpeedLimit.Get());
    limits.stallSeconds = std::max<int64_t>(1, ConfigKey_DownloadLowSpeedTime.Get());
    mTransfer->SetLimits(limits);
    // Both sources capture a copy of webApi and not the manager, so a request under way does not
    // keep the manager alive. SetComponentSources can replace them later.
    mRecords = [webApi = context.webApi](int64_t numericID, const std::string& version,
                                         const std::vector<std::string>& phases, bool content,
                                         Auth_Plugin::RecordsCompletion done) {
        webApi.GetComponentData(numericID, version, phases, content, std::move(done));
    };
    mSizes = [webApi = context.webApi](const Auth_ComponentPtr& component,
                                       std::function<void(uint64_t, Auth_Error)> done) {
        webApi.GetContentLength(component, std::move(done));
    };
}

Auth_DownloadMgr::~Auth_DownloadMgr() = default;

std::weak_ptr<Auth_DownloadMgr> Auth_DownloadMgr::Weak()
{
    // Callbacks reach the manager through this pointer. A manager that no shared pointer owns
    // would make each of them do nothing without a sign, so that case throws here instead.
    std::weak_ptr<Auth_DownloadMgr> weak = weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    return weak;
}

std::shared_ptr<HelperToolClientBase> Auth_DownloadMgr::GetHelperTool() const
{
    return mHost.GetHelperTool();
}

void Auth_DownloadMgr::SetComponentSources(Auth_Plugin::RecordsSource records,
                                           Auth_Plugin::SizeSource sizes)
{
    // An empty size source is accepted, as AddComponents tests for it; the records source is
    // passed on as it is.
    mRecords = std::move(records);
    mSizes = std::move(sizes);
}

// ---------------------------------------------------------------- requests

void Auth_DownloadMgr::ClearPublishedErrors(Auth_SrvCloudPluginBase& served, const std::string& id)
{
    // An error may have been published on the cloud object and on the installed one, so both are
    // cleared. The installed one is absent for a plug-in that is not on disk.
    served.ClearError();
    served.ClearDownloadFailure();
    if (const auto disk = mHost.GetDiskPluginObject(id))
        disk->ClearError();
}

// A null result means that the request was taken or that nothing had to be done, not that the
// download has ended; the end arrives through onComplete, which may run before this returns. A
// non-null result is a refusal, and then onComplete has not been called: the caller passes the key
// on, as AddCollectionToDownloadQueue and RunRequestsWaitingFor do.
const char* Auth_DownloadMgr::DownloadPlugin(DownloadPluginProps request)
{
    // A reference into request, so it must not be read once request has been moved away.
    const std::string& id = request.pluginID;
    // The members of a collection are each requested through this same method with
    // expandCollection off, so the expansion goes one level deep. When the id is no collection,
    // the request goes on as one for a single plug-in.
    if (request.expandCollection && ConfigKey_931747342727698442.Get()) {
        bool wasCollection = false;
        AddCollectionToDownloadQueue(request, wasCollection);
        if (wasCollection)
            return nullptr;
    }
    DL_LOG(Warn, "%s: id='%s', ver.='%s', disk path='%s'", "DownloadPlugin", id.c_str(),
           request.version.c_str(), request.diskPath.c_str());
    // The id is tested before the lookup because it later becomes part of a folder name, as in
    // IsArchivedAlready. An id that fails the test is answered like an unknown one.
    const auto served = Auth_Plugin::IsSafePathElement(id) ? mHost.GetPluginOrContent(id) : nullptr;
    if (!served) {
        DL_LOG(Error, "%s: failed(%s). cloud plugin not found", "DownloadPlugin", id.c_str());
        return kInvalidPlugin;
    }
    auto complete = [&request](const char* error) {
        if (request.onComplete)
            request.onComplete(error);
    };
    // Comes after the lookup, so a dry run still refuses an unknown id, and before anything that
    // changes the queue, the errors or the archive folder.
    if (request.dryRun) {
        DL_LOG(Warn, "%s: id='%s', ver.='%s', skipping download because of 'dry run'",
               "DownloadPlugin", id.c_str(), request.version.c_str());
        complete(nullptr);
        return nullptr;
    }
    // An item of this plug-in past its placing (verifying, or finishing
    // until it leaves the queue) no longer does what a new request asks,
    // such as the update after the version it placed: the request runs once
    // that item has left, as if made then, instead of merging into it. An
    // item being cancelled leaves without doing anything, so a request made
    // meanwhile waits for the cancel to end in the same way.
    const auto ending = FindQueuedPlugin(id);
    // The range ends at eFinishInstallation, so an item that stands at eHandleError does not count
    // as finishing.
    const bool finishing =
        ending && ending->mStep >= eSyncAndVerify && ending->mStep <= eFinishInstallation;
    // Asked apart from the item found above, because during a cancel the plug-in's own item may
    // have left the queue while its dependency at the head is still stopping.
    const bool cancelling = IsCancelStoppingFor(mQueue.GetItems(), id);
    if (finishing || cancelling) {
        DL_LOG(Info, "%s: plugin '%s' is %s; the request runs after it", "DownloadPlugin",
               id.c_str(), cancelling ? "being cancelled" : "finishing its install");
        // The answer of a request says that the failure before it is over,
        // also when the request waits: a failed item still leaving the queue
        // must not be read as this request's end.
        ClearPublishedErrors(*served, id);
        mWaitingRequests[id].push_back(std::move(request));
        return nullptr;
    }
    const fs::path archivePath = ArchivePathOf(request);
    // Asked before WantsDownload, which answers yes to every request with an archive path and
    // would fetch an existing archive again.
    if (IsArchivedAlready(request, *served, archivePath)) {
        complete(nullptr);
        return nullptr;
    }
    std::vector<Zov::ESDKType> formats;
    if (!WantsDownload(request, *served, archivePath, formats)) {
        DL_LOG(Info, "%s: plugin %s already installed at current version, skipping download",
               "DownloadPlugin", id.c_str());
        complete(nullptr);
        return nullptr;
    }
    const auto queued = FindQueuedPlugin(id);
    // False means that the item is already on its way: the request's completion has been attached
    // and nothing else is to be done. The queued item keeps its own version, formats and archive
    // path.
    if (queued && !ResumeQueued(queued, request))
        return nullptr;
    // Reached only when work really begins or resumes, so a duplicate request does not wipe the
    // error on show.
    ClearPublishedErrors(*served, id);
    const auto disk = mHost.GetDiskPluginObject(id);
    if (queued) {
        // A resumed item has its dependencies looked at again; those still in the queue are
        // skipped there.
        AddPluginDependenciesToQueue(request, request.cancelable);
        FillActiveSlots();
        return nullptr;
    }
    QueueNewPlugin(request, served, disk, std::move(formats), archivePath);
    return nullptr;
}

void Auth_DownloadMgr::QueueNewPlugin(const DownloadPluginProps& request,
                                      const std::shared_ptr<Auth_SrvCloudPluginBase>& served,
                                      const std::shared_ptr<Auth_SrvPluginBase>& disk,
                                      std::vector<Zov::ESDKType> formats,
                                      const fs::path& archivePath)
{
    const std::string& id = request.pluginID;
    // The new item is made first, so that its dependencies, queued ahead of
    // it, report into its aggregator.
    served->CreateProgress();
    auto item = Auth_Plugin::Create(served, disk, request.version, {});
    item->SetInstallState(Zov::eInstallState_Queued);
    item->SetCancelable(request.cancelable);
    // Two lists are kept: mSDKTypes holds the formats as WantsDownload settled them,
    // mRequestedSDKTypes what the request itself named, which may be empty.
    item->mSDKTypes = std::move(formats);
    item->mRequestedSDKTypes = request.sdkTypes;
    item->mArchivePath = archivePath;
    item->mArchiveFormat = request.archiveFormat;
    item->mOnProgress = request.onProgress;
    item->mOnComplete = request.onComplete;
    // The path stays empty for a plug-in whose data cannot be moved, and ShouldUpdateData reads an
    // empty path as the boot volume.
    if (served->IsDataRelocatable())
        item->mDataVolumePath = GetExternalVolumePath(mHost, id, request.diskPath);
    // The item is passed along because it is not in the queue yet, so a search by id would not
    // find the parent. Pushing it after its dependencies puts them ahead of it.
    AddPluginDependenciesToQueue(request, request.cancelable, item);
    DL_LOG(Info, "%s: download plugin id='%s'", "DownloadPlugin", id.c_str());
    mQueue.Push(item);
    FillActiveSlots();
}

fs::path Auth_DownloadMgr::ArchivePathOf(const DownloadPluginProps& request)
{
    fs::path archivePath = request.archivePath;
    // A relative path is taken from the downloads folder, so "packs" becomes the folder packs
    // inside it. An absolute path is used as given, and an empty one stays empty, which means no
    // archive is wanted.
    if (!archivePath.empty() && archivePath.is_relative())
        archivePath = ZovFileUtils::GetDownloadsFolder() / archivePath;
    return archivePath;
}

bool Auth_DownloadMgr::IsArchivedAlready(const DownloadPluginProps& request,
                                         const Auth_SrvCloudPluginBase& served,
                                         const fs::path& archivePath)
{
    if (archivePath.empty())
        return false;
    const std::string& id = request.pluginID;
    // The folder is named after the version asked for, or after the catalogue's when none was
    // given. With neither there is no name to look for, and the plug-in counts as not archived.
    const std::string version =
        !request.version.empty() ? request.version : served.GetPluginVersion();
    if (version.empty())
        return false;
    const fs::path folder = archivePath / Auth_ArchiveManifest::FolderName(id, version);
    if (!ZovFileUtils::Exists(folder))
        return false;
    if (!request.force) {
        DL_LOG(Info, "%s: plugin %s already archived at %s, skipping download", "DownloadPlugin",
               id.c_str(), folder.c_str());
        return true;
    }
    DL_LOG(Info, "%s: plugin %s already archived at %s, removing for re-download (--force)",
           "DownloadPlugin", id.c_str(), folder.c_str());
    // With force the old folder goes first and the answer is false, so the download proceeds as if
    // there had been no archive.
    static_cast<void>(ZovFileUtils::RemoveAll(folder)); // a failure shows at the copy
    return false;
}

// Formats is filled in on both answers, since the caller hands it to the new item. Any one reason
// is enough for a yes: an archive, force, a named version, missing formats or a download on offer
// in the catalogue.
bool Auth_DownloadMgr::WantsDownload(const DownloadPluginProps& request,
                                     const Auth_SrvCloudPluginBase& served,
                                     const fs::path& archivePath,
                                     std::vector<Zov::ESDKType>& formats)
{
    // The formats to install: the request's; with none asked for (and no
    // archive) the user's enabled formats decide.
    const auto installed =
        std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(mHost.GetDiskPluginObject(request.pluginID));
    formats = request.sdkTypes;
    // For an archive without named formats the list stays empty, so the user's settings do not
    // narrow what is archived.
    if (formats.empty() && archivePath.empty())
        formats = PluginFormatPrefs::GetFormatsToInstall(installed ? installed->GetSdkFormats()
                                                                   : PluginFormatPrefs::Formats());
    // Formats can be missing only from something installed that has formats to compare. An empty
    // list is widened to all formats for the comparison, without changing the list that the caller
    // gets.
    const bool missingFormats =
        installed && installed->HasSdkFormats() &&
        !PluginFormatPrefs::ComputeMissingFormats(
             formats.empty() ? PluginFormatPrefs::AllFormats() : formats, served.GetPluginType(),
             installed->GetSdkFormats(), installed->GetOfferedSdkFormats())
             .empty();
    return !archivePath.empty() || request.force || !request.version.empty() || missingFormats ||
           served.IsDownloadAvailable();
}

bool Auth_DownloadMgr::ResumeQueued(const Auth_PluginPtr& queued,
                                    const DownloadPluginProps& request)
{
    const std::string& id = request.pluginID;
    // The new request's completion follows the queued item's.
    if (request.onComplete) {
        // The earlier completion is moved into the new one, which runs it first. With requests A,
        // B and C in turn, the nested calls run A, then B, then C, all with the same error.
        auto earlier = std::move(queued->mOnComplete);
        queued->mOnComplete = [earlier = std::move(earlier),
                               later = request.onComplete](const char* error) {
            if (earlier)
                earlier(error);
            later(error);
        };
    }
    if (queued->mInstallState != Zov::eInstallState_Paused) {
        DL_LOG(Warn, "%s: plugin '%s' already enqueued with state='%s', skipping duplicate",
               "DownloadPlugin", id.c_str(), StateName(queued->mInstallState).c_str());
        return false;
    }
    DL_LOG(Info, "%s: resume download plugin id='%s'", "DownloadPlugin", id.c_str());
    // Back to the start of the steps: the slot that takes the item next begins it through
    // StartProcessing. Errors of the earlier run are cleared because AbortDownloadImpl reports
    // mError when it is set, and an old one would stand in for kUserCancelled.
    queued->SetInstallState(Zov::eInstallState_Queued);
    queued->mStep = eNone;
    queued->mSegmentError = nullptr;
    queued->mError = nullptr;
    return true;
}

void Auth_DownloadMgr::AddCollectionToDownloadQueue(const DownloadPluginProps& request,
                                                    bool& wasCollection)
{
    const auto members = getCollectionChildren(
        request.pluginID, wasCollection,
        [this](const Auth_SrvCloudPluginBase& item) { return ShouldQueueCollectionMember(&item); });
    // The caller treats the id as a single plug-in then; the completion has not been touched.
    if (!wasCollection)
        return;
    // The collection's completion runs once, when its last member ends.
    struct Tally {
        size_t pending = 0;
        const char* firstError = nullptr;
        std::function<void(const char*)> done;
    };
    auto tally = std::make_shared<Tally>();
    // One more than there are members, and the extra one is given back at the end of this method.
    // It keeps members that complete inside the loop from ending the count early: two members
    // start it at 3, both may finish at once and leave 1, and the last call brings it to 0. A
    // collection with nothing to fetch starts at 1 and completes there without an error.
    tally->pending = members.size() + 1;
    tally->done = request.onComplete;
    auto memberDone = [tally](const char* error) {
        // The first error is the one reported; later members still run, and their errors are
        // dropped.
        if (error && !tally->firstError)
            tally->firstError = error;
        if (--tally->pending == 0 && tally->done)
            tally->done(tally->firstError);
    };
    for (const auto& member : members) {
        DownloadPluginProps props;
        props.pluginID = member;
        props.diskPath = request.diskPath;
        props.expandCollection = false;
        props.cancelable = request.cancelable;
        props.dryRun = request.dryRun;
        props.onComplete = memberDone;
        // A refused member has not called its completion, so it is counted here. Otherwise the
        // tally would stay above 0 and the collection would not complete.
        if (const char* refused = DownloadPlugin(props))
            memberDone(refused);
    }
    memberDone(nullptr);
}

bool Auth_DownloadMgr::ShouldQueueCollectionMember(const Auth_SrvCloudPluginBase* served)
{
    if (!served)
        return false;
    // The default leaves out members in states such as queued, downloading or paused, so asking
    // for a collection does not disturb what is already under way.
    switch (served->GetPluginState()) {
    case Zov::eInstallState_Install:
        return true;
    case Zov::eInstallState_None:
        return served->IsDownloadAvailable();
    case Zov::eInstallState_Complete: {
        // Installed, but short of formats the user wants.
        const auto installed = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(
            mHost.GetDiskPluginObject(served->GetPluginID()));
        return installed && !installed->GetMissingSdkFormats().empty();
    }
    default:
        return false;
    }
}

// Returns the members that pass the filter; an empty filter lets all pass. An empty set has two
// meanings, which wasCollection tells apart: no catalogue item names this id as its master, or
// some do and none passed.
std::set<std::string> Auth_DownloadMgr::getCollectionChildren(const std::string& id,
                                                              bool& wasCollection,
                                                              const CollectionFilter& filter)
{
    wasCollection = false;
    std::set<std::string> members;
    // One pass over the catalogue per main-context turn: a batch of requests
    // asks once per id, and nothing changes the catalogue in between.
    if (!mCollectionIndex) {
        mCollectionIndex = std::make_unique<CollectionIndex>();
        mHost.ForEachCloudItem(
            [this](const std::string& key, const std::shared_ptr<Auth_SrvCloudPluginBase>& item) {
                if (item && !item->GetCollectionMaster().empty())
                    (*mCollectionIndex)[item->GetCollectionMaster()].emplace_back(key, item);
            });
        const auto weak = Weak();
        // The index is dropped by a task of its own, so calls made before that task runs share one
        // pass and later ones see the catalogue afresh.
        mContext.dispatch.Post(kMainContext, [weak] {
            if (const auto self = weak.lock())
                self->mCollectionIndex.reset();
        });
    }
    const auto found = mCollectionIndex->find(id);
    if (found == mCollectionIndex->end())
        return members;
    for (const auto& [key, item] : found->second) {
        if (item->GetCollectionMaster() != id)
            continue; // changed since the pass
        // Set before the filter is asked, so a collection whose members are all rejected is still
        // known as one and is not treated as a single plug-in.
        wasCollection = true;
        if (!filter || filter(*item))
            members.insert(key);
    }
    return members;
}

// Goes over the dependencies twice. The first pass counts those that will be queued, because the
// parent gets an aggregator only when there is something to report into it; the second one queues
// them. The parent is the queued item of the request or, while that is not in the queue yet,
// newItem.
void Auth_DownloadMgr::AddPluginDependenciesToQueue(const DownloadPluginProps& request,
                                                    bool cancelable, const Auth_PluginPtr& newItem)
{
    const auto served = mHost.GetPluginOrContent(request.pluginID);
    if (!served)
        return;
    const std::set<std::string> dependencies = served->GetDependencies();
    if (dependencies.empty())
        return;
    DL_LOG(Info, "Add Dependencies for plugin: id='%s'", request.pluginID.c_str());
    auto parent = FindQueuedPlugin(request.pluginID);
    if (!parent)
        parent = newItem;
    size_t count = 0;
    for (const auto& dependency : dependencies) {
        const auto catalogue = mHost.GetCatalogPlugin(dependency);
        // This condition must stay in step with the tests of the second pass, or an aggregator is
        // made for dependencies that are then not queued.
        if (catalogue && (mQueueAllDependencies || catalogue->IsDownloadAvailable()) &&
            !FindQueuedPlugin(dependency))
            ++count;
    }
    if (parent && count > 0) {
        parent->CreateDependencyAggregator();
        DL_LOG(Info, "Created dependency aggregator for parent '%s' with %zu deps",
               request.pluginID.c_str(), count);
    }
    const auto aggregator = parent ? parent->mDependencyAggregator : nullptr;
    for (const auto& dependency : dependencies) {
        if (FindQueuedPlugin(dependency)) {
            DL_LOG(Info, "Dependency already enqueued, skip: id='%s'", dependency.c_str());
            continue;
        }
        const auto catalogue = mHost.GetCatalogPlugin(dependency);
        const auto installed = mHost.GetDiskPluginObject(dependency);
        if (!catalogue) {
            // A dependency that is installed but no longer in the catalogue is good enough. One
            // that is in neither place puts an error on the parent's cloud object, while the
            // remaining dependencies are still handled.
            if (!installed) {
                DL_LOG(Error, "Dependency no found: id='%s'", dependency.c_str());
                served->SetError(Auth_Error(kDependencyError, "'" + dependency + "' not found"));
            }
            continue;
        }
        if (!mQueueAllDependencies && !catalogue->IsDownloadAvailable()) {
            DL_LOG(Info, "Dependency already installed: id='%s'", dependency.c_str());
            continue;
        }
        if (!Auth_Plugin::IsSafePathElement(dependency))
            continue;
        // Without an aggregator the dependency shows its own progress; with one it is hidden and
        // its progress counts towards the parent's.
        if (!aggregator)
            catalogue->CreateProgress();
        DL_LOG(Info, "Add Dependency: id='%s' hidden=%s", dependency.c_str(),
               aggregator ? "true" : "false");
        // The parent's id on the item is what later ties the two together for pausing, cancelling
        // and the parent's shown state. The empty version leaves the choice to the catalogue
        // entry.
        auto item = Auth_Plugin::Create(catalogue, installed, {}, request.pluginID);
        item->SetInstallState(Zov::eInstallState_Queued);
        item->SetCancelable(cancelable);
        if (aggregator) {
            item->mIsDependency = true;
            item->SetDependencyAggregator(aggregator);
            // The catalogue's download size is the weight of this child in the parent's combined
            // progress.
            aggregator->RegisterChild(item, catalogue->GetDownloadSize());
        }
        mQueue.Push(item);
    }
}

// Builds a request that finds the same item again after the network returns. It carries no
// callbacks, because the paused item stays in the queue with its own and ResumeQueued leaves those
// in place when the new request has none.
DownloadPluginProps Auth_DownloadMgr::RestoreRequestOf(const Auth_Plugin& item)
{
    DownloadPluginProps request;
    request.pluginID = item.mID;
    request.diskPath = item.mDataVolumePath.string();
    request.version = item.mVersion;
    request.expandCollection = true;
    request.cancelable = item.mCancelable;
    return request;
}

void Auth_DownloadMgr::RestoreDownloadOnReconnect(DownloadPluginProps request)
{
    const auto weak = Weak();
    // Posted, so the list of waiting requests and the tracker are touched on the main context.
    mContext.dispatch.Post(kMainContext, [weak, request = std::move(request)] {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        if (request.pluginID.empty())
            return;
        auto& requests = self->mReconnectRequests;
        // One request per plug-in: when the same item fails twice before the network is back, the
        // first request stays and the second is dropped.
        const auto same = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.pluginID == request.pluginID;
        });
        if (same == requests.end())
            requests.push_back(request);
        // The flag alone does not count; the host must still hold a tracker too, or a new one is
        // made below.
        if (self->mTrackerArmed && self->mHost.GetReachabilityTracker())
            return; // the armed tracker re-issues it with the others
        auto tracker = self->mHost.MakeReconnectTracker([weak](bool reachable) {
            if (const auto manager = weak.lock())
                manager->ReconnectReport(reachable);
        });
        if (!tracker)
            return;
        tracker->Initialize();
        self->mTrackerArmed = true;
        self->mHost.SetReachabilityTracker(std::move(tracker));
    });
}

void Auth_DownloadMgr::ReconnectReport(bool reachable)
{
    if (!reachable || !mTrackerArmed)
        return;
    // Each waiting request is issued once; a new failure arms the tracker
    // again.
    auto requests = std::exchange(mReconnectRequests, {});
    for (auto& request : requests)
        static_cast<void>(DownloadPlugin(std::move(request))); // a refusal is logged there
    // The tracker is given up only when no request was added meanwhile; otherwise it stays armed
    // for those.
    if (mReconnectRequests.empty()) {
        mTrackerArmed = false;
        mHost.stopReachabilityTracking();
    }
}

// ---------------------------------------------------------------- queue and slots

void Auth_DownloadMgr::FillActiveSlots()
{
    const int64_t key = ConfigKey_18118338593960390348.Get();
    // Settings below 2, including 0 and negative ones, give one slot, while 4 gives four.
    const uint32_t slots = key < 2 ? 1u : static_cast<uint32_t>(key);
    const Auth_DownloadQueue::SlotPlan plan = mQueue.PlanSlots(slots);
    for (const auto& plugin : plan.plugins) {
        DL_LOG(Info, "%s: activating plugin '%s' (slot %zu/%u)", "FillActiveSlots",
               plugin->mID.c_str(), mQueue.GetActive().size() + 1, slots);
        mQueue.Activate(plugin);
        // An item that already stands at eStartInstallation has its download behind it and goes
        // straight on; the others are set going by StartProcessing.
        if (plugin->mStep != eStartInstallation)
            plugin->StartProcessing();
        // The step is posted and not run here, so the plan's items all have their slots before the
        // first of them does any work.
        ProcessPluginsOnMainThread(plugin, "FillActiveSlots");
    }
    if (const auto& app = plan.app) {
        if (app->StartsAlongside() && !mQueue.GetActive().empty())
            DL_LOG(Info, "%s: starting app '%s' now, alongside %zu active plugins",
                   "FillActiveSlots", app->GetID().c_str(), mQueue.GetActive().size());
        // ProcessApp is handed no item, so the current application must be set before it is
        // called.
        mQueue.SetCurrentApp(app);
        ProcessApp("FillActiveSlots");
    }
}

void Auth_DownloadMgr::EnqueueItem(const Auth_DownloadablePtr& item)
{
    mQueue.Push(item);
    FillActiveSlots();
}

void Auth_DownloadMgr::RunRequestsWaitingFor(const std::string& id)
{
    const auto waiting = mWaitingRequests.find(id);
    if (waiting == mWaitingRequests.end())
        return;
    // Kept behind a shared pointer because the captures of the posted task are const, and each
    // request is to be moved out of there.
    auto requests = std::make_shared<std::vector<DownloadPluginProps>>(std::move(waiting->second));
    // The entry goes before the requests run, so each runs once, and a request that has to wait
    // again can be filed under the same id.
    mWaitingRequests.erase(waiting);
    const auto weak = Weak();
    // Posted so that the caller, which may be in the middle of taking an item out of the queue,
    // ends its work before new items come in. If the manager is gone by then, the requests are
    // dropped.
    mContext.dispatch.Post(kMainContext, [weak, requests] {
        const auto self = weak.lock();
        if (!self)
            return;
        for (DownloadPluginProps& request : *requests) {
            // The completion is copied first, since the request is moved away by the call and a
            // refusal leaves it to this method to report the end.
            const auto done = request.onComplete;
            if (const char* refused = self->DownloadPlugin(std::move(request)); refused && done)
                done(refused);
        }
    });
}

void Auth_DownloadMgr::ProcessPluginsOnMainThread(const Auth_PluginPtr& item,
                                                  const std::string& context,
                                                  std::chrono::microseconds delay)
{
    const auto weak = Weak();
    // A second post while one is pending can be dropped without losing a step, because the run
    // reads mStep when it executes and not when it was posted. Only the context text of the
    // dropped call is lost.
    static_cast<void>(mContext.dispatch.PostLimited( // a pending run of the item suffices
        kMainContext, delay, item->mPendingPosts,
        [weak, item, context] {
            if (const auto self = weak.lock())
                self->ProcessPlugin(item, context);
        },
        1));
}

void Auth_DownloadMgr::ProcessPlugin(const Auth_PluginPtr& item, const std::string& context)
{
    // A posted run may arrive after the item was paused, cancelled or finished, and must then do
    // nothing.
    if (!IsActive(item))
        return;
    DL_LOG(Info, "Process Plugin: id='%s' state='%s' context='%s'", item->mID.c_str(),
           StepName(item->mStep), context.c_str());
    switch (item->mStep) {
    case eInit:
        Init(item);
        break;
    case eAddComponents:
        AddComponents(item);
        break;
    case eDownloadComponents:
        mTransfer->DownloadComponents(item);
        break;
    case eJoinSegments:
        mTransfer->JoinSegments(item);
        break;
    case eStartInstallation:
    case eExtractAndMoveBundle:
    case eWriteContentManifest:
    case eSyncAndVerify:
    case ePostInstallCustomCommands:
    case eFinishInstallation:
        RunStep(item);
        break;
    case eHandleError:
        HandleError(item);
        break;
    // This takes in eNone, the step of a paused item, so a run that was still pending ends here.
    default:
        break;
    }
}

Auth_PluginPtr Auth_DownloadMgr::FindQueuedPlugin(const std::string& id) const
{
    return mQueue.FindPlugin(id);
}

bool Auth_DownloadMgr::HasKelto2PluginsPending() const
{
    // Compared by mType, for entries of the queue as well as for active ones; applications in the
    // queue are passed over before the cast.
    const auto isDsp = [](const Auth_Plugin& item) { return item.mType == "kelto2"; };
    for (const auto& queued : mQueue.GetItems())
        if (!queued->IsApp() && isDsp(static_cast<const Auth_Plugin&>(*queued)))
            return true;
    for (const auto& active : mQueue.GetActive())
        if (active && isDsp(*active))
            return true;
    return false;
}

bool Auth_DownloadMgr::IsPausedOrParentPaused(const Auth_PluginPtr& item) const
{
    return mQueue.IsPausedOrParentPaused(item);
}

bool Auth_DownloadMgr::IsActive(const Auth_PluginPtr& item) const
{
    return mQueue.IsActive(item);
}

std::vector<Auth_PluginPtr> Auth_DownloadMgr::GetActivePlugins() const
{
    return mQueue.GetActiveInOrder();
}

// Gives up the item's slot but leaves it in the queue, as a pause needs; leaving the queue is a
// step of its own. With the last active item gone, a disk sync that was put off can run.
void Auth_DownloadMgr::DeactivatePlugin(const Auth_PluginPtr& item)
{
    mQueue.Deactivate(item);
    SyncDiskPluginsIfIdle();
}

void Auth_DownloadMgr::RemovePluginFromQueue(const Auth_PluginPtr& item)
{
    RemoveItemFromQueue(item);
}

void Auth_DownloadMgr::SyncDiskPluginsIfIdle()
{
    if (!mDeferredDiskSync || !mQueue.GetActive().empty())
        return;
    DL_LOG(Info, "SyncDiskPluginsIfIdle: no plugin active, performing deferred SyncDiskPlugins");
    // Cleared before the sync runs, so that a call reaching this method again during it does not
    // start a second one.
    mDeferredDiskSync = false;
    mHost.SyncDiskPlugins("SyncDiskPluginsIfIdle (deferred)");
}

// ---------------------------------------------------------------- steps

void Auth_DownloadMgr::Init(const Auth_PluginPtr& item)
{
    DL_LOG(Info, "Download %s - %s", "Init", item->mID.c_str());
    // Must come before the check below, which passes mUpdateData on.
    item->mUpdateData = ShouldUpdateData(item);
    if (!IsInstallationPossible(item)) {
        // A dependency that cannot be installed takes its parent with it, so the cancel and the
        // notice to the user go to the parent's id. An item without a parent uses its own.
        const std::string id = item->mParentID.empty() ? item->mID : item->mParentID;
        CancelDownload(id, {}, true);
        if (const auto served = mHost.GetPluginOrContent(id))
            mHost.ShowUserNotification(
                Auth_Service::GetAppDisplayName(),
                served->GetPluginName() +
                    " install failed with error code:" + served->GetError().mCode);
        return;
    }
    if (const auto progress = item->GetProgress().lock()) {
        // The reset comes first, so that an item run again does not push its levels on top of
        // those of the earlier run.
        progress->Reset();
        progress->PushLevel("overall", 4, {{0, 32}, {1, 1}, {2, 1}, {3, 1}});
    }
    item->SetInstallState(Zov::eInstallState_Preparing);
    // While a dependency is at work the parent is still waiting in the queue, and its state tells
    // the user why.
    if (!item->mParentID.empty())
        if (const auto parent = FindQueuedPlugin(item->mParentID))
            parent->SetInstallState(Zov::eInstallState_InstallingDependencies);
    // These folders are removed again by CleanupTempFolders, from Retire when the item has left
    // and from CancelCurDownload when it is cancelled.
    item->SetupTempFolders(mHost.GetVolumesFolder(), GetHelperTool());
    item->mStep = eAddComponents;
    ProcessPluginsOnMainThread(item, "Init");
}

void Auth_DownloadMgr::AddComponents(const Auth_PluginPtr& item)
{
    DL_LOG(Debug, "AddComponents, plugin: %s", item->mID.c_str());
    const auto weak = Weak();
    // An item that was paused after its records had arrived still has them, so they are not
    // requested a second time.
    if (!item->mComponents->empty()) {
        ComponentsReady(item);
        return;
    }
    std::vector<std::string> phases =
        Auth_Network::GetPhasesFrom(ConfigKey_8071958229347413166.Get());
    // Items of this type look for their records in one more phase than the configured ones.
    if (item->mType == "kelto2")
        phases.emplace_back("branch");
    ZovDispatch* dispatch = &mContext.dispatch;
    // A size arrives where its request ends; the item takes it on the main
    // context.
    Auth_Plugin::SizeSource sizes;
    // The source is wrapped so that done runs on the main context. With no source set, sizes stays
    // empty and is passed on that way.
    if (mSizes)
        sizes = [source = mSizes, dispatch](const Auth_ComponentPtr& component,
                                            std::function<void(uint64_t, Auth_Error)> done) {
            source(component,
                   [dispatch, done = std::move(done)](uint64_t length, Auth_Error error) {
                       dispatch->Post(kMainContext, [done, length, error] { done(length, error); });
                   });
        };
    // The callback holds the item strongly and the manager weakly: the item lives until the answer
    // comes, while the manager may be gone by then.
    item->AddComponents(phases, mRecords, sizes, [weak, item, dispatch](Auth_Error error) {
        dispatch->Post(kMainContext, [weak, item, error] {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            self->AddComponentsDone(item, error);
        });
    });
}

void Auth_DownloadMgr::AddComponentsDone(const Auth_PluginPtr& item, const Auth_Error& error)
{
    // Between the request and its answer the item may have been paused or cancelled. Acting on the
    // answer would start it again.
    if (!IsActive(item)) {
        DL_LOG(Warn, "AddComponents (%s) finished but plugin no longer active, skip",
               item->mID.c_str());
        return;
    }
    // Being active is not enough: an item that was paused and resumed meanwhile is active again
    // but at another step, and this answer belongs to the earlier run.
    if (item->mStep != eAddComponents) {
        DL_LOG(Warn, "AddComponents (%s) finished but plugin state changed to %s, skip",
               item->mID.c_str(), StepName(item->mStep));
        return;
    }
    // Called for success too, where it clears an error left from before.
    SetPluginError(item->mID, error);
    if (error.IsError()) {
        DL_LOG(Error, "AddComponents (%s) - add components failed : error - %s %s",
               item->mID.c_str(), error.mCode.c_str(), error.mMessage.c_str());
        // The command line has nobody to resume a paused item: it ends with
        // the error, as one that retrying would not mend.
        if (error.mCode == kVersionNotFound || error.mCode == kInvalidPlugin ||
            Auth_Service::IsCliMode()) {
            // Retrying would meet the same records: the item ends here.
            item->mError = KeyText(error.mCode);
            AbortDownload(item->mID, {}, true);
            return;
        }
        // Other errors are taken as trouble with the network: the item is paused in the queue, and
        // the noted request resumes it through ResumeQueued once the network is reachable.
        RestoreDownloadOnReconnect(RestoreRequestOf(*item));
        PausePlugin(item);
        return;
    }
    DL_LOG(Info, "AddComponents (%s) - components added", item->mID.c_str());
    ComponentsReady(item);
}

void Auth_DownloadMgr::ComponentsReady(const Auth_PluginPtr& item)
{
    // The state is set through the queue and then read from the item, which tests that this item
    // is still the queued one. If it is not, its state has not become Downloading and it goes to
    // eHandleError.
    if (const auto queued = FindQueuedPlugin(item->mID))
        queued->SetInstallState(Zov::eInstallState_Downloading);
    item->mStep =
        item->mInstallState == Zov::eInstallState_Downloading ? eDownloadComponents : eHandleError;
    if (const auto progress = item->GetProgress().lock()) {
        // The downloading level is measured in component sizes: components of 100 and 250 make a
        // total of 350.
        uint64_t total = 0;
        for (const auto& component : *item->mComponents)
            total += component->mSize;
        DL_LOG(Debug, "%s (%s) - progress set", "AddComponents", item->mID.c_str());
        progress->PushLevel("downloading", total);
    }
    ProcessPluginsOnMainThread(item, "AddComponents");
}

void Auth_DownloadMgr::StepNext(const Auth_PluginPtr& item, const std::string& context)
{
    ProcessPluginsOnMainThread(item, context);
}

void Auth_DownloadMgr::WaitForReconnect(const Auth_PluginPtr& item)
{
    // Noted before the pause and resumed by id: the item stays in the queue, so the repeated
    // request finds it there and does not queue a second one.
    RestoreDownloadOnReconnect(RestoreRequestOf(*item));
    PausePlugin(item);
}

void Auth_DownloadMgr::Joined(const Auth_PluginPtr& item)
{
    // Written before the paths part, so the components folder has its record whether it is
    // archived or installed.
    WriteComponentsJson(item);
    if (!item->mArchivePath.empty()) {
        ArchiveToPath(item);
        return;
    }
    // The step is set before the direct call, because ProcessPlugin dispatches on it. The
    // installation begins in the same turn, without another post.
    item->mStep = eStartInstallation;
    ProcessPlugin(item, "JoinSegments");
}

void Auth_DownloadMgr::WriteComponentsJson(const Auth_PluginPtr& item)
{
    static_cast<void>(Auth_ArchiveManifest::WriteComponentsJson(*item)); // a failure only warns
}

void Auth_DownloadMgr::RunInstallStep(const Auth_PluginPtr& item)
{
    // The step is remembered for the callback, which compares it with the item's step when the
    // work ends.
    const uint32_t step = item->mStep;
    // Without install steps the item cannot go on. Sending it to eHandleError ends it in the usual
    // way and frees its slot.
    if (!mInstallStep) {
        DL_LOG(Error, "%s: no install steps for %s at %s", "ProcessPlugin", item->mID.c_str(),
               StepName(step));
        item->mError = kUnknown;
        item->mStep = eHandleError;
        ProcessPluginsOnMainThread(item, "ProcessPlugin");
        return;
    }
    const auto weak = Weak();
    mInstallStep(step, item, [weak, item, step](const char* error) {
        const auto self = weak.lock();
        // An answer counts only while the item is active and still at the step that asked. A late
        // answer after a pause, or a second answer for the same step, is dropped here.
        if (!self || !self->IsActive(item) || item->mStep != step)
            return;
        if (error) {
            item->mError = KeyText(error);
            item->mStep = eHandleError;
        } else if (step == eFinishInstallation) {
            self->FinishItem(item);
            return;
        } else {
            // The install steps have consecutive values, so a finished eWriteContentManifest, 7,
            // leads to eSyncAndVerify, 8. The last one is taken by the branch above and ends the
            // item.
            item->mStep = step + 1;
        }
        self->ProcessPluginsOnMainThread(item, StepName(step));
    });
}

void Auth_DownloadMgr::FinishItem(const Auth_PluginPtr& item)
{
    item->mState = Auth_Downloadable::eFinished;
    // Taken out before it is called, so it runs once. The item is still queued at
    // eFinishInstallation here, so a request for the same plug-in made inside the completion is
    // held back by DownloadPlugin and runs after the item has left.
    if (auto complete = std::exchange(item->mOnComplete, nullptr))
        complete(nullptr);
    // The slot is given up and the queue entry removed before FillActiveSlots, which would
    // otherwise still count this item.
    DeactivatePlugin(item);
    RemovePluginFromQueue(item);
    Retire(item);
    FillActiveSlots();
}

void Auth_DownloadMgr::Refuse(const Auth_PluginPtr& item, const char* key,
                              const std::string& message)
{
    // The message goes to the cloud object for the user, the bare key to the item for HandleError.
    // The key is kept as a pointer and must outlive the item.
    SetPluginError(item->mID, Auth_Error(key, message));
    item->mError = key;
    item->mStep = eHandleError;
    ProcessPluginsOnMainThread(item, "Refuse");
}

void Auth_DownloadMgr::HandleError(const Auth_PluginPtr& item)
{
    // The error key falls back to kUnknown when the item carries none, so the completion and the
    // log get a text in any case.
    const char* error = item && item->mError ? item->mError : kUnknown;
    const std::string id = item ? item->mID : std::string();
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                   "%s, plugin: '%s', error: '%s'", "HandleError",
                   id.empty() ? "<unknown>" : id.c_str(), error);
    if (!item)
        return;
    if (item->mError) {
        item->ReportErrorToAggregator(item->mError);
        if (item->mIsDependency)
            if (const auto parent = FindQueuedPlugin(item->mParentID))
                if (parent->mDependencyAggregator)
                    parent->mDependencyAggregator->ReportChildError(id, item->mError);
    }
    // Made into a string so that the comparisons below go by the text; two pointers to equal keys
    // need not be equal.
    const std::string text = error;
    // An open session is not treated as a failure: the item leaves the queue in the Install state,
    // without eFailed and without an abort, so the user can start the install again after closing
    // the session. The request still hears the error.
    if (text == kPluginInUse || text == kSessionRecording) {
        const auto served = mHost.GetPluginOrContent(id);
        if (served)
            served->SetError(Auth_Error(text, "Please close open session first"));
        const std::string name =
            served ? (served->GetPluginName().empty() ? id : served->GetPluginName()) : "";
        mHost.ShowUserNotification(
            Auth_Service::GetAppDisplayName(),
            name + " install has paused. Close the open session and finish installing from the "
                   "MANAGE page.");
        if (auto complete = std::exchange(item->mOnComplete, nullptr))
            complete(error);
        item->mStep = eNone;
        item->SetInstallState(Zov::eInstallState_Install);
        DeactivatePlugin(item);
        RemovePluginFromQueue(item);
        Retire(item);
        FillActiveSlots();
        return;
    }
    if (id.empty())
        return;
    item->mState = Auth_Downloadable::eFailed;
    // Published before the abort, because that changes the install state, and whether files were
    // being placed is read from it here.
    PublishFailure(id, error, IsPlacing(item->mInstallState));
    // Taken before the abort, which would otherwise call the completion a second time. The abort
    // also fills the slots again, so this branch does not do so itself.
    if (auto complete = std::exchange(item->mOnComplete, nullptr))
        complete(error);
    AbortDownload(id, {}, true);
}

bool Auth_DownloadMgr::ShouldUpdateData(const Auth_PluginPtr& item)
{
    const auto object = mHost.GetDiskPluginObject(item->mID);
    const auto* installed = dynamic_cast<const Auth_SrvDiskPluginBase*>(object.get());
    const std::string dataFolder = installed ? installed->GetDataFolderRealPath() : std::string();
    // Nothing is installed, or what is there has no data folder, so the data is needed whatever
    // the hashes say.
    if (dataFolder.empty()) {
        DL_LOG(MoreInfo, "UpdateData required: no older version of a plugin");
        return true;
    }
    const auto* plugin = dynamic_cast<const Auth_SrvDiskPlugin*>(installed);
    // An installed item that is no Auth_SrvDiskPlugin has no hash to offer; its empty text then
    // differs from every non-empty cloud hash and the data is fetched.
    const std::string installedHash = plugin ? plugin->GetAlgoVersionHash() : std::string();
    const std::string cloudHash = item->GetCloudDataHash();
    const bool hashDiffers = installedHash != cloudHash;
    // An empty path stands for the boot volume, which is the same reading as in QueueNewPlugin,
    // where it is left empty for data that cannot be moved.
    const VolumeData requested = item->mDataVolumePath.empty()
                                     ? GetBootVolumeData()
                                     : GetVolumeDataForPath(item->mDataVolumePath);
    const VolumeData current = GetVolumeDataForPath(dataFolder);
    // The volumes count as the same only when name, path, UUID and file system all agree. Asking
    // for an external disk while the data lies on the boot volume therefore fetches it again even
    // with equal hashes.
    const bool volumeDiffers =
        requested.mName != current.mName || requested.mPath != current.mPath ||
        requested.mUUID != current.mUUID || requested.mFileSystem != current.mFileSystem;
    if (hashDiffers)
        DL_LOG(MoreInfo, "UpdateData required: disk plugin hash=%s; cloud plugin hash=%s",
               installedHash.substr(0, 6).c_str(), cloudHash.substr(0, 6).c_str());
    else if (mAlwaysUpdateData)
        DL_LOG(MoreInfo, "UpdateData required: Always Download Content");
    else if (volumeDiffers)
        DL_LOG(MoreInfo, "UpdateData required: current content path=%s requested content path=%s",
               current.mPath.c_str(), requested.mPath.c_str());
    else
        DL_LOG(MoreInfo, "UpdateData skipped: plugins have the same hash");
    return hashDiffers || mAlwaysUpdateData || volumeDiffers;
}

bool Auth_DownloadMgr::IsInstallationPossible(const Auth_PluginPtr& item)
{
    if (!item)
        return false;
    // System plug-ins and content, like everything on the command line, pass without the check of
    // the target volume.
    if (item->IsSystemPlugin() || Auth_Plugin::IsContentType(item->mType))
        return true;
    if (Auth_Service::IsCliMode())
        return true;
    // The user's own entry is preferred and the catalogue is the fallback. The sizes for the check
    // come from this object, and an error is put on it.
    auto target = mHost.GetUserPlugin(item->mID);
    if (!target)
        target = mHost.GetCatalogPlugin(item->mID);
    if (!target)
        return false;
    const auto* plugin = dynamic_cast<const Auth_SrvCloudPlugin*>(target.get());
    // Needs mUpdateData as Init has just set it. An entry that is no Auth_SrvCloudPlugin has no
    // bundle size and counts as 0 there.
    const Auth_Error error = Auth_Utils::CheckIfInstallationPossible(
        item->mDataVolumePath.string(), item->mUpdateData, plugin ? plugin->GetBundleSize() : 0,
        target->GetDataFolderSize());
    if (!error.IsError())
        return true;
    // The error goes on the object the check used and on the installed one, so either view of the
    // plug-in can show it.
    target->SetError(error);
    if (const auto installed = mHost.GetDiskPluginObject(item->mID))
        installed->SetError(error);
    item->mError = KeyText(error.mCode);
    return false;
}

// Sets or clears in one call, so a caller can pass the result of a step on without testing it. It
// touches the cloud object only; ClearPublishedErrors also covers the installed one.
void Auth_DownloadMgr::SetPluginError(const std::string& id, const Auth_Error& error)
{
    const auto served = mHost.GetPluginOrContent(id);
    if (!served)
        return;
    if (error.IsError())
        served->SetError(error);
    else
        served->ClearError();
}

// ---------------------------------------------------------------- cancel, abort, stop, pause

void Auth_DownloadMgr::CancelDownload(const std::string& id, Completion completion,
                                      bool checkMaster)
{
    DL_LOG(Info, "%s: id='%s'", "CancelDownload", id.c_str());
    const auto served = mHost.GetPluginOrContent(id);
    // An id that the catalogue does not know is aborted all the same, since an item for it may
    // still be in the queue. A known plug-in must first allow the cancel.
    if (!served || IsCancellationAllowed(served.get())) {
        AbortDownload(id, std::move(completion), checkMaster);
        return;
    }
    DL_LOG(Warn, "%s: deny cancellation because '%s' state is '%s'", "CancelDownload", id.c_str(),
           InstallStateToString(served->GetPluginState(), true).c_str());
    // The completion also runs when the cancel is denied, so a caller waiting for it is not left
    // hanging. It carries no sign of which of the two happened.
    if (completion)
        completion();
}

bool Auth_DownloadMgr::IsCancellationAllowed(const Auth_SrvCloudPluginBase* served)
{
    if (!served || !served->CanCancelInstall())
        return false;
    // A list of the states that may be cancelled; the default refuses the rest, among them
    // Canceling, so a second cancel does not disturb the first.
    switch (served->GetPluginState()) {
    case Zov::eInstallState_None:
    case Zov::eInstallState_Install:
    case Zov::eInstallState_InstallingDependencies:
    case Zov::eInstallState_Queued:
    case Zov::eInstallState_Preparing:
    case Zov::eInstallState_Downloading:
    case Zov::eInstallState_Installing:
    case Zov::eInstallState_Paused:
    case Zov::eInstallState_Complete:
        return true;
    default:
        return false;
    }
}

void Auth_DownloadMgr::AbortDownload(const std::string& id, Completion completion, bool checkMaster)
{
    // Wraps AbortDownloadImpl so that the freed slots are filled again after the caller's
    // completion has run. The inner method calls itself for the members of a collection and so
    // leaves the refill to this one.
    const auto weak = Weak();
    AbortDownloadImpl(
        id,
        [weak, completion = std::move(completion)] {
            if (completion)
                completion();
            if (const auto self = weak.lock())
                self->FillActiveSlots();
        },
        checkMaster);
}

void Auth_DownloadMgr::AbortDownloadImpl(const std::string& id, Completion completion,
                                         bool checkMaster)
{
    DL_LOG(Info, "%s: id='%s' (check master '%s')", "AbortDownloadImpl", id.c_str(),
           checkMaster ? "true" : "false");
    // Refers to the completion and does not own it, so it must not be called on a path where
    // completion has been moved on to CancelCurDownload.
    const auto done = [&completion] {
        if (completion)
            completion();
    };
    if (checkMaster && ConfigKey_931747342727698442.Get()) {
        bool wasCollection = false;
        const auto members =
            getCollectionChildren(id, wasCollection, [](const Auth_SrvCloudPluginBase& item) {
                return IsCancellationAllowed(&item);
            });
        if (wasCollection) {
            // Members are aborted with the collection check off, so this goes one level deep, and
            // without completions of their own.
            for (const auto& member : members)
                AbortDownloadImpl(member, {}, false);
            done();
            return;
        }
    }
    if (const auto item = FindQueuedPlugin(id)) {
        // A bundle's request waits for every plug-in it brought along.
        item->ReportErrorToAggregator(item->mError ? item->mError : kUserCancelled);
        // Emptied before the call, so neither a later abort nor HandleError reports the end again.
        // The item's own error goes first; without one the end counts as the user's.
        if (auto complete = std::exchange(item->mOnComplete, nullptr))
            complete(item->mError ? item->mError : kUserCancelled);
        // From here on runs that were posted for the item stop at the IsActive test.
        DeactivatePlugin(item);
    }
    // A reference to the live queue, so its size and positions change with every Erase below.
    const Auth_DownloadQueue::Items& queue = mQueue.GetItems();
    if (queue.empty()) {
        DL_LOG(MoreInfo, "%s: queue is empty", "AbortDownloadImpl");
        if (const auto served = mHost.GetPluginOrContent(id))
            served->SetPluginState(Zov::eInstallState_None);
        done();
        return;
    }
    const auto front =
        queue.front()->IsApp() ? nullptr : std::static_pointer_cast<Auth_Plugin>(queue.front());
    // The head of the queue may have requests under way and temporary files, so its cancel ends
    // later; the completion goes along and runs when the cleaning is over.
    if (front && front->mID == id) {
        CancelCurDownload(std::move(completion));
        return;
    }
    DL_LOG(Info, "%s: remove plugin and its dependencies from queue, id='%s'", "AbortDownloadImpl",
           id.c_str());
    // A dependency of this plug-in at the head is stopped in the same way, but only after the loop
    // has taken out the parent and its other dependencies.
    const bool frontIsDependency = front && front->mParentID == id;
    if (frontIsDependency)
        DeactivatePlugin(front);
    // Runs from the back so that an Erase does not shift the entries still to be visited, and
    // stops before index 0, since the head is handled on its own. A queue of four is visited as 3,
    // 2, 1.
    for (size_t i = queue.size(); i-- > 1;) {
        if (queue[i]->IsApp())
            continue;
        const auto plugin = std::static_pointer_cast<Auth_Plugin>(queue[i]);
        if (plugin->mParentID == id) {
            plugin->SetInstallState(Zov::eInstallState_None);
        } else if (plugin->mID == id) {
            // The plug-in goes back to what it was before the request: one with an installed
            // version can be installed again, one without has no state.
            plugin->SetInstallState(mHost.GetDiskPluginObject(id) ? Zov::eInstallState_Install
                                                                  : Zov::eInstallState_None);
        } else {
            continue;
        }
        DL_LOG(Info, "%s: removed from queue, id='%s'", "AbortDownloadImpl", plugin->mID.c_str());
        mQueue.Erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
        DeactivatePlugin(plugin);
        Retire(plugin);
    }
    if (frontIsDependency)
        CancelCurDownload(std::move(completion));
    else
        done();
}

void Auth_DownloadMgr::Retire(const Auth_PluginPtr& item)
{
    // The requests are stopped first and the folders removed afterwards, so no segment is written
    // into a folder that is being deleted. The callbacks hold the item, which has left the queue
    // and may have no other owner.
    StopDownloadingPlugin(item, [item] {
        item->CleanupTempFolders([id = item->mID](const char* error) {
            if (error)
                DL_LOG(Error, "%s: error %s removing temp folders for %s", "Retire", error,
                       id.c_str());
        });
    });
}

void Auth_DownloadMgr::CancelCurDownload(Completion completion)
{
    DL_LOG(Info, "%s", "CancelCurDownload");
    const Auth_DownloadQueue::Items& queue = mQueue.GetItems();
    // An application at the head is not this method's to cancel; the completion runs at once, so
    // the caller is not left waiting.
    if (queue.empty() || queue.front()->IsApp()) {
        if (completion)
            completion();
        return;
    }
    const auto front = std::static_pointer_cast<Auth_Plugin>(queue.front());
    // Set before the stop begins: IsCancelStoppingFor looks for this state, and requests made
    // until the item has left are kept waiting because of it.
    front->SetInstallState(Zov::eInstallState_Canceling);
    const auto weak = Weak();
    StopDownloadingPlugin(front, [weak, front, completion = std::move(completion)] {
        if (const auto self = weak.lock()) {
            // The tracker stays while other items still wait for the network.
            auto& requests = self->mReconnectRequests;
            // A cancelled item must not come back when the network does, so its noted request is
            // removed.
            requests.erase(std::remove_if(requests.begin(), requests.end(),
                                          [&](const auto& r) { return r.pluginID == front->mID; }),
                           requests.end());
            if (requests.empty()) {
                self->mTrackerArmed = false;
                self->mHost.stopReachabilityTracking();
            }
        }
        // The item stays in the queue until its folders are gone, so a new request for it cannot
        // begin in folders that are still being removed. A failed removal is logged and the cancel
        // goes on.
        front->CleanupTempFolders([weak, front, completion](const char* error) {
            if (error)
                DL_LOG(Error, "%s: error %s removing temp folders for %s", "CancelCurDownload",
                       error, front->mID.c_str());
            else
                DL_LOG(MoreInfo, "%s: finished removing temp folders for %s", "CancelCurDownload",
                       front->mID.c_str());
            front->SetInstallState(Zov::eInstallState_Install);
            front->ResetProgress();
            if (const auto self = weak.lock()) {
                // The item must have left before the parent is looked at, because
                // RemoveParentFromQueue keeps a parent for which any dependency is still queued.
                self->DeactivatePlugin(front);
                self->RemovePluginFromQueue(front);
                static_cast<void>(self->RemoveParentFromQueue(front->mParentID)); // none is fine
                // The parent's requests made during the cancel run now, the
                // parent's own item having left before.
                if (!front->mParentID.empty())
                    self->RunRequestsWaitingFor(front->mParentID);
            }
            if (completion)
                completion();
        });
    });
}

bool Auth_DownloadMgr::RemoveParentFromQueue(const std::string& parentID)
{
    if (mQueue.GetItems().empty() || parentID.empty())
        return false;
    // While another dependency of this parent is queued, the parent stays to wait for it. Only
    // when the last one has left is the parent removed too.
    for (const auto& queued : mQueue.GetItems())
        if (!queued->IsApp() &&
            std::static_pointer_cast<Auth_Plugin>(queued)->mParentID == parentID)
            return false;
    const auto parent = FindQueuedPlugin(parentID);
    if (!parent)
        return false;
    parent->SetInstallState(Zov::eInstallState_Install);
    RemovePluginFromQueue(parent);
    return true;
}

void Auth_DownloadMgr::StopDownloadingPlugin(const Auth_PluginPtr& item, Completion completion)
{
    DL_LOG(MoreInfo, "%s: downloads in prog %lu, plugin id='%s'", "StopDownloadingPlugin",
           static_cast<unsigned long>(item ? item->mSegmentRequests.size() : 0),
           item ? item->mID.c_str() : "<no plugin>");
    const auto finish = [&completion] {
        if (completion)
            completion();
    };
    if (!item) {
        finish();
        return;
    }
    // Emptied before the running requests are cancelled, so that no segment still waiting takes
    // the place of one that ends.
    item->mPendingSegments.clear();
    // The requests are taken over whole, so a second stop during the first finds none and finishes
    // at once instead of cancelling them again.
    auto requests = std::exchange(item->mSegmentRequests, {});
    if (requests.empty() || !mContext.httpClient) {
        item->mNumOutstanding = 0;
        finish();
        return;
    }
    // Counts the cancels that have not been answered yet. It is lowered on the main context only
    // and so needs no lock: three requests take it to 2, 1 and 0, and the last answer runs the
    // completion.
    auto counter = std::make_shared<size_t>(requests.size());
    ZovDispatch* dispatch = &mContext.dispatch;
    // Shared because each of the callbacks holds it, though just one of them runs it. The finish
    // helper above refers to the moved completion and is not used from here on.
    auto shared = std::make_shared<Completion>(std::move(completion));
    for (const auto& [name, id] : requests)
        mContext.httpClient->CancelRequest(id, [dispatch, item, counter, shared](bool) {
            dispatch->Post(kMainContext, [item, counter, shared] {
                if (--*counter > 0)
                    return;
                item->mNumOutstanding = 0;
                if (*shared)
                    (*shared)();
            });
        });
}

void Auth_DownloadMgr::PausePlugin(const Auth_PluginPtr& item)
{
    if (!item)
        return;
    // Once its files are being placed an item goes on to its end: a stop
    // there would leave the placing half done and a later download
    // placing it again.
    if (IsPlacing(item->mInstallState)) {
        DL_LOG(Info, "%s plugin id='%s' is being placed, not paused", "PausePlugin",
               item->mID.c_str());
        return;
    }
    // With eNone a run that is still pending does nothing, and a late answer from an earlier step
    // no longer matches.
    item->mStep = eNone;
    DeactivatePlugin(item);
    DL_LOG(Info, "%s plugin id='%s', plugin parent id='%s'", "PausePlugin", item->mID.c_str(),
           item->mParentID.c_str());
    const auto weak = Weak();
    const auto markPaused = [weak, item] {
        const auto self = weak.lock();
        if (!self)
            return false;
        // A pause shows on the parent when there is one. The dependency itself goes back to
        // Queued, and IsPausedOrParentPaused still finds it through the parent.
        if (!item->mParentID.empty()) {
            if (const auto parent = self->FindQueuedPlugin(item->mParentID))
                parent->SetInstallState(Zov::eInstallState_Paused);
            item->SetInstallState(Zov::eInstallState_Queued);
        } else {
            item->SetInstallState(Zov::eInstallState_Paused);
        }
        return true;
    };
    markPaused();
    // Another item gets the slot once the requests of this one have ended. When the manager is
    // gone by then, nothing is marked and nothing is filled.
    StopDownloadingPlugin(item, [weak, markPaused] {
        if (markPaused())
            if (const auto self = weak.lock())
                self->FillActiveSlots();
    });
}

void Auth_DownloadMgr::PauseCurDownload()
{
    PauseDownload({});
}

void Auth_DownloadMgr::PauseDownload(const std::string& id)
{
    // An empty id, as PauseCurDownload passes it, means the first active item in queue order; with
    // none active nothing happens.
    if (id.empty()) {
        const auto active = GetActivePlugins();
        if (!active.empty())
            PausePlugin(active.front());
        return;
    }
    // The target's own item, wherever it stands in the queue; a dependency
    // pauses through its parent, as a paused download does.
    const auto item = FindQueuedPlugin(id);
    // An item that is paused already is left alone, and an id that is not in the queue is ignored.
    if (!item || item->mInstallState == Zov::eInstallState_Paused)
        return;
    PausePlugin(item);
}

// Drops the active items at once, without waiting for the cancels to be answered and without
// calling completions; NotifyQueuedPluginsCancelled takes care of those.
void Auth_DownloadMgr::CancelAllActivePlugins()
{
    for (const auto& item : mQueue.GetActive()) {
        if (mContext.httpClient)
            for (const auto& [name, id] : item->mSegmentRequests)
                mContext.httpClient->CancelRequest(id, [](bool) {});
        Auth_DownloadTransfer::ResetDownloadBookkeeping(*item);
        item->mStep = eNone;
    }
    // Cleared after the loop, which still walks the active items.
    mQueue.ClearActive();
}

// Ends everything at once. The completions are gathered first and run at the very end, when the
// queue, the slots and the waiting requests are empty, so a completion that makes a new request
// meets a clean start and its request is not swept away with the old ones.
void Auth_DownloadMgr::NotifyQueuedPluginsCancelled()
{
    std::vector<std::function<void(const char*)>> completions;
    std::vector<Auth_DownloadablePtr> apps;
    for (const auto& queued : mQueue.GetItems())
        if (!queued->IsApp()) {
            auto plugin = std::static_pointer_cast<Auth_Plugin>(queued);
            plugin->ReportErrorToAggregator(kUserCancelled);
            if (plugin->mOnComplete)
                completions.push_back(std::exchange(plugin->mOnComplete, nullptr));
        } else {
            apps.push_back(queued);
        }
    // Requests that were held back for an item that is ending have no queue entry, so they are
    // collected here; otherwise their callers would not hear of the end.
    for (auto& [id, requests] : mWaitingRequests)
        for (DownloadPluginProps& request : requests)
            if (request.onComplete)
                completions.push_back(std::move(request.onComplete));
    // Emptied before the queue is, so that RunRequestsWaitingFor finds nothing to start again for
    // the items leaving it.
    mWaitingRequests.clear();
    CancelAllActivePlugins();
    mQueue.Clear();
    // The applications leave with the plug-ins: each is cancelled and, when
    // it never started, its request hears the end.
    for (const auto& app : apps) {
        app->Cancel();
        // The current application has been started and is just taken out of its place; one that
        // never had its turn has its request completed by CompleteRemovedApp.
        if (app == mQueue.GetCurrentApp())
            mQueue.SetCurrentApp(nullptr);
        else
            CompleteRemovedApp(app);
    }
    // With no item active any more, a disk sync that was put off can run now, before the
    // completions.
    SyncDiskPluginsIfIdle();
    for (const auto& complete : completions)
        complete(kUserCancelled);
}
