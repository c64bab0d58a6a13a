// The served tree's operations for its served plug-in and application
// objects: the errors of system plug-ins handed on to the installed plug-ins
// that depend on them (the plug-in error sink), the volumes they search, the
// applications the core publishes running versions on and the system
// software's update check.

#include "service/core/Auth_Service.h"
#include "service/served/AuthServiceTreeState.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

// Passes plug-in errors up the dependency graph and takes them back, looks applications up in the
// user's and the catalogue's folder, and exposes these operations to the served objects.
// PropagateSubPluginError marks the dependants of a failed plug-in, and
// PropagateErrorCodeToParents clears that mark once no dependency is in error. Application lookups
// lock the weak folder references that SetAppsFolders stores, so they answer null before that call
// or after a folder has gone. OpenServedDoors installs one ServedDoors adapter, which forwards its
// calls to the service.
constexpr const char* kVadazidAppKey = "Zov_Vadazid";
constexpr const char* kKelto2AppKey = "Kelto2";

// The installed items whose dependencies hold the id, in id order.
std::vector<std::shared_ptr<Auth_SrvPluginBase>> Dependants(const Auth_DiskObjectsMap& objects,
                                                            const std::string& pluginID)
{
    std::vector<std::shared_ptr<Auth_SrvPluginBase>> found;
    // Null entries are skipped. The list holds the objects strongly, so they stay alive while the
    // callers change their errors.
    for (const auto& [id, object] : objects)
        if (object && object->GetDependencies().count(pluginID) != 0)
            found.push_back(object);
    return found;
}

} // namespace

// Only plug-ins that name this id directly among their dependencies are marked here; without a
// disk catalogue nothing happens.
void Auth_Service::PropagateSubPluginError(const std::string& pluginID, const std::string& code)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects = CatalogueQueries().GetDiskObjects();
    if (!objects)
        return;
    // The in-use code is handed on unchanged, while any other code turns into the sub-plug-in
    // critical error. PropagateErrorCodeToParents later recognises the mark by that critical code.
    const std::string given = code == ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  ? ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  : ZovSrv_ErrorKeys::kAuthSubpluginCriticalError;
    for (const auto& dependant : Dependants(*objects, pluginID))
        dependant->SetErrorCode(given, std::string());
}

// The plug-in's own error must be cleared before this call: it is one of the dependencies checked
// below, and while it is still in error its dependants keep their mark.
void Auth_Service::PropagateErrorCodeToParents(const std::string& pluginID)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects = CatalogueQueries().GetDiskObjects();
    if (!objects)
        return;
    for (const auto& dependant : Dependants(*objects, pluginID)) {
        // A dependant with another code, such as an error of its own, is left alone, so a
        // recovered dependency can't wipe it.
        if (dependant->GetError().mCode != ZovSrv_ErrorKeys::kAuthSubpluginCriticalError)
            continue;
        // If a plug-in depends on A and B and both failed, the recovery of A changes nothing
        // because B is still in error; the recovery of B then clears the mark. A dependency that
        // is not in the disk catalogue doesn't count as an error.
        bool dependencyInError = false;
        for (const std::string& dependency : dependant->GetDependencies()) {
            const auto found = objects->find(dependency);
            if (found != objects->end() && found->second && !found->second->IsErrorFree())
                dependencyInError = true;
        }
        if (!dependencyInError)
            dependant->SetErrorCode(std::string(), std::string());
    }
}

// Without a volumes folder the caller's list is left as it was.
void Auth_Service::GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const
{
    if (const std::shared_ptr<Auth_SrvVolumeFolder> volumes = GetVolumesFolder())
        volumes->GetVolumePaths(paths, onlyNonSystem);
}

// The folders are held weakly, so storing them here does not keep them alive.
void Auth_Service::SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                                  const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps)
{
    Tree().mUserApps = userApps;
    Tree().mCatalogApps = catalogApps;
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCloudAppsFolder() const
{
    return Tree().mUserApps.lock();
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCatalogAppsFolder() const
{
    return Tree().mCatalogApps.lock();
}

// Null means either that the user's folder has gone or that FindApp has no result for the key;
// callers can't tell the two apart.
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

bool Auth_Service::SetRunningVersion(const std::string& key, const std::string& version)
{
    bool found = false;
    // The same key may have an object in both folders, so the loop does not stop at the first one.
    // The result is true if at least one object took the version, and false tells the caller that
    // nobody did.
    for (const auto& app : {GetCloudApp(key), GetCatalogApp(key)}) {
        if (!app)
            continue;
        app->SetRunningVersion(version);
        found = true;
    }
    return found;
}

void Auth_Service::CheckKeltoAppUpdate()
{
    // Both objects are checked separately, since one may be missing or have another install type;
    // those are passed over.
    for (const auto& app : {GetCloudApp(kKelto2AppKey), GetCatalogApp(kKelto2AppKey)}) {
        if (app && app->GetInstallType() == Auth_SrvCloudApp::kInstallTypeKelto2WithPlugins)
            app->RefreshUpdateAvailable();
    }
}

namespace {

// The served tree's doors: its folders and the plug-in error hand-on.
class ServedDoors final : public Auth_ServedFolders, public Auth_PluginErrorSink {
public:
    // The adapter refers to the service without keeping it alive, so it must not be called after
    // the service has gone.
    explicit ServedDoors(Auth_Service& service) : mService(service) {}

    std::shared_ptr<Auth_SrvAuthFolder> GetAuthFolder() const override
    {
        return mService.GetAuthFolder();
    }
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override
    {
        return mService.GetVolumesFolder();
    }
    std::shared_ptr<ZovSrv_Folder> GetAnalyticsFolder() const override
    {
        return mService.GetAnalyticsFolder();
    }
    std::shared_ptr<Auth_SrvErrors> GetErrorsFolder() const override
    {
        return mService.GetErrorsFolder();
    }
    std::shared_ptr<Auth_SrvUserDevicesFolder> GetUserDevicesFolder() const override
    {
        return mService.GetUserDevicesFolder();
    }
    std::shared_ptr<Auth_SrvCloudFolder> GetCloudPluginsFolder() const override
    {
        return mService.GetCloudPluginsFolder();
    }
    std::shared_ptr<Auth_SrvCloudFolder> GetCatalogPluginsFolder() const override
    {
        return mService.GetCatalogPluginsFolder();
    }
    std::shared_ptr<Auth_SrvDiskFolder> GetDiskPluginsFolder() const override
    {
        return mService.GetDiskPluginsFolder();
    }
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCloudAppsFolder() const override
    {
        return mService.GetCloudAppsFolder();
    }
    std::shared_ptr<Auth_SrvCloudAppsFolder> GetCatalogAppsFolder() const override
    {
        return mService.GetCatalogAppsFolder();
    }
    bool SetRunningVersion(const std::string& key, const std::string& version) override
    {
        return mService.SetRunningVersion(key, version);
    }
    void SyncUserDevicesFolder(bool force) override { mService.SyncUserDevicesFolder(force); }
    void DetachTree() override { mService.DetachTree(); }

    void PropagateSubPluginError(const std::string& pluginID, const std::string& code) override
    {
        mService.PropagateSubPluginError(pluginID, code);
    }
    void PropagateErrorCodeToParents(const std::string& pluginID) override
    {
        mService.PropagateErrorCodeToParents(pluginID);
    }
    void GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const override
    {
        mService.GetVolumePaths(paths, onlyNonSystem);
    }
    void SyncDiskPlugins(const std::string& context) override { mService.SyncDiskPlugins(context); }

    // This belongs to neither interface; it is reached through the consent link that
    // OpenServedDoors sets.
    void AccountConsentChanged(Auth_SrvCloudApp& app, bool accountChoice)
    {
        mService.ProductAnalytics().AccountValueChanged(app, accountChoice);
    }

private:
    Auth_Service& mService;
};

} // namespace

void Auth_Service::OpenServedDoors()
{
    // Both members share one adapter, so it lives until both have let go of it and no other holder
    // is left.
    const auto doors = std::make_shared<ServedDoors>(*this);
    mServedFolders = doors;
    mPluginErrorSink = doors;
    // The app objects hand the account's consent choice to this service while
    // its doors stand.
    Auth_SrvCloudApp::Links links;
    // The link is set on the class, not on one object, and can outlast the service. A strong
    // capture would keep the adapter alive with a reference to a dead service; the weak one makes
    // a late consent change do nothing.
    links.mAccountConsent = [weak = std::weak_ptr<ServedDoors>(doors)](Auth_SrvCloudApp& app,
                                                                       bool accountChoice) {
        if (const auto held = weak.lock())
            held->AccountConsentChanged(app, accountChoice);
    };
    Auth_SrvCloudApp::SetLinks(std::move(links));
}
