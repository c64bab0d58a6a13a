#pragma once
// What the command-line controller asks of the account and the service: the
// sign-in and the user record of the cloud account service, the catalogue
// sync and its maps of the service, the install and removal requests of the
// service and its download manager, and the run's log file. MakeLive gives
// the process's own (Cloud_Service and Auth_Service, looked up on each
// use); tests hand in a recording one. Completions may arrive on any thread.

#include "service/core/Auth_AppRequests.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadPluginProps.h"
#include "tree/ZovSrv_Completion.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AuthApp_CliServices {
public:
    using StatusFn = std::function<void(int32_t status, const std::string& message)>;
    using DoneFn = std::function<void()>;

    virtual ~AuthApp_CliServices() = default;

    // ---- the cloud account
    [[nodiscard]] virtual bool HasAccount() const = 0;
    // The password may be the saved envelope text; nothing is stored.
    virtual void SignIn(const std::string& userName, const std::string& password,
                        StatusFn done) = 0;
    virtual void RequestUserInfo(StatusFn done) = 0;
    // Empty for a role id the account does not know.
    [[nodiscard]] virtual std::string GetUserRoleName() const = 0;
    [[nodiscard]] virtual int32_t GetUserRoleId() const = 0;

    // ---- the service
    [[nodiscard]] virtual bool HasService() const = 0;
    virtual void SetCliSyncFilter(const Auth_Service::CliSyncFilter& filter) = 0;
    // Scans the installed plug-ins before it returns.
    virtual void SyncDiskPlugins(const std::string& context) = 0;
    virtual void SyncAllApps(const std::string& context, DoneFn done, bool force,
                             bool releaseWhenDone) = 0;
    virtual void SyncAllPlugins(const std::string& context, DoneFn done, bool force,
                                bool releaseWhenDone) = 0;
    // The application catalogue and the plug-in catalogue (the "all" maps:
    // a narrowed sync skips the account's own lists); null without the
    // service.
    [[nodiscard]] virtual std::shared_ptr<const Auth_CloudAppsMap> GetCloudApps() = 0;
    [[nodiscard]] virtual std::shared_ptr<const Auth_CloudItemsMap> GetCatalogueItems() = 0;

    // ---- fetching: the service's requests and its download manager
    // The user's plug-in (the catalogue's for a system plug-in) or content
    // of that id; none when unknown or without the service.
    [[nodiscard]] virtual std::shared_ptr<Auth_SrvCloudPluginBase>
    GetPluginOrContent(const std::string& id) = 0;
    // Null when the request was accepted, else an error key.
    [[nodiscard]] virtual const char* SavePlugin(const DownloadPluginProps& request) = 0;
    // The completion gets an error key when the request was refused.
    virtual void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                       ZovSrv_Completion completion) = 0;
    [[nodiscard]] virtual bool HasDownloadMgr() const = 0;
    using ProgressFn = std::function<void(double percent)>;
    using ErrorFn = std::function<void(const char* error)>;
    // Gives the queued plug-in item of that id these callbacks in place of
    // its own; false when no such item is queued.
    [[nodiscard]] virtual bool FollowQueuedPlugin(const std::string& id, ProgressFn progress,
                                                  ErrorFn completion) = 0;
    // The installs from a package folder: null when queued (done then runs
    // once), else an error key.
    [[nodiscard]] virtual const char* InstallPluginFromArchive(const std::string& folder,
                                                               ErrorFn done) = 0;
    [[nodiscard]] virtual const char* InstallAppFromArchive(const std::string& folder, ErrorFn done,
                                                            ProgressFn progress) = 0;

    // ---- uninstalling
    // The installed plug-ins by id; null without the service.
    [[nodiscard]] virtual std::shared_ptr<const Auth_DiskObjectsMap> GetInstalledPlugins() = 0;
    virtual void RemovePlugin(const std::string& id, bool expandCollection,
                              std::function<void(bool removed)> done) = 0;
    // A new unpublished application object (id 0, install type 0) with its
    // description and then its name set, which finds its installed copy.
    [[nodiscard]] virtual std::shared_ptr<Auth_SrvCloudApp>
    MakeInstalledApp(const std::string& name, const std::string& description) = 0;

    // The current log file; empty when there is none.
    [[nodiscard]] virtual std::string GetLogFilePath() const = 0;

    static std::unique_ptr<AuthApp_CliServices> MakeLive();
};
