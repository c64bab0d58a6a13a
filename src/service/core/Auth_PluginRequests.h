#pragma once
// The orchestration room's door for plug-in install requests and the
// plug-in lookups that sit with them: every accepted install becomes one
// request of the download manager. The room implements it; the composition
// root hands it to the service, whose operations of these names forward to
// it. Main context only.

#include "foundation/ZovEnumNames.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Auth_Error;
struct DownloadPluginProps;
class Auth_SrvCloudApp;
class Auth_SrvCloudPluginBase;
class Auth_SrvDiskContent;
class Auth_SrvDiskPlugin;
class Auth_SrvDiskPluginBase;

// What SaveAllPlugins installs or updates (Auth_Service::SaveAllPluginsProps).
struct Auth_SaveAllPluginsProps {
    // True: update installed plug-ins; false: install those not installed.
    bool update = false;
    bool cancelable = true;
    // When not empty, only plug-ins of that plugin_type.
    std::string typeFilter;
    // When not empty, only plug-ins of that plugin_effect_type.
    std::string effectTypeFilter;
    // Plug-in and collection ids to leave alone.
    std::set<std::string> ignore;
    bool dryRun = false;
    std::vector<Zov::ESDKType> sdkTypes;
};

class Auth_PluginRequests {
public:
    // Null when accepted (queued, or deferred behind its dependencies), else
    // an error key.
    [[nodiscard]] virtual const char* SavePlugin(const DownloadPluginProps& request) = 0;
    virtual void SavePlugins(const std::vector<std::string>& ids,
                             const std::vector<Zov::ESDKType>& formats) = 0;
    // The ids whose requests were accepted, in catalogue order.
    virtual std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps& props) = 0;
    // The hidden system plug-ins that installed plug-ins depend on.
    virtual std::vector<std::string> SaveAllSubPlugins(const std::string& typeFilter,
                                                       bool cancelable, bool dryRun) = 0;
    // The user's plug-ins other than keep (all for an empty one) go idle,
    // then the queued plug-ins hear they were cancelled.
    virtual void ResetPluginStates(const std::string& keep) = 0;
    // Cancels the plug-in's (or a collection's members') download; the
    // completion (may be empty) runs once, on the main context.
    virtual void CancelDownload(const std::string& id, std::function<void()> completion) = 0;

    // ---- lookups over the catalogue's maps (content types skipped by the
    // plug-in lookups, taken only by the content one)
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string& id) = 0;
    // The installed plug-in, or the installed content item for a content type.
    virtual std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) = 0;
    // The user's application of exactly that numeric id.
    virtual std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t id) = 0;
    // New installed-item objects for the disk scan, which fills and keeps them.
    virtual std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string& id) = 0;
    virtual void SetDownloadAvailable(const std::string& id, bool available) = 0;
    virtual void SetPluginError(const std::string& id, const Auth_Error& error) = 0;

protected:
    ~Auth_PluginRequests() = default;
};
