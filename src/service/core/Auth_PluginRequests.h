#pragma once
// The orchestration room's door for plug-in install requests (its saves,
// Auth_PluginSaves) and the plug-in lookups that sit with them: every accepted install becomes one
// request of the download manager. The room implements it; the composition
// root hands it to the service, whose operations of these names forward to
// it. Main context only.

#include "foundation/ZovEnumNames.h"
#include "service/core/doors/Auth_PluginSaves.h"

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

class Auth_PluginRequests : public Auth_PluginSaves {
public:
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
