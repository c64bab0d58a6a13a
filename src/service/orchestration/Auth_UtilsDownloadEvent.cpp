// The two analytics events of a plug-in download.

#include "runtime/files/ZovPluginFamily.h"
#include "service/core/Auth_Utils.h"
#include "telemetry/Cloud_Analytics.h"

// Flattens a plug-in record into JSON properties and sends them to analytics.
// SendPluginDownloadEvent always builds the properties first, and its start flag changes only the
// event's name, so both events carry the same fields.
void Auth_Utils::BuildPluginDownloadEvent(const PluginDownloadEvent& plugin, ZovJsonDocument& out)
{
    out.SetObject();
    auto& allocator = out.GetAllocator();
    auto add = [&](const char* name, const std::string& text) {
        out.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(text, allocator), allocator);
    };
    add("plugin_id", plugin.mID);
    add("plugin_name", plugin.mName);
    // Version "2.1" with build number 7 goes out as "2.1.7". An empty version drops the whole
    // field, so a build number is not sent alone.
    if (!plugin.mVersion.empty())
        add("plugin_version", plugin.mVersion + "." + std::to_string(plugin.mBuildNumber));
    if (!plugin.mAuthor.empty())
        add("manufacturer", plugin.mAuthor);
    add("format", GetPluginFamilyFromID(plugin.mID));
    AddAnalyticsCommonFields(out, allocator);
}

void Auth_Utils::SendPluginDownloadEvent(const PluginDownloadEvent& plugin, bool start)
{
    ZovJsonDocument properties;
    BuildPluginDownloadEvent(plugin, properties);
    Cloud_Analytics::TrackEvent(start ? "Plugin Start Downloaded" : "Plugin Downloaded",
                                properties);
}
