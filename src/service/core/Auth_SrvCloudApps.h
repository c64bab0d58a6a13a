#pragma once
// Stand-ins of the served application objects and their folders, with what
// the service core uses of them: an application found by its key and its
// published running version. The served objects replace them.

#include "service/core/Auth_SrvCloudFolder.h"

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

private:
    std::string mKey;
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
