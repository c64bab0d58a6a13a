/*
 * Builds the tree of served folders under the root and finds them again for the service. Open
 * creates the object and hooks up the account's consent choice, BuildTree hangs the folders, and
 * DetachTree takes the service off the apps folder it listens to. Folders are remembered by weak
 * reference, so their getters return null before BuildTree, once a folder is gone, or when the
 * root was already dead at building. Other methods look up applications in the user and catalogue
 * folders, or carry plug-in errors to the installed items that depend on them.
 */
#include "service/served/Auth_ServedTree.h"

#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvAuthFolder.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvErrors.h"
#include "service/served/Auth_SrvFeedback.h"
#include "service/served/Auth_SrvLaunchDependencies.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/served/Auth_SrvPluginFolder.h"
#include "service/served/Auth_SrvUserDevicesFolder.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"

namespace {

constexpr const char* kVadazidAppKey = "Zov_Vadazid";
constexpr const char* kKelto2AppKey = "Kelto2";

// Attaches the commands the table hangs on that path.
template <class T>
const std::shared_ptr<T>& WithCommands(const std::shared_ptr<T>& object, const char* path)
{
    // The path is written out at each call and is not taken from where the object hangs, so moving
    // or renaming a folder means changing both.
    Auth_ServiceCommands::AttachAll(*object, path);
    return object;
}

// The installed items whose dependencies hold the id, in id order.
std::vector<std::shared_ptr<Auth_SrvPluginBase>> Dependants(const Auth_DiskObjectsMap& objects,
                                                            const std::string& pluginID)
{
    // The matches are gathered before anything is changed, so the callers set error codes while
    // walking this list and not the map. Only direct dependants are found, not the dependants of
    // those.
    std::vector<std::shared_ptr<Auth_SrvPluginBase>> found;
    for (const auto& [id, object] : objects)
        if (object && object->GetDependencies().count(pluginID) != 0)
            found.push_back(object);
    return found;
}

} // namespace

std::shared_ptr<Auth_ServedTree> Auth_ServedTree::Open(Auth_Service& service)
{
    const auto tree = std::make_shared<Auth_ServedTree>(service);
    // The app objects hand the account's consent choice to the service while
    // this room stands.
    Auth_SrvCloudApp::Links links;
    // The link is made here and not in the constructor, because a weak reference to the tree can
    // be had only once a shared_ptr owns it. It is weak so that the stored function does not keep
    // the tree alive; after the tree is gone a consent change is dropped here.
    links.mAccountConsent = [weak = std::weak_ptr<Auth_ServedTree>(tree)](Auth_SrvCloudApp& app,
                                                                          bool accountChoice) {
        if (const auto held = weak.lock())
            held->mService.ProductAnalytics().AccountValueChanged(app, accountChoice);
    };
    Auth_SrvCloudApp::SetLinks(std::move(links));
    return tree;
}

Auth_ServedTree::Auth_ServedTree(Auth_Service& service) : mService(service) {}

void Auth_ServedTree::BuildTree(const std::weak_ptr<ZovSrv_Root>& root)
{
    mRoot = root;
    const std::shared_ptr<ZovSrv_Root> live = root.lock();
    if (!live)
        return;
    // The callbacks below keep this weak reference and lock it at each call, so they do not hold
    // the service alive and answer null once it is gone. The service must already be owned by a
    // shared_ptr, since weak_from_this gives an empty reference otherwise.
    const std::weak_ptr<Auth_Service> self = mService.weak_from_this();

    const Auth_SettingsSource settings = [self]() -> std::shared_ptr<Auth_Settings> {
        const std::shared_ptr<Auth_Service> service = self.lock();
        return service ? service->GetSettings() : nullptr;
    };
    const auto auth = std::make_shared<Auth_SrvAuthFolder>("auth", settings);
    auth->Initialize();
    live->AddChild(auth.get());
    mAuth = auth;
    WithCommands(auth, "/auth");

    const auto volumes = std::make_shared<Auth_SrvVolumeFolder>("disk_volumes", self, settings);
    volumes->Init();
    auth->AddChild(volumes.get());
    WithCommands(volumes, "/auth/disk_volumes");
    mVolumes = volumes;

    const auto analytics = std::make_shared<ZovSrv_Folder>("analytics", false);
    auth->AddChild(analytics.get());
    mAnalytics = analytics;
    WithCommands(analytics, "/auth/analytics");

    const auto apps = std::make_shared<ZovSrv_Folder>("apps", false);
    auth->AddChild(apps.get());

    const auto userApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName,
                                                                    mService.GetContext().webApi);
    userApps->Initialize();
    WithCommands(userApps, "/auth/apps/user");
    apps->AddChild(userApps.get());
    userApps->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mService);
    // Kept apart from mUserApps, which SetAppsFolders can point elsewhere: DetachTree has to
    // unregister from the folder that was given the listener.
    mListenedApps = userApps;

    const auto allApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName,
                                                                   mService.GetContext().webApi);
    allApps->Initialize();
    WithCommands(allApps, "/auth/apps/all");
    apps->AddChild(allApps.get());
    SetAppsFolders(userApps, allApps);

    // The factory is looked up each time this callback runs, so it need not exist yet while the
    // tree is built.
    const auto launch = std::make_shared<Auth_SrvLaunchDependencies>([self] {
        const std::shared_ptr<Auth_Service> service = self.lock();
        return service ? service->GetLaunchDependencyFactory() : nullptr;
    });
    WithCommands(launch, "/auth/launch_dependencies");
    auth->AddChild(launch.get());

    const auto plugins =
        std::make_shared<Auth_SrvPluginFolder>("plugins", Auth_SrvPluginFolder::LinkTo(self));
    auth->AddChild(plugins.get());

    // Here the account is taken from the service once, while building, whereas the devices folder
    // below asks for it each time its callback runs.
    const auto errors = std::make_shared<Auth_SrvErrors>(self, mService.GetAccount());
    WithCommands(errors, "/auth/errors");
    auth->AddChild(errors.get());
    mErrors = errors;

    const auto devices = std::make_shared<Auth_SrvUserDevicesFolder>(
        "devices",
        [self] {
            const std::shared_ptr<Auth_Service> service = self.lock();
            return service ? service->GetAccount() : nullptr;
        },
        mService.GetContext().webApi);
    WithCommands(devices, "/auth/devices");
    auth->AddChild(devices.get());
    mDevices = devices;

    const auto cloud = std::make_shared<ZovSrv_Folder>("cloud", false);
    WithCommands(cloud, "/auth/plugins/cloud");
    plugins->AddChild(cloud.get());
    const auto cloudUser = std::make_shared<Auth_SrvCloudFolder>("user");
    WithCommands(cloudUser, "/auth/plugins/cloud/user");
    mCloudPlugins = cloudUser;
    cloud->AddChild(cloudUser.get());
    const auto cloudAll = std::make_shared<Auth_SrvCloudFolder>("all");
    mCatalogPlugins = cloudAll;
    WithCommands(cloudAll, "/auth/plugins/cloud/all");
    cloud->AddChild(cloudAll.get());
    // Stands after the apps and cloud folders because it needs all four: plug-ins come first, then
    // applications, each as user folder and full catalogue.
    mService.CatalogueRequests().SetSyncFolders(cloudUser, cloudAll, userApps, allApps);
    mService.SetSignInFolders(cloudUser, devices);

    const auto disk = std::make_shared<Auth_SrvDiskFolder>("disk", mService.GetHelperTool());
    WithCommands(disk, "/auth/plugins/disk");
    plugins->AddChild(disk.get());
    mDiskPlugins = disk;

    const auto feedbacks = std::make_shared<Auth_SrvFeedbacks>();
    WithCommands(feedbacks, "/auth/feedbacks");
    auth->AddChild(feedbacks.get());
}

std::shared_ptr<ZovSrv_Root> Auth_ServedTree::GetRoot() const
{
    return mRoot.lock();
}

std::shared_ptr<Auth_SrvAuthFolder> Auth_ServedTree::GetAuthFolder() const
{
    return mAuth.lock();
}

std::shared_ptr<Auth_SrvVolumeFolder> Auth_ServedTree::GetVolumesFolder() const
{
    return mVolumes.lock();
}

std::shared_ptr<ZovSrv_Folder> Auth_ServedTree::GetAnalyticsFolder() const
{
    return mAnalytics.lock();
}

std::shared_ptr<Auth_SrvErrors> Auth_ServedTree::GetErrorsFolder() const
{
    return mErrors.lock();
}

std::shared_ptr<Auth_SrvUserDevicesFolder> Auth_ServedTree::GetUserDevicesFolder() const
{
    return mDevices.lock();
}

std::shared_ptr<Auth_SrvCloudFolder> Auth_ServedTree::GetCloudPluginsFolder() const
{
    return mCloudPlugins.lock();
}

std::shared_ptr<Auth_SrvCloudFolder> Auth_ServedTree::GetCatalogPluginsFolder() const
{
    return mCatalogPlugins.lock();
}

std::shared_ptr<Auth_SrvDiskFolder> Auth_ServedTree::GetDiskPluginsFolder() const
{
    return mDiskPlugins.lock();
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_ServedTree::GetCloudAppsFolder() const
{
    return mUserApps.lock();
}

std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_ServedTree::GetCatalogAppsFolder() const
{
    return mCatalogApps.lock();
}

void Auth_ServedTree::SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                                     const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps)
{
    mUserApps = userApps;
    mCatalogApps = catalogApps;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_ServedTree::GetCloudApp(const std::string& key) const
{
    const auto folder = GetCloudAppsFolder();
    return folder ? folder->FindApp(key) : nullptr;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_ServedTree::GetCatalogApp(const std::string& key) const
{
    const auto folder = GetCatalogAppsFolder();
    return folder ? folder->FindApp(key) : nullptr;
}

bool Auth_ServedTree::SetRunningVersion(const std::string& key, const std::string& version)
{
    bool found = false;
    // The key can be in the user folder and in the catalogue, and each object found is told. The
    // result is false only when neither folder has it.
    for (const auto& app : {GetCloudApp(key), GetCatalogApp(key)}) {
        if (!app)
            continue;
        app->SetRunningVersion(version);
        found = true;
    }
    return found;
}

void Auth_ServedTree::CheckKeltoAppUpdate()
{
    // Both folders are tried, but only an application whose install type is the one with plug-ins
    // is refreshed.
    for (const auto& app : {GetCloudApp(kKelto2AppKey), GetCatalogApp(kKelto2AppKey)}) {
        if (app && app->GetInstallType() == Auth_SrvCloudApp::kInstallTypeKelto2WithPlugins)
            app->RefreshUpdateAvailable();
    }
}

void Auth_ServedTree::SyncUserDevicesFolder(bool force)
{
    if (const auto devices = mDevices.lock())
        devices->Sync(nullptr, force);
}

void Auth_ServedTree::DetachTree()
{
    // The listener was registered as a plain pointer to the service, so this has to run while the
    // service still exists. A second call finds the reference empty and does nothing.
    if (const auto apps = mListenedApps.lock())
        apps->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, &mService);
    mListenedApps.reset();
}

void Auth_ServedTree::RelinkMissingDataFolder()
{
    ++mRelinkRequests;
}

int32_t Auth_ServedTree::GetNumRelinkRequests() const
{
    return mRelinkRequests;
}

void Auth_ServedTree::PropagateSubPluginError(const std::string& pluginID, const std::string& code)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects =
        mService.CatalogueQueries().GetDiskObjects();
    if (!objects)
        return;
    // In-use is the one code handed on as it is; anything else reaches the dependants as the
    // subplugin error. PropagateErrorCodeToParents relies on that code to know which errors it may
    // clear.
    const std::string given = code == ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  ? ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  : ZovSrv_ErrorKeys::kAuthSubpluginCriticalError;
    for (const auto& dependant : Dependants(*objects, pluginID))
        dependant->SetErrorCode(given, std::string());
}

void Auth_ServedTree::PropagateErrorCodeToParents(const std::string& pluginID)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects =
        mService.CatalogueQueries().GetDiskObjects();
    if (!objects)
        return;
    for (const auto& dependant : Dependants(*objects, pluginID)) {
        // Only the subplugin error may be cleared here; an in-use code or another error of the
        // item stays.
        if (dependant->GetError().mCode != ZovSrv_ErrorKeys::kAuthSubpluginCriticalError)
            continue;
        // The error goes only when no dependency is in error. If an item needs A and B and both
        // failed, the recovery of A changes nothing while B still fails; the later call for B
        // clears it. The plug-in's own error must be cleared before this call, as it is one of the
        // dependencies checked. A dependency that is not among the disk objects does not count as
        // failed.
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

void Auth_ServedTree::GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const
{
    // Without a volumes folder, paths stays as the caller passed it.
    if (const std::shared_ptr<Auth_SrvVolumeFolder> volumes = GetVolumesFolder())
        volumes->GetVolumePaths(paths, onlyNonSystem);
}

void Auth_ServedTree::SyncDiskPlugins(const std::string& context)
{
    mService.SyncDiskPlugins(context);
}
