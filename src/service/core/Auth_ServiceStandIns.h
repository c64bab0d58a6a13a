#pragma once
// Stand-ins of two neighbours the service core starts and stops with what
// the core uses of them: the download manager (its NKS-support flag and the
// cancel of its active downloads) and the plug-in analytic commands (their
// count and the flush of their pending events). The download manager and
// the analytics commands replace them.

#include <functional>
#include <memory>

class Auth_DownloadMgr {
public:
    [[nodiscard]] bool GetNksSupport() const { return mNksSupport; }
    void SetNksSupport(bool enabled) { mNksSupport = enabled; }
    // Nothing is downloading yet: the completion follows at once.
    void CancelCurDownload(std::function<void()> completion);

private:
    bool mNksSupport = false;
};

class Auth_PluginAnalyticCommand {
public:
    Auth_PluginAnalyticCommand();
    virtual ~Auth_PluginAnalyticCommand();
    Auth_PluginAnalyticCommand(const Auth_PluginAnalyticCommand&) = delete;
    Auth_PluginAnalyticCommand& operator=(const Auth_PluginAnalyticCommand&) = delete;

    [[nodiscard]] static int NumInstances();
    // Logs the count, then flushes every live instance.
    static void FlushAll();
    // The events waiting for the next flush.
    int GetPendingEvents() const { return mPendingEvents; }
    void AddPendingEvent() { ++mPendingEvents; }

private:
    int mPendingEvents = 0;
};
