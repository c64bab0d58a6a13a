#pragma once
// Stand-ins of the served application objects and their folders, with what
// the service core uses of them: an application found by its key and its
// published running version. The served objects replace them.

#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudApp {
public:
    explicit Auth_SrvCloudApp(std::string key) : mKey(std::move(key)) {}
    virtual ~Auth_SrvCloudApp() = default;

    const std::string& GetKey() const { return mKey; }
    // Empty while the application does not run.
    const std::string& GetRunningVersion() const { return mRunningVersion; }
    void SetRunningVersion(const std::string& version) { mRunningVersion = version; }

    // Patches the account's "product-analytics" member; the completion gets
    // an error key or null. The stand-in keeps the requests for the caller
    // (a test) to answer.
    using PatchFn = std::function<void(const char* errorKey)>;
    struct PatchRequest {
        bool mEnabled;
        PatchFn mCompletion;
    };
    virtual void SetProductAnalyticsEnabled(bool enabled, PatchFn completion)
    {
        mPatches.push_back({enabled, std::move(completion)});
    }
    std::vector<PatchRequest>& GetPatchRequests() { return mPatches; }

    // The application's analytics and cloud-log clients, made from its
    // analytics and logging records; empty when the records give none.
    const std::shared_ptr<Cloud_Analytics>& GetCloudAnalytics() const { return mCloudAnalytics; }
    const std::shared_ptr<Cloud_Logs>& GetCloudLogs() const { return mCloudLogs; }
    void SetCloudAnalytics(std::shared_ptr<Cloud_Analytics> client)
    {
        mCloudAnalytics = std::move(client);
    }
    void SetCloudLogs(std::shared_ptr<Cloud_Logs> client) { mCloudLogs = std::move(client); }

private:
    std::shared_ptr<Cloud_Analytics> mCloudAnalytics;
    std::shared_ptr<Cloud_Logs> mCloudLogs;
    std::string mKey;
    std::string mRunningVersion;
    std::vector<PatchRequest> mPatches;
};

class Auth_SrvCloudAppsFolder {
public:
    virtual ~Auth_SrvCloudAppsFolder() = default;
    void AddApp(const std::shared_ptr<Auth_SrvCloudApp>& app) { mApps[app->GetKey()] = app; }
    void Clear() { mApps.clear(); }
    std::size_t GetNumApps() const { return mApps.size(); }
    std::shared_ptr<Auth_SrvCloudApp> FindApp(const std::string& key) const
    {
        const auto found = mApps.find(key);
        return found == mApps.end() ? nullptr : found->second;
    }

private:
    std::map<std::string, std::shared_ptr<Auth_SrvCloudApp>> mApps;
};
