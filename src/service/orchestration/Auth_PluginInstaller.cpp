/*
 * Turns requests to install plugins into downloads and answers lookups over the served catalogue,
 * user and disk maps. Single and batch requests alike go through SavePlugin, which may refuse,
 * hand the item's dependencies to the dependency queue first, or pass the request straight to the
 * download manager. When dependencies were queued, QueueAfterDependencies finishes the job later
 * and reports through the request's callback and the item's error. The maps belong to the
 * catalogue and may be null, and the download manager is held weakly, so each use checks for them.
 * A null error key means the request was accepted, not that anything is installed yet.
 */
#include "service/orchestration/Auth_PluginInstaller.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/core/DownloadPluginProps.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/orchestration/Auth_InstallDependencies.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Error.h"

#include <set>
#include <utility>

namespace {

constexpr const char* kDependencyFailed = "required install dependency failed";

// Ids and keys make these lines longer than a formatted record holds.
#define REQ_LOG(category, severity, ...)                                                           \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, eZovLog_Severity_##severity))       \
            ZovLog::PrintString(eZovLog_Category_##category, eZovLog_Severity_##severity,          \
                                ZovStringUtils::Format(__VA_ARGS__).c_str());                      \
    } while (0)

// The item is dereferenced unchecked, so callers test for null first.
bool IsContent(const std::shared_ptr<Auth_SrvCloudPluginBase>& item)
{
    return Auth_Plugin::IsContentType(item->GetPluginType());
}

// The map's object of that id, when there is one.
template <class Map>
typename Map::mapped_type Find(const std::shared_ptr<Map>& map, const typename Map::key_type& id)
{
    // Null stands for a missing map, an unknown id and a null entry alike, so callers need a
    // single check.
    if (!map)
        return nullptr;
    const auto found = map->find(id);
    return found == map->end() ? nullptr : found->second;
}

} // namespace

Auth_PluginInstaller::Auth_PluginInstaller(Doors doors) : mDoors(std::move(doors))
{
    // SavePlugin uses this member without a null check, so a default is supplied when the caller
    // gives none.
    if (!mDoors.dependencies)
        mDoors.dependencies = std::make_shared<Auth_InstallDependencies>();
}

Auth_PluginInstaller::~Auth_PluginInstaller() = default;

// ---------------------------------------------------------------- requests

const char* Auth_PluginInstaller::SavePlugin(const DownloadPluginProps& request)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // The update check comes before everything else, so a blocked request queues neither
    // dependencies nor a download. Without an apps folder or a desktop entry nothing is blocked.
    const auto apps = mDoors.folders.GetCloudAppsFolder();
    const auto desktop = apps ? apps->FindApp(kDesktopAppName) : nullptr;
    if (desktop && desktop->IsAggressiveUpdateNeeded()) {
        REQ_LOG(Authlib, Warn, "SavePlugin - blocked due to aggressive update mode is on");
        return ZovSrv_ErrorKeys::kAuthAggressiveUpdateNeededError;
    }
    if (request.resolveInstallDependencies && Auth_InstallDependencies::IsEnabled()) {
        // An item of another class fails the cast and, like a plugin without install dependencies,
        // goes straight to the download manager.
        const auto plugin = std::dynamic_pointer_cast<Auth_SrvCloudPlugin>(
            mDoors.catalogue.GetPlugin(request.pluginID));
        if (plugin && Auth_InstallDependencies::HasInstallDependencies(plugin->GetPluginData())) {
            // The callback may run after this call has returned, so it copies the request and
            // holds the installer weakly; if the installer is gone by then, it does nothing.
            // weak_from_this needs the installer to be owned by a shared_ptr, otherwise the lock
            // fails.
            const std::weak_ptr<Auth_PluginInstaller> weak = weak_from_this();
            mDoors.dependencies->QueueDependencies(
                plugin->GetPluginData(), request.pluginID, [weak, request](const char* error) {
                    if (const auto self = weak.lock())
                        self->QueueAfterDependencies(request, error);
                });
            // Null here means only that the dependencies were queued. Later failures can no longer
            // be returned and reach the caller through onComplete.
            return nullptr;
        }
    }
    const auto downloads = mDoors.downloads.lock();
    if (!downloads)
        return ZovSrv_ErrorKeys::kInvalidObject;
    return downloads->DownloadPlugin(request);
}

// Runs once the dependencies have finished, with a null error on success. It calls the download
// manager directly rather than SavePlugin, so the dependencies are not queued a second time and
// the update check is not repeated. No one reads a return value at this point, so each failure
// goes to the log and to onComplete.
void Auth_PluginInstaller::QueueAfterDependencies(const DownloadPluginProps& request,
                                                  const char* error)
{
    const std::string& id = request.pluginID;
    if (error) {
        REQ_LOG(AuthDownload, Error,
                "SavePlugin - required install dependency of '%s' failed (%s), not queueing the "
                "plugin",
                id.c_str(), error);
        // The item shows the general dependency error, while onComplete below receives the
        // original key of what failed.
        if (const auto plugin = GetPluginOrContent(id))
            plugin->SetError(
                Auth_Error(ZovSrv_ErrorKeys::kAuthDependencyInstallationError, kDependencyFailed));
        if (request.onComplete)
            request.onComplete(error);
        return;
    }
    const auto downloads = mDoors.downloads.lock();
    if (!downloads) {
        REQ_LOG(AuthDownload, Error, "SavePlugin - no download manager, not queueing '%s'",
                id.c_str());
        if (request.onComplete)
            request.onComplete(ZovSrv_ErrorKeys::kInvalidObject);
        return;
    }
    // Only a refusal is reported here. An accepted request carries its onComplete into the
    // download manager, so calling it here as well would report twice.
    if (const char* refused = downloads->DownloadPlugin(request)) {
        REQ_LOG(AuthDownload, Error, "SavePlugin - deferred download of '%s' failed (%s)",
                id.c_str(), refused);
        if (request.onComplete)
            request.onComplete(refused);
    }
}

void Auth_PluginInstaller::SavePlugins(const std::vector<std::string>& ids,
                                       const std::vector<Zov::ESDKType>& formats)
{
    // A refused id does not stop the ones after it. Unlike the requests from PassRequest, these
    // keep the default expandCollection.
    for (const std::string& id : ids) {
        DownloadPluginProps request;
        request.pluginID = id;
        request.sdkTypes = formats;
        // Each request reports through the served objects; nothing to collect.
        static_cast<void>(SavePlugin(request));
    }
}

// Both conditions must hold: the download is available and the state is None or Install. An item
// in any other state is passed over by both batch methods.
bool Auth_PluginInstaller::IsReadyToInstall(const Auth_SrvCloudPluginBase& item)
{
    const Zov::EInstallState state = item.GetPluginState();
    return item.IsDownloadAvailable() &&
           (state == Zov::eInstallState_None || state == Zov::eInstallState_Install);
}

// Shared by the two batch methods, so both turn expandCollection off; members not set here, such
// as resolveInstallDependencies, keep their defaults.
DownloadPluginProps Auth_PluginInstaller::PassRequest(const std::string& id, bool cancelable,
                                                      bool dryRun)
{
    DownloadPluginProps request;
    request.pluginID = id;
    request.expandCollection = false;
    request.cancelable = cancelable;
    request.dryRun = dryRun;
    return request;
}

std::vector<std::string> Auth_PluginInstaller::SaveAllPlugins(const Auth_SaveAllPluginsProps& props)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // The ids are gathered first and saved afterwards, so no iterator into the catalogue map is
    // live while SavePlugin runs.
    std::vector<std::string> selected;
    const auto& catalogue = mDoors.catalogue.GetAllItems();
    const auto& user = mDoors.catalogue.GetUserItems();
    const auto& disk = mDoors.catalogue.GetDiskObjects();
    if (catalogue)
        for (const auto& [id, entry] : *catalogue) {
            // Ignoring a collection master's id also leaves out each item that names it as master.
            // Content is left out too, and these cases are skipped without a log line.
            if (!entry || IsContent(entry) || props.ignore.count(id) != 0 ||
                props.ignore.count(entry->GetCollectionMaster()) != 0)
                continue;
            // The user's own object, when there is one, replaces the catalogue's for the
            // readiness, size and type checks below; the ignore and content checks above used the
            // catalogue entry.
            std::shared_ptr<Auth_SrvCloudPluginBase> item = entry;
            if (auto own = Find(user, id))
                item = std::move(own);
            // The skip lines: "SaveAllPlugins - <what> '<id>'<why>".
            const char* what = "skip";
            // A null reason means the item is selected. The tests run in order and the first that
            // applies gives the logged reason, so an item that is both not ready and empty is
            // logged as not ready.
            const char* why = nullptr;
            const auto installed = Find(disk, id);
            if (!IsReadyToInstall(*item))
                why = " not ready to be installed";
            else if (item->GetDownloadSize() == 0)
                why = " due to 0 bytes size";
            else if (props.update && (!installed || !installed->IsErrorFree())) {
                what = "skip update";
                why = installed ? ", no updates" : ", no disk plugin";
            } else if (!props.update && installed) {
                what = "skip install";
                why = ", has a disk plugin";
            } else if ((!props.typeFilter.empty() && props.typeFilter != item->GetPluginType()) ||
                       (!props.effectTypeFilter.empty() &&
                        props.effectTypeFilter != item->GetEffectType()))
                why = " by type";
            if (why) {
                REQ_LOG(AuthDownload, MoreInfo, "SaveAllPlugins - %s '%s'%s", what, id.c_str(),
                        why);
                continue;
            }
            selected.push_back(id);
        }
    std::vector<std::string> accepted;
    for (const std::string& id : selected) {
        DownloadPluginProps request = PassRequest(id, props.cancelable, props.dryRun);
        request.sdkTypes = props.sdkTypes;
        // A non-null key is a refusal. Accepted ids include those still waiting for dependencies,
        // so the returned list says what was taken on, not what was installed.
        if (SavePlugin(request))
            REQ_LOG(AuthDownload, MoreInfo, "SaveAllPlugins - failed to save '%s'", id.c_str());
        else
            accepted.push_back(id);
    }
    return accepted;
}

std::vector<std::string> Auth_PluginInstaller::SaveAllSubPlugins(const std::string& typeFilter,
                                                                 bool cancelable, bool dryRun)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // A set, because several installed plugins may name the same dependency and it should be
    // requested once.
    std::set<std::string> needed;
    if (const auto& disk = mDoors.catalogue.GetDiskObjects())
        for (const auto& [id, installed] : *disk)
            if (installed && !installed->IsSystemPlugin()) {
                // Only the direct dependencies of installed, non-system plugins are gathered;
                // those of the system plugins themselves are not followed.
                const std::set<std::string>& dependencies = installed->GetDependencies();
                needed.insert(dependencies.begin(), dependencies.end());
            }
    std::vector<std::string> wanted;
    if (const auto& catalogue = mDoors.catalogue.GetAllItems())
        for (const auto& [id, item] : *catalogue)
            if (item && item->IsSystemPlugin() && needed.count(id) != 0 &&
                IsReadyToInstall(*item) &&
                (typeFilter.empty() || typeFilter == item->GetPluginType()))
                wanted.push_back(id);
    std::vector<std::string> accepted;
    for (const std::string& id : wanted) {
        if (SavePlugin(PassRequest(id, cancelable, dryRun)))
            REQ_LOG(AuthDownload, MoreInfo, "SaveAllSubPlugins - failed to save '%s'", id.c_str());
        else
            accepted.push_back(id);
    }
    return accepted;
}

void Auth_PluginInstaller::ResetPluginStates(const std::string& keep)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (const auto& user = mDoors.catalogue.GetUserItems()) {
        // The loop walks a copy, so a change to the user's map while states are being set cannot
        // invalidate the iteration, and the copied pointers keep the items alive.
        const Auth_CloudItemsMap snapshot = *user;
        for (const auto& [id, item] : snapshot)
            if (item && (keep.empty() || item->GetPluginID() != keep))
                item->SetPluginState(Zov::eInstallState_None);
    }
    // The notification follows the resets, so whoever it reaches finds the states already set to
    // None.
    if (const auto downloads = mDoors.downloads.lock())
        downloads->NotifyQueuedPluginsCancelled();
}

void Auth_PluginInstaller::CancelDownload(const std::string& id, std::function<void()> completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (const auto downloads = mDoors.downloads.lock()) {
        // The completion is moved to the download manager, so this branch must return before the
        // code below could touch the emptied function.
        downloads->CancelDownload(id, std::move(completion), true);
        return;
    }
    // Nothing is downloading without the download manager.
    if (completion)
        completion();
}

// ---------------------------------------------------------------- lookups

std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_PluginInstaller::GetPluginOrContent(const std::string& id)
{
    // The general lookup goes first, and content is searched for only when it finds nothing.
    if (auto plugin = mDoors.catalogue.GetPlugin(id))
        return plugin;
    return GetCloudContent(id);
}

std::shared_ptr<Auth_SrvCloudPluginBase> Auth_PluginInstaller::GetUserPlugin(const std::string& id)
{
    // An id that belongs to content gives null here, as in GetCatalogPlugin; GetCloudContent is
    // the counterpart for those.
    auto item = Find(mDoors.catalogue.GetUserItems(), id);
    return item && !IsContent(item) ? item : nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_PluginInstaller::GetCatalogPlugin(const std::string& id)
{
    auto item = Find(mDoors.catalogue.GetAllItems(), id);
    return item && !IsContent(item) ? item : nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_PluginInstaller::GetCloudContent(const std::string& id)
{
    // The user's map is searched before the catalogue. An entry that is not content does not end
    // the search, so the catalogue may still supply one for the same id.
    for (const auto* map : {&mDoors.catalogue.GetUserItems(), &mDoors.catalogue.GetAllItems()})
        if (auto item = Find(*map, id); item && IsContent(item))
            return item;
    return nullptr;
}

std::shared_ptr<Auth_SrvDiskPluginBase>
Auth_PluginInstaller::GetDiskPluginObject(const std::string& id)
{
    const auto installed = Find(mDoors.catalogue.GetDiskObjects(), id);
    if (!installed)
        return nullptr;
    // The plugin type picks the class to cast to. If the object is not of that class, the cast
    // gives null, so null does not prove that nothing is on disk.
    if (Auth_Plugin::IsContentType(installed->GetPluginType()))
        return std::dynamic_pointer_cast<Auth_SrvDiskContent>(installed);
    return std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(installed);
}

std::shared_ptr<Auth_SrvCloudApp> Auth_PluginInstaller::GetUserApp(int64_t id)
{
    return Find(mDoors.catalogue.GetUserApps(), id);
}

std::shared_ptr<Auth_SrvDiskPlugin> Auth_PluginInstaller::CreateDiskPlugin(const std::string& id)
{
    // The new object is only returned; this method does not enter it in the disk map, so
    // GetDiskPluginObject does not find it on this call's account.
    return Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id, mDoors.errors);
}

std::shared_ptr<Auth_SrvDiskContent> Auth_PluginInstaller::CreateDiskContent(const std::string& id)
{
    return Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>(id, mDoors.errors);
}

void Auth_PluginInstaller::SetDownloadAvailable(const std::string& id, bool available)
{
    // An unknown id is ignored without a log line, here and in SetPluginError. If a user's and a
    // catalogue object share the id, only the one the lookup returns is changed.
    if (const auto item = GetPluginOrContent(id))
        item->SetDownloadAvailable(available);
}

void Auth_PluginInstaller::SetPluginError(const std::string& id, const Auth_Error& error)
{
    if (const auto item = GetPluginOrContent(id))
        item->SetError(error);
}
