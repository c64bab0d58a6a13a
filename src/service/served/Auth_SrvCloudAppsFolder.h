#pragma once
// Auth_SrvCloudAppsFolder: a served folder of application objects,
// "/auth/apps/user" (the account's applications) or "/auth/apps/all" (the
// catalogue's). Beyond a cloud folder it keeps a map from catalogue name to
// application, rebuilt by SetApps after each app sync and after sign-out,
// through which it binds the install providers; it watches the install
// folders of the recording application and of the DSP system software and
// asks their objects to refresh their installed state; and it answers the
// version information of one version of one application.
//
// Main context only; owned by a shared pointer.

#include "runtime/files/ZovFlatDirMonitor.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "webapi/Auth_Network.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The names of the two applications folders.
inline constexpr const char* kAuthUserAppsFolderName = "user";
inline constexpr const char* kAuthAllAppsFolderName = "all";

class Auth_SrvCloudAppsFolder : public Auth_SrvCloudFolder {
public:
    using AppsMap = std::map<int64_t, std::shared_ptr<Auth_SrvCloudApp>>;
    // An error key (empty for none) and the version record (may be null).
    using VersionInfoCompletion =
        std::function<void(const std::string& errorKey, ZovJsonDocumentPtr record)>;
    // Fetches one version record of an application from the web API.
    using VersionFetch =
        std::function<void(int64_t appID, int64_t versionID, VersionInfoCompletion done)>;

    // Fetches version records through webApi.
    explicit Auth_SrvCloudAppsFolder(std::string name = kAuthUserAppsFolderName,
                                     Auth_Network webApi = {});
    ~Auth_SrvCloudAppsFolder() override;

    // The name of the application a borrowing application takes its install
    // life cycle from; false (provider empty) for any other name.
    [[nodiscard]] static bool GetInstallProviderName(const std::string& name,
                                                     std::string& provider);

    // Starts the install-folder monitors, except in command-line mode, in
    // either test mode or when the monitor key turns them off.
    void Initialize() override;
    // Rebuilds the name map from the map's objects (ascending id; a later
    // name replaces an earlier one) and resolves the install providers.
    void SetApps(const AppsMap& apps);
    void ResolveInstallProviders();
    // The version record of one version of one application: at once, or
    // with full info after one request that brings the private URLs.
    void GetVersionInfo(int64_t appID, const std::string& version, bool fullInfo,
                        VersionInfoCompletion completion);
    int32_t GetRecentVersionCount() const override;

    // Adds the object as a child and under its name (the service and its
    // tests fill folders this way outside a sync).
    void AddApp(const std::shared_ptr<Auth_SrvCloudApp>& app);
    // Removes every child and empties the name map.
    void Clear();
    std::size_t GetNumApps() const { return mApps.size(); }
    // The application of that catalogue name, or null.
    std::shared_ptr<Auth_SrvCloudApp> FindApp(const std::string& name) const;

    // Tests: the web API request of a full version info, and the gathering
    // time of the monitors (before Initialize).
    static void SetVersionFetchForTesting(VersionFetch fetch);
    void SetMonitorLatency(std::chrono::microseconds latency) { mMonitorLatency = latency; }
    const std::shared_ptr<ZovFlatDirMonitor>& GetRecordingAppMonitor() const
    {
        return mOrlenMonitor;
    }

private:
    void CheckDirAndStartMonitor(const std::shared_ptr<ZovFlatDirMonitor>& monitor,
                                 const std::string& name);
    void DirMonitorCallback(const std::string& name);
    std::shared_ptr<ZovFlatDirMonitor> MakeMonitor(const std::string& name);

    std::map<std::string, std::shared_ptr<Auth_SrvCloudApp>> mApps;
    std::shared_ptr<ZovFlatDirMonitor> mOrlenMonitor;
    std::shared_ptr<ZovFlatDirMonitor> mKelto2Monitor;
    Auth_Network mWebApi;
    std::chrono::microseconds mMonitorLatency = ZovFlatDirMonitor::kLatency;
};
