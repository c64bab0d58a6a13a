#pragma once
// Crash reporting of the application, once the crash-report bridge has
// started: the foundation's assertion, exception and critical error reports
// become crash-report events, log lines become breadcrumbs, every report
// carries the processor's tags and the signed-in account's id, and error
// events are capped per 24-hour window (the bridge's usage state).
//
// Start-up (main thread): CrashReportBridge::Initialize, then Initialize;
// once the service core is up, RegisterUserListener (which also hands the
// event files left by earlier runs to the upload). Shutdown before
// CrashReportBridge::EndSession.

#include "foundation/ZovError.h"
#include "tree/ZovClnt_CommandError.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ZovSrv_Object;

// Hands assertion, exception and critical error reports to the bridge.
class CrashReporting_ZovErrorListener : public ZovErrorListener {
public:
    void OnError(const char* id, const ZovJsonValue& record, int32_t category, int32_t severity,
                 const char* function, const char* file, int32_t line) override;
};

// Registered with the client-command-error hub; does nothing with what it hears.
class CrashReporting_ZovClntErrorListener : public ZovClnt_CommandErrorListener {};

// Follows the account's "user_id".
class CrashReporting_CloudListener : public ZovSrv_PropertyListener {
public:
    ~CrashReporting_CloudListener() override;
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                     const Ntwk_PathComponents& components, const std::string& name,
                                     ZovSrv_Visibility visibility,
                                     const ZovJsonDocumentPtr& value) override;
    void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
    }
};

class AuthApp_CrashReporting {
public:
    static void Initialize();
    static void RegisterUserListener();
    static void Shutdown();
    static void ParseUsageState();
    static void SaveUsageState();
    static std::string MakeIssueLink(const std::string& eventId);

    // What the module reads of the account service and the machine; the
    // defaults read the process's own.
    struct Environment {
        // The signed-in user's id (0: nobody), nothing without a service.
        std::function<std::optional<int64_t>()> mUserId;
        // The served "cloud" object, null when it is gone.
        std::function<std::shared_ptr<ZovSrv_Object>()> mCloudObject;
        std::function<std::string()> mCPUDescription;
        std::function<int32_t()> mCPUCount;
        std::function<uint32_t()> mCPUFrequencyMHz;
        // The test-error switch.
        std::function<bool()> mSendTestError;
    };
    static void SetEnvironmentForTesting(std::optional<Environment> environment);
    // Drops every listener (the cloud listener too).
    static void ResetForTesting();
};
