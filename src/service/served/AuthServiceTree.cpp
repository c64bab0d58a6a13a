// The service's served tree: Auth_Service::SetRoot builds every folder below
// /auth with its commands, keeps weak references to the folders the service
// uses later, starts the start-up syncs and marks the root initialised.

#include "cloud/Cloud_Service.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/AuthServiceCoreState.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/AuthServiceTreeState.h"
#include "service/served/Auth_SrvAuthFolder.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvErrors.h"
#include "service/served/Auth_SrvFeedback.h"
#include "service/served/Auth_SrvLaunchDependencies.h"
#include "service/served/Auth_SrvPluginFolder.h"
#include "service/served/Auth_SrvUserDevicesFolder.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_Root.h"

#include <memory>
#include <string>

namespace {

// Creates the folders parent before child, wires them to each other, and then chooses the start-up
// syncs by command line mode, test mode and sign-in state. The folders are found again through
// TreeState: the getters lock its weak references and answer null before SetRoot has run or once a
// folder has gone. SetCliSyncFilter has to be called before SetRoot to shape its sync, and
// DetachTree removes the property listener that SetRoot registers on the user's applications.
constexpr const char* kSetRootContext = "SetRoot (ZOVCH)";
constexpr const char* kSetRootSignedOutContext = "SetRoot signed out (ZOVCH)";

// Attaches the commands the table hangs on that path.
template <class T>
const std::shared_ptr<T>& WithCommands(const std::shared_ptr<T>& object, const char* path)
{
    // The path only selects the commands; it does not place the object in the tree, so it has to
    // be kept in step with the AddChild calls by hand.
    Auth_ServiceCommands::AttachAll(*object, path);
    return object;
}

} // namespace

Auth_Service::TreeState& Auth_Service::Tree()
{
    // Made on first use, so a setting such as the command line filter can be stored before SetRoot
    // runs.
    if (!mTreeState)
        mTreeState = std::make_shared<TreeState>();
    return *mTreeState;
}

const Auth_Service::TreeState& Auth_Service::Tree() const
{
    // The cast lets const getters create the state too; they then find empty references and return
    // null.
    return const_cast<Auth_Service*>(this)->Tree();
}

void Auth_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    TreeState& tree = Tree();
    Core().mSyncPlugins = syncPlugins;
    tree.mRoot = root;
    BecomeInstance();

    // A root that has already gone skips the building only. The syncs below are still decided,
    // with whatever folder references the state holds.
    if (const std::shared_ptr<ZovSrv_Root> live = root.lock()) {
        // Volumes and errors get the service weakly, so the folders don't keep it alive.
        const std::weak_ptr<Auth_Service> self = weak_from_this();

        const auto auth = std::make_shared<Auth_SrvAuthFolder>("auth");
        auth->Initialize();
        live->AddChild(auth.get());
        // The state's reference is weak and the local pointer ends with this block, so the service
        // doesn't keep the folder alive afterwards.
        tree.mAuth = auth;
        WithCommands(auth, "/auth");

        const auto volumes = std::make_shared<Auth_SrvVolumeFolder>("disk_volumes", self);
        volumes->Init();
        auth->AddChild(volumes.get());
        WithCommands(volumes, "/auth/disk_volumes");
        tree.mVolumes = volumes;

        const auto analytics = std::make_shared<ZovSrv_Folder>("analytics", false);
        auth->AddChild(analytics.get());
        tree.mAnalytics = analytics;
        WithCommands(analytics, "/auth/analytics");

        const auto apps = std::make_shared<ZovSrv_Folder>("apps", false);
        auth->AddChild(apps.get());

        const auto userApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName);
        userApps->Initialize();
        WithCommands(userApps, "/auth/apps/user");
        apps->AddChild(userApps.get());
        // The listener is registered as a plain pointer to this service, so DetachTree has to
        // remove it before the service goes. The folder is remembered separately for that purpose.
        userApps->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, this);
        tree.mListenedApps = userApps;

        const auto allApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthAllAppsFolderName);
        allApps->Initialize();
        WithCommands(allApps, "/auth/apps/all");
        apps->AddChild(allApps.get());
        SetAppsFolders(userApps, allApps);

        const auto launch = std::make_shared<Auth_SrvLaunchDependencies>();
        WithCommands(launch, "/auth/launch_dependencies");
        auth->AddChild(launch.get());

        const auto plugins = std::make_shared<Auth_SrvPluginFolder>("plugins");
        auth->AddChild(plugins.get());

        const auto errors = std::make_shared<Auth_SrvErrors>(self);
        WithCommands(errors, "/auth/errors");
        auth->AddChild(errors.get());
        tree.mErrors = errors;

        const auto devices = std::make_shared<Auth_SrvUserDevicesFolder>("devices");
        WithCommands(devices, "/auth/devices");
        auth->AddChild(devices.get());
        tree.mDevices = devices;

        const auto cloud = std::make_shared<ZovSrv_Folder>("cloud", false);
        WithCommands(cloud, "/auth/plugins/cloud");
        plugins->AddChild(cloud.get());
        const auto cloudUser = std::make_shared<Auth_SrvCloudFolder>("user");
        WithCommands(cloudUser, "/auth/plugins/cloud/user");
        tree.mCloudPlugins = cloudUser;
        cloud->AddChild(cloudUser.get());
        const auto cloudAll = std::make_shared<Auth_SrvCloudFolder>("all");
        tree.mCatalogPlugins = cloudAll;
        WithCommands(cloudAll, "/auth/plugins/cloud/all");
        cloud->AddChild(cloudAll.get());
        // Needs both cloud plug-in folders and both application folders, so it can't move above
        // their creation.
        CatalogueRequests().SetSyncFolders(cloudUser, cloudAll, userApps, allApps);
        SetSignInFolders(cloudUser, devices);

        const auto disk = std::make_shared<Auth_SrvDiskFolder>("disk");
        WithCommands(disk, "/auth/plugins/disk");
        plugins->AddChild(disk.get());
        tree.mDiskPlugins = disk;

        const auto feedbacks = std::make_shared<Auth_SrvFeedbacks>();
        WithCommands(feedbacks, "/auth/feedbacks");
        auth->AddChild(feedbacks.get());
    }

    // The disk sync doesn't depend on the sign-in state; only command line mode leaves it out.
    if (!IsCliMode())
        SyncDiskPlugins(kSetRootContext);

    const bool testing = ZovDaemon::IsTestMode() || ZovDaemon::RunningUnderUnitTest();
    bool hasAccountService = false;
    bool signedIn = false;
    // A sign-in check supplied by the context takes precedence; otherwise a non-empty account
    // token counts as signed in. With neither source, the account-dependent syncs below are all
    // skipped.
    if (mContext.isSignedIn) {
        hasAccountService = true;
        signedIn = mContext.isSignedIn();
    } else if (const auto account = Cloud_Service::Instance()) {
        hasAccountService = true;
        signedIn = !account->GetAuthToken().empty();
    }
    if (hasAccountService) {
        const CliSyncFilter& filter = tree.mCliSyncFilter;
        // On the command line the filter can narrow the sync: with syncPlugins true and mNoPlugins
        // set, applications are synced and plug-ins are not. User devices are synced only outside
        // command line mode.
        if (signedIn && !testing) {
            mProductAnalytics.SetReconcilePending(true);
            SyncAppsPlugins(kSetRootContext, false, !filter.mNoApps,
                            syncPlugins && !filter.mNoPlugins);
            if (!IsCliMode()) {
                if (const auto devices = tree.mDevices.lock())
                    devices->Sync(nullptr, false);
            }
        } else if (!signedIn && !IsCliMode() && !testing) {
            // Signed out there are no user lists to fetch, so the full lists are synced instead.
            // The command line and test runs start nothing here.
            SyncAllApps(kSetRootSignedOutContext, false, true);
            if (syncPlugins)
                SyncAllPlugins(kSetRootSignedOutContext, false, true);
        }
    }

    // The mark holds the service weakly: it does nothing once the service
    // or the root has gone.
    const auto markInitialized = [weak = weak_from_this()] {
        const auto service = weak.lock();
        if (!service)
            return;
        if (const auto live = service->Tree().mRoot.lock()) {
            live->SetInitializedPercent(100.0);
            live->SetInitialized(true);
        }
    };
    // The mark is set without looking at the outcome of the syncs above. Test mode still gets it,
    // unlike unit tests and the command line.
    if (!IsCliMode() && !ZovDaemon::RunningUnderUnitTest())
        markInitialized();

    CheckNumServerClients();
}

void Auth_Service::DetachTree()
{
    // Checked first because Tree() would otherwise create a state just to detach from it.
    if (!mTreeState)
        return;
    // Resetting the reference afterwards makes a second call find nothing to remove. The other
    // folder references stay in place.
    if (const auto apps = Tree().mListenedApps.lock())
        apps->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, this);
    Tree().mListenedApps.reset();
}

void Auth_Service::SyncUserDevicesFolder(bool force)
{
    if (const auto devices = Tree().mDevices.lock())
        devices->Sync(nullptr, force);
}

std::shared_ptr<ZovSrv_Root> Auth_Service::GetRoot() const
{
    // The result holds the root strongly, so it can't vanish while the caller works with it.
    return Tree().mRoot.lock();
}

std::shared_ptr<Auth_SrvAuthFolder> Auth_Service::GetAuthFolder() const
{
    return Tree().mAuth.lock();
}

std::shared_ptr<Auth_SrvVolumeFolder> Auth_Service::GetVolumesFolder() const
{
    return Tree().mVolumes.lock();
}

std::shared_ptr<ZovSrv_Folder> Auth_Service::GetAnalyticsFolder() const
{
    return Tree().mAnalytics.lock();
}

std::shared_ptr<Auth_SrvErrors> Auth_Service::GetErrorsFolder() const
{
    return Tree().mErrors.lock();
}

std::shared_ptr<Auth_SrvUserDevicesFolder> Auth_Service::GetUserDevicesFolder() const
{
    return Tree().mDevices.lock();
}

std::shared_ptr<Auth_SrvCloudFolder> Auth_Service::GetCloudPluginsFolder() const
{
    return Tree().mCloudPlugins.lock();
}

std::shared_ptr<Auth_SrvCloudFolder> Auth_Service::GetCatalogPluginsFolder() const
{
    return Tree().mCatalogPlugins.lock();
}

std::shared_ptr<Auth_SrvDiskFolder> Auth_Service::GetDiskPluginsFolder() const
{
    return Tree().mDiskPlugins.lock();
}

void Auth_Service::SetCliSyncFilter(const CliSyncFilter& filter)
{
    Tree().mCliSyncFilter = filter;
}

// The reference points into the tree state, so a later SetCliSyncFilter changes what its holder
// sees.
const Auth_Service::CliSyncFilter& Auth_Service::GetCliSyncFilter()
{
    return Tree().mCliSyncFilter;
}

void Auth_Service::RelinkMissingDataFolder()
{
    // Counted before the check, so requests made without a plug-in removal object show up in
    // GetNumRelinkRequests too.
    ++Tree().mRelinkRequests;
    if (mPluginRemoval)
        mPluginRemoval->RelinkMissingDataFolder();
}

int32_t Auth_Service::GetNumRelinkRequests() const
{
    return Tree().mRelinkRequests;
}
