#pragma once
// The plug-in usage commands: loads and unloads of plug-ins in a DAW and
// openings and closings of their user interfaces are collected in memory,
// summed per DAW name and version, format and platform, and sent as one
// event per group and kind ("Loaded Plugin", "Unloaded Plugin", "Opened
// Plugin", "Closed Plugin") once the oldest unsent report is an hour old,
// after 30 minutes without a report (a 15-second check), and at shutdown.
//
// Main context only; the registry of instances and the flush timer are
// shared by all instances.

#include "service/analytics/Auth_AnalyticCommand.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

struct PluginEventKey {
    std::string mDawName;
    std::string mDawVersion;
    std::string mFormat;
    std::string mPlatform;
    bool operator<(const PluginEventKey& other) const
    {
        return std::tie(mDawName, mDawVersion, mFormat, mPlatform) <
               std::tie(other.mDawName, other.mDawVersion, other.mFormat, other.mPlatform);
    }
};

struct PluginEventEntry {
    int32_t mNumInstances = 0;
    bool mUserInitiated = true;
    ZovJsonDocumentPtr mEventProps;
    ZovJsonDocumentPtr mUsage;
};

struct PluginEventBatch {
    std::string mAppId;
    std::string mAppVersion;
    std::string mTime;
    std::map<std::string, PluginEventEntry> mEntries;
};

class Auth_PluginAnalyticCommand : public Auth_AnalyticCommand {
public:
    static constexpr std::chrono::microseconds kCheckInterval{15000000};
    static constexpr std::chrono::seconds kMaxAge{3600};
    static constexpr std::chrono::seconds kMaxIdle{1800};

    enum class Kind { eLoad, eUnload, eOpen, eClose };

    Auth_PluginAnalyticCommand(const char* name, Kind kind);
    ~Auth_PluginAnalyticCommand() override;

    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
    // Sends and clears what this instance collected.
    virtual void Flush();

    static void FlushAll();
    static size_t NumInstances();
    static void OnFlushTimer();

    // The batches collected so far (tests and the flush).
    const std::map<PluginEventKey, PluginEventBatch>& GetBatches() const { return mBatches; }

protected:
    Kind mKind;

private:
    [[nodiscard]] bool IsClosing() const { return mKind == Kind::eUnload || mKind == Kind::eClose; }
    const char* EventName() const;
    const char* ClassName() const;
    void SendBatchedEvent(const PluginEventKey& key, const PluginEventBatch& batch) const;
    static void MergeUsage(PluginEventEntry& entry, const ZovJsonValue& parameters);

    std::map<PluginEventKey, PluginEventBatch> mBatches;
};

class Auth_LoadedPluginAnalytic : public Auth_PluginAnalyticCommand {
public:
    explicit Auth_LoadedPluginAnalytic(bool loaded)
        : Auth_PluginAnalyticCommand(loaded ? "loaded_plugin" : "unloaded_plugin",
                                     loaded ? Kind::eLoad : Kind::eUnload)
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
};

class Auth_OpenedPluginUIAnalytic : public Auth_PluginAnalyticCommand {
public:
    explicit Auth_OpenedPluginUIAnalytic(bool opened)
        : Auth_PluginAnalyticCommand(opened ? "opened_plugin_ui" : "closed_plugin_ui",
                                     opened ? Kind::eOpen : Kind::eClose)
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
};
