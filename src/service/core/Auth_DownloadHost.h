#pragma once
// What the download manager asks of the service around it: the catalogue's
// served objects, the volumes folder, reachability and its reconnect
// tracker, the installed-software pass and user notifications. The service
// hands one to the manager when it opens the downloads room; tests give a
// fake. Main context only, unless an operation says otherwise.

#include "runtime/system/ZovConnectionUtils.h"

#include <functional>
#include <memory>
#include <string>

class Auth_SrvCloudPluginBase;
class Auth_SrvPluginBase;
class Auth_SrvVolumeFolder;

class Auth_DownloadHost {
public:
    // The served cloud objects of an id: the user's item, the catalogue's
    // item, and the user's else the catalogue's (content included).
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) = 0;
    // The installed plug-in or content object of an id; none when absent.
    virtual std::shared_ptr<Auth_SrvPluginBase> GetDiskPluginObject(const std::string& id) = 0;
    // Every served cloud object of both cloud folders, for collection
    // lookups (a snapshot: the caller may change the folders meanwhile).
    virtual void ForEachCloudItem(
        const std::function<void(const std::string& key,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>& item)>& visit) = 0;
    virtual std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const = 0;

    // Whether the internet is reachable now (any thread).
    [[nodiscard]] virtual bool IsInternetReachable() const = 0;
    // A reconnect tracker of the maker's web host that calls back with each
    // reachability report (on the main context), not yet started.
    virtual std::shared_ptr<ZovConnectionUtils::IReachability>
    MakeReconnectTracker(std::function<void(bool reachable)> callback) = 0;
    // The service's one reconnect tracker: a new one shuts the earlier down;
    // the stop is posted to the main context.
    virtual void
    SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker) = 0;
    virtual std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const = 0;
    virtual void stopReachabilityTracking() = 0;

    virtual void SyncDiskPlugins(const std::string& context) = 0;
    virtual void ShowUserNotification(const std::string& title, const std::string& text) = 0;

protected:
    ~Auth_DownloadHost() = default;
};
