/*
 * Keeps a map from application name to object beside the tree's children, and uses it to tie
 * borrowing applications to their install providers and to pass install-folder changes on to the
 * right object. SetApps refills the map and then resolves the providers; a monitor started by
 * Initialize looks its application up by name when it fires. GetVersionInfo searches the children
 * instead of the map, answers with a copy of the stored record and, for full info, first adds the
 * private URLs from a web request. A shared pointer must own the folder before Initialize makes
 * the monitors, since their callbacks hold it weakly.
 */
#include "service/served/Auth_SrvCloudAppsFolder.h"

#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Utils.h"
#include "service/served/Auth_AppPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Network.h"

#include <filesystem>
#include <utility>

namespace {

// One slot for the whole process, handed out by reference so that the setter and FetchVersion work
// on the same function. While it is empty, requests go to the web API.
Auth_SrvCloudAppsFolder::VersionFetch& VersionFetchForTesting()
{
    static Auth_SrvCloudAppsFolder::VersionFetch sFetch;
    return sFetch;
}

void FetchVersion(const Auth_Network& webApi, int64_t appID, int64_t versionID,
                  Auth_SrvCloudAppsFolder::VersionInfoCompletion done)
{
    if (const auto& fetch = VersionFetchForTesting()) {
        fetch(appID, versionID, std::move(done));
        return;
    }
    // The web API reports the document first and the error second, so the two are swapped here.
    // Only the error's code is passed on; an empty code therefore reads as success in
    // GetVersionInfo.
    webApi.GetAppVersionInfo(appID, versionID,
                             [done = std::move(done)](ZovJsonDocumentPtr reply, Auth_Error error) {
                                 done(error.mCode, std::move(reply));
                             });
}

bool MonitorsOff()
{
    return ConfigKey_11566247071846103090.Get() || Auth_Service::IsCliMode();
}

} // namespace

Auth_SrvCloudAppsFolder::Auth_SrvCloudAppsFolder(std::string name, Auth_Network webApi)
    : Auth_SrvCloudFolder(std::move(name)), mWebApi(std::move(webApi))
{
}

Auth_SrvCloudAppsFolder::~Auth_SrvCloudAppsFolder()
{
    // The callbacks can no longer lock their weak reference at this point, so a late folder change
    // does not reach the map while it is emptied.
    mKelto2Monitor.reset();
    mOrlenMonitor.reset();
    mApps.clear();
}

// Matches the whole name exactly. "ORLEN-Pro" gives true and "ORLEN", while "ORLEN" is no key
// itself and gives false.
bool Auth_SrvCloudAppsFolder::GetInstallProviderName(const std::string& name, std::string& provider)
{
    static const std::map<std::string, std::string> sProviders = {
        {"ORLEN-Studio-2026", "ORLEN"},
        {"ORLEN-Pro", "ORLEN"},
    };
    const auto found = sProviders.find(name);
    if (found == sProviders.end()) {
        // Cleared so that a string the caller reuses does not keep the provider of an earlier
        // lookup.
        provider.clear();
        return false;
    }
    provider = found->second;
    return true;
}

// Applies to every folder at once and stays until replaced; an empty function brings the web API
// back.
void Auth_SrvCloudAppsFolder::SetVersionFetchForTesting(VersionFetch fetch)
{
    VersionFetchForTesting() = std::move(fetch);
}

// Overrides the plug-in count of the base, whose "num_recent_versions" getter calls this virtual
// method.
int32_t Auth_SrvCloudAppsFolder::GetRecentVersionCount() const
{
    return static_cast<int32_t>(ConfigKey_RecentAppVersions.Get());
}

void Auth_SrvCloudAppsFolder::Initialize()
{
    Auth_SrvCloudFolder::Initialize();
    // The base is initialized in either case; when the monitors are off, both monitor members stay
    // null.
    if (MonitorsOff())
        return;
    mOrlenMonitor = MakeMonitor("ORLEN");
    CheckDirAndStartMonitor(mOrlenMonitor, "ORLEN");
    mKelto2Monitor = MakeMonitor("Kelto2");
    CheckDirAndStartMonitor(mKelto2Monitor, "Kelto2");
}

std::shared_ptr<ZovFlatDirMonitor> Auth_SrvCloudAppsFolder::MakeMonitor(const std::string& name)
{
    // The folder owns the monitor and the monitor owns this callback, so a strong reference would
    // form a cycle and keep the folder alive for good.
    std::weak_ptr<ZovSrv_Object> weak = shared_from_this();
    auto monitor = std::make_shared<ZovFlatDirMonitor>(
        [weak, name](const std::shared_ptr<ZovFlatDirMonitor>&) {
            // The lock keeps the folder alive for the length of the call. The static cast holds
            // because the weak reference was taken from an object of this class.
            if (const auto folder = weak.lock())
                static_cast<Auth_SrvCloudAppsFolder&>(*folder).DirMonitorCallback(name);
        });
    // Read only here, so a latency set later does not change a monitor that already exists.
    monitor->SetLatency(mMonitorLatency);
    return monitor;
}

void Auth_SrvCloudAppsFolder::CheckDirAndStartMonitor(
    const std::shared_ptr<ZovFlatDirMonitor>& monitor, const std::string& name)
{
    // A null monitor, an application without an install folder and a folder already watched all
    // end here, which makes a repeated call harmless. Comparing as paths rather than as text lets
    // "/a//b" equal "/a/b".
    const std::string folder = Auth_AppPlacement::GetAppInstallFolder(name);
    if (!monitor || folder.empty() ||
        std::filesystem::path(monitor->GetPath().string()) == std::filesystem::path(folder))
        return;
    // A first start is routine; moving a running monitor to another folder is logged as a warning.
    // The old path has to be read before StartMonitor replaces it.
    const bool wasWatching = !monitor->GetPath().empty();
    const ZovLog_Severity severity =
        wasWatching ? eZovLog_Severity_Warn : eZovLog_Severity_MoreInfo;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, severity, folder.c_str(),
                               "%s - starting DirMonitor -", "CheckDirAndStartMonitor");
    monitor->StartMonitor(folder);
}

void Auth_SrvCloudAppsFolder::DirMonitorCallback(const std::string& name)
{
    if (ZovFileUtils::InTestMode())
        return;
    // The map may not hold the application, for example before the first SetApps; the change is
    // then dropped.
    const std::shared_ptr<Auth_SrvCloudApp> app = FindApp(name);
    if (!app)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithLocation(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo,
                                   "DirMonitorCallback", __FILE__, __LINE__, "%s", " ");
    app->ScheduleInstalledStateRefresh();
}

void Auth_SrvCloudAppsFolder::SetApps(const AppsMap& apps)
{
    // Only the name map is rebuilt. The children stay as they are, so GetVersionInfo can still
    // find an application that FindApp does not.
    mApps.clear();
    for (const auto& [id, app] : apps)
        if (app)
            mApps[app->GetOwnerName()] = app;
    // Has to follow the refill, because borrower and provider are both looked up in the new map.
    ResolveInstallProviders();
}

// Each application that is not null ends either bound or unbound, so no link from an earlier pass
// outlives a change of the map.
void Auth_SrvCloudAppsFolder::ResolveInstallProviders()
{
    for (const auto& [name, app] : mApps) {
        if (!app)
            continue;
        std::string providerName;
        if (!GetInstallProviderName(name, providerName)) {
            app->UnbindInstallProvider();
            continue;
        }
        const auto provider = mApps.find(providerName);
        // The provider must be another object of this same map; the last test keeps an application
        // from being bound to itself.
        if (provider == mApps.end() || !provider->second || provider->second == app) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s: '%s' borrows from '%s', which this folder does not hold — "
                           "leaving it unbound",
                           "ResolveInstallProviders", name.c_str(), providerName.c_str());
            app->UnbindInstallProvider();
            continue;
        }
        std::string providersProvider;
        // Borrowing goes one level deep. If A borrowed from B and B from C, A would be left
        // unbound. The present table has no such chain, as "ORLEN" borrows from no one.
        if (GetInstallProviderName(providerName, providersProvider)) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s: '%s' -> '%s' -> '%s' is a chain — leaving '%s' unbound",
                           "ResolveInstallProviders", name.c_str(), providerName.c_str(),
                           providersProvider.c_str(), name.c_str());
            app->UnbindInstallProvider();
            continue;
        }
        app->BindInstallProvider(provider->second);
    }
}

void Auth_SrvCloudAppsFolder::GetVersionInfo(int64_t appID, const std::string& version,
                                             bool fullInfo, VersionInfoCompletion completion)
{
    ZovJsonDocumentPtr copy;
    for (const Ptr& child : GetChildren()) {
        const auto app = std::dynamic_pointer_cast<Auth_SrvCloudApp>(child);
        if (!app || app->GetID() != appID)
            continue;
        // The current version has its own record; any other text is looked up among the previous
        // ones.
        const ZovJsonDocumentPtr record = version == app->GetVersion()
                                              ? app->GetLatestVersionRecord()
                                              : app->GetPreviousVersionRecord(version);
        if (record) {
            // A deep copy with its own allocator: the URLs added below must not alter the
            // application's stored record, and the caller may keep the document.
            copy = std::make_shared<ZovJsonDocument>();
            copy->CopyFrom(*record, copy->GetAllocator());
        } else {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s - unable to find version_info for version %s, latest = %s, app = %s",
                           "GetVersionInfo", version.c_str(), app->GetVersion().c_str(),
                           app->GetAppName().c_str());
        }
        // The first application with this ID decides, even when it lacks the version.
        break;
    }
    // Reached for an unknown application as well as for an unknown version; the latter has already
    // logged a warning with the application's name.
    if (!copy) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s - unable to find version_info for version %s, appID = %lld",
                       "GetVersionInfo", version.c_str(), static_cast<long long>(appID));
        if (completion)
            completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    if (!fullInfo) {
        if (completion)
            completion(std::string(), copy);
        return;
    }
    int64_t versionID = 0;
    if (copy->IsObject()) {
        const auto id = copy->FindMember("id");
        if (id != copy->MemberEnd() && id->value.IsInt64())
            versionID = id->value.GetInt64();
    }
    // The callback captures the copy and the completion but not the folder, so the reply can
    // arrive after the folder has gone.
    FetchVersion(mWebApi, appID, versionID,
                 [copy, completion = std::move(completion)](const std::string& errorKey,
                                                            ZovJsonDocumentPtr fetched) {
                     // A failed request still hands over the stored record, together with the
                     // error key.
                     if (!errorKey.empty()) {
                         if (completion)
                             completion(errorKey, copy);
                         return;
                     }
                     if (copy->IsObject()) {
                         for (const char* name : {"private_install_url", "private_update_url",
                                                  "private_blockmap_url"}) {
                             const std::string text = Auth_Utils::StringMember(fetched, name);
                             // Removed before the new value is added, so that the name does not
                             // appear twice. A URL the record already had thereby moves to the
                             // end.
                             if (const auto old = copy->FindMember(name); old != copy->MemberEnd())
                                 copy->EraseMember(old); // the others keep their order
                             copy->AddMember(ZovJsonValue(name, copy->GetAllocator()),
                                             ZovJsonValue(text, copy->GetAllocator()),
                                             copy->GetAllocator());
                         }
                     }
                     if (completion)
                         completion(std::string(), copy);
                 });
}

void Auth_SrvCloudAppsFolder::AddApp(const std::shared_ptr<Auth_SrvCloudApp>& app)
{
    if (!app)
        return;
    // Binds no install provider; that waits for the next ResolveInstallProviders.
    AddChild(app.get());
    mApps[app->GetOwnerName()] = app;
}

void Auth_SrvCloudAppsFolder::Clear()
{
    // Children and map are emptied together, or FindApp would go on returning applications that
    // have left the tree.
    RemoveAllChildren();
    mApps.clear();
}

std::shared_ptr<Auth_SrvCloudApp> Auth_SrvCloudAppsFolder::FindApp(const std::string& name) const
{
    const auto found = mApps.find(name);
    return found == mApps.end() ? nullptr : found->second;
}
