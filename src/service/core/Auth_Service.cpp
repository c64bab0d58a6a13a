#include "service/core/Auth_Service.h"

#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/AuthServiceCoreState.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_PluginAnalyticsFlush.h"
#include "service/core/Auth_Settings.h"
#include "service/core/Auth_SyncRequestObserver.h"
#include "service/core/HelperToolClient.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"
#include "webapi/Auth_Network.h"
#include "webapi/Auth_URL.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {

constexpr const char* kRegisterSyncContext = "Register Running App (ZOVCH)";

std::optional<std::string>& AppProductName()
{
    static std::optional<std::string> sName;
    return sName;
}

void LogApp(const char* format, const char* function, int32_t pid, const std::string& path)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, path.c_str(),
                               format, function, pid);
}

std::string StemOf(const std::filesystem::path& path)
{
    // A bundle path may end in a separator: its name is the last element.
    std::filesystem::path name = path.filename();
    if (name.empty())
        name = path.parent_path().filename();
    return name.stem().string();
}

} // namespace

// The shares' state goes with the service; each was made complete where it
// was created, so its deleter is its own.
Auth_Service::~Auth_Service() = default;

std::shared_ptr<Auth_Service> Auth_Service::Instance()
{
    return sInstance.lock();
}

void Auth_Service::BecomeInstance()
{
    sInstance = weak_from_this();
}

Auth_Service::CoreState& Auth_Service::Core()
{
    if (!mCoreState)
        mCoreState = std::make_shared<CoreState>();
    return *mCoreState;
}

const Auth_Service::CoreState& Auth_Service::Core() const
{
    return const_cast<Auth_Service*>(this)->Core();
}

void Auth_Service::Initialize()
{
    CoreState& core = Core();
    if (core.mInitialized)
        return;
    HelperToolClient::CreateInstance();
    CleanupTempFolders();
    ZovDispatch::CreateInstance();
    ZovConnectionUtils::CreateInstance();
    core.mHoldsSingletons = true;
    BecomeInstance();
    AttachHTTPClient();
    Auth_Settings::CreateInstance();
    mProductAnalytics.ApplyMachineChoice();
    core.mInitialized = true;
    if (!IsCliMode() && !ZovDaemon::RunningUnderUnitTest())
        CheckNumServerClients();
    const std::weak_ptr<Auth_Service> weak = weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    if (!IsCliMode()) {
        core.mRunningAppsTimer = mContext.dispatch.StartTimer(
            0,
            [weak] {
                if (const auto self = weak.lock())
                    self->RunningAppsTimer();
            },
            kRunningAppsInterval);
    }
    ListenToCloudObject(true);
    if (!IsCliMode()) {
        Auth_DeviceClient::CreateInstance();
        Auth_MixerServerClient::CreateInstance();
        core.mPeerClients = true;
    }
}

void Auth_Service::Shutdown()
{
    CoreState& core = Core();
    if (!core.mInitialized)
        return;
    ZOV_ASSERT(Auth_PluginAnalyticsFlush::NumInstances() > 0);
    Auth_PluginAnalyticsFlush::FlushAll();
    ServedFolders().DetachTree();
    if (core.mRunningAppsTimer != 0) {
        mContext.dispatch.StopTimer(0, core.mRunningAppsTimer, false);
        core.mRunningAppsTimer = 0;
    }
    if (auto tracker = std::exchange(core.mReachability, nullptr))
        tracker->Shutdown();
    ListenToCloudObject(false);
    if (core.mHTTPClient)
        core.mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    core.mHTTPClient = nullptr;
    if (core.mPeerClients) {
        Auth_DeviceClient::DeleteInstance();
        Auth_MixerServerClient::DeleteInstance();
        core.mPeerClients = false;
    }
    if (std::exchange(core.mHoldsCurl, false))
        Cloud_Curl::DeleteInstance();
    if (core.mHoldsSingletons) {
        core.mHoldsSingletons = false;
        ZovConnectionUtils::DeleteInstance();
        ZovDispatch::DeleteInstance();
    }
    Auth_Settings::DeleteInstance();
    HelperToolClient::DeleteInstance();
    core.mInitialized = false;
    if (!core.mSoftwareOperations.empty() &&
        ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s: %zu software operation(s) still registered at shutdown", "Shutdown",
                       core.mSoftwareOperations.size());
}

// The context's client, else a share of the process's own (the cloud
// account service made it); the service hears its time-outs.
void Auth_Service::AttachHTTPClient()
{
    CoreState& core = Core();
    if (core.mHTTPClient)
        core.mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    if (std::exchange(core.mHoldsCurl, false))
        Cloud_Curl::DeleteInstance();
    core.mHTTPClient = nullptr;
    if (mContext.httpClient) {
        core.mHTTPClient = mContext.httpClient;
    } else if (Cloud_Curl::Instance()) {
        core.mHTTPClient = Cloud_Curl::CreateInstance().get();
        core.mHoldsCurl = true;
    }
    if (core.mHTTPClient)
        core.mHTTPClient->AddListener(static_cast<HTTP_ClientListener*>(this));
}

void Auth_Service::ListenToCloudObject(bool listen)
{
    const auto cloud = Cloud_Service::Instance();
    const auto object = cloud ? cloud->GetCloudObject() : nullptr;
    if (!object) {
        if (!ZovDaemon::RunningUnderUnitTest())
            ::Zov::ReportAssert("false", listen ? "Initialize" : "Shutdown",
                                ::Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    if (listen)
        object->AddPropertyListener("all_properties", this);
    else
        object->RemovePropertyListener("all_properties", this);
}

std::string Auth_Service::GetAppDisplayName()
{
    const std::optional<std::string>& name = AppProductName();
    if (!name)
        return "ORLEN";
    return *name == "Zov Cloud Helper" ? std::string("Zov Vadazid") : *name;
}

void Auth_Service::SetAppProductName(const std::optional<std::string>& name)
{
    AppProductName() = name;
}

void Auth_Service::CheckNumServerClients()
{
    int32_t count = 0;
    if (const auto server = mContext.root.GetServer())
        count = static_cast<int32_t>(server->GetSockets().size());
    CoreState& core = Core();
    if (count != core.mConnectedClients) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo,
                           "%s - socket clients going from %d to %d", "CheckNumServerClients",
                           core.mConnectedClients, count);
        core.mConnectedClients = count;
    } else if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Debug)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Debug,
                       "%s - socket clients didn't change %d", "CheckNumServerClients", count);
    }
}

int32_t Auth_Service::GetNumServerClients() const
{
    return Core().mConnectedClients;
}

void Auth_Service::RequestTimedOut(const std::string& url)
{
    const std::string key = Ntwk_HTTPUtils::GetTimeoutKeyForURL(url);
    ForEachListener([&key](Auth_ServiceListener* listener) { listener->RequestTimedOut(key); });
}

void Auth_Service::RegisterRunningApp(const std::string& path, int32_t pid, bool running)
{
    auto& apps = Core().mRunningApps;
    const std::filesystem::path key(path);
    const auto entry = apps.find(key);
    if (running) {
        if (entry != apps.end() && entry->second == pid)
            return;
        LogApp("%s - registered app with pid %d", "RegisterRunningApp", pid, path);
        apps[key] = pid;
        const std::string version = ZovStringUtils::MakeSortableVersion(
            ZovSystemUtils::ReadBundleVersionFromPlist(path, true));
        if (!ServedFolders().SetRunningVersion(StemOf(key), version))
            SyncDiskPlugins(kRegisterSyncContext);
        return;
    }
    if (entry == apps.end())
        return;
    // A late stop of an earlier instance must not clear the one that runs now.
    if (entry->second != pid && ZovSystemUtils::IsProcessRunning(entry->second)) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, path.c_str(),
                                   "%s - ignored unregistering pid %d, app runs with pid %d",
                                   "RegisterRunningApp", pid, entry->second);
        return;
    }
    LogApp("%s - unregistered app with pid %d", "RegisterRunningApp", pid, path);
    const bool found = ServedFolders().SetRunningVersion(StemOf(key), std::string());
    apps.erase(entry);
    if (!found)
        SyncDiskPlugins(kRegisterSyncContext);
}

void Auth_Service::RunningAppsTimer()
{
    auto& apps = Core().mRunningApps;
    std::set<std::filesystem::path> ended;
    for (const auto& [path, pid] : apps) {
        if (ZovSystemUtils::IsProcessRunning(pid))
            continue;
        LogApp("%s - detected app with pid %d no longer running", "RunningAppsTimer", pid,
               path.string());
        ended.insert(path);
    }
    for (const std::filesystem::path& path : ended) {
        ServedFolders().SetRunningVersion(StemOf(path), std::string());
        apps.erase(path);
    }
}

std::map<std::string, int32_t> Auth_Service::GetRunningApps() const
{
    std::map<std::string, int32_t> result;
    for (const auto& [path, pid] : Core().mRunningApps)
        result.emplace(path.string(), pid);
    return result;
}

bool Auth_Service::IsRunningAppsTimerRunning() const
{
    return Core().mRunningAppsTimer != 0;
}

// The observer, when the context has one, hears the request's text.
void Auth_Service::TellSyncRequest(const std::function<std::string()>& text) const
{
    if (mContext.syncRequestObserver)
        mContext.syncRequestObserver->SyncRequested(text());
}

// The request and its context text are told, then the installed pass runs
// when one was given.
void Auth_Service::SyncDiskPlugins(const std::string& context)
{
    TellSyncRequest([&] { return "SyncDiskPlugins: " + context; });
    if (Core().mDiskPass)
        Core().mDiskPass(*this, context);
}

void Auth_Service::SetDiskPass(DiskPass pass)
{
    Core().mDiskPass = std::move(pass);
}

// The core's sync requests: each is told with its context text, then
// handed to the catalogue sync, which joins it to a running sync of its kind.
void Auth_Service::SyncAppsPlugins(const std::string& context, bool force, bool apps, bool plugins)
{
    TellSyncRequest([&] {
        return "SyncAppsPlugins: " + context + (force ? " forced" : "") + (apps ? " apps" : "") +
               (plugins ? " plugins" : "");
    });
    CatalogueRequests().SyncAppsAndPlugins(context, force, apps, plugins);
}

void Auth_Service::SyncAllApps(const std::string& context, bool force, bool standalone)
{
    TellSyncRequest([&] {
        return "SyncAllApps: " + context + (force ? " forced" : "") +
               (standalone ? " standalone" : "");
    });
    CatalogueRequests().SyncAllApps(context, nullptr, force, standalone);
}

void Auth_Service::SyncAllPlugins(const std::string& context, bool force, bool standalone)
{
    TellSyncRequest([&] {
        return "SyncAllPlugins: " + context + (force ? " forced" : "") +
               (standalone ? " standalone" : "");
    });
    CatalogueRequests().SyncAllPlugins(context, nullptr, force, standalone);
}

// The user devices folder's forced refresh, told with the syncs.
void Auth_Service::SyncUserDevices()
{
    TellSyncRequest([&] { return std::string("UserDevicesSync: forced"); });
    ServedFolders().SyncUserDevicesFolder(true);
}

bool Auth_Service::IsAccountSignedIn() const
{
    if (mContext.isSignedIn)
        return mContext.isSignedIn();
    const auto cloud = Cloud_Service::Instance();
    return cloud && cloud->IsSignedIn();
}

void Auth_Service::AddAccountListener(Auth_AccountListener& listener)
{
    Core().mAccountListeners.push_back(&listener);
}

void Auth_Service::RemoveAccountListener(Auth_AccountListener& listener)
{
    auto& listeners = Core().mAccountListeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), &listener), listeners.end());
}

void Auth_Service::PropertyChangedNotification(ZovSrv_Object* object, const std::string& /*path*/,
                                               const Ntwk_PathComponents& /*components*/,
                                               const std::string& name,
                                               ZovSrv_Visibility /*visibility*/,
                                               const ZovJsonDocumentPtr& /*value*/)
{
    PropertyChanged(object, name);
}

void Auth_Service::PropertyChanged(ZovSrv_Object* object, const std::string& name)
{
    if (!object)
        return;
    const std::string type = object->GetType();
    if (type == "cloud" && name == "signed_in") {
        if (!mContext.isSignedIn && !Cloud_Service::Instance())
            return;
        if (IsAccountSignedIn())
            onSignedIn();
        else
            onSignedOut();
    } else if (type == "cloud_app" && (name == "installed_version" || name == "running_version")) {
        CatalogueRequests().InstalledOrRunningAppChanged();
    }
}

void Auth_Service::onSignedIn()
{
    mProductAnalytics.SetReconcilePending(true);
    if (!IsCliMode() && !Core().mUserDevices.expired())
        SyncUserDevices();
    if (!IsCliMode())
        SyncAppsPlugins("Signed In force sync (ZOVCH)", true, true, Core().mSyncPlugins);
    for (Auth_AccountListener* listener : std::vector(Core().mAccountListeners))
        listener->AccountSignedIn();
    const auto cloud = Cloud_Service::Instance();
    if (!cloud) {
        ZOV_ASSERT(cloud != nullptr);
        return;
    }
    if (!cloud->GetCampaign().empty())
        return;
    const std::string userName = cloud->GetUsername();
    Auth_Network::GetAPI2Data(
        Auth_Network::GetCustomerEnrichURL(),
        [userName](const ZovJsonDocumentPtr& document, const Auth_Error& error) {
            std::optional<CampaignJob> job =
                ReadCampaignReply(userName, document, error.mCode, error.mMessage);
            if (!job)
                return;
            ZovDispatch::PostOnMain([job = std::move(*job)] {
                const auto service = Cloud_Service::Instance();
                if (!service) {
                    ZOV_ASSERT(service != nullptr);
                    return;
                }
                service->ApplyCampaign(job.mUserName, job.mBrazeEnabled, job.mCampaign);
            });
        },
        Auth_Network::GetObjectData());
}

std::optional<Auth_Service::CampaignJob>
Auth_Service::ReadCampaignReply(const std::string& userName, const ZovJsonDocumentPtr& document,
                                const std::string& errorKey, const std::string& description)
{
    if (!errorKey.empty()) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                           "GetCustomerCampaig: failed with error '%s', dscr '%s'",
                           errorKey.c_str(), description.c_str());
        return std::nullopt;
    }
    if (!document) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                                "GetCustomerCampaignURL: failed because `data` is NULL");
        return std::nullopt;
    }
    const ZovJsonValue& enrichment = ZovVar::GetMember(*document, "enrichment");
    if (!enrichment.IsObject())
        return std::nullopt;
    CampaignJob job;
    job.mUserName = userName;
    job.mBrazeEnabled = ZovVar::GetMember(enrichment, "brazeEnabled").IsTrue();
    job.mCampaign = ZovVar::ToJSONString(enrichment, true);
    return job;
}

void Auth_Service::CancelAllDownloads(std::function<void()> completion)
{
    // Once the manager has stopped: the plug-ins' states reset on the main
    // context, then the completion; nothing when the service has gone.
    const std::weak_ptr<Auth_Service> weak = weak_from_this();
    const auto post = [weak, completion = std::move(completion)] {
        if (!ZovDispatch::Instance()) {
            completion();
            return;
        }
        ZovDispatch::PostOnMain([weak, completion] {
            const std::shared_ptr<Auth_Service> self = weak.lock();
            if (!self)
                return;
            self->ResetPluginStates(std::string());
            completion();
        });
    };
    if (mDownloads)
        mDownloads->CancelCurDownload(post);
    else
        post();
}

void Auth_Service::onSignedOut()
{
    mProductAnalytics.SetReconcilePending(false);
    if (const auto devices = Core().mUserDevices.lock())
        devices->RemoveAllChildren();
    const std::weak_ptr<Auth_Service> weak = weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    CancelAllDownloads([weak] {
        ZOV_ASSERT(ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread());
        const auto sharedThis = weak.lock();
        if (!sharedThis) {
            ZOV_ASSERT(sharedThis != nullptr);
            return;
        }
        sharedThis->FinishSignOut();
    });
}

void Auth_Service::FinishSignOut()
{
    CoreState& core = Core();
    if (const auto plugins = core.mUserCloudPlugins.lock())
        plugins->RemoveAllChildren();
    // Each room empties what is its own: the catalogue sync its maps and the
    // applications folders that show them.
    for (Auth_AccountListener* listener : std::vector(core.mAccountListeners))
        listener->AccountSignedOut();
    mProductAnalytics.ApplyMachineChoice();
    if (IsCliMode() || ZovFileUtils::InTestMode())
        return;
    SyncAllApps("signed out (ZOVCH)", false, true);
    if (Core().mSyncPlugins)
        SyncAllPlugins("signed out (ZOVCH)", false, true);
}

namespace {

bool IsDirectory(const ZovFileUtils::Path& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// "xxxx-xxxx-xxxx-xxxx": the names of the temporary folders older versions
// left on external volumes.
bool IsLegacyTempName(const std::string& name)
{
    return name.size() == 19 && name[4] == '-' && name[9] == '-' && name[14] == '-';
}

} // namespace

void Auth_Service::CleanupTempFolders()
{
    const ZovFileUtils::Path appTemp = ZovFileUtils::GetAppTempFolder(false);
    if (IsDirectory(appTemp)) {
        const ZovFileUtils::Path stage = ZovFileUtils::GetStageFolder(false);
        std::error_code error;
        for (std::filesystem::directory_iterator it(appTemp, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path() != stage)
                static_cast<void>(ZovFileUtils::RemoveAll(it->path()));
        }
    }
    static_cast<void>(ZovFileUtils::GetAppTempFolder(true));

    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    for (const VolumeData& volume : volumes) {
        if (!volume.mIsWritable || volume.mIsSystem || volume.mPath == "/")
            continue;
        const ZovFileUtils::Path temp = Auth_FileIO::GetTempFolder(volume.mPath.string(), false);
        if (IsDirectory(temp))
            static_cast<void>(ZovFileUtils::RemoveAll(temp));
        const ZovFileUtils::Path shared = temp.parent_path();
        if (!IsDirectory(shared))
            continue;
        std::error_code error;
        for (std::filesystem::directory_iterator it(shared, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code kind;
            if (!it->is_directory(kind) || !IsLegacyTempName(it->path().filename().string()))
                continue;
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
                ZovLog::PrintfWithText(
                    eZovLog_Category_Authlib, eZovLog_Severity_Warn, it->path().c_str(),
                    "%s - deleting legacy external temp folder", "Auth_Service::Initialize");
            static_cast<void>(ZovFileUtils::RemoveAll(it->path()));
        }
    }

    const ZovFileUtils::Path cache = ZovFileUtils::GetWorkspaceFolder(false) / "kelto2cache";
    if (ZovFileUtils::Exists(cache)) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, cache.c_str(),
                                   "%s - deleting legacy Kelto-2 plug-in cache",
                                   "Auth_Service::Initialize");
        if (!ZovFileUtils::RemoveAll(cache) &&
            ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error, cache.c_str(),
                                   "%s - failed to delete legacy Kelto-2 plug-in cache",
                                   "Auth_Service::Initialize");
    }

    const ZovFileUtils::Path sharedTemp = ZovFileUtils::GetSharedAppTempFolder(false);
    const auto helper = HelperToolClient::Instance();
    if (helper && !sharedTemp.empty() && ZovFileUtils::Exists(sharedTemp) &&
        !ZovFileUtils::IsEmpty(sharedTemp)) {
        helper->Remove(sharedTemp.string(), true, [](int32_t code, const std::string& message) {
            if (code != 0 &&
                ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                               "Auth_Service::Initialize - got error %d / %s trying to cleanup "
                               "stale local temp file folders",
                               code, message.c_str());
        });
    }
}

// ---- the catalogue sync's operations: through its doors, so the core
// names nothing of the room above it.
void Auth_Service::SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                                      bool plugins)
{
    CatalogueRequests().SyncAppsAndPlugins(context, force, apps, plugins);
}
void Auth_Service::SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                               bool releaseWhenDone)
{
    CatalogueRequests().SyncAllApps(context, std::move(completion), force, releaseWhenDone);
}
void Auth_Service::SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                                  bool releaseWhenDone)
{
    CatalogueRequests().SyncAllPlugins(context, std::move(completion), force, releaseWhenDone);
}
void Auth_Service::SyncCloudApps(const std::string& context, SyncCompletion completion, bool force)
{
    CatalogueRequests().SyncCloudApps(context, std::move(completion), force);
}
void Auth_Service::SyncCloudPlugins(const std::string& context, SyncCompletion completion,
                                    bool force)
{
    CatalogueRequests().SyncCloudPlugins(context, std::move(completion), force);
}
void Auth_Service::StartMultiSyncAllPlugins(const std::string& context)
{
    CatalogueRequests().StartMultiSyncAllPlugins(context);
}
void Auth_Service::ContinueMultiSyncAllPlugins(const std::string& context)
{
    CatalogueRequests().ContinueMultiSyncAllPlugins(context);
}
void Auth_Service::ChangeSyncCount(bool apps, bool plugins, bool raise)
{
    CatalogueRequests().ChangeSyncCount(apps, plugins, raise);
}
void Auth_Service::AddTestCloudPlugin()
{
    CatalogueRequests().AddTestCloudPlugin();
}
void Auth_Service::InstalledOrRunningAppChanged()
{
    CatalogueRequests().InstalledOrRunningAppChanged();
}
void Auth_Service::SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                                  const std::weak_ptr<Auth_SrvCloudFolder>& allApps)
{
    CatalogueRequests().SetSyncFolders(userPlugins, allPlugins, userApps, allApps);
}
void Auth_Service::SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes)
{
    CatalogueRequests().SetSyncPasses(std::move(passes));
}
bool Auth_Service::IsAggressiveUpdateNeeded()
{
    return CatalogueQueries().IsAggressiveUpdateNeeded();
}
Auth_SyncPasses& Auth_Service::GetSyncPasses()
{
    return CatalogueQueries().GetSyncPasses();
}
int32_t Auth_Service::GetSyncCount(bool apps)
{
    return CatalogueQueries().GetSyncCount(apps);
}
uint32_t Auth_Service::GetMultiSyncPendingCount()
{
    return CatalogueQueries().GetMultiSyncPendingCount();
}
bool Auth_Service::IsDiskPassWanted()
{
    return CatalogueQueries().IsDiskPassWanted();
}
const std::shared_ptr<Auth_CloudItemsMap>& Auth_Service::GetUserItems()
{
    return CatalogueQueries().GetUserItems();
}
const std::shared_ptr<Auth_CloudItemsMap>& Auth_Service::GetAllItems()
{
    return CatalogueQueries().GetAllItems();
}
const std::shared_ptr<Auth_CloudAppsMap>& Auth_Service::GetUserApps()
{
    return CatalogueQueries().GetUserApps();
}
const std::shared_ptr<Auth_CloudAppsMap>& Auth_Service::GetAllApps()
{
    return CatalogueQueries().GetAllApps();
}
const std::shared_ptr<Auth_DiskObjectsMap>& Auth_Service::GetDiskObjects()
{
    return CatalogueQueries().GetDiskObjects();
}
std::shared_ptr<Auth_SrvDiskPlugin> Auth_Service::GetDiskPlugin(const std::string& id)
{
    return CatalogueQueries().GetDiskPlugin(id);
}
std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetPlugin(const std::string& id)
{
    return CatalogueQueries().GetPlugin(id);
}
void Auth_Service::IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                           int32_t cloudBuild, const std::string& cloudPlatform,
                                           bool& flag)
{
    CatalogueQueries().IsPluginUpdateAvailable(id, cloudVersion, cloudBuild, cloudPlatform, flag);
}
void Auth_Service::IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                            int32_t cloudBuild, bool& flag)
{
    CatalogueQueries().IsContentUpdateAvailable(id, cloudVersion, cloudBuild, flag);
}
