#pragma once
// Auth_SrvAppLaunchDependencies: one application's launch run, the served
// child of the folder "launch_dependencies" named after the application. A
// run queues the application's launch lists (launch_apps, launch_plugins of
// its install_dependencies record): the foreground plug-ins at once, their
// progress weighed by size into one percentage; the foreground applications
// one after another, not awaited; the background entries once every
// foreground plug-in has left the queue (the foreground "settled"). An ask
// while a run installs is answered with the current summary and resolved
// again, once, after the foreground settles. Read-only properties, in
// order: state, app, percent_complete, total_size, foreground_count,
// background_count. Main context only; completions of the plug-in installs
// may come on any thread and are posted to the main context. Callbacks and
// the settle timer hold the object and the run weakly.

#include "service/core/Auth_LaunchDependencyFactory.h"
#include "service/orchestration/Auth_InstallDependencies.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Auth_DependencyHost;
class Auth_DependencyProgressAggregator;
class ZovDispatch;
class ZovProgress;

class Auth_SrvAppLaunchDependencies final : public Auth_LaunchDependencyRun {
public:
    enum EState : int32_t { eIdle = 0, eInstalling = 1, eDone = 2 };

    static constexpr std::chrono::microseconds kSettleInterval = std::chrono::seconds(5);

    // What a run works with, handed in by the factory.
    struct Links {
        // The plug-in step and the application chain.
        std::shared_ptr<Auth_InstallDependencies> dependencies;
        // The catalogue and the download queue; gone: no service.
        std::weak_ptr<Auth_DependencyHost> host;
        // The main context's posts and the settle timer.
        std::weak_ptr<ZovDispatch> dispatch;
        // How often an installing run looks for plug-ins that left the queue.
        std::chrono::microseconds settleInterval = kSettleInterval;
    };

    // One run, held by the object and by the run's callbacks.
    struct RunState {
        std::string app;
        std::vector<Auth_InstallDependencies::Entry> background;
        // The foreground plug-ins still awaited.
        std::set<std::string> pending;
        std::shared_ptr<Auth_DependencyProgressAggregator> aggregator;
        bool queueing = true;
        bool settled = false;
    };

    static std::shared_ptr<Auth_SrvAppLaunchDependencies> Create(const std::string& name,
                                                                 Links links);
    Auth_SrvAppLaunchDependencies(std::string name, Links links);
    ~Auth_SrvAppLaunchDependencies() override;

    // ---- ZovSrv_Object
    std::string GetName() const override { return mName; }
    std::string GetType() const override { return "app_launch_dependencies"; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // ---- Auth_LaunchDependencyRun
    void Run(const ZovJsonValue& appData, ZovSrv_Completion completion, bool updates) override;

    // ---- the run's steps
    // A foreground plug-in's install ended (main context).
    void OnLaunchPluginDone(const std::shared_ptr<RunState>& run, const std::string& id,
                            const char* error);
    // Drops the pending ids the download queue no longer holds.
    void PruneUnqueued(const std::shared_ptr<RunState>& run);
    void StartSettleTimer();
    // Settles the run once nothing is queueing or pending: the state done and
    // the timer stopped (for the current run), the background queued, and a
    // follow-up posted when an ask is pending.
    void StartBackgroundIfSettled(const std::shared_ptr<RunState>& run);
    void QueueBackground(const std::shared_ptr<RunState>& run);
    // The run for the asks made while installing.
    void RunFollowUp();
    // The summary an ask is answered with.
    ZovJsonDocumentPtr BuildResult() const;
    void SetLaunchState(EState state);
    // Rounds half away from zero to a whole percent.
    void SetPercentComplete(double percent);

    // ---- reading
    static const char* StateName(int32_t state);
    EState GetLaunchState() const { return mState; }
    double GetPercentComplete() const { return mPercentComplete; }
    int64_t GetTotalSize() const { return mTotalSize; }
    int64_t GetForegroundCount() const { return mForegroundCount; }
    int64_t GetBackgroundCount() const { return mBackgroundCount; }
    const std::shared_ptr<RunState>& GetRunState() const { return mRunState; }
    [[nodiscard]] bool IsSettleTimerRunning() const { return mSettleTimer != 0; }
    [[nodiscard]] bool IsAskPending() const { return mAskPending; }

private:
    std::weak_ptr<Auth_SrvAppLaunchDependencies> Weak();
    void Publish(const char* property);
    void StopSettleTimer();
    // The per-plug-in completion of a foreground request.
    Auth_InstallDependencies::Completion PluginDone(const std::shared_ptr<RunState>& run,
                                                    const std::string& id);

    const std::string mName;
    Links mLinks;
    EState mState = eIdle;
    double mPercentComplete = 0;
    int64_t mTotalSize = 0;
    int64_t mForegroundCount = 0;
    int64_t mBackgroundCount = 0;
    std::shared_ptr<RunState> mRunState;
    std::shared_ptr<ZovProgress> mProgress;
    uint32_t mSettleTimer = 0;
    bool mAskPending = false;
    bool mAskUpdates = true;
};
