#pragma once
// The one door to the crash-report client (platform/ZovCrashReportClient):
// starts it with the settings of this system (the DSN and the issues page
// come from the local keys crash_report_dsn and crash_report_issues_url;
// either empty keeps it off), opens and closes the session, turns log lines
// into breadcrumbs, sets tags and the user and sends error reports within
// the daily cap (CrashReporting_UsageState). All lines under "Sentry".
//
//     CrashReportBridge::Initialize("1.2.3");   // main thread, at start
//     CrashReportBridge::SendError("zov.x", record, eZovLog_Category_Errors,
//                                  eZovLog_Severity_Error);
//     CrashReportBridge::EndSession();          // main thread, at shutdown
//
// After EndSession nothing reaches the client. The DSN is never logged.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"
#include "platform/ZovCrashReportClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class IHTTP_Client;

class CrashReportBridge {
public:
    static constexpr const char* kProjectName = "zovcloudhelper";

    // Where the event files go: the HTTP client it names at each upload
    // (none while there is none: the files stay for a later upload).
    using HTTPSource = std::function<std::shared_ptr<IHTTP_Client>()>;

    // What a start works with: the client (none: the platform's file
    // client), the folder it keeps its files in (empty: the crash-reporter
    // folder), the library's debug level (none: the local key) and the
    // HTTP client of the uploads (empty: nothing is uploaded).
    struct Setup {
        std::shared_ptr<ZovCrashReportClient> mClient;
        std::string mFolder;
        std::optional<bool> mVerbose;
        HTTPSource mHTTP;
    };

    static void Initialize(const std::string& version, const Setup& setup = {});
    static void EndSession();
    [[noreturn]] static void CrashForTest();

    // The log's breadcrumb callback (any thread).
    static void AddLogBreadcrumb(ZovLog_Category category, ZovLog_Severity severity,
                                 const char* text);
    static void SetTag(const std::string& key, const std::string& value);
    // category and severity are a ZovLog_Category and a ZovLog_Severity.
    static void SendError(const std::string& text, const ZovJsonValue& value, int32_t category,
                          int32_t severity);
    static void UpdateUser();

    static bool IsStarted() { return sStarted.load(std::memory_order_acquire); }
    static std::string GetReleaseName();
    // The issues page, "&query=" and the id.
    static std::string MakeIssueLink(const std::string& eventId);
    static int32_t LevelForSeverity(int32_t severity);

    // The signed-in user's id (0: nobody), or nothing without an account
    // service. Installed by the application.
    using UserIdSource = std::function<std::optional<int64_t>()>;
    static void SetUserIdSource(UserIdSource source);

    // The hooks the client calls.
    static std::optional<ZovCrashReportClient::Event>
    BeforeSend(std::optional<ZovCrashReportClient::Event> event);
    static void OnCrashedLastRun(const ZovCrashReportClient::Event& event);
    static void OnSleepWake(int32_t state);

    // The client of the running start, if any.
    static std::shared_ptr<ZovCrashReportClient> GetClient();
    // Tests: forgets every state of a run.
    static void ResetForTesting();

    // (host base "scheme://host[:port]", project, key) of a DSN
    // "scheme://key@host[:port]/project"; nothing when it has no such form.
    struct DSNParts {
        std::string mBase;
        std::string mProject;
        std::string mKey;
    };
    static std::optional<DSNParts> ParseDSN(const std::string& dsn);
    // Posts one event file to the intake and removes it on a 2xx reply.
    // Without an HTTP client (early in start-up) the file stays.
    static void UploadEventFile(const HTTPSource& http, const DSNParts& dsn,
                                const std::string& path);
    // Posts every event file still in the folder (once the HTTP client runs).
    static void UploadPendingEvents();

private:
    static std::atomic<bool> sStarted;
};
