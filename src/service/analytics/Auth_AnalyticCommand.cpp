/*
 * Turns JSON requests into analytics events and cloud log messages for the reporting application.
 * Each Execute reads its fields with the shared helpers, has CheckKnownApp accept the application
 * id, and hands the result to the telemetry client found for that id. Known applications, clients
 * and plug-in details come from one process-wide Auth_AnalyticsApps, which SetApps must install
 * first, since without it CheckKnownApp refuses every id. Execute returns null or an error key; an
 * application without a client is no error, and its event or message is simply not sent.
 */
#include "service/analytics/Auth_AnalyticCommand.h"

#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Utils.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"
#include "telemetry/Telemetry_URI.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <mutex>

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;
// The id used when a request names no application, and the one whose plug-in events lose their
// "email" property.
constexpr const char* kVadazid = "Zov_Vadazid";

// Guards the pointer sApps, not the object it points to, whose methods are called after the lock
// is released.
std::mutex sAppsMutex;
// Null until SetApps is called, so every user of GetApps has to test it.
std::shared_ptr<Auth_AnalyticsApps> sApps;

void SetString(ZovJsonValue& object, const char* name, const std::string& text,
               ZovJson::MemoryPoolAllocator& allocator)
{
    static_cast<void>(ZovVar::SetStringMember(name, text, object, allocator));
}

// A fresh properties document: a copy of the request member when it is an
// object, else an empty object.
void CopyObject(const ZovJsonValue& parameters, const char* name, ZovJsonDocument& out)
{
    // The copy is made with out's own allocator, so fields can be added to it without touching the
    // request.
    const ZovJsonValue& value = ZovVar::GetMember(parameters, name);
    if (value.IsObject())
        out.CopyFrom(value, out.GetAllocator());
    else
        out.SetObject();
}

} // namespace

void Auth_AnalyticCommand::SetApps(std::shared_ptr<Auth_AnalyticsApps> apps)
{
    std::lock_guard lock(sAppsMutex);
    sApps = std::move(apps);
}

// Returns a shared pointer by value, so the object stays alive for the caller even if SetApps
// replaces it meanwhile.
std::shared_ptr<Auth_AnalyticsApps> Auth_AnalyticCommand::GetApps()
{
    std::lock_guard lock(sAppsMutex);
    return sApps;
}

// Maps the ids of plug-in groups to the application that reports for them: "Kelto2_Plugins"
// becomes "Kelto2" and "Keltox_Plugins" becomes "Zov_Vadazid". A missing or non-string id gives
// the default, but an empty string is returned as it is and left to the caller's checks.
std::string Auth_AnalyticCommand::GetReportingAppId(const ZovJsonValue& parameters)
{
    const ZovJsonValue& id = ZovVar::GetMember(parameters, "zov_app_id");
    if (!id.IsString())
        return kVadazid;
    // Built with the explicit length, so a zero character inside the JSON string does not cut the
    // id short.
    const std::string text(id.GetString(), id.GetStringLength());
    if (text == "Kelto2_Plugins")
        return "Kelto2";
    if (text == "Keltox_Plugins")
        return kVadazid;
    return text;
}

// The limit is inclusive: exactly kMaxEventBytes still passes. A refusal is logged here, so
// callers just return their error key.
bool Auth_AnalyticCommand::IsOversized(const char* command, size_t size)
{
    if (size <= kMaxEventBytes)
        return false;
    ZovLog::Printf(kLog, eZovLog_Severity_Error, "%s - refused: %zu bytes, at most %zu", command,
                   size, kMaxEventBytes);
    return true;
}

// Takes the ISO 8601 text first, then timestamp_us, then the current time. The ISO text is passed
// on as received, without being parsed.
std::string Auth_AnalyticCommand::GetEventTimestamp(const ZovJsonValue& parameters)
{
    const std::string iso = Auth_Utils::StringMember(parameters, "timestamp_iso8601");
    if (!iso.empty())
        return iso;
    if (parameters.IsObject() && parameters.HasMember("timestamp_us")) {
        const ZovJsonValue& us = parameters["timestamp_us"];
        // A timestamp_us that is present but no 64-bit integer counts as 0, which is the epoch and
        // not the current time. A value of 1500000 means one and a half seconds after the epoch.
        const int64_t value = us.IsInt64() ? us.GetInt64() : 0;
        return FormatUtcTimeIso8601Ms(ZovSystemTimePoint(std::chrono::microseconds(value)));
    }
    return GetUtcTimeIso8601Ms();
}

std::string Auth_AnalyticCommand::GetAppVersion(const ZovJsonValue& parameters)
{
    return JsonGetString(ZovVar::GetMember(parameters, "app_version"), "0.0.0.0");
}

// Always records the id, then adds name, version and manufacturer if the plug-in is found among
// the disk plug-ins. An unknown plug-in is no error: the event goes out with its id alone.
void Auth_AnalyticCommand::AddPluginIdentity(const std::string& pluginId, ZovJsonValue& properties,
                                             ZovJson::MemoryPoolAllocator& allocator)
{
    SetString(properties, "plugin_id", pluginId, allocator);
    const std::shared_ptr<Auth_AnalyticsApps> apps = GetApps();
    const std::optional<Auth_AnalyticsApps::DiskPlugin> plugin =
        apps ? apps->GetDiskPlugin(pluginId) : std::nullopt;
    if (!plugin)
        return;
    // Version "1.4" with build number 27 gives "1.4.27", stored under both "version" and
    // "plugin_version".
    const std::string version = plugin->mVersion + "." + std::to_string(plugin->mBuildNumber);
    SetString(properties, "description", plugin->mName, allocator);
    SetString(properties, "version", version, allocator);
    SetString(properties, "plugin_version", version, allocator);
    SetString(properties, "manufacturer", "Zovra", allocator);
}

// Returns null when the application is known, else the error key for Execute to return; callers
// test it in an if with a declaration. With no Auth_AnalyticsApps installed, every id is refused.
const char* Auth_AnalyticCommand::CheckKnownApp(const char* command, const std::string& appId)
{
    const std::shared_ptr<Auth_AnalyticsApps> apps = GetApps();
    if (apps && apps->IsKnownApp(appId))
        return nullptr;
    ZovLog::Printf(kLog, eZovLog_Severity_Warn, "%s - refused: no application '%s'", command,
                   appId.c_str());
    return ZovSrv_ErrorKeys::kAuthInvlalidApp;
}

// Null both when no Auth_AnalyticsApps is installed and when it has no client for the id. Callers
// treat the two alike and skip the sending.
std::shared_ptr<Cloud_Analytics>
Auth_AnalyticCommand::GetAppAnalyticsClient(const std::string& appId)
{
    const std::shared_ptr<Auth_AnalyticsApps> apps = GetApps();
    return apps ? apps->GetAnalyticsClient(appId) : nullptr;
}

std::shared_ptr<Cloud_Logs> Auth_AnalyticCommand::GetAppCloudLogsClient(const std::string& appId)
{
    const std::shared_ptr<Auth_AnalyticsApps> apps = GetApps();
    return apps ? apps->GetCloudLogsClient(appId) : nullptr;
}

// Keeps a trace of an event that had no client to go to.
void Auth_AnalyticCommand::LogSkipped(const char* command, const std::string& event,
                                      const ZovJsonValue& properties)
{
    // Tested first so that the properties are not turned into text for a line that would be
    // dropped.
    if (!ZovLog::IsLineEnabled(kLog, eZovLog_Severity_MoreInfo))
        return;
    // The log receives the text from RedactedJSON, not the raw properties that a client would be
    // given.
    const std::string text = Telemetry_URI::RedactedJSON(properties);
    ZovLog::PrintfWithText(kLog, eZovLog_Severity_MoreInfo, text.c_str(), "%s(skipped): %s",
                           command, event.c_str());
}

// Adds the four parameters the commands share. order changes just the sequence in which they are
// listed, and logWording puts "log" in place of "event" in the timestamp descriptions.
void Auth_AnalyticCommand::DescribeCommon(ZovSrv_ToolInfo& info, CommonOrder order, bool logWording)
{
    const char* what = logWording ? "log" : "event";
    auto appParameters = [&] {
        info.AddStringParameter("zov_app_id", false,
                                "The API2 app id of the reporting app (Zov_Vadazid, ORLEN, "
                                "Kelto_Console, etc.); defaults to Zov Vadazid");
        info.AddStringParameter("app_version", false, "The version of the reporting app");
    };
    auto timeParameters = [&] {
        info.AddIntParameter("timestamp_us", false,
                             std::string("System clock timestamp of the ") + what +
                                 " in microseconds since epoch (used if no ISO 8601 timestamp "
                                 "is provided)");
        info.AddStringParameter("timestamp_iso8601", false,
                                std::string("ISO 8601 timestamp string of the ") + what +
                                    " (defaults to the current time)");
    };
    if (order == CommonOrder::eAppFirst) {
        appParameters();
        timeParameters();
    } else {
        timeParameters();
        appParameters();
    }
}

// ---- send_analytic

void Auth_SendAnalytic::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(),
        "Sends a generic analytics event (track, identify, screen, or page) to the cloud");
    DescribeCommon(info, CommonOrder::eAppFirst);
    // These four names are repeated as string comparisons in Execute. A new type needs an entry
    // here, in the validity test and in the choice of Send method, whose last branch takes
    // whatever is left as a page.
    info.AddEnumParameter("event_type", {"track", "identify", "screen", "page"}, true,
                          "The type of analytics message to send");
    info.AddStringParameter("event_name", true, "The name of the analytics event to send");
    info.AddObjectParameter("event_props", false,
                            "Properties to attach to the analytics event (a page event may name "
                            "its page in page_name; a non-empty plugin_id adds the standard "
                            "plugin identity properties)");
}

// Validates the request, completes a copy of its properties, checks the size and then picks the
// Send method by event_type. The order matters: the size must be measured after all properties
// have been added.
const char* Auth_SendAnalytic::Execute(ZovSrv_Object*, const ZovJsonValue& parameters,
                                       ZovJsonDocument&)
{
    const std::string timestamp = GetEventTimestamp(parameters);
    const std::string appId = GetReportingAppId(parameters);
    const std::string version = GetAppVersion(parameters);
    const std::string name = Auth_Utils::StringMember(parameters, "event_name");
    const std::string type = Auth_Utils::StringMember(parameters, "event_type");
    // Comes before the application check, so a malformed request gets kInvalidValue even when its
    // application is unknown.
    if (appId.empty() || version.empty() || name.empty() ||
        (type != "track" && type != "identify" && type != "screen" && type != "page"))
        return ZovSrv_ErrorKeys::kInvalidValue;
    if (const char* refused = CheckKnownApp("Auth_SendAnalytic", appId))
        return refused;

    ZovJsonDocument props;
    props.CopyFrom(ZovVar::GetMember(parameters, "event_props"), props.GetAllocator());
    Auth_Utils::AddAnalyticsCommonFields(props, props.GetAllocator(), appId, version);
    // Refers to the request and not to the completed copy, so plugin_id and page_name below are
    // what the caller sent, whatever was added to props.
    const ZovJsonValue& requestProps = ZovVar::GetMember(parameters, "event_props");
    const std::string pluginId = Auth_Utils::StringMember(requestProps, "plugin_id");
    if (!pluginId.empty())
        AddPluginIdentity(pluginId, props, props.GetAllocator());
    // These four events are sent without "email" for Zov_Vadazid. The removal follows every step
    // that adds properties, so none of them can bring the member back.
    if (appId == kVadazid && (name == "Loaded Plugin" || name == "Unloaded Plugin" ||
                              name == "Opened Plugin" || name == "Closed Plugin"))
        props.RemoveMember("email");
    // Measures the serialised properties; event name and timestamp are not counted. The one change
    // after this point removes a member, so the size cannot grow again.
    if (IsOversized("Auth_SendAnalytic", ZovVar::ToJSONString(props).size()))
        return ZovSrv_ErrorKeys::kInvalidValue;

    const std::shared_ptr<Cloud_Analytics> client = GetAppAnalyticsClient(appId);
    // Null is returned, so the caller sees success although nothing was sent.
    if (!client) {
        LogSkipped("Auth_SendAnalytic", name, props);
        return nullptr;
    }
    if (type == "track") {
        client->SendTrackMessage(name, props, timestamp);
    } else if (type == "identify") {
        client->SendIdentifyMessage(name, props, timestamp);
    } else if (type == "screen") {
        client->SendScreenMessage(name, props, timestamp);
    } else {
        // A page is named by page_name, else by the event: event_name "Opened" with page_name
        // "Mixer" sends the page "Mixer", and without page_name the page "Opened".
        std::string page = Auth_Utils::StringMember(requestProps, "page_name");
        if (page.empty())
            page = name;
        // The name already travels as the page argument, so it is not repeated among the
        // properties.
        props.RemoveMember("page_name");
        client->SendPageMessage(page, props, timestamp);
    }
    return nullptr;
}

// ---- zovc_events

void Auth_ZOVCAnalytics::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(),
        "Sends a named Zov Vadazid analytics track event with optional properties to the cloud");
    DescribeCommon(info, CommonOrder::eTimeFirst);
    info.AddStringParameter("event_name", true, "The name of the analytics event to send");
    info.AddObjectParameter("event_props", false, "Properties to attach to the analytics event");
}

// Sends a track event whatever the request holds besides its name. In contrast to the other event
// commands it does not call AddAnalyticsCommonFields; the system version and platform are added
// here directly.
const char* Auth_ZOVCAnalytics::Execute(ZovSrv_Object*, const ZovJsonValue& parameters,
                                        ZovJsonDocument&)
{
    const std::string timestamp = GetEventTimestamp(parameters);
    const std::string appId = GetReportingAppId(parameters);
    const std::string name = Auth_Utils::StringMember(parameters, "event_name");
    if (name.empty())
        return ZovSrv_ErrorKeys::kInvalidValue;
    if (const char* refused = CheckKnownApp("Auth_ZOVCAnalytics", appId))
        return refused;
    ZovJsonDocument props;
    // An event_props that is missing or no object gives an empty object, so the members below can
    // be added in either case.
    CopyObject(parameters, "event_props", props);
    SetString(props, "os_version", ZovSystemUtils::GetOSVersionString(), props.GetAllocator());
    // The platform name is added just when there is a current daemon; otherwise the event goes out
    // without that member.
    if (ZovDaemon::sCurrent)
        SetString(props, "platform", ZovDaemon::GetPlatformName(), props.GetAllocator());
    // Placed after the last added member, so the system fields count towards the limit too.
    if (IsOversized("Auth_ZOVCAnalytics", ZovVar::ToJSONString(props).size()))
        return ZovSrv_ErrorKeys::kInvalidValue;
    if (const std::shared_ptr<Cloud_Analytics> client = GetAppAnalyticsClient(appId))
        client->SendTrackMessage(name, props, timestamp);
    else
        LogSkipped("Auth_ZOVCAnalytics", name, props);
    return nullptr;
}

// ---- onboarding_completed

void Auth_OnboardingCompletedAnalytic::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(),
                               "Reports an analytics event that the onboarding flow was completed");
    DescribeCommon(info, CommonOrder::eTimeFirst);
    // Execute does not compare the received text with this list or the next one, so a new value
    // has to be added only here.
    info.AddEnumParameter("onboarding_status", {"cancelled", "error", "timeout", "success"}, false,
                          "How the onboarding flow completed");
    info.AddEnumParameter("source_page",
                          {"keltox_page", "orlen_page", "mics_page", "oskor_page", "pedals_page",
                           "kelto2_page", "node_page"},
                          false, "The page from which onboarding was initiated");
}

// The event name is fixed and the properties come from two named parameters, so unlike its
// siblings this command takes no free-form object from the request.
const char* Auth_OnboardingCompletedAnalytic::Execute(ZovSrv_Object*,
                                                      const ZovJsonValue& parameters,
                                                      ZovJsonDocument&)
{
    const std::string timestamp = GetEventTimestamp(parameters);
    const std::string appId = GetReportingAppId(parameters);
    const std::string version = GetAppVersion(parameters);
    // Done before any properties are built, so a refused application costs no further work.
    if (const char* refused = CheckKnownApp("Auth_OnboardingCompletedAnalytic", appId))
        return refused;
    ZovJsonDocument props(ZovJson::kObjectType);
    SetString(props, "onboarding_status", Auth_Utils::StringMember(parameters, "onboarding_status"),
              props.GetAllocator());
    SetString(props, "source_page", Auth_Utils::StringMember(parameters, "source_page"),
              props.GetAllocator());
    Auth_Utils::AddAnalyticsCommonFields(props, props.GetAllocator(), appId, version);
    // A string made once, because the same name goes to either the client or the skipped-event
    // log.
    static const std::string kEvent = "Onboarding Completed";
    if (const std::shared_ptr<Cloud_Analytics> client = GetAppAnalyticsClient(appId))
        client->SendTrackMessage(kEvent, props, timestamp);
    else
        LogSkipped("Auth_OnboardingCompletedAnalytic", kEvent, props);
    return nullptr;
}

// ---- promo_followed

void Auth_PromoAnalytics::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(),
                               "Reports an analytics event that a promotion was followed");
    DescribeCommon(info, CommonOrder::eTimeFirst);
    // Execute uses this text directly as the event name, so each promotion appears as an event of
    // its own.
    info.AddStringParameter("promo_name", true,
                            "The name of the promotion, used as the analytics event name");
    info.AddStringParameter("promo_info", true,
                            "Information about the promotion that was followed");
    info.AddObjectParameter("event_properties", false,
                            "Additional properties to attach to the analytics event");
}

// Builds the properties from promo_info, then the caller's extra members, then the common fields,
// and sends them as a track event named after the promotion.
const char* Auth_PromoAnalytics::Execute(ZovSrv_Object*, const ZovJsonValue& parameters,
                                         ZovJsonDocument&)
{
    const std::string timestamp = GetEventTimestamp(parameters);
    const std::string appId = GetReportingAppId(parameters);
    const std::string version = GetAppVersion(parameters);
    const std::string name = Auth_Utils::StringMember(parameters, "promo_name");
    const std::string info = Auth_Utils::StringMember(parameters, "promo_info");
    // A request without name or information ends quietly: null is returned and nothing is sent or
    // logged, whereas Auth_SendAnalytic answers a missing name with kInvalidValue.
    if (name.empty() || info.empty())
        return nullptr;
    if (const char* refused = CheckKnownApp("Auth_PromoAnalytics", appId))
        return refused;
    ZovJsonDocument props(ZovJson::kObjectType);
    // Everything added to props has to be allocated from its own allocator, so that it lives as
    // long as the document.
    ZovJson::MemoryPoolAllocator& allocator = props.GetAllocator();
    SetString(props, "promo_info", info, allocator);
    // Names and values are copied one by one, since the request is const and AddMember takes over
    // the values it is given. Anything but an object is ignored.
    const ZovJsonValue& extra = ZovVar::GetMember(parameters, "event_properties");
    if (extra.IsObject())
        for (auto m = extra.MemberBegin(); m != extra.MemberEnd(); ++m)
            props.AddMember(ZovJson::Value(m->name, allocator), ZovJson::Value(m->value, allocator),
                            allocator);
    Auth_Utils::AddAnalyticsCommonFields(props, allocator, appId, version);
    // Counts the extra members as well, which are the part whose size the caller controls most
    // freely.
    if (IsOversized("Auth_PromoAnalytics", ZovVar::ToJSONString(props).size()))
        return ZovSrv_ErrorKeys::kInvalidValue;
    if (const std::shared_ptr<Cloud_Analytics> client = GetAppAnalyticsClient(appId))
        client->SendTrackMessage(name, props, timestamp);
    else
        LogSkipped("Auth_PromoAnalytics", name, props);
    return nullptr;
}

// ---- send_cloud_log

void Auth_CloudLog::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(), "Sends a log message to the cloud logging service");
    // The last argument selects the "log" wording for the timestamp descriptions.
    DescribeCommon(info, CommonOrder::eAppFirst, true);
    info.AddStringParameter("category", false,
                            "The ZovLog category string for the log message (defaults to General)");
    info.AddStringParameter("severity", false, "The ZovLog severity of the log message");
    info.AddStringParameter("message", true, "The log message to send (a string or a JSON object)");
}

// Sends one message with its category, severity and time to the application's Cloud_Logs client.
// Its log lines and refusals carry the name "SendCloudLogCmd", which is the text to search for.
const char* Auth_CloudLog::Execute(ZovSrv_Object*, const ZovJsonValue& parameters, ZovJsonDocument&)
{
    // Checked before anything else, ahead of the category and severity lookups and the logging
    // that rely on ZovLog.
    if (!ZovLog::IsRunning())
        return ZovSrv_ErrorKeys::kInvalidObject;
    const std::string appId = GetReportingAppId(parameters);
    const std::string version = GetAppVersion(parameters);
    if (const char* refused = CheckKnownApp("SendCloudLogCmd", appId))
        return refused;

    ZovSystemTimePoint time;
    if (parameters.IsObject() && parameters.HasMember("timestamp_us")) {
        const ZovJsonValue& us = parameters["timestamp_us"];
        time = ZovSystemTimePoint(std::chrono::microseconds(us.IsInt64() ? us.GetInt64() : 0));
    } else if (parameters.IsObject() && parameters.HasMember("timestamp_iso8601")) {
        time = ParseIso8601(Auth_Utils::StringMember(parameters, "timestamp_iso8601"));
    } else {
        // The system clock may tick in finer units than microseconds, and such a conversion loses
        // precision, so it has to be written out as a cast.
        time = std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now());
    }

    const std::string categoryName = Auth_Utils::StringMember(parameters, "category");
    const std::string severityName = Auth_Utils::StringMember(parameters, "severity");
    ZovLog_Category category = eZovLog_Category_General;
    // Set again on failure, so the result does not depend on what an unsuccessful lookup left in
    // the variable.
    if (!ZovLog::StringToCategory(categoryName, category))
        category = eZovLog_Category_General;
    const ZovLog_Severity severity = ZovLog::StringToSeverity(severityName);

    // An object is sent as its JSON text and a string as it is, copied by length so that embedded
    // zero characters survive. Any other kind leaves the text empty.
    const ZovJsonValue& message = ZovVar::GetMember(parameters, "message");
    std::string text;
    if (message.IsObject())
        text = ZovVar::ToJSONString(message, true);
    else if (message.IsString())
        text.assign(message.GetString(), message.GetStringLength());
    // The limit for events applies to the message text alone, not to category, version or other
    // fields.
    if (IsOversized("SendCloudLogCmd", text.size()))
        return ZovSrv_ErrorKeys::kInvalidValue;

    // This local line is written before the client is looked up, so it appears even when the
    // application has no client. It shows category and severity as the caller wrote them, not as
    // they were resolved.
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudLogs, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_CloudLogs, eZovLog_Severity_MoreInfo, text.c_str(),
                               "%s (%s %s), cat: %s, sev: %s", "SendCloudLogCmd", appId.c_str(),
                               version.c_str(), categoryName.c_str(), severityName.c_str());
    // Without a client the message is dropped and the caller still gets null; there is no
    // LogSkipped call as there is for events.
    if (const std::shared_ptr<Cloud_Logs> client = GetAppCloudLogsClient(appId))
        client->SendCloudLog(category, severity, text, time, appId, version);
    return nullptr;
}
