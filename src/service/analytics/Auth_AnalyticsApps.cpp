/*
 * Answers the analytics commands' lookups from a running service. Each call locks a weak reference
 * to the service, asks it for the application or plug-in by id, and gives an empty result when the
 * service is gone or the id is not found. Nothing is cached here, so a later call sees whatever
 * the service then holds.
 */
#include "service/analytics/Auth_AnalyticsApps.h"

#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvDiskPlugin.h"

namespace {

class ServiceApps : public Auth_AnalyticsApps {
public:
    explicit ServiceApps(std::weak_ptr<Auth_Service> service) : mService(std::move(service)) {}

    std::shared_ptr<Cloud_Analytics> GetAnalyticsClient(const std::string& appId) override
    {
        const std::shared_ptr<Auth_SrvCloudApp> app = Find(appId);
        return app ? app->GetCloudAnalytics() : nullptr;
    }
    std::shared_ptr<Cloud_Logs> GetCloudLogsClient(const std::string& appId) override
    {
        const std::shared_ptr<Auth_SrvCloudApp> app = Find(appId);
        return app ? app->GetCloudLogs() : nullptr;
    }
    bool IsKnownApp(const std::string& appId) override { return Find(appId) != nullptr; }
    std::optional<DiskPlugin> GetDiskPlugin(const std::string& pluginId) override
    {
        const std::shared_ptr<Auth_Service> service = mService.lock();
        const std::shared_ptr<Auth_SrvDiskPlugin> plugin =
            service ? service->CatalogueQueries().GetDiskPlugin(pluginId) : nullptr;
        if (!plugin)
            return std::nullopt;
        // The strings are held by the returned struct, so the result stays usable after plugin and
        // service are released.
        return DiskPlugin{plugin->GetPluginName(), plugin->GetPluginVersion(),
                          plugin->GetPluginBuildNumber()};
    }

private:
    std::shared_ptr<Auth_SrvCloudApp> Find(const std::string& appId) const
    {
        const std::shared_ptr<Auth_Service> service = mService.lock();
        return service ? service->GetCatalogApp(appId) : nullptr;
    }

    // Weak, so that an object kept by the commands does not prolong the service's life.
    std::weak_ptr<Auth_Service> mService;
};

} // namespace

std::shared_ptr<Auth_AnalyticsApps>
Auth_AnalyticsApps::ForService(std::weak_ptr<Auth_Service> service)
{
    return std::make_shared<ServiceApps>(std::move(service));
}
