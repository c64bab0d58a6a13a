/*
 * Passes the command-line controller's calls on to two process-wide services, one for the account
 * and one for the catalogue, installs and removals. Each call that needs a service looks it up
 * afresh and keeps nothing afterwards, so a service that starts or goes away between calls is
 * noticed at once. Without the service, queries answer null, empty or zero, and requests that
 * return an error key return kUnknown. Some callback requests are dropped without a word in that
 * case, so a caller that waits for a completion has to check for the service first.
 */
#include "app/AuthApp_CliServices.h"

#include "cloud/Cloud_Service.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"

namespace {

class LiveServices : public AuthApp_CliServices {
public:
    bool HasAccount() const override { return Cloud_Service::Instance() != nullptr; }
    // Without the account service the call does nothing and done is destroyed without being run,
    // as in RequestUserInfo. A caller that blocks until done arrives must ask HasAccount first.
    void SignIn(const std::string& userName, const std::string& password, StatusFn done) override
    {
        if (const auto account = Cloud_Service::Instance())
            account->SignIn(userName, password, false, std::move(done));
    }
    void RequestUserInfo(StatusFn done) override
    {
        if (const auto account = Cloud_Service::Instance())
            account->RequestUserInfo(std::move(done));
    }
    std::string GetUserRoleName() const override
    {
        const auto account = Cloud_Service::Instance();
        return account ? account->GetUserRoleName() : std::string();
    }
    int32_t GetUserRoleId() const override
    {
        const auto account = Cloud_Service::Instance();
        // Without the account service the answer is 0, so a 0 alone does not show that a role was
        // read; HasAccount tells the two apart.
        return account ? account->GetUserRoleId() : 0;
    }

    bool HasService() const override { return Auth_Service::Instance() != nullptr; }
    void SetCliSyncFilter(const Auth_Service::CliSyncFilter& filter) override
    {
        // The filter is not remembered here: set while there is no service, it is lost and has to
        // be set again once the service is up.
        if (const auto service = Auth_Service::Instance())
            service->SetCliSyncFilter(filter);
    }
    void SyncDiskPlugins(const std::string& context) override
    {
        if (const auto service = Auth_Service::Instance())
            service->SyncDiskPlugins(context);
    }
    // The done callback is moved only when a service takes it. Without one it never runs, here and
    // in SyncAllPlugins, unlike DownloadAndInstallApp and RemovePlugin, which answer the caller
    // themselves.
    void SyncAllApps(const std::string& context, DoneFn done, bool force,
                     bool releaseWhenDone) override
    {
        if (const auto service = Auth_Service::Instance())
            service->SyncAllApps(context, std::move(done), force, releaseWhenDone);
    }
    void SyncAllPlugins(const std::string& context, DoneFn done, bool force,
                        bool releaseWhenDone) override
    {
        if (const auto service = Auth_Service::Instance())
            service->SyncAllPlugins(context, std::move(done), force, releaseWhenDone);
    }
    std::shared_ptr<const Auth_CloudAppsMap> GetCloudApps() override
    {
        const auto service = Auth_Service::Instance();
        return service ? service->GetAllApps() : nullptr;
    }
    std::shared_ptr<const Auth_CloudItemsMap> GetCatalogueItems() override
    {
        const auto service = Auth_Service::Instance();
        return service ? service->GetAllItems() : nullptr;
    }

    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        const auto service = Auth_Service::Instance();
        return service ? service->GetPluginOrContent(id) : nullptr;
    }
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        const auto service = Auth_Service::Instance();
        // The missing service has to give a key rather than null, because null tells the caller
        // that the request was accepted.
        return service ? service->SavePlugin(request) : ZovErrorKeys::kUnknown;
    }
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override
    {
        // The completion is moved only in the branch that hands it over, so the other branch still
        // holds a callable one. That branch runs it on the calling thread before this method
        // returns.
        if (const auto service = Auth_Service::Instance())
            service->DownloadAndInstallApp(request, std::move(completion));
        else
            completion(ZovErrorKeys::kUnknown, nullptr);
    }
    bool HasDownloadMgr() const override
    {
        const auto service = Auth_Service::Instance();
        // Both tests are needed: a service can be present while its GetDownloadMgr gives null.
        return service && service->GetDownloadMgr() != nullptr;
    }
    // Takes over an item that is already queued instead of queuing another. The callbacks it had
    // are overwritten, so whoever set them hears no more through them. On false the two new
    // callbacks are dropped without being run, and the caller has to start its own request.
    bool FollowQueuedPlugin(const std::string& id, ProgressFn progress, ErrorFn completion) override
    {
        const auto service = Auth_Service::Instance();
        Auth_DownloadMgr* manager = service ? service->GetDownloadMgr() : nullptr;
        const Auth_PluginPtr item = manager ? manager->FindQueuedPlugin(id) : nullptr;
        if (!item)
            return false;
        item->mOnProgress = std::move(progress);
        item->mOnComplete = std::move(completion);
        return true;
    }
    const char* InstallPluginFromArchive(const std::string& folder, ErrorFn done) override
    {
        const auto service = Auth_Service::Instance();
        Auth_DownloadMgr* manager = service ? service->GetDownloadMgr() : nullptr;
        // The key is the only answer when there is no service or no manager: done is then neither
        // moved nor run. InstallAppFromArchive follows the same rule for both of its callbacks.
        return manager ? manager->InstallPluginFromArchive(folder, std::move(done))
                       : ZovErrorKeys::kUnknown;
    }
    const char* InstallAppFromArchive(const std::string& folder, ErrorFn done,
                                      ProgressFn progress) override
    {
        const auto service = Auth_Service::Instance();
        Auth_DownloadMgr* manager = service ? service->GetDownloadMgr() : nullptr;
        return manager
                   ? manager->InstallAppFromArchive(folder, std::move(done), std::move(progress))
                   : ZovErrorKeys::kUnknown;
    }
    std::shared_ptr<const Auth_DiskObjectsMap> GetInstalledPlugins() override
    {
        const auto service = Auth_Service::Instance();
        return service ? service->GetDiskObjects() : nullptr;
    }
    void RemovePlugin(const std::string& id, bool expandCollection,
                      std::function<void(bool removed)> done) override
    {
        // Without a service, done(false) runs before RemovePlugin returns, so a caller must not
        // hold a lock here that its callback also takes.
        if (const auto service = Auth_Service::Instance())
            service->RemovePlugin(id, expandCollection, std::move(done));
        else
            done(false);
    }
    // Needs neither service. Keep SetName as the last step: it is the call that looks for the
    // installed copy, and the description should be in place by then.
    std::shared_ptr<Auth_SrvCloudApp> MakeInstalledApp(const std::string& name,
                                                       const std::string& description) override
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(0, 0);
        app->SetDescription(description);
        app->SetName(name);
        return app;
    }

    std::string GetLogFilePath() const override { return ZovLog::GetLogFilePath(); }
};

} // namespace

std::unique_ptr<AuthApp_CliServices> AuthApp_CliServices::MakeLive()
{
    // The object holds no data of its own, so several of them behave alike and one may be made or
    // dropped at any time.
    return std::make_unique<LiveServices>();
}
