/*
 * Collects usage reports from several command instances into in-memory batches and sends each
 * batch later as one tracking event. Execute files a report under its DAW, format and platform
 * key, then under its plugin id, and notes the report time in state shared by the instances. The
 * timer callback reads those times and calls FlushAll, which makes the registered commands build
 * and send their events and empty their batches. Construction and destruction maintain the
 * registry and the timer, so the callback has commands to reach for as long as one stands.
 */
#include "service/analytics/Auth_PluginAnalyticCommand.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Utils.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Telemetry_URI.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;

// One clock and one registry serve the commands together, so a report to one kind starts the
// countdown that flushes the others too.
struct Shared {
    // Plain pointers that own nothing; the constructor adds an instance and the destructor takes
    // it out, which keeps FlushAll from calling a destroyed command.
    std::vector<Auth_PluginAnalyticCommand*> mRegistry;
    // Runs while any command stands; stopped with the last one.
    std::unique_ptr<ZovDispatchTimer> mTimer;
    // Empty means no report has arrived since the last FlushAll, and the timer callback then does
    // nothing.
    std::optional<ZovClock::TimePoint> mFirstEvent;
    // Has a meaning only while mFirstEvent is set; Execute writes both, and FlushAll resets just
    // the first.
    ZovClock::TimePoint mLastEvent;
};

Shared& State()
{
    // Lives to process exit: a timer still standing then is not stopped by
    // a static destructor that may outlast the dispatcher.
    static auto* sShared = new Shared;
    return *sShared;
}

void DescribePluginCommon(ZovSrv_ToolInfo& info, const char* pluginText)
{
    Auth_AnalyticCommand::DescribeCommon(info, Auth_AnalyticCommand::CommonOrder::eTimeFirst);
    info.AddStringParameter("plugin_id", true, pluginText);
    info.AddStringParameter("daw_name", false, "The name of the DAW hosting the plugin");
    info.AddStringParameter("daw_version", false, "The version of the DAW hosting the plugin");
    info.AddStringParameter("format", false, "The plugin format (e.g. vst3, au, aax)");
}

constexpr const char* kInstancesText = "Number of plugin instances for this event (default 1)";
constexpr const char* kPropsText = "Additional event properties to attach to the plugin event";

} // namespace

// Registers the command and makes sure the shared timer exists. A timer whose id is 0 counts as
// not running and is replaced, so a later command can start what an earlier one could not.
Auth_PluginAnalyticCommand::Auth_PluginAnalyticCommand(const char* name, Kind kind)
    : Auth_AnalyticCommand(name), mKind(kind)
{
    Shared& shared = State();
    shared.mRegistry.push_back(this);
    if (!shared.mTimer || shared.mTimer->GetTimerID() == 0)
        shared.mTimer = std::make_unique<ZovDispatchTimer>(
            0, &Auth_PluginAnalyticCommand::OnFlushTimer, kCheckInterval);
}

// Sends nothing: reports still batched here are discarded, so they must be flushed beforehand if
// they are to be delivered.
Auth_PluginAnalyticCommand::~Auth_PluginAnalyticCommand()
{
    mBatches.clear();
    Shared& shared = State();
    shared.mRegistry.erase(std::remove(shared.mRegistry.begin(), shared.mRegistry.end(), this),
                           shared.mRegistry.end());
    if (shared.mRegistry.empty())
        shared.mTimer.reset();
}

size_t Auth_PluginAnalyticCommand::NumInstances()
{
    return State().mRegistry.size();
}

// Flushes the registered commands and then stops the age countdown, which the next report starts
// again. Calling Flush on a single instance leaves the countdown running, because other instances
// may still hold reports.
void Auth_PluginAnalyticCommand::FlushAll()
{
    Shared& shared = State();
    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kLog, eZovLog_Severity_MoreInfo, "%s(%d instances)", "FlushAll",
                       static_cast<int>(shared.mRegistry.size()));
    // Iterates over a copy, since a command registered during a flush could reallocate the
    // registry and invalidate the loop; such a command waits for the next flush.
    const std::vector<Auth_PluginAnalyticCommand*> instances = shared.mRegistry;
    for (Auth_PluginAnalyticCommand* instance : instances)
        instance->Flush();
    shared.mFirstEvent.reset();
}

// Age is measured from the first unsent report and idleness from the latest one. A lone report
// goes out at the first check after 30 minutes by the idle limit; with a report every 10 minutes
// the idle limit is never reached, and the age limit sends them at about 60 minutes.
void Auth_PluginAnalyticCommand::OnFlushTimer()
{
    Shared& shared = State();
    if (!shared.mFirstEvent)
        return;
    const ZovClock::TimePoint now = ZovClock::Now();
    if (now - *shared.mFirstEvent >= kMaxAge || now - shared.mLastEvent >= kMaxIdle)
        FlushAll();
}

const char* Auth_PluginAnalyticCommand::EventName() const
{
    switch (mKind) {
    case Kind::eLoad:
        return "Loaded Plugin";
    case Kind::eUnload:
        return "Unloaded Plugin";
    case Kind::eOpen:
        return "Opened Plugin";
    case Kind::eClose:
        return "Closed Plugin";
    }
    // Reached only if mKind holds a value outside the enum, as the switch covers the four kinds.
    return "";
}

const char* Auth_PluginAnalyticCommand::ClassName() const
{
    return mKind == Kind::eLoad || mKind == Kind::eUnload ? "Auth_LoadedPluginAnalytic"
                                                          : "Auth_OpenedPluginUIAnalytic";
}

// Adds the usage lists of one closing report to those already gathered for the plugin, keeping
// first-seen order and dropping duplicates. For example, features [a, b] followed by [b, c] give
// [a, b, c]. A list that is absent or not an array is skipped and leaves earlier values untouched.
void Auth_PluginAnalyticCommand::MergeUsage(PluginEventEntry& entry, const ZovJsonValue& parameters)
{
    if (!entry.mUsage)
        entry.mUsage = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonDocument& usage = *entry.mUsage;
    ZovJson::MemoryPoolAllocator& allocator = usage.GetAllocator();
    for (const char* name : {"features", "parameters", "presets", "preset_dirty"}) {
        const ZovJsonValue& given = ZovVar::GetMember(parameters, name);
        if (!given.IsArray())
            continue;
        // The merged array is created on the first report that carries the list, so the lookup
        // below always finds a member.
        if (!usage.HasMember(name))
            usage.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(ZovJson::kArrayType),
                            allocator);
        ZovJsonValue& merged = usage[name];
        for (const ZovJsonValue& element : given.GetArray()) {
            const bool known =
                std::any_of(merged.Begin(), merged.End(),
                            [&](const ZovJsonValue& e) { return ZovVar::Equals(e, element); });
            // The element is copied with the usage document's own allocator because the entry
            // outlives the request parameters it came from.
            if (!known)
                merged.PushBack(ZovJson::Value(element, allocator), allocator);
        }
    }
}

// Files one report and always returns null: sending happens at a later flush, so the caller learns
// nothing about delivery.
const char* Auth_PluginAnalyticCommand::Execute(ZovSrv_Object*, const ZovJsonValue& parameters,
                                                ZovJsonDocument&)
{
    Shared& shared = State();
    const ZovClock::TimePoint now = ZovClock::Now();
    // Set only when empty, so a steady stream of reports cannot push the age limit further away.
    if (!shared.mFirstEvent)
        shared.mFirstEvent = now;
    shared.mLastEvent = now;

    const std::string appId = GetReportingAppId(parameters);
    const std::string version = GetAppVersion(parameters);
    const std::string time = GetEventTimestamp(parameters);
    const std::string pluginId = Auth_Utils::StringMember(parameters, "plugin_id");
    const ZovJsonValue& count = ZovVar::GetMember(parameters, "num_instances");
    // A missing or non-integer count stands for one instance.
    const int32_t instances = count.IsInt() ? count.GetInt() : 1;
    // Only an explicit false marks a session load; an absent member or another type counts as user
    // initiated.
    const bool userInitiated = !ZovVar::GetMember(parameters, "user_initiated").IsFalse();

    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Debug)) {
        // Indexed by the numeric value of Kind, so the order here must follow the enum's
        // declaration.
        static const char* const kKinds[] = {"load", "unload", "open", "close"};
        const std::string text = Telemetry_URI::RedactedJSON(parameters);
        ZovLog::PrintfWithText(kLog, eZovLog_Severity_Debug, text.c_str(), "%s-%s(received)",
                               ClassName(), kKinds[static_cast<int>(mKind)]);
    }

    // Reports that differ in any of these four strings go into separate events. Without a running
    // daemon the platform part is empty.
    const PluginEventKey key{Auth_Utils::StringMember(parameters, "daw_name"),
                             Auth_Utils::StringMember(parameters, "daw_version"),
                             Auth_Utils::StringMember(parameters, "format"),
                             ZovDaemon::sCurrent ? ZovDaemon::GetPlatformName() : ""};
    PluginEventBatch& batch = mBatches[key];
    // The app id and version of the latest report apply to the whole batch, including plugins
    // added by earlier reports.
    batch.mAppId = appId;
    batch.mAppVersion = version;
    // Closing kinds carry the time of the last report, opening kinds that of the first. Loads at
    // 10:00 and 10:20 are sent with 10:00, unloads at the same times with 10:20.
    if (IsClosing() || batch.mTime.empty())
        batch.mTime = time;

    const bool loadKind = mKind == Kind::eLoad || mKind == Kind::eUnload;
    auto [found, isNew] = batch.mEntries.try_emplace(pluginId);
    PluginEventEntry& entry = found->second;
    if (isNew) {
        entry.mNumInstances = instances;
    } else {
        // Sums saturate instead of wrapping.
        const int64_t sum = static_cast<int64_t>(entry.mNumInstances) + instances;
        // The sum is formed in 64 bits, where two 32-bit values cannot overflow, and then clamped:
        // 2147483647 plus 1 stays 2147483647.
        entry.mNumInstances = static_cast<int32_t>(std::clamp<int64_t>(
            sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    // The last report wins, so a user load followed by a session load of the same plugin is sent
    // with origin "session", while the counts are added.
    if (loadKind)
        entry.mUserInitiated = userInitiated;
    const ZovJsonValue& props = ZovVar::GetMember(parameters, "event_props");
    if (props.IsObject()) {
        // Deep copy, because the parameters belong to the caller. A later report with an object
        // here replaces the earlier properties as a whole; one without leaves them in place.
        auto copy = std::make_shared<ZovJsonDocument>();
        copy->CopyFrom(props, copy->GetAllocator());
        if (appId == "Zov_Vadazid")
            copy->RemoveMember("email");
        entry.mEventProps = copy;
    }
    if (mKind == Kind::eClose)
        MergeUsage(entry, parameters);
    return nullptr;
}

// The batches are cleared whether or not a client took the events, so nothing is retried from here
// and a second call sends nothing.
void Auth_PluginAnalyticCommand::Flush()
{
    for (const auto& [key, batch] : mBatches)
        SendBatchedEvent(key, batch);
    mBatches.clear();
}

// Turns one batch into an event with the group's fields at the top and one object per plugin in
// the "plugins" array, in plugin id order because the entries sit in a std::map.
void Auth_PluginAnalyticCommand::SendBatchedEvent(const PluginEventKey& key,
                                                  const PluginEventBatch& batch) const
{
    // Without an app id there is no product to send for; Flush then drops the batch without a log
    // line.
    if (batch.mEntries.empty() || batch.mAppId.empty())
        return;
    ZovJsonDocument event(ZovJson::kObjectType);
    ZovJson::MemoryPoolAllocator& allocator = event.GetAllocator();
    auto add = [&](ZovJsonValue& object, const char* name, ZovJson::Value value) {
        // Removing the name first makes this a replacement, since AddMember alone would leave two
        // members of the same name.
        object.RemoveMember(name);
        object.AddMember(ZovJson::Value(name, allocator), value, allocator);
    };
    add(event, "daw_name", ZovJson::Value(key.mDawName, allocator));
    add(event, "daw_version", ZovJson::Value(key.mDawVersion, allocator));
    add(event, "format", ZovJson::Value(key.mFormat, allocator));
    add(event, "platform", ZovJson::Value(key.mPlatform, allocator));
    ZovJson::Value plugins(ZovJson::kArrayType);
    for (const auto& [pluginId, entry] : batch.mEntries) {
        ZovJson::Value plugin(ZovJson::kObjectType);
        AddPluginIdentity(pluginId, plugin, allocator);
        add(plugin, "num_instances", ZovJson::Value(entry.mNumInstances));
        if (mKind == Kind::eLoad || mKind == Kind::eUnload)
            add(plugin, "origin",
                ZovJson::Value(entry.mUserInitiated ? "user" : "session", allocator));
        // A close event always has a "usage" object, empty when no report brought a list.
        if (mKind == Kind::eClose)
            add(plugin, "usage",
                entry.mUsage ? ZovJson::Value(*entry.mUsage, allocator)
                             : ZovJson::Value(ZovJson::kObjectType));
        // Added last on purpose of precedence: a property named like a field set above, such as
        // "num_instances", replaces that field.
        if (entry.mEventProps)
            for (auto m = entry.mEventProps->MemberBegin(); m != entry.mEventProps->MemberEnd();
                 ++m)
                add(plugin, m->name.GetString(), ZovJson::Value(m->value, allocator));
        plugins.PushBack(plugin, allocator);
    }
    event.AddMember(ZovJson::Value("plugins", allocator), plugins, allocator);
    Auth_Utils::AddAnalyticsCommonFields(event, allocator, batch.mAppId, batch.mAppVersion);
    // The client is looked up at send time, so a product without one at the flush has its event
    // logged as skipped.
    if (const std::shared_ptr<Cloud_Analytics> client = GetAppAnalyticsClient(batch.mAppId))
        client->SendTrackMessage(EventName(), event, batch.mTime);
    else
        LogSkipped(ClassName(), EventName(), event);
}

// One class describes both directions, with mKind choosing the text; the usage lists are offered
// for unloads only.
void Auth_LoadedPluginAnalytic::Describe(ZovSrv_ToolInfo& info)
{
    const bool loaded = mKind == Kind::eLoad;
    info.SetNameAndDescription(
        GetName(), loaded ? "Reports a plugin loaded analytics event, batched by DAW and format "
                            "before being sent to the cloud"
                          : "Reports a plugin unloaded analytics event, batched by DAW and format "
                            "before being sent to the cloud");
    DescribePluginCommon(info, "The id of the plugin that was loaded or unloaded");
    if (!loaded) {
        info.AddStringArrayParameter("features", false,
                                     "Array of features used while the plugin was loaded");
        info.AddStringArrayParameter("parameters", false,
                                     "Array of parameters used while the plugin was loaded");
    }
    info.AddIntParameter("num_instances", false, kInstancesText);
    info.AddBoolParameter("user_initiated", false,
                          "True if the event was user initiated, as opposed to a session load "
                          "(default true)");
    info.AddObjectParameter("event_props", false, kPropsText);
}

// The four usage lists offered for a closed UI have the same names that MergeUsage reads, so a
// renamed parameter must change in both places.
void Auth_OpenedPluginUIAnalytic::Describe(ZovSrv_ToolInfo& info)
{
    const bool opened = mKind == Kind::eOpen;
    info.SetNameAndDescription(
        GetName(), opened ? "Reports a plugin UI opened analytics event, batched by DAW and format "
                            "before being sent to the cloud"
                          : "Reports a plugin UI closed analytics event, batched by DAW and format "
                            "before being sent to the cloud");
    DescribePluginCommon(info, "The id of the plugin whose UI was opened or closed");
    info.AddObjectParameter("event_props", false, kPropsText);
    if (!opened) {
        info.AddStringArrayParameter("features", false,
                                     "Array of features used while the plugin UI was open");
        info.AddStringArrayParameter("parameters", false,
                                     "Array of parameters used while the plugin UI was open");
        info.AddStringArrayParameter("presets", false,
                                     "Array of presets used while the plugin UI was open");
        info.AddStringArrayParameter("preset_dirty", false,
                                     "Array of presets dirtied while the plugin UI was open");
    }
    info.AddIntParameter("num_instances", false, kInstancesText);
}
