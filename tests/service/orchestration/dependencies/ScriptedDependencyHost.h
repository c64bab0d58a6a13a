#pragma once
// The install dependencies' host as a script: a catalogue of plug-ins and
// applications, the installed ids, a download queue whose items the test
// holds or drops, and the answers of the plug-in and application requests.
// Every request is recorded in call order ("plugin:<id>", "app:<name>").

#include "service/core/DownloadPluginProps.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/orchestration/Auth_DependencyHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace depstest {

// An application whose installed copy is what the test says: the refresh
// reads no disk, and is counted.
class ScriptedApp final : public Auth_SrvCloudApp {
public:
    ScriptedApp(const std::string& name, const std::string& installed, int32_t state)
        : Auth_SrvCloudApp(1, 0)
    {
        SetName(name);
        static_cast<void>(SetInstalledBuild(installed, {}));
        SetInstallState(state);
    }
    void RefreshInstalledState() override { ++mRefreshes; }
    int mRefreshes = 0;
};

class ScriptedHost final : public Auth_DependencyHost {
public:
    // How an application hand-off answers.
    enum class AppAnswer { eAtOnce, eHeld };

    // ---- the script
    std::shared_ptr<Auth_SrvCloudPlugin> AddPlugin(const std::string& id, bool available = true,
                                                   const std::string& version = "1.0",
                                                   int64_t marker = 7, uint64_t bundle = 0,
                                                   uint64_t data = 0)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
        plugin->SetPluginVersion(version);
        plugin->SetLatestVersionID(marker);
        plugin->SetDownloadAvailable(available);
        plugin->SetBundleSize(bundle);
        plugin->SetDataFolderSize(data);
        mCatalogue[id] = plugin;
        return plugin;
    }
    std::shared_ptr<ScriptedApp> AddApp(const std::string& name, const std::string& installed = "",
                                        int32_t state = Zov::eInstallState_None)
    {
        auto app = std::make_shared<ScriptedApp>(name, installed, state);
        mApps[name] = app;
        return app;
    }
    // An item the queue holds already (not queued by the code under test).
    std::shared_ptr<Auth_Plugin> Hold(const std::string& id)
    {
        auto item = std::make_shared<Auth_Plugin>();
        item->mID = id;
        if (const auto found = mCatalogue.find(id); found != mCatalogue.end())
            item->mCloudPlugin = found->second;
        mQueue[id] = item;
        return item;
    }
    void Drop(const std::string& id) { mQueue.erase(id); }

    // The request's completion for that id, called on a thread of its own.
    void CompleteOnWorker(const std::string& id, const char* error)
    {
        for (const DownloadPluginProps& request : mSaved)
            if (request.pluginID == id && request.onComplete) {
                std::thread worker([&request, error] { request.onComplete(error); });
                worker.join();
                return;
            }
    }

    // ---- Auth_DependencyHost
    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override
    {
        const auto found = mCatalogue.find(id);
        return found == mCatalogue.end() ? nullptr : found->second;
    }
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) override
    {
        if (mInstalled.count(id) == 0)
            return nullptr;
        return Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
    }
    std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& name) override
    {
        const auto found = mApps.find(name);
        return found == mApps.end() ? nullptr : found->second;
    }
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        mOrder.push_back("plugin:" + request.pluginID);
        mSaved.push_back(request);
        if (const auto refused = mRefuse.find(request.pluginID); refused != mRefuse.end())
            return refused->second;
        if (mQueueOnSave)
            Hold(request.pluginID);
        return nullptr;
    }
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override
    {
        const std::string name = request.app ? request.app->GetAppName() : "";
        mOrder.push_back("app:" + name);
        mAppRequests.push_back(request);
        if (mAppAnswer == AppAnswer::eHeld) {
            mHeldApps.push_back(std::move(completion));
            return;
        }
        const auto error = mAppErrors.find(name);
        completion(error == mAppErrors.end() ? nullptr : error->second, nullptr);
    }
    std::shared_ptr<Auth_Plugin> FindQueuedPlugin(const std::string& id) override
    {
        const auto found = mQueue.find(id);
        return found == mQueue.end() ? nullptr : found->second;
    }

    std::map<std::string, std::shared_ptr<Auth_SrvCloudPluginBase>> mCatalogue;
    std::set<std::string> mInstalled;
    std::map<std::string, std::shared_ptr<ScriptedApp>> mApps;
    std::map<std::string, std::shared_ptr<Auth_Plugin>> mQueue;
    // SavePlugin puts an item of the id into the queue.
    bool mQueueOnSave = true;
    std::map<std::string, const char*> mRefuse;
    AppAnswer mAppAnswer = AppAnswer::eAtOnce;
    std::map<std::string, const char*> mAppErrors;

    std::vector<std::string> mOrder;
    std::vector<DownloadPluginProps> mSaved;
    std::vector<Auth_DownloadAndInstallAppProps> mAppRequests;
    std::vector<ZovSrv_Completion> mHeldApps;
};

} // namespace depstest
