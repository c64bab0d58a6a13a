// The service's rooms above the core, as the composition root opens them.
// The download manager's host is the rooms' answers over the service: the
// catalogue's served objects through the catalogue sync's door, the volumes
// folder through the served tree's, reachability, the peer clients and the
// installed-software pass through the core, the steps of the rooms above the
// downloads through the download peers the composition root handed in.

#include "app/AuthApp_ServiceRooms.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/system/ZovUserNotification.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_DownloadPeers.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Service.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/install/Auth_StagedPlacement.h"
#include "service/served/Auth_ServedTree.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_VersionRules.h"
#include "service/sync/Auth_CatalogueSync.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {
// Answers the download manager's questions by passing each one to the service as it stands at that
// moment. It keeps nothing but the service reference, so a map, client or set of peers that is
// replaced later is picked up by the next call. Where a peer can be absent, the method gives a
// neutral answer or completes with a failure value, so the manager needs no null tests of its own.
class ServiceDownloadHost final : public Auth_DownloadHost {
public:
    // Only a reference is kept, so the service has to outlive this host.
    explicit ServiceDownloadHost(Auth_Service& service) : mService(service) {}

    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) override
    {
        return Find(mService.CatalogueQueries().GetUserItems(), id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override
    {
        return Find(mService.CatalogueQueries().GetAllItems(), id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        // The user's own item wins; the catalogue is asked only when the user's map has no entry
        // for the id.
        auto found = GetUserPlugin(id);
        return found ? found : GetCatalogPlugin(id);
    }
    std::shared_ptr<Auth_SrvPluginBase> GetDiskPluginObject(const std::string& id) override
    {
        const auto& objects = mService.CatalogueQueries().GetDiskObjects();
        // The map itself may be null, which gives the same answer as an unknown id.
        if (!objects)
            return nullptr;
        const auto found = objects->find(id);
        return found == objects->end() ? nullptr : found->second;
    }
    void ForEachCloudItem(
        const std::function<void(const std::string&,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>&)>& visit) override
    {
        // Goes through the catalogue first and the user's items second. An id present in both maps
        // is visited twice, so visit has to cope with repeats.
        for (const auto* map : {&mService.CatalogueQueries().GetAllItems(),
                                &mService.CatalogueQueries().GetUserItems()})
            if (*map) {
                // Walks a copy because visit is free to call back into code that changes or
                // replaces the map, which would break the iteration. The copy shares the items and
                // keeps them alive until the walk ends.
                const Auth_CloudItemsMap snapshot = **map;
                for (const auto& [key, item] : snapshot)
                    visit(key, item);
            }
    }
    std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const override
    {
        return mService.ServedFolders().GetVolumesFolder();
    }
    void ForEachCatalogItem(
        const std::function<void(const std::string&,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>&)>& visit) override
    {
        if (const auto& map = mService.CatalogueQueries().GetAllItems()) {
            // Copied for the same reason as in ForEachCloudItem.
            const Auth_CloudItemsMap snapshot = *map;
            for (const auto& [key, item] : snapshot)
                visit(key, item);
        }
    }
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        return mService.SavePlugin(request);
    }
    bool IsInternetReachable() const override
    {
        const auto reachability = mService.GetConnectionUtils();
        // Without a reachability object the answer is "not reachable".
        return reachability && reachability->IsInternetReachable();
    }
    std::shared_ptr<ZovConnectionUtils::IReachability>
    MakeReconnectTracker(std::function<void(bool)> callback) override
    {
        // Only builds the tracker for the API host; handing it to the service is a separate call
        // to SetReachabilityTracker. The callback is moved into the lambda because it is used
        // after this method has returned, and it receives just the reachable flag of the state.
        return std::make_shared<ZovConnectionUtils::NetworkReachability>(
            Ntwk_HTTPUtils::GetAPI2Host(),
            [callback =
                 std::move(callback)](const ZovConnectionUtils::IReachability::State& state) {
                callback(state.mReachable);
            });
    }
    void SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker) override
    {
        mService.SetReachabilityTracker(std::move(tracker));
    }
    std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const override
    {
        return mService.GetReachabilityTracker();
    }
    void stopReachabilityTracking() override { mService.stopReachabilityTracking(); }
    std::shared_ptr<HelperToolClientBase> GetHelperTool() const override
    {
        return mService.GetHelperTool();
    }
    void SyncDiskPlugins(const std::string& context) override { mService.SyncDiskPlugins(context); }
    // The leading :: in the body is needed: without it the name would find this two-argument
    // member and not the free function.
    void ShowUserNotification(const std::string& title, const std::string& text) override
    {
        ::ShowUserNotification(title, text, {});
    }

    bool AskDeviceClientInUse(const std::vector<std::string>& ids,
                              const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
                              InUseCompletion completion) override
    {
        const auto client = mService.GetDeviceClient();
        // False tells the caller that completion was not used and no answer will come through it.
        // True means only that the question was passed on, not that a plug-in is in use.
        if (!client)
            return false;
        client->GetPluginReloadAvailability(ids, plugin, std::move(completion));
        return true;
    }
    std::vector<std::string>
    GetVstPluginIDs(const std::shared_ptr<Auth_SrvCloudPlugin>& plugin) override
    {
        const auto peers = mService.GetDownloadPeers();
        // Without peers the list is empty, which looks the same as a plug-in that has no such ids.
        return peers ? peers->GetVstPluginIDs(plugin) : std::vector<std::string>();
    }
    // Without peers the completion runs at once, inside this call, with no value. That keeps
    // "nobody could be asked" apart from a real answer, and the caller must be ready for a
    // completion that arrives before this method returns.
    void AskMixerInUse(const std::vector<std::string>& names, InUseCompletion completion) override
    {
        if (const auto peers = mService.GetDownloadPeers())
            peers->AskMixerInUse(names, std::move(completion));
        else
            completion(std::nullopt);
    }
    ZovJsonDocumentPtr ReadContentManifest(const std::string& id) override
    {
        auto document = std::make_shared<ZovJsonDocument>();
        // A file that cannot be read or parsed gives null, so a half-filled document never reaches
        // the caller.
        if (!ZovVar::FromFile(*document, Auth_FileIO::GetContentManifestPath(id)))
            return nullptr;
        return document;
    }
    void WriteContentManifest(const std::string& id, const ZovJsonDocumentPtr& manifest,
                              std::function<void(const char*)> completion) override
    {
        // With no peers to do the writing, the caller is told at once through the same completion,
        // with the file error key, and is not left waiting.
        if (const auto peers = mService.GetDownloadPeers())
            peers->WriteContentManifest(id, manifest, std::move(completion));
        else
            completion(ZovSrv_ErrorKeys::kAuthFileIoError);
    }
    void SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths,
                           const std::string& defaultType) override
    {
        mService.SendRescanPlugins(ids, paths, defaultType);
    }
    void SendPluginDownloadEvent(const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin,
                                 bool start) override
    {
        // Purely a notice: without peers it is dropped, and the caller gets no result either way.
        if (const auto peers = mService.GetDownloadPeers())
            peers->SendPluginDownloadEvent(plugin, start);
    }
    void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion) override
    {
        // Two nulls stand for "no peers"; the completion still runs, so a caller that waits for it
        // can go on.
        if (const auto peers = mService.GetDownloadPeers())
            peers->UninstallFormats(id, formats, std::move(completion));
        else
            completion(nullptr, nullptr);
    }

    bool IsCloudNewer(const std::string& installedVersion, int32_t installedBuild,
                      const std::vector<std::string>& installedArchitectures,
                      const std::string& cloudVersion, int32_t cloudBuild,
                      const std::string& cloudPlatform) override
    {
        return Auth_VersionRules::IsCloudNewer(installedVersion, installedBuild,
                                               installedArchitectures, cloudVersion, cloudBuild,
                                               cloudPlatform);
    }
    void SetDownloadAvailable(const std::string& id, bool available) override
    {
        mService.SetDownloadAvailable(id, available);
    }
    void RescanDiskComponent(const std::string& id) override { mService.RescanDiskComponent(id); }

private:
    // Treats a null map like one without the id, so both plug-in lookups above can pass their map
    // on untested.
    static std::shared_ptr<Auth_SrvCloudPluginBase>
    Find(const std::shared_ptr<Auth_CloudItemsMap>& map, const std::string& id)
    {
        if (!map)
            return nullptr;
        const auto found = map->find(id);
        return found == map->end() ? nullptr : found->second;
    }

    Auth_Service& mService;
};

// The host lives as long as the manager that holds it.
struct OpenedDownloads {
    // Ties the host and the manager into one object, since the manager is built on this very host
    // and calls it later.
    explicit OpenedDownloads(Auth_Service& service)
        : host(service), manager(std::make_shared<Auth_DownloadMgr>(service.GetContext(), host))
    {
    }
    // Must stay declared before the manager: members are built in this order and destroyed in
    // reverse, so the host exists before the manager is made and is still there while the manager
    // goes.
    ServiceDownloadHost host;
    std::shared_ptr<Auth_DownloadMgr> manager;
};
} // namespace

// Nothing is opened here; the returned functions do the work when they are called. They capture
// nothing and take the service as an argument. The catalogue step also needs the served folders,
// so the served step has to run first.
Auth_ServiceRooms AuthApp_ServiceRooms::Standard()
{
    Auth_ServiceRooms rooms;
    rooms.served = [](Auth_Service& service) {
        const std::shared_ptr<Auth_ServedTree> tree = Auth_ServedTree::Open(service);
        // Both members share ownership of the same tree, seen through two interfaces.
        return Auth_ServiceRooms::Served{.folders = tree, .errors = tree};
    };
    rooms.catalogue = [](Auth_Service& service, Auth_ServedFolders& folders) {
        const auto sync = std::make_shared<Auth_CatalogueSync>(service, folders);
        // One sync object fills all four roles. The account listener is a raw pointer and owns
        // nothing, so it is good only while one of the three shared pointers is still held.
        return Auth_ServiceRooms::Catalogue{
            .room = sync, .requests = sync, .queries = sync, .accountListener = sync.get()};
    };
    // The outcome of the recovery is dropped on purpose, as the cast shows: the downloads open
    // whether or not it succeeded.
    rooms.downloads = [](Auth_Service& service) -> std::shared_ptr<Auth_Downloads> {
        // Installs a kill interrupted are finished or undone before any scan
        // reads the plug-in folders.
        static_cast<void>(
            Auth_StagedPlacement::Recover(Auth_StagedPlacement::DefaultJournalFolder()));
        const auto opened = std::make_shared<OpenedDownloads>(service);
        // The aliasing constructor points at the manager but counts references on the whole
        // OpenedDownloads. Returning opened->manager alone would destroy the host at the end of
        // this function while the manager still relied on it.
        return std::shared_ptr<Auth_Downloads>(opened, opened->manager.get());
    };
    return rooms;
}
