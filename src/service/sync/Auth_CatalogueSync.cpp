/*
 * Runs the catalogue syncs for applications and plug-ins and answers questions about installed and
 * catalogue items. A request raises its kind's sync count, which puts the folders in "syncing",
 * then starts a cloud run or joins the one in progress; the completion lowers the count and passes
 * on the results. The runs fill maps shared with the sync states, and the queries read those same
 * maps. Asynchronous call-backs carry a raw pointer to this object, so they lock the service, its
 * owner, before using that pointer. A change of an installed application during an app sync is
 * remembered and handled when the sync ends.
 */
#include "service/sync/Auth_CatalogueSync.h"

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_VersionRules.h"
#include "service/sync/Auth_DiskScan.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace {

constexpr const char* kAppChangedContext = "Installed or running app changed (ZOVCH)";
constexpr const char* kTestPluginContext = "AddTestCloudPlugin (ZOVCH)";
// Where the made-up plug-in says it comes from; never fetched.
constexpr const char* kTestPluginURL = "https://test-plugins.zovra.invalid";

// One call of SyncAppsAndPlugins: the call and each sync it started count
// down once; the last one ends the cloud phase.
struct ApiPhase {
    std::atomic<int32_t> mCount{1};
    int64_t mStartNanos = 0;
    std::string mContext;
    bool mApps = false;
    bool mPlugins = false; // a plug-in sync was started (and raised its count)
    std::weak_ptr<Auth_Service> mService;
    Auth_CatalogueSync* mSync = nullptr; // lives while the service does
};

// Names both sides of a joined request for the log: a request B that meets a running sync A gives
// B under "skipped" and A under "in_progress".
std::string SkipText(const std::string& skipped, const std::string& inProgress)
{
    ZovJsonDocument document(ZovJson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("skipped", ZovJsonValue(skipped, allocator), allocator);
    document.AddMember("in_progress", ZovJsonValue(inProgress, allocator), allocator);
    return ZovVar::ToJSONString(document, true);
}

void LogRequest(const char* operation, bool force, const std::string& context)
{
    Auth_SyncLog::Both(eZovLog_Severity_Info, context, "%s: force: %s, context:", operation,
                       BoolToString(force));
}

// A folder that was never set or is already gone is passed over, so the counts work without any
// folders.
void SetFolderSyncing(const std::weak_ptr<Auth_SrvCloudFolder>& weak, bool syncing)
{
    if (const auto folder = weak.lock())
        folder->SetSyncing(syncing);
}

// Lowering stops at 0, so an unmatched release cannot turn the count negative and leave the
// folders "syncing" through the non-zero test in ChangeSyncCount.
void ChangeCount(int32_t& count, bool raise)
{
    if (raise)
        ++count;
    else if (count > 0)
        --count;
}

// The pieces between the dots as numbers (0 for a piece without leading
// digits; an empty text is one empty piece).
std::shared_ptr<Auth_SrvPluginBase> FindInstalled(const Auth_DiskObjectsMap& objects,
                                                  const std::string& id)
{
    // A missing id and an entry holding null both come back as null, so callers need one test
    // only.
    const auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
}

} // namespace

// The passes start as the empty ones, so mPasses can be used before SetSyncPasses is called. The
// pass count is clamped before the cast to unsigned: a key of -1 gives 0, which turns multi-pass
// syncs off, instead of 4294967295 passes.
Auth_CatalogueSync::Auth_CatalogueSync(Auth_Service& service, Auth_ServedFolders& folders)
    : mService(service), mFolders(folders), mPasses(std::make_shared<Auth_EmptySyncPasses>()),
      mMultiSyncPassCount(static_cast<uint32_t>(
          std::max<int64_t>(0, service.GetContext().FeatureKey(ConfigKey_10772594615842930096))))
{
    // The system software's update also waits on the DSP plug-ins of this
    // service's catalogue.
    Auth_SrvCloudApp::Links links;
    // The link holds the maps weakly, so it does not keep them alive after this object is gone; an
    // expired map counts as having no update. It reads the map objects made with this object, so
    // they must be emptied in place and not replaced.
    links.mAnyKelto2PluginUpdate = [user = std::weak_ptr(mUserItems),
                                    all = std::weak_ptr(mAllItems)] {
        for (const auto& weak : {user, all})
            if (const auto items = weak.lock();
                items && Auth_SyncUtils::AnyKelto2PluginUpdate(*items))
                return true;
        return false;
    };
    Auth_SrvCloudApp::SetLinks(std::move(links));
}

Auth_CatalogueSync::~Auth_CatalogueSync() = default;

std::weak_ptr<Auth_Service> Auth_CatalogueSync::WeakService() const
{
    return mService.WeakFromThis();
}

std::weak_ptr<ZovDispatch> Auth_CatalogueSync::WeakDispatch() const
{
    return mService.GetContext().dispatch.WeakFromThis();
}

// With releaseWhenDone false the raised count stays up after the sync, and the caller has to lower
// it, as SyncAppsAndPlugins does at the end of its phase. The result tells that caller whether
// there is a count to lower.
bool Auth_CatalogueSync::StartPluginSync(const std::string& context, SyncCompletion completion,
                                         bool force, bool releaseWhenDone)
{
    LogRequest("SyncAllPlugins", force, context);
    if (IsAggressiveUpdateNeeded()) {
        Auth_SyncLog::Both(eZovLog_Severity_Warn, context,
                           "%s: sync blocked due to aggressive update mode triggered for context:",
                           "SyncAllPlugins");
        if (completion)
            completion();
        return false;
    }
    // Raised before the sync starts, because the completion that lowers it may run before
    // SyncCloudPlugins returns.
    ChangeSyncCount(false, true, true);
    SyncCloudPlugins(
        context,
        [weak = WeakService(), sync = this, completion = std::move(completion), releaseWhenDone] {
            // Only the count needs this object, so only that step depends on the service being
            // alive. The completion is called either way.
            if (weak.lock()) {
                if (releaseWhenDone)
                    sync->ChangeSyncCount(false, true, false);
            }
            if (completion)
                completion();
        },
        force);
    return true;
}

void Auth_CatalogueSync::SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                                            bool plugins)
{
    Auth_SyncLog::Authlib(eZovLog_Severity_Info,
                          "%s: context: %s, force: %d, apps: %d, plugins: %d", "SyncAppsAndPlugins",
                          context.c_str(), force ? 1 : 0, apps ? 1 : 0, plugins ? 1 : 0);
    const auto phase = std::make_shared<ApiPhase>();
    phase->mStartNanos = ZovClock::NowNanos();
    phase->mContext = context;
    phase->mApps = apps;
    phase->mService = WeakService();
    phase->mSync = this;
    // Shared by the call and its syncs; every countdown but the last returns at once. The counts
    // are lowered here for both kinds together, so the apps folders stay "syncing" until a slower
    // plug-in sync has finished too.
    const auto phaseDone = [phase] {
        if (phase->mCount.fetch_sub(1) != 1)
            return;
        const long long elapsed = (ZovClock::NowNanos() - phase->mStartNanos) / 1000000;
        Auth_SyncLog::Authlib(eZovLog_Severity_Info,
                              "%s: API2 sync phase completed in %lld ms for context: %s",
                              "SyncAppsAndPlugins", elapsed, phase->mContext.c_str());
        const auto self = phase->mService.lock();
        if (!self)
            return;
        Auth_CatalogueSync& sync = *phase->mSync;
        sync.ChangeSyncCount(phase->mApps, phase->mPlugins, false);
        // A change of an application while the app sync held the folder
        // could not run the installed pass then: run it now the folder is
        // free.
        if (phase->mApps && sync.mAppsSyncCount == 0 && sync.mDiskPassWanted.exchange(false))
            sync.mPasses->SyncDiskPlugins(*self, phase->mContext);
    };
    if (apps) {
        phase->mCount.fetch_add(1);
        SyncAllApps(context, phaseDone, force, false);
    }
    if (plugins) {
        phase->mCount.fetch_add(1);
        // A refused sync calls phaseDone before returning false, so its share of the phase is
        // still counted down. mPlugins then stays false, and the phase does not lower a plug-in
        // count that was never raised. The call's own share keeps the phase open until this value
        // is stored.
        phase->mPlugins = StartPluginSync(context, phaseDone, force, false);
    }
    // Gives back the call's own share. With neither kind requested this is the only countdown, and
    // the phase ends here.
    phaseDone();
}

// Unlike a plug-in sync, this one is not stopped by the aggressive-update rule. As there,
// releaseWhenDone false leaves the raised count to the caller.
void Auth_CatalogueSync::SyncAllApps(const std::string& context, SyncCompletion completion,
                                     bool force, bool releaseWhenDone)
{
    LogRequest("SyncAllApps", force, context);
    ChangeSyncCount(true, false, true);
    SyncCloudApps(
        context,
        [weak = WeakService(), sync = this, context, completion = std::move(completion),
         releaseWhenDone] {
            // Everything below reaches through the raw sync pointer, so without the service the
            // call-back stops here and the completion is not called.
            const auto self = weak.lock();
            if (!self)
                return;
            if (releaseWhenDone)
                sync->ChangeSyncCount(true, false, false);
            if (const auto all = sync->mFolders.GetCatalogAppsFolder())
                all->SetApps(*sync->mAllApps);
            if (const auto user = sync->mFolders.GetCloudAppsFolder())
                user->SetApps(*sync->mUserApps);
            // Taking the wish with exchange clears it in the same step, so one change leads to one
            // pass. The pass and the folder updates come before the completion, which therefore
            // finds them done.
            if (sync->mDiskPassWanted.exchange(false))
                sync->mPasses->SyncDiskPlugins(*self, context);
            if (completion)
                completion();
        },
        force);
}

void Auth_CatalogueSync::SyncAllPlugins(const std::string& context, SyncCompletion completion,
                                        bool force, bool releaseWhenDone)
{
    static_cast<void>(StartPluginSync(context, std::move(completion), force,
                                      releaseWhenDone)); // a refusal was answered already
}

// At most one plug-in run exists at a time: a request that finds a live state adds its completion
// to it and starts nothing. Completions of joined requests are kept in the order they arrived.
void Auth_CatalogueSync::SyncCloudPlugins(const std::string& context, SyncCompletion completion,
                                          bool force)
{
    LogRequest("SyncCloudPlugins", force, context);
    CloudPluginSyncStatePtr state = mRunningPluginSync.lock();
    const bool joined = state != nullptr;
    if (!joined) {
        state = std::make_shared<CloudPluginSyncState>(mUserItems, mAllItems, mUserPluginsFolder,
                                                       mAllPluginsFolder, context, true);
        state->mService = WeakService();
        state->mDispatch = WeakDispatch();
        state->mWebApi = mService.GetContext().webApi;
        // Stored weakly, so this member never prolongs a run: once the last owner drops the state,
        // the next request starts a new one. The local pointer keeps it alive during this call.
        mRunningPluginSync = state;
    }
    // Queued before the run starts, so that a run finishing at once still finds it. The flag is
    // set only for a forced request that joined; the request that starts the run stores false even
    // when forced.
    if (completion)
        state->mCompletions.push_back({joined && force, context, std::move(completion)});
    if (!joined) {
        Auth_SyncUtils::SyncCloudPluginsForState(state);
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, SkipText(context, state->mContextName),
                       "%s: sync skipped because another sync is in progress:", "SyncCloudPlugins");
}

// Follows the same join rule as SyncCloudPlugins, with a running state of its own, so an app run
// and a plug-in run can overlap. The two apps folders are asked of mFolders when the run starts,
// not taken from the weak references that carry "syncing".
void Auth_CatalogueSync::SyncCloudApps(const std::string& context, SyncCompletion completion,
                                       bool force)
{
    LogRequest("SyncCloudApps", force, context);
    CloudAppSyncStatePtr state = mRunningAppSync.lock();
    const bool joined = state != nullptr;
    if (!joined) {
        state =
            std::make_shared<CloudAppSyncState>(mUserApps, mAllApps, mFolders.GetCloudAppsFolder(),
                                                mFolders.GetCatalogAppsFolder(), context);
        state->mService = WeakService();
        state->mDispatch = WeakDispatch();
        state->mWebApi = mService.GetContext().webApi;
        mRunningAppSync = state;
    }
    if (completion)
        state->mWaitingCompletions.push_back({joined && force, context, std::move(completion)});
    if (!joined) {
        Auth_SyncUtils::SyncCloudAppsForState(state);
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, SkipText(context, state->mContextName),
                       "%s: sync skipped because another sync is in progress:", "SyncCloudApps");
}

// Every raise needs one matching lower. Two overlapping plug-in syncs take the count 0, 1, 2, 1,
// 0, and the folders leave "syncing" only at the last step.
void Auth_CatalogueSync::ChangeSyncCount(bool apps, bool plugins, bool raise)
{
    if (plugins) {
        ChangeCount(mPluginsSyncCount, raise);
        SetFolderSyncing(mAllPluginsFolder, mPluginsSyncCount != 0);
        SetFolderSyncing(mUserPluginsFolder, mPluginsSyncCount != 0);
    }
    if (apps) {
        ChangeCount(mAppsSyncCount, raise);
        SetFolderSyncing(mAllAppsFolder, mAppsSyncCount != 0);
        SetFolderSyncing(mUserAppsFolder, mAppsSyncCount != 0);
    }
}

void Auth_CatalogueSync::StartMultiSyncAllPlugins(const std::string& context)
{
    Auth_SyncLog::Both(eZovLog_Severity_Info, context, "%s:", "StartMultiSyncAllPlugins");
    if (mMultiSyncPassCount == 0)
        return;
    const uint32_t pending = mMultiSyncPending;
    // A request during a multi sync tops the remaining passes up instead of starting a second
    // chain. With 3 passes configured and 1 left, the running chain goes back to 3.
    mMultiSyncPending = std::max(pending, mMultiSyncPassCount);
    if (pending != 0) {
        Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, context,
                           "%s: already doing a multi sync with %d pending for context:",
                           "StartMultiSyncAllPlugins", static_cast<int>(mMultiSyncPending));
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, context,
                       "%s: starting multi sync with %d pending for context:",
                       "StartMultiSyncAllPlugins", static_cast<int>(mMultiSyncPending));
    SyncAllPlugins(
        context,
        [weak = WeakService(), sync = this, context] {
            if (weak.lock())
                sync->ContinueMultiSyncAllPlugins(context);
        },
        false, true);
}

// Called once after each pass. With 3 passes configured, the remaining count goes 3, 2, 1, 0, and
// the sync runs three times. A pass refused by the aggressive-update rule calls its completion
// too, so it also uses up one.
void Auth_CatalogueSync::ContinueMultiSyncAllPlugins(const std::string& context)
{
    if (mMultiSyncPending > 0)
        --mMultiSyncPending;
    if (mMultiSyncPending == 0)
        return;
    // Posting lets the finished pass unwind before the next one starts. A refused sync completes
    // inside the call, so calling it directly would nest one pass in another.
    mService.GetContext().dispatch.Post(ZovDispatch::kMainContextID, std::chrono::microseconds(0),
                                        [weak = WeakService(), sync = this, context] {
                                            if (!weak.lock())
                                                return;
                                            sync->SyncAllPlugins(
                                                context,
                                                [weak, sync, context] {
                                                    if (weak.lock())
                                                        sync->ContinueMultiSyncAllPlugins(context);
                                                },
                                                false, true);
                                        });
}

bool Auth_CatalogueSync::IsAggressiveUpdateNeeded()
{
    return mPasses->IsAggressiveUpdateNeeded(mService);
}

void Auth_CatalogueSync::InstalledOrRunningAppChanged()
{
    const auto userApps = mUserAppsFolder.lock();
    const bool syncing = userApps && userApps->IsSyncing();
    // Storing the folder's state also clears an older wish when the pass can run now, since that
    // pass covers it. A missing folder counts as not syncing.
    mDiskPassWanted.store(syncing);
    if (!syncing)
        mPasses->SyncDiskPlugins(mService, kAppChangedContext);
}

// Only the references change here. A folder set while a sync is running learns of it at the next
// ChangeSyncCount for its kind.
void Auth_CatalogueSync::SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                                        const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                                        const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                                        const std::weak_ptr<Auth_SrvCloudFolder>& allApps)
{
    mUserPluginsFolder = userPlugins;
    mAllPluginsFolder = allPlugins;
    mUserAppsFolder = userApps;
    mAllAppsFolder = allApps;
}

void Auth_CatalogueSync::SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes)
{
    // A null argument brings back the empty passes, so mPasses is never null and GetSyncPasses can
    // return a reference.
    mPasses = passes ? std::move(passes) : std::make_shared<Auth_EmptySyncPasses>();
}

int32_t Auth_CatalogueSync::GetSyncCount(bool apps)
{
    return apps ? mAppsSyncCount : mPluginsSyncCount;
}

void Auth_CatalogueSync::RescanDiskComponent(const std::string& id)
{
    Auth_ServiceUtils::RescanDiskComponent(mService, id);
}

void Auth_CatalogueSync::AddTestCloudPlugin()
{
    // The counter is shared by the whole process, so each call makes a new item under its own id:
    // "Test Plugin 1", then "Test Plugin 2".
    static int32_t sCounter = 1;
    const std::string name = "Test Plugin " + std::to_string(sCounter++);
    // A state of its own, never stored as the running sync and never run.
    const CloudPluginSyncState state(mUserItems, mAllItems, mUserPluginsFolder, mAllPluginsFolder,
                                     kTestPluginContext, true);
    const auto record = std::make_shared<CloudPluginInfo>();
    record->mID = name;
    record->mCatalogueID = 10;
    record->mLatestVersionID = 100;
    record->mAuthor = "Test plugin author";
    record->mVersion = "1.0.2.321";
    record->mRootManifest = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonDocument& root = *record->mRootManifest;
    auto& allocator = root.GetAllocator();
    root.AddMember("id", "1234", allocator);
    root.AddMember("name", ZovJsonValue(name, allocator), allocator);
    root.AddMember("version", "123", allocator);
    root.AddMember("url", ZovJsonValue(kTestPluginURL, allocator), allocator);
    ZovJsonValue algo(ZovJson::kObjectType);
    algo.AddMember("name", ZovJsonValue(name, allocator), allocator);
    root.AddMember("algo_manifest", algo, allocator);
    // One record feeds both updates, so the item enters the catalogue map and the user map with
    // the same data. A folder that is gone is passed as null.
    Auth_SyncUtils::UpdateCloudPlugin(&mService, name, record, state.mAllFolder.lock(),
                                      *state.mAllItems);
    Auth_SyncUtils::UpdateCloudPlugin(&mService, name, record, state.mUserFolder.lock(),
                                      *state.mUserItems);
}

void Auth_CatalogueSync::AccountSignedOut()
{
    // Emptied in place, because the link made in the constructor refers to this map object. The
    // catalogue map mAllItems is kept.
    mUserItems->clear();
    const ZovJsonDocument null;
    // The data is reset before the map is cleared, as the applications can no longer be reached
    // through it afterwards. Other holders of these objects then see no account data either.
    for (const auto& [id, app] : *mUserApps) {
        if (app)
            app->SetAnalytics(null);
    }
    mUserApps->clear();
    if (const auto apps = mFolders.GetCloudAppsFolder())
        apps->Clear();
    for (const auto& [id, app] : *mAllApps) {
        if (app)
            app->SetAnalytics(null);
    }
    // Hands the folders the maps as they now stand: the full catalogue without analytics, and no
    // user applications.
    if (const auto apps = mFolders.GetCatalogAppsFolder())
        apps->SetApps(*mAllApps);
    if (const auto apps = mFolders.GetCloudAppsFolder())
        apps->SetApps(*mUserApps);
}

// Null covers three cases: nothing installed under the id, an installed content item, and an
// object of another class.
std::shared_ptr<Auth_SrvDiskPlugin> Auth_CatalogueSync::GetDiskPlugin(const std::string& id)
{
    const auto object = FindInstalled(*mDiskObjects, id);
    if (!object || Auth_SyncUtils::IsContentID(object->GetPluginType()))
        return nullptr;
    return std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(object);
}

// The flag is written only when a plug-in is installed under this id; otherwise it keeps the
// caller's value, so the caller must set it first. An embedded plug-in never has an update,
// whatever the cloud version.
void Auth_CatalogueSync::IsPluginUpdateAvailable(const std::string& id,
                                                 const std::string& cloudVersion,
                                                 int32_t cloudBuild,
                                                 const std::string& cloudPlatform, bool& flag)
{
    const std::shared_ptr<Auth_SrvDiskPlugin> installed = GetDiskPlugin(id);
    if (!installed)
        return;
    if (installed->IsEmbeddedPlugin()) {
        flag = false;
        return;
    }
    flag = Auth_VersionRules::IsCloudNewer(
        installed->GetPluginVersion(), installed->GetPluginBuildNumber(),
        installed->GetAlgoArchitectures(), cloudVersion, cloudBuild, cloudPlatform);
}

// The counterpart for content: an id that is not installed, or that belongs to a plug-in, leaves
// the flag as it was. No platform is compared here.
void Auth_CatalogueSync::IsContentUpdateAvailable(const std::string& id,
                                                  const std::string& cloudVersion,
                                                  int32_t cloudBuild, bool& flag)
{
    const auto object = FindInstalled(*mDiskObjects, id);
    if (!object || !Auth_SyncUtils::IsContentID(object->GetPluginType()))
        return;
    const auto content = std::dynamic_pointer_cast<Auth_SrvDiskContent>(object);
    if (!content)
        return;
    flag = Auth_VersionRules::IsVersionOlder(
        content->GetPluginVersion(), content->GetPluginBuildNumber(), cloudVersion, cloudBuild);
}

// The user's item wins over the catalogue's. A system plug-in in the user map is passed over but
// accepted from the catalogue map, so such an id gives the catalogue's object, or null if it is
// only in the user map. Content items are refused in both.
std::shared_ptr<Auth_SrvCloudPluginBase> Auth_CatalogueSync::GetPlugin(const std::string& id)
{
    const Auth_CloudItemsMap& user = *mUserItems;
    if (const auto found = user.find(id);
        found != user.end() && found->second &&
        !Auth_SyncUtils::IsContentID(found->second->GetPluginType()) &&
        !found->second->IsSystemPlugin())
        return found->second;
    const Auth_CloudItemsMap& all = *mAllItems;
    if (const auto found = all.find(id);
        found != all.end() && found->second &&
        !Auth_SyncUtils::IsContentID(found->second->GetPluginType()))
        return found->second;
    return nullptr;
}
