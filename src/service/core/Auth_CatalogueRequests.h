#pragma once
// The catalogue sync's door for the rooms below it: the syncs they start.
// The sync room implements it; the core hands on the requests it is given,
// the served tree gives the folders whose "syncing" the counts drive, and
// the commands start the syncs their posts ask for. Main context only.

#include <functional>
#include <memory>
#include <string>

class Auth_SrvCloudFolder;
class Auth_SyncPasses;

class Auth_CatalogueRequests {
public:
    using SyncCompletion = std::function<void()>;

    // A request that meets a running sync of its kind joins it; a forced
    // joiner is served by one more complete run.
    virtual void SyncAppsAndPlugins(const std::string& context, bool force, bool apps,
                                    bool plugins) = 0;
    virtual void SyncAllApps(const std::string& context, SyncCompletion completion, bool force,
                             bool releaseWhenDone) = 0;
    virtual void SyncAllPlugins(const std::string& context, SyncCompletion completion, bool force,
                                bool releaseWhenDone) = 0;
    // One cloud pass of a kind, joining a running one.
    virtual void SyncCloudApps(const std::string& context, SyncCompletion completion,
                               bool force) = 0;
    virtual void SyncCloudPlugins(const std::string& context, SyncCompletion completion,
                                  bool force) = 0;
    virtual void StartMultiSyncAllPlugins(const std::string& context) = 0;
    virtual void ContinueMultiSyncAllPlugins(const std::string& context) = 0;
    // Raises or lowers the counts that hold the kinds' folders "syncing".
    virtual void ChangeSyncCount(bool apps, bool plugins, bool raise) = 0;
    // Adds a made-up plug-in to both cloud folders.
    virtual void AddTestCloudPlugin() = 0;
    // An application's installed or running version changed.
    virtual void InstalledOrRunningAppChanged() = 0;
    // Reads the installed component bundle of that id again (the
    // installed-software pass's scan of one bundle).
    virtual void RescanDiskComponent(const std::string& id) = 0;
    // The four cloud folders whose "syncing" the counts drive.
    virtual void SetSyncFolders(const std::weak_ptr<Auth_SrvCloudFolder>& userPlugins,
                                const std::weak_ptr<Auth_SrvCloudFolder>& allPlugins,
                                const std::weak_ptr<Auth_SrvCloudFolder>& userApps,
                                const std::weak_ptr<Auth_SrvCloudFolder>& allApps) = 0;
    // The passes the orchestration starts (none: passes that do nothing).
    virtual void SetSyncPasses(std::shared_ptr<Auth_SyncPasses> passes) = 0;

protected:
    ~Auth_CatalogueRequests() = default;
};
