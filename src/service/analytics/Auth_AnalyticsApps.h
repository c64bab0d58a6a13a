#pragma once
// What the analytics commands need of the served applications and plug-ins:
// an application's analytics and cloud-log clients by its web API id, and
// an installed plug-in (never content) by its id. ForService reads them from
// the service's served applications and installed plug-ins; tests give their
// own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Auth_Service;
class Cloud_Analytics;
class Cloud_Logs;

class Auth_AnalyticsApps {
public:
    struct DiskPlugin {
        std::string mName;
        std::string mVersion;
        int32_t mBuildNumber = 0;
    };

    virtual ~Auth_AnalyticsApps() = default;
    // Empty without a service, an application of that id, or such a client.
    virtual std::shared_ptr<Cloud_Analytics> GetAnalyticsClient(const std::string& appId) = 0;
    virtual std::shared_ptr<Cloud_Logs> GetCloudLogsClient(const std::string& appId) = 0;
    // True when an application of that id is served, with or without clients.
    virtual bool IsKnownApp(const std::string& appId) = 0;
    virtual std::optional<DiskPlugin> GetDiskPlugin(const std::string& pluginId) = 0;

    static std::shared_ptr<Auth_AnalyticsApps> ForService(std::weak_ptr<Auth_Service> service);
};
