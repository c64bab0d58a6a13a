/*
 * Connects error reports, log lines and the account's user id to the crash-report bridge. The
 * listeners and the test override live in one module object behind a mutex, and the environment's
 * callbacks run on a copy once that mutex is released. Initialize creates the listeners, and
 * RegisterUserListener later uses the cloud listener made there, so it has no effect before a
 * successful Initialize. Shutdown lets go of the two error listeners but keeps the cloud one.
 */
#include "app/AuthApp_CrashReporting.h"

#include "cloud/Cloud_Service.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "telemetry/CrashReportBridge.h"
#include "telemetry/CrashReporting_UsageState.h"
#include "tree/ZovSrv_Object.h"

#include <mutex>

namespace {

constexpr const char* kUserIdProperty = "user_id";

// mMutex guards the other fields. An empty mOverride means that DefaultEnvironment is used.
struct Module {
    std::mutex mMutex;
    std::shared_ptr<CrashReporting_ZovErrorListener> mErrorListener;
    std::shared_ptr<CrashReporting_ZovClntErrorListener> mClntErrorListener;
    std::shared_ptr<CrashReporting_CloudListener> mCloudListener;
    std::optional<AuthApp_CrashReporting::Environment> mOverride;
};

Module& TheModule()
{
    // Never deleted, so a late call during process exit still finds a valid mutex and valid
    // listeners. It also means that the listeners' destructors do not run at exit by themselves.
    static auto* module = new Module; // lives to process exit
    return *module;
}

AuthApp_CrashReporting::Environment DefaultEnvironment()
{
    AuthApp_CrashReporting::Environment e;
    // The account service of this build knows no signed-in user yet.
    e.mUserId = []() -> std::optional<int64_t> {
        // Nothing and 0 are different answers: nothing makes RegisterUserListener stop before it
        // updates the user, while 0 lets it go on.
        if (!Cloud_Service::Instance())
            return std::nullopt;
        return 0;
    };
    e.mCloudObject = [] { return std::shared_ptr<ZovSrv_Object>(); };
    e.mCPUDescription = &ZovSystemUtils::GetCPUDescription;
    e.mCPUCount = &ZovSystemUtils::GetLogicalCPUCount;
    e.mCPUFrequencyMHz = &ZovSystemUtils::GetCPUFrequencyMHz;
    e.mSendTestError = [] { return ConfigKey_4407236376073145276.Get(); };
    return e;
}

// Returns a copy so that callers run the callbacks without holding the mutex. It is not recursive,
// so a callback that came back into this module under the lock would deadlock.
AuthApp_CrashReporting::Environment Env()
{
    Module& m = TheModule();
    std::lock_guard lock(m.mMutex);
    return m.mOverride ? *m.mOverride : DefaultEnvironment();
}

// Goes straight to the bridge and not through OnError, whose filter asks for an is_critical flag
// that this record does not have.
void SendTestError()
{
    ZovJsonDocument value;
    const char* text = R"({"file": "foo.cpp", "line": 1234,
        "context": [{"key1": "val1", "key2": "val2"}, {"key3": "val3", "key4": "val4"}],
        "dict": {"key5": "val5", "key6": "val6"}})";
    if (ZovVar::ParseJSON(value, text))
        CrashReportBridge::SendError("test_error_code", value, eZovLog_Category_Sentry,
                                     eZovLog_Severity_Error);
}

} // namespace

void CrashReporting_ZovErrorListener::OnError(const char* id, const ZovJsonValue& record,
                                              int32_t category, int32_t severity, const char*,
                                              const char*, int32_t)
{
    const bool always =
        category == eZovLog_Category_Asserts || category == eZovLog_Category_Exceptions;
    if (!always) {
        // A record such as {"details": {"is_critical": true}} is sent, and the same one with false
        // is dropped. A record that is not an object only stands in for details to give the
        // reference a target; the next test rejects it.
        const ZovJsonValue& details =
            record.IsObject() ? ZovVar::GetMember(record, "details") : record;
        if (!record.IsObject() || !details.IsObject() ||
            !ZovVar::GetMember(details, "is_critical").IsTrue())
            return;
    }
    CrashReportBridge::SendError(id ? id : "", record, category, severity);
}

// The served object was given a raw pointer, so the listener has to take itself off before it
// dies. Env locks the module mutex, so the last reference must never be released while that mutex
// is held.
CrashReporting_CloudListener::~CrashReporting_CloudListener()
{
    if (const auto object = Env().mCloudObject())
        object->RemovePropertyListener(kUserIdProperty, this);
}

void CrashReporting_CloudListener::PropertyChangedNotification(ZovSrv_Object*, const std::string&,
                                                               const Ntwk_PathComponents&,
                                                               const std::string& name,
                                                               ZovSrv_Visibility,
                                                               const ZovJsonDocumentPtr&)
{
    // The new value is not passed along; the bridge already has the id source that Initialize gave
    // it.
    if (name == kUserIdProperty)
        CrashReportBridge::UpdateUser();
}

void AuthApp_CrashReporting::Initialize()
{
    // Returning here leaves the listeners uncreated, which in turn makes RegisterUserListener
    // return early.
    if (!CrashReportBridge::IsStarted())
        return;
    ZovLog::SetBreadcrumbCallback(&CrashReportBridge::AddLogBreadcrumb);
    Module& m = TheModule();
    {
        std::lock_guard lock(m.mMutex);
        // The null checks keep a second Initialize from registering another listener, while one
        // after Shutdown makes new ones. The registry gets a raw pointer, and the module's shared
        // pointer is what keeps the listener alive.
        if (!m.mErrorListener) {
            m.mErrorListener = std::make_shared<CrashReporting_ZovErrorListener>();
            ZovErrorListenerRegistry::Instance()->AddListener(m.mErrorListener.get());
        }
        if (!m.mClntErrorListener)
            m.mClntErrorListener = std::make_shared<CrashReporting_ZovClntErrorListener>();
        if (!m.mCloudListener)
            m.mCloudListener = std::make_shared<CrashReporting_CloudListener>();
    }
    const Environment env = Env();
    CrashReportBridge::SetTag("cpu_model", env.mCPUDescription());
    CrashReportBridge::SetTag("cpu_cores", std::to_string(env.mCPUCount()));
    // A frequency of 0 counts as unknown and sets no tag; 3200 gives the tag "3200".
    if (const uint32_t mhz = env.mCPUFrequencyMHz(); mhz != 0)
        CrashReportBridge::SetTag("cpu_clock_speed_mhz", std::to_string(mhz));
    CrashReportBridge::SetUserIdSource(env.mUserId);
    // Comes last so that the processor tags and the user id source are set before the test event
    // is sent.
    if (env.mSendTestError())
        SendTestError();
}

void AuthApp_CrashReporting::RegisterUserListener()
{
    Module& m = TheModule();
    std::shared_ptr<CrashReporting_CloudListener> listener;
    {
        std::lock_guard lock(m.mMutex);
        listener = m.mCloudListener;
    }
    if (!listener)
        return;
    // The HTTP client runs by now: events an earlier run left go out.
    CrashReportBridge::UploadPendingEvents();
    const Environment env = Env();
    if (!env.mUserId())
        return; // no account service
    // Listening starts before UpdateUser, so an id that changes in between is still reported by
    // the notification.
    if (const auto object = env.mCloudObject())
        object->AddPropertyListener(kUserIdProperty, listener.get());
    CrashReportBridge::UpdateUser();
}

// The pointers are moved out under the lock and the registry is called after it. The local copy
// keeps the listener alive until the registry has dropped its raw pointer. A second call finds
// null pointers and does nothing.
void AuthApp_CrashReporting::Shutdown()
{
    Module& m = TheModule();
    std::shared_ptr<CrashReporting_ZovErrorListener> errorListener;
    std::shared_ptr<CrashReporting_ZovClntErrorListener> clntListener;
    {
        std::lock_guard lock(m.mMutex);
        errorListener = std::move(m.mErrorListener);
        clntListener = std::move(m.mClntErrorListener);
    }
    if (errorListener)
        ZovErrorListenerRegistry::Instance()->RemoveListener(errorListener.get());
}

void AuthApp_CrashReporting::ParseUsageState()
{
    CrashReporting_UsageState::Get().Parse(ZovFileUtils::GetCrashReporterFolder(true));
}

void AuthApp_CrashReporting::SaveUsageState()
{
    CrashReporting_UsageState::Get().Save();
}

std::string AuthApp_CrashReporting::MakeIssueLink(const std::string& eventId)
{
    return CrashReportBridge::MakeIssueLink(eventId);
}

// Passing nothing brings the defaults back. Tags and the user id source already given to the
// bridge stay as they were until Initialize runs again.
void AuthApp_CrashReporting::SetEnvironmentForTesting(std::optional<Environment> environment)
{
    Module& m = TheModule();
    std::lock_guard lock(m.mMutex);
    m.mOverride = std::move(environment);
}

void AuthApp_CrashReporting::ResetForTesting()
{
    Shutdown();
    Module& m = TheModule();
    std::shared_ptr<CrashReporting_CloudListener> cloud;
    {
        std::lock_guard lock(m.mMutex);
        cloud = std::move(m.mCloudListener);
    }
    // Released outside the lock because the destructor calls Env. The override is still in place,
    // so the listener is removed from the same test object it was added to.
    cloud.reset();
    ZovLog::SetBreadcrumbCallback(nullptr);
}
