// The sync orchestration of the service: which syncs run, joining a running
// sync of the same kind, the "syncing" state of the cloud folders, the
// aggressive-update block, multi-pass plug-in syncs and the call-backs.

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/sync/AuthServiceSyncState.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

constexpr const char* kAppChangedContext = "Installed or running app changed (ZOVCH)";
constexpr const char* kTestPluginContext = "AddTestCloudPlugin (ZOVCH)";
// Where the made-up plug-in says it comes from; never fetched.
constexpr const char* kTestPluginURL = "https://test-plugins.zovra.invalid";

// One call of SyncAppsAndPlugins: the call and each sync it started count
// down once; the last one ends the cloud phase.
struct ApiPhase {
    // Starts at 1 for the call itself, so that a sync which completes before the next one is
    // started cannot bring the count to 0 and end the phase early.
    std::atomic<int32_t> mCount{1};
    int64_t mStartNanos = 0;
    std::string mContext;
    bool mApps = false;
    bool mPlugins = false; // a plug-in sync was started (and raised its count)
    std::weak_ptr<Auth_Service> mService;
};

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

// Starts one plug-in sync for SyncAllPlugins; false when the aggressive
// update rule refused it (the completion was called, no count raised).
bool StartPluginSync(Auth_Service& service, const std::string& context,
                     Auth_Service::SyncCompletion completion, bool force, bool releaseWhenDone)
{
    LogRequest("SyncAllPlugins", force, context);
    if (service.IsAggressiveUpdateNeeded()) {
        Auth_SyncLog::Both(eZovLog_Severity_Warn, context,
                           "%s: sync blocked due to aggressive update mode triggered for context:",
                           "SyncAllPlugins");
        if (completion)
            completion();
        return false;
    }
    // Raised before the sync starts, so a completion that runs inside SyncCloudPlugins finds a
    // count to lower. With releaseWhenDone false the caller has to lower it, as SyncAppsAndPlugins
    // does when its phase ends.
    service.ChangeSyncCount(false, true, true);
    service.SyncCloudPlugins(
        context,
        [weak = service.WeakFromThis(), completion = std::move(completion), releaseWhenDone] {
            // Only the count needs the service; the completion is called even when the service is
            // gone.
            if (const auto self = weak.lock()) {
                if (releaseWhenDone)
                    self->ChangeSyncCount(false, true, false);
            }
            if (completion)
                completion();
        },
        force);
    return true;
}

void SetFolderSyncing(const std::weak_ptr<Auth_SrvCloudFolder>& weak, bool syncing)
{
    if (const auto folder = weak.lock())
        folder->SetSyncing(syncing);
}

// Stops at 0, so one release too many cannot make the count negative and leave a folder marked as
// syncing.
void ChangeCount(int32_t& count, bool raise)
{
    if (raise)
        ++count;
    else if (count > 0)
        --count;
}

} // namespace

// mPasses starts as an empty object and SetSyncPasses swaps null for one, so the callers here use
// it without a test. A negative setting is taken as 0, which turns StartMultiSyncAllPlugins off.
Auth_Service::SyncState::SyncState()
    : mPasses(std::make_shared<Auth_EmptySyncPasses>()),
      mMultiSyncPassCount(
          static_cast<uint32_t>(std::max<int64_t>(0, ConfigKey_10772594615842930096.Get())))
{
}

Auth_Service::SyncState& Auth_Service::Sync()
{
    if (!mSyncState) {
        mSyncState = std::make_shared<SyncState>();
        // The system software's update also waits on the DSP plug-ins of
        // this service's catalogue.
        Auth_SrvCloudApp::Links links;
        // The links are set on the Auth_SrvCloudApp class and can outlive this service, so they
        // hold the maps weakly and answer false once both are gone. They follow the map objects
        // that exist now: syncs have to change these in place, since a new map put in mUserItems
        // or mAllItems would not be seen here.
        links.mAnyKelto2PluginUpdate = [user = std::weak_ptr(mSyncState->mUserItems),
                                        all = std::weak_ptr(mSyncState->mAllItems)] {
            for (const auto& weak : {user, all})
                if (const auto items = weak.lock();
                    items && Auth_SyncUtils::AnyKelto2PluginUpdate(*items))
                    return true;
            return false;
        };
        Auth_SrvCloudApp::SetLinks(std::move(links));
    }
    return *mSyncState;
}

void Auth_Service::SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                                      bool plugins)
{
    Auth_SyncLog::Authlib(eZovLog_Severity_Info,
                          "%s: context: %s, force: %d, apps: %d, plugins: %d", "SyncAppsAndPlugins",
                          context.c_str(), force ? 1 : 0, apps ? 1 : 0, plugins ? 1 : 0);
    const auto phase = std::make_shared<ApiPhase>();
    phase->mStartNanos = ZovClock::NowNanos();
    phase->mContext = context;
    phase->mApps = apps;
    phase->mService = WeakFromThis();
    // Runs once for the call and once for each sync. fetch_sub returns the value before the step,
    // so whoever takes the count from 1 to 0 does the closing work, in whatever order the syncs
    // finish.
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
        // The syncs were started with releaseWhenDone false, so their counts are lowered here
        // together and the folders of both kinds stay marked as syncing until the whole phase is
        // over.
        self->ChangeSyncCount(phase->mApps, phase->mPlugins, false);
        // A change of an application while the app sync held the folder
        // could not run the installed pass then: run it now the folder is
        // free.
        SyncState& sync = self->Sync();
        // exchange takes the request and clears it in one step, so it is not served twice. A count
        // still above 0 means another app sync holds the folder; the request is then left for the
        // end of that one.
        if (phase->mApps && sync.mAppsSyncCount == 0 && sync.mDiskPassWanted.exchange(false))
            sync.mPasses->SyncDiskPlugins(*self, phase->mContext);
    };
    if (apps) {
        phase->mCount.fetch_add(1);
        SyncAllApps(context, phaseDone, force, false);
    }
    if (plugins) {
        phase->mCount.fetch_add(1);
        // A refused sync calls phaseDone inside StartPluginSync, which gives its count back, and
        // returns false, so that ChangeSyncCount does not later lower a count that was not raised.
        // The call's own count is still held here, so the phase cannot end before mPlugins is set.
        phase->mPlugins = StartPluginSync(*this, context, phaseDone, force, false);
    }
    // Gives up the call's own count. With apps and plugins both false this ends the phase at once.
    phaseDone();
}

void Auth_Service::SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                               bool releaseWhenDone)
{
    LogRequest("SyncAllApps", force, context);
    ChangeSyncCount(true, false, true);
    SyncCloudApps(
        context,
        [weak = WeakFromThis(), context, completion = std::move(completion), releaseWhenDone] {
            const auto self = weak.lock();
            if (!self)
                return;
            // Lowered before the rest, so that folders no other sync holds are no longer marked as
            // syncing when the installed pass and the completion run.
            if (releaseWhenDone)
                self->ChangeSyncCount(true, false, false);
            SyncState& sync = self->Sync();
            if (const auto all = self->GetCatalogAppsFolder())
                all->SetApps(*sync.mAllApps);
            if (const auto user = self->GetCloudAppsFolder())
                user->SetApps(*sync.mUserApps);
            // Serves a change that InstalledOrRunningAppChanged could only note during the sync.
            // It comes after SetApps, so the pass runs with the folders already holding this
            // sync's applications.
            if (sync.mDiskPassWanted.exchange(false))
                sync.mPasses->SyncDiskPlugins(*self, context);
            if (completion)
                completion();
        },
        force);
}

void Auth_Service::SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                                  bool releaseWhenDone)
{
    static_cast<void>(StartPluginSync(*this, context, std::move(completion), force,
                                      releaseWhenDone)); // a refusal was answered already
}

void Auth_Service::SyncCloudPlugins(const std::string& context, SyncCompletion completion,
                                    bool force)
{
    LogRequest("SyncCloudPlugins", force, context);
    SyncState& sync = Sync();
    // The service keeps only a weak pointer, so a sync counts as running for as long as something
    // else holds its state. Once the last holder drops it, lock gives null and the next request
    // starts a new sync.
    CloudPluginSyncStatePtr state = sync.mRunningPluginSync.lock();
    const bool joined = state != nullptr;
    if (!joined) {
        state = std::make_shared<CloudPluginSyncState>(sync.mUserItems, sync.mAllItems,
                                                       sync.mUserPluginsFolder,
                                                       sync.mAllPluginsFolder, context, true);
        state->mService = WeakFromThis();
        sync.mRunningPluginSync = state;
    }
    // Added before the start, so a sync that ends inside the call still finds it. The first field
    // marks a forced request that joined a sync begun by another; the request that starts one has
    // false there even when forced.
    if (completion)
        state->mCompletions.push_back({joined && force, context, std::move(completion)});
    if (!joined) {
        Auth_SyncUtils::SyncCloudPluginsForState(state);
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, SkipText(context, state->mContextName),
                       "%s: sync skipped because another sync is in progress:", "SyncCloudPlugins");
}

void Auth_Service::SyncCloudApps(const std::string& context, SyncCompletion completion, bool force)
{
    LogRequest("SyncCloudApps", force, context);
    SyncState& sync = Sync();
    // Takes the same steps as SyncCloudPlugins with a separate running state, so an app sync can
    // run beside a plug-in sync, while overlapping app requests share one run.
    CloudAppSyncStatePtr state = sync.mRunningAppSync.lock();
    const bool joined = state != nullptr;
    if (!joined) {
        state = std::make_shared<CloudAppSyncState>(
            sync.mUserApps, sync.mAllApps, GetCloudAppsFolder(), GetCatalogAppsFolder(), context);
        state->mService = WeakFromThis();
        sync.mRunningAppSync = state;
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

// These are counts and not flags because syncs overlap: with two plug-in syncs the count goes 1,
// 2, 1, 0 and the folders stay marked until the last release. A raise has to be matched by one
// release of the same kind.
void Auth_Service::ChangeSyncCount(bool apps, bool plugins, bool raise)
{
    SyncState& sync = Sync();
    if (plugins) {
        ChangeCount(sync.mPluginsSyncCount, raise);
        SetFolderSyncing(sync.mAllPluginsFolder, sync.mPluginsSyncCount != 0);
        SetFolderSyncing(sync.mUserPluginsFolder, sync.mPluginsSyncCount != 0);
    }
    if (apps) {
        ChangeCount(sync.mAppsSyncCount, raise);
        SetFolderSyncing(sync.mAllAppsFolder, sync.mAppsSyncCount != 0);
        SetFolderSyncing(sync.mUserAppsFolder, sync.mAppsSyncCount != 0);
    }
}

void Auth_Service::StartMultiSyncAllPlugins(const std::string& context)
{
    Auth_SyncLog::Both(eZovLog_Severity_Info, context, "%s:", "StartMultiSyncAllPlugins");
    SyncState& sync = Sync();
    if (sync.mMultiSyncPassCount == 0)
        return;
    // The old value tells whether a chain of passes is running. With a pass count of 3, pending 0
    // becomes 3 and a chain starts; pending 1 also becomes 3, but the running chain just goes on
    // longer, so there are not two at once.
    const uint32_t pending = sync.mMultiSyncPending;
    sync.mMultiSyncPending = std::max(pending, sync.mMultiSyncPassCount);
    if (pending != 0) {
        Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, context,
                           "%s: already doing a multi sync with %d pending for context:",
                           "StartMultiSyncAllPlugins", static_cast<int>(sync.mMultiSyncPending));
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, context,
                       "%s: starting multi sync with %d pending for context:",
                       "StartMultiSyncAllPlugins", static_cast<int>(sync.mMultiSyncPending));
    SyncAllPlugins(
        context,
        [weak = WeakFromThis(), context] {
            if (const auto self = weak.lock())
                self->ContinueMultiSyncAllPlugins(context);
        },
        false, true);
}

// Called by the completion of each pass. Starting from 3, the passes leave 2, 1 and 0 pending, so
// three syncs run in all. A pass refused for the aggressive update completes too and uses up its
// turn.
void Auth_Service::ContinueMultiSyncAllPlugins(const std::string& context)
{
    SyncState& sync = Sync();
    if (sync.mMultiSyncPending > 0)
        --sync.mMultiSyncPending;
    if (sync.mMultiSyncPending == 0)
        return;
    // Posted and not called directly: a refused pass completes inside SyncAllPlugins, so direct
    // calls would nest in each other for as many passes as are pending. The weak pointer keeps a
    // posted pass from prolonging the service's life.
    ZovDispatch::PostOnMainAfter(std::chrono::microseconds(0), [weak = WeakFromThis(), context] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->SyncAllPlugins(
            context,
            [weak, context] {
                if (const auto again = weak.lock())
                    again->ContinueMultiSyncAllPlugins(context);
            },
            false, true);
    });
}

bool Auth_Service::IsAggressiveUpdateNeeded()
{
    return Sync().mPasses->IsAggressiveUpdateNeeded(*this);
}

void Auth_Service::InstalledOrRunningAppChanged()
{
    SyncState& sync = Sync();
    const auto userApps = sync.mUserAppsFolder.lock();
    const bool syncing = userApps && userApps->IsSyncing();
    // Writing false matters too: with no sync on the folder the pass runs at once and covers an
    // older request still noted. Otherwise the request waits for the end of SyncAllApps or of the
    // SyncAppsAndPlugins phase. A folder that is gone counts as not syncing.
    sync.mDiskPassWanted.store(syncing);
    if (!syncing)
        sync.mPasses->SyncDiskPlugins(*this, kAppChangedContext);
}

void Auth_Service::SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& allApps)
{
    SyncState& sync = Sync();
    // The pointers are weak, so the folders' life is decided elsewhere. Folders set in the middle
    // of a sync learn of it at the next ChangeSyncCount.
    sync.mUserPluginsFolder = userPlugins;
    sync.mAllPluginsFolder = allPlugins;
    sync.mUserAppsFolder = userApps;
    sync.mAllAppsFolder = allApps;
}

void Auth_Service::SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes)
{
    Sync().mPasses = passes ? std::move(passes) : std::make_shared<Auth_EmptySyncPasses>();
}

Auth_SyncPasses& Auth_Service::GetSyncPasses()
{
    return *Sync().mPasses;
}

int32_t Auth_Service::GetSyncCount(bool apps)
{
    return apps ? Sync().mAppsSyncCount : Sync().mPluginsSyncCount;
}

uint32_t Auth_Service::GetMultiSyncPendingCount()
{
    return Sync().mMultiSyncPending;
}

bool Auth_Service::IsDiskPassWanted()
{
    return Sync().mDiskPassWanted.load();
}

const std::shared_ptr<Auth_CloudItemsMap>& Auth_Service::GetUserItems()
{
    // Hands out the live map that the syncs and GetPlugin work on, not a snapshot, so its contents
    // can change under a caller that keeps it. The same holds for the map getters below.
    return Sync().mUserItems;
}

const std::shared_ptr<Auth_CloudItemsMap>& Auth_Service::GetAllItems()
{
    return Sync().mAllItems;
}

const std::shared_ptr<Auth_CloudAppsMap>& Auth_Service::GetUserApps()
{
    return Sync().mUserApps;
}

const std::shared_ptr<Auth_CloudAppsMap>& Auth_Service::GetAllApps()
{
    return Sync().mAllApps;
}

const std::shared_ptr<Auth_DiskObjectsMap>& Auth_Service::GetDiskObjects()
{
    return Sync().mDiskObjects;
}

void Auth_Service::AddTestCloudPlugin()
{
    static int32_t sCounter = 1;
    // The name is also the record's id, so the rising number gives each call a plug-in of its own
    // ("Test Plugin 1", then "Test Plugin 2") and not the same one again.
    const std::string name = "Test Plugin " + std::to_string(sCounter++);
    SyncState& sync = Sync();
    // A state of its own, never stored as the running sync and never run.
    const CloudPluginSyncState state(sync.mUserItems, sync.mAllItems, sync.mUserPluginsFolder,
                                     sync.mAllPluginsFolder, kTestPluginContext, true);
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
    // The same record is used for the catalogue's items here and for the user's below, so both
    // describe one plug-in. A folder that is gone is passed as null.
    Auth_SyncUtils::UpdateCloudPlugin(this, name, record, state.mAllFolder.lock(),
                                      *state.mAllItems);
    Auth_SyncUtils::UpdateCloudPlugin(this, name, record, state.mUserFolder.lock(),
                                      *state.mUserItems);
}
