#include "service/core/Auth_Service.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/AuthServiceCoreState.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Settings.h"
#include "service/core/Auth_SrvCloudApps.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <set>
#include <stdexcept>

namespace {

constexpr const char* kVadazidAppKey = "Zov_Vadazid";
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

Auth_Service::Auth_Service(const Auth_ServiceContext& context) : mContext(context) {}

// The shares' state goes with the service; each was made complete where it
// was created, so its deleter is its own.
Auth_Service::~Auth_Service() = default;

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
    if (mContext.httpClient)
        mContext.httpClient->AddListener(static_cast<HTTP_ClientListener*>(this));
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
    if (core.mRunningAppsTimer != 0) {
        mContext.dispatch.StopTimer(0, core.mRunningAppsTimer, false);
        core.mRunningAppsTimer = 0;
    }
    if (mContext.httpClient)
        mContext.httpClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    if (core.mPeerClients) {
        Auth_DeviceClient::DeleteInstance();
        Auth_MixerServerClient::DeleteInstance();
        core.mPeerClients = false;
    }
    Auth_Settings::DeleteInstance();
    core.mInitialized = false;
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

void Auth_Service::SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                                  const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps)
{
    Core().mUserApps = userApps;
    Core().mCatalogApps = catalogApps;
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCloudAppsFolder() const
{
    return Core().mUserApps.lock();
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCatalogAppsFolder() const
{
    return Core().mCatalogApps.lock();
}

std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetCloudApp(const std::string& key) const
{
    const auto folder = GetCloudAppsFolder();
    return folder ? folder->FindApp(key) : nullptr;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetCatalogApp(const std::string& key) const
{
    const auto folder = GetCatalogAppsFolder();
    return folder ? folder->FindApp(key) : nullptr;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetVadazidApp() const
{
    return GetCloudApp(kVadazidAppKey);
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

bool Auth_Service::SetRunningVersion(const std::string& key, const std::string& version)
{
    bool found = false;
    for (const auto& app : {GetCloudApp(key), GetCatalogApp(key)}) {
        if (!app)
            continue;
        app->SetRunningVersion(version);
        found = true;
    }
    return found;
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
        if (!SetRunningVersion(StemOf(key), version))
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
    const bool found = SetRunningVersion(StemOf(key), std::string());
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
        SetRunningVersion(StemOf(path), std::string());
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

// Stand-in of the catalogue sync's disk plug-in sync (its share replaces
// both): the request and its context text are recorded.
void Auth_Service::SyncDiskPlugins(const std::string& context)
{
    Core().mSyncRequests.push_back("SyncDiskPlugins: " + context);
}

std::vector<std::string> Auth_Service::GetRecordedSyncRequests()
{
    return Core().mSyncRequests;
}
