#pragma once
// The analytics commands of the served "analytics" folder: each forwards one
// event (or log line) of a reporting application, named by its web API id,
// to that application's analytics or cloud-log client. A successful reply
// carries no data; sending is fire-and-forget.

#include "service/analytics/Auth_AnalyticsApps.h"
#include "tree/ZovSrv_Command.h"

#include <memory>
#include <string>

class Auth_AnalyticCommand : public ZovSrv_Command {
public:
    using ZovSrv_Command::Execute;
    using ZovSrv_Command::ZovSrv_Command;

    // Where every command of the family finds the applications' clients.
    static void SetApps(std::shared_ptr<Auth_AnalyticsApps> apps);
    static std::shared_ptr<Auth_AnalyticsApps> GetApps();

    // ---- the family's shared reading of a request
    // "Kelto2_Plugins" gives "Kelto2", "Keltox_Plugins" and a missing or
    // non-string id "Zov_Vadazid"; any other string as it is.
    static std::string GetReportingAppId(const ZovJsonValue& parameters);
    // The most bytes one event's properties (as JSON) or one cloud-log line
    // may hold; a larger one is refused with "zovsrv.invalid_value".
    static constexpr size_t kMaxEventBytes = 65536;
    // True (with a log line) when the text is over kMaxEventBytes.
    [[nodiscard]] static bool IsOversized(const char* command, size_t size);
    // timestamp_iso8601 when it is a non-empty string (unchecked), else
    // timestamp_us (0 when not an integer) as ISO-8601 with milliseconds, else
    // now.
    static std::string GetEventTimestamp(const ZovJsonValue& parameters);
    // app_version when it is a string, else "0.0.0.0".
    static std::string GetAppVersion(const ZovJsonValue& parameters);
    // "plugin_id" and, for an installed plug-in, "description", "version",
    // "plugin_version" (version.build) and "manufacturer".
    static void AddPluginIdentity(const std::string& pluginId, ZovJsonValue& properties,
                                  ZovJson::MemoryPoolAllocator& allocator);
    // Null when the id names a served application, else "auth.invlalid_app"
    // (with a log line): an event of no application is refused, not dropped.
    static const char* CheckKnownApp(const char* command, const std::string& appId);
    static std::shared_ptr<Cloud_Analytics> GetAppAnalyticsClient(const std::string& appId);
    static std::shared_ptr<Cloud_Logs> GetAppCloudLogsClient(const std::string& appId);
    // The "(skipped)" line of an event without a client, at more_info.
    static void LogSkipped(const char* command, const std::string& event,
                           const ZovJsonValue& properties);
    // The four common parameters, timestamps first or the app id first.
    enum class CommonOrder { eAppFirst, eTimeFirst };
    static void DescribeCommon(ZovSrv_ToolInfo& info, CommonOrder order, bool logWording = false);
};

class Auth_SendAnalytic : public Auth_AnalyticCommand {
public:
    Auth_SendAnalytic() : Auth_AnalyticCommand("send_analytic") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class Auth_CloudLog : public Auth_AnalyticCommand {
public:
    Auth_CloudLog() : Auth_AnalyticCommand("send_cloud_log") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class Auth_OnboardingCompletedAnalytic : public Auth_AnalyticCommand {
public:
    Auth_OnboardingCompletedAnalytic() : Auth_AnalyticCommand("onboarding_completed") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class Auth_ZOVCAnalytics : public Auth_AnalyticCommand {
public:
    Auth_ZOVCAnalytics() : Auth_AnalyticCommand("zovc_events") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class Auth_PromoAnalytics : public Auth_AnalyticCommand {
public:
    Auth_PromoAnalytics() : Auth_AnalyticCommand("promo_followed") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};
