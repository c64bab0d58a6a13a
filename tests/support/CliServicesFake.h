#pragma once
// The controller's account and service as a test drives them: every call is
// recorded in order ("filter", "sign_in USER", "user_info", "disk CONTEXT",
// "apps CONTEXT forced release", "plugins ...", "save ID", "app NAME",
// "follow ID", "install_plugin FOLDER", "install_app FOLDER", "remove ID
// FLAG", "find_app NAME"), sign-in and user-record answers are the test's
// (held ones are answered by Release*), and sync completions run at once
// unless held; with otherThread every answer comes from a thread of its own
// (joined before the call returns), as the HTTP client's do. The install and
// removal requests are kept with their callbacks for the test to answer;
// removals answer at once when their result is scripted.

#include "app/AuthApp_CliServices.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace clitest {

// An application object whose uninstall the test scripts: the flag it was
// given is kept, the completion answered at once with the scripted error (or
// none), or kept when held; with uninstalling set the state then reads
// Uninstalling until the test changes it.
class ScriptedApp : public Auth_SrvCloudApp {
public:
    ScriptedApp() : Auth_SrvCloudApp(0, 0) {}
    void Uninstall(bool standalone, ZovSrv_Completion completion) override
    {
        flags.push_back(standalone);
        if (uninstalling)
            SetInstallState(eInstallState_Uninstalling);
        if (typeAfter)
            SetInstallType(*typeAfter);
        if (removePath)
            std::filesystem::remove_all(*removePath);
        if (hold)
            held = std::move(completion);
        else
            completion(error, nullptr);
    }

    const char* error = nullptr;
    bool hold = false;
    bool uninstalling = false;
    // The install type the object reads once the uninstall has started.
    std::optional<int32_t> typeAfter;
    std::optional<std::filesystem::path> removePath;
    std::vector<bool> flags;
    ZovSrv_Completion held;
};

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

    // ---- fetching
    const char* saveError = nullptr;
    std::vector<DownloadPluginProps> saves;
    std::vector<Auth_DownloadAndInstallAppProps> appRequests;
    std::vector<ZovSrv_Completion> appResults;
    bool downloadMgr = true;
    // The ids a queued plug-in item exists for, and the callbacks given them.
    std::set<std::string> queued;
    std::map<std::string, std::pair<AuthApp_CliServices::ProgressFn, AuthApp_CliServices::ErrorFn>>
        followed;
    // ---- installing from folders: error keys by folder name
    std::map<std::string, const char*> installErrors;
    struct Install {
        std::string folder;
        AuthApp_CliServices::ErrorFn done;
        AuthApp_CliServices::ProgressFn progress;
    };
    std::vector<Install> installs;
    // ---- uninstalling
    std::shared_ptr<Auth_DiskObjectsMap> installed = std::make_shared<Auth_DiskObjectsMap>();
    // Scripted removals answer at once; others are kept.
    std::map<std::string, bool> removeResults;
    std::vector<std::pair<std::string, std::function<void(bool)>>> removals;
    // Names the application lookup answers with these objects; others get
    // a real new object (which finds nothing under a test's home).
    std::map<std::string, std::shared_ptr<Auth_SrvCloudApp>> installedApps;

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

    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        const auto found = mWorld->items->find(id);
        return found == mWorld->items->end() ? nullptr : found->second;
    }
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        mWorld->calls.push_back("save " + request.pluginID);
        if (!mWorld->saveError)
            mWorld->saves.push_back(request);
        return mWorld->saveError;
    }
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override
    {
        mWorld->calls.push_back("app " + (request.app ? request.app->GetAppName() : "?"));
        mWorld->appRequests.push_back(request);
        mWorld->appResults.push_back(std::move(completion));
    }
    bool HasDownloadMgr() const override { return mWorld->downloadMgr; }
    bool FollowQueuedPlugin(const std::string& id, ProgressFn progress, ErrorFn completion) override
    {
        mWorld->calls.push_back("follow " + id);
        if (!mWorld->queued.count(id))
            return false;
        mWorld->followed[id] = {std::move(progress), std::move(completion)};
        return true;
    }
    const char* InstallPluginFromArchive(const std::string& folder, ErrorFn done) override
    {
        return Install("install_plugin", folder, std::move(done), nullptr);
    }
    const char* InstallAppFromArchive(const std::string& folder, ErrorFn done,
                                      ProgressFn progress) override
    {
        return Install("install_app", folder, std::move(done), std::move(progress));
    }
    std::shared_ptr<const Auth_DiskObjectsMap> GetInstalledPlugins() override
    {
        return mWorld->installed;
    }
    void RemovePlugin(const std::string& id, bool expandCollection,
                      std::function<void(bool removed)> done) override
    {
        mWorld->calls.push_back("remove " + id + (expandCollection ? " true" : " false"));
        const auto scripted = mWorld->removeResults.find(id);
        if (scripted == mWorld->removeResults.end()) {
            mWorld->removals.emplace_back(id, std::move(done));
            return;
        }
        const bool removed = scripted->second;
        Answer([&] { done(removed); });
    }
    std::shared_ptr<Auth_SrvCloudApp> MakeInstalledApp(const std::string& name,
                                                       const std::string& description) override
    {
        mWorld->calls.push_back("find_app " + name);
        const auto found = mWorld->installedApps.find(name);
        if (found != mWorld->installedApps.end())
            return found->second;
        auto app = std::make_shared<Auth_SrvCloudApp>(0, 0);
        app->SetDescription(description);
        app->SetName(name);
        return app;
    }

private:
    const char* Install(const char* kind, const std::string& folder, ErrorFn done,
                        ProgressFn progress)
    {
        const std::string leaf = std::filesystem::path(folder).filename().string();
        mWorld->calls.push_back(std::string(kind) + " " + leaf);
        const auto error = mWorld->installErrors.find(leaf);
        if (error != mWorld->installErrors.end())
            return error->second;
        mWorld->installs.push_back({folder, std::move(done), std::move(progress)});
        return nullptr;
    }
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
