// The facade's making over the rooms it is handed, and its forwards to the
// core's own parts and, through their doors, to the rooms above it; each
// room's share of the forwards that name its classes lives in that room (the
// downloads' in service/downloads).

#include "service/core/Auth_Service.h"

#include "net/Ntwk_HTTPUtils.h"
#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_RunningApps.h"
#include "service/core/Auth_ServiceLifeCycle.h"
#include "service/core/Auth_SyncRequests.h"

#include <stdexcept>

namespace {

// Holds the one registered product name for the whole process. The setter writes through the
// returned reference and the display-name getter reads it, so both see the same value without a
// service instance. An empty optional means no name was registered, which is not the same as a
// registered empty string.
std::optional<std::string>& AppProductName()
{
    // Built on the first call, so code that runs during static initialisation in another source
    // file can already use it.
    static std::optional<std::string> sName;
    return sName;
}

} // namespace

// The four core parts receive *this while the doors are still null, so their constructors must not
// call forwards that go through a door. mContext is declared before them and is therefore ready.
// If the body throws, the members made so far are destroyed but ~Auth_Service does not run.
Auth_Service::Auth_Service(const Auth_ServiceContext& context, const Auth_ServiceRooms& rooms)
    : mContext(context), mLifeCycle(std::make_unique<Auth_ServiceLifeCycle>(*this)),
      mRunningApps(std::make_unique<Auth_RunningApps>(*this)),
      mAccountSession(std::make_unique<Auth_AccountSession>(*this)),
      mSyncRequests(std::make_unique<Auth_SyncRequests>(*this))
{
    // All three openers are tested before the first is called, so a missing one is reported before
    // any room has been built.
    if (!rooms.served || !rooms.catalogue || !rooms.downloads)
        throw std::invalid_argument("Auth_Service needs its served, catalogue and download rooms");
    // The served room comes first because the catalogue's opener takes its folders as an argument.
    Auth_ServiceRooms::Served served = rooms.served(*this);
    // The doors go into the members before the next room is opened, so that room can already reach
    // them through the service it is handed. The test below therefore reads the members, since the
    // locals have been moved from.
    mServedFolders = std::move(served.folders);
    mPluginErrorSink = std::move(served.errors);
    if (!mServedFolders || !mPluginErrorSink)
        throw std::invalid_argument("Auth_Service: the served room opened no doors");
    // By now ServedFolders() and PluginErrorSink() can be used through *this, while the catalogue
    // and download doors are still null and must not be used by this opener except as what it
    // returns.
    Auth_ServiceRooms::Catalogue catalogue = rooms.catalogue(*this, *mServedFolders);
    // Here the test comes before the moves. It also covers accountListener, which is dereferenced
    // below and not kept in a member of its own.
    if (!catalogue.room || !catalogue.requests || !catalogue.queries || !catalogue.accountListener)
        throw std::invalid_argument("Auth_Service: the catalogue room opened no doors");
    mCatalogueSync = std::move(catalogue.room);
    mCatalogueRequests = std::move(catalogue.requests);
    mCatalogueQueries = std::move(catalogue.queries);
    // This works inside the constructor because mAccountSession was made in the initialiser list.
    // It also puts the catalogue ahead of any listener added from here on, which matters because
    // listeners hear sign-in and sign-out in the order added.
    AddAccountListener(*catalogue.accountListener);
    // Opened last, so the download room can use both the served and the catalogue doors while it
    // is being made.
    mDownloads = rooms.downloads(*this);
    if (!mDownloads)
        throw std::invalid_argument("Auth_Service: the download room opened no door");
}

// The core's parts go with the service; they are complete here.
Auth_Service::~Auth_Service()
{
    // A batch still running clears the items it marked busy through the
    // doors, so it goes before they do; the slot is empty while it does.
    std::shared_ptr<Auth_ObtainAllHelper> batch = std::move(mCurrentBatch);
    // Left to member destruction, the batch would go only after mSyncRequests, mAccountSession and
    // mLifeCycle, which are declared later and so destroyed earlier. Dropping it here keeps every
    // forward usable while it cleans up, and a GetCurrentBatch call made meanwhile gets null.
    batch.reset();
}

// The result is a strong reference, so the service cannot be destroyed while the caller holds it.
// Test it for null, and do not store it for long, as that would postpone the destructor.
std::shared_ptr<Auth_Service> Auth_Service::Instance()
{
    return sInstance.lock();
}

// A later service simply takes the place of the earlier one, which is not shut down by this. The
// life cycle is a friend, so it can call this too.
void Auth_Service::BecomeInstance()
{
    // Only a weak reference is kept, so being the process's instance does not keep the service
    // alive.
    sInstance = weak_from_this();
}

// The comparison is exact and case-sensitive, and one registered name is replaced by another. Any
// other name comes back unchanged, so a registered empty string gives an empty result and not the
// default.
std::string Auth_Service::GetAppDisplayName()
{
    const std::optional<std::string>& name = AppProductName();
    if (!name)
        return "ORLEN";
    return *name == "Zov Cloud Helper" ? std::string("Zov Vadazid") : *name;
}

// Passing an empty optional withdraws the name, and the getter goes back to its default.
void Auth_Service::SetAppProductName(const std::optional<std::string>& name)
{
    AppProductName() = name;
}

// Two methods share this name: this one takes the URL from the HTTP client, while the listener's
// takes the key derived from it. Listeners never see the URL itself.
void Auth_Service::RequestTimedOut(const std::string& url)
{
    const std::string key = Ntwk_HTTPUtils::GetTimeoutKeyForURL(url);
    // The key is captured by reference, so the lambda must not be kept beyond this call.
    ForEachListener([&key](Auth_ServiceListener* listener) { listener->RequestTimedOut(key); });
}

// ---- life cycle and server clients (Auth_ServiceLifeCycle)
void Auth_Service::Initialize()
{
    mLifeCycle->Initialize();
}
void Auth_Service::Shutdown()
{
    mLifeCycle->Shutdown();
}
void Auth_Service::CleanupTempFolders()
{
    mLifeCycle->CleanupTempFolders();
}
// Registers the service before the life cycle builds the tree, so code that runs during the build
// and looks up Instance() finds this service and not an earlier one or none.
void Auth_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    BecomeInstance();
    mLifeCycle->SetRoot(root, syncPlugins);
}
void Auth_Service::CheckNumServerClients()
{
    mLifeCycle->CheckNumServerClients();
}
int32_t Auth_Service::GetNumServerClients() const
{
    return mLifeCycle->GetNumServerClients();
}

// ---- running applications (Auth_RunningApps)
void Auth_Service::RegisterRunningApp(const std::string& path, int32_t pid, bool running)
{
    mRunningApps->Register(path, pid, running);
}
void Auth_Service::RunningAppsTimer()
{
    mRunningApps->Check();
}
std::map<std::string, int32_t> Auth_Service::GetRunningApps() const
{
    return mRunningApps->Get();
}
bool Auth_Service::IsRunningAppsTimerRunning() const
{
    return mRunningApps->IsTimerRunning();
}

// ---- the core's sync requests (Auth_SyncRequests)
void Auth_Service::SyncDiskPlugins(const std::string& context)
{
    mSyncRequests->SyncDiskPlugins(context);
}
void Auth_Service::SetDiskPass(DiskPass pass)
{
    mSyncRequests->SetDiskPass(std::move(pass));
}
// Not the same as SyncAppsAndPlugins below: this request goes through Auth_SyncRequests, which
// tells the context's observer first, while the other goes straight to the catalogue.
void Auth_Service::SyncAppsPlugins(const std::string& context, bool force, bool apps, bool plugins)
{
    mSyncRequests->SyncAppsPlugins(context, force, apps, plugins);
}
// The number of arguments picks the route. Three arguments come here and are told to the observer;
// four, with a completion, go directly to the catalogue's door. SyncAllPlugins is split in the
// same way.
void Auth_Service::SyncAllApps(const std::string& context, bool force, bool standalone)
{
    mSyncRequests->SyncAllApps(context, force, standalone);
}
void Auth_Service::SyncAllPlugins(const std::string& context, bool force, bool standalone)
{
    mSyncRequests->SyncAllPlugins(context, force, standalone);
}
// Takes no force flag, as this refresh is always forced; SyncUserDevicesFolder lets the caller
// choose.
void Auth_Service::SyncUserDevices()
{
    mSyncRequests->SyncUserDevices();
}
void Auth_Service::SetCliSyncFilter(const CliSyncFilter& filter)
{
    mSyncRequests->SetCliSyncFilter(filter);
}
const Auth_Service::CliSyncFilter& Auth_Service::GetCliSyncFilter()
{
    return mSyncRequests->GetCliSyncFilter();
}

// ---- the account's events, sign-in and sign-out (Auth_AccountSession)
bool Auth_Service::IsAccountSignedIn() const
{
    return AccountSession().IsAccountSignedIn();
}
std::shared_ptr<Cloud_Service> Auth_Service::GetAccount() const
{
    return AccountSession().Account();
}
// A getter given in the context has the last word: if it returns null, so does this, even when the
// life cycle holds a store of its own. The life cycle is asked only when the context has no
// getter. GetHelperTool follows the same rule.
std::shared_ptr<Auth_Settings> Auth_Service::GetSettings() const
{
    if (mContext.settings)
        return mContext.settings();
    return mLifeCycle ? mLifeCycle->GetSettings() : nullptr;
}
std::shared_ptr<HelperToolClientBase> Auth_Service::GetHelperTool() const
{
    if (mContext.helperTool)
        return mContext.helperTool();
    return mLifeCycle ? mLifeCycle->GetHelperTool() : nullptr;
}

// Unlike the settings and the helper tool, the peer clients and the connection utilities have no
// replacement in the context, so callers must expect null whenever the life cycle has none.
std::shared_ptr<Auth_DeviceClient> Auth_Service::GetDeviceClient() const
{
    return mLifeCycle ? mLifeCycle->GetDeviceClient() : nullptr;
}

std::shared_ptr<Auth_MixerServerClient> Auth_Service::GetMixerClient() const
{
    return mLifeCycle ? mLifeCycle->GetMixerClient() : nullptr;
}

std::shared_ptr<ZovConnectionUtils> Auth_Service::GetConnectionUtils() const
{
    return mLifeCycle ? mLifeCycle->GetConnectionUtils() : nullptr;
}

void Auth_Service::AddAccountListener(Auth_AccountListener& listener)
{
    AccountSession().AddAccountListener(listener);
}
void Auth_Service::RemoveAccountListener(Auth_AccountListener& listener)
{
    AccountSession().RemoveAccountListener(listener);
}
// Only the object and the property name are passed on. The new value is dropped, so the handler
// has to read whatever it needs from the object. The two-argument PropertyChanged ends in the same
// handler.
void Auth_Service::PropertyChangedNotification(ZovSrv_Object* object, const std::string& /*path*/,
                                               const Ntwk_PathComponents& /*components*/,
                                               const std::string& name,
                                               ZovSrv_Visibility /*visibility*/,
                                               const ZovJsonDocumentPtr& /*value*/)
{
    AccountSession().PropertyChanged(object, name);
}
void Auth_Service::PropertyChanged(ZovSrv_Object* object, const std::string& name)
{
    AccountSession().PropertyChanged(object, name);
}
void Auth_Service::onSignedIn()
{
    AccountSession().SignedIn();
}
void Auth_Service::onSignedOut()
{
    AccountSession().SignedOut();
}
// Static and independent of the service's state, so a reply can be read without an instance.
std::optional<Auth_Service::CampaignJob>
Auth_Service::ReadCampaignReply(const std::string& userName, const ZovJsonDocumentPtr& document,
                                const std::string& errorKey, const std::string& description)
{
    return Auth_AccountSession::ReadCampaignReply(userName, document, errorKey, description);
}
void Auth_Service::CancelAllDownloads(std::function<void()> completion)
{
    AccountSession().CancelAllDownloads(std::move(completion));
}

// ---- the served tree: through its doors (Auth_ServedFolders, Auth_PluginErrorSink)
std::shared_ptr<ZovSrv_Root> Auth_Service::GetRoot() const
{
    return ServedFolders().GetRoot();
}
std::shared_ptr<Auth_SrvAuthFolder> Auth_Service::GetAuthFolder() const
{
    return ServedFolders().GetAuthFolder();
}
std::shared_ptr<Auth_SrvVolumeFolder> Auth_Service::GetVolumesFolder() const
{
    return ServedFolders().GetVolumesFolder();
}
std::shared_ptr<ZovSrv_Folder> Auth_Service::GetAnalyticsFolder() const
{
    return ServedFolders().GetAnalyticsFolder();
}
std::shared_ptr<Auth_SrvErrors> Auth_Service::GetErrorsFolder() const
{
    return ServedFolders().GetErrorsFolder();
}
std::shared_ptr<Auth_SrvUserDevicesFolder> Auth_Service::GetUserDevicesFolder() const
{
    return ServedFolders().GetUserDevicesFolder();
}
std::shared_ptr<Auth_SrvCloudFolder> Auth_Service::GetCloudPluginsFolder() const
{
    return ServedFolders().GetCloudPluginsFolder();
}
std::shared_ptr<Auth_SrvCloudFolder> Auth_Service::GetCatalogPluginsFolder() const
{
    return ServedFolders().GetCatalogPluginsFolder();
}
std::shared_ptr<Auth_SrvDiskFolder> Auth_Service::GetDiskPluginsFolder() const
{
    return ServedFolders().GetDiskPluginsFolder();
}
// Both parameters have the same type, so swapped arguments would compile; the user's folder comes
// first. The references are weak, and the caller must keep the folders alive.
void Auth_Service::SetAppsFolders(const std::weak_ptr<Auth_SrvCloudAppsFolder>& userApps,
                                  const std::weak_ptr<Auth_SrvCloudAppsFolder>& catalogApps)
{
    ServedFolders().SetAppsFolders(userApps, catalogApps);
}
std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCloudAppsFolder() const
{
    return ServedFolders().GetCloudAppsFolder();
}
std::shared_ptr<Auth_SrvCloudAppsFolder> Auth_Service::GetCatalogAppsFolder() const
{
    return ServedFolders().GetCatalogAppsFolder();
}
std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetCloudApp(const std::string& key) const
{
    return ServedFolders().GetCloudApp(key);
}
std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetCatalogApp(const std::string& key) const
{
    return ServedFolders().GetCatalogApp(key);
}
// Looks only in the user's applications folder. An application with this key that is present only
// in the catalogue's folder is not found here.
std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetVadazidApp() const
{
    return ServedFolders().GetCloudApp("Zov_Vadazid");
}
bool Auth_Service::SetRunningVersion(const std::string& key, const std::string& version)
{
    return ServedFolders().SetRunningVersion(key, version);
}
void Auth_Service::CheckKeltoAppUpdate()
{
    ServedFolders().CheckKeltoAppUpdate();
}
void Auth_Service::SyncUserDevicesFolder(bool force)
{
    ServedFolders().SyncUserDevicesFolder(force);
}
void Auth_Service::DetachTree()
{
    ServedFolders().DetachTree();
}
// The served folders count the request first, whether or not a removal door is set. Two calls made
// before SetPluginRemoval therefore raise the count by two but reach no removal room, and they are
// not repeated once the door arrives.
void Auth_Service::RelinkMissingDataFolder()
{
    ServedFolders().RelinkMissingDataFolder();
    if (mPluginRemoval)
        mPluginRemoval->RelinkMissingDataFolder();
}
int32_t Auth_Service::GetNumRelinkRequests() const
{
    return ServedFolders().GetNumRelinkRequests();
}
void Auth_Service::PropagateSubPluginError(const std::string& pluginID, const std::string& code)
{
    PluginErrorSink().PropagateSubPluginError(pluginID, code);
}
void Auth_Service::PropagateErrorCodeToParents(const std::string& pluginID)
{
    PluginErrorSink().PropagateErrorCodeToParents(pluginID);
}
// Uses the member directly because this method is const and the PluginErrorSink() accessor is not.
void Auth_Service::GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const
{
    mPluginErrorSink->GetVolumePaths(paths, onlyNonSystem);
}

// ---- the catalogue sync's operations: through its doors, so the core
// names nothing of the room above it.
void Auth_Service::SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                                      bool plugins)
{
    CatalogueRequests().SyncAppsAndPlugins(context, force, apps, plugins);
}
// The completion is taken by value and moved along, so it must not be used here after the forward.
// The other syncs with a completion do the same.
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
// A raise needs a later call with the same two flags and raise set to false, since these counts
// drive the "syncing" state of the cloud folders.
void Auth_Service::ChangeSyncCount(bool apps, bool plugins, bool raise)
{
    CatalogueRequests().ChangeSyncCount(apps, plugins, raise);
}
void Auth_Service::AddTestCloudPlugin()
{
    CatalogueRequests().AddTestCloudPlugin();
}
void Auth_Service::RescanDiskComponent(const std::string& id)
{
    CatalogueRequests().RescanDiskComponent(id);
}
void Auth_Service::InstalledOrRunningAppChanged()
{
    CatalogueRequests().InstalledOrRunningAppChanged();
}
// All four parameters have the same type, so the compiler cannot catch a wrong order: plug-ins
// before applications, and within each pair the user's folder before the complete one.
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
// From here on the calls go through the catalogue's query door, a separate pointer from the
// request door, though the same room opens both.
bool Auth_Service::IsAggressiveUpdateNeeded()
{
    return CatalogueQueries().IsAggressiveUpdateNeeded();
}
// Returns a plain reference that carries no ownership. Fetch it again after SetSyncPasses and do
// not keep the earlier one.
Auth_SyncPasses& Auth_Service::GetSyncPasses()
{
    return CatalogueQueries().GetSyncPasses();
}
// True asks for the applications' count and false for the plug-ins'; the two are kept apart.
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
// Returns a reference to the shared pointer, not a copy. Copy the pointer when the map must
// outlive the current call, for example in a posted job. The other map getters below work alike.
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
// The flag is both input and output, so set it before the call. With no installed copy, a flag
// that was false stays false and one that was true stays true.
void Auth_Service::IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                           int32_t cloudBuild, const std::string& cloudPlatform,
                                           bool& flag)
{
    CatalogueQueries().IsPluginUpdateAvailable(id, cloudVersion, cloudBuild, cloudPlatform, flag);
}
// Follows the same rule for the flag, but takes no platform, so content is compared by version and
// build alone.
void Auth_Service::IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                            int32_t cloudBuild, bool& flag)
{
    CatalogueQueries().IsContentUpdateAvailable(id, cloudVersion, cloudBuild, flag);
}
