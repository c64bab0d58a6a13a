#include "app/AuthApp_CliServices.h"

#include "cloud/Cloud_Service.h"
#include "foundation/log/ZovLog.h"

namespace {

class LiveServices : public AuthApp_CliServices {
public:
    bool HasAccount() const override { return Cloud_Service::Instance() != nullptr; }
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
        return account ? account->GetUserRoleId() : 0;
    }

    bool HasService() const override { return Auth_Service::Instance() != nullptr; }
    void SetCliSyncFilter(const Auth_Service::CliSyncFilter& filter) override
    {
        if (const auto service = Auth_Service::Instance())
            service->SetCliSyncFilter(filter);
    }
    void SyncDiskPlugins(const std::string& context) override
    {
        if (const auto service = Auth_Service::Instance())
            service->SyncDiskPlugins(context);
    }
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

    std::string GetLogFilePath() const override { return ZovLog::GetLogFilePath(); }
};

} // namespace

std::unique_ptr<AuthApp_CliServices> AuthApp_CliServices::MakeLive()
{
    return std::make_unique<LiveServices>();
}
