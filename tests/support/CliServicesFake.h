#pragma once
// The controller's account and service as a test drives them: every call is
// recorded in order ("filter", "sign_in USER", "user_info", "disk CONTEXT",
// "apps CONTEXT forced release", "plugins ..."), sign-in and user-record
// answers are the test's (held ones are answered by Release*), and sync
// completions run at once unless held; with otherThread every answer comes
// from a thread of its own (joined before the call returns), as the HTTP
// client's do.

#include "app/AuthApp_CliServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace clitest {

struct CliWorld {
    bool account = true;
    bool service = true;
    int32_t signInCode = 200;
    std::string signInMessage;
    bool holdSignIn = false;
    AuthApp_CliServices::StatusFn heldSignIn;
    int32_t userInfoCode = 200;
    std::string userInfoMessage;
    std::string roleName = "artist";
    int32_t roleId = 3;
    bool holdSyncs = false;
    std::vector<AuthApp_CliServices::DoneFn> heldSyncs;
    std::shared_ptr<Auth_CloudAppsMap> apps = std::make_shared<Auth_CloudAppsMap>();
    std::shared_ptr<Auth_CloudItemsMap> items = std::make_shared<Auth_CloudItemsMap>();
    std::string logPath = "/logs/zovchcli.txt";
    bool otherThread = false;

    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> signIns; // user, password
    std::optional<Auth_Service::CliSyncFilter> filter;

    void ReleaseSignIn()
    {
        if (auto done = std::exchange(heldSignIn, nullptr))
            done(signInCode, signInMessage);
    }
    void ReleaseSyncs()
    {
        for (auto& done : std::exchange(heldSyncs, {}))
            done();
    }
};

class CliServicesFake : public AuthApp_CliServices {
public:
    explicit CliServicesFake(std::shared_ptr<CliWorld> world) : mWorld(std::move(world)) {}

    bool HasAccount() const override { return mWorld->account; }
    void SignIn(const std::string& userName, const std::string& password, StatusFn done) override
    {
        mWorld->calls.push_back("sign_in " + userName);
        mWorld->signIns.emplace_back(userName, password);
        if (mWorld->holdSignIn)
            mWorld->heldSignIn = std::move(done);
        else
            Answer([&] { done(mWorld->signInCode, mWorld->signInMessage); });
    }
    void RequestUserInfo(StatusFn done) override
    {
        mWorld->calls.push_back("user_info");
        Answer([&] { done(mWorld->userInfoCode, mWorld->userInfoMessage); });
    }
    std::string GetUserRoleName() const override { return mWorld->roleName; }
    int32_t GetUserRoleId() const override { return mWorld->roleId; }

    bool HasService() const override { return mWorld->service; }
    void SetCliSyncFilter(const Auth_Service::CliSyncFilter& filter) override
    {
        mWorld->calls.push_back("filter");
        mWorld->filter = filter;
    }
    void SyncDiskPlugins(const std::string& context) override
    {
        mWorld->calls.push_back("disk " + context);
    }
    void SyncAllApps(const std::string& context, DoneFn done, bool force,
                     bool releaseWhenDone) override
    {
        Sync("apps", context, std::move(done), force, releaseWhenDone);
    }
    void SyncAllPlugins(const std::string& context, DoneFn done, bool force,
                        bool releaseWhenDone) override
    {
        Sync("plugins", context, std::move(done), force, releaseWhenDone);
    }
    std::shared_ptr<const Auth_CloudAppsMap> GetCloudApps() override { return mWorld->apps; }
    std::shared_ptr<const Auth_CloudItemsMap> GetCatalogueItems() override { return mWorld->items; }
    std::string GetLogFilePath() const override { return mWorld->logPath; }

private:
    void Answer(const std::function<void()>& answer)
    {
        if (mWorld->otherThread)
            std::thread(answer).join();
        else
            answer();
    }
    void Sync(const char* kind, const std::string& context, DoneFn done, bool force, bool release)
    {
        mWorld->calls.push_back(std::string(kind) + " " + context + (force ? " forced" : "") +
                                (release ? " release" : ""));
        if (mWorld->holdSyncs)
            mWorld->heldSyncs.push_back(std::move(done));
        else
            Answer(done);
    }

    std::shared_ptr<CliWorld> mWorld;
};

} // namespace clitest
