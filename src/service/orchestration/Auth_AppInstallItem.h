#pragma once
// The queue item of one application: it owns the application's installer,
// starts it when the queue gives the item its turn, hears it, and turns its
// events into the item's state and step, the served application's
// properties, the progress of a bundle's aggregator and the creator's two
// callbacks. The completion is called once per install. Main context only.

#include "service/downloads/Auth_AppQueueItem.h"
#include "service/orchestration/Auth_AppInstaller.h"

#include <functional>
#include <memory>
#include <string>

class Auth_DependencyProgressAggregator;
class Auth_PluginRequests;
class Auth_SrvCloudApp;

class Auth_AppInstallItem : public Auth_AppQueueItem,
                            public Auth_AppInstallListener,
                            public std::enable_shared_from_this<Auth_AppInstallItem> {
public:
    using Completion = Auth_AppQueueItem::Completion;
    using ProgressCallback = Auth_AppQueueItem::ProgressCallback;

    Auth_AppInstallItem(std::shared_ptr<Auth_SrvCloudApp> servedApp, int32_t kind,
                        const std::string& url, const std::string& installPath,
                        const std::string& appID, const std::string& displayName,
                        const std::string& version, bool isArchive, int32_t archiveFormat,
                        int32_t logSeverity, const ZovJsonValue& appData, bool launchAfterInstall,
                        bool canCancel, const std::string& receiptFolderName,
                        const std::string& type, Auth_AppInstaller::Clients clients,
                        std::weak_ptr<Auth_PluginRequests> pluginRequests = {});
    ~Auth_AppInstallItem() override;
    // The download queue's factory: the item of an application request, its
    // installer over the clients its maker hands in; the DSP platform's
    // installer requests its plug-ins through pluginRequests.
    static Auth_AppQueueItemPtr FromRequest(const DownloadAppProps& request,
                                            Auth_AppInstaller::Clients clients,
                                            std::weak_ptr<Auth_PluginRequests> pluginRequests = {});

    // Installs the artifact at path instead of downloading it.
    void SetLocalInstallPath(const std::string& path) override;
    void SetCompletion(Completion completion) override { mCompletion = std::move(completion); }
    const Completion& GetCompletion() const override { return mCompletion; }
    void SetProgressCallback(ProgressCallback callback) override
    {
        mProgressCallback = std::move(callback);
    }
    void
    SetDependencyAggregator(std::shared_ptr<Auth_DependencyProgressAggregator> aggregator) override
    {
        mDependencyAggregator = std::move(aggregator);
    }
    void SetStartNow(bool startNow) override { mStartNow = startNow; }
    void SetBundledPlugins(std::vector<std::pair<std::string, std::string>> plugins) override
    {
        if (mInstaller)
            mInstaller->SetBundledPlugins(std::move(plugins));
    }
    std::shared_ptr<Auth_SrvCloudApp> GetServedApp() const override { return mServedApp; }
    // The installer until the install completes; tests set its seams.
    const std::shared_ptr<Auth_AppInstaller>& GetInstaller() const { return mInstaller; }
    bool LaunchesAfterInstall() const { return mLaunchAfterInstall; }

    // ---- Auth_Downloadable
    std::string GetID() const override { return mAppID; }
    std::string GetName() const override { return mDisplayName; }
    [[nodiscard]] bool IsApp() const override { return true; }
    int32_t GetState() const override { return mState; }
    void SetState(int32_t state) override { mState = state; }
    Zov::EInstallState GetInstallState() const override
    {
        return static_cast<Zov::EInstallState>(mStep);
    }
    std::weak_ptr<ZovProgress> GetProgress() const override { return {}; }
    void ResetProgress() override;
    [[nodiscard]] bool IsCancelable() const override { return mCanCancel; }
    void Cancel() override;
    void StartProcessing() override;
    // Done: completed, failed or cancelled.
    [[nodiscard]] bool IsBusy() const override;
    const char* GetError() const override { return mError; }
    void CleanupTempFolders(ErrorCompletion completion) override;
    // An application of the DSP platform always does: the plug-ins it asks
    // the queue for are queued behind it, and it waits for them.
    [[nodiscard]] bool StartsAlongside() const override { return mStartNow || mRequestsPlugins; }

    // ---- Auth_AppInstallListener
    void InstallError(Auth_AppInstaller* installer, const char* error) override;
    void InstallStarted(Auth_AppInstaller* installer) override;
    void InstallCompleted(Auth_AppInstaller* installer, bool success) override;
    void InstallProgress(Auth_AppInstaller* installer, double percent) override;
    void InstallMovingInPlace(Auth_AppInstaller* installer) override;

private:
    void Complete(bool success);

    std::shared_ptr<Auth_SrvCloudApp> mServedApp;
    std::shared_ptr<Auth_AppInstaller> mInstaller;
    std::string mAppID;
    std::string mDisplayName;
    std::string mVersion;
    int32_t mInstallKind;
    int32_t mStep = Zov::eInstallState_None;
    int32_t mState = eWaiting;
    const char* mError = nullptr;
    bool mCanCancel;
    bool mLaunchAfterInstall;
    bool mStartNow = false;
    bool mRequestsPlugins = false;
    bool mUseLocalArtifact = false;
    bool mCompleted = false;
    std::string mReceiptFolderName;
    Completion mCompletion;
    ProgressCallback mProgressCallback;
    std::shared_ptr<Auth_DependencyProgressAggregator> mDependencyAggregator;
};
