#pragma once
// What the command-line controller asks of the account and the service: the
// sign-in and the user record of the cloud account service, the catalogue
// sync and its maps of the service, and the run's log file. MakeLive gives
// the process's own (Cloud_Service and Auth_Service, looked up on each
// use); tests hand in a recording one. Completions may arrive on any thread.

#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_Service.h"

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

    // The current log file; empty when there is none.
    [[nodiscard]] virtual std::string GetLogFilePath() const = 0;

    static std::unique_ptr<AuthApp_CliServices> MakeLive();
};
