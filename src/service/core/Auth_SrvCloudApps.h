#pragma once
// Stand-ins of the served application objects and their folders, with what
// the service core uses of them: an application found by its key, its
// published running version, its analytics configuration, its install type
// and the refresh of its "update_available". The served objects replace
// them.

#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_SrvCloudFolder.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudApp {
public:
    // The install type of the system software installed with its plug-ins.
    static constexpr int32_t kInstallTypeKelto2WithPlugins = 6;

    explicit Auth_SrvCloudApp(std::string key, int32_t installType = 0)
        : mKey(std::move(key)), mInstallType(installType)
    {
        mAnalytics.SetObject();
    }
    virtual ~Auth_SrvCloudApp() = default;

    int32_t GetInstallType() const { return mInstallType; }
    // Counts the recomputations of "update_available".
    void RefreshUpdateAvailable() { ++mUpdateRefreshes; }
    int GetUpdateRefreshes() const { return mUpdateRefreshes; }
    // Re-reads the installed copy of the application.
    virtual void RefreshInstalledState() {}

    // The application's analytics configuration (an object until set).
    void SetAnalytics(const ZovJsonValue& value)
    {
        mAnalytics.CopyFrom(value, mAnalytics.GetAllocator());
    }
    const ZovJsonDocument& GetAnalytics() const { return mAnalytics; }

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
    int32_t mInstallType = 0;
    int mUpdateRefreshes = 0;
    ZovJsonDocument mAnalytics;
    std::string mRunningVersion;
    std::vector<PatchRequest> mPatches;
};

// The names of the two applications folders, /auth/apps/user and
// /auth/apps/all.
inline constexpr const char* kAuthUserAppsFolderName = "user";
inline constexpr const char* kAuthAllAppsFolderName = "all";

class Auth_SrvCloudAppsFolder : public Auth_SrvCloudFolder {
public:
    explicit Auth_SrvCloudAppsFolder(std::string name = kAuthUserAppsFolderName)
        : Auth_SrvCloudFolder(std::move(name))
    {
    }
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
