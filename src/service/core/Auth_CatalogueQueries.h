#pragma once
// The catalogue sync's read-only door: the served maps it fills and the
// installed-copy lookups. The sync room implements it; the served tree, the
// plug-in error hand-on and the commands read through it. Main context only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class Auth_SrvCloudApp;
class Auth_SrvCloudPluginBase;
class Auth_SrvDiskPlugin;
class Auth_SrvPluginBase;
class Auth_SyncPasses;

// The served cloud items of one cloud folder by plug-in id, and the served
// installed plug-ins and content packages by id.
using Auth_CloudItemsMap = std::map<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>>;
using Auth_DiskObjectsMap = std::map<std::string, std::shared_ptr<Auth_SrvPluginBase>>;
// The served applications of the user and of the catalogue by application id.
using Auth_CloudAppsMap = std::map<int64_t, std::shared_ptr<Auth_SrvCloudApp>>;

class Auth_CatalogueQueries {
public:
    // The installed plug-in of that id; none for content.
    virtual std::shared_ptr<Auth_SrvDiskPlugin> GetDiskPlugin(const std::string& id) = 0;
    // The cloud plug-in of that id: the user's, unless it is content or a
    // system plug-in, else the catalogue's unless it is content; else none.
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) = 0;
    // Set flag from the installed copy; unchanged when there is none.
    virtual void IsPluginUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                         int32_t cloudBuild, const std::string& cloudPlatform,
                                         bool& flag) = 0;
    virtual void IsContentUpdateAvailable(const std::string& id, const std::string& cloudVersion,
                                          int32_t cloudBuild, bool& flag) = 0;
    // The served maps: the user and the all cloud folder's items, the
    // applications, and the installed items.
    virtual const std::shared_ptr<Auth_CloudItemsMap>& GetUserItems() = 0;
    virtual const std::shared_ptr<Auth_CloudItemsMap>& GetAllItems() = 0;
    virtual const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() = 0;
    virtual const std::shared_ptr<Auth_CloudAppsMap>& GetAllApps() = 0;
    virtual const std::shared_ptr<Auth_DiskObjectsMap>& GetDiskObjects() = 0;
    // The desktop app must be updated first: plug-in syncs are refused.
    [[nodiscard]] virtual bool IsAggressiveUpdateNeeded() = 0;
    virtual Auth_SyncPasses& GetSyncPasses() = 0;
    // The syncs holding a kind's folders "syncing", the passes a multi-pass
    // plug-in sync has left, and whether an application change waits for
    // the installed pass.
    [[nodiscard]] virtual int32_t GetSyncCount(bool apps) = 0;
    [[nodiscard]] virtual uint32_t GetMultiSyncPendingCount() = 0;
    [[nodiscard]] virtual bool IsDiskPassWanted() = 0;

protected:
    ~Auth_CatalogueQueries() = default;
};
