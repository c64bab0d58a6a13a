/*
 * Turns requested ids into installs, one batch at a time. RequestPlugin and RequestApp sort each
 * id and fill two queues; Start marks the accepted items busy and begins a pass. A pass takes the
 * applications in turn, DoAppInstall and AppInstallEnded calling for each other through the
 * dispatcher, then DoInstall hands over the plug-ins and decides between a retry, a drop and
 * Finish. The queues hold only what still waits, while the mBatch sets hold what is marked busy,
 * so an item leaves its queue long before it is released.
 */
#include "service/orchestration/Auth_ObtainAllHelper.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_AppRequests.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/doors/Auth_BatchHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr auto kCategory = eZovLog_Category_Authlib;
// The context the checks below test for. Everything posted comes back here, so the members need no
// lock.
constexpr uint32_t kMainContext = 0;

} // namespace

const char* Auth_ObtainAllHelper::DecisionName(ObtainDecision decision)
{
    switch (decision) {
    case ObtainDecision::eUnknown:
        return "unknown";
    case ObtainDecision::eDuplicate:
        return "duplicate";
    case ObtainDecision::eUpToDate:
        return "up_to_date";
    case ObtainDecision::eInstall:
        return "install";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

Auth_ObtainAllHelper::Auth_ObtainAllHelper(Auth_BatchHost& service) : mService(service) {}

// After Finish the sets are empty and the destructor returns early without a word in the log.
Auth_ObtainAllHelper::~Auth_ObtainAllHelper()
{
    // The slot let the batch go while it held items: the service is going,
    // or a batch was dropped mid-way. Nothing may stay marked busy.
    if (mBatchPlugins.empty() && mBatchApps.empty())
        return;
    ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                   "Auth_ObtainAllHelper destroyed with %zu plugin(s) and %zu app(s) still busy - "
                   "chain stopped early",
                   mBatchPlugins.size(), mBatchApps.size());
    // The weak references have expired by now, so no posted step can come in between; the service
    // is still there to look the objects up.
    ReleaseAll();
}

// ---- classifying

bool Auth_ObtainAllHelper::IsIdleButAbsent(const Auth_SrvCloudPluginBase& plugin,
                                           const std::string& id)
{
    // A paused download leaves its state behind while nothing is installed:
    // that is no up-to-date plug-in (the plug-in install resumes it).
    return plugin.GetPluginState() == Zov::eInstallState_Paused &&
           !mService.GetDiskPluginObject(id);
}

// The order of the tests decides the answer: an id already in the batch that no longer needs an
// install is reported as up to date, not as a duplicate. Only an id that TrackPlugin accepts is
// queued, so no plug-in is queued twice while the batch holds it.
Auth_ObtainAllHelper::ObtainDecision Auth_ObtainAllHelper::RequestPlugin(const std::string& id)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const std::shared_ptr<Auth_SrvCloudPluginBase> plugin = mService.GetPlugin(id);
    if (!plugin) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "Auth_ObtainAllHelper - plugin '%s' is not in the cloud plugins",
                       id.c_str());
        return ObtainDecision::eUnknown;
    }
    // A paused plug-in with nothing on disk may report that it needs no install; it is still taken
    // when its download is available.
    if (!plugin->NeedsInstall() && !(plugin->IsDownloadAvailable() && IsIdleButAbsent(*plugin, id)))
        return ObtainDecision::eUpToDate;
    if (!TrackPlugin(id))
        return ObtainDecision::eDuplicate;
    mPluginInstallQueue.push_back(id);
    return ObtainDecision::eInstall;
}

Auth_ObtainAllHelper::ObtainDecision Auth_ObtainAllHelper::RequestApp(int64_t id)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const std::shared_ptr<Auth_SrvCloudApp> app = mService.GetUserApp(id);
    if (!app) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "Auth_ObtainAllHelper - app %lld is not in the user apps",
                       static_cast<long long>(id));
        return ObtainDecision::eUnknown;
    }
    // An empty installed version means that nothing is installed, so such an application is queued
    // whatever IsUpdateAvailable says.
    if (!app->GetInstalledVersion().empty() && !app->IsUpdateAvailable())
        return ObtainDecision::eUpToDate;
    if (!TrackApp(id))
        return ObtainDecision::eDuplicate;
    mAppInstallQueue.push_back(id);
    return ObtainDecision::eInstall;
}

// Enters the plug-in and its collection master into the batch. Several plug-ins may share one
// master, which the set keeps once; it stays busy until ReleaseAll, as plug-ins are not released
// one by one.
bool Auth_ObtainAllHelper::TrackPlugin(const std::string& id)
{
    if (id.empty())
        return false;
    std::string master = GetCollectionMasterOf(&mService, id);
    if (mBatchPlugins.count(id) != 0) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "Auth_ObtainAllHelper - plugin '%s' is already in this batch, ignoring "
                       "duplicate",
                       id.c_str());
        return false;
    }
    mBatchPlugins.emplace(id, master);
    if (!master.empty())
        mBatchMasters.insert(master);
    // Before Start nothing is marked here, because Start marks the whole batch. In a merge Start
    // has already run, so the new item must be marked now.
    if (mRunning) {
        SetPluginBusy(&mService, id, true);
        if (!master.empty())
            SetPluginBusy(&mService, master, true);
    }
    return true;
}

// The set still holds an application that is being installed or is parked, so naming it again is a
// duplicate. Once ReleaseApp has erased it, the same running batch can accept it anew.
bool Auth_ObtainAllHelper::TrackApp(int64_t id)
{
    if (id < 1)
        return false;
    if (mBatchApps.count(id) != 0) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "Auth_ObtainAllHelper - app %lld is already in this batch, ignoring "
                       "duplicate",
                       static_cast<long long>(id));
        return false;
    }
    mBatchApps.insert(id);
    if (mRunning)
        SetProgressOnApp(id, true);
    return true;
}

// ---- the passes

void Auth_ObtainAllHelper::Start()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Set before the marking, so that anything tracked from here on marks itself.
    mRunning = true;
    for (const auto& [id, master] : mBatchPlugins)
        SetPluginBusy(&mService, id, true);
    for (const std::string& master : mBatchMasters)
        SetPluginBusy(&mService, master, true);
    for (const int64_t id : mBatchApps)
        SetProgressOnApp(id, true);
    DoAppInstall();
}

void Auth_ObtainAllHelper::DoAppInstall()
{
    if (mAppInstallQueue.empty()) {
        DoInstall();
        return;
    }
    // Taken off the queue first, so the next call moves on to the next application. The id stays
    // in mBatchApps, and busy, until AppInstallEnded.
    const int64_t id = mAppInstallQueue.front();
    mAppInstallQueue.pop_front();
    // The application's turn ends when its install ends: a refusal of the
    // request, or the end the install reports once it was handed off (in
    // whichever order the two arrive). The continuation never runs inside the
    // call that ended it: the rest of the pass is posted, and finds nothing to
    // do once the batch is gone. A completion dropped uncalled arrives as the
    // default error.
    struct Turn {
        bool handedOff = false;
        bool ended = false;
        std::optional<std::string> installEnd;
    };
    // Shared by the two callbacks, which may arrive in either order. If the install ends first,
    // with success, installEnd becomes "" and nothing else happens; the request's completion then
    // sets handedOff and ends the turn with "". If the completion comes first, onComplete ends the
    // turn itself.
    const auto turn = std::make_shared<Turn>();
    const auto end = [weak = WeakFromThis(), id, turn](const std::string& key) {
        // A turn ends once; a second end would start another DoAppInstall beside the running one.
        if (std::exchange(turn->ended, true))
            return;
        const std::shared_ptr<Auth_ObtainAllHelper> self = weak.lock();
        if (!self)
            return;
        self->mService.GetContext().dispatch.Post(kMainContext, [weak, id, key] {
            if (const std::shared_ptr<Auth_ObtainAllHelper> batch = weak.lock())
                batch->AppInstallEnded(id, key);
        });
    };
    ZovSrv_Completion completion =
        ZovSrv_MakeCompletion([turn, end](const char* error, const ZovJsonDocumentPtr&) {
            if (error) {
                end(error);
                return;
            }
            turn->handedOff = true;
            if (turn->installEnd)
                end(*turn->installEnd);
        });
    completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, nullptr);

    // Looked up again, as the queue keeps ids and the application may have gone since it was
    // classified. This refusal takes the same posted way as the others, so a run of missing
    // applications does not nest calls.
    const std::shared_ptr<Auth_SrvCloudApp> app = mService.GetUserApp(id);
    if (!app) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "Auth_ObtainAllHelper - app %lld is not in the user apps, skipping install",
                       static_cast<long long>(id));
        completion(kUnresolved, nullptr);
        return;
    }
    Auth_DownloadAndInstallAppProps props;
    // Fills props.version or returns an error key. The key goes through the same completion, so a
    // busy refusal parks the application here too.
    if (const char* refused = app->ResolveInstallVersion(std::string(), props.version)) {
        completion(refused, nullptr);
        return;
    }
    props.app = app;
    props.cancelable = true;
    props.onComplete = [turn, end](const char* error) {
        if (turn->handedOff)
            end(error ? error : "");
        else if (!turn->installEnd)
            turn->installEnd = error ? error : "";
    };
    mService.GetBatchQueue().DownloadAndInstallApp(props, std::move(completion));
}

void Auth_ObtainAllHelper::AppInstallEnded(int64_t id, const std::string& error)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Every other key, and the empty one of a success, releases the application; a failed install
    // does not stop the batch.
    if (error == kSoftwareBusy)
        mParkedApps.push_back(id); // still in the batch, still busy
    else
        ReleaseApp(id);
    DoAppInstall();
}

void Auth_ObtainAllHelper::DoInstall()
{
    // The queue is emptied at the hand-over, so plug-ins merged later go out in the next pass and
    // none is sent twice. The ids stay in mBatchPlugins.
    if (!mPluginInstallQueue.empty()) {
        std::vector<std::string> ids(mPluginInstallQueue.begin(), mPluginInstallQueue.end());
        mPluginInstallQueue.clear();
        // No completion: the plug-ins stay in the batch, and busy, until it
        // finishes; the plug-in install reports through their objects.
        mService.GetBatchQueue().SavePlugins(ids, {});
    }
    // With applications 11 and 12, where 12 is busy, the first pass releases 11, parks 12 and arms
    // the retry. If 12 is refused as busy again, the second pass finds mRetryArmed set, drops it
    // and finishes.
    if (mParkedApps.empty()) {
        Finish();
    } else if (!mRetryArmed) {
        ArmDeferredRetry();
    } else {
        DropParked();
        Finish();
    }
}

void Auth_ObtainAllHelper::ArmDeferredRetry()
{
    // Never reset, so an application merged during the wait and then refused as busy gets no wait
    // of its own. The batch keeps running meanwhile: merged items stay in the queues until
    // RetryParked starts the next pass.
    mRetryArmed = true;
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_ObtainAllHelper - %zu parked app(s) hit a busy software gate, retrying "
                   "once in 1 s",
                   mParkedApps.size());
    mService.GetContext().dispatch.Post(kMainContext, kRetryDelay, [weak = WeakFromThis()] {
        if (const std::shared_ptr<Auth_ObtainAllHelper> self = weak.lock())
            self->RetryParked();
    });
}

void Auth_ObtainAllHelper::RetryParked()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Behind the applications merged while the batch waited.
    for (const int64_t id : mParkedApps)
        mAppInstallQueue.push_back(id);
    // Emptied before the pass, so that DoInstall finds only those refused anew. With 21 merged and
    // 12 parked, the pass runs 21, then 12.
    mParkedApps.clear();
    DoAppInstall();
}

void Auth_ObtainAllHelper::DropParked()
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                   "Auth_ObtainAllHelper - dropping %zu parked app(s), still gate-blocked after "
                   "the retry pass",
                   mParkedApps.size());
    const std::deque<int64_t> parked = std::move(mParkedApps);
    // A moved-from deque has no specified content, hence the explicit clear.
    mParkedApps.clear();
    for (const int64_t id : parked)
        ReleaseApp(id);
}

void Auth_ObtainAllHelper::Finish()
{
    // Cleared before the objects hear of their release, so a command sent in answer to that does
    // not merge into a batch that has no pass left.
    mRunning = false;
    ReleaseAll();
    // The slot lets go later, and only of this batch: a command that comes
    // before the clearing runs starts a newer batch, which stays.
    mService.GetContext().dispatch.Post(kMainContext, [weak = WeakFromThis()] {
        // The slot's reference may be the last one; this lock keeps the batch alive until
        // SetCurrentBatch has returned.
        const std::shared_ptr<Auth_ObtainAllHelper> self = weak.lock();
        if (self && self->mService.GetCurrentBatch() == self)
            self->mService.SetCurrentBatch(nullptr);
    });
}

// ---- releasing

void Auth_ObtainAllHelper::ReleaseApp(int64_t id)
{
    // Only an application the batch still holds is touched, so a second release changes no busy
    // mark.
    if (mBatchApps.erase(id) != 0)
        SetProgressOnApp(id, false);
}

void Auth_ObtainAllHelper::ReleaseAll()
{
    // Emptied first, so that a merge while the objects hear is_busy finds an
    // empty batch.
    const std::map<std::string, std::string> plugins = std::move(mBatchPlugins);
    const std::set<std::string> masters = std::move(mBatchMasters);
    const std::set<int64_t> apps = std::move(mBatchApps);
    mBatchPlugins.clear();
    mBatchMasters.clear();
    mBatchApps.clear();
    for (const auto& [id, master] : plugins)
        SetPluginBusy(&mService, id, false);
    for (const std::string& master : masters)
        SetPluginBusy(&mService, master, false);
    for (const int64_t id : apps)
        SetProgressOnApp(id, false);
}

// ---- the served objects

void Auth_ObtainAllHelper::SetProgressOnApp(int64_t id, bool busy)
{
    // The service keeps application objects in two maps by id: the user's
    // and the catalogue's.
    for (const auto& map : {mService.GetUserApps(), mService.GetAllApps()}) {
        if (!map)
            continue;
        // An id may be in one map, in both or in neither; each object found gets the mark.
        const auto found = map->find(id);
        if (found != map->end() && found->second)
            found->second->SetIsBusy(busy);
    }
}

void Auth_ObtainAllHelper::SetPluginBusy(Auth_BatchHost* service, const std::string& id, bool busy)
{
    if (!service)
        return;
    if (const auto user = service->GetUserPlugin(id))
        user->SetIsBusy(busy);
    if (const auto catalog = service->GetCatalogPlugin(id))
        catalog->SetIsBusy(busy);
}

std::string Auth_ObtainAllHelper::GetCollectionMasterOf(Auth_BatchHost* service,
                                                        const std::string& id)
{
    if (!service)
        return std::string();
    const std::shared_ptr<Auth_SrvCloudPluginBase> plugin = service->GetPlugin(id);
    // Empty both for an unknown plug-in and for one without a master; callers test for it before
    // they mark a master.
    return plugin ? plugin->GetCollectionMaster() : std::string();
}
