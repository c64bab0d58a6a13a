/*
 * Runs analytics commands against a small folder and hands back what their clients sent.
 * Auth_AttachAnalyticsCommands puts the commands into mFolder and gives them mApps, where an
 * application's clients are looked up by id. Post() finds a command by name and executes it on
 * parsed JSON; Sent() then flushes one application's client and collects the requests recorded by
 * mHTTP. Tests post first and call Sent() afterwards, as it is the flush that brings queued
 * messages out.
 */
#pragma once
// Analytics commands on a small served folder of their own, with
// applications whose clients send to the recording HTTP client.

#include "service/analytics/Auth_AnalyticCommand.h"
#include "service/analytics/Auth_AnalyticsApps.h"
#include "service/analytics/Auth_AnalyticsCommands.h"
#include "service/analytics/Auth_PluginAnalyticCommand.h"
#include "telemetry/AnalyticsTestSupport.h"
#include "telemetry/Cloud_Logs.h"
#include "tree/ZovSrv_Folder.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace analyticstest {

// Answers lookups from maps that a test fills directly. An id without an entry gives null or no
// value, so a missing client is tried by simply leaving it out.
class FakeApps : public Auth_AnalyticsApps {
public:
    std::shared_ptr<Cloud_Analytics> GetAnalyticsClient(const std::string& appId) override
    {
        const auto found = mAnalytics.find(appId);
        return found == mAnalytics.end() ? nullptr : found->second;
    }
    std::shared_ptr<Cloud_Logs> GetCloudLogsClient(const std::string& appId) override
    {
        const auto found = mLogs.find(appId);
        return found == mLogs.end() ? nullptr : found->second;
    }
    bool IsKnownApp(const std::string& appId) override
    {
        return mKnown.count(appId) != 0 || mAnalytics.count(appId) != 0 || mLogs.count(appId) != 0;
    }
    std::optional<DiskPlugin> GetDiskPlugin(const std::string& pluginId) override
    {
        const auto found = mPlugins.find(pluginId);
        if (found == mPlugins.end())
            return std::nullopt;
        return found->second;
    }

    std::map<std::string, std::shared_ptr<Cloud_Analytics>> mAnalytics;
    std::map<std::string, std::shared_ptr<Cloud_Logs>> mLogs;
    std::map<std::string, DiskPlugin> mPlugins;
    std::set<std::string> mKnown; // applications served without clients
};

class CommandsFixture : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        mFolder = std::make_shared<ZovSrv_Folder>("analytics", false);
        Auth_AttachAnalyticsCommands(*mFolder, mApps);
        for (const char* app : {"Zov_Vadazid", "ORLEN", "Kelto2"})
            mApps->mAnalytics[app] = MakeClient("{\"userId\": \"u\"}", app);
    }
    void TearDown() override
    {
        // The folder with its commands goes before the applications they use, and the static
        // registration is cleared so that no later test reaches this one's. The clients are
        // released while the base fixture that made them is still set up.
        mFolder.reset();
        Auth_AnalyticCommand::SetApps(nullptr);
        mApps->mAnalytics.clear();
        AnalyticsFixture::TearDown();
    }

    // Runs the named command with the parameters (JSON text); the error key
    // or null.
    const char* Post(const std::string& command, const std::string& parameters)
    {
        ZovJsonDocument document;
        EXPECT_TRUE(ZovVar::ParseJSON(document, parameters)) << parameters;
        ZovJsonDocument result;
        ZovSrv_Command* found = mFolder->FindCommand(command);
        EXPECT_TRUE(found) << command;
        return found ? found->Execute(mFolder.get(), document, result) : "no such command";
    }

    // Every message the app's client sent since the last call (its queue
    // flushed now), as one body whose "batch" holds them in order; null when
    // none was sent.
    ZovJsonDocumentPtr Sent(const std::string& app)
    {
        mApps->mAnalytics[app]->SendBatchMessage(0, true);
        const auto requests = mHTTP->Requests();
        ZovJsonDocumentPtr merged;
        for (size_t i = mSeen; i < requests.size(); ++i) {
            const ZovJsonDocumentPtr body = requests[i].Body();
            if (!merged) {
                merged = body;
                continue;
            }
            // Messages are deep-copied with merged's allocator, because the body they come from
            // need not outlive this pass of the loop.
            for (ZovJsonValue& message : (*body)["batch"].GetArray())
                (*merged)["batch"].PushBack(ZovJson::Value(message, merged->GetAllocator()),
                                            merged->GetAllocator());
        }
        mSeen = requests.size();
        return merged;
    }

    std::shared_ptr<FakeApps> mApps = std::make_shared<FakeApps>();
    std::shared_ptr<ZovSrv_Folder> mFolder;
    // Counts the requests already handed out, for all applications together, since their clients
    // share mHTTP.
    size_t mSeen = 0;
};

} // namespace analyticstest
