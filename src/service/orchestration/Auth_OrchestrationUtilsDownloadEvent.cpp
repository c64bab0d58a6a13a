// The two analytics events of a plug-in download.

#include "runtime/files/ZovPluginFamily.h"
#include "service/core/Auth_Utils.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "telemetry/Cloud_Analytics.h"

void Auth_OrchestrationUtils::BuildPluginDownloadEvent(const PluginDownloadEvent& plugin,
                                                       ZovJsonDocument& out)
{
    // Starts the object afresh, whatever out held before.
    out.SetObject();
    auto& allocator = out.GetAllocator();
    // Both strings are built with out's allocator, since the version below is a temporary.
    auto add = [&](const char* name, const std::string& text) {
        out.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(text, allocator), allocator);
    };
    add("plugin_id", plugin.mID);
    add("plugin_name", plugin.mName);
    if (!plugin.mVersion.empty())
        add("plugin_version", plugin.mVersion + "." + std::to_string(plugin.mBuildNumber));
    if (!plugin.mAuthor.empty())
        add("manufacturer", plugin.mAuthor);
    add("format", GetPluginFamilyFromID(plugin.mID));
    Auth_Utils::AddAnalyticsCommonFields(out, allocator);
}

// Both events carry the same properties; start chooses only the name.
void Auth_OrchestrationUtils::SendPluginDownloadEvent(const PluginDownloadEvent& plugin, bool start)
{
    ZovJsonDocument properties;
    BuildPluginDownloadEvent(plugin, properties);
    Cloud_Analytics::TrackEvent(start ? "Plugin Start Downloaded" : "Plugin Downloaded",
                                properties);
}
