/*
 * Null object for the plug-in request interface: it keeps no state, so a setter call never changes
 * what a later lookup returns. Code that dereferences a lookup's result needs a double overriding
 * that lookup.
 */
#pragma once
// The plug-in install requests' door with every operation a no-op: requests
// queue nothing and answer success, lookups find nothing. Doubles derive
// from it and override what they record or answer.

#include "service/core/Auth_PluginRequests.h"

namespace zovtest {

class PluginRequestsStub : public Auth_PluginRequests {
public:
    virtual ~PluginRequestsStub() = default;

    // Null here is the success answer, unlike in the lookups below, where it means nothing was
    // found. An override that returns text must point at storage that outlives the call.
    const char* SavePlugin(const DownloadPluginProps&) override { return nullptr; }
    void SavePlugins(const std::vector<std::string>&, const std::vector<Zov::ESDKType>&) override {}
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps&) override { return {}; }
    std::vector<std::string> SaveAllSubPlugins(const std::string&, bool, bool) override
    {
        return {};
    }
    void ResetPluginStates(const std::string&) override {}
    void CancelDownload(const std::string&, std::function<void()> completion) override
    {
        // The completion runs before CancelDownload returns, so a caller waiting for it does not
        // hang, but must not hold a lock the completion takes. An empty function is skipped, as
        // calling one throws.
        if (completion)
            completion();
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t) override { return nullptr; }
    // Creates nothing, in memory or on disk, and hands back an empty pointer.
    std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string&) override
    {
        return nullptr;
    }
    void SetDownloadAvailable(const std::string&, bool) override {}
    void SetPluginError(const std::string&, const Auth_Error&) override {}
};

} // namespace zovtest
