#pragma once
// Auth_PluginSaves: the plug-in install requests, one door for both who take
// them: the orchestration's plug-in installer (Auth_PluginRequests) and the
// service, which forwards them to it (Auth_QueueRequests, the download
// commands' door). Main context only.

#include "foundation/ZovEnumNames.h"

#include <set>
#include <string>
#include <vector>

struct DownloadPluginProps;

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

class Auth_PluginSaves {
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

protected:
    ~Auth_PluginSaves() = default;
};
