// The service's making, at the top of its rooms: the constructor opens every
// room's doors, the catalogue sync's among them (the syncs, the served maps
// and the installed-copy queries), and hangs the catalogue sync's part of the
// sign-out on the core's account events.

#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/sync/AuthServiceSyncState.h"

namespace {

class CatalogueDoors final : public Auth_CatalogueRequests, public Auth_CatalogueQueries {
public:
    explicit CatalogueDoors(Auth_Service& service) : mService(service) {}

    void SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                            bool plugins) override
    {
        mService.SyncAppsAndPlugins(context, force, apps, plugins);
    }
    void SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                     bool releaseWhenDone) override
    {
        mService.SyncAllApps(context, std::move(completion), force, releaseWhenDone);
    }
    void SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                        bool releaseWhenDone) override
    {
        mService.SyncAllPlugins(context, std::move(completion), force, releaseWhenDone);
    }
    void StartMultiSyncAllPlugins(const std::string& context) override
    {
        mService.StartMultiSyncAllPlugins(context);
    }
    void InstalledOrRunningAppChanged() override { mService.InstalledOrRunningAppChanged(); }
    void SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                        const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                        const std::weak_ptr<Auth_SrvCloudFolder>& allApps) override
    {
        mService.SetSyncFolders(userPlugins, allPlugins, userApps, allApps);
    }

    std::shared_ptr<Auth_SrvDiskPlugin> GetDiskPlugin(const std::string& id) override
    {
        return mService.GetDiskPlugin(id);
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) override
    {
        return mService.GetPlugin(id);
    }
    void IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                 int32_t cloudBuild, const std::string& cloudPlatform,
                                 bool& flag) override
    {
        mService.IsPluginUpdateAvailable(id, cloudVersion, cloudBuild, cloudPlatform, flag);
    }
    void IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                  int32_t cloudBuild, bool& flag) override
    {
        mService.IsContentUpdateAvailable(id, cloudVersion, cloudBuild, flag);
    }
    const std::shared_ptr<Auth_CloudItemsMap>& GetUserItems() override
    {
        return mService.GetUserItems();
    }
    const std::shared_ptr<Auth_CloudItemsMap>& GetAllItems() override
    {
        return mService.GetAllItems();
    }
    const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() override
    {
        return mService.GetUserApps();
    }
    const std::shared_ptr<Auth_CloudAppsMap>& GetAllApps() override
    {
        return mService.GetAllApps();
    }
    const std::shared_ptr<Auth_DiskObjectsMap>& GetDiskObjects() override
    {
        return mService.GetDiskObjects();
    }

private:
    Auth_Service& mService;
};

// The catalogue sync empties its maps on a sign-out and shows the
// applications folders what is left: the catalogue's applications, without
// the account's data.
class SyncAccountListener final : public Auth_AccountListener {
public:
    explicit SyncAccountListener(Auth_Service& service) : mService(service) {}

    void AccountSignedOut() override
    {
        Auth_CatalogueQueries& catalogue = mService.CatalogueQueries();
        catalogue.GetUserItems()->clear();
        const ZovJsonDocument null;
        for (const auto& [id, app] : *catalogue.GetUserApps()) {
            if (app)
                app->SetAnalytics(null);
        }
        catalogue.GetUserApps()->clear();
        const Auth_ServedFolders& folders = mService.ServedFolders();
        if (const auto apps = folders.GetCloudAppsFolder())
            apps->Clear();
        for (const auto& [id, app] : *catalogue.GetAllApps()) {
            if (app)
                app->SetAnalytics(null);
        }
        if (const auto apps = folders.GetCatalogAppsFolder())
            apps->SetApps(*catalogue.GetAllApps());
        if (const auto apps = folders.GetCloudAppsFolder())
            apps->SetApps(*catalogue.GetUserApps());
    }

private:
    Auth_Service& mService;
};

} // namespace

Auth_Service::Auth_Service(const Auth_ServiceContext& context) : mContext(context)
{
    // The download manager is made with the service.
    Core();
    OpenServedDoors();
    OpenCatalogueDoors();
    OpenDownloadDoors();
    mSyncAccountListener = std::make_shared<SyncAccountListener>(*this);
    AddAccountListener(*mSyncAccountListener);
}

void Auth_Service::OpenCatalogueDoors()
{
    const auto doors = std::make_shared<CatalogueDoors>(*this);
    mCatalogueRequests = doors;
    mCatalogueQueries = doors;
}
